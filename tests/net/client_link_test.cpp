// A client's link: joining a real host on loopback or a fake one that answers with chosen
// bytes, following the host's states, losing the link, leaving, and publishing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/integrated_server.h"
#include "net/snapshot.h"
#include "net/support/fake_host.h"
#include "net/support/linked_records.h"
#include "net/support/open_sockets.h"
#include "net/support/text_checks.h"
#include "game_tilora.h"
#include "net/network_role.h"
#include "screens/screen_table.h"

namespace {

using namespace std::chrono_literals;
using linked::until;
using linked::with;
using loopback::FakeHost;
using loopback::once;
using raw::Stream;

Json table(Json list, Json seat1, Json seat2) { return Json{{"0", list}, {"1", seat1}, {"2", seat2}}; }

Json state_of(GameTilora& game) {
    return with(game, [](GameTilora& g) { return client_state(g); });
}

// What a fake host saw of one join attempt.
struct Seen {
    std::mutex mutex;
    Json request;
    bool closed_by_client = false;
};

// A fake host script: reads the join request, answers with `reply` (nothing: it closes
// instead), then waits for the client to close its end.
FakeHost::Script answer(std::string reply, std::shared_ptr<Seen> seen,
                        std::chrono::milliseconds wait_for_close = raw::READ_LIMIT) {
    return [reply = std::move(reply), seen, wait_for_close](Stream& stream) {
        const auto request = stream.next();
        if (!request) return;
        {
            std::lock_guard guard(seen->mutex);
            seen->request = request->value;
        }
        if (reply.empty()) {
            stream.shutdown();
            return;
        }
        stream.write(reply);
        const bool closed = stream.closed_within(wait_for_close);
        std::lock_guard guard(seen->mutex);
        seen->closed_by_client = closed;
    };
}

// A fake host that admits the joiner with `players`, and leaves the link to the test.
FakeHost::Script admit(Json players) {
    return [players = std::move(players)](Stream& stream) {
        if (!loopback::admit(stream, players)) return;
        stream.send("connect", Json{{"type", "connect"}, {"players", players}});
    };
}

// A fake host script: reads the join request, sends `reply` once the gate opens (never,
// when no gate), then notes whether and when the client closed its end.
struct HeldReply {
    std::shared_ptr<loopback::Steps> gate = std::make_shared<loopback::Steps>();
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
    std::shared_ptr<std::atomic<bool>> asked = std::make_shared<std::atomic<bool>>(false);

    FakeHost::Script script(std::string reply) const {
        return [reply = std::move(reply), gate = gate, seen = seen, asked = asked](Stream& stream) {
            const auto request = stream.next();
            if (!request) return;
            asked->store(true);
            if (!reply.empty() && gate->wait(0, 10s)) stream.write(reply);
            const bool closed = stream.closed_within(10s);
            std::lock_guard guard(seen->mutex);
            seen->request = request->value;
            seen->closed_by_client = closed;
        };
    }
    bool closed() const {
        std::lock_guard guard(seen->mutex);
        return seen->closed_by_client;
    }
};

Point centre_of(const Button& button) { return {button.rect.x + button.rect.w / 2, button.rect.y + button.rect.h / 2}; }

// A left click on a button of the connection screen, handled as the frame loop does.
void click(GameTilora& game, ConnectionScreen& screen, Button ConnectionScreen::*button) {
    with(game, [&](GameTilora& g) { screen.handle(g, Event::mouse_down(1), centre_of(screen.*button)); });
}

class ClientLink : public ::testing::Test {
protected:
    void open_host() {
        port = linked::open_room(host, "房主");
        ASSERT_NE(port, 0) << "no loopback port could be bound";
    }

    // The client is offline, on the connection screen, with no thread left.
    void expect_offline(GameTilora& game) {
        with(game, [](GameTilora& g) {
            EXPECT_FALSE(g.linked());
            EXPECT_FALSE(g.hosting());
            EXPECT_FALSE(g.role().link());
            EXPECT_EQ(g.game_state, Screen::Connect);
            EXPECT_FALSE(g.joining());
        });
        EXPECT_TRUE(eventually([&] { return game.network_threads.running() == 0; }));
    }

