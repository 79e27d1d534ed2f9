// A dropped link: the host keeping the place of a member whose link broke, and taking it
// back from the same machine without a join notice; the client joining again by itself,
// and what ends its tries.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "game_tilora.h"
#include "net/integrated_server.h"
#include "net/network_role.h"
#include "net/support/fake_host.h"
#include "net/support/host_fixture.h"
#include "net/support/linked_records.h"
#include "screens/screen_table.h"

namespace {

using namespace std::chrono_literals;
using linked::until;
using linked::with;
using loopback::FakeHost;
using Clock = std::chrono::steady_clock;

Json board_of(std::initializer_list<std::initializer_list<int>> rows) {
    Json board = Json::array();
    for (const auto& row : rows) board.push_back(Json(row));
    return board;
}

const Json kBoard = board_of({{2, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, 8, 0}, {0, 0, 0, 16}});

// ---- the host ----------------------------------------------------------------------------

class AwayHost : public HostTest {
protected:
    // A game under way: `first` (alice) in seat 1, `second` (bob) in seat 2, the host
    // watching, turn 2 with a cell selected.
    void start_game(const std::string& first = "alice", const std::string& second = "bob") {
        // Room strings of their own: two members share one at most.
        alice = admit(first, "r-" + first);
        bob = admit(second, "r-" + second, {alice.get()});
        on_record([&](GameTilora& g) {
            g.players[SEAT1_KEY] = first;
            g.players[SEAT2_KEY] = second;
            g.mode = PlayMode::Dual;
            g.game_state = Screen::Playing;
            g.score = 28;
            g.player_turn = 2;
            g.selected_cell = Cell{3, 0};
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) g.board[i][j] = kBoard[i][j].get<long long>();
            g.publish();
        });
        for (Stream* s : {alice.get(), bob.get()}) {
            const auto state = s->next();
            ASSERT_TRUE(state && state->type() == "content");
        }
    }
    bool away(const std::vector<std::string>& names) {
        return eventually([&] { return server->away_names() == names; });
    }
    bool is_away(const std::string& name) {
        const auto names = server->away_names();
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    std::unique_ptr<Stream> alice, bob;
};

TEST_F(AwayHost, ADroppedMemberKeepsItsPlaceAndSeatThenLeavesAsAVanishedOneDoes) {
    server->set_away_limit(1500ms);
    ASSERT_NO_FATAL_FAILURE(start_game());
    const Json before = players();
    alice->reset();
    ASSERT_TRUE(away({"alice"}));
    const auto dropped = Clock::now();
    // Still a member, in its seat and in every table; nobody is told anything.
    EXPECT_EQ(players(), before);
    EXPECT_TRUE(bob->quiet_for(500ms));
    on_record([](GameTilora& g) { g.publish(); });
    const auto state = bob->next();
    ASSERT_TRUE(state && state->type() == "content");
    EXPECT_EQ(state->payload()["players"], before);

    // Past the limit it leaves with the leave notice, its seat freed.
    const auto notice = bob->next(5s);
    ASSERT_TRUE(notice && notice->type() == "exit");
    EXPECT_GE(Clock::now() - dropped, 1400ms);
    EXPECT_EQ(notice->payload()["players"], Json({{"0", {"host", "bob"}}, {"1", nullptr}, {"2", "bob"}}));
    EXPECT_EQ(players(), notice->payload()["players"]);
    EXPECT_TRUE(server->away_names().empty());
    EXPECT_EQ(console.count("玩家 alice 离开房间"), 1u);
}

// The same machine back under its name, whether the host had given the old link up or
// not yet: the join reply, then the host's state, and no join notice to anyone.
TEST_F(AwayHost, TheSameMachineTakesItsPlaceBackWithoutAJoinNotice) {
    for (const bool old_link_seen_broken : {true, false}) {
        SCOPED_TRACE(old_link_seen_broken ? "after the host gave the link up" : "before the host saw it break");
        const std::string name = old_link_seen_broken ? "alice" : "amy";
        ASSERT_NO_FATAL_FAILURE(start_game(name, old_link_seen_broken ? "bob" : "ben"));
        const Json before = players();
        if (old_link_seen_broken) {
            alice->reset();
            ASSERT_TRUE(eventually([&] { return is_away(name); }));
        }
        auto again = connect();
        ASSERT_TRUE(again->join(name, "r-again-" + name));
        const auto reply = again->next();
        ASSERT_TRUE(reply && reply->type() == "connect");
        EXPECT_EQ(reply->payload()["players"], before);
        const auto state = again->next();
        ASSERT_TRUE(state && state->type() == "content");
        const Json& s = state->payload();
        EXPECT_EQ(s["type"], "content");
        EXPECT_EQ(s["board"], kBoard);
        EXPECT_EQ(s["score"], 28);
        EXPECT_EQ(s["turn"], 2);
        EXPECT_EQ(s["selected_cell"], Json({3, 0}));
        EXPECT_EQ(s["state"], static_cast<int>(Screen::Playing));
        EXPECT_EQ(s["players"], before);
        EXPECT_FALSE(is_away(name));
        EXPECT_TRUE(bob->quiet_for(500ms)) << "the others were told of the rejoin";
        EXPECT_EQ(console.count("玩家 " + name + " 加入房间"), 1u);
        EXPECT_TRUE(again->quiet_for(200ms));

        // A state from the replaced link is dropped; the new link's states go through.
        if (!old_link_seen_broken) {
            alice->send("content", Json{{"message", "stale"}, {"score", 999}});
            EXPECT_TRUE(alice->closed_within());
            EXPECT_TRUE(bob->quiet_for(300ms));
            EXPECT_EQ(fields()["score"], 28);
        }
        again->send("content", Json{{"message", "fresh"}, {"score", 32}});
        const auto relayed = bob->next();
        ASSERT_TRUE(relayed && relayed->type() == "content");
        EXPECT_EQ(relayed->payload()["message"], "fresh");
        EXPECT_EQ(fields()["score"], 32);
        // The first round's players stay in the room; the second round seats others.
        again->close();
        bob->close();
    }
}

TEST_F(AwayHost, AnotherMachineIsRefusedTheNameOfAnAwayMember) {
    ASSERT_NO_FATAL_FAILURE(start_game());
    alice->reset();
    ASSERT_TRUE(away({"alice"}));
    Stream other(port, 0, "127.0.0.2");
    ASSERT_TRUE(other.join("alice", "r9"));
    const auto refusal = other.next();
    ASSERT_TRUE(refusal && refusal->type() == "kill");
    EXPECT_EQ(refusal->payload()["reason"], "昵称已被使用");
    EXPECT_EQ(server->away_names(), std::vector<std::string>{"alice"});
    EXPECT_TRUE(bob->quiet_for(300ms));
}

TEST_F(AwayHost, OnceThePlaceIsGoneTheSameMachineJoinsAfresh) {
    server->set_away_limit(300ms);
    ASSERT_NO_FATAL_FAILURE(start_game());
    alice->reset();
    const auto left = bob->next(3s);
    ASSERT_TRUE(left && left->type() == "exit");
    // A fresh join: the reply and a join notice, to the others too, which sends them to the room.
    alice = admit("alice", "r1", {bob.get()});
    EXPECT_EQ(players()["1"], nullptr);
}

// ---- the client --------------------------------------------------------------------------

class ClientRejoin : public ::testing::Test {
protected:
    // Declared first so it outlives the record and its threads.
    linked::Console console;
    GameTilora client;
    Screens screens{nullptr};  // the client's

