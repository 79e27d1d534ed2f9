// Bad input against a running host: whatever one connection sends, the server ends that
// connection and the two well-behaved clients keep working without losing anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

#include "net/support/host_fixture.h"
#include "net/support/tcp_queues.h"

namespace {

using namespace std::chrono_literals;

// a and b share this room string and so share one entry in table(). The third client joins under
// the other string, so any entry it left behind would show as a second one.
const std::string PAIR_ROOM = "1700000001";
const std::string THIRD_ROOM = "1700000002";
// Three rows on purpose: one more row in front makes a full board of four, and alone they are the
// short board of board_of_3_rows.
const std::string ROWS_OF_ZEROS = "[0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]";

// The local port ties the line to this one connection, so a wait for it cannot be met by another
// client's line.
std::string connect_line(const Stream& client) {
    return "客户端连接：('127.0.0.1', " + std::to_string(client.local_port()) + ")";
}

// A state that differs from the host's record in every field, so a partial apply would show.
const StateText THIRD_STATE = make_state(1, R"({"0": ["host", "a", "b", "c"], "1": "c", "2": "a"})", 4096, 2, "坏状态",
                                         "[3, 3]", "[[2, 4, 8, 16], [32, 64, 128, 256], [0, 0, 0, 0], [0, 0, 0, 2]]",
                                         "dual");

// Host with "a" (seat 1) and "b" admitted under one room string.
class PairTest : public HostTest {
protected:
    std::unique_ptr<Stream> a;
    std::unique_ptr<Stream> b;
    // Raised before each state is built, so no state repeats the one before it, nor round 0 from
    // SetUp.
    int rounds = 0;

    void SetUp() override {
        HostTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the admissions would run against a host that never started.
        if (HasFatalFailure()) return;
        a = admit("a", PAIR_ROOM);
        b = admit("b", PAIR_ROOM, {a.get()});
        const std::string seat = pair_state(0);
        ASSERT_TRUE(a->send("content", seat));
        const auto relayed = b->next();
        ASSERT_TRUE(relayed && relayed->payload_text() == seat);
        // Three is the count with just a and b admitted; the tests below return to it to show that
        // an extra connection left no thread behind.
        ASSERT_TRUE(threads_settle_at(3));
    }

    // Neighbouring rounds differ in turn, message, selected cell, board and mode. Round 1 gives
    // turn 2, cell [1, 2], first tile 4 and "dual"; round 2 gives turn 1, null, tile 8 and
    // "single". The modulo keeps the tile between 2 and 1024 however many rounds are played.
    std::string pair_state(int round) {
        return make_state(round ? 1 : 4, R"({"0": ["host", "a", "b"], "1": "a", "2": null})", round * 4, 1 + round % 2,
                          "第" + std::to_string(round) + "轮", round % 2 ? "[1, 2]" : "null",
                          "[[" + std::to_string(2 << (round % 10)) + ", 0, 0, 0], " + ROWS_OF_ZEROS + "]",
                          round % 2 ? "dual" : "single")
            .text();
    }

