// The host's room list is the one truth: one connection per name, tables that name exactly
// who is in the room, no packet a peer must refuse, and stops that wake every thread.
// Raw protocol clients over loopback; another "machine" is a client bound to 127.0.0.2.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "net/support/host_fixture.h"
#include "net/snapshot.h"
#include "net/support/socket_pair.h"
#include "wire/outbox.h"
#include "net/network_role.h"
#include "support/sanitizers.h"

namespace {

using namespace std::chrono_literals;

const std::string EMPTY_BOARD = "[[0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]]";
const char* OTHER_MACHINE = "127.0.0.2";
#if defined(TILORA_THREAD_SANITIZED) || defined(TILORA_ADDRESS_SANITIZED)
constexpr auto STOP_LIMIT = 1000ms;  // the sanitizers slow every thread several times over
#else
constexpr auto STOP_LIMIT = 200ms;
#endif

std::string state_with_players(const std::string& players) {
    return make_state(1, players, 0, 1, "", "null", EMPTY_BOARD, "dual").text();
}

bool other_machine_available() {
#ifdef _WIN32
    return false;  // Windows answers only 127.0.0.1 on loopback
#else
    return true;
#endif
}

// ---- One name, one connection ----

TEST_F(HostTest, RejoinFromTheSameMachineTakesOverTheNameAndItsSeat) {
    auto a = admit("a", "1700000001");
    auto b = admit("b", "1700000001", {a.get()});
    ASSERT_TRUE(a->send("content", state_with_players(R"({"0": ["host", "a", "b"], "1": "a", "2": "b"})")));
    ASSERT_TRUE(b->next());

    // a's Wi-Fi drops; its game joins again before the host has given the old link up.
    auto a_again = rejoin("a", "1700000009");
    EXPECT_TRUE(a->closed_within()) << "the old link is closed";
    EXPECT_TRUE(threads_settle_at(3));
    EXPECT_EQ(console.count("玩家 a 离开房间"), 0u);
    EXPECT_TRUE(b->quiet_for()) << "no leave notice for a name that stays";
    // The name keeps its place in the room list, under its new room key.
    EXPECT_EQ(table(), Json::parse(R"([["1700000009", ["a"]], ["1700000001", ["b"]]])"));
    EXPECT_EQ(players(), Json::parse(R"({"0": ["host", "a", "b"], "1": "a", "2": "b"})"));

    // The live player's states are still applied and relayed.
    ASSERT_TRUE(a_again->send("content", make_state(4, R"({"0": ["host", "a", "b"], "1": "a", "2": "b"})", 8, 2, "",
                                                    "null", EMPTY_BOARD, "dual")
                                             .text()));
    ASSERT_TRUE(b->next());
    EXPECT_EQ(fields()["score"], 8);
}

TEST_F(HostTest, NameHeldByAnotherMachineOrTheHostIsRefused) {
    if (!other_machine_available()) GTEST_SKIP() << "no second loopback address on this system";
    server->set_away_limit(std::chrono::milliseconds(0));  // no place is kept here
    auto a = admit("a", "1700000001");
    const Json before = players();

    struct Case {
        const char* name;
        const char* source;
    };
    for (const Case& c : {Case{"a", OTHER_MACHINE}, Case{"host", nullptr}, Case{"host", OTHER_MACHINE}}) {
        SCOPED_TRACE(std::string(c.name) + " from " + (c.source ? c.source : "127.0.0.1"));
        Stream joiner(port, 0, c.source);
        ASSERT_TRUE(joiner.join(c.name, "1700000002"));
        const auto refusal = joiner.next();
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->type(), "kill");
        EXPECT_EQ(refusal->payload(), Json::parse(R"({"reason": "昵称已被使用"})"));
        EXPECT_TRUE(joiner.closed_within());
    }
    EXPECT_TRUE(threads_settle_at(2));
    EXPECT_EQ(console.count("拒绝连接：a 昵称已被使用"), 1u);
    EXPECT_EQ(console.count("拒绝连接：host 昵称已被使用"), 2u);
    EXPECT_EQ(players(), before);
    EXPECT_EQ(table(), Json::parse(R"([["1700000001", ["a"]]])"));
    EXPECT_TRUE(a->quiet_for()) << "the room never saw the refused joiners";

    // When the first "a" leaves, the name leaves with it, once.
    a->close();
    EXPECT_TRUE(eventually([&] { return players() == Json::parse(R"({"0": ["host"], "1": null, "2": null})"); }));
}

