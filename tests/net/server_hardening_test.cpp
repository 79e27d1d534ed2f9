// A host that no peer can freeze, crash or break: slow readers, forged types, thread
// exhaustion, silent connections, vanished seat holders, states racing the host's leaving,
// and the keep-alive that finds peers gone without closing. What needs a child process
// (descriptor exhaustion, a private network namespace) is in server_hardening_posix_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "wire/envelope.h"
#include "net/support/fake_host.h"
#include "net/support/host_fixture.h"
#include "net/support/linked_records.h"
#include "net/support/raw_sockets.h"
#include "net/network_role.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string EMPTY_BOARD = "[[0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]]";

std::string state_numbered(int n) {
    // About a kilobyte, every field within its bounds.
    std::string message(200 * 3, '\0');
    message.clear();
    for (int i = 0; i < 200; ++i) message += "长";
    return make_state(1, R"({"0": ["host", "a", "b"], "1": "a", "2": "b"})", n, 1, message + "#" + std::to_string(n),
                      "null", "[[4503599627370496, 2251799813685248, 1125899906842624, 562949953421312], [2, 4, 8, 16], "
                              "[32, 64, 128, 256], [512, 1024, 2048, 4096]]",
                      "dual")
        .text();
}

int number_of(const Received& state) {
    const std::string message = state.payload().value("message", "");
    const auto hash = message.rfind('#');
    return hash == std::string::npos ? -1 : std::stoi(message.substr(hash + 1));
}

// ---- Row: a trickle reader while another client sends large states ----

TEST_F(HostTest, TrickleReaderNeitherHoldsTheGuardNorCostsTheOthersAState) {
    server->set_away_limit(std::chrono::milliseconds(0));  // a stalled link leaves at once here
    auto a = admit("a", "1700000001");
    auto b = admit("b", "1700000001", {a.get()});
    auto slow = std::make_unique<Stream>(port, 4096);
    ASSERT_TRUE(slow->join("slow", "1700000002"));
    ASSERT_TRUE(slow->next() && slow->next());
    ASSERT_TRUE(a->next() && b->next());

    std::atomic<bool> done{false};
    // Takes 16 KiB every 0.45 s, as a congested link would.
    std::thread trickle([&] {
        char chunk[16384];
        while (!done) {
            if (rawsock::recv(slow->fd(), chunk, sizeof chunk, true) == 0) break;
            std::this_thread::sleep_for(450ms);
        }
    });
    // The main thread's share: take the guard as a frame would and time the wait.
    std::vector<double> waits_ms;
    std::thread frames([&] {
        while (!done) {
            const auto asked = Clock::now();
            {
                auto guard = game.lock_record();
                waits_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
            }
            std::this_thread::sleep_for(5ms);
        }
    });

    constexpr int COUNT = 1500;
    std::vector<int> seen;
    int leave_notices = 0;
    std::thread reader([&] {
        while (static_cast<int>(seen.size()) < COUNT) {
            const auto got = b->next(5s);
            if (!got) break;
            if (got->type() == "content") seen.push_back(number_of(*got));
            if (got->type() == "exit") ++leave_notices;
        }
    });
    auto next = Clock::now();
    for (int n = 0; n < COUNT; ++n) {
        ASSERT_TRUE(a->send("content", state_numbered(n)));
        next += 2ms;
        std::this_thread::sleep_until(next);
    }
    reader.join();
    EXPECT_TRUE(console.wait_for_line("玩家 slow 离开房间")) << "a peer that takes nothing is ended as stalled";
    done = true;
    frames.join();
    trickle.join();

    std::sort(waits_ms.begin(), waits_ms.end());
    ASSERT_FALSE(waits_ms.empty());
    const double worst = waits_ms.back();
    const double p99 = waits_ms[waits_ms.size() * 99 / 100];
    std::fprintf(stderr, "guard waits over %zu frames: p99 %.2f ms, worst %.2f ms\n", waits_ms.size(), p99, worst);
    EXPECT_LT(worst, 100.0);

    ASSERT_EQ(seen.size(), std::size_t(COUNT)) << "every state reaches the client that reads";
    for (int n = 0; n < COUNT; ++n) ASSERT_EQ(seen[n], n) << "in the order the host applied them";
    // The slow one's removal was announced, to those that read between the states.
    if (leave_notices == 0) {
        const auto notice = b->next();
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->type(), "exit");
    }
    EXPECT_EQ(table(), Json::parse(R"([["1700000001", ["a", "b"]]])"));
}

