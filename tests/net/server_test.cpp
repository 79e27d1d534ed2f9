// The host's integrated server over real loopback sockets, with clients that speak the raw
// protocol: admission, relaying, the host state, leaving, stopping and start failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "net/support/host_fixture.h"
#include "net/network_role.h"

namespace {

using namespace std::chrono_literals;

// Written with a space after each comma, like the expected wire texts further down, because the
// tests that use it compare relayed payloads as text and not as parsed JSON.
const std::string EMPTY_BOARD = "[[0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]]";

// The host sees a loopback client under that client's own local port, so the port ties the console
// line to one connection. Tests wait for this line to know that the host has accepted the socket,
// even when the client has sent nothing yet.
std::string connect_line(const Stream& client) {
    return "客户端连接：('127.0.0.1', " + std::to_string(client.local_port()) + ")";
}

// Unix seconds with six decimals, "_", eight lowercase hex digits.
bool is_mid_text(const std::string& mid) {
    // Only positions are compared first. In "1.000000_00000000" the dot is at 1, the bar at 8 (1 +
    // 7) and the length is 17 (8 + 9), which leaves six digits and eight hex digits between the
    // marks. A missing bar gives npos, which can't equal dot + 7, so it fails here too.
    const auto dot = mid.find('.');
    const auto bar = mid.find('_');
    if (dot == std::string::npos || dot == 0 || bar != dot + 7 || mid.size() != bar + 9) return false;
    for (std::size_t i = 0; i < mid.size(); ++i) {
        // The cast keeps std::isdigit defined: a plain char may be negative for a non-ASCII byte,
        // and such a value is not allowed as its argument.
        const unsigned char c = static_cast<unsigned char>(mid[i]);
        if (i == dot || i == bar) continue;
        // Before the bar decimal digits alone pass, after it also a to f. Uppercase hex is turned
        // down.
        if (i < bar ? !std::isdigit(c) : !(std::isdigit(c) || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// ---- Admission ----

TEST_F(HostTest, JoinReplyComesBeforeTheJoinNoticeAndCarriesTheTableWithTheJoiner) {
    // The stream is joined by hand, not through admit, since the two frames that follow a join are
    // themselves under test here. Both come over one connection, so the order in which they are
    // read is the order in which the host sent them.
    Stream a(port);
    ASSERT_TRUE(a.join("a", "1700000001"));
    const auto reply = a.next();
    const auto notice = a.next();
    ASSERT_TRUE(reply && notice);
    EXPECT_EQ(reply->without_mid(),
              R"({"mid": "<any>", "type": "connect", "seq": 0, "ack": 0, "payload": {"players": {"0": ["host", "a"], "1": null, "2": null}}})");
    EXPECT_EQ(notice->without_mid(),
              R"({"mid": "<any>", "type": "connect", "seq": 0, "ack": 0, "payload": {"type": "connect", "players": {"0": ["host", "a"], "1": null, "2": null}}})");
    EXPECT_TRUE(console.wait_for_line(connect_line(a)));
    EXPECT_TRUE(console.wait_for_line("玩家 a 加入房间"));

    // The second joiner of the same room string: its reply already lists it, and the
    // member already there hears of it too.
    Stream b(port);
    ASSERT_TRUE(b.join("玩家_2048", "1700000001"));
    const auto b_reply = b.next();
    const auto b_notice = b.next();
    const auto a_notice = a.next();
    ASSERT_TRUE(b_reply && b_notice && a_notice);
    const std::string table_text = R"({"0": ["host", "a", "玩家_2048"], "1": null, "2": null})";
    EXPECT_EQ(b_reply->payload_text(), R"({"players": )" + table_text + "}");
    EXPECT_EQ(b_notice->payload_text(), R"({"type": "connect", "players": )" + table_text + "}");
    // The mid is the first member of the envelope, so cutting at the first ', "type"' drops just
    // the mid. Everything after it has to be the same in both copies.
    EXPECT_EQ(a_notice->body.substr(a_notice->body.find(", \"type\"")), b_notice->body.substr(b_notice->body.find(", \"type\"")));
    EXPECT_NE(a_notice->mid(), b_notice->mid()) << "each copy carries its own mid";
    EXPECT_TRUE(console.wait_for_line("玩家 玩家_2048 加入房间"));
    EXPECT_EQ(table(), Json::parse(R"([["1700000001", ["a", "玩家_2048"]]])"));
    // Asked last, once the expected frames have been read, so that any surplus notice to either
    // client shows up.
    EXPECT_TRUE(a.quiet_for() && b.quiet_for());
}

TEST_F(HostTest, ThirdJoinerOfOneRoomStringGetsRoomFullAndIsClosed) {
    auto a = admit("a", "1700000001");
    // The list names the clients already present, whose copy of b's join notice is taken off their
    // streams during admission. If a were left out, that notice would still be waiting and the
    // quiet_for at the end would fail.
    auto b = admit("b", "1700000001", {a.get()});
    const std::size_t mark = console.mark();

    Stream c(port);
    ASSERT_TRUE(c.join("c", "1700000001"));
    const auto refusal = c.next();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->without_mid(),
              R"({"mid": "<any>", "type": "kill", "seq": 0, "ack": 0, "payload": {"reason": "full"}})");
    EXPECT_TRUE(c.closed_within());

    // One thread remains for the host with no client connected, and each open connection adds one.
    // Three therefore means 1 + a + b: the refused connection's thread has ended.
    EXPECT_TRUE(threads_settle_at(3));
    EXPECT_EQ(console.count("玩家 c 加入房间", mark), 0u);
    EXPECT_EQ(table(), Json::parse(R"([["1700000001", ["a", "b"]]])"));
    EXPECT_EQ(players(), Json::parse(R"({"0": ["host", "a", "b"], "1": null, "2": null})"));
    EXPECT_TRUE(a->quiet_for() && b->quiet_for());
}

// The limit of two names counts per room string, not per host. Five clients under four strings are
// admitted here, while the single player list under "0" collects them in order of joining.
TEST_F(HostTest, EveryNewRoomStringIsAdmittedBesideAFullOne) {
    auto a = admit("a", "1700000001");
    auto b = admit("b", "1700000001", {a.get()});
    auto c = admit("c", "1700000002", {a.get(), b.get()});
    auto d = admit("d", "1700000003", {a.get(), b.get(), c.get()});
    auto e = admit("e", "1700000004", {a.get(), b.get(), c.get(), d.get()});
    EXPECT_EQ(table(), Json::parse(R"([["1700000001", ["a", "b"]], ["1700000002", ["c"]], ["1700000003", ["d"]],
                                       ["1700000004", ["e"]]])"));
    EXPECT_EQ(players()["0"], Json::parse(R"(["host", "a", "b", "c", "d", "e"])"));
}

TEST_F(HostTest, JoinWithoutRoomIsKeyedAsTheEmptyRoomString) {
    auto no_room = connect();
    ASSERT_TRUE(no_room->send("connect", R"({"id": "x"})"));
    ASSERT_TRUE(no_room->next() && no_room->next());
    auto empty_room = admit("y", "", {no_room.get()});
    EXPECT_EQ(table(), Json::parse(R"([["", ["x", "y"]]])"));

    // z names no room either, and finds both places under that key taken by x and y. The refusal
    // shows that a join without a room counts towards the limit like any other.
    Stream third(port);
    ASSERT_TRUE(third.send("connect", R"({"id": "z"})"));
    const auto refusal = third.next();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->payload_text(), R"({"reason": "full"})");
}

// A join whose "id" cannot name a player: nothing is admitted and the connection ends.
struct UnusableJoin {
    // Becomes the suffix of the generated test name, so it has to be unique among the cases and
    // made of letters, digits and underscores, as GoogleTest demands.
    const char* label;
    // The complete envelope text before framing, so that a case can also leave out the payload
    // altogether.
    std::string body;
};

class JoinWithoutUsableId : public HostTest, public ::testing::WithParamInterface<UnusableJoin> {};

TEST_P(JoinWithoutUsableId, IsRefusedWithALineAndLeavesNoTrace) {
    auto a = admit("a", "1700000001");
    Stream bad(port);
    // Waiting for the connect line before taking the mark keeps that line out of
    // lines_since(mark). Otherwise it alone would satisfy the check that something was printed
    // about the refusal.
    ASSERT_TRUE(console.wait_for_line(connect_line(bad)));
    const std::size_t mark = console.mark();
    ASSERT_TRUE(bad.write(raw::frame(GetParam().body)));

    // A single read must already report the end. A kill frame, as a full room sends, would arrive
    // first and give another status.
    EXPECT_EQ(bad.read().status, ReadStatus::closed) << "no reply of any kind, then the end";
    EXPECT_TRUE(threads_settle_at(2));
    EXPECT_FALSE(console.lines_since(mark).empty()) << "the refusal is told on the console";
    // The shared prefix covers the join line and the leave line at once: a connection that was
    // never admitted must not be reported as leaving either.
    EXPECT_EQ(console.count_prefix("玩家 ", mark), 0u);
    EXPECT_EQ(table(), Json::parse(R"([["1700000001", ["a"]]])"));
    EXPECT_EQ(players()["0"], Json::parse(R"(["host", "a"])"));
    EXPECT_TRUE(a->quiet_for());
}

// In the "blank" case the raw string hands \t to the JSON parser as an escape, so the id decodes
// to space, tab, space: valid JSON with nothing visible in it. "no_payload" is spelled out in full
// because raw::envelope takes a payload.
INSTANTIATE_TEST_SUITE_P(
    Cases, JoinWithoutUsableId,
    ::testing::Values(UnusableJoin{"missing", raw::envelope("connect", R"({"room": "1700000001"})")},
                      UnusableJoin{"number", raw::envelope("connect", R"({"id": 7, "room": "1700000001"})")},
                      UnusableJoin{"null", raw::envelope("connect", R"({"id": null, "room": "1700000001"})")},
                      UnusableJoin{"list", raw::envelope("connect", R"({"id": ["a"], "room": "1700000001"})")},
                      UnusableJoin{"blank", raw::envelope("connect", R"({"id": " \t ", "room": "1700000001"})")},
                      UnusableJoin{"empty", raw::envelope("connect", R"({"id": "", "room": "1700000001"})")},
                      UnusableJoin{"no_payload", R"({"mid": "1.000000_00000000", "type": "connect", "seq": 0, "ack": 0})"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- States ----

TEST_F(HostTest, ClientStateIsAppliedToTheHostRecordAndRelayedUnchangedToEveryOtherClient) {
    auto a = admit("a", "1700000001");
    auto b = admit("b", "1700000001", {a.get()});
    auto c = admit("c", "1700000002", {a.get(), b.get()});

    // The message carries a newline, quotes and non-ASCII text, so the comparison below also fails
    // if the relay escapes any of them differently from the sender.
    const std::string state =
        make_state(1, R"({"0": ["host", "a", "b", "c"], "1": "a", "2": "host"})", 1234, 2, "玩家2: 点击格子放置数字\n\"次\"",
                   "[0, 3]", "[[2, 4, 8, 16], [32, 64, 128, 256], [512, 1024, 2048, 4096], [0, 0, 0, 131072]]", "dual")
            .text();
    ASSERT_TRUE(a->send("content", state));

    for (Stream* other : {b.get(), c.get()}) {
        const auto relayed = other->next();
        ASSERT_TRUE(relayed);
        EXPECT_EQ(relayed->without_mid(),
                  R"({"mid": "<any>", "type": "content", "seq": 0, "ack": 0, "payload": )" + state + "}");
    }
    // Nothing waits here: the check counts on the host having applied the state by the time the
    // relayed copies arrive. An order of relay first, apply second would make it a race.
    EXPECT_EQ(fields(), fields_from_state(state));
    EXPECT_TRUE(a->quiet_for()) << "the sender gets no copy of its own state";
}

TEST_F(HostTest, PartialClientStateLeavesAbsentFieldsAndClearsTheSelection) {
    auto a = admit("a", "1700000001");
    auto b = admit("b", "1700000001", {a.get()});
    // Each field gets a value that the partial state can visibly keep or change: score 77 is
    // absent from it and must stay, the selection (2, 1) must go, and Dual must turn into single.
    on_record([](GameTilora& g) {
        g.score = 77;
        g.selected_cell = Cell{2, 1};
        g.mode = PlayMode::Dual;
        return 0;
    });
    const Json before = fields();

    // Members in an order of the sender's own; the relay keeps it.
    const std::string partial = R"({"mode": "single", "message": "只有提示", "selected_cell": []})";
    ASSERT_TRUE(a->send("content", partial));
    const auto relayed = b->next();
    ASSERT_TRUE(relayed);
    EXPECT_EQ(relayed->payload_text(), partial);

    // Built from the snapshot with three changes, so a field that the partial state does not
    // mention fails the comparison if it moves at all.
    Json expected = before;
    expected["message"] = "只有提示";
    expected["selected_cell"] = nullptr;
    expected["mode"] = "single";
    EXPECT_EQ(fields(), expected);

    // [0, 0] is a selection, not an empty value.
    ASSERT_TRUE(a->send("content", R"({"selected_cell": [0, 0]})"));
    // The relayed copy serves as the signal that the host has dealt with the state; reading the
    // fields straight after the send could still find the old selection.
    ASSERT_TRUE(b->next());
    EXPECT_EQ(fields()["selected_cell"], Json::parse("[0, 0]"));
}

TEST_F(HostTest, RelayNeverReachesTheSenderNorALinkItsRejoinReplaced) {
    auto a = admit("a", "1700000001");
    auto b = admit("b", "1700000001", {a.get()});
    // No other client is passed here, and the next frame b reads below is the state itself, so b
    // hears no join notice when a known name takes a new link.
    auto a_again = rejoin("a", "1700000002");

    const std::string state = make_state(1, R"({"0": ["host", "a", "b"], "1": "a", "2": "b"})", 8, 2, "m", "null",
                                         EMPTY_BOARD, "dual")
                                  .text();
    ASSERT_TRUE(a_again->send("content", state));
    const auto relayed = b->next();
    ASSERT_TRUE(relayed);
    EXPECT_EQ(relayed->payload_text(), state);
    EXPECT_TRUE(a_again->quiet_for());
    EXPECT_TRUE(a->closed_within()) << "the replaced link gets nothing more";
}

TEST_F(HostTest, ForwardSendsTheHostStateInHostOrderToEveryClient) {
    auto a = admit("a", "1700000001");
    auto b = admit("b", "1700000001", {a.get()});
    auto c = admit("c", "1700000002", {a.get(), b.get()});
    // Row 1 and column 2 differ, so swapped coordinates in the selection would show in the
    // expected text, where it reads [1, 2].
    on_record([](GameTilora& g) {
        g.players = Json::parse(R"({"0": ["host", "a", "b", "c"], "1": "host", "2": "b"})");
        g.board = Board{{{2, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, 8, 0}, {0, 0, 0, 16}}};
        g.score = 12;
        g.player_turn = 2;
        g.message = "玩家2: 点击格子放置数字";
        g.selected_cell = Cell{1, 2};
        g.game_state = Screen::Playing;
        g.mode = PlayMode::Dual;
        g.publish();
        return 0;
    });

    // The member order is part of the check, as the text is compared whole. Unlike a relayed
    // client state, the host's own payload opens with a "type" member. The playing screen travels
    // as the number 1 under "state".
    const std::string expected =
        R"({"mid": "<any>", "type": "content", "seq": 0, "ack": 0, "payload": {"type": "content", )"
        R"("players": {"0": ["host", "a", "b", "c"], "1": "host", "2": "b"}, "score": 12, "turn": 2, )"
        R"("message": "玩家2: 点击格子放置数字", "selected_cell": [1, 2], )"
        R"("board": [[2, 0, 0, 0], [0, 4, 0, 0], [0, 0, 8, 0], [0, 0, 0, 16]], "state": 1, "mode": "dual"}})";
    std::vector<std::string> mids;
    for (Stream* client : {a.get(), b.get(), c.get()}) {
        const auto state = client->next();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->without_mid(), expected);
        EXPECT_TRUE(is_mid_text(state->mid())) << state->mid();
        mids.push_back(state->mid());
    }
    EXPECT_NE(mids[0], mids[1]);
    EXPECT_NE(mids[1], mids[2]);

    // No selection travels as null.
    on_record([](GameTilora& g) {
        g.selected_cell.reset();
        g.publish();
        return 0;
    });
    const auto cleared = a->next();
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->payload()["selected_cell"], Json(nullptr));
}

// ---- Leaving ----

TEST_F(HostTest, LeaveRequestFreesTheSeatRemovesTheNameAndNotifiesTheRest) {
    auto a = admit("a", "1700000001");
    auto b = admit("b", "1700000001", {a.get()});
    auto c = admit("c", "1700000002", {a.get(), b.get()});
    // Both seats are filled so that the notice can show seat 1 emptied and seat 2 left to b. The
    // playing screen is set so that the later check can tell whether a leaver changes it.
    on_record([](GameTilora& g) {
        g.players["1"] = "a";
        g.players["2"] = "b";
        g.game_state = Screen::Playing;
        return 0;
    });

    ASSERT_TRUE(a->send("exit", "{}"));
    const std::string notice =
        R"({"mid": "<any>", "type": "exit", "seq": 0, "ack": 0, "payload": {"type": "exit", "players": {"0": ["host", "b", "c"], "1": null, "2": "b"}}})";
    for (Stream* rest : {b.get(), c.get()}) {
        const auto got = rest->next();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->without_mid(), notice);
    }
    EXPECT_TRUE(console.wait_for_line("玩家 a 离开房间"));
    EXPECT_EQ(table(), Json::parse(R"([["1700000001", ["b"]], ["1700000002", ["c"]]])"));
    EXPECT_EQ(fields()["state"], int(Screen::Playing)) << "the host's own screen stays";
    // The leaver hears nothing more, and its connection is left for it to close.
    EXPECT_TRUE(a->quiet_for());
    // The leave request has already removed the name, so the end of the connection must not remove
    // or announce it again. The count below therefore stays at one, read after the connection's
    // thread has ended.
    a->close();
    EXPECT_TRUE(threads_settle_at(3));
    EXPECT_EQ(console.count("玩家 a 离开房间"), 1u);
}

TEST_F(HostTest, VanishedClientIsRemovedAndAnnounced) {
    server->set_away_limit(std::chrono::milliseconds(0));  // no place is kept here
    auto a = admit("a", "1700000001");
    auto b = admit("b", "1700000002", {a.get()});
    on_record([](GameTilora& g) {
        g.players["2"] = "b";
        return 0;
    });
    // No leave request is sent first: the host has to learn of the departure from the connection's
    // end alone, and then clear the seat, the name and the room key just as for a request.
    b->close();
    EXPECT_TRUE(console.wait_for_line("玩家 b 离开房间"));
    EXPECT_TRUE(threads_settle_at(2));
    EXPECT_EQ(table(), Json::parse(R"([["1700000001", ["a"]]])")) << "the emptied room key is gone";
    EXPECT_EQ(players(), Json::parse(R"({"0": ["host", "a"], "1": null, "2": null})"));
    const auto notice = a->next();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->without_mid(),
              R"({"mid": "<any>", "type": "exit", "seq": 0, "ack": 0, "payload": {"type": "exit", "players": {"0": ["host", "a"], "1": null, "2": null}}})");
    EXPECT_TRUE(a->quiet_for());
}

// ---- Stopping ----

TEST_F(HostTest, StopSendsTheClosingNoticeThenClosesEveryConnectionAndAdmitsNoMore) {
    auto a = admit("a", "1700000001");
    auto b = admit("b", "1700000001", {a.get()});
    auto c = admit("c", "1700000002", {a.get(), b.get()});
    Stream silent(port);
    // Makes sure that the host holds this connection before the stop begins. A socket still
    // waiting to be accepted would test something else.
    ASSERT_TRUE(console.wait_for_line(connect_line(silent)));
    const std::size_t mark = console.mark();

    // stop runs on its own thread so the pause before closing can be seen from here.
    const auto began = std::chrono::steady_clock::now();
    // A jthread joins when it is destroyed, so an ASSERT that returns early from the test does not
    // destroy a running thread, which would terminate the program with std::thread.
    std::jthread stopper([&] { stop_server(); });
    for (Stream* client : {a.get(), b.get(), c.get()}) {
        const auto notice = client->next();
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->without_mid(),
                  R"({"mid": "<any>", "type": "kill", "seq": 0, "ack": 0, "payload": {"reason": "host_exit"}})");
        EXPECT_TRUE(client->closed_within());
        EXPECT_GE(std::chrono::steady_clock::now() - began, 90ms) << "closed only after the pause";
    }
    // This peer never joined, so it gets no closing notice: its first read already reports the
    // end.
    EXPECT_EQ(silent.read().status, ReadStatus::closed);
    stopper.join();

    const auto lines = console.lines_since(mark);
    const auto closing = std::find(lines.begin(), lines.end(), "服务器正在关闭...");
    const auto closed = std::find(lines.begin(), lines.end(), "服务器已关闭");
    // The two end checks come first, since the order of the positions means nothing when one of
    // the lines is missing.
    EXPECT_TRUE(closing != lines.end() && closed != lines.end() && closing < closed);
    EXPECT_EQ(table(), Json::array());
    EXPECT_TRUE(threads_settle_at(0));

    // A late joiner is refused outright, or at most sees its connection end unanswered.
    try {
        Stream late(port);
        late.join("late", "1700000003");
        EXPECT_EQ(late.read().status, ReadStatus::closed);
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(console.count("玩家 late 加入房间"), 0u);
    EXPECT_EQ(table(), Json::array());
}

// ---- Names shared between connections ----

TEST_F(HostTest, RefusedJoinerWithAnAdmittedNameLeavesThatClientInPlace) {
    auto a = admit("a", "1700000001");
    auto b = admit("b", "1700000001", {a.get()});
    on_record([](GameTilora& g) {
        g.players["1"] = "a";
        return 0;
    });

    // Room 1700000001 is full with a and b, and carrying one of those two names does not get a
    // third connection in. When it ends, the host must not clean up by name alone, or it would
    // take the admitted a out of the table and out of seat 1.
    Stream impostor(port);
    ASSERT_TRUE(impostor.join("a", "1700000001"));
    const auto refusal = impostor.next();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->type(), "kill");
    EXPECT_TRUE(impostor.closed_within());
    EXPECT_TRUE(threads_settle_at(3));

    EXPECT_EQ(console.count("玩家 a 离开房间"), 0u);
    EXPECT_EQ(table(), Json::parse(R"([["1700000001", ["a", "b"]]])"));
    EXPECT_EQ(players(), Json::parse(R"({"0": ["host", "a", "b"], "1": "a", "2": null})"));
    // And the admitted "a" still gets what the others send.
    const std::string state = make_state(4, R"({"0": ["host", "a", "b"], "1": "a", "2": "b"})", 0, 1, "", "null",
                                         EMPTY_BOARD, "dual")
                                  .text();
    ASSERT_TRUE(b->send("content", state));
    const auto relayed = a->next();
    ASSERT_TRUE(relayed);
    EXPECT_EQ(relayed->payload_text(), state);
}

TEST_F(HostTest, ReplacedConnectionEndingDoesNotRemoveTheNewerOne) {
    auto first = admit("a", "1700000001");
    auto second = rejoin("a", "1700000001");  // replaces the first in the table
    EXPECT_EQ(table(), Json::parse(R"([["1700000001", ["a"]]])"));

    first->close();
    // Waits for the replaced connection's thread to finish before checking that nothing happened.
    // Checked earlier, the missing leave line would prove nothing, as the clean-up might not have
    // run yet.
    EXPECT_TRUE(threads_settle_at(2));
    EXPECT_EQ(console.count("玩家 a 离开房间"), 0u);
    EXPECT_EQ(table(), Json::parse(R"([["1700000001", ["a"]]])"));
    EXPECT_EQ(players()["0"], Json::parse(R"(["host", "a"])"));

    // The table lists names and can't show which connection stands behind one. A published state
    // arriving at the second stream does.
    on_record([](GameTilora& g) {
        g.publish();
        return 0;
    });
    const auto state = second->next();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->type(), "content");
}