    linked::Console console;  // outlives the records and their threads
    GameTilora host;
    GameTilora client;
    Screens screens{nullptr};  // the client's
    int port = 0;
};

// ---- Joining ------------------------------------------------------------------------------

TEST_F(ClientLink, JoinsTheRoomAndFollowsTheHostsStates) {
    open_host();
    ASSERT_EQ(linked::join(client, "  客人 ", " 127.0.0.1:" + std::to_string(port) + "  "), "");
    with(client, [&](GameTilora& g) {
        EXPECT_EQ(g.role().server_ip, "127.0.0.1");
        EXPECT_EQ(g.role().server_port, port);
        EXPECT_EQ(g.player_id, "客人");
        EXPECT_TRUE(all_digits(g.role().room_id)) << g.role().room_id;
        EXPECT_EQ(g.players, table(Json::array({"房主", "客人"}), nullptr, nullptr));
        EXPECT_EQ(g.game_state, Screen::Room);
        EXPECT_TRUE(g.linked());
        EXPECT_FALSE(g.hosting());
        EXPECT_TRUE(g.role().link());
    });
    EXPECT_TRUE(eventually([&] { return client.network_threads.running() == 1; }));  // the receive thread
    EXPECT_EQ(with(host, [](GameTilora& g) { return g.players["0"]; }), Json::array({"房主", "客人"}));

    // Every state the host publishes reaches the client's record.
    with(host, [](GameTilora& g) {
        g.board = Board{{{2, 4, 8, 16}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 2048}}};
        g.score = 3000;
        g.player_turn = 2;
        g.selected_cell = Cell{2, 1};
        g.message = "玩家2: 已选择位置, 按2/4放置数字";
        g.mode = PlayMode::Dual;
        g.game_state = Screen::Playing;
        g.publish();
    });
    Json expected = state_of(host);
    EXPECT_TRUE(until(client, [&](GameTilora& g) { return client_state(g) == expected; })) << state_of(client);

    with(host, [](GameTilora& g) {
        g.game_state = Screen::Room;
        g.select_player(1);
    });
    expected = state_of(host);
    EXPECT_TRUE(until(client, [&](GameTilora& g) { return client_state(g) == expected; })) << state_of(client);
    EXPECT_EQ(with(client, [](GameTilora& g) { return g.players["1"]; }), "房主");
}

TEST_F(ClientLink, ABlankAddressIsRefusedBeforeAnyConnection) {
    for (const char* address : {"", "   ", "\t"}) {
        SCOPED_TRACE(std::string("\"") + address + "\"");
        EXPECT_EQ(linked::join(client, " ", address), "请输入服务器IP");
        with(client, [](GameTilora& g) {
            // The nickname and the room string are set all the same.
            EXPECT_GE(default_nickname_number(g.player_id), 1000) << g.player_id;
            EXPECT_TRUE(all_digits(g.role().room_id)) << g.role().room_id;
        });
        expect_offline(client);
    }
}

TEST_F(ClientLink, ARefusedConnectionShowsThePlatformsWords) {
    const int closed_port = loopback::free_port();
    EXPECT_EQ(linked::join(client, "客人", closed_port), std::string("连接失败：") + rawsock::error_text(rawsock::CONNECTION_REFUSED));
    EXPECT_EQ(with(client, [](GameTilora& g) { return g.role().server_port; }), closed_port);
    EXPECT_EQ(with(client, [](GameTilora& g) { return g.role().server_ip; }), "");
    expect_offline(client);
}

TEST_F(ClientLink, AConnectThatNeverCompletesTimesOut) {
    loopback::FullBacklog silent;
    if (!silent.drops_handshakes())
        GTEST_SKIP() << "this kernel completed a handshake on a full accept queue; no way to stall a loopback connect";
    EXPECT_EQ(linked::join(client, "客人", silent.port()), "连接失败：连接超时");
    expect_offline(client);
}

