// What a host in the test process itself cannot show, so each runs in a child process of
// this binary: a host under a lowered descriptor limit, and peers that vanish without
// closing in a private network namespace whose packets nft drops. POSIX only; the rest of
// the host's hardening is in server_hardening_test.cpp, which every build runs.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "wire/envelope.h"
#include "net/support/child_process.h"
#include "net/support/host_fixture.h"
#include "net/network_role.h"
#include "support/sanitizers.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void stop_child_host(GameTilora& game) {
    auto guard = game.lock_record();
    game.leave_room();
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
#ifdef TILORA_ADDRESS_SANITIZED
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
    server->set_away_limit(0ms);  // the leave is announced as soon as the link is given up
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
        client.role().adopt_link(link);
        client.player_id = "gone";
        client.players = payload_of(reply)["players"];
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
            // Lost, and then joined again on a new connection, which the rules let through.
            lost = !client.linked() || client.role().link() != link;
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
        client.leave_room();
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
    // Its last line says it got to the end: a child that ran nothing (its filter matched no
    // test, or it skipped) exits 0 too.
    const auto line = child.line_starting("dead peer noticed", 0ms);
    ASSERT_TRUE(line) << "the child never got to the end of its case:\n" << child.output();
    std::printf("%s\n", line->c_str());
}

}  // namespace