    // Both directions still relay byte for byte, and the host applies each state.
    void expect_pair_still_works() {
        EXPECT_EQ(table(), Json::parse(R"([[")" + PAIR_ROOM + R"(", ["a", "b"]]])"));
        for (auto [from, to] : {std::pair{a.get(), b.get()}, std::pair{b.get(), a.get()}}) {
            const std::string state = pair_state(++rounds);
            ASSERT_TRUE(from->send("content", state));
            const auto relayed = to->next();
            ASSERT_TRUE(relayed);
            // The mid is masked and the rest compared as text, so a relay that reordered or
            // respaced the JSON would fail even with equal values.
            EXPECT_EQ(relayed->without_mid(),
                      R"({"mid": "<any>", "type": "content", "seq": 0, "ack": 0, "payload": )" + state + "}");
            // Read without waiting: the host must have applied the state by the time its relay
            // reaches the other client.
            EXPECT_EQ(fields(), fields_from_state(state));
        }
    }
};

enum class Peer { fresh, admitted };        // a new connection, or a third admitted client "c"
enum class Ending { server_closes, reset };  // who ends the bad connection
// What the console must show after the mark: nothing at all; exactly one receive error, other
// lines allowed; at least one line of whatever kind; or no demand, where the outcome may vary.
enum class Line { none, receive_error, some, any };

// act runs once the connection stands and the console is marked. The label becomes part of the
// test's name, so it must be unique and hold only letters, digits and underscores.
struct BadInput {
    const char* label;
    Peer peer;
    std::function<void(Stream&)> act;
    Ending ending;
    Line line;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// BadInput; otherwise failures would print the struct's raw bytes.
void PrintTo(const BadInput& input, std::ostream* out) { *out << input.label; }

// The bytes are captured by value because the cases are built at registration, long before a test
// calls the function.
std::function<void(Stream&)> sends(std::string bytes) {
    return [bytes](Stream& peer) { peer.write(bytes); };
}
std::function<void(Stream&)> sends_body(std::string body) { return sends(raw::frame(body)); }
std::function<void(Stream&)> sends_state(std::string state) { return sends_body(raw::envelope("content", state)); }
// Only the sending side is closed, so the peer can still read and see the server end the
// connection.
std::function<void(Stream&)> sends_then_half_closes(std::string bytes) {
    return [bytes](Stream& peer) {
        peer.write(bytes);
        peer.half_close();
    };
}
// The reset comes once the server has read the bytes and waits for the rest of the packet.
std::function<void(Stream&)> sends_then_resets(std::string bytes) {
    return [bytes](Stream& peer) {
        peer.write(bytes);
        EXPECT_TRUE(eventually([&] { return tcp_queues::taken_by_the_peer(peer.fd()); }))
            << "the server never read the part of the packet";
        peer.reset();
    };
}

std::string join_body(const std::string& id) { return raw::envelope("connect", raw::join_payload(id, THIRD_ROOM)); }
// The header announces the whole body but only half follows: for a body of 80 bytes it says 80 and
// 40 are sent, leaving the reader waiting for the rest.
std::string half_packet(const std::string& body) { return raw::header(std::uint32_t(body.size())) + body.substr(0, body.size() / 2); }

BadInput fresh(const char* label, std::function<void(Stream&)> act, Line line,
               Ending ending = Ending::server_closes) {
    return {label, Peer::fresh, std::move(act), ending, line};
}
// Replaces one member of an otherwise well-formed state, so the refusal can only come from that
// member. The value is raw JSON, so a text value must bring its own quotes.
BadInput shape(const char* label, const std::string& member, const std::string& value) {
    return {label, Peer::admitted, sends_state(THIRD_STATE.with(member, value).text()), Ending::server_closes,
            Line::receive_error};
}

class BadInputTest : public PairTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadInputTest, EndsOnlyTheBadConnection) {
    const BadInput& input = GetParam();
    if (input.ending == Ending::reset && !tcp_queues::can_see())
        GTEST_SKIP() << "this system does not list its connections' queues, so a reset cannot wait for the server's read";
    // Taken before c is admitted, so the comparison at the end also requires that its joining and
    // leaving cancel out.
    const Json before = fields();
    // A reset is a broken link, whose place would be kept: here every ending leaves at once.
    server->set_away_limit(std::chrono::milliseconds(0));

    std::unique_ptr<Stream> bad;
    if (input.peer == Peer::admitted) {
        bad = admit("c", THIRD_ROOM, {a.get(), b.get()});
    } else {
        bad = connect();
        // The connect line must be out before the mark is taken; printed later, it would count
        // against the cases that expect no line.
        ASSERT_TRUE(console.wait_for_line(connect_line(*bad)));
    }
    const std::size_t mark = console.mark();
    input.act(*bad);

    if (input.ending == Ending::server_closes) {
        EXPECT_TRUE(bad->closed_within()) << "the server ends the connection";
    }
    // This wait comes before the console is read: once the thread has ended, it can print nothing
    // more that the checks below would miss.
    EXPECT_TRUE(threads_settle_at(3)) << "its receive thread is gone";
    if (input.peer == Peer::admitted) {
        EXPECT_TRUE(console.wait_for_line("玩家 c 离开房间", mark));
    }

    const auto lines = console.lines_since(mark);
    switch (input.line) {
        case Line::none:
            // The message is evaluated only when the check fails, that is when there is a first
            // line to show.
            EXPECT_TRUE(lines.empty()) << lines.front();
            break;
        case Line::receive_error:
            EXPECT_EQ(console.count_prefix("接收错误：", mark), 1u);
            break;
        case Line::some:
            EXPECT_FALSE(lines.empty());
            break;
        case Line::any:
            break;
    }
    EXPECT_EQ(console.count_prefix("玩家 c 加入房间", mark), 0u);
    if (input.peer == Peer::fresh) {
        // The prefix covers joins and leaves alike: a connection that was never admitted must not
        // be reported as a player leaving.
        EXPECT_EQ(console.count_prefix("玩家 ", mark), 0u);
    }

