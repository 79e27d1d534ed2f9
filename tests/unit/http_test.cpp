// HTTP on the room's port without sockets: telling requests from packets, the request
// head's checks, and the responses from the web client's files.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "wire/http.h"
#include "wire/packet.h"
#include "wire/web_files.h"

namespace {

using namespace std::string_literals;

// Follows a request from its first bytes to the response without opening a socket. sniff_protocol
// tells HTTP from game packets, head_length finds where the head ends, parse_request_head checks
// it or throws HttpError, and http_response answers from the web file table. The helpers mirror
// that path: head_of builds a head, status_of turns a refusal into its number, and respond runs a
// request line through parser and responder. parse_response then splits the raw bytes so that
// fields and body can be checked one by one.
TEST(SniffProtocol, TellsRequestsFromPacketsByTheirFirstBytes) {
    const std::string sixteen_letters(MAX_METHOD_LENGTH, 'M');
    // Capital letters with no space yet stay undecided, up to MAX_METHOD_LENGTH of them. A space
    // after at least one letter settles for HTTP, and any other byte, or one letter too many,
    // settles for a packet.
    const struct {
        std::string first;
        FirstBytes expected;
    } cases[] = {
        {"", FirstBytes::need_more},
        {"G", FirstBytes::need_more},
        {"GET", FirstBytes::need_more},
        {"GET ", FirstBytes::http},
        {"GET / HTTP/1.1\r\n", FirstBytes::http},
        {"HEAD ", FirstBytes::http},
        {"POST /x", FirstBytes::http},
        {"OPTIONS * HTTP/1.1", FirstBytes::http},
        {sixteen_letters, FirstBytes::need_more},
        {sixteen_letters + " ", FirstBytes::http},
        {sixteen_letters + "M ", FirstBytes::packet},  // longer than any method
        {"\0\0\0\x40"s, FirstBytes::packet},             // a packet's length header
        {"\0"s, FirstBytes::packet},
        {"get ", FirstBytes::packet},
        {" GET", FirstBytes::packet},
        {"GE T", FirstBytes::http},                      // "GE" is a token; the head then decides
        {"G3T ", FirstBytes::packet},
        {"GET\r\n", FirstBytes::packet},
        {"{\"mid\"", FirstBytes::packet},
        {"\x16\x03\x01", FirstBytes::packet},             // TLS
    };
    for (const auto& c : cases)
        EXPECT_EQ(sniff_protocol(c.first), c.expected) << "first bytes \"" << c.first << "\"";
    // A packet the game writes is told at its first byte.
    const std::string packet = Packet::create("1700000000.000000_0a1b2c3d", "connect", 0, 0, Json::object());
    // The packet opens with its length header, whose first byte is zero for a packet this short
    // and so cannot start a method.
    EXPECT_EQ(sniff_protocol(packet.substr(0, 1)), FirstBytes::packet);
}

// Each field in the second argument brings its own CRLF; the CRLF added last is the blank line
// that ends the head.
std::string head_of(const std::string& request_line, const std::string& fields = "") {
    return request_line + "\r\n" + fields + "\r\n";
}

// The status a head gets: 0 when it parses.
int status_of(const std::string& head) {
    // Only HttpError becomes a status. Any other exception escapes and fails the test, so a crash
    // in the parser cannot pass as a refusal.
    try {
        parse_request_head(head);
        return 0;
    } catch (const HttpError& error) {
        return error.status();
    }
}

TEST(RequestHead, ParsesTheRequestLineAndFieldsWhateverTheirCase) {
    const HttpRequest request = parse_request_head(head_of("GET /app.js?v=2 HTTP/1.1",
                                                           "Host: 192.168.1.5:1145\r\n"
                                                           "CONNECTION:  keep-alive \t\r\n"
                                                           "Accept-Language:zh-CN\r\n"
                                                           "connection: Upgrade\r\n"
                                                           "X-Empty:\r\n"
                                                           "User-Agent: Mo\xc3\xa9zilla\r\n"));
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/app.js?v=2");
    // The path stops at the question mark, while the target keeps the query as it was sent.
    EXPECT_EQ(request.path(), "/app.js");
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_EQ(request.header("host"), "192.168.1.5:1145");
    // There was no space after this colon, and the Connection value had two before it and a space
    // and a tab behind it. Blanks around a value are optional and are not part of it.
    EXPECT_EQ(request.header("accept-language"), "zh-CN");
    EXPECT_EQ(request.header("connection"), "keep-alive, Upgrade");  // a list, joined
    // A field sent empty gives an empty string and a field not sent gives nullopt, so callers can
    // tell the two apart.
    EXPECT_EQ(request.header("x-empty"), "");
    EXPECT_EQ(request.header("user-agent"), "Mo\xc3\xa9zilla");
    EXPECT_EQ(request.header("origin"), std::nullopt);
    // Version 1.0 is accepted as well, and here without any Host field.
    EXPECT_EQ(parse_request_head(head_of("HEAD / HTTP/1.0")).version, "HTTP/1.0");
}

TEST(RequestHead, RefusesWhatIsNotStrictlyAHead) {
    // Heads with broken line ends are written out whole, since head_of would add correct ones.
    // Those with a NUL are std::string literals, because a plain literal would be cut off at the
    // NUL and test a different head.
    const struct {
        std::string head;
        const char* why;
    } cases[] = {
        {"GET / HTTP/1.1\n\n", "bare LF"},
        {"GET / HTTP/1.1\r\nHost: a\n\r\n", "bare LF ending a field"},
        {"GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n", "bare CR"},
        {head_of("GET / HTTP/1.1", "Host: a\r\n folded\r\n"), "obs-fold"},
        {head_of("GET / HTTP/1.1", "Host: a\r\n\tfolded\r\n"), "obs-fold by tab"},
        {head_of("GET / HTTP/1.1", "Host : a\r\n"), "space before the colon"},
        {head_of("GET / HTTP/1.1", "Host a\r\n"), "no colon"},
        {head_of("GET / HTTP/1.1", ": a\r\n"), "empty name"},
        {head_of("GET / HTTP/1.1", "X-A: a\0b\r\n"s), "NUL in a value"},
        {head_of("GET / HTTP/1.1", "X-A: a\x7f\r\n"), "DEL in a value"},
        {head_of("GET / HTTP/1.1", "Host: a\r\nHost: b\r\n"), "two Hosts"},
        {head_of("GET / HTTP/1.1", "Origin: a\r\norigin: a\r\n"), "two Origins"},
        {head_of("GET / HTTP/1.1", "Sec-WebSocket-Key: a\r\nSec-WebSocket-Key: b\r\n"), "two keys"},
        {head_of("GET / HTTP/1.1", "Content-Length: 0\r\nContent-Length: 0\r\n"), "two lengths"},
        {head_of("GET  / HTTP/1.1"), "two spaces"},
        {head_of("GET / HTTP/1.1 "), "trailing space"},
        {head_of("GET /"), "no version"},
        {head_of("GET"), "method only"},
        {head_of(""), "empty request line"},
        {head_of("GET / HTTP/2.0"), "HTTP/2"},
        {head_of("GET / http/1.1"), "lower-case version"},
        {head_of("GET http://192.168.1.5:1145/ HTTP/1.1"), "absolute form"},
        {head_of("OPTIONS * HTTP/1.1"), "asterisk form"},
        {head_of("GET /index.html\0 HTTP/1.1"s), "NUL in the target"},
        {head_of("GET /a\tb HTTP/1.1"), "tab in the target"},
        {head_of("GET /\xc3\xa9 HTTP/1.1"), "raw UTF-8 in the target"},
        {head_of("G(T / HTTP/1.1"), "method not a token"},
    };
    // The sniffer lets some of these through as HTTP, such as the asterisk form; it is the head
    // parser that turns them down.
    for (const auto& c : cases) EXPECT_EQ(status_of(c.head), 400) << c.why;
}

TEST(RequestHead, EndsAtItsBlankLineAndTakesAtMostHeadLimitBytes) {
    // One missing LF is enough to keep the head open, so the caller has to go on reading.
    EXPECT_EQ(head_length("GET / HTTP/1.1\r\nHost: a\r\n"), std::nullopt);
    EXPECT_EQ(head_length("GET / HTTP/1.1\r\nHost: a\r\n\r"), std::nullopt);
    // 14 bytes of request line and the 4 bytes of CRLF CRLF make 18. The bytes after the blank
    // line are not counted.
    EXPECT_EQ(head_length("GET / HTTP/1.1\r\n\r\nrest"), 18u);

    const std::string start = "GET / HTTP/1.1\r\nX-Pad: ";
    const std::string end = "\r\n\r\n";
    // The padding is whatever the limit leaves after the fixed start and end, so the head is
    // exactly HEAD_LIMIT bytes and still passes. One more p must give 431, not the general 400.
    const std::string exactly = start + std::string(HEAD_LIMIT - start.size() - end.size(), 'p') + end;
    ASSERT_EQ(exactly.size(), HEAD_LIMIT);
    EXPECT_EQ(status_of(exactly), 0);
    EXPECT_EQ(status_of(start + std::string(HEAD_LIMIT - start.size() - end.size() + 1, 'p') + end), 431);
}

// A multimap, so that a field sent twice stays visible as two entries and field() can object to
// it.
struct Response {
    int status = 0;
    std::multimap<std::string, std::string> fields;
    std::string body;
};

Response parse_response(const std::string& bytes) {
    Response response;
    const std::size_t head_end = bytes.find("\r\n\r\n");
    EXPECT_NE(head_end, std::string::npos);
    // Keeps the CRLF of the last field but not the blank line. Every line in the head then ends
    // the same way, and the loop below needs no special case for the last one.
    const std::string head = bytes.substr(0, head_end + 2);
    response.body = bytes.substr(head_end + 4);
    EXPECT_EQ(head.substr(0, 9), "HTTP/1.1 ");
    // "HTTP/1.1 " is 9 characters long, so the three digits of the status start at index 9.
    response.status = std::stoi(head.substr(9, 3));
    // Skips the status line, so the loop sees fields only.
    std::size_t at = head.find("\r\n") + 2;
    while (at < head.size()) {
        const std::size_t line_end = head.find("\r\n", at);
        const std::string line = head.substr(at, line_end - at);
        const std::size_t colon = line.find(": ");
        EXPECT_NE(colon, std::string::npos) << line;
        response.fields.emplace(line.substr(0, colon), line.substr(colon + 2));
        at = line_end + 2;
    }
    return response;
}

// Goes through the same parser as a real head, so a request line the parser refuses throws here
// and never reaches http_response.
Response respond(const std::string& request_line) {
    return parse_response(http_response(parse_request_head(head_of(request_line, "Host: 127.0.0.1:1145\r\n"))));
}

std::string field(const Response& response, const std::string& name) {
    // Demands exactly one entry. If there is none the check fails but the test goes on with an
    // empty string, since the end iterator must not be dereferenced.
    EXPECT_EQ(response.fields.count(name), 1u) << name;
    const auto found = response.fields.find(name);
    return found == response.fields.end() ? "" : found->second;
}

// What every response carries, whatever its status.
void expect_safe_fields(const Response& response) {
    EXPECT_EQ(field(response, "Content-Security-Policy"), "default-src 'self'");
    EXPECT_EQ(field(response, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(field(response, "Connection"), "close");
    EXPECT_EQ(response.fields.count("Set-Cookie"), 0u);
}

TEST(HttpResponse, ServesTheWebClientsFilesWithTheirTypes) {
    const WebFile* index = web_file("/index.html");
    // An ASSERT, because the pointer is dereferenced below and a null one would crash the test
    // run.
    ASSERT_NE(index, nullptr);
    // The bare slash and a query both lead to the index page. A 1.0 request gets the same file,
    // and the status line still says HTTP/1.1, which parse_response insists on.
    for (const char* line : {"GET / HTTP/1.1", "GET /index.html HTTP/1.1", "GET /?room=1 HTTP/1.0"}) {
        const Response response = respond(line);
        EXPECT_EQ(response.status, 200) << line;
        EXPECT_EQ(field(response, "Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(field(response, "Content-Length"), std::to_string(index->bytes.size()));
        EXPECT_EQ(response.body, index->bytes);
        expect_safe_fields(response);
    }
    EXPECT_EQ(field(respond("GET /style.css HTTP/1.1"), "Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(field(respond("GET /app.js HTTP/1.1"), "Content-Type"), "text/javascript; charset=utf-8");

    // HEAD: the head GET would have, Content-Length included, and nothing after it.
    const Response head = respond("HEAD /app.js HTTP/1.1");
    EXPECT_EQ(head.status, 200);
    // The length is that of the file although no byte of it follows. Taking it from the empty body
    // would give 0.
    EXPECT_EQ(field(head, "Content-Length"), std::to_string(web_file("/app.js")->bytes.size()));
    EXPECT_EQ(head.body, "");
}

TEST(HttpResponse, NamesNoFileOutsideTheTableHoweverThePathIsWritten) {
    // Paths are matched exactly as written, with no percent decoding, case folding or tidying of
    // slashes and dots. "/%69ndex.html" would decode to the index page, yet it is a 404 like the
    // paths that climb out with dots.
    for (const char* target :
         {"/../../etc/passwd", "/..%2f..%2fetc%2fpasswd", "/%2e%2e/%2e%2e/etc/passwd", "/%2E%2E/%2E%2E/etc/passwd",
          "/.%2e/.%2e/etc/passwd", "/%252e%252e/etc/passwd", "/..\\..\\etc\\passwd", "/%5c..%5cetc%5cpasswd",
          "/index.html%00", "/index.html%00.png", "/%69ndex.html", "//index.html", "/./index.html", "/web/index.html",
          "/index.html/", "/index.html/..", "/INDEX.HTML", "/etc/passwd", "/..", "/.", "/%2f"}) {
        const Response response = respond("GET "s + target + " HTTP/1.1");
        EXPECT_EQ(response.status, 404) << target;
        EXPECT_EQ(field(response, "Content-Type"), "text/plain; charset=utf-8");
        expect_safe_fields(response);
        // A refused HEAD must not carry the error text as a body either.
        EXPECT_EQ(respond("HEAD "s + target + " HTTP/1.1").body, "") << target;
    }
}

TEST(HttpResponse, RefusesEveryOtherMethodWithAllow) {
    // The file exists, so the method alone causes the 405. Lower-case get is a valid token and
    // passes the head parser, but methods are case-sensitive, so it is not GET.
    for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "TRACE", "CONNECT", "PATCH", "get", "BREW"}) {
        const Response response = respond(method + " /index.html HTTP/1.1"s);
        EXPECT_EQ(response.status, 405) << method;
        EXPECT_EQ(field(response, "Allow"), "GET, HEAD");
        expect_safe_fields(response);
    }
}

TEST(HttpResponse, ErrorResponsesCloseAndCarryTheSafeFields) {
    // These responses are built from a status alone, with no parsed request, as is needed when the
    // head itself was refused with 400 or 431.
    for (const int status : {400, 403, 404, 405, 431}) {
        const Response response = parse_response(http_error_response(status));
        EXPECT_EQ(response.status, status);
        // Compared with the body actually sent, so a changed error text cannot leave a stale
        // length behind.
        EXPECT_EQ(field(response, "Content-Length"), std::to_string(response.body.size()));
        expect_safe_fields(response);
    }
}

}  // namespace
