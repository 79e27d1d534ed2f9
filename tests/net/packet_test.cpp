// Packets built in memory and fed through real stream sockets, byte for byte.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "wire/packet.h"
#include "net/support/socket_pair.h"

namespace {

using namespace std::chrono_literals;

// Pins down the wire format from both sides. A packet is a four-byte big-endian length, built here
// by header_for, followed by that many bytes of UTF-8 JSON. The writing tests compare packets and
// JSON text with literals; the reading tests put bytes, some deliberately broken, into one end of
// a fresh SocketPair and check what Packet::receive makes of them at the other. Failures are told
// apart by type: PacketError for data with no valid text form, NoMessage when no usable message
// came, NetError for a failing socket. Each test builds its own sockets and data, so their order
// does not matter.
std::string header_for(std::uint32_t length) {
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
            static_cast<char>(length)};
}

// The length counts bytes, not characters: a text of two Chinese characters adds six. Cases that
// need a wrong length call header_for directly.
std::string framed(std::string_view body) { return header_for(static_cast<std::uint32_t>(body.size())) + std::string(body); }

// Depth 2 gives [[]]. The text is twice as many bytes as the depth, so depth 32000 makes 64000
// bytes, which still fits the 65536-byte body limit.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Depth 2 gives {"a": {"a": 1}}. The number in the middle adds no level, so the depth asked for is
// the number of open braces at the deepest point.
std::string nested_objects(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += R"({"a": )";
    text += "1";
    text += std::string(depth, '}');
    return text;
}

// ---- Writing ---------------------------------------------------------------------------