    struct Requests {
        std::mutex mutex;
        std::vector<Json> seen;
        void add(const Json& request) {
            std::lock_guard guard(mutex);
            seen.push_back(request);
        }
        std::vector<Json> all() {
            std::lock_guard guard(mutex);
            return seen;
        }
    };
    std::shared_ptr<Requests> requests = std::make_shared<Requests>();
    std::shared_ptr<loopback::Steps> steps = std::make_shared<loopback::Steps>();
    std::shared_ptr<std::atomic<int>> accepted = std::make_shared<std::atomic<int>>(0);

    static Json room() { return Json{{"0", {"host", "guest"}}, {"1", "host"}, {"2", "guest"}}; }
    static Json state(const Json& board, int turn) {
        return Json{{"type", "content"}, {"players", room()}, {"score", 12}, {"turn", turn}, {"message", "m"},
                    {"selected_cell", nullptr}, {"board", board}, {"state", static_cast<int>(Screen::Playing)},
                    {"mode", "dual"}};
    }

    // The first connection is admitted into a game and dropped once step 0 is allowed
    // without the closing notice; every later one runs `later` on the join request.
    FakeHost::Script script(std::function<void(raw::Stream&)> later) {
        return [requests = requests, steps = steps, accepted = accepted, later](raw::Stream& stream) {
            const int n = (*accepted)++;
            if (n == 0) {
                const auto request = stream.next();
                if (!request) return;
                requests->add(request->value);
                stream.send("connect", Json{{"players", room()}});
                stream.send("content", state(kBoard, 1));
                if (steps->wait(0)) stream.reset();
                return;
            }
            later(stream);
        };
    }

