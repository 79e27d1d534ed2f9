// The room's port as a browser sees it: the web client's files over HTTP, and a WebSocket
// connection that is a player like a desktop one. Hostile requests and frames end their own
// connection only, while a desktop client and a browser go on playing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/support/browser_stream.h"
#include "net/support/host_fixture.h"
#include "wire/web_files.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The baseline state these tests share. Its players are host, a and b, which fits a room where a
// and b have been admitted; tests that need other values derive a variant with with() and leave
// this one as it is.
const StateText STATE = make_state(3, R"({"0": ["host", "a", "b"], "1": "a", "2": "b"})", 8, 2, "", "null",
                                   "[[2, 0, 0, 0], [0, 4, 0, 0], [0, 0, 0, 0], [0, 0, 0, 8]]", "dual");

// Gives each test three ways to reach the one port: a raw HTTP request, a browser that has
// upgraded and joined, and the desktop clients that HostTest admits. A member's messages queue on
// its own connection, so every notice has to be read before a test can take next() as the answer
// to its latest step.
class BrowserTest : public HostTest {
protected:
    // Opens a connection of its own for each request, because the server ends the connection after
    // one response.
    browser::Response request(std::string_view text) {
        Stream stream(port);
        stream.write(text);
        return browser::read_response(stream.fd());
    }

    // A browser that upgraded, joined as `name` and read its reply and its own join notice.
    std::unique_ptr<browser::Socket> admit_browser(const std::string& name, const std::string& room,
                                                   std::initializer_list<Stream*> present = {}) {
        auto page = std::make_unique<browser::Socket>(port);
        // 101 is HTTP's Switching Protocols. Frames mean something to the server only after it, so
        // the join has to come second.
        require(page->upgrade(port, browser::own_origin(port)) == 101, name + ": no upgrade");
        require(page->join(name, room), name + ": join not sent");
        const auto reply = page->next();
        // The reply and the notice are both of type connect. The players entry in the payload
        // marks the reply, which has to arrive first.
        require(reply && reply->type() == "connect" && reply->payload().contains("players"), name + ": no join reply");
        const auto notice = page->next();
        require(notice && notice->type() == "connect", name + ": no join notice");
        // Takes the join notice off each desktop's queue. The list holds only Stream pointers, so
        // a browser already in the room is not covered and the caller has to read its notice
        // itself.
        for (Stream* other : present) require(other->next().has_value(), "no join notice for " + name);
        return page;
    }

    // A desktop client and a browser in the room pass a state each way.
    void expect_room_plays_on(Stream& desktop, browser::Socket& page) {
        // Both queues must be empty on entry, since the next message on each side is taken to be
        // the relayed state. The way back carries score 16, so the first state coming round again
        // could not pass for the second. Comparing payload_text also demands that the relay leaves
        // the text unchanged.
        ASSERT_TRUE(desktop.send("content", STATE.text()));
        const auto at_page = page.next();
        ASSERT_TRUE(at_page) << "the browser missed a state";
        EXPECT_EQ(at_page->payload_text(), STATE.text());
        ASSERT_TRUE(page.send_text(raw::envelope("content", STATE.with("score", "16").text())));
        const auto at_desktop = desktop.next();
        ASSERT_TRUE(at_desktop) << "the desktop missed a state";
        EXPECT_EQ(at_desktop->payload_text(), STATE.with("score", "16").text());
    }
};

