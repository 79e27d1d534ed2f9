// A join attempt's waits: the name lookup bounded by the deadline and ended by cancel,
// whatever the resolver does, and a connection handed over after cancel shut at once.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "net/join_attempt.h"
#include "net/support/socket_pair.h"

namespace {

using namespace std::chrono_literals;
using Clock = JoinAttempt::Clock;

// A resolver that hangs until released, as one does with an unreachable name server.
struct HangingLookup {
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        bool released = false;
        std::atomic<int> calls{0};
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    ~HangingLookup() { release(); }
    void release() {
        std::lock_guard guard(state->mutex);
        state->released = true;
        state->wake.notify_all();
    }
    JoinAttempt::Lookup lookup() const {
        return [state = state](const std::string&) {
            ++state->calls;
            std::unique_lock guard(state->mutex);
            state->wake.wait(guard, [&] { return state->released; });
            return std::string("192.0.2.1");
        };
    }
};

TEST(JoinAttempt, AHangingLookupEndsAtTheDeadlineWithTheTimeOut) {
    HangingLookup resolver;
    auto attempt = std::make_shared<JoinAttempt>(Clock::now() + 200ms);
    EXPECT_THROW(attempt->resolve("host.example", resolver.lookup()), ConnectTimeout);
    EXPECT_EQ(resolver.state->calls.load(), 1);
    // Nothing is left for the connect either.
    EXPECT_THROW(attempt->time_left(), ConnectTimeout);
}

TEST(JoinAttempt, CancelEndsAHangingLookupAtOnce) {
    HangingLookup resolver;
    auto attempt = std::make_shared<JoinAttempt>(Clock::now() + 60s);
    std::thread canceller([&] {
        while (resolver.state->calls.load() == 0) std::this_thread::sleep_for(1ms);
        attempt->cancel();
    });
    try {
        attempt->resolve("host.example", resolver.lookup());
        ADD_FAILURE() << "the lookup was not given up";
    } catch (const ConnectTimeout&) {
        ADD_FAILURE() << "cancel is no time-out";
    } catch (const NetError&) {
    }
    canceller.join();
    EXPECT_TRUE(attempt->cancelled());
}

TEST(JoinAttempt, ALookupsAnswerOrWordsComeBack) {
    auto attempt = std::make_shared<JoinAttempt>(Clock::now() + 5s);
    std::atomic<int> calls{0};
    EXPECT_EQ(attempt->resolve("10.1.2.3", [&](const std::string&) {
        ++calls;
        return std::string("192.0.2.9");
    }), "10.1.2.3");
    EXPECT_EQ(calls.load(), 0) << "a dotted address needs no lookup";

    EXPECT_EQ(std::make_shared<JoinAttempt>(Clock::now() + 5s)
                  ->resolve("named", [](const std::string& host) { return host == "named" ? "192.0.2.7" : ""; }),
              "192.0.2.7");
    try {
        std::make_shared<JoinAttempt>(Clock::now() + 5s)->resolve("nowhere", [](const std::string&) -> std::string {
            throw NetError("Name or service not known");
        });
        ADD_FAILURE() << "no failure";
    } catch (const ConnectTimeout&) {
        ADD_FAILURE() << "a failed lookup is no time-out";
    } catch (const NetError& error) {
        EXPECT_STREQ(error.what(), "Name or service not known");
    }
    EXPECT_EQ(JoinAttempt::system_lookup("127.0.0.1"), "127.0.0.1");
}

// A connection that arrives after cancel, or is held when cancel comes, is shut down: its
// peer sees the end of the stream.
TEST(JoinAttempt, CancelShutsTheAttemptsConnection) {
    for (const bool cancel_first : {true, false}) {
        SCOPED_TRACE(cancel_first ? "cancelled before the connection came" : "cancelled while holding it");
        SocketPair pair;
        auto ours = std::make_shared<Socket>(std::move(pair.writer));
        auto attempt = std::make_shared<JoinAttempt>(Clock::now() + 5s);
        if (cancel_first) attempt->cancel();
        EXPECT_EQ(attempt->adopt(ours), !cancel_first);
        if (!cancel_first) attempt->cancel();
        char byte = 0;
        EXPECT_EQ(::recv(pair.reader.fd(), &byte, 1, 0), 0);
    }
}

}  // namespace