// ---- Row: a client state whose payload says "kill" ----

TEST_F(HostTest, RelayedStateIsContentWhateverItsPayloadSays) {
    auto a = admit("a", "1700000001");
    auto b = admit("b", "1700000001", {a.get()});
    for (const char* forged : {"kill", "exit", "connect"}) {
        const std::string payload = std::string(R"({"type": ")") + forged + R"(", "score": 8, "message": "m"})";
        ASSERT_TRUE(a->send("content", payload));
        const auto relayed = b->next();
        ASSERT_TRUE(relayed);
        EXPECT_EQ(relayed->type(), "content") << forged;
        EXPECT_EQ(relayed->payload_text(), R"({"score": 8, "message": "m"})") << "the payload's own type is not passed on";
    }
    EXPECT_TRUE(b->quiet_for()) << "b keeps its link";
    EXPECT_EQ(table(), Json::parse(R"([["1700000001", ["a", "b"]]])"));
}

// ---- Row: no thread for a new connection ----

TEST_F(HostTest, NoThreadForAConnectionEndsThatConnectionOnly) {
    server->set_spawner([](std::function<void()>) {
        throw std::system_error(EAGAIN, std::generic_category(), "Resource temporarily unavailable");
    });
    const std::size_t mark = console.mark();
    for (int i = 0; i < 3; ++i) {
        Stream refused(port);
        refused.join("r" + std::to_string(i), "1700000001");
        EXPECT_TRUE(refused.closed_within()) << "closed, not left hanging";
    }
    EXPECT_EQ(console.count_prefix("接受错误：", mark), 1u) << "one line for the whole episode";
    EXPECT_TRUE(threads_settle_at(1));

    server->set_spawner(nullptr);
    auto a = admit("a", "1700000001");
    EXPECT_EQ(table(), Json::parse(R"([["1700000001", ["a"]]])"));
}

// ---- Row: silent connections ----

TEST_F(HostTest, SilentConnectionsAreCappedAndTimedOutSoAGenuineJoinGetsThrough) {
    std::vector<std::unique_ptr<Stream>> silent;
    const auto opened = Clock::now();
    for (std::size_t i = 0; i < IntegratedServer::MAX_UNSPOKEN; ++i) {
        silent.push_back(connect());
        ASSERT_TRUE(threads_settle_at(1 + silent.size()));
    }
    // Past the cap a new connection is closed at once, a join among them too.
    Stream over(port);
    over.join("early", "1700000001");
    EXPECT_TRUE(over.closed_within(1s));

    for (auto& peer : silent) EXPECT_TRUE(peer->closed_within(IntegratedServer::JOIN_DEADLINE + 3s));
    EXPECT_GE(Clock::now() - opened, IntegratedServer::JOIN_DEADLINE - 500ms) << "not before the deadline";
    EXPECT_TRUE(threads_settle_at(1));
    auto genuine = admit("genuine", "1700000001");
    EXPECT_EQ(table(), Json::parse(R"([["1700000001", ["genuine"]]])"));
    EXPECT_EQ(console.count("玩家 early 加入房间"), 0u);
}

// A join request sent a byte at a time still has to be complete by the deadline.
TEST_F(HostTest, TrickledJoinRequestMeetsTheSameDeadline) {
    Stream slowpoke(port);
    const std::string packet = raw::frame(raw::envelope("connect", raw::join_payload("slowpoke", "1700000001")));
    const auto began = Clock::now();
    bool closed = false;
    for (std::size_t i = 0; i + 1 < packet.size() && !closed; ++i) {
        closed = !slowpoke.write(packet.substr(i, 1)) || slowpoke.read(400ms).status == ReadStatus::closed;
        if (Clock::now() - began > IntegratedServer::JOIN_DEADLINE + 3s) break;
    }
    EXPECT_TRUE(closed || slowpoke.closed_within(1s));
    // Neither later than the deadline nor before it: a partial join is not dropped at once.
    EXPECT_GE(Clock::now() - began, IntegratedServer::JOIN_DEADLINE - 500ms) << "closed before the deadline";
    EXPECT_LT(Clock::now() - began, IntegratedServer::JOIN_DEADLINE + 3s);
    EXPECT_EQ(console.count("玩家 slowpoke 加入房间"), 0u);
}

// ---- Row: a seat holder vanishes, then a stale table arrives ----

TEST_F(HostTest, VanishedSeatHolderIsAnnouncedAndAStaleTableCannotBringItBack) {
    server->set_away_limit(std::chrono::milliseconds(0));  // no place is kept here
    auto a = admit("a", "1700000001");
    auto b = admit("b", "1700000001", {a.get()});
    on_record([](GameTilora& g) {
        g.players["1"] = "a";
        g.players["2"] = "b";
        return 0;
    });
    b->reset();
    const auto notice = a->next();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->payload_text(), R"({"type": "exit", "players": {"0": ["host", "a"], "1": "a", "2": null}})");

    const std::string stale =
        make_state(4, R"({"0": ["host", "a", "b"], "1": "a", "2": "b"})", 0, 1, "", "null", EMPTY_BOARD, "dual").text();
    ASSERT_TRUE(a->send("content", stale));
    ASSERT_TRUE(eventually([&] { return fields()["state"] == 4; }));
    EXPECT_EQ(players(), Json::parse(R"({"0": ["host", "a"], "1": "a", "2": null})"));

    // Seat 2 is free for the next one.
    auto c = admit("c", "1700000002", {a.get()});
    ASSERT_TRUE(c->send("content", make_state(4, R"({"0": ["host", "a", "c"], "1": "a", "2": "c"})", 0, 1, "", "null",
                                              EMPTY_BOARD, "dual")
                                       .text()));
    ASSERT_TRUE(a->next());
    EXPECT_EQ(players(), Json::parse(R"({"0": ["host", "a", "c"], "1": "a", "2": "c"})"));
}