TEST_F(BrowserTest, ServesOnlyTheBuiltInFilesWithTheirHeaders) {
    const WebFile* index = web_file("/index.html");
    ASSERT_TRUE(index);
    const auto page = request("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(page.status(), 200);
    EXPECT_EQ(page.body, index->bytes);
    EXPECT_TRUE(page.has("Content-Security-Policy: default-src 'self'")) << page.head;
    EXPECT_TRUE(page.has("X-Content-Type-Options: nosniff")) << page.head;
    EXPECT_EQ(page.head.find("Set-Cookie"), std::string::npos);
    EXPECT_TRUE(page.closed) << "one response per connection";

    struct Case {
        const char* request;
        int status;
        bool body;
    };
    // HEAD must answer 200 with no body, and HTTP/1.0 may leave out Host. The path cases try
    // plain, percent-encoded, twice-encoded (%252e decodes once to %2e) and backslash forms of
    // climbing out, and each has to be an ordinary 404. A target in absolute form and lines ending
    // in a bare LF are malformed here, hence 400.
    const Case cases[] = {
        {"HEAD /index.html HTTP/1.1\r\nHost: a\r\n\r\n", 200, false},
        {"GET /app.js HTTP/1.0\r\n\r\n", 200, true},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc", 405, true},
        {"DELETE /index.html HTTP/1.1\r\n\r\n", 405, true},
        {"GET /nothing.html HTTP/1.1\r\n\r\n", 404, true},
        {"GET /../../etc/passwd HTTP/1.1\r\n\r\n", 404, true},
        {"GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n\r\n", 404, true},
        {"GET /..%2f..%2fetc%2fpasswd HTTP/1.1\r\n\r\n", 404, true},
        {"GET /%252e%252e/etc/passwd HTTP/1.1\r\n\r\n", 404, true},
        {"GET /..\\..\\etc\\passwd HTTP/1.1\r\n\r\n", 404, true},
        {"GET //etc/passwd HTTP/1.1\r\n\r\n", 404, true},
        {"GET http://127.0.0.1/etc/passwd HTTP/1.1\r\n\r\n", 400, true},
        {"GET / HTTP/1.1\nHost: a\n\n", 400, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const auto response = request(c.request);
        EXPECT_EQ(response.status(), c.status) << response.head;
        EXPECT_TRUE(response.has("X-Content-Type-Options: nosniff"));
        // A Unix passwd file has an entry starting with root:, so finding that text would mean a
        // file from the disk was served, whatever the status said.
        EXPECT_EQ(response.body.find("root:"), std::string::npos);
        // The body flag is checked for 200 alone; error responses are free to carry a text or not.
        if (c.status == 200) {
            EXPECT_EQ(response.body.empty(), !c.body);
        }
        EXPECT_TRUE(response.closed);
    }
}

TEST_F(BrowserTest, ABrowserIsAPlayerLikeADesktopClient) {
    auto a = admit("a", "1700000001");
    auto b = admit_browser("b", "1700000001", {a.get()});
    EXPECT_EQ(table(), Json::parse(R"([["1700000001", ["a", "b"]]])"));
    auto c = admit("c", "1700000002", {a.get()});
    // admit drained the notice for a only. Left unread here, this one would be taken for the state
    // sent next.
    ASSERT_TRUE(b->next()) << "the browser hears of c";

    // A state from a desktop reaches the browser as the very body a desktop receives.
    const StateText state = STATE.with("players", R"({"0": ["host", "a", "b", "c"], "1": "a", "2": "b"})");
    ASSERT_TRUE(a->send("content", state.text()));
    const auto at_browser = b->next();
    const auto at_desktop = c->next();
    ASSERT_TRUE(at_browser && at_desktop);
    // The envelopes are compared with their mid left out, so everything else in them has to agree
    // between the two kinds of client.
    EXPECT_EQ(at_browser->without_mid(), at_desktop->without_mid());
    EXPECT_EQ(at_browser->payload_text(), state.text());

    // The browser's state is applied and relayed as a desktop's.
    const StateText sent = state.with("score", "12").with("turn", "1");
    ASSERT_TRUE(b->send_text(raw::envelope("content", sent.text())));
    for (Stream* desktop : {a.get(), c.get()}) {
        const auto got = desktop->next();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->payload_text(), sent.text());
    }
    // Relaying alone is not enough: the host's own fields must now match the state the browser
    // sent.
    EXPECT_EQ(fields(), fields_from_state(sent.text()));

    // A name the room holds is refused to a browser too, with the same notice.
    browser::Socket twin(port);
    // The upgrade succeeds because no name is known yet; the refusal can come only with the join.
    // The room number differs from the others in use, so the name is refused across rooms.
    ASSERT_EQ(twin.upgrade(port, browser::own_origin(port)), 101);
    ASSERT_TRUE(twin.join("host", "1700000003"));
    const auto refusal = twin.next();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->type(), "kill");
    EXPECT_TRUE(twin.closed_within());

    // Its close frame is its leave.
    ASSERT_TRUE(b->stream().write(browser::client_frame(0x88, std::string("\x03\xe8", 2))));
    const auto left = a->next();
    ASSERT_TRUE(left);
    EXPECT_EQ(left->type(), "exit");
    EXPECT_EQ(table(), Json::parse(R"([["1700000001", ["a"]], ["1700000002", ["c"]]])"));
}