// Two clients joining in the same second share a room key, and the host admits two per key.
TEST_F(ClientLink, AFullRoomKeyIsRefused) {
    open_host();
    std::string result;
    std::string key;
    std::vector<std::unique_ptr<Stream>> members;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Start just after the rounded second has turned, so all three joins share it.
        for (;;) {
            const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
            const double fraction = now - std::floor(now);
            if (fraction >= 0.55 && fraction < 0.8) {
                key = std::to_string(static_cast<long long>(std::floor(now)) + 1);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        members.clear();
        for (const char* name : {"甲", "乙"}) {
            members.push_back(std::make_unique<Stream>(port));
            ASSERT_TRUE(members.back()->send("connect", Json{{"id", name + std::to_string(attempt)}, {"room", key}}));
            const auto reply = members.back()->next();
            ASSERT_TRUE(reply && reply->value["type"] == "connect");
        }
        result = linked::join(client, "客人", port);
        if (with(client, [](GameTilora& g) { return g.role().room_id; }) == key) break;
        if (result.empty()) with(client, [](GameTilora& g) { g.leave_room(); });
        result.clear();
    }
    ASSERT_FALSE(result.empty()) << "the clock's second turned between the joins three times";
    EXPECT_EQ(result, "连接失败：full");
    expect_offline(client);
    const Json list = with(host, [](GameTilora& g) { return g.players["0"]; });
    EXPECT_EQ(std::count(list.begin(), list.end(), Json("客人")), 0) << list;
}

// Every way a first reply can fail; the client closes its end each time. Whatever the
// connection screen then shows is in the table of screen texts, so the font has its glyphs.
TEST_F(ClientLink, AFailedFirstReplyLeavesTheClientOffline) {
    const auto body = [](const Json& value) { return loopback::frame(value.dump()); };
    struct Case {
        const char* what;
        std::string reply;  // empty: the host closes without a word
        std::string expected;
        bool exact;  // false: only the "连接失败：" start is fixed
    };
    const std::vector<Case> cases = {
        {"kill without a reason", loopback::packet("kill", Json::object()), "连接失败：未知错误", true},
        {"kill without a payload", body(Json{{"mid", "1.0_0"}, {"type", "kill"}, {"seq", 0}, {"ack", 0}}),
         "连接失败：未知错误", true},
        {"closing notice", loopback::packet("kill", Json{{"reason", "host_exit"}}), "连接失败：host_exit", true},
        {"room full", loopback::packet("kill", Json{{"reason", "full"}}), "连接失败：full", true},
        {"closed without a reply", "", "连接失败：无响应", true},
        {"empty object", loopback::frame("{}"), "连接失败：无响应", true},
        {"null", loopback::frame("null"), "连接失败：无响应", true},
        {"zero length", std::string(4, '\0'), "连接失败：无响应", true},
        {"length over the limit", std::string("\x00\x01\x00\x01", 4) + "{}", "连接失败：无响应", true},
        {"not JSON", loopback::frame("{\"type\": "), "连接失败：无响应", true},
        {"a state first", loopback::packet("content", Json{{"state", 4}}), "连接失败：未知响应", true},
        {"a leave notice first", loopback::packet("exit", Json{{"players", Json::object()}}), "连接失败：未知响应", true},
        {"no type", body(Json{{"mid", "1.0_0"}, {"payload", Json::object()}}), "连接失败：未知响应", true},
        {"a list", loopback::frame("[1]"), "连接失败：", false},
        {"bytes that are not UTF-8", loopback::frame("{\"type\": \"\xff\"}"), "连接失败：", false},
        {"a join reply with a broken table", loopback::packet("connect", Json{{"players", Json::array({1})}}), "连接失败：",
         false},
        {"a join reply whose payload is a list", loopback::packet("connect", Json::array({1})), "连接失败：", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto seen = std::make_shared<Seen>();
        FakeHost fake(answer(c.reply, seen));
        const std::string result = linked::join(client, "客人", fake.port());
        if (c.exact)
            EXPECT_EQ(result, c.expected);
        else
            EXPECT_TRUE(result.starts_with(c.expected) && result.size() > c.expected.size()) << result;
        EXPECT_TRUE(uncovered_characters(result).empty()) << result;
        expect_offline(client);
        ASSERT_TRUE(fake.connection(0));
        std::lock_guard guard(seen->mutex);
        EXPECT_EQ(seen->request["type"], "connect");
        EXPECT_EQ(seen->request["payload"], Json({{"id", "客人"}, {"room", with(client, [](GameTilora& g) { return g.role().room_id; })}}));
        if (!c.reply.empty()) {
            EXPECT_TRUE(seen->closed_by_client);
        }
    }
}

// One slow test: the wait for the join reply is bounded at 6 seconds.
TEST_F(ClientLink, AHostThatNeverAnswersIsGivenUp) {
    auto seen = std::make_shared<Seen>();
    FakeHost fake([seen](Stream& stream) {
        const auto request = stream.next();
        if (!request) return;
        const bool closed = stream.closed_within(15s);
        std::lock_guard guard(seen->mutex);
        seen->request = request->value;
        seen->closed_by_client = closed;
    });
    EXPECT_EQ(linked::join(client, "客人", fake.port()), "连接失败：无响应");
    expect_offline(client);
    ASSERT_TRUE(fake.connection(0));
    std::lock_guard guard(seen->mutex);
    EXPECT_TRUE(seen->closed_by_client);
}

TEST_F(ClientLink, AJoinReplyWithoutATableGivesAnEmptyOne) {
    for (const std::string& reply : {loopback::packet("connect", Json::object()),
                                     loopback::frame(Json{{"mid", "1.0_0"}, {"type", "connect"}}.dump())}) {
        auto seen = std::make_shared<Seen>();
        GameTilora joiner;
        FakeHost fake(answer(reply, seen, 0ms));
        EXPECT_EQ(linked::join(joiner, "客人", fake.port()), "");
        with(joiner, [](GameTilora& g) {
            EXPECT_EQ(g.players, Json::object());
            EXPECT_EQ(g.game_state, Screen::Room);
            EXPECT_TRUE(g.linked());
        });
    }
}

// ---- Joining off the main thread ------------------------------------------------------------

// The frame that clicks 确认 goes on at once; while the host keeps silent only 取消 acts, and
// it closes the attempt's connection and leaves nothing of it in the record.
TEST_F(ClientLink, WhileAJoinWaitsOnlyCancelActsAndItEndsTheAttempt) {
    HeldReply silent;
    FakeHost fake(silent.script(""));
    const Json earlier = table(Json::array({"旧"}), nullptr, nullptr);
    with(client, [&](GameTilora& g) {
        g.game_state = Screen::Connect;
        g.players = earlier;
        screens.connection.nickname_box.text = "客人";
        screens.connection.ip_box.text = linked::address(fake.port());
    });
    click(client, screens.connection, &ConnectionScreen::connect_btn);
    with(client, [&](GameTilora& g) {
        EXPECT_TRUE(g.joining());
        EXPECT_EQ(g.connection_message, "正在连接…");
        EXPECT_EQ(g.game_state, Screen::Connect);
        EXPECT_EQ(g.player_id, "客人");
        EXPECT_TRUE(all_digits(g.role().room_id));
        EXPECT_EQ(g.role().server_port, fake.port());
    });
    ASSERT_TRUE(eventually([&] { return silent.asked->load(); }));

    // 确认 and 创建房间 do nothing meanwhile: no second connection, no server.
    click(client, screens.connection, &ConnectionScreen::connect_btn);
    click(client, screens.connection, &ConnectionScreen::create_room_btn);
    with(client, [&](GameTilora& g) {
        EXPECT_FALSE(g.role().server());
        EXPECT_FALSE(g.hosting());
        EXPECT_EQ(g.game_state, Screen::Connect);
        EXPECT_EQ(g.connection_message, "正在连接…");
    });
    EXPECT_EQ(fake.connection(1, 300ms), nullptr);

    click(client, screens.connection, &ConnectionScreen::cancel_btn);
    with(client, [&](GameTilora& g) {
        EXPECT_EQ(g.game_state, Screen::Menu);
        EXPECT_FALSE(g.joining());
        EXPECT_EQ(g.connection_message, "");
    });
    ASSERT_TRUE(fake.connection(0, 1s)) << "the attempt's connection stayed open";
    EXPECT_TRUE(silent.closed());
    EXPECT_TRUE(eventually([&] { return client.network_threads.running() == 0; }));
    with(client, [&](GameTilora& g) {
        EXPECT_FALSE(g.role().link());
        EXPECT_FALSE(g.linked());
        EXPECT_EQ(g.players, earlier);
        EXPECT_EQ(g.game_state, Screen::Menu);
        EXPECT_EQ(g.connection_message, "");
        EXPECT_EQ(g.role().server_ip, "");
    });
}

// 取消 while the handshake is still unanswered ends the attempt's thread and closes its
// descriptor at once, not when the connect's six seconds run out.
TEST_F(ClientLink, CancelDuringAConnectThatNeverCompletesClosesItAtOnce) {
    loopback::FullBacklog silent;
    if (!silent.drops_handshakes())
        GTEST_SKIP() << "this kernel completed a handshake on a full accept queue; no way to stall a loopback connect";
    if (!can_list_sockets()) GTEST_SKIP() << "the process's sockets cannot be listed here";
    const auto before = open_sockets();
    with(client, [&](GameTilora& g) {
        g.game_state = Screen::Connect;
        screens.connection.nickname_box.text = "客人";
        screens.connection.ip_box.text = linked::address(silent.port());
    });
    click(client, screens.connection, &ConnectionScreen::connect_btn);
    std::set<std::string> ours;
    ASSERT_TRUE(eventually([&] { return !(ours = sockets_since(before)).empty(); }))
        << "no connect started";
    EXPECT_TRUE(with(client, [](GameTilora& g) { return g.joining(); }));

    click(client, screens.connection, &ConnectionScreen::cancel_btn);
    // Both well under the connect's bound of six seconds.
    EXPECT_TRUE(eventually([&] { return !any_open(ours); }, 2s)) << "the connect's descriptor stayed open";
    EXPECT_TRUE(eventually([&] { return client.network_threads.running() == 0; }, 2s))
        << "the join thread went on after 取消";
    with(client, [](GameTilora& g) {
        EXPECT_EQ(g.game_state, Screen::Menu);
        EXPECT_FALSE(g.joining());
        EXPECT_FALSE(g.role().link());
        EXPECT_FALSE(g.linked());
        EXPECT_EQ(g.connection_message, "");
    });
}

// An older notice timer firing during the wait must not clear "正在连接…".
TEST_F(ClientLink, TheJoiningNoticeOutlivesTheTimersOfEarlierNotices) {
    HeldReply silent;
    FakeHost fake(silent.script(""));
    with(client, [](GameTilora& g) { g.show_connection_message("连接失败：无响应"); });
    ASSERT_EQ(linked::start_join(client, "客人", fake.port()), "");
    client.notice_timers.hurry();
    client.notice_timers.wait_all();
    EXPECT_EQ(with(client, [](GameTilora& g) { return g.connection_message; }), "正在连接…");
    click(client, screens.connection, &ConnectionScreen::cancel_btn);
}

// 取消 and a reply cross: whichever comes first, a cancelled attempt changes nothing.
TEST_F(ClientLink, CancelRacingTheReplyLeavesNothingOfTheJoin) {
    const Json offered = table(Json::array({"房主", "客人"}), nullptr, nullptr);
    for (const bool reply_first : {true, false}) {
        SCOPED_TRACE(reply_first ? "the reply read before 取消" : "取消 before the reply");
        GameTilora joiner;
        HeldReply held;
        FakeHost fake(held.script(loopback::packet("connect", Json{{"players", offered}})));
        ASSERT_EQ(linked::start_join(joiner, "客人", fake.port()), "");
        ASSERT_TRUE(eventually([&] { return held.asked->load(); }));
        {
            // The guard held as during a frame: a join thread that read the reply waits for
            // it, and finds itself cancelled once it gets it.
            auto frame = joiner.lock_record();
            if (reply_first) {
                held.gate->allow();
                ASSERT_TRUE(eventually([&] { return joiner.guard.waiting() == 1; }))
                    << "the join thread never came to wait for the guard";
            }
            ConnectionScreen connection(nullptr);
            connection.handle(joiner, Event::mouse_down(1), centre_of(connection.cancel_btn));
        }
        held.gate->allow();
        ASSERT_TRUE(fake.connection(0, 3s));
        EXPECT_TRUE(held.closed());
        EXPECT_TRUE(eventually([&] { return joiner.network_threads.running() == 0; }));
        with(joiner, [](GameTilora& g) {
            EXPECT_EQ(g.game_state, Screen::Menu);
            EXPECT_FALSE(g.linked());
            EXPECT_FALSE(g.role().link());
            EXPECT_EQ(g.players, Json::object());
            EXPECT_EQ(g.connection_message, "");
            EXPECT_EQ(g.role().server_ip, "");
        });
    }
}

// The first attempt has read its answer and waits for the guard while the player cancels
// and starts a second one: only the second one's outcome reaches the record.
TEST_F(ClientLink, ASecondAttemptWinsOverAFirstOneThatAnswersLate) {
    const Json first_table = table(Json::array({"一号房主", "客人"}), nullptr, nullptr);
    const Json second_table = table(Json::array({"二号房主", "客人"}), nullptr, nullptr);
    const std::vector<std::pair<const char*, std::string>> first_replies = {
        {"an admission", loopback::packet("connect", Json{{"players", first_table}})},
        {"a refusal", loopback::packet("kill", Json{{"reason", "full"}})},
    };
    for (const auto& [what, first_reply] : first_replies) {
        SCOPED_TRACE(what);
        GameTilora joiner;
        HeldReply first, second;
        FakeHost first_host(first.script(first_reply));
        FakeHost second_host(second.script(loopback::packet("connect", Json{{"players", second_table}})));

        ASSERT_EQ(linked::start_join(joiner, "客人", first_host.port()), "");
        ASSERT_TRUE(eventually([&] { return first.asked->load(); }));
        {
            auto frame = joiner.lock_record();
            first.gate->allow();
            ASSERT_TRUE(eventually([&] { return joiner.guard.waiting() == 1; }))
                << "the first join thread never came to wait for the guard with its answer";
            ConnectionScreen connection(nullptr);
            connection.handle(joiner, Event::mouse_down(1), centre_of(connection.cancel_btn));
            joiner.game_state = Screen::Connect;
            ASSERT_EQ(joiner.connect_to_server({"客人", linked::address(second_host.port())}).reason(), "");
        }
        ASSERT_TRUE(eventually([&] { return second.asked->load(); }));
        ASSERT_TRUE(first_host.connection(0, 3s));
        EXPECT_TRUE(first.closed());
        with(joiner, [](GameTilora& g) {
            EXPECT_TRUE(g.joining());
            EXPECT_EQ(g.connection_message, "正在连接…");
            EXPECT_EQ(g.game_state, Screen::Connect);
            EXPECT_FALSE(g.linked());
            EXPECT_FALSE(g.role().link());
            EXPECT_EQ(g.players, Json::object());
        });

        second.gate->allow();
        EXPECT_EQ(linked::join_result(joiner), "");
        EXPECT_TRUE(eventually([&] { return joiner.network_threads.running() == 1; }));  // one receive thread
        with(joiner, [&](GameTilora& g) {
            EXPECT_EQ(g.players, second_table);
            EXPECT_EQ(g.game_state, Screen::Room);
            EXPECT_TRUE(g.linked());
            EXPECT_EQ(g.role().server_port, second_host.port());
            EXPECT_EQ(g.connection_message, "");
            g.leave_room();
        });
    }
}

// A host name is looked up on the join thread; "localhost" needs the platform's resolver.
TEST_F(ClientLink, JoinsAHostGivenByName) {
    open_host();
    ASSERT_EQ(linked::join(client, "客人", "localhost:" + std::to_string(port)), "");
    with(client, [](GameTilora& g) {
        EXPECT_EQ(g.role().server_ip, "localhost");
        EXPECT_EQ(g.game_state, Screen::Room);
    });
}

// ---- The link ending ------------------------------------------------------------------------

TEST_F(ClientLink, TheClosingNoticeWhilePlayingReturnsToTheMenu) {
    open_host();
    ASSERT_EQ(linked::join(client, "客人", port), "");
    with(host, [](GameTilora& g) {
        g.reset(PlayMode::Dual);
        g.game_state = Screen::Playing;
        g.publish();
    });
    ASSERT_TRUE(until(client, [](GameTilora& g) { return g.game_state == Screen::Playing; }));
    with(client, [](GameTilora& g) { g.room_message = "需要满2人才能开始游戏"; });
    const Json players = with(client, [](GameTilora& g) { return g.players; });

    with(host, [](GameTilora& g) { g.leave_room(); });
    ASSERT_TRUE(until(client, [](GameTilora& g) { return g.game_state == Screen::Menu; }));
    with(client, [&](GameTilora& g) {
        EXPECT_FALSE(g.linked());
        EXPECT_FALSE(g.role().link());
        EXPECT_EQ(g.players, players);
        EXPECT_EQ(g.role().server_ip, "127.0.0.1");
        EXPECT_EQ(g.room_message, "需要满2人才能开始游戏");
        EXPECT_FALSE(g.role().lost_link_screen);  // the host said goodbye: nothing was lost
    });
    EXPECT_EQ(console.count("连接断开"), 1u);
    EXPECT_EQ(console.count_prefix("接收错误: "), 0u);
    EXPECT_TRUE(eventually([&] { return client.network_threads.running() == 0; }));
}

// A host whose process ends closes its connections without a notice; the client's try to
// join again is refused here.
TEST_F(ClientLink, AHostThatVanishesLeavesTheScreenAsItWas) {
    const Json players = table(Json::array({"房主", "客人"}), "房主", nullptr);
    const Json board = Json::array({Json::array({2, 0, 0, 0}), Json::array({0, 0, 0, 0}), Json::array({0, 0, 0, 0}),
                                    Json::array({0, 0, 0, 4})});
    FakeHost fake(once([&](Stream& stream) {
        if (!stream.next()) return;
        stream.send("connect", Json{{"players", players}});
        stream.send("content", Json{{"type", "content"}, {"board", board}, {"state", 1}, {"mode", "dual"}});
        stream.shutdown();
    }));
    ASSERT_EQ(linked::join(client, "客人", fake.port()), "");
    ASSERT_TRUE(until(client, [](GameTilora& g) { return !g.linked() && !g.reconnecting(); }));
    with(client, [&](GameTilora& g) {
        EXPECT_EQ(g.game_state, Screen::Playing);  // the state that came before the end
        EXPECT_EQ(g.players, players);
        EXPECT_EQ(g.board[3][3], 4);
        EXPECT_TRUE(g.role().link());  // lost, not dropped: the back button still leaves the room
        EXPECT_TRUE(g.shows_lost_link_notice());
        g.game_state = Screen::GameOver;  // the game goes on offline; the notice stays on that screen
        EXPECT_TRUE(g.shows_lost_link_notice());
    });
    EXPECT_TRUE(eventually([&] { return client.network_threads.running() == 0; }));
    EXPECT_EQ(console.count("连接断开"), 0u);
    EXPECT_EQ(console.count_prefix("接收错误: "), 0u);

    // Once the player has left that screen, the notice is gone for good.
    with(client, [&](GameTilora& g) {
        screens.game_over.handle(g, Event::mouse_down(1), centre_of(screens.game_over.menu_btn));
        g.drop_lost_link_notice_if_screen_left();
        EXPECT_EQ(g.game_state, Screen::Menu);
        g.game_state = Screen::Playing;
        EXPECT_FALSE(g.shows_lost_link_notice());
        g.game_state = Screen::Room;
        g.leave_room();
        EXPECT_EQ(g.game_state, Screen::Menu);
        EXPECT_FALSE(g.role().link());
        EXPECT_EQ(g.players, Json::object());
    });
}

// Lost on the room screen, the notice takes the room's notice line; a refusal shown there
// meanwhile does not end it.
TEST_F(ClientLink, ALinkLostInTheRoomShowsThereUntilTheRoomIsLeft) {
    FakeHost fake(once([](Stream& stream) {
        if (!stream.next()) return;
        stream.send("connect", Json{{"players", table(Json::array({"房主", "客人"}), "房主", nullptr)}});
        stream.shutdown();
    }));
    ASSERT_EQ(linked::join(client, "客人", fake.port()), "");
    ASSERT_TRUE(until(client, [](GameTilora& g) { return !g.linked() && !g.reconnecting(); }));
    with(client, [&](GameTilora& g) {
        EXPECT_EQ(g.game_state, Screen::Room);
        EXPECT_TRUE(g.shows_lost_link_notice());
        g.select_player(1);  // held by the host: refused with its own notice
        EXPECT_EQ(g.room_message, "该位置已被其他玩家选择！");
        g.drop_lost_link_notice_if_screen_left();
        EXPECT_TRUE(g.shows_lost_link_notice());
        screens.room.handle(g, Event::mouse_down(1), centre_of(screens.room.menu_btn));
        g.drop_lost_link_notice_if_screen_left();
        EXPECT_EQ(g.game_state, Screen::Menu);
        g.game_state = Screen::Room;
        EXPECT_FALSE(g.shows_lost_link_notice());
    });
}

// A host state that does not fit the record ends the link with one console line; endings
// that are merely the end of what the host sends print nothing.
TEST_F(ClientLink, AMalformedMessageEndsTheLinkAndChangesNothing) {
    const auto rows = [](int n) {
        Json board = Json::array();
        for (int i = 0; i < n; ++i) board.push_back(Json::array({0, 0, 0, 0}));
        return board;
    };
    struct Case {
        const char* what;
        std::string bytes;
        bool error_line;
    };
    const std::vector<Case> cases = {
        {"board of three rows", loopback::packet("content", Json{{"board", rows(3)}, {"score", 8}}), true},
        {"state 9", loopback::packet("content", Json{{"state", 9}}), true},
        {"selection off the board", loopback::packet("content", Json{{"selected_cell", Json::array({5, 5})}}), true},
        {"mode of another game", loopback::packet("content", Json{{"mode", "triple"}}), true},
        {"room list a number", loopback::packet("content", Json{{"players", Json{{"0", 3}}}}), true},
        {"notice with a broken table", loopback::packet("exit", Json{{"players", Json{{"1", 5}}}}), true},
        {"payload a list", loopback::packet("content", Json::array({1})), true},
        {"message a list", loopback::frame("[1]"), true},
        {"message a text", loopback::frame("\"content\""), true},
        {"bytes that are not UTF-8", loopback::frame("{\"type\": \"content\", \"payload\": {\"message\": \"\xc3\"}}"), true},
        {"empty object", loopback::frame("{}"), false},
        {"zero", loopback::frame("0"), false},
        {"zero length", std::string(4, '\0'), false},
        {"length over the limit", std::string("\x00\x01\x00\x01", 4), false},
    };
    const Json players = table(Json::array({"房主", "客人"}), nullptr, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GameTilora joiner;
        FakeHost fake(once(admit(players)));
        ASSERT_EQ(linked::join(joiner, "客人", fake.port()), "");
        Stream* link = fake.connection(0);
        ASSERT_TRUE(link);
        // A well-formed state first, so "unchanged" means something.
        ASSERT_TRUE(link->send("content", Json{{"type", "content"}, {"score", 64}, {"turn", 2},
                                               {"selected_cell", Json::array({1, 1})}, {"state", 1}}));
        ASSERT_TRUE(until(joiner, [](GameTilora& g) { return g.score == 64 && g.selected_cell == Cell{1, 1}; }));
        const Json before = state_of(joiner);
        const std::size_t errors = console.count_prefix("接收错误: ");

        ASSERT_TRUE(link->write(c.bytes));
        EXPECT_TRUE(until(joiner, [](GameTilora& g) { return !g.linked() && !g.reconnecting(); }));
        EXPECT_TRUE(link->closed_within()) << "the host sees the link end at once";
        EXPECT_TRUE(eventually([&] { return joiner.network_threads.running() == 0; }));
        EXPECT_EQ(state_of(joiner), before);
        EXPECT_EQ(console.count_prefix("接收错误: ") - errors, c.error_line ? 1u : 0u);
        EXPECT_EQ(console.count("连接断开"), 0u);
        EXPECT_TRUE(with(joiner, [](GameTilora& g) { return g.shows_lost_link_notice(); }));
    }
}

// ---- Leaving and joining again ----------------------------------------------------------------

TEST_F(ClientLink, LeavingTellsTheHostWhichTellsTheOthers) {
    open_host();
    GameTilora other;
    ASSERT_EQ(linked::join(client, "甲方", port), "");
    ASSERT_EQ(linked::join(other, "乙方", port), "");
    // A seat change carries the clicker's whole table: it must know of 乙方 first.
    ASSERT_TRUE(until(client, [](GameTilora& g) { return g.players["0"].size() == 3; }));
    with(client, [](GameTilora& g) { g.select_player(1); });
    const Json seated = table(Json::array({"房主", "甲方", "乙方"}), "甲方", nullptr);
    ASSERT_TRUE(until(other, [&](GameTilora& g) { return g.players == seated; }));

    with(client, [](GameTilora& g) { g.leave_room(); });
    with(client, [](GameTilora& g) {
        EXPECT_EQ(g.game_state, Screen::Menu);
        EXPECT_EQ(g.players, Json::object());
        EXPECT_FALSE(g.linked());
        EXPECT_FALSE(g.role().link());
        EXPECT_EQ(g.role().server_ip, "");
        EXPECT_EQ(g.player_id, "甲方");
    });
    // The receive thread was blocked in its read; the closed link wakes it.
    EXPECT_TRUE(eventually([&] { return client.network_threads.running() == 0; }));

    const Json left = table(Json::array({"房主", "乙方"}), nullptr, nullptr);
    EXPECT_TRUE(until(host, [&](GameTilora& g) { return g.players == left; })) << with(host, [](GameTilora& g) { return g.players; });
    // Only the leave notice carries the new table to the client that stayed.
    EXPECT_TRUE(until(other, [&](GameTilora& g) { return g.players == left; })) << state_of(other);
    EXPECT_TRUE(with(other, [](GameTilora& g) { return g.linked(); }));
}

// The receive thread of an ended link must not mark as lost the link that replaced it.
TEST_F(ClientLink, AnOldReceiveThreadLeavesANewerLinkAlone) {
    open_host();
    // A link cut without a leave request leaves the room at once here.
    with(host, [](GameTilora& g) { g.role().server()->set_away_limit(std::chrono::milliseconds(0)); });
    GameTilora second_host;
    const int second_port = linked::open_room(second_host, "二号房主");
    ASSERT_NE(second_port, 0);
    const auto follows = [&](GameTilora& from, long long score) {
        with(from, [&](GameTilora& g) {
            g.score = score;
            g.publish();
        });
        return until(client, [&](GameTilora& g) { return g.score == score; });
    };

    // Left and joined again within one frame: the old thread, woken by disconnect, can only
    // look at the record once the new link is in place.
    ASSERT_EQ(linked::join(client, "客人", port), "");
    const std::string rejoined = with(client, [&](GameTilora& g) {
        g.leave_room();
        // The host drops a leaver by name; a new name keeps this apart.
        return g.connect_to_server({"客人二", linked::address(port)}).reason();
    });
    ASSERT_EQ(rejoined, "");
    ASSERT_EQ(linked::join_result(client), "");
    EXPECT_TRUE(eventually([&] { return client.network_threads.running() == 1; }));
    EXPECT_TRUE(with(client, [](GameTilora& g) { return g.linked(); }));
    EXPECT_TRUE(follows(host, 16));

    // Joined elsewhere while still linked: the first link is ended by the new join.
    ASSERT_EQ(linked::join(client, "客人", second_port), "");
    EXPECT_TRUE(eventually([&] { return client.network_threads.running() == 1; }));
    EXPECT_TRUE(with(client, [](GameTilora& g) { return g.linked(); }));
    EXPECT_TRUE(follows(second_host, 32));
    with(host, [](GameTilora& g) {
        g.score = 4096;
        g.publish();
    });
    EXPECT_TRUE(until(host, [](GameTilora& g) { return g.players["0"] == Json::array({"房主"}); }))
        << with(host, [](GameTilora& g) { return g.players; });
    EXPECT_EQ(with(client, [](GameTilora& g) { return g.score; }), 32);
    EXPECT_FALSE(with(client, [](GameTilora& g) { return g.role().lost_link_screen.has_value(); }))
        << "a link ended by this machine itself is not a lost one";
}

// ---- Publishing -----------------------------------------------------------------------------

TEST_F(ClientLink, AClientsChangesReachTheHostAndTheOtherClients) {
    open_host();
    GameTilora other;
    ASSERT_EQ(linked::join(client, "甲方", port), "");
    ASSERT_EQ(linked::join(other, "乙方", port), "");
    // A seat change carries the clicker's whole table: it must know of 乙方 first.
    ASSERT_TRUE(until(client, [](GameTilora& g) { return g.players["0"].size() == 3; }));

    with(client, [](GameTilora& g) { g.select_player(2); });
    const auto seat2_taken = [](GameTilora& g) { return g.players["2"] == "甲方"; };
    EXPECT_TRUE(until(host, seat2_taken));
    EXPECT_TRUE(until(other, seat2_taken));

    with(other, [](GameTilora& g) { g.select_player(1); });
    const Json seated = table(Json::array({"房主", "甲方", "乙方"}), "乙方", "甲方");
    EXPECT_TRUE(until(host, [&](GameTilora& g) { return g.players == seated; }));
    EXPECT_TRUE(until(client, [&](GameTilora& g) { return g.players == seated; }));

    // The starter's fresh board becomes everyone's.
    with(client, [](GameTilora& g) { g.start_game(); });
    const Json started = state_of(client);
    EXPECT_EQ(started["state"], int(Screen::Playing));
    for (GameTilora* follower : {&host, &other}) {
        EXPECT_TRUE(until(*follower, [&](GameTilora& g) { return client_state(g) == started; })) << state_of(*follower);
    }
}

}  // namespace
