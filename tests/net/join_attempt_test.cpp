// A join attempt's waits: the name lookup and the connect bounded by the deadline and ended
// by cancel, whatever the resolver or the far end does, and a connection handed over after
// cancel shut at once; and a join request that cannot be sent.
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/screen_texts.h"
#include "net/join.h"
#include "wire/join_attempt.h"
#include "net/support/fake_host.h"
#include "net/support/open_sockets.h"
#include "net/support/socket_pair.h"

namespace {

using namespace std::chrono_literals;
using Clock = JoinAttempt::Clock;

// Polls `done` for up to three seconds.
template <class Pred>
bool wait_until(Pred&& done) {
    const auto deadline = Clock::now() + 3s;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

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
        if (cancel_first)
            EXPECT_THROW(attempt->adopt(ours), Cancelled);
        else
            EXPECT_NO_THROW(attempt->adopt(ours));
        if (!cancel_first) attempt->cancel();
        char byte = 0;
        EXPECT_EQ(rawsock::recv(pair.reader.fd(), &byte, 1), 0);
    }
}

// A connect to a port whose accept queue is full never completes. Cancel must end it within
// a few slices, long before its own bound, and close its descriptor; with no cancel it still
// ends in the time-out.
TEST(JoinAttempt, CancelEndsAConnectStillInProgressAndClosesIt) {
    loopback::FullBacklog silent;
    if (!silent.drops_handshakes())
        GTEST_SKIP() << "this kernel completed a handshake on a full accept queue; no way to stall a loopback connect";
    if (!can_list_sockets()) GTEST_SKIP() << "the process's sockets cannot be listed here";

    const struct {
        const char* name;
        std::chrono::milliseconds bound;
        bool cancel;
    } cases[] = {
        {"cancelled", 10s, true},
        {"left alone", 300ms, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = open_sockets();
        auto attempt = std::make_shared<JoinAttempt>(Clock::now() + c.bound);
        std::atomic<bool> done{false};
        std::string outcome;
        std::thread connecting([&] {
            try {
                Socket::connect_tcp("127.0.0.1", silent.port(), attempt->time_left(),
                                    [&] { return attempt->cancelled(); });
                outcome = "connected";
            } catch (const ConnectTimeout& error) {
                outcome = std::string("timed out: ") + error.what();
            } catch (const NetError& error) {
                outcome = std::string("failed: ") + error.what();
            }
            done = true;
        });
        std::set<std::string> ours;
        const bool started = wait_until([&] { return !(ours = sockets_since(before)).empty() || done.load(); });
        if (c.cancel) attempt->cancel();
        // Well under the cancelled connect's own 10 s: it must not wait that out.
        const bool ended = wait_until([&] { return done.load(); });
        if (!ended) attempt->cancel();
        connecting.join();
        ASSERT_TRUE(started) << "no connect started";
        ASSERT_TRUE(ended) << "the connect went on after cancel";
        EXPECT_EQ(outcome, c.cancel ? "failed: 已取消" : "timed out: 连接超时");
        EXPECT_FALSE(ours.empty());
        EXPECT_FALSE(any_open(ours)) << "the connect's descriptor is still open";
    }
}

// The host resets the connection before the join request goes out. The attempt ends at once
// with the send's own error, not as a host that never answered.
TEST(JoinAttempt, ARequestThatCannotBeSentEndsTheAttemptWithTheSendsError) {
    Socket listener = Socket::listen_tcp(0, 4);
    const int port = listener.local_port();
    auto attempt = std::make_shared<JoinAttempt>(
        Clock::now() + 5s, [&listener](const std::string& address, int to, std::chrono::milliseconds timeout,
                                       const Socket::CancelCheck& cancelled) {
            Socket link = Socket::connect_tcp(address, to, timeout, cancelled);
            std::string peer;
            Socket accepted = listener.accept(peer);
            const linger hard{1, 0};
            rawsock::set_option(accepted.fd(), SOL_SOCKET, SO_LINGER, hard);
            accepted.close();
            // The reset has arrived once the link reads as ready.
            EXPECT_TRUE(wait_readable(link, 3s));
            return link;
        });
    const JoinOutcome outcome = run_join(*attempt, "127.0.0.1", port, Json{{"id", "玩家"}, {"room", "1"}});
    EXPECT_FALSE(outcome.ok());
    EXPECT_TRUE(outcome.reason().starts_with(texts::JOIN_FAILED)) << outcome.reason();
    EXPECT_GT(outcome.reason().size(), std::string_view(texts::JOIN_FAILED).size()) << "no reason given";
    EXPECT_NE(outcome.reason(), texts::NO_REPLY);
}

}  // namespace