// ---- Row: a state sent just as the host leaves ----

TEST_F(HostTest, StateReadJustBeforeTheHostLeavesIsNotApplied) {
    auto a = admit("a", "1700000001");
    const std::string state =
        make_state(4, R"({"0": ["host", "a"], "1": "a", "2": null})", 64, 2, "迟到", "[1, 1]", EMPTY_BOARD, "dual").text();
    {
        // The main thread is inside a frame: the state is read and waits for the guard.
        auto guard = game.lock_record();
        ASSERT_TRUE(a->send("content", state));
        ASSERT_TRUE(eventually([&] { return game.guard.waiting() == 1; })) << "the state was never read";
        game.leave_room();
    }
    EXPECT_TRUE(a->closed_within());
    EXPECT_TRUE(threads_settle_at(0));
    const Json after = fields();
    EXPECT_EQ(after["state"], int(Screen::Menu)) << "an offline host stays on the menu";
    EXPECT_EQ(after["players"], Json::object());
    EXPECT_NE(after["score"], 64);
    EXPECT_NE(after["message"], "迟到");
}

// ---- A client whose host stops reading ----

TEST(ClientOutbox, HostThatStopsReadingNeitherBlocksTheFrameLoopNorKeepsTheLink) {
    linked::Console console;
    // Admits the client, and never reads again. Its tries to join again are refused: one
    // admitted would bring the link back before the test looks.
    loopback::FakeHost fake(loopback::once([](raw::Stream& stream) {
        loopback::admit(stream, {{"0", {"host", "c"}}, {"1", nullptr}, {"2", nullptr}});
    }));
    GameTilora client;
    ASSERT_EQ(linked::join(client, "c", fake.port()), "");
    linked::with(client, [](GameTilora& g) {
        g.message = std::string(600, 'x');
        return 0;
    });
    double worst_ms = 0;
    for (int i = 0; i < 3000; ++i) {
        const auto began = Clock::now();
        linked::with(client, [](GameTilora& g) {
            g.send_state_to_host();
            return 0;
        });
        worst_ms = std::max(worst_ms, std::chrono::duration<double, std::milli>(Clock::now() - began).count());
    }
    std::fprintf(stderr, "worst state send on the frame loop: %.2f ms\n", worst_ms);
    EXPECT_LT(worst_ms, 100.0);
    EXPECT_TRUE(linked::until(client, [](GameTilora& g) { return !g.linked(); }, 5s))
        << "the stalled link ends as lost";

    const auto began = Clock::now();
    linked::with(client, [](GameTilora& g) {
        g.leave_room();
        return 0;
    });
    const double leaving_ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    EXPECT_LT(leaving_ms, 100.0);
    EXPECT_TRUE(eventually([&] { return client.network_threads.running() == 0; }));
}