// Whole packets, header included, written out by hand.
TEST(PacketCreate, MatchesHandWrittenPackets) {
    struct Case {
        const char* name;
        std::string mid;
        std::string type;
        // Members are written in the order they are given, so reordering a payload in the table
        // changes the expected bytes.
        Json payload;
        std::string expected;
    };
    // Each header literal carries its size of 4, because a plain C string would end at its first
    // zero byte. The leave request's body is 79 bytes, 0x4f; the room-full notice swaps the
    // two-byte {} for an 18-byte payload and so comes to 95, 0x5f.
    const std::vector<Case> cases = {
        {"join request", "1.000000_abcdef01", "connect", Json{{"id", "玩家_1234"}, {"room", "1700000000"}},
         std::string("\x00\x00\x00\x7b", 4) +
             R"({"mid": "1.000000_abcdef01", "type": "connect", "seq": 0, "ack": 0, "payload": {"id": "玩家_1234", "room": "1700000000"}})"},
        {"leave request", "1.000000_abcdef01", "exit", Json::object(),
         std::string("\x00\x00\x00\x4f", 4) +
             R"({"mid": "1.000000_abcdef01", "type": "exit", "seq": 0, "ack": 0, "payload": {}})"},
        {"room-full notice", "1.000000_abcdef01", "kill", Json{{"reason", "full"}},
         std::string("\x00\x00\x00\x5f", 4) +
             R"({"mid": "1.000000_abcdef01", "type": "kill", "seq": 0, "ack": 0, "payload": {"reason": "full"}})"},
        {"host state", "1700000000.123456_0badf00d", "content",
         Json{{"type", "content"},
              {"players", Json{{"0", Json::array({"玩家_1234", "玩家_5678"})}, {"1", "玩家_1234"}, {"2", nullptr}}},
              {"score", 1024},
              {"turn", 2},
              {"message", "玩家2: 点击格子放置数字"},
              {"selected_cell", Json::array({0, 3})},
              {"board", Json::array({Json::array({2, 4, 8, 16}), Json::array({0, 0, 0, 0}), Json::array({0, 0, 0, 0}),
                                     Json::array({0, 0, 0, 2})})},
              {"state", 1},
              {"mode", "dual"}},
         std::string("\x00\x00\x01\x80", 4) +
             R"({"mid": "1700000000.123456_0badf00d", "type": "content", "seq": 0, "ack": 0, "payload": {"type": "content", "players": {"0": ["玩家_1234", "玩家_5678"], "1": "玩家_1234", "2": null}, "score": 1024, "turn": 2, "message": "玩家2: 点击格子放置数字", "selected_cell": [0, 3], "board": [[2, 4, 8, 16], [0, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 2]], "state": 1, "mode": "dual"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Packet::create(c.mid, c.type, 0, 0, c.payload), c.expected);
        // The same bytes when the message is cut for many copies, whatever the other
        // copies' mids; a longer mid changes only the head, length header included.
        const PacketCopies copies(c.type, 0, 0, write_json(c.payload));
        // This mid is 26 characters long against 17 in the short ones, so the length must grow by
        // nine: the leave request's 79 becomes 88. A head that kept a count made for another mid
        // would fail below.
        const std::string other_head = copies.head("1700000000.999999_ffffffff");
        EXPECT_EQ(copies.head(c.mid) + *copies.body(), c.expected);
        EXPECT_EQ(other_head + *copies.body(),
                  Packet::create("1700000000.999999_ffffffff", c.type, 0, 0, c.payload));
    }
}

// The length has to exceed 255 for the byte order to show well: 300 is 0x012c, so the header ends
// in 01 2c, where the reverse order would begin with 2c 01.
TEST(PacketCreate, HeaderIsBigEndianByteCountOfBody) {
    const std::string prefix = Packet::create("1.000000_abcdef01", "content", 0, 0, Json{{"text", ""}});
    // The first packet, with an empty text, measures everything around the padding. Its body is 92
    // bytes, which leaves 208 for the padding; each x is one byte and needs no escape, so the
    // second body is exactly 300.
    const std::size_t padding = 300 - (prefix.size() - Packet::HEADER_SIZE);
    const std::string packet =
        Packet::create("1.000000_abcdef01", "content", 0, 0, Json{{"text", std::string(padding, 'x')}});
    ASSERT_EQ(packet.size(), Packet::HEADER_SIZE + 300);
    EXPECT_EQ(packet.substr(0, 4), std::string("\x00\x00\x01\x2c", 4));
}

// Fixes the text to the byte, including the single space after each comma and colon. A change in
// spacing or escaping would still be valid JSON but would alter the packets' bytes and lengths.
TEST(WriteJson, ExactTextForm) {
    struct Case {
        const char* name;
        Json value;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"empty object", Json::object(), "{}"},
        {"empty array", Json::array(), "[]"},
        {"members in stored order", Json{{"b", 1}, {"a", Json::array({true, false, nullptr})}},
         R"({"b": 1, "a": [true, false, null]})"},
        {"chinese as raw bytes", "\xe7\x8e\xa9\xe5\xae\xb6", "\"\xe7\x8e\xa9\xe5\xae\xb6\""},
        {"four-byte character raw", "\xf0\x9f\x80\x84", "\"\xf0\x9f\x80\x84\""},
        {"non-ascii key", Json{{"玩家", 2}}, R"({"玩家": 2})"},
        {"line feed short form", "a\nb", R"("a\nb")"},
        {"all short forms", "\"\\\b\f\n\r\t", R"("\"\\\b\f\n\r\t")"},
        {"other control characters", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"solidus and delete raw", "/\x7f", "\"/\x7f\""},
        {"escape in key", Json{{"a\"b", 0}}, R"({"a\"b": 0})"},
        {"integers", Json::array({0, -5, std::numeric_limits<long long>::min(),
                                  std::numeric_limits<std::uint64_t>::max()}),
         "[0, -5, -9223372036854775808, 18446744073709551615]"},
        {"floats", Json::array({0.5, -2.25}), "[0.5, -2.25]"},
        {"pair and null seat", Json{{"selected_cell", Json::array({0, 0})}, {"2", nullptr}},
         R"({"selected_cell": [0, 0], "2": null})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(write_json(c.value), c.expected);
    }
}

