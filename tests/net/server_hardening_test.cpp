// A host that no peer can freeze, crash or break: slow readers, forged types, thread and
// descriptor exhaustion, silent connections, vanished seat holders, states racing the
// host's leaving, and peers that vanish without closing.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include "wire/envelope.h"
#include "net/support/child_process.h"
#include "net/support/host_fixture.h"
#include "net/support/linked_records.h"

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
            if (::recv(slow->fd(), chunk, sizeof chunk, MSG_DONTWAIT) == 0) break;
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
    for (std::size_t i = 0; i < IntegratedServer::MAX_PENDING; ++i) {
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
    EXPECT_LT(Clock::now() - began, IntegratedServer::JOIN_DEADLINE + 3s);
    EXPECT_EQ(console.count("玩家 slowpoke 加入房间"), 0u);
}

void stop_child_host(GameTilora& game) {
    auto guard = game.lock_record();
    game.disconnect();
}

int highest_open_descriptor() {
    int highest = 2;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) highest = std::max(highest, std::atoi(entry->d_name));
        ::closedir(dir);
    }
    return highest;
}

constexpr int SPARE_DESCRIPTORS = 3;

TEST(HostChild, DISABLED_OutOfDescriptors) {
    if (test_role() != "descriptors") GTEST_SKIP() << "runs only as the child of OutOfDescriptors";
    GameTilora game;
    std::shared_ptr<IntegratedServer> server;
    ASSERT_NE(start_test_host(game, server), 0);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(highest_open_descriptor() + 1 + SPARE_DESCRIPTORS);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    // Fill every free number below the limit, then give back exactly the spare ones.
    std::vector<int> filler;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
    ASSERT_GE(filler.size(), std::size_t(SPARE_DESCRIPTORS));
    for (int i = 0; i < SPARE_DESCRIPTORS; ++i) {
        ::close(filler.back());
        filler.pop_back();
    }
    std::printf("limit %d\n", static_cast<int>(limit.rlim_cur));
    std::fflush(stdout);
    // Serves until the parent closes this input.
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    ::poll(&pfd, 1, 60000);
    stop_child_host(game);
    for (int fd : filler) ::close(fd);
}

TEST(HostOutOfDescriptors, ReportsOnceAndAdmitsAGenuineJoinOnceDescriptorsFreeUp) {
#ifdef __SANITIZE_ADDRESS__
    // Its undefined-behaviour checks open /proc files to look at memory, and fail falsely
    // once the process has no descriptor left.
    std::printf("skipped: the address sanitizer's runtime needs descriptors of its own\n");
    GTEST_SKIP() << "the address sanitizer's runtime needs descriptors of its own";
#endif
    ChildProcess child("descriptors", "HostChild.DISABLED_OutOfDescriptors");
    const auto started = child.line_starting("服务器启动：0.0.0.0:", 20s);
    ASSERT_TRUE(started) << child.output();
    ASSERT_TRUE(child.line_starting("limit ", 10s)) << child.output();
    const int port = std::stoi(started->substr(started->rfind(':') + 1));

    // These take every spare descriptor; the last one waits in the backlog.
    std::vector<std::unique_ptr<Stream>> silent;
    for (int i = 0; i <= SPARE_DESCRIPTORS; ++i) silent.push_back(std::make_unique<Stream>(port));
    std::this_thread::sleep_for(1s);

    Stream genuine(port);
    ASSERT_TRUE(genuine.join("genuine", "1700000001"));
    const auto reply = genuine.next(IntegratedServer::JOIN_DEADLINE + 5s);
    ASSERT_TRUE(reply) << child.output();
    EXPECT_EQ(reply->type(), "connect");

    const int status = child.finish(20s);
    EXPECT_EQ(status, 0) << child.output();
    std::size_t errors = 0;
    for (std::size_t at = 0; (at = child.output().find("接受错误：", at)) != std::string::npos; ++at) ++errors;
    EXPECT_EQ(errors, 1u) << child.output();
    EXPECT_NE(child.output().find("玩家 genuine 加入房间"), std::string::npos) << child.output();
}

// ---- Row: a seat holder vanishes, then a stale table arrives ----

TEST_F(HostTest, VanishedSeatHolderIsAnnouncedAndAStaleTableCannotBringItBack) {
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
        std::this_thread::sleep_for(200ms);
        game.disconnect();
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
    loopback::FakeHost fake([](raw::Stream& stream) {
        if (!stream.next()) return;
        stream.send("connect", loopback::Json{{"players", {{"0", {"host", "c"}}, {"1", nullptr}, {"2", nullptr}}}});
        // ...and never reads again.
    });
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
    EXPECT_TRUE(linked::until(client, [](GameTilora& g) { return !g.is_connected; }, 5s))
        << "the stalled link ends as lost";

    const auto began = Clock::now();
    linked::with(client, [](GameTilora& g) {
        g.disconnect();
        return 0;
    });
    const double leaving_ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    EXPECT_LT(leaving_ms, 100.0);
    EXPECT_TRUE(eventually([&] { return client.network_threads.running() == 0; }));
}