    // Joins, and has the fake host drop the link; waits until the client tries again, or
    // (when its tries may end at once) only until it has lost the link.
    void join_and_drop(FakeHost& fake, bool until_reconnecting = true) {
        ASSERT_EQ(linked::join(client, "guest", fake.port()), "");
        ASSERT_TRUE(until(client, [](GameTilora& g) { return g.game_state == Screen::Playing; }));
        steps->allow();
        if (until_reconnecting)
            ASSERT_TRUE(until(client, [](GameTilora& g) { return g.reconnecting(); }));
        else
            ASSERT_TRUE(until(client, [](GameTilora& g) { return !g.linked(); }));
    }
    const char* notice() {
        return with(client, [](GameTilora& g) { return g.link_notice(); });
    }
};

TEST_F(ClientRejoin, ABrokenLinkIsJoinedAgainAndTheHostsStateTaken) {
    const Json later_board = board_of({{4, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 2}});
    FakeHost fake(script([&](raw::Stream& stream) {
        const auto request = stream.next();
        if (!request) return;
        requests->add(request->value);
        if (!steps->wait(1)) return;
        stream.send("connect", Json{{"players", room()}});
        stream.send("content", state(later_board, 2));
    }));
    ASSERT_NO_FATAL_FAILURE(join_and_drop(fake));

    // Meanwhile the play screen stays, says so, and takes no play.
    ASSERT_TRUE(eventually([&] { return requests->all().size() == 2; }));
    EXPECT_STREQ(notice(), "正在重新连接…");
    with(client, [&](GameTilora& g) {
        EXPECT_EQ(g.game_state, Screen::Playing);
        EXPECT_FALSE(g.linked());
        g.players[SEAT1_KEY] = "guest";  // as if it were this player's turn
        const Rect restart = screens.play.restart_btn.rect;
        screens.play.handle(g, Event::key_down(Key::Right), {0, 0});
        EXPECT_EQ(g.board[0][0], 2) << "a slide was made while reconnecting";
        screens.play.handle(g, Event::mouse_down(1), {restart.x + 5, restart.y + 5});
        EXPECT_EQ(g.board[0][0], 2) << "a restart was made while reconnecting";
    });

    steps->allow();
    ASSERT_TRUE(until(client, [&](GameTilora& g) { return g.linked() && g.board[0][0] == 4; }));
    with(client, [](GameTilora& g) {
        EXPECT_EQ(g.game_state, Screen::Playing);
        EXPECT_EQ(g.player_turn, 2);
        EXPECT_EQ(g.players, room());
        EXPECT_FALSE(g.reconnecting());
        EXPECT_EQ(g.link_notice(), nullptr);
    });
    // Under the same name as the first join.
    const auto seen = requests->all();
    EXPECT_EQ(seen[1]["payload"]["id"], "guest");
}

// A refusal by the host, or nobody listening any more (the host's game is gone), ends the
// tries at once; the lost link's notice shows then.
TEST_F(ClientRejoin, ARefusalOrAnAddressNobodyListensOnEndsTheTriesAtOnce) {
    for (const bool refused_by_host : {true, false}) {
        SCOPED_TRACE(refused_by_host ? "the host refuses" : "nobody listens");
        *accepted = 0;
        steps = std::make_shared<loopback::Steps>();
        auto fake = std::make_unique<FakeHost>(script([&](raw::Stream& stream) {
            if (!stream.next()) return;
            if (refused_by_host)
                stream.send("kill", Json{{"reason", "昵称已被使用"}});
            else
                stream.shutdown();  // no answer: a passing failure, tried again 2 s later
        }));
        ASSERT_NO_FATAL_FAILURE(join_and_drop(*fake, false));
        const auto dropped = Clock::now();
        ASSERT_TRUE(fake->connection(1));
        // The host's game ends: its port is closed before the next try.
        if (!refused_by_host) fake.reset();
        const auto tried = refused_by_host ? dropped : Clock::now();
        ASSERT_TRUE(until(client, [](GameTilora& g) { return !g.reconnecting(); }, 5s));
        EXPECT_LT(Clock::now() - tried, refused_by_host ? 1s : 3s);
        EXPECT_STREQ(notice(), "与房主的连接已断开");
        if (fake) {
            EXPECT_EQ(fake->connection(2, 2500ms), nullptr) << "tried again after a refusal";
        }
        with(client, [](GameTilora& g) {
            EXPECT_EQ(g.game_state, Screen::Playing);
            g.leave_room();
        });
    }
}

TEST_F(ClientRejoin, TheMenuButtonGivesTheTriesUpAtOnce) {
    FakeHost fake(script([&](raw::Stream& stream) {
        if (stream.next()) steps->wait(1, 10s);  // never answers
    }));
    ASSERT_NO_FATAL_FAILURE(join_and_drop(fake));
    ASSERT_TRUE(fake.connection(1, 0ms) == nullptr && eventually([&] { return *accepted == 2; }));
    with(client, [&](GameTilora& g) {
        const Rect menu = screens.play.menu_btn.rect;
        screens.play.handle(g, Event::mouse_down(1), {menu.x + 5, menu.y + 5});
        EXPECT_EQ(g.game_state, Screen::Menu);
        EXPECT_FALSE(g.reconnecting());
        EXPECT_FALSE(g.role().link());
    });
    // The attempt waiting for its reply is cancelled: no thread stays.
    EXPECT_TRUE(eventually([&] { return client.network_threads.running() == 0; }, 1s));
    steps->allow();
    steps->allow();
}

}  // namespace