TEST_F(BrowserTest, HostileRequestsAndFramesEndTheirOwnConnectionOnly) {
    auto a = admit("a", "1700000001");
    auto b = admit_browser("b", "1700000001", {a.get()});
    // Counted with both members already in, so the later comparison shows whether ended
    // connections left threads behind.
    const std::size_t settled = threads();
    const std::string origin = browser::own_origin(port);

    struct Upgrade {
        const char* label;
        std::string origin;
        std::string host;
    };
    // The first three origins differ from the room's own in host, port or scheme. In the last two,
    // Origin and Host agree with each other and are still refused, so matching headers are not
    // enough: the name and the port have to be right themselves.
    const Upgrade refused_upgrades[] = {
        {"wrong origin", "http://evil.example", ""},
        {"origin on another port", "http://127.0.0.1:1", ""},
        {"https origin", "https://127.0.0.1:" + std::to_string(port), ""},
        {"host by name", "http://rebound.example:" + std::to_string(port), "rebound.example:" + std::to_string(port)},
        {"host on another port", "http://127.0.0.1:1", "127.0.0.1:1"},
    };
    for (const Upgrade& u : refused_upgrades) {
        SCOPED_TRACE(u.label);
        Stream stream(port);
        stream.write(browser::upgrade_request(port, u.origin, u.host));
        const auto response = browser::read_response(stream.fd());
        EXPECT_EQ(response.status(), 403);
        EXPECT_TRUE(response.closed);
    }

    struct Frames {
        const char* label;
        std::string bytes;
    };
    // A well-formed join, so that the unmasked and the binary frame can be refused only for their
    // framing.
    const std::string join = raw::envelope("connect", raw::join_payload("x", "1700000009"));
    // 0x81 is a whole text message, 0x82 a binary one, 0x01 opens a fragmented text and 0x80 ends
    // it. The fragments are 40 and 30 KiB, each under the 64 KiB limit but 70 KiB together, so the
    // limit has to apply to the assembled message.
    const Frames hostile_frames[] = {
        {"unmasked frame", browser::client_frame(0x81, join, false)},
        {"65 KiB message", browser::client_frame(0x81, std::string(65 * 1024, ' '))},
        {"fragments past 64 KiB", browser::client_frame(0x01, std::string(40 * 1024, ' ')) +
                                      browser::client_frame(0x80, std::string(30 * 1024, ' '))},
        {"binary message", browser::client_frame(0x82, join)},
        {"text that is not UTF-8", browser::client_frame(0x81, "\xff\xfe")},
        {"message that is not JSON", browser::client_frame(0x81, "{")},
    };
    for (const Frames& f : hostile_frames) {
        SCOPED_TRACE(f.label);
        browser::Socket page(port);
        ASSERT_EQ(page.upgrade(port, origin), 101);
        page.stream().write(f.bytes);
        EXPECT_TRUE(page.closed_within());
    }

    {
        SCOPED_TRACE("a request head that never ends");
        Stream endless(port);
        std::string head = "GET / HTTP/1.1\r\nX-Pad: ";
        // The blank line that would end the head is never sent. After each write the loop looks
        // briefly for an answer, which has to be 431, and it also stops once the connection takes
        // no more writes.
        while (endless.write(head)) {
            head = std::string(1024, 'p');
            const auto response = browser::read_response(endless.fd(), 10ms);
            if (!response.head.empty()) {
                EXPECT_EQ(response.status(), 431);
                break;
            }
        }
    }
    {
        SCOPED_TRACE("a member's hostile frame");
        auto d = admit_browser("d", "1700000002", {a.get()});
        // Reads d's join notice from b, which admit_browser could not do. The exit notice is read
        // from b below for the same reason, so that both queues are empty for
        // expect_room_plays_on.
        ASSERT_TRUE(b->next());
        d->stream().write(browser::client_frame(0x81, std::string(65 * 1024, 'x'), false));
        EXPECT_TRUE(d->closed_within());
        for (Stream* member : {a.get()}) {
            const auto left = member->next();
            ASSERT_TRUE(left);
            EXPECT_EQ(left->type(), "exit");
        }
        ASSERT_TRUE(b->next());
    }
    EXPECT_TRUE(threads_settle_at(settled));
    expect_room_plays_on(*a, *b);
    EXPECT_EQ(table(), Json::parse(R"([["1700000001", ["a", "b"]]])"));
}