// A value that cannot be written must fail here, on the sending side, rather than go out as a
// packet that the reader refuses.
TEST(WriteJson, ValuesWithoutTextFormThrow) {
    struct Case {
        const char* name;
        Json value;
    };
    // The text cases are byte sequences that strict UTF-8 forbids, tried as a bare value, as a key
    // and several levels down, so the check has to reach the whole tree. The others have no JSON
    // form at all: NaN, infinity and binary data.
    const std::vector<Case> cases = {
        {"lone FF", "\xff"},
        {"overlong slash", "\xc0\xaf"},
        {"encoded surrogate", "\xed\xa0\x80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80"},
        {"cut short", "ok \xe7\x8e"},
        {"bad key", Json{{"\xff", 1}}},
        {"deep inside", Json{{"players", Json{{"0", Json::array({"fine", "\xc3\x28"})}}}}},
        {"not a number", std::nan("")},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"binary", Json::binary({1, 2, 3})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(write_json(c.value), PacketError);
        EXPECT_THROW(Packet::create("1.000000_abcdef01", "content", 0, 0, c.value), PacketError);
    }
    // The type is text in the packet as well, so bad bytes in it are refused even when the payload
    // is fine.
    EXPECT_THROW(Packet::create("1.000000_abcdef01", "\xff", 0, 0, Json::object()), PacketError);
}

TEST(WriteJson, ReadsBackAsTheSameValue) {
    // Picks values that a careless writer or reader would alter: a quote, a reverse solidus and
    // control characters that need escapes, an empty array, and 0.1, which has no exact binary
    // form and comes back equal only if enough digits are written.
    const Json value = {{"type", "content"},
                        {"players", Json{{"0", Json::array({"玩家_1234", "a\"b\\c\n"})}, {"1", nullptr}}},
                        {"message", std::string("\x01/\x7f", 3)},
                        {"ratio", 0.1},
                        {"board", Json::array({Json::array({65536, 131072}), Json::array()})}};
    const Json back = parse_body(write_json(value));
    EXPECT_EQ(back, value);
    EXPECT_EQ(write_json(back), write_json(value));
}

TEST(Utf8, StrictDecoding) {
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
    };
    // The valid rows sit at the edges of each encoded length and on both sides of the surrogate
    // gap. Overlong rows spell a character in more bytes than it needs: c0 af decodes to 0x2f, a
    // plain solidus. In the last row the literal is split because the a and the letters after it
    // would otherwise be read as more hex digits of \x8e.
    const std::vector<Case> cases = {
        {"ascii with NUL", std::string("a\0b\x7f", 4), true},
        {"U+0080", "\xc2\x80", true},
        {"U+07FF", "\xdf\xbf", true},
        {"U+0800", "\xe0\xa0\x80", true},
        {"U+D7FF", "\xed\x9f\xbf", true},
        {"U+E000", "\xee\x80\x80", true},
        {"U+FFFF", "\xef\xbf\xbf", true},
        {"U+10000", "\xf0\x90\x80\x80", true},
        {"U+10FFFF", "\xf4\x8f\xbf\xbf", true},
        {"lone FF", "\xff", false},
        {"lone continuation", "\x80", false},
        {"overlong two bytes", "\xc0\xaf", false},
        {"overlong C1", "\xc1\xbf", false},
        {"overlong three bytes", "\xe0\x9f\xbf", false},
        {"overlong four bytes", "\xf0\x8f\xbf\xbf", false},
        {"surrogate D800", "\xed\xa0\x80", false},
        {"surrogate DFFF", "\xed\xbf\xbf", false},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false},
        {"F5 lead", "\xf5\x80\x80\x80", false},
        {"bad continuation", "\xc3\x28", false},
        {"cut at the end", "\xe7\x8e", false},
        {"cut before ascii", "\xe7\x8e" "abcdefgh", false},
    };
    // Also behind nine ASCII bytes, so the eight-at-a-time path runs first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
        EXPECT_EQ(is_valid_utf8("123456789" + c.bytes), c.valid);
        // With text behind it, a cut sequence meets an ASCII byte where a continuation is due
        // instead of the end of the input, and after a valid one the decoder must carry on
        // correctly.
        EXPECT_EQ(is_valid_utf8("123456789" + c.bytes + "123456789"), c.valid);
    }
}