TEST_F(HostTest, RoomFullIsCheckedBeforeTheName) {
    auto a = admit("a", "1700000001");
    auto b = admit("b", "1700000001", {a.get()});
    Stream again(port);
    ASSERT_TRUE(again.join("a", "1700000001"));
    const auto refusal = again.next();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->payload(), Json::parse(R"({"reason": "full"})"));
    EXPECT_TRUE(a->quiet_for()) << "the seated a keeps its link";
}

// ---- The host's table is the room's truth ----

TEST_F(HostTest, RelayedTablesNameExactlyWhoIsInTheRoom) {
    auto a = admit("a", "1700000001");
    auto b = admit("b", "1700000001", {a.get()});
    auto c = admit("c", "1700000002", {a.get(), b.get()});

    struct Case {
        const char* what;
        const char* sent;      // a's table
        const char* relayed;   // what b, c and the host hold afterwards
    };
    const Case cases[] = {
        {"a state sent before a's view saw c join", R"({"0": ["host", "a", "b"], "1": "a", "2": "b"})",
         R"({"0": ["host", "a", "b", "c"], "1": "a", "2": "b"})"},
        {"forged names and a seat for a stranger", R"({"0": ["zed", "a"], "1": "zed", "2": "c"})",
         R"({"0": ["host", "a", "b", "c"], "1": null, "2": "c"})"},
        {"names twice and the seats missing", R"({"0": ["a", "a", "host", "host"]})",
         R"({"0": ["host", "a", "b", "c"], "1": null, "2": null})"},
        {"a table already true", R"({"0": ["host", "a", "b", "c"], "1": "host", "2": "a"})",
         R"({"0": ["host", "a", "b", "c"], "1": "host", "2": "a"})"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string sent = state_with_players(k.sent);
        ASSERT_TRUE(a->send("content", sent));
        for (Stream* other : {b.get(), c.get()}) {
            const auto relayed = other->next();
            ASSERT_TRUE(relayed);
            Json expected = Json::parse(sent);
            expected["players"] = Json::parse(k.relayed);
            EXPECT_EQ(relayed->payload_text(), write_json(expected)) << "members keep their order and values";
        }
        EXPECT_EQ(players(), Json::parse(k.relayed));
    }
}

TEST_F(HostTest, AStateSentBeforeALeaveIsRelayedWithoutTheLeaver) {
    auto a = admit("a", "1700000001");
    auto b = admit("b", "1700000001", {a.get()});
    auto c = admit("c", "1700000002", {a.get(), b.get()});
    ASSERT_TRUE(b->send("exit", "{}"));
    for (Stream* other : {a.get(), c.get()}) ASSERT_TRUE(other->next());

    // a had not seen b go when it took seat 1 beside b.
    ASSERT_TRUE(a->send("content", state_with_players(R"({"0": ["host", "a", "b", "c"], "1": "a", "2": "b"})")));
    const auto relayed = c->next();
    ASSERT_TRUE(relayed);
    EXPECT_EQ(relayed->payload()["players"], Json::parse(R"({"0": ["host", "a", "c"], "1": "a", "2": null})"));
}

// ---- No packet a peer must refuse ----

TEST_F(HostTest, ARosterFloodIsRefusedAndTheRoomLivesOn) {
    auto a = admit("a", "1700000001");
    auto b = admit("b", "1700000002", {a.get()});
    const Json before = fields();

    // 7,400 copies of a five-letter name: 59 KB as sent, past 64 KiB once spaced.
    std::string roster = "[";
    for (int i = 0; i < 7400; ++i) roster += i ? ",\"abcde\"" : "\"abcde\"";
    roster += "]";
    Stream flooder(port);
    ASSERT_TRUE(flooder.join("abcde", "1700000003"));
    ASSERT_TRUE(flooder.next());
    ASSERT_TRUE(flooder.next());
    for (Stream* other : {a.get(), b.get()}) ASSERT_TRUE(other->next());
    ASSERT_TRUE(flooder.send("content", R"({"state": 4, "players": {"0": )" + roster + "}}"));
    EXPECT_TRUE(flooder.closed_within()) << "the sender is ended";
    EXPECT_TRUE(threads_settle_at(3));
    EXPECT_EQ(fields(), before) << "nothing of it was applied";

    // Everyone sees the flooder leave, and the next join's reply is small.
    for (Stream* other : {a.get(), b.get()}) {
        const auto notice = other->next();
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->type(), "exit");
    }
    Stream newcomer(port);
    ASSERT_TRUE(newcomer.join("new", "1700000004"));
    const auto reply = newcomer.next();
    ASSERT_TRUE(reply);
    EXPECT_LT(reply->body.size(), 1024u);
}