// ---- Peers that vanish without closing ----

TEST(KeepAlive, EveryGameConnectionProbesItsPeer) {
    Socket listener = Socket::listen_tcp(0, 2);
    Socket client = Socket::connect_tcp("127.0.0.1", listener.local_port(), 2s);
    std::string peer;
    Socket accepted = listener.accept(peer);
    for (const Socket* s : {&client, &accepted}) {
        auto option = [&](int level, int name) {
            int value = -1;
            socklen_t len = sizeof value;
            ::getsockopt(s->fd(), level, name, &value, &len);
            return value;
        };
        EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 5);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 2);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
        EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 15000);
    }
}

bool run_quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// In a private network namespace: a host, a watching raw client, and a client record
// linked as a join leaves it. Then every packet of the client's connection is dropped.
TEST(HostChild, DISABLED_DeadPeerInNamespace) {
    if (test_role() != "namespace") GTEST_SKIP() << "runs only as the child of DeadPeer";
    ASSERT_TRUE(run_quietly("ip link set lo up"));
    GameTilora host;
    std::shared_ptr<IntegratedServer> server;
    const int port = start_test_host(host, server);
    ASSERT_NE(port, 0);
    Stream watcher(port);
    ASSERT_TRUE(watcher.join("watcher", "1700000001"));
    ASSERT_TRUE(watcher.next() && watcher.next());

    GameTilora client;
    auto link = std::make_shared<Socket>(Socket::connect_tcp("127.0.0.1", port, 2s));
    Packet::send(*link, "connect", Json{{"id", "gone"}, {"room", "1700000002"}});
    const Json reply = Packet::receive(*link);
    ASSERT_EQ(type_of(reply), "connect");
    {
        auto guard = client.lock_record();
        client.my_socket = link;
        client.player_id = "gone";
        client.players = payload_of(reply)["players"];
        client.is_connected = true;
        client.game_state = Screen::Room;
        client.start_client_receive();
    }
    ASSERT_TRUE(watcher.next());  // its join notice

    const std::string ports = std::to_string(link->local_port());
    ASSERT_TRUE(run_quietly("nft add table inet tilora_test"));
    ASSERT_TRUE(run_quietly("nft 'add chain inet tilora_test out { type filter hook output priority 0 ; }'"));
    ASSERT_TRUE(run_quietly("nft add rule inet tilora_test out tcp sport " + ports + " drop"));
    ASSERT_TRUE(run_quietly("nft add rule inet tilora_test out tcp dport " + ports + " drop"));
    const auto dropped = Clock::now();

    const auto notice = watcher.next(30s);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->payload_text(), R"({"type": "exit", "players": {"0": ["host", "watcher"], "1": null, "2": null}})");
    const double host_seconds = std::chrono::duration<double>(Clock::now() - dropped).count();
    bool lost = false;
    while (!lost && Clock::now() - dropped < 30s) {
        {
            auto guard = client.lock_record();
            lost = !client.is_connected;
        }
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(lost) << "the client's link ends";
    {
        auto guard = client.lock_record();
        EXPECT_EQ(client.game_state, Screen::Room) << "lost, not closed by the host";
    }
    std::printf("dead peer noticed: host after %.1f s, client after %.1f s\n", host_seconds,
                std::chrono::duration<double>(Clock::now() - dropped).count());
    {
        auto guard = client.lock_record();
        client.disconnect();
    }
    stop_child_host(host);
}

TEST(DeadPeer, HostRemovesAndAnnouncesAVanishedClientAndTheClientSeesItsLinkLost) {
    std::string why;
    if (::geteuid() != 0)
        why = "not root, so no private network namespace can be made";
    else if (!run_quietly("command -v unshare") || !run_quietly("command -v nft") || !run_quietly("command -v ip"))
        why = "unshare, nft or ip is missing (scripts/install-deps.sh installs them)";
    else if (!run_quietly("unshare -n true"))
        why = "unshare -n fails here (no permission for a new network namespace)";
    if (!why.empty()) {
        std::printf("skipped: %s\n", why.c_str());
        GTEST_SKIP() << why;
    }
    ChildProcess child("namespace", "HostChild.DISABLED_DeadPeerInNamespace", {"unshare", "-n", "--"});
    const int status = child.finish(90s);
    EXPECT_EQ(status, 0) << child.output();
    const auto line = child.line_starting("dead peer noticed", 0ms);
    if (line) std::printf("%s\n", line->c_str());
}

}  // namespace
