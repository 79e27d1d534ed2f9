// WebSocket on the server's side: the upgrade's checks, and the frames a client sends,
// written here by hand (masked, in any length form) and fed in any cuts.
#include <gtest/gtest.h>

#include <string>

#include "wire/websocket.h"

namespace {

using namespace std::string_literals;

// Plays the browser's part against the server's WebSocket code. Frames built by client_frame, bad
// ones included, go into a WebSocketReader, which gives back finished messages, replies to send
// and a closed flag, or throws a WebSocketError carrying a close code. Frames the server writes
// are compared with their exact bytes. For the upgrade, a browser's request is built with one
// field changed and the outcome is read as a status, 101 when accepted. A reader keeps unfinished
// input between feeds, so each separate stream needs a new one.
constexpr std::uint8_t FIN = 0x80;
constexpr std::uint8_t TEXT = 0x1;
constexpr std::uint8_t CONTINUATION = 0x0;
constexpr std::uint8_t CLOSE = 0x8;
constexpr std::uint8_t PING = 0x9;
constexpr std::uint8_t PONG = 0xA;
constexpr char MASK_KEY[] = "\x37\xfa\x21\x3d";

// A frame as a client sends it. length_bytes forces the length's form (0: 7 bits, 2: 16
// bits, 8: 64 bits); by default the shortest.
std::string client_frame(std::uint8_t first, std::string_view payload, bool masked = true, int length_bytes = -1,
                         std::uint64_t stated_length = UINT64_MAX) {
    // A stated length lets the header claim more than the payload holds; UINT64_MAX stands for no
    // claim, and the real size is used.
    const std::uint64_t length = stated_length == UINT64_MAX ? payload.size() : stated_length;
    // The 7-bit field holds lengths only up to 125, since 126 and 127 in it announce the longer
    // forms. So 126 takes the 16-bit form and 65536 the 64-bit one.
    if (length_bytes < 0) length_bytes = length < 126 ? 0 : length <= 0xFFFF ? 2 : 8;
    std::string frame(1, static_cast<char>(first));
    const char mask_bit = masked ? '\x80' : '\0';
    if (length_bytes == 0) frame.push_back(static_cast<char>(mask_bit | length));
    if (length_bytes == 2) frame.push_back(static_cast<char>(mask_bit | 126));
    if (length_bytes == 8) frame.push_back(static_cast<char>(mask_bit | 127));
    // The length goes out highest byte first: 300 is 0x012C and becomes 01, 2C. In the 7-bit form
    // the loop does not run.
    for (int i = length_bytes - 1; i >= 0; --i) frame.push_back(static_cast<char>(length >> (8 * i)));
    // The count is given because the array also holds the literal's closing NUL, which is no part
    // of the key.
    if (masked) frame.append(MASK_KEY, 4);
    for (std::size_t i = 0; i < payload.size(); ++i)
        frame.push_back(static_cast<char>(payload[i] ^ (masked ? MASK_KEY[i % 4] : 0)));
    return frame;
}

std::string text_frame(std::string_view text) { return client_frame(FIN | TEXT, text); }

// The close code a reader ends with on `bytes`, fed whole; 0 when it takes them.
int failure_code(const std::string& bytes) {
    WebSocketReader reader;
    try {
        reader.feed(bytes);
        // An unfinished frame gives 0 as well, because the reader waits for the rest. A code from
        // a cut-off frame therefore shows that the bytes fed were enough to refuse it.
        return 0;
    } catch (const WebSocketError& error) {
        return error.code();
    }
}

TEST(WebSocketReader, GivesTheSameMessagesHoweverTheBytesAreCut) {
    // One text message comes in two fragments with a ping between them, which the protocol allows
    // for control frames. The empty message and the one of 300 bytes add a frame without payload
    // and a 16-bit length.
    const std::string stream = text_frame("{\"type\": \"connect\"}") + client_frame(TEXT, "\xe7\x8e") +
                               client_frame(FIN | PING, "are you there") + client_frame(FIN | CONTINUATION, "\xa9 seat") +
                               text_frame("") + text_frame(std::string(300, 'x'));
    // A cut of 1 splits every header, mask key and character, while the largest cut feeds the
    // whole stream at once.
    for (std::size_t cut = 1; cut <= stream.size(); ++cut) {
        WebSocketReader reader;
        std::vector<std::string> messages;
        std::string replies;
        for (std::size_t at = 0; at < stream.size(); at += cut) {
            auto input = reader.feed(std::string_view(stream).substr(at, cut));
            // A feed may finish no message or several, so the results are gathered over the whole
            // stream before they are compared.
            messages.insert(messages.end(), input.messages.begin(), input.messages.end());
            replies += input.replies;
            EXPECT_FALSE(input.closed);
        }
        // The character split across fragments is whole in the message; the ping between
        // them is answered at once with its own payload.
        const std::vector<std::string> expected = {"{\"type\": \"connect\"}", "\xe7\x8e\xa9 seat", "",
                                                   std::string(300, 'x')};
        ASSERT_EQ(messages, expected) << "cut every " << cut;
        // 0x8a is FIN with PONG, and 0x0d is the 13 bytes of the ping's payload, without a mask
        // bit because the server is answering.
        ASSERT_EQ(replies, "\x8a\x0d"s + "are you there") << "cut every " << cut;
    }
}

TEST(WebSocketReader, TakesMessagesUpTo64KiBInEveryLengthForm) {
    // The sizes stand on both sides of each change of form, 125 to 126 and 65535 to 65536, and the
    // last is also the limit itself.
    for (const std::size_t size : {0u, 125u, 126u, 65535u, 65536u}) {
        WebSocketReader reader;
        const auto input = reader.feed(text_frame(std::string(size, 'a')));
        ASSERT_EQ(input.messages.size(), 1u) << size;
        EXPECT_EQ(input.messages[0].size(), size);
    }
    // Fragments that add up to exactly the limit.
    WebSocketReader reader;
    // 40000 + 25536 = 65536, so the limit counts the message as a whole and not each frame.
    const auto input = reader.feed(client_frame(TEXT, std::string(40000, 'a')) +
                                   client_frame(FIN | CONTINUATION, std::string(25536, 'b')));
    ASSERT_EQ(input.messages.size(), 1u);
    EXPECT_EQ(input.messages[0].size(), 65536u);
}

TEST(WebSocketReader, RefusesAMessagePast64KiBFromItsHeaderAlone) {
    // Only the header is fed: the reader refuses before any payload comes, so it never
    // holds more than the limit.
    const std::string too_long = client_frame(FIN | TEXT, "", true, 8, 65537);
    EXPECT_EQ(failure_code(too_long), close_code::too_big);
    // This is the largest length with its top bit clear, so it is well formed and is refused for
    // its size alone.
    EXPECT_EQ(failure_code(client_frame(FIN | TEXT, "", true, 8, UINT64_MAX >> 1)), close_code::too_big);
    // A 64-bit length with its top bit set is no length at all.
    EXPECT_EQ(failure_code(client_frame(FIN | TEXT, "", true, 8, std::uint64_t{1} << 63)), close_code::protocol_error);

    const std::string first = client_frame(TEXT, std::string(65000, 'a'));
    // 65000 + 537 = 65537, one byte too many, and the second header is enough to tell.
    EXPECT_EQ(failure_code(first + client_frame(FIN | CONTINUATION, "", true, 2, 537)), close_code::too_big);
    // Many small fragments past the limit.
    std::string fragments = client_frame(TEXT, "");
    // After 65 fragments the message has 65000 bytes, and the 66th would make 66000. None of them
    // has FIN, so the refusal cannot wait for the message to end.
    for (int i = 0; i < 70; ++i) fragments += client_frame(CONTINUATION, std::string(1000, 'f'));
    EXPECT_EQ(failure_code(fragments), close_code::too_big);
}

TEST(WebSocketReader, EndsTheConnectionAtTheFirstFrameItDoesNotTake) {
    const struct {
        std::string bytes;
        int code;
        const char* why;
    } cases[] = {
        {client_frame(FIN | TEXT, "hello", false), close_code::protocol_error, "unmasked"},
        {client_frame(FIN | PING, "", false), close_code::protocol_error, "unmasked ping"},
        {client_frame(FIN | 0x2, "\x01\x02"), close_code::unsupported_data, "binary"},
        {client_frame(FIN | 0x40 | TEXT, "x"), close_code::protocol_error, "RSV1 (no extension agreed)"},
        {client_frame(FIN | 0x20 | TEXT, "x"), close_code::protocol_error, "RSV2"},
        {client_frame(FIN | 0x10 | TEXT, "x"), close_code::protocol_error, "RSV3"},
        {client_frame(FIN | 0x3, "x"), close_code::protocol_error, "reserved data opcode"},
        {client_frame(FIN | 0xB, "x"), close_code::protocol_error, "reserved control opcode"},
        {client_frame(FIN | CONTINUATION, "x"), close_code::protocol_error, "continuation without a message"},
        {client_frame(TEXT, "a") + text_frame("b"), close_code::protocol_error, "a message inside a message"},
        {client_frame(PING, "x"), close_code::protocol_error, "fragmented ping"},
        {client_frame(FIN | PING, std::string(126, 'p')), close_code::protocol_error, "ping of 126 bytes"},
        {client_frame(FIN | TEXT, "short", true, 2), close_code::protocol_error, "16-bit length under 126"},
        {client_frame(FIN | TEXT, std::string(300, 'a'), true, 8), close_code::protocol_error, "64-bit length under 64 KiB"},
        {text_frame("\xc0\xaf"), close_code::invalid_data, "overlong UTF-8"},
        {text_frame("\xed\xa0\x80"), close_code::invalid_data, "a surrogate"},
        {text_frame("caf\xc3"), close_code::invalid_data, "a cut character"},
        {client_frame(TEXT, "\xe7") + client_frame(FIN | CONTINUATION, "x"), close_code::invalid_data,
         "a character cut across fragments"},
        {client_frame(FIN | CLOSE, "\x03"), close_code::protocol_error, "close with one byte"},
        {client_frame(FIN | CLOSE, "\x03\xed"), close_code::protocol_error, "close code 1005"},
        {client_frame(FIN | CLOSE, "\x03\xee"), close_code::protocol_error, "close code 1006"},
        {client_frame(FIN | CLOSE, "\x00\x01"s), close_code::protocol_error, "close code 1"},
        {client_frame(FIN | CLOSE, "\x13\x88"), close_code::protocol_error, "close code 5000"},
        {client_frame(FIN | CLOSE, "\x03\xe8\xff"), close_code::invalid_data, "close reason not UTF-8"},
    };
    // Close codes travel highest byte first: \x03\xed is 3 × 256 + 237 = 1005. The last row
    // carries 1000, which is a valid code, so only its reason can fail.
    for (const auto& c : cases) EXPECT_EQ(failure_code(c.bytes), c.code) << c.why;
    // An unmasked frame is refused at its second byte.
    EXPECT_EQ(failure_code(client_frame(FIN | TEXT, "hello", false).substr(0, 2)), close_code::protocol_error);
}

TEST(WebSocketReader, AnswersACloseAndReadsNothingAfterIt) {
    WebSocketReader reader;
    // The close carries 0x03e9, which is 1001, and a reason. The text behind it arrives in the
    // same feed and must still be ignored.
    auto input = reader.feed(text_frame("last") + client_frame(FIN | CLOSE, "\x03\xe9going") + text_frame("after"));
    EXPECT_EQ(input.messages, std::vector<std::string>{"last"});
    // The reply holds two bytes, the code without the reason.
    EXPECT_EQ(input.replies, "\x88\x02\x03\xe9");  // the same code back
    EXPECT_TRUE(input.closed);
    // An open reader would throw on this unmasked frame. After a close the bytes are not examined,
    // so nothing is thrown.
    input = reader.feed(client_frame(FIN | TEXT, "even unmasked", false));
    EXPECT_TRUE(input.messages.empty());
    EXPECT_TRUE(input.closed);

    WebSocketReader silent;
    input = silent.feed(client_frame(FIN | CLOSE, ""));
    // A close without a code is answered by one without a code. The s suffix keeps the zero byte,
    // where a plain literal would end.
    EXPECT_EQ(input.replies, "\x88\x00"s);
    EXPECT_TRUE(silent.closed());
    // A pong needs no answer.
    EXPECT_EQ(WebSocketReader().feed(client_frame(FIN | PONG, "x")).replies, "");
}

TEST(WebSocketFrames, AreWholeUnmaskedAndInTheShortestLengthForm) {
    const struct {
        std::size_t size;
        // Headers with zero bytes in them need the s suffix, or the string would stop at the first
        // one.
        std::string header;
    } cases[] = {
        {0, "\x81\x00"s},
        {125, "\x81\x7d"},
        {126, "\x81\x7e\x00\x7e"s},
        {65535, "\x81\x7e\xff\xff"},
        {65536, "\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00"s},
    };
    for (const auto& c : cases) {
        // 0x81 is FIN with TEXT. The second byte has no mask bit, so it is the plain length, or
        // 0x7e or 0x7f before a longer one.
        EXPECT_EQ(websocket_frame_header(WebSocketOpcode::text, c.size), c.header) << c.size;
        const std::string frame = websocket_frame(WebSocketOpcode::text, std::string(c.size, 'z'));
        EXPECT_EQ(frame.size(), c.header.size() + c.size);
    }
    // 0x03f1 is 3 × 256 + 241 = 1009.
    EXPECT_EQ(websocket_close_frame(close_code::too_big), "\x88\x02\x03\xf1");
    EXPECT_EQ(websocket_frame(WebSocketOpcode::ping, "p"), "\x89\x01p");

    // Writing keeps the bounds that reading enforces: 65536 bytes for a message, 125 for a control
    // frame, and text only as valid UTF-8.
    EXPECT_THROW(websocket_frame_header(WebSocketOpcode::text, 65537), PacketError);
    EXPECT_THROW(websocket_frame_header(WebSocketOpcode::pong, 126), PacketError);
    EXPECT_THROW(websocket_frame(WebSocketOpcode::text, "\xff"), PacketError);
}

// The upgrade a browser sends for a page it loaded from 192.168.1.5:1145, with one field
// changed, added or (with an empty value) left out.
HttpRequest upgrade_request(const std::string& name = "", const std::string& value = "",
                            const std::string& request_line = "GET /socket HTTP/1.1") {
    std::vector<std::pair<std::string, std::string>> fields = {
        {"Host", "192.168.1.5:1145"},
        {"Connection", "Upgrade"},
        {"Upgrade", "websocket"},
        {"Origin", "http://192.168.1.5:1145"},
        {"Sec-WebSocket-Version", "13"},
        {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
        {"User-Agent", "Mozilla/5.0"},
    };
    bool replaced = false;
    for (auto& field : fields)
        if (field.first == name) field.second = value, replaced = true;
    // A field that is not in the list is added at its end. Without a name nothing is replaced or
    // added, which gives the plain request that is accepted.
    if (!replaced && !name.empty()) fields.emplace_back(name, value);
    std::string head = request_line + "\r\n";
    for (const auto& [field_name, field_value] : fields)
        if (!field_value.empty()) head += field_name + ": " + field_value + "\r\n";
    return parse_request_head(head + "\r\n");
}

// The same request for a page loaded from `host`: Host and Origin agree.
HttpRequest with_host(const std::string& host) {
    // upgrade_request changes one field only, so Origin is set there and Host afterwards in the
    // parsed request, where field names are in lower case.
    HttpRequest request = upgrade_request("Origin", "http://" + host);
    for (auto& field : request.headers)
        if (field.first == "host") field.second = host;
    return request;
}

// A refusal comes as an HttpError, so a normal return from accept_upgrade counts as 101.
int upgrade_status(const HttpRequest& request, int port = 1145) {
    try {
        accept_upgrade(request, port);
        return 101;
    } catch (const HttpError& error) {
        return error.status();
    }
}

TEST(WebSocketUpgrade, AnswersABrowserOfThisRoomsPage) {
    // The accept value follows from the key alone, so with a fixed key the whole reply can be
    // compared.
    EXPECT_EQ(accept_upgrade(upgrade_request(), 1145),
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
    EXPECT_TRUE(wants_upgrade(upgrade_request()));
    // Such a request counts as an attempt to upgrade, yet accept_upgrade refuses it with 403 for
    // its missing Upgrade field.
    EXPECT_TRUE(wants_upgrade(upgrade_request("Upgrade", "")));  // a key alone
    EXPECT_FALSE(wants_upgrade(parse_request_head("GET / HTTP/1.1\r\nHost: 192.168.1.5:1145\r\n\r\n")));
    const struct {
        std::string name, value;
    } accepted[] = {
        {"Connection", "keep-alive, Upgrade"},
        {"Connection", "upgrade"},
        {"Upgrade", "WebSocket"},
        {"Content-Length", "0"},
        {"Sec-WebSocket-Protocol", "chat"},  // none is chosen; the page sees that
    };
    // Connection is read as a list of tokens, and letter case does not matter in it or in Upgrade.
    for (const auto& c : accepted) EXPECT_EQ(upgrade_status(upgrade_request(c.name, c.value)), 101) << c.name;
    for (const char* host : {"127.0.0.1:1145", "0.0.0.0:1145", "255.255.255.255:1145", "localhost:1145"})
        EXPECT_EQ(upgrade_status(with_host(host)), 101) << host;
    // On port 80 a browser leaves the port out of both.
    EXPECT_EQ(upgrade_status(with_host("10.0.0.2"), 80), 101);
    // The default port may also be written out, as long as Host and Origin both do so.
    EXPECT_EQ(upgrade_status(with_host("10.0.0.2:80"), 80), 101);
}

TEST(WebSocketUpgrade, RefusesEveryOtherRequestWith403) {
    const struct {
        std::string name, value;
        const char* why;
    } cases[] = {
        {"Upgrade", "", "no Upgrade"},
        {"Upgrade", "h2c", "an upgrade to HTTP/2"},
        {"Connection", "", "no Connection"},
        {"Connection", "keep-alive", "Connection without upgrade"},
        {"Connection", "upgrades", "a longer token"},
        {"Sec-WebSocket-Version", "8", "an old version"},
        {"Sec-WebSocket-Version", "", "no version"},
        {"Sec-WebSocket-Version", "13, 8", "a list of versions"},
        {"Sec-WebSocket-Key", "", "no key"},
        {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25j", "a key of 15 bytes"},
        {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ", "a key without padding"},
        {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZSE/", "a key of 18 bytes"},
        {"Content-Length", "5", "a body"},
        {"Transfer-Encoding", "chunked", "a chunked body"},
        {"Origin", "", "no Origin"},
        {"Origin", "null", "an opaque origin"},
        {"Origin", "http://evil.example", "a page elsewhere"},
        {"Origin", "https://192.168.1.5:1145", "another scheme"},
        {"Origin", "http://192.168.1.5:1146", "another port"},
        {"Origin", "http://192.168.1.5:1145/", "a path after the origin"},
        {"Origin", "http://192.168.1.50:1145", "another address"},
        {"Origin", "HTTP://192.168.1.5:1145", "not as a browser writes it"},
        {"Host", "", "no Host"},
    };
    // The request is accepted when unchanged, so a 403 can only come from the one field its row
    // alters.
    for (const auto& c : cases) EXPECT_EQ(upgrade_status(upgrade_request(c.name, c.value)), 403) << c.why;
    // Hosts that are not this room by number, each with the Origin that matches it, so
    // only the Host decides. A page that renamed itself to reach this machine (DNS
    // rebinding) has a matching Origin, but a name for its Host.
    for (const char* host : {"tilora.example:1145", "192.168.1.5:1146", "192.168.1.5", "192.168.1.5:01145",
                             "192.168.1.5:", "192.168.1.5:+1145", "192.168.001.5:1145", "192.168.1:1145",
                             "192.168.1.256:1145", "1.2.3.4.5:1145", "[::1]:1145", "LOCALHOST:1145",
                             "0x7f.0.0.1:1145", "192.168.1.5:99999"})
        EXPECT_EQ(upgrade_status(with_host(host)), 403) << host;
    EXPECT_EQ(upgrade_status(upgrade_request("", "", "POST /socket HTTP/1.1")), 403);
    EXPECT_EQ(upgrade_status(upgrade_request("", "", "GET /socket HTTP/1.0")), 403);
    // Host and Origin agree with each other on 1145, but the room is on 1146, so their agreement
    // is not enough.
    EXPECT_EQ(upgrade_status(upgrade_request(), 1146), 403);
}

}  // namespace