// ---- Peers that vanish without closing ----

#ifdef _WIN32
// Options of Windows 10 1703 and later, which older MinGW headers lack.
#ifndef TCP_KEEPIDLE
#define TCP_KEEPIDLE 3
#endif
#ifndef TCP_MAXRT
#define TCP_MAXRT 5
#endif
#ifndef TCP_KEEPCNT
#define TCP_KEEPCNT 16
#endif
#ifndef TCP_KEEPINTVL
#define TCP_KEEPINTVL 17
#endif
#endif

TEST(KeepAlive, EveryGameConnectionProbesItsPeer) {
    Socket listener = Socket::listen_tcp(0, 2);
    Socket client = Socket::connect_tcp("127.0.0.1", listener.local_port(), 2s);
    std::string peer;
    Socket accepted = listener.accept(peer);
    for (const Socket* s : {&client, &accepted}) {
        // Zero first: some systems write a boolean option as a single byte.
        auto option = [&](int level, int name) -> std::optional<int> {
            int value = 0;
#ifdef _WIN32
            int len = sizeof value;
            if (::getsockopt(rawsock::native(s->fd()), level, name, reinterpret_cast<char*>(&value), &len) != 0)
                return std::nullopt;
#else
            socklen_t len = sizeof value;
            if (::getsockopt(s->fd(), level, name, &value, &len) != 0) return std::nullopt;
#endif
            return value;
        };
        EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
#ifdef _WIN32
        // Windows before 1709, and Wine, cannot read these back (the game sets the times
        // through SIO_KEEPALIVE_VALS too); where they can be read they must be the game's.
        const struct {
            const char* name;
            int option;
            int value;
        } timings[] = {{"TCP_KEEPIDLE", TCP_KEEPIDLE, 5}, {"TCP_KEEPINTVL", TCP_KEEPINTVL, 2},
                       {"TCP_KEEPCNT", TCP_KEEPCNT, 3}, {"TCP_MAXRT", TCP_MAXRT, 15}};
        for (const auto& timing : timings) {
            if (const auto value = option(IPPROTO_TCP, timing.option))
                EXPECT_EQ(*value, timing.value) << timing.name;
            else
                std::printf("%s cannot be read back on this system\n", timing.name);
        }
#else
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 5);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 2);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 15000);
#endif
    }
}

}  // namespace