TEST_F(BrowserTest, AThousandUpgradesLeaveTheRoomAsItWas) {
    auto a = admit("a", "1700000001");
    auto b = admit_browser("b", "1700000001", {a.get()});
    const std::size_t settled = threads();
    for (int i = 0; i < 1000; ++i) {
        browser::Socket page(port);
        ASSERT_EQ(page.upgrade(port, browser::own_origin(port)), 101) << "upgrade " << i;
        // A browser answers pings by itself, however long the upgrades take (under Wine some 20 s).
        if (i % 100 == 99) {
            ASSERT_TRUE(b->stream().write(browser::client_frame(0x8A, "")));
        }
    }
    EXPECT_TRUE(threads_settle_at(settled));
    expect_room_plays_on(*a, *b);
}

TEST_F(BrowserTest, BrowsersRequestsNeverHoldBackADesktopJoin) {
    // Heads that have begun and wait: the most HTTP takes at once, and then some.
    constexpr std::size_t OVER = 4;
    // Owns the connections so that they stay open until the test ends; dropping one early would
    // free a place under the cap.
    std::vector<std::unique_ptr<Stream>> waiting;
    const auto began = Clock::now();
    for (std::size_t i = 0; i < IntegratedServer::MAX_HTTP + OVER; ++i) {
        waiting.push_back(connect());
        // Waits for the host to report this very connection, known by its local port, before the
        // next one is opened.
        ASSERT_TRUE(console.wait_for_line("客户端连接：('127.0.0.1', " + std::to_string(waiting.back()->local_port()) + ")"));
        // A request line without the closing blank line keeps the head incomplete, so the server
        // has to go on waiting for it.
        waiting.back()->write("GET / HTTP/1.1\r\n");
    }
    // Past its cap an HTTP request is closed at once; the others wait for their deadline.
    std::size_t closed = 0;
    const auto counted = Clock::now() + 2s;
    while (closed < OVER && Clock::now() < counted) {
        // Every pass counts afresh, as a stream found closed reads as closed again and would
        // otherwise be counted twice.
        closed = 0;
        for (auto& stream : waiting) closed += stream->read(1ms).status == ReadStatus::closed;
    }
    EXPECT_EQ(closed, OVER);
    auto a = admit("a", "1700000001");
    // The clock started before the first request, so staying under the deadline proves that the
    // join went through while the other requests were still waiting.
    EXPECT_LT(Clock::now() - began, IntegratedServer::JOIN_DEADLINE) << "admitted only once the requests had timed out";
    EXPECT_EQ(table(), Json::parse(R"([["1700000001", ["a"]]])"));
}

TEST_F(BrowserTest, AQuietBrowserIsPingedAndItsJoinHasTheDeadline) {
    auto b = admit_browser("b", "1700000001");
    const auto began = Clock::now();
    std::optional<browser::Frame> frame;
    // Skips frames of other kinds until a ping (opcode 0x9) comes. The time limit applies to each
    // frame, and running out of it ends the loop with no frame.
    do frame = b->frame(IntegratedServer::PING_IDLE + 2s);
    while (frame && frame->opcode != 0x9);
    ASSERT_TRUE(frame) << "no ping";
    // The test's clock starts only after it has read the last notice, a little later than the
    // server's idle time may have begun. The 500 ms allow for that; the same slack serves the join
    // deadline below.
    EXPECT_GE(Clock::now() - began, IntegratedServer::PING_IDLE - 500ms);

    // Upgraded but silent: ended at the join deadline, without a join.
    browser::Socket silent(port);
    ASSERT_EQ(silent.upgrade(port, browser::own_origin(port)), 101);
    const auto upgraded = Clock::now();
    EXPECT_TRUE(silent.closed_within(IntegratedServer::JOIN_DEADLINE + 3s));
    EXPECT_GE(Clock::now() - upgraded, IntegratedServer::JOIN_DEADLINE - 500ms);
}

}  // namespace