    // Nothing of it reached the record or the other clients, but an admitted peer's
    // removal is announced like any other.
    EXPECT_EQ(fields(), before);
    if (input.peer == Peer::admitted) {
        for (Stream* member : {a.get(), b.get()}) {
            const auto notice = member->next();
            ASSERT_TRUE(notice);
            // c is gone from the list while a keeps its seat, so the players are again those of
            // round 0.
            EXPECT_EQ(notice->payload_text(),
                      R"({"type": "exit", "players": {"0": ["host", "a", "b"], "1": "a", "2": null}})");
        }
    }
    // Must come before the pair check, whose own relays would break the silence. It shows that no
    // part of the bad input followed the notice.
    EXPECT_TRUE(a->quiet_for());
    EXPECT_TRUE(b->quiet_for());
    expect_pair_still_works();
}

// Must stay below THIRD_ROOM, which join_body reads: objects at namespace scope in one file are
// initialised in order of definition.
const std::string JOIN = join_body("z");

// The two oversized lengths are followed by just two bytes, so a server that waited for the
// announced body would not close in time. nested_32000 is 64000 bytes long, less than the refused
// 65537, so its depth is what is tried.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputTest,
    ::testing::Values(
        fresh("zero_length", sends(raw::header(0)), Line::none),
        fresh("length_65537", sends(raw::header(65537) + "{}"), Line::none),
        fresh("length_ffffffff", sends(raw::header(0xFFFFFFFFu) + "{}"), Line::none),
        fresh("header_only_then_close", sends_then_half_closes(raw::header(40)), Line::none),
        fresh("half_body_then_close", sends_then_half_closes(half_packet(JOIN)), Line::none),
        fresh("non_utf8_body", sends_body(raw::envelope("connect", "{\"id\": \"z\xFF\", \"room\": \"1\"}")),
              Line::receive_error),
        fresh("array_body", sends_body("[1]"), Line::receive_error),
        fresh("text_body", sends_body("\"x\""), Line::receive_error),
        fresh("number_body", sends_body("5"), Line::receive_error),
        fresh("empty_object_body", sends_body("{}"), Line::none),
        fresh("trailing_garbage", sends_body(JOIN + " x"), Line::none),
        fresh("content_first", sends_state(THIRD_STATE.text()), Line::none),
        fresh("join_without_id", sends_body(raw::envelope("connect", R"({"room": "1700000002"})")), Line::some),
        fresh("nickname_of_100000", sends_body(join_body(std::string(100000, 'n'))), Line::none),
        fresh("nested_32000", sends_body(std::string(32000, '[') + std::string(32000, ']')), Line::any),
        fresh("reset_mid_join", sends_then_resets(half_packet(JOIN)), Line::any, Ending::reset),
        shape("board_of_3_rows", "board", "[" + ROWS_OF_ZEROS + "]"),
        shape("row_of_5", "board", "[[0, 0, 0, 0, 0], " + ROWS_OF_ZEROS + "]"),
        shape("negative_cell", "board", "[[-2, 0, 0, 0], " + ROWS_OF_ZEROS + "]"),
        shape("text_cell", "board", "[[\"2\", 0, 0, 0], " + ROWS_OF_ZEROS + "]"),
        shape("state_5", "state", "5"), shape("state_minus_1", "state", "-1"), shape("state_text", "state", "\"1\""),
        shape("turn_3", "turn", "3"), shape("mode_triple", "mode", "\"triple\""),
        shape("cell_4_0", "selected_cell", "[4, 0]"), shape("cell_of_one", "selected_cell", "[0]"),
        shape("cell_text", "selected_cell", "\"a\""), shape("players_not_object", "players", R"(["host", "a"])"),
        shape("room_list_text", "players", R"({"0": "host", "1": null, "2": null})"),
        shape("seat_number", "players", R"({"0": ["host", "a", "b", "c"], "1": 5, "2": null})"),
        shape("message_of_257", "message", raw::quoted(std::string(257, 'm'))),
        shape("listed_name_of_33", "players",
              R"({"0": ["host", "a", "b", ")" + std::string(33, 'n') + R"("], "1": null, "2": null})"),
        shape("listed_name_of_60000", "players",
              R"({"0": ["host", "a", "b", ")" + std::string(60000, 'n') + R"("], "1": null, "2": null})"),
        shape("blank_listed_name", "players", R"({"0": ["host", "a", "b", "  "], "1": null, "2": null})"),
        shape("seated_name_with_line_break", "players", R"({"0": ["host", "a", "b"], "1": "a\nb", "2": null})"),
        BadInput{"admitted_array_body", Peer::admitted, sends_body("[1]"), Ending::server_closes, Line::receive_error},
        BadInput{"reset_mid_state", Peer::admitted,
                 sends_then_resets(half_packet(raw::envelope("content", THIRD_STATE.text()))), Ending::reset,
                 Line::any}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PairTest, TwoHundredSilentConnectionsNeitherBlockThePairNorOutliveStop) {
    std::vector<std::unique_ptr<Stream>> silent;
    // One at a time: the listen backlog is 2, and a burst beyond it waits out SYN retries.
    // Past the cap of connections not yet admitted, each new one is closed at once (and
    // the first ones meet their join deadline if this takes long).
    for (int i = 0; i < 200; ++i) {
        silent.push_back(connect());
        ASSERT_TRUE(console.wait_for_prefix(connect_line(*silent.back())));
        // The bound is the pair's three threads plus one for each connection allowed to wait
        // unadmitted; without a cap the count would climb towards 203.
        ASSERT_LE(threads(), 3 + IntegratedServer::MAX_UNSPOKEN);
    }
    // Run while the silent connections are still held. It also reads every relay it causes, so the
    // next packet each member gets is the stop notice.
    expect_pair_still_works();

    stop_server();
    for (Stream* member : {a.get(), b.get()}) {
        const auto notice = member->next();
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->payload_text(), R"({"reason": "host_exit"})");
    }
    int closed = 0;
    // Counts a connection as closed whether the cap, the join deadline or the stop ended it; one
    // still open would leave the sum below 200.
    for (auto& peer : silent) closed += peer->read().status == ReadStatus::closed;
    EXPECT_EQ(closed, 200);
    EXPECT_TRUE(threads_settle_at(0));
}

}  // namespace
