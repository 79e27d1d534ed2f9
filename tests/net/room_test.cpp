// Rooms: the port of an address, the seats, starting a game, creating and leaving a room,
// and how a client applies the notices and states its host sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "net/integrated_server.h"
#include "net/snapshot.h"
#include "net/support/fake_host.h"
#include "net/support/linked_records.h"
#include "net/support/text_checks.h"
#include "game_tilora.h"
#include "net/network_role.h"
#include "support/scripted_random.h"
#include "screens/screen_table.h"

namespace {

using namespace std::chrono_literals;
using linked::until;
using linked::with;

// The notice texts are compared whole with room_message and message, so a change of wording in the
// game has to be made here as well.
const char* const SEAT_TAKEN = "该位置已被其他玩家选择！";
const char* const NEED_TWO = "需要满2人才能开始游戏";
const char* const PLAYER1_PROMPT = "玩家1: 使用方向键/WASD移动方块";

// Builds the players table: "0" lists the members, "1" and "2" hold a seat's owner. A null seat is
// free. An empty name is neither: select_player refuses it as taken, yet start_game does not count
// it as held.
Json table(Json list, Json seat1, Json seat2) { return Json{{"0", list}, {"1", seat1}, {"2", seat2}}; }

// Reads the system clock, not a steady one, because the result is compared with a room id that
// counts whole seconds of calendar time.
long long now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ---- parse_port ------------------------------------------------------------------------

TEST(ParsePort, TakesTheNumberAfterTheLastColonOrFallsBackTo1145) {
    // The split is at the last colon, so "a:b:900" gives 900. Blanks around the number and a
    // single plus sign are accepted, but what remains must be digits and lie in 1 to 65535. Zero,
    // 65536 and a number too long for an integer give 1145 like plain text does, and none of them
    // may throw.
    const std::vector<std::pair<std::string, int>> cases = {
        {"192.168.1.5:700", 700},
        {"192.168.1.5", 1145},
        {"192.168.1.5:", 1145},
        {"a:b:900", 900},
        {"host: 80", 80},
        {"host:80 ", 80},
        {"host:+80", 80},
        {"host:1", 1},
        {"host:0", 1145},
        {"host:65535", 65535},
        {"host:65536", 1145},
        {"host:-5", 1145},
        {"host:-0", 1145},
        {"host:12ab", 1145},
        {"host:8 0", 1145},
        {"host:+-80", 1145},
        {"host:80.0", 1145},
        {"host:99999999999999999999", 1145},
        {"host:   ", 1145},
        {"", 1145},
    };
    // The quotes make leading and trailing blanks visible in a failure message.
    for (const auto& [text, port] : cases) EXPECT_EQ(GameTilora::parse_port(text), port) << '"' << text << '"';
}

// ---- Seats on one machine (publish sends nothing off the network) -------------------

TEST(SelectPlayer, TakesGivesUpSwapsOrRefusesASeat) {
    // `refused` settles two expectations at once: which notice text shows and whether a timer was
    // started to clear it.
    struct Case {
        const char* what;
        Json before;
        int seat;
        Json after;
        bool refused;
    };
    const Json room = Json::array({"甲", "乙"});
    // The player acting is 甲. Its own seat toggles off, the other seat moves it over, and a seat
    // held by someone else changes nothing, not even the seat 甲 already holds. The last two rows
    // check that a missing seat key counts as free and that only the chosen key is written.
    const std::vector<Case> cases = {
        {"take a free seat 1", table(room, nullptr, nullptr), 1, table(room, "甲", nullptr), false},
        {"take a free seat 2 beside another player", table(room, "乙", nullptr), 2, table(room, "乙", "甲"), false},
        {"give up one's own seat", table(room, "乙", "甲"), 2, table(room, "乙", nullptr), false},
        {"seat 1 while holding seat 2 frees seat 2", table(room, nullptr, "甲"), 1, table(room, "甲", nullptr), false},
        {"seat 2 while holding seat 1 frees seat 1", table(room, "甲", nullptr), 2, table(room, nullptr, "甲"), false},
        {"a seat held by another", table(room, "乙", nullptr), 1, table(room, "乙", nullptr), true},
        {"a seat held by another while holding the other", table(room, "乙", "甲"), 1, table(room, "乙", "甲"), true},
        {"a seat held by an empty name", table(room, "", nullptr), 1, table(room, "", nullptr), true},
        {"an empty table gains key 2 only", Json::object(), 2, Json{{"2", "甲"}}, false},
        {"a table without seat keys", Json{{"0", room}}, 1, Json{{"0", room}, {"1", "甲"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameTilora game;
        // Declared after the game, so the lock is released before the record is destroyed at the
        // end of the case.
        auto lock = game.lock_record();
        game.player_id = "甲";
        game.game_state = Screen::Room;
        game.players = c.before;
        game.room_message = NEED_TWO;  // an earlier notice still showing
        game.select_player(c.seat);
        // Comparing the dumped text tells a missing seat key from one that holds null, which the
        // empty table case depends on.
        EXPECT_EQ(game.players.dump(), c.after.dump());
        EXPECT_EQ(game.room_message, c.refused ? SEAT_TAKEN : "");
        // An accepted choice wipes the earlier notice on the spot and needs no timer; only a
        // refusal leaves one pending.
        EXPECT_EQ(game.notice_timers.pending(), c.refused ? 1u : 0u);
        EXPECT_EQ(game.game_state, Screen::Room);
    }
}

// A seat stores just a name, so the game cannot tell two members with the same name apart. When
// the second one presses the seat the first has taken, it sees its own name there and gives the
// seat up instead of being refused.
TEST(SelectPlayer, NamesakesFreeEachOthersSeat) {
    GameTilora first;
    GameTilora second;
    auto lock_first = first.lock_record();
    auto lock_second = second.lock_record();
    first.player_id = second.player_id = "同名";
    first.players = table(Json::array({"同名", "同名"}), nullptr, nullptr);

    first.select_player(1);
    second.players = first.players;  // as published
    second.select_player(1);
    EXPECT_EQ(second.players.dump(), table(Json::array({"同名", "同名"}), nullptr, nullptr).dump());
    EXPECT_EQ(second.room_message, "");

    // The same with the roles turned round: the second takes seat 2, the first receives that table
    // and frees the seat by pressing it.
    second.select_player(2);
    first.players = second.players;
    first.select_player(2);
    EXPECT_EQ(first.players.dump(), table(Json::array({"同名", "同名"}), nullptr, nullptr).dump());
}

TEST(RoomNotices, ClearTwoSecondsAfterTheirStart) {
    GameTilora game;
    with(game, [](GameTilora& g) {
        g.player_id = "甲";
        g.players = table(Json::array({"甲", "乙"}), "乙", nullptr);
        g.select_player(1);
    });
    EXPECT_EQ(with(game, [](GameTilora& g) { return g.room_message; }), SEAT_TAKEN);
    // Waiting for the timers themselves avoids a guessed sleep that could end just before the
    // notice is cleared.
    game.notice_timers.wait_all();
    EXPECT_EQ(with(game, [](GameTilora& g) { return g.room_message; }), "");
}

// Each timer clears whatever the line holds when it fires, so the first of two refusals
// 1.5 s apart takes the second notice away after 0.5 s.
TEST(RoomNotices, AnOlderTimerClearsANewerNoticeEarly) {
    GameTilora game;
    with(game, [](GameTilora& g) {
        g.player_id = "甲";
        g.players = table(Json::array({"甲", "乙"}), "乙", nullptr);
        g.select_player(1);
    });
    // With the first refusal at 0 s and the second at 1.5 s, the timers fire at about 2 s and 3.5
    // s. The checks below must run between those two moments.
    std::this_thread::sleep_for(1500ms);
    // Seat 2 is free, so this is refused too, and with a different text, which shows that the
    // second notice has replaced the first.
    with(game, [](GameTilora& g) { g.start_game(); });
    EXPECT_EQ(with(game, [](GameTilora& g) { return g.room_message; }), NEED_TWO);
    // Waits for the first timer to finish instead of for an empty line. The check of the text
    // after it relies on a timer leaving the pending count only once it has cleared the line.
    ASSERT_TRUE(eventually([&] { return game.notice_timers.pending() < 2; }));
    // The second timer is still 1.5 s from firing.
    EXPECT_EQ(game.notice_timers.pending(), 1u);
    EXPECT_EQ(with(game, [](GameTilora& g) { return g.room_message; }), "");
}

// ---- start_game --------------------------------------------------------------------------

TEST(StartGame, RefusesUnlessBothSeatsHoldAName) {
    // An empty name in a seat blocks the start just as null or a missing key does, although
    // select_player treats that same seat as taken.
    const std::vector<std::pair<const char*, Json>> cases = {
        {"both free", table(Json::array({"甲", "乙"}), nullptr, nullptr)},
        {"seat 2 free", table(Json::array({"甲", "乙"}), "甲", nullptr)},
        {"seat 1 free", table(Json::array({"甲", "乙"}), nullptr, "乙")},
        {"seat 1 an empty name", table(Json::array({"甲", "乙"}), "", "乙")},
        {"seat 1 missing", Json{{"0", Json::array({"甲", "乙"})}, {"2", "乙"}}},
        {"empty table", Json::object()},
    };
    for (const auto& [what, players] : cases) {
        SCOPED_TRACE(what);
        GameTilora game;
        auto lock = game.lock_record();
        game.player_id = "甲";
        game.game_state = Screen::Room;
        game.players = players;
        // A score other than zero shows up a refusal that had already begun to reset the game.
        game.score = 64;
        // Copied by value before the call, since the record's own board would change along with
        // any tile dealt into it.
        const Board board = game.board;
        game.start_game();
        EXPECT_EQ(game.room_message, NEED_TWO);
        EXPECT_EQ(game.notice_timers.pending(), 1u);
        EXPECT_EQ(game.game_state, Screen::Room);
        EXPECT_EQ(game.board, board);
        EXPECT_EQ(game.score, 64);
        EXPECT_EQ(game.players.dump(), players.dump());
    }
}

TEST(StartGame, WithBothSeatsHeldDealsAFreshTwoPlayerGame) {
    // Any participant may start, seated or not.
    for (const char* starter : {"甲", "丙"}) {
        SCOPED_TRACE(starter);
        // The game takes ownership of the random source, so a plain pointer is kept to script it
        // afterwards. It stays valid only as long as `game` lives.
        auto scripted = std::make_unique<ScriptedRandom>();
        ScriptedRandom* random = scripted.get();
        GameTilora game(nullptr, std::move(scripted));
        auto lock = game.lock_record();
        game.player_id = starter;
        game.game_state = Screen::Room;
        game.players = table(Json::array({"甲", "乙", "丙"}), "甲", "乙");
        // This and the fields below are given values that a fresh game must not have, so a field
        // start_game forgets to reset fails its check.
        game.board = Board{{{2, 4, 8, 16}, {32, 64, 128, 256}, {2, 4, 8, 16}, {32, 64, 128, 0}}};
        game.score = 900;
        game.player_turn = 2;
        game.selected_cell = Cell{3, 3};
        game.mode = PlayMode::Single;
        game.message = "旧提示";
        // One index and one unit are used per tile. Index 15 lands on row 3, column 3 (3 * 4 + 3)
        // and 0.95 makes it a 4; index 0 lands on row 0, column 0 and 0.0 makes it a 2. The
        // answers are set just before the start, so they are there for its two tiles.
        random->indexes = {15, 0};
        random->units = {0.95, 0.0};

        game.start_game();
        EXPECT_EQ(game.game_state, Screen::Playing);
        EXPECT_EQ(game.player_turn, 1);
        EXPECT_EQ(game.score, 0);
        EXPECT_EQ(game.message, PLAYER1_PROMPT);
        EXPECT_EQ(game.mode, PlayMode::Dual);
        EXPECT_FALSE(game.selected_cell);
        // Starts as sixteen zeros, so the comparison also proves that nothing of the old, nearly
        // full board survives the deal.
        Board expected{};
        expected[3][3] = 4;
        expected[0][0] = 2;
        EXPECT_EQ(game.board, expected);
        EXPECT_EQ(game.room_message, "");
    }
}

// ---- create_room -------------------------------------------------------------------------

TEST(CreateRoom, NamesTheHostFromTheNicknameBox) {
    linked::Console console;  // the server's lines
    struct Case {
        const char* box;
        std::deque<int> draws;  // what the random source answers, clamped to its range
        const char* expected;
    };
    // A draw far below or above proves the range is exactly 1000 to 9999.
    const std::vector<Case> cases = {
        {"", {0}, "玩家_1000"},
        {"   ", {100000}, "玩家_9999"},
        {"", {4321}, "玩家_4321"},
        {"  小明 ", {}, "小明"},
        {"\t甲 乙\n", {}, "甲 乙"},
        {"\u3000小明\u200B", {}, "小明"},  // the ideographic space and a zero-width space
        {"\u200B\u3000", {2048}, "玩家_2048"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        auto scripted = std::make_unique<ScriptedRandom>();
        scripted->ints = c.draws;
        GameTilora host(nullptr, std::move(scripted));
        // open_room gives the port it opened, or 0 when it failed, so stopping here keeps a failed
        // opening from being reported as a wrong name.
        ASSERT_NE(linked::open_room(host, c.box), 0);
        EXPECT_EQ(with(host, [](GameTilora& g) { return g.player_id; }), c.expected);
        // The name must reach the member list too, as it is from there that clients learn it.
        EXPECT_EQ(with(host, [](GameTilora& g) { return g.players["0"]; }), Json::array({c.expected}));
    }

    // The same rule with the random source the game uses when none is passed in: the number cannot
    // be foreseen, so only its range is checked.
    GameTilora host;
    ASSERT_NE(linked::open_room(host, ""), 0);
    const std::string name = with(host, [](GameTilora& g) { return g.player_id; });
    const int n = default_nickname_number(name);
    EXPECT_GE(n, 1000);
    EXPECT_LE(n, 9999);
}

TEST(CreateRoom, OpensAFreshRoomOnThePortOfTheAddressBox) {
    linked::Console console;  // the server's lines
    GameTilora host;
    int port = 0;
    bool opened = false;
    // A port that free_port found free can be taken by another process before the server binds it,
    // so a failed opening is tried again with a new port, ten times at most.
    for (int attempt = 0; attempt < 10 && !opened; ++attempt) {
        port = loopback::free_port();
        opened = with(host, [&](GameTilora& g) {
            g.game_state = Screen::Connect;
            // Only the port is taken from the address; nothing is sent to that host.
            return g.create_room({"房主", " 10.0.0.9:" + std::to_string(port) + " "}).ok();
        });
    }
    ASSERT_TRUE(opened);
    // Read after the room has opened, so the room id may be slightly older; the allowance of 2
    // seconds below covers that and a change of second in between.
    const long long before = now_seconds();
    with(host, [&](GameTilora& g) {
        EXPECT_EQ(g.role().server_port, port);
        EXPECT_EQ(g.players.dump(), R"({"0":["房主"],"1":null,"2":null})");
        EXPECT_EQ(g.game_state, Screen::Room);
        EXPECT_TRUE(g.hosting());
        EXPECT_TRUE(g.linked());
        // Guards the use of the pointer on the next line. Inside a lambda a failed ASSERT leaves
        // only the lambda, so the test itself goes on after it.
        ASSERT_TRUE(g.role().server());
        EXPECT_EQ(g.role().server()->port(), port);
        EXPECT_FALSE(g.role().server_ip.empty());
        // The room id is the opening time in seconds written as digits. If it were anything else,
        // the conversion on the next line could throw, and the streamed text would show the value
        // that caused it.
        EXPECT_TRUE(all_digits(g.role().room_id)) << g.role().room_id;
        EXPECT_LE(std::llabs(std::stoll(g.role().room_id) - before), 2);
        EXPECT_EQ(g.connection_message, "");
    });

    // The server answers on that port with the fresh table.
    auto peer = std::make_unique<raw::Stream>(port);
    // The peer is a bare connection that writes the join message itself, so the server is tested
    // without the client code of the game.
    ASSERT_TRUE(peer->send("connect", Json{{"id", "客人"}, {"room", "1"}}));
    const auto reply = peer->next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value["type"], "connect");
    EXPECT_EQ(reply->value["payload"]["players"].dump(), R"({"0":["房主","客人"],"1":null,"2":null})");
}

// Opening a room must be all or nothing: on failure the screen, the table and the role stay as
// they were, and only a message that clears itself is added.
TEST(CreateRoom, APortInUseLeavesThePlayerOnTheConnectionScreen) {
    linked::Console console;  // the server's lines
    const int busy = rawsock::tcp_socket();
    ASSERT_EQ(rawsock::bind(busy, loopback::loopback_address(0)), 0);
    ASSERT_EQ(rawsock::listen(busy, 1), 0);
    const int port = loopback::bound_port(busy);

    GameTilora host;
    ConnectionScreen connection(nullptr);
    // A table left from before, which must still be there afterwards: it may be replaced only once
    // the server is really listening.
    const Json earlier = table(Json::array({"旧"}), nullptr, nullptr);
    const bool opened = with(host, [&](GameTilora& g) {
        g.game_state = Screen::Connect;
        g.players = earlier;
        // 创建房间 on the connection screen, which shows why the room could not open.
        connection.nickname_box.text = "房主";
        connection.ip_box.text = linked::address(port);
        const Rect button = connection.create_room_btn.rect;
        // Presses the button as a player would, 5 pixels inside its corner, so the path from the
        // screen to the message is covered as well as create_room.
        connection.handle(g, Event::mouse_down(1), {button.x + 5, button.y + 5});
        return g.hosting();
    });
    EXPECT_FALSE(opened);
    with(host, [&](GameTilora& g) {
        EXPECT_EQ(g.game_state, Screen::Connect);
        EXPECT_EQ(g.connection_message, std::string("创建房间失败：") + rawsock::error_text(rawsock::ADDRESS_IN_USE));
        EXPECT_FALSE(g.hosting());
        EXPECT_FALSE(g.linked());
        EXPECT_FALSE(g.role().server());
        EXPECT_EQ(g.players.dump(), earlier.dump());
    });
    // A failed opening must leave no server thread behind; the one pending timer is the one that
    // clears the message.
    EXPECT_EQ(host.network_threads.running(), 0u);
    EXPECT_EQ(host.notice_timers.pending(), 1u);
    // Frees the port only after the failure has been checked, and before the second attempt below.
    rawsock::close(busy);

    host.notice_timers.wait_all();
    EXPECT_EQ(with(host, [](GameTilora& g) { return g.connection_message; }), "");

    // Nothing of the failed attempt stands in the way of the next one.
    EXPECT_NE(linked::open_room(host, "房主"), 0);
    EXPECT_TRUE(with(host, [](GameTilora& g) { return g.hosting() && g.game_state == Screen::Room; }));
}

// ---- Seats on the network: one publication per change --------------------------------------

TEST(SelectPlayer, OnTheHostPublishesEachChangeOnceAndARefusalNever) {
    linked::Console console;  // the server's lines
    GameTilora host;
    const int port = linked::open_room(host, "房主");
    ASSERT_NE(port, 0);
    auto peer = std::make_unique<raw::Stream>(port);
    ASSERT_TRUE(peer->send("connect", Json{{"id", "客人"}, {"room", "1"}}));
    ASSERT_TRUE(peer->next());  // join reply
    ASSERT_TRUE(peer->next());  // join notice
    // Both join messages have been read by now. This makes sure nothing else is on its way that a
    // later next() could mistake for a published state.
    ASSERT_TRUE(peer->quiet_for());

    with(host, [](GameTilora& g) { g.select_player(1); });
    auto state = peer->next();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value["type"], "content");
    EXPECT_EQ(state->value["payload"]["players"].dump(), R"({"0":["房主","客人"],"1":"房主","2":null})");
    EXPECT_TRUE(peer->quiet_for());

    // Pressing the seat it already holds gives it up, which is a change like any other and so is
    // published.
    with(host, [](GameTilora& g) { g.select_player(1); });
    state = peer->next();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value["payload"]["players"]["1"], nullptr);
    EXPECT_TRUE(peer->quiet_for());

    with(host, [](GameTilora& g) {
        // Written straight into the record without publishing, so the peer hears nothing of it.
        // The silence below then stands for the refusal, whose notice is shown on this machine
        // alone.
        g.players["2"] = "客人";
        g.select_player(2);
        EXPECT_EQ(g.room_message, SEAT_TAKEN);
    });
    EXPECT_TRUE(peer->quiet_for());
}

// ---- disconnect on the host ----------------------------------------------------------------

TEST(Disconnect, OnTheHostSendsEveryClientToItsMenuAndEmptiesTheRoom) {
    // Declared before the three records, so it is destroyed after them and is still there for
    // lines their threads print while stopping.
    linked::Console console;
    GameTilora host;
    GameTilora first;
    GameTilora second;
    const int port = linked::open_room(host, "房主");
    ASSERT_NE(port, 0);
    ASSERT_EQ(linked::join(first, "一号", port), "");
    ASSERT_EQ(linked::join(second, "二号", port), "");
    ASSERT_TRUE(until(host, [](GameTilora& g) { return g.players["0"].size() == 3; }));
    const Json full_room = table(Json::array({"房主", "一号", "二号"}), nullptr, nullptr);
    // The news of the second client reaches the first over the network some time later. Without
    // this wait the host could leave first, and the check that a client keeps its last table would
    // depend on timing. The second client, joining last, had the full table in its own join reply.
    ASSERT_TRUE(until(first, [&](GameTilora& g) { return g.players == full_room; }));

    with(host, [](GameTilora& g) { g.leave_room(); });
    // Checked at once, with no waiting: when leave_room returns, the host's record is already
    // reset. The nickname and the port are kept on purpose of reuse, while the address is emptied.
    with(host, [&](GameTilora& g) {
        EXPECT_EQ(g.game_state, Screen::Menu);
        EXPECT_EQ(g.players.dump(), "{}");
        EXPECT_FALSE(g.hosting());
        EXPECT_FALSE(g.linked());
        EXPECT_FALSE(g.role().server());
        EXPECT_EQ(g.role().server_ip, "");
        EXPECT_EQ(g.player_id, "房主");
        EXPECT_EQ(g.role().server_port, port);
    });
    // The clients learn of the end through their links, so their side has to be waited for.
    for (GameTilora* client : {&first, &second}) {
        EXPECT_TRUE(until(*client, [](GameTilora& g) { return g.game_state == Screen::Menu && !g.linked() && !g.role().link(); }));
        // A client keeps the last table it had.
        EXPECT_EQ(with(*client, [](GameTilora& g) { return g.players; }), full_room);
        EXPECT_TRUE(eventually([&] { return client->network_threads.running() == 0; }));
    }
    EXPECT_EQ(console.count("连接断开"), 2u);
    // Only the host's threads may still be winding down after leave_room has returned.
    EXPECT_TRUE(eventually([&] { return host.network_threads.running() == 0; }));

    // The port is free again at once.
    const bool reopened = with(host, [&](GameTilora& g) {
        // Leaving put the host on the menu, so it is moved to the connection screen before it
        // opens a room again. Using the same port proves that the old listener is gone.
        g.game_state = Screen::Connect;
        return g.create_room({"房主", linked::address(port)}).ok();
    });
    EXPECT_TRUE(reopened);
    EXPECT_EQ(with(host, [](GameTilora& g) { return g.role().server_port; }), port);
}

// ---- What a client applies ------------------------------------------------------------------

Json envelope(const std::string& type, const Json& payload) {
    return Json{{"mid", "1.000000_00000000"}, {"type", type}, {"seq", 0}, {"ack", 0}, {"payload", payload}};
}

// Feeds messages straight to handle_server_message on a record without any connection, so each
// result comes from the message alone and not from timing.
class ClientRecord : public ::testing::Test {
protected:
    // Also called by hand between cases to restore the record, so a field that a new case changes
    // has to be set here too.
    void SetUp() override {
        auto lock = game.lock_record();
        game.player_id = "甲";
        game.game_state = Screen::Playing;
        game.players = before_players;
        game.board = Board{{{2, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, 8, 0}, {0, 0, 0, 16}}};
        game.score = 40;
        game.player_turn = 2;
        game.selected_cell = Cell{1, 2};
        game.message = "玩家2: 已选择位置, 按2/4放置数字";
        game.mode = PlayMode::Dual;
    }
    // A snapshot of the state plus the connection flag, taken before and after a message to show
    // that nothing else moved.
    Json fields() {
        return with(game, [](GameTilora& g) {
            Json f = client_state(g);
            f["is_connected"] = g.linked();
            return f;
        });
    }

    const Json before_players = table(Json::array({"甲", "乙"}), "甲", "乙");
    GameTilora game;
};

TEST_F(ClientRecord, NoticesShowTheRoomAndReplaceOnlyWithANonEmptyTable) {
    // Differs from the starting table both in its members and in seat 2, so keeping the old one
    // and taking the new one cannot be confused.
    const Json newer = table(Json::array({"甲", "乙", "丙"}), "甲", nullptr);
    struct Case {
        const char* what;
        Json message;
        Json expected_players;
    };
    // The table may stand beside the payload instead of in it. It is looked for there only when
    // the payload has no "players" key: in the next message an empty table in the payload is found
    // first, counts as no news, and the outer one is not used.
    Json outer_only = envelope("connect", Json::object());
    outer_only["players"] = newer;
    Json payload_wins = envelope("connect", Json{{"players", Json::object()}});
    payload_wins["players"] = newer;
    const std::vector<Case> cases = {
        {"leave notice", envelope("exit", Json{{"type", "exit"}, {"players", newer}}), newer},
        {"join notice", envelope("connect", Json{{"type", "connect"}, {"players", newer}}), newer},
        {"players {}", envelope("exit", Json{{"type", "exit"}, {"players", Json::object()}}), before_players},
        {"players null", envelope("exit", Json{{"players", nullptr}}), before_players},
        {"players []", envelope("connect", Json{{"players", Json::array()}}), before_players},
        {"no players anywhere", envelope("exit", Json::object()), before_players},
        {"no payload", Json{{"type", "exit"}}, before_players},
        {"table on the envelope", outer_only, newer},
        {"an empty payload table hides the envelope's", payload_wins, before_players},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        with(game, [&](GameTilora& g) {
            // A notice moves the client to the room, so the play screen has to be set again or
            // later cases would pass without any move.
            g.game_state = Screen::Playing;
            g.players = before_players;
            g.handle_server_message(c.message);
            EXPECT_EQ(g.game_state, Screen::Room);
            EXPECT_EQ(g.players, c.expected_players);
            EXPECT_EQ(g.score, 40);
        });
    }
}

TEST_F(ClientRecord, AMalformedNoticeTableIsRefusedBeforeAnythingChanges) {
    // A list with something in it is an error, while the empty list in the test above merely
    // counts as no table. The others have a member list that is text, a member that is a number
    // and a seat that is a number.
    for (const Json& players : {Json::array({1}), Json{{"0", "甲"}}, Json{{"0", Json::array({1})}}, Json{{"1", 5}}}) {
        SCOPED_TRACE(players.dump());
        const Json before = fields();
        with(game, [&](GameTilora& g) {
            EXPECT_ANY_THROW(g.handle_server_message(envelope("exit", Json{{"players", players}})));
        });
        // The snapshot includes the screen, so this also shows that the move to the room comes
        // after the table has been checked.
        EXPECT_EQ(fields(), before);
    }
}

TEST_F(ClientRecord, StatesReplaceThePresentMembersAndAlwaysSetTheSelection) {
    const Json board = Json::array({Json::array({0, 0, 0, 0}), Json::array({0, 2, 0, 0}), Json::array({0, 0, 0, 0}),
                                    Json::array({4, 0, 0, 1024})});
    const Json other_players = table(Json::array({"甲", "乙"}), "乙", "甲");
    struct Case {
        const char* what;
        Json payload;
        // Just the differences: a field not named here is expected to keep its value from SetUp.
        Json changes;  // record fields (client_state names) expected to differ afterwards
    };
    // A missing selected_cell clears the selection, so rows about another member repeat [1, 2] to
    // keep it unchanged. State 1 is the screen SetUp already chose, which is why the first row
    // does not list it as a change. Unlike in a notice, an empty players table here does replace
    // the old one.
    const std::vector<Case> cases = {
        {"no selected_cell: cleared, missing members kept", Json{{"state", 1}, {"turn", 1}},
         Json{{"turn", 1}, {"selected_cell", nullptr}}},
        {"no payload at all", Json(), Json{{"selected_cell", nullptr}}},
        {"selected_cell [] clears", Json{{"selected_cell", Json::array()}}, Json{{"selected_cell", nullptr}}},
        {"selected_cell null clears", Json{{"selected_cell", nullptr}}, Json{{"selected_cell", nullptr}}},
        {"[0, 0] selects the corner", Json{{"selected_cell", Json::array({0, 0})}},
         Json{{"selected_cell", Json::array({0, 0})}}},
        {"a zero score still applies", Json{{"score", 0}, {"selected_cell", Json::array({1, 2})}}, Json{{"score", 0}}},
        {"players {} replaces the table", Json{{"players", Json::object()}, {"selected_cell", Json::array({1, 2})}},
         Json{{"players", Json::object()}}},
        {"a whole host state",
         Json{{"type", "content"},
              {"players", other_players},
              {"score", 1028},
              {"turn", 1},
              {"message", PLAYER1_PROMPT},
              {"selected_cell", nullptr},
              {"board", board},
              {"state", 2},
              {"mode", "dual"}},
         Json{{"state", 2},
              {"players", other_players},
              {"score", 1028},
              {"turn", 1},
              {"message", PLAYER1_PROMPT},
              {"selected_cell", nullptr},
              {"board", board}}},
        {"back to the menu in single mode", Json{{"state", 0}, {"mode", "single"}, {"selected_cell", Json::array({3, 3})}},
         Json{{"state", 0}, {"mode", "single"}, {"selected_cell", Json::array({3, 3})}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cases must not build on each other, so the record is restored before the expected result
        // is derived from it.
        SetUp();
        Json expected = fields();
        for (const auto& [key, value] : c.changes.items()) expected[key] = value;
        Json message = envelope("content", c.payload);
        // Removes the key altogether; otherwise the message would carry a payload of null, which
        // is a different input.
        if (c.payload.is_null()) message.erase("payload");
        with(game, [&](GameTilora& g) { g.handle_server_message(message); });
        EXPECT_EQ(fields(), expected);
    }
}

TEST_F(ClientRecord, AMalformedStateIsRefusedBeforeAnythingChanges) {
    // The first row pairs a valid state 0 with a bad board: had the members been applied one by
    // one, the client would already be on the menu when the board is refused. Columns run from 0
    // to 3, so [0, 4] is just off the board, and a selection of one number is an error although an
    // empty one clears.
    const std::vector<std::pair<const char*, Json>> payloads = {
        {"board of three rows", Json{{"state", 0}, {"board", Json::array({Json::array({0, 0, 0, 0}), Json::array({0, 0, 0, 0}),
                                                                          Json::array({0, 0, 0, 0})})}}},
        {"board cell a text", Json{{"board", Json::array({Json::array({0, 0, 0, "2"}), Json::array({0, 0, 0, 0}),
                                                          Json::array({0, 0, 0, 0}), Json::array({0, 0, 0, 0})})}}},
        {"state 5", Json{{"state", 5}}},
        {"turn 3", Json{{"turn", 3}}},
        {"negative score", Json{{"score", -2}}},
        {"mode triple", Json{{"mode", "triple"}}},
        {"selection off the board", Json{{"selected_cell", Json::array({0, 4})}}},
        {"selection of one number", Json{{"selected_cell", Json::array({1})}}},
        {"message a number", Json{{"message", 7}}},
        {"room list a text", Json{{"players", Json{{"0", "甲"}}}}},
        {"payload a list", Json::array({1})},
    };
    for (const auto& [what, payload] : payloads) {
        SCOPED_TRACE(what);
        const Json before = fields();
        // The binding is captured under its own name because C++17 does not let a lambda capture a
        // structured binding directly.
        with(game, [&, &payload = payload](GameTilora& g) {
            EXPECT_ANY_THROW(g.handle_server_message(envelope("content", payload)));
        });
        EXPECT_EQ(fields(), before);
    }
}

// Types are matched exactly, capitals included, and an unknown, missing or numeric type is passed
// over without an exception. The messages carry contents that would alter the record if they were
// acted on; the broadcast one also has an inner type "connect", which must not be taken for the
// outer one.
TEST_F(ClientRecord, OtherTypesChangeNothing) {
    Json untyped = envelope("content", Json{{"state", 0}});
    untyped.erase("type");
    Json numeric = envelope("content", Json{{"state", 0}});
    numeric["type"] = 1;
    const std::vector<Json> messages = {
        envelope("ping", Json{{"state", 0}, {"players", Json::object()}}),
        envelope("CONTENT", Json{{"state", 0}}),
        envelope("", Json{{"state", 0}}),
        envelope("broadcast", Json{{"type", "connect"}, {"players", Json::object()}}),
        untyped,
        numeric,
    };
    with(game, [](GameTilora& g) { g.role().adopt_link(nullptr); });
    for (const Json& message : messages) {
        SCOPED_TRACE(message.dump());
        const Json before = fields();
        with(game, [&](GameTilora& g) { g.handle_server_message(message); });
        EXPECT_EQ(fields(), before);
    }
}

}  // namespace

// ---- One role at a time ----------------------------------------------------------------------

// A client's state can put the host on the connection screen ("state": 3) while its room is
// open. 创建房间 or 确认 there ends that room first: its clients are told, its port closes,
// and no second server ever admits into the same record.
TEST(OneRoleAtATime, ARoomLeftOpenBehindTheConnectionScreenIsClosedFirst) {
    enum class Press { create_on_the_same_port, create_on_another_port, join_elsewhere };
    const std::vector<std::pair<const char*, Press>> cases = {
        {"创建房间 on the same port", Press::create_on_the_same_port},
        {"创建房间 on another port", Press::create_on_another_port},
        {"确认 to join another host", Press::join_elsewhere},
    };
    // Its first member is a name the first room never had, so the table shows which host the
    // player ended up with.
    const Json elsewhere_table = table(Json::array({"别处", "房主"}), nullptr, nullptr);
    for (const auto& [what, press] : cases) {
        SCOPED_TRACE(what);
        linked::Console console;
        GameTilora host;
        const int port = linked::open_room(host, "房主");
        ASSERT_NE(port, 0);
        auto guest = std::make_unique<raw::Stream>(port);
        ASSERT_TRUE(guest->send("connect", Json{{"id", "客人"}, {"room", "1"}}));
        ASSERT_TRUE(guest->next());  // join reply
        ASSERT_TRUE(guest->next());  // join notice
        // A guest's state is applied by the host as well, and this one changes its screen while
        // the server keeps running.
        ASSERT_TRUE(guest->send("content", Json{{"state", int(Screen::Connect)}}));
        ASSERT_TRUE(until(host, [](GameTilora& g) { return g.game_state == Screen::Connect; }));
        // Kept so that the first server can still be asked whether it runs, and told from the new
        // one, after the role has let go of it.
        const auto first_server = with(host, [](GameTilora& g) { return g.role().server(); });
        // The first room has already printed its own start line. Without this mark, that line
        // would be taken for the second server's start in the case that uses the same port again.
        const std::size_t before = console.mark();

        loopback::FakeHost other_host([&](raw::Stream& stream) {
            loopback::admit(stream, elsewhere_table);
        });
        // Reusing the port is the strictest case, since the new server can bind it only after the
        // old listener has closed.
        const int new_port = press == Press::create_on_another_port ? loopback::free_port()
                             : press == Press::join_elsewhere      ? other_host.port()
                                                                   : port;
        ConnectionScreen connection(nullptr);
        with(host, [&, press = press](GameTilora& g) {
            connection.nickname_box.text = "房主";
            connection.ip_box.text = linked::address(new_port);
            const Button& button = press == Press::join_elsewhere ? connection.connect_btn : connection.create_room_btn;
            connection.handle(g, Event::mouse_down(1), {button.rect.x + 5, button.rect.y + 5});
        });
        // Joining finishes in the background after the press, so its outcome is waited for; an
        // empty text means it succeeded.
        if (press == Press::join_elsewhere) {
            EXPECT_EQ(linked::join_result(host), "");
        }

        // The first room's client was told, and its connection ended.
        const auto notice = guest->next();
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->value["type"], "kill");
        EXPECT_EQ(notice->value["payload"], Json({{"reason", "host_exit"}}));
        EXPECT_TRUE(guest->closed_within());
        EXPECT_FALSE(first_server->running);
        const auto lines = console.lines_since(before);
        const auto stopped = std::find(lines.begin(), lines.end(), "服务器已关闭");
        EXPECT_NE(stopped, lines.end());
        // Searches only the lines before the stop message. find returns the end of that range when
        // there is no match, so equality means that no start line came earlier.
        EXPECT_EQ(std::find(lines.begin(), stopped, "服务器启动：0.0.0.0:" + std::to_string(new_port)), stopped)
            << "the second server started before the first had stopped";

        if (press == Press::join_elsewhere) {
            with(host, [&](GameTilora& g) {
                EXPECT_FALSE(g.hosting());
                EXPECT_FALSE(g.role().server());
                EXPECT_TRUE(g.linked());
                EXPECT_EQ(g.players, elsewhere_table);
                EXPECT_EQ(g.game_state, Screen::Room);
            });
            // Connecting throws when nobody listens, which proves that the old port is closed and
            // not merely forgotten by the record.
            EXPECT_THROW(raw::Stream{port}, std::runtime_error) << "the first room still listens";
            with(host, [](GameTilora& g) { g.leave_room(); });
            continue;
        }
        with(host, [&](GameTilora& g) {
            EXPECT_TRUE(g.hosting());
            EXPECT_TRUE(g.linked());
            ASSERT_TRUE(g.role().server());
            // On the same port the number cannot tell the servers apart, so the objects themselves
            // are compared.
            EXPECT_NE(g.role().server(), first_server);
            EXPECT_EQ(g.players, table(Json::array({"房主"}), nullptr, nullptr));
            EXPECT_EQ(g.game_state, Screen::Room);
        });
        // When the port is reused the new room listens there, so this check makes sense only for a
        // different one.
        if (new_port != port) {
            EXPECT_THROW(raw::Stream{port}, std::runtime_error) << "the first room still listens";
        }
        // Only the new room admits, into a table that knows nothing of the first room.
        auto newcomer = std::make_unique<raw::Stream>(new_port);
        ASSERT_TRUE(newcomer->send("connect", Json{{"id", "新客"}, {"room", "2"}}));
        const auto reply = newcomer->next();
        ASSERT_TRUE(reply);
        // 客人 from the first room must be missing here: the new table starts with the host alone
        // and gains just this newcomer.
        EXPECT_EQ(reply->value["payload"]["players"], table(Json::array({"房主", "新客"}), nullptr, nullptr));
        with(host, [](GameTilora& g) { g.leave_room(); });
    }
}
