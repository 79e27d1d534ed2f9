// Reading a request head from a real socket: in pieces, with bytes already read and bytes
// past it, and never past its limit in size or time.
#include <gtest/gtest.h>

#include <thread>

#include "net/support/socket_pair.h"
#include "wire/http.h"
#include "wire/packet.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ReadRequestHead, JoinsPiecesAndKeepsWhatCameAfterTheHead) {
    SocketPair pair;
    std::thread writer([&] {
        for (const char* piece : {"T /app.js HTTP/1.1\r", "\nHost: 127.0.0.1:1145\r\n", "\r", "\n\x81\x85"}) {
            pair.write(piece);
            std::this_thread::sleep_for(20ms);
        }
    });
    const HeadRead read = read_request_head(pair.reader, "GE", Clock::now() + 5s);
    writer.join();
    EXPECT_EQ(read.request.method, "GET");
    EXPECT_EQ(read.request.target, "/app.js");
    EXPECT_EQ(read.request.header("host"), "127.0.0.1:1145");
    EXPECT_EQ(read.rest, "\x81\x85");
}

TEST(ReadRequestHead, RefusesAHeadPastItsLimitWithoutReadingOn) {
    SocketPair pair;
    const std::string endless = "GET / HTTP/1.1\r\nX-Pad: " + std::string(3 * HEAD_LIMIT, 'p');
    pair.write(endless);  // fits the socket's buffer
    try {
        read_request_head(pair.reader, "", Clock::now() + 5s);
        ADD_FAILURE() << "an endless head was taken";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.status(), 431);
    }
    // What came past the limit is still in the socket: the reader took no more than it.
    pair.close_writer();
    std::size_t left = 0;
    char buffer[4096];
    while (const std::size_t got = pair.reader.read_some(buffer, sizeof buffer)) left += got;
    EXPECT_EQ(left, endless.size() - HEAD_LIMIT);
    // A bare LF is refused as soon as it comes, long before the limit.
    SocketPair lf;
    lf.write("GET / HTTP/1.1\nHost: a\n");
    EXPECT_THROW(read_request_head(lf.reader, "", Clock::now() + 5s), HttpError);
}

TEST(ReadRequestHead, GivesUpAtItsDeadlineOrWhenThePeerLeaves) {
    SocketPair slow;
    slow.write("GET / HTTP/1.1\r\nHost: a");  // and nothing more, ever
    const auto start = Clock::now();
    EXPECT_THROW(read_request_head(slow.reader, "", start + 300ms), NoMessage);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 3s);

    SocketPair gone;
    gone.write("GET / HTTP/1.1\r\n");
    gone.close_writer();
    EXPECT_THROW(read_request_head(gone.reader, "", Clock::now() + 5s), NoMessage);

    // The server's stop shuts the socket down; the read ends within a slice.
    SocketPair stopped;
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stopped.reader.shutdown();
    });
    const auto stop_start = Clock::now();
    EXPECT_THROW(read_request_head(stopped.reader, "GET", Clock::now() + 10s), NetError);
    stopper.join();
    EXPECT_LT(Clock::now() - stop_start, 3s);
}

}  // namespace