// ---- Start failures ----

TEST(HostStart, PortInUseIsReportedAndLeavesNothingRunning) {
    ConsoleCapture console;
    const int holder = rawsock::tcp_socket();
    // The zeroed address leaves the port at 0, so the system picks a free one, which local_port
    // reads back after the bind. No fixed port can then clash with another program.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(rawsock::bind(holder, addr), 0);
    // Listening matters: Linux lets sockets with SO_REUSEADDR share a port while none of them
    // listens, so a bind alone might not make the host's start fail.
    ASSERT_EQ(rawsock::listen(holder, 1), 0);
    const int taken = rawsock::local_port(holder);
    ASSERT_GT(taken, 0);

    GameTilora game;
    // A baseline to compare with once the block has ended, so that a thread left over from either
    // failed start shows as a difference.
    const std::size_t threads_before = game.network_threads.running();
    {
        auto guard = game.lock_record();
        game.role().server_port = taken;
        game.player_id = "host";
        game.players = Json{{"0", Json::array({"host"})}, {"1", nullptr}, {"2", nullptr}};
        auto server = std::make_shared<IntegratedServer>(game);
        EXPECT_FALSE(server->start().ok());
        EXPECT_FALSE(server->running);

        // Through the room operation: the room is not entered.
        game.players = Json::object();
        game.game_state = Screen::Connect;
        EXPECT_FALSE(game.create_room({"主机", "127.0.0.1:" + std::to_string(taken)}));
        EXPECT_EQ(game.game_state, Screen::Connect);
        EXPECT_FALSE(game.hosting());
        EXPECT_FALSE(game.role().server());
        EXPECT_EQ(game.players, Json::object());
    }
    EXPECT_EQ(game.network_threads.running(), threads_before);
    EXPECT_EQ(console.count_prefix("服务器启动"), 0u);
    // The holder stays open until here, because both attempts, the direct start and create_room,
    // need the port to be taken.
    rawsock::close(holder);
}

}  // namespace