TEST(EmptyValue, Table) {
    struct Case {
        const char* name;
        Json value;
        bool empty;
    };
    // Numbers are empty when they equal zero, whatever their type or sign. Arrays and objects are
    // judged by their size alone, never by what they hold, so the pair [0, 0], which is also a
    // possible selected_cell, is not empty.
    const std::vector<Case> cases = {
        {"null", nullptr, true},
        {"false", false, true},
        {"integer zero", 0, true},
        {"unsigned zero", 0u, true},
        {"float zero", 0.0, true},
        {"negative float zero", -0.0, true},
        {"empty text", "", true},
        {"empty array", Json::array(), true},
        {"empty object", Json::object(), true},
        {"true", true, false},
        {"one", 1, false},
        {"minus one", -1, false},
        {"half", 0.5, false},
        {"text", "a", false},
        {"pair of zeros", Json::array({0, 0}), false},
        {"array of null", Json::array({nullptr}), false},
        {"object with null member", Json{{"a", nullptr}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_empty_value(c.value), c.empty);
    }
}

// ---- Message ids -----------------------------------------------------------------------

// ^\d+\.\d{6}_[0-9a-f]{8}$ (std::regex trips a false -Wmaybe-uninitialized under ASan).
bool has_mid_form(std::string_view mid) {
    // The test for an empty piece is needed because find_first_not_of finds nothing wrong in one;
    // without it ".000000_abcdef01" would pass.
    auto digits = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    const auto point = mid.find('.');
    const auto bar = mid.find('_');
    // Seven places from point to bar leave room for exactly six digits: in "1.000000_abcdef01"
    // they stand at 1 and 8. The npos tests must come first, since npos + 7 wraps round to 6 and
    // would match a bar at that place.
    if (point == std::string_view::npos || bar == std::string_view::npos || bar != point + 7) return false;
    const std::string_view random = mid.substr(bar + 1);
    // Only the first point and the first bar were looked up. A second one ends up in one of these
    // pieces and fails its character check.
    return digits(mid.substr(0, point)) && digits(mid.substr(point + 1, 6)) && random.size() == 8 &&
           random.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Tests the checker before the mids rely on it. Each bad form departs from a good one in a single
// way, such as five or seven fraction digits, no seconds, capital hex digits, or a random part one
// digit too short or too long.
TEST(MakeMid, FormCheckItself) {
    for (const char* good : {"1.000000_abcdef01", "1700000000.123456_0badf00d"}) EXPECT_TRUE(has_mid_form(good)) << good;
    for (const char* bad : {"1.00000_abcdef01", "1.0000000_abcdef01", ".000000_abcdef01", "1.000000_ABCDEF01",
                            "1.000000_abcdef0", "1.000000_abcdef012", "1,000000_abcdef01", "1.000000-abcdef01"})
        EXPECT_FALSE(has_mid_form(bad)) << bad;
}

// Checks three things apart: the form of each mid, that no whole mid repeats, and that the part
// before the bar is the current time in seconds.
TEST(MakeMid, FormNowAndFreshEveryTime) {
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::set<std::string> seen;
    std::set<std::string> random_parts;
    for (int i = 0; i < 1000; ++i) {
        const std::string mid = Packet::make_mid();
        ASSERT_TRUE(has_mid_form(mid)) << mid;
        seen.insert(mid);
        // The random parts are also collected alone, because the time in front could keep whole
        // mids distinct even if the random part never changed.
        random_parts.insert(mid.substr(mid.find('_') + 1));
    }
    EXPECT_EQ(seen.size(), 1000u);
    // 1000 draws of 32 bits all but never collide; a stuck generator would.
    EXPECT_GE(random_parts.size(), 999u);
    const std::string mid = Packet::make_mid();
    // Everything before the bar is read as one decimal number of seconds since the epoch. The
    // minute of slack covers a slow run while still catching a wrong unit or a wrong starting
    // point.
    EXPECT_NEAR(std::stod(mid.substr(0, mid.find('_'))), now, 60.0);
}

// Guards against a generator that starts from the same state in each thread. Whole sequences of 50
// are compared, so a single chance match does not fail the test.
TEST(MakeMid, ThreadsDrawDifferentRandomParts) {
    auto draw = [](std::vector<std::string>& out) {
        for (int i = 0; i < 50; ++i) {
            const std::string mid = Packet::make_mid();
            out.push_back(mid.substr(mid.find('_') + 1));
        }
    };
    std::vector<std::string> first, second;
    // std::ref is needed because std::thread copies its arguments. Each thread fills its own
    // vector, and both are joined before the vectors are read, so no lock is needed.
    std::thread a(draw, std::ref(first));
    std::thread b(draw, std::ref(second));
    a.join();
    b.join();
    EXPECT_NE(first, second);
}

// ---- Reading ---------------------------------------------------------------------------

enum class Outcome { Value, NoMessage, Error };

struct ReadCase {
    const char* name;
    std::string stream;  // everything the peer writes before it closes
    Outcome outcome;
    // Looked at only when the outcome is Value; the failing cases leave it out.
    Json value = nullptr;
};

// The whole stream is written and the writer closed before the first read. A packet cut short
// therefore meets the end of the stream instead of waiting for bytes that never come.
void expect_read(const ReadCase& c) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    pair.write(c.stream);
    pair.close_writer();
    switch (c.outcome) {
        case Outcome::Value: {
            EXPECT_EQ(Packet::receive(pair.reader), c.value);
            break;
        }
        case Outcome::NoMessage: EXPECT_THROW(Packet::receive(pair.reader), NoMessage); break;
        case Outcome::Error: EXPECT_THROW(Packet::receive(pair.reader), PacketError); break;
    }
}

TEST(PacketReceive, Outcomes) {
    const std::string object = R"({"type": "exit", "payload": {}})";
    const Json object_value = {{"type", "exit"}, {"payload", Json::object()}};
    // A stream that ends early, a zero length, or text that is not exactly one JSON value gives
    // NoMessage; bytes that are not UTF-8 give PacketError. The UTF-8 fault wins when both apply:
    // {} followed by x is NoMessage, but {} followed by ff is PacketError. A byte order mark is
    // valid UTF-8, so it falls in the first group. Only JSON's four white space characters may
    // surround the value, which leaves out the form feed.
    const std::vector<ReadCase> cases = {
        {"nothing at all", "", Outcome::NoMessage},
        {"length zero", header_for(0), Outcome::NoMessage},
        {"closed after 3 header bytes", std::string("\x00\x00\x00", 3), Outcome::NoMessage},
        {"closed inside the body", header_for(40) + object.substr(0, 20), Outcome::NoMessage},
        {"object", framed(object), Outcome::Value, object_value},
        {"empty object", framed("{}"), Outcome::Value, Json::object()},
        {"array", framed("[1]"), Outcome::Value, Json::array({1})},
        {"text", framed(R"("hello")"), Outcome::Value, "hello"},
        {"number", framed("0"), Outcome::Value, 0},
        {"null", framed("null"), Outcome::Value, nullptr},
        {"white space around", framed(" \t\r\n" + object + " \t\n\r"), Outcome::Value, object_value},
        {"letter after", framed(object + "x"), Outcome::NoMessage},
        {"second object after", framed(object + "{}"), Outcome::NoMessage},
        {"form feed after", framed(object + "\f"), Outcome::NoMessage},
        {"NUL after", framed(object + std::string(1, '\0')), Outcome::NoMessage},
        {"byte order mark before", framed("\xef\xbb\xbf" + object), Outcome::NoMessage},
        {"not JSON", framed(R"({"type": )"), Outcome::NoMessage},
        {"raw line feed in text", framed("[\"a\nb\"]"), Outcome::NoMessage},
        {"raw chinese", framed(R"({"id": "玩家"})"), Outcome::Value, Json{{"id", "\xe7\x8e\xa9\xe5\xae\xb6"}}},
        {"escaped chinese", framed(R"({"id": "\u73a9\u5bb6"})"), Outcome::Value, Json{{"id", "玩家"}}},
        {"lone FF", framed("\xff"), Outcome::Error},
        {"overlong slash", framed("{\"id\": \"\xc0\xaf\"}"), Outcome::Error},
        {"encoded surrogate", framed("{\"id\": \"\xed\xa0\x80\"}"), Outcome::Error},
        {"above U+10FFFF", framed("{\"id\": \"\xf4\x90\x80\x80\"}"), Outcome::Error},
        {"bad UTF-8 outside JSON", framed("{}\xff"), Outcome::Error},
    };
    for (const ReadCase& c : cases) expect_read(c);
}

TEST(PacketReceive, BodyLengthLimits) {
    const std::string prefix = R"({"pad": ")";
    // The nine bytes of the prefix and the two that close the text and the object leave 65525 for
    // the padding, the same 65536 - 11 as in the expected value below.
    const std::string largest = prefix + std::string(65536 - prefix.size() - 2, 'x') + "\"}";
    ASSERT_EQ(largest.size(), 65536u);
    expect_read({"65536 bytes", framed(largest), Outcome::Value, Json{{"pad", std::string(65536 - 11, 'x')}}});
    EXPECT_EQ(header_for(65536), std::string("\x00\x01\x00\x00", 4));

    // A refused length leaves the body where it is.
    for (const std::uint32_t length : {0u, 65537u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        SocketPair pair;
        pair.write(header_for(length) + "REMAINDER");
        // The writer is still open and far fewer bytes than announced have come, so the refusal
        // must rest on the header alone. 0xFFFFFFFF would be -1 in a signed 32-bit integer and
        // slip under an upper limit.
        EXPECT_THROW(Packet::receive(pair.reader), NoMessage);
        EXPECT_EQ(pair.pending(), "REMAINDER");
    }
}

// Two packets sent back to back arrive as one run of bytes. Reading even one byte past the first
// would leave the next call without a proper header.
TEST(PacketReceive, TakesExactlyOnePacketFromTheStream) {
    const std::string first = Packet::create("1.000000_abcdef01", "connect", 0, 0, Json{{"players", Json::object()}});
    const std::string second = Packet::create("1.000000_abcdef02", "connect", 0, 0, Json{{"type", "connect"}});
    SocketPair pair;
    pair.write(first + second);
    const Json got = Packet::receive(pair.reader);
    EXPECT_EQ(got["mid"], "1.000000_abcdef01");
    EXPECT_EQ(pair.pending(), second);
}

TEST(PacketReceive, NestingLimit) {
    struct Case {
        const char* name;
        std::string body;
        bool accepted;
    };
    // A hundred brackets inside a text are over the limit if counted blindly, but they open
    // nothing.
    const std::string deep_text = R"({"a": ")" + std::string(100, '[') + R"("})";
    // Depth is the number of brackets open at once, not the total. Two siblings of 40 inside an
    // array reach 41 and pass, while 64 levels inside one more array reach 65 and fail. The escape
    // rows check where a text ends: an escaped quote does not close it, but a quote after an
    // escaped reverse solidus does, so the arrays behind it count.
    const std::vector<Case> cases = {
        {"64 arrays", nested_arrays(Packet::MAX_DEPTH), true},
        {"65 arrays", nested_arrays(Packet::MAX_DEPTH + 1), false},
        {"64 objects", nested_objects(Packet::MAX_DEPTH), true},
        {"65 objects", nested_objects(Packet::MAX_DEPTH + 1), false},
        {"32000 brackets", nested_arrays(32000), false},
        {"brackets inside a text", deep_text, true},
        {"after an escaped quote", R"(["\")" + std::string(100, '{') + R"("])", true},
        {"after an escaped reverse solidus", R"(["\\", )" + nested_arrays(Packet::MAX_DEPTH) + "]", false},
        {"siblings do not add up", "[" + nested_arrays(40) + ", " + nested_arrays(40) + "]", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        pair.write(framed(c.body));
        if (!c.accepted) {
            EXPECT_THROW(parse_body(c.body), NoMessage);
            EXPECT_THROW(Packet::receive(pair.reader), NoMessage);
            // A refused body has no value to compare, and parsing it again below would throw
            // outside an expectation.
            continue;
        }
        const Json direct = parse_body(c.body);
        const Json received = Packet::receive(pair.reader);
        // An accepted value can be copied and written without trouble.
        EXPECT_EQ(write_json(Json(received)), write_json(direct));
    }
}

// Nothing is written and the writer stays open, so there is no end of stream to report as
// NoMessage. A read that fails must be told apart from a peer that left.
TEST(PacketReceive, ReadFailureIsNetError) {
    SocketPair pair(50ms);
    EXPECT_THROW(Packet::receive(pair.reader), NetError);
}

TEST(RecvExact, GathersPiecesAndDropsAShortRead) {
    {
        SocketPair pair;
        // The pause makes it likely that the first read gets only two of the five bytes, so
        // recv_exact has to keep reading until it has them all.
        std::thread writer([&] {
            pair.write("ab");
            std::this_thread::sleep_for(20ms);
            pair.write("cde");
        });
        const auto got = Packet::recv_exact(pair.reader, 5);
        writer.join();
        EXPECT_EQ(got, "abcde");
    }
    {
        SocketPair pair;
        pair.write("abc");
        pair.close_writer();
        // Three of five bytes followed by the end of the stream are thrown away, not returned as a
        // shorter text.
        EXPECT_THROW(Packet::recv_exact(pair.reader, 5), NoMessage);
    }
}

// ---- Sending ---------------------------------------------------------------------------

TEST(PacketSend, WritesTheWholePacketAndReturnsItsMid) {
    SocketPair pair;
    const Json payload = {{"id", "玩家_1234"}, {"room", "1700000000"}};
    // The mid is made inside send, so the expected bytes can only be built afterwards from the one
    // it returns. Reading exactly that many bytes and then finding nothing pending shows that no
    // more was written.
    const std::string mid = Packet::send(pair.writer, "connect", payload);
    const std::string expected = Packet::create(mid, "connect", 0, 0, payload);
    EXPECT_EQ(Packet::recv_exact(pair.reader, expected.size()), expected);
    EXPECT_EQ(pair.pending(), "");

    // Each copy of a broadcast gets its own mid.
    EXPECT_NE(Packet::send(pair.writer, "connect", payload), mid);
}

// The packet has to be complete before its first byte is written. A header or part of a body left
// in the stream would make the reader take later packets at the wrong place.
TEST(PacketSend, BuildErrorRaisesAndWritesNothing) {
    SocketPair pair;
    EXPECT_THROW(Packet::send(pair.writer, "content", Json{{"message", "\xed\xa0\x80"}}), PacketError);
    EXPECT_EQ(pair.pending(), "");
}

TEST(PacketSend, ClosedPeerIsANetErrorWithoutSigpipe) {
    SocketPair pair;
    pair.reader.close();
    // Without MSG_NOSIGNAL this would end the test process. A Unix pair fails the first
    // send; over loopback TCP (Windows) the first may still go out and the peer's reset
    // fails the next ones.
    bool failed = false;
    // Up to 50 tries with 10 ms between them give a late reset about half a second to arrive. The
    // loop ends at the first NetError; an exception of another type would escape and fail the
    // test.
    for (int attempt = 0; attempt < 50 && !failed; ++attempt) {
        try {
            Packet::send(pair.writer, "exit", Json::object());
            std::this_thread::sleep_for(10ms);
        } catch (const NetError&) {
            failed = true;
        }
    }
    EXPECT_TRUE(failed);
    // The failure must last: once a send has failed, the next one fails too instead of seeming to
    // succeed.
    EXPECT_THROW(Packet::send(pair.writer, "exit", Json::object()), NetError);
}

// Runs on one thread: the kernel completes the connect against the listening socket's queue, so
// the accept can come after it. Port 0 lets the system choose a free port, which local_port then
// reports.
TEST(PacketSend, LoopbackTcpRoundTrip) {
    Socket listener(rawsock::tcp_socket());
    ASSERT_EQ(rawsock::bind(listener.fd(), rawsock::loopback_address(0)), 0);
    ASSERT_EQ(rawsock::listen(listener.fd(), 1), 0);
    Socket client = Socket::connect_tcp("127.0.0.1", listener.local_port(), 2s);
    std::string peer;
    Socket server = listener.accept(peer);
    server.set_send_timeout(2s);
    // Bounds the receives below, so a lost packet fails the test instead of hanging it.
    server.set_receive_timeout(5s);

    const Json payload = {{"reason", "host_exit"}};
    Packet::send(client, "kill", payload);
    const Json got = Packet::receive(server);
    EXPECT_EQ(got["type"], "kill");
    EXPECT_EQ(got["seq"], 0);
    EXPECT_EQ(got["ack"], 0);
    EXPECT_EQ(got["payload"], payload);

    client.close();
    // A close between two packets is the normal end of a connection and gives NoMessage, just as a
    // close inside a packet does.
    EXPECT_THROW(Packet::receive(server), NoMessage);
}

}  // namespace