TEST_F(HostTest, UnknownMembersAreNotRelayed) {
    auto a = admit("a", "1700000001");
    auto b = admit("b", "1700000001", {a.get()});
    // 6,100 small unknown members, 59 KB as sent.
    std::string state = R"({"score": 12)";
    for (int i = 0; i < 6100; ++i) state += ",\"x" + std::to_string(i) + "\":0";
    state += R"(,"type":"kill"})";
    ASSERT_GT(state.size(), 59000u);
    ASSERT_TRUE(a->send("content", state));
    // Reading 6,100 members takes a sanitized build a few seconds, and over 15 s on a
    // machine whose cores are taken by other work: the bound is only against a hang.
    const auto relayed = b->next(60s);
    ASSERT_TRUE(relayed);
    EXPECT_EQ(relayed->type(), "content");
    EXPECT_EQ(relayed->payload_text(), R"({"score": 12})");
    EXPECT_EQ(fields()["score"], 12);
    EXPECT_TRUE(a->quiet_for()) << "the sender stays";
}

TEST(RoomTable, ARosterOfMoreThan64NamesIsNotATable) {
    Json names = Json::array();
    for (int i = 0; i < 64; ++i) names.push_back("p" + std::to_string(i));
    EXPECT_NO_THROW(check_players(Json{{"0", names}}));
    names.push_back("one-more");
    EXPECT_THROW(check_players(Json{{"0", names}}), SnapshotError);
}

// ---- Stalled means no progress ----

TEST(OutboxProgress, ASlowSteadyReaderIsNotEndedAsStalled) {
    SocketPair pair;
    auto outbox = std::make_shared<Outbox>(std::make_shared<Socket>(std::move(pair.writer)));
    // Just under the queue's bound, in packet-sized pieces.
    const std::string piece(8 * 1024, 'x');
    std::size_t queued = 0;
    while (queued + piece.size() < Outbox::MAX_QUEUED_BYTES - piece.size()) {
        outbox->push(piece);
        ASSERT_FALSE(outbox->over());
        queued += piece.size();
    }
    // 40 KB/s: the whole queue takes about six seconds, each send call waits past the
    // stall time, yet bytes keep going.
    std::size_t got = 0;
    char buffer[4096];
    const auto start = std::chrono::steady_clock::now();
    while (got < queued) {
        const auto due = start + std::chrono::milliseconds(got * 1000 / 40000);
        std::this_thread::sleep_until(due);
        const std::size_t n = pair.reader.read_some(buffer, std::min(sizeof buffer, queued - got));
        ASSERT_GT(n, 0u) << "ended as stalled after " << got << " bytes";
        got += n;
    }
    outbox->push("still open");
    EXPECT_FALSE(outbox->over());
}

TEST(OutboxProgress, AReaderThatTakesNothingIsEndedWithinTheStallTime) {
#ifdef _WIN32
    GTEST_SKIP() << "Winsock takes a blocking send whole into its own buffer: there the queue's bound ends such a reader";
#endif
    SocketPair pair;
    auto outbox = std::make_shared<Outbox>(std::make_shared<Socket>(std::move(pair.writer)));
    const std::string piece(8 * 1024, 'x');
    // Enough to fill both kernels' buffers, so the writer has to wait.
    for (int i = 0; i < 30; ++i) outbox->push(piece);
    ASSERT_FALSE(outbox->over());
    EXPECT_TRUE(eventually([&] { return outbox->over(); }, Outbox::STALL_TIME * 3));
}

// ---- Stopping wakes every thread ----

TEST(HostStop, CreateAndLeaveWithJoinsInFlightStopsQuicklyAndFreesThePort) {
    ConsoleCapture console;
    GameTilora game;
    int port = 0;
    for (int cycle = 0; cycle < 200; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        std::shared_ptr<IntegratedServer> server;
        {
            auto guard = game.lock_record();
            ASSERT_TRUE(game.create_room_on({"host", ""}, port));
            port = game.role().server_port;  // the same port each time: it must be free again
        }
        // Connections in flight: one joined, one mid-handshake, one silent.
        std::unique_ptr<Stream> joined, silent;
        try {
            joined = std::make_unique<Stream>(port);
            joined->join("p", "1700000001");
            silent = std::make_unique<Stream>(port);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "no connection to a room that create_room_on said was listening: " << error.what();
        }
        if (cycle % 3 == 0) std::this_thread::sleep_for(5ms);
        const auto start = std::chrono::steady_clock::now();
        {
            auto guard = game.lock_record();
            game.leave_room();
        }
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, STOP_LIMIT);
    }
    EXPECT_TRUE(eventually([&] { return game.network_threads.running() == 0; }, 10s));
}

}  // namespace
