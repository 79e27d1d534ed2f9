// HTTP on the room's port.
//
//   sniff_protocol        a request or a packet, from the first bytes
//   head_length           where a head ends; bare line ends refused
//   parse_request_head    request line and fields, checked in full
//   read_request_head     the reading loop, capped and bounded in time
//   http_response         the web client's files, 404 and 405
#include "wire/http.h"

#include <algorithm>
#include <array>

#include "wire/packet.h"
#include "wire/web_files.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long a wait for the head goes without looking whether the socket was shut down.
constexpr std::chrono::milliseconds READ_SLICE{100};

bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char); }

// Field values: visible ASCII, space, tab, and bytes from 0x80 up (obs-text); no controls.
bool is_field_value(std::string_view text) {
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
    // fail the comparison with 0x20.
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
    });
}

// ASCII only and independent of the locale; other bytes pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_case(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Fields a request carries at most once: two of them would leave open which one counts.
constexpr std::array<std::string_view, 6> SINGLE_FIELDS = {"host", "origin", "sec-websocket-key",
                                                           "sec-websocket-version", "content-length",
                                                           "transfer-encoding"};

[[noreturn]] void bad_request(const std::string& what) { throw HttpError(400, what); }

// head_length from `from` on: a caller that read more bytes scans only the new ones, and the
// three before them, where a line end may have begun.
std::optional<std::size_t> scan_head(std::string_view bytes, std::size_t from) {
    // The looks back below use positions in the whole buffer, so a scan that starts in the middle
    // still sees the bytes before `from`.
    for (std::size_t i = from; i < bytes.size(); ++i) {
        if (bytes[i] == '\r') {
            // A CR at the very end is not judged yet: its LF may still be on the way.
            if (i + 1 == bytes.size()) return std::nullopt;
            if (bytes[i + 1] != '\n') bad_request("a CR without LF in the request head");
        } else if (bytes[i] == '\n') {
            if (i == 0 || bytes[i - 1] != '\r') bad_request("a LF without CR in the request head");
            // The CR just before this LF is already checked, so this completes CR LF CR LF. In
            // "GET / HTTP/1.1" followed by two line ends, the last LF is at 17 and the head length
            // is 18.
            if (i >= 3 && bytes[i - 2] == '\n' && bytes[i - 3] == '\r') return i + 1;
        }
    }
    return std::nullopt;
}

// A status not listed keeps its own number in the status line but gets the last phrase.
const char* reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 431: return "Request Header Fields Too Large";
        default: return "Internal Server Error";
    }
}

// The status line and the fields every response carries; the caller adds its own and the
// blank line.
std::string response_head(int status, std::string_view content_type, std::size_t content_length) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
    head += "Content-Type: ";
    head += content_type;
    head += "\r\nContent-Length: " + std::to_string(content_length) + "\r\n";
    head += "Content-Security-Policy: default-src 'self'\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Cache-Control: no-cache\r\n"
            "Connection: close\r\n";
    return head;
}

// Without a body, Content-Length still states the size the body would have had, as HTTP allows for
// an answer to HEAD.
std::string error_response(int status, bool with_body) {
    const std::string body = std::to_string(status) + " " + reason_phrase(status) + "\n";
    std::string response = response_head(status, "text/plain; charset=utf-8", body.size());
    // HTTP requires a 405 to name the methods that are allowed; this list has to match the check
    // in http_response.
    if (status == 405) response += "Allow: GET, HEAD\r\n";
    response += "\r\n";
    if (with_body) response += body;
    return response;
}

}  // namespace

// A request shows itself by capitals followed by a space: "GET " is settled at its fourth byte.
// While only capitals have come, or nothing at all, the answer is need_more. A further capital at
// index MAX_METHOD_LENGTH makes it a packet, so the caller never needs more than MAX_METHOD_LENGTH
// + 1 bytes.
FirstBytes sniff_protocol(std::string_view first) {
    for (std::size_t i = 0; i < first.size(); ++i) {
        const char c = first[i];
        if (c == ' ') return i > 0 ? FirstBytes::http : FirstBytes::packet;
        if (c < 'A' || c > 'Z' || i == MAX_METHOD_LENGTH) return FirstBytes::packet;
    }
    return FirstBytes::need_more;
}

// Compares names exactly, which works because parse_request_head stores them in lower case.
// Repeated fields are joined in order: "a" and "b" give "a, b". A field present with an empty
// value gives "", an absent one nullopt.
std::optional<std::string> HttpRequest::header(std::string_view lower_case_name) const {
    std::optional<std::string> value;
    for (const auto& [name, text] : headers) {
        if (name != lower_case_name) continue;
        if (value) {
            *value += ", ";
            *value += text;
        } else {
            value = text;
        }
    }
    return value;
}

std::string_view HttpRequest::path() const {
    // Cutting a view avoids a temporary string that the returned view would outlive. The result
    // points into `target` and is good only while the request is unchanged. "/a?b=1" gives "/a".
    const std::string_view whole = target;
    return whole.substr(0, whole.find('?'));
}

std::optional<std::size_t> head_length(std::string_view bytes) { return scan_head(bytes, 0); }

HttpRequest parse_request_head(std::string_view head) {
    if (head.size() > HEAD_LIMIT) throw HttpError(431, "the request head is too long");
    const std::optional<std::size_t> length = head_length(head);
    // The input must be one head and nothing more; read_request_head cuts off the bytes that
    // follow before it calls this.
    if (!length || *length != head.size()) bad_request("the request head does not end where it should");
    head.remove_suffix(2);  // the blank line's CR LF; every line now ends in CR LF

    HttpRequest request;
    // Always found: the head ended in two line ends and only one was removed.
    std::size_t line_end = head.find("\r\n");
    const std::string_view request_line = head.substr(0, line_end);
    head.remove_prefix(line_end + 2);

    const std::size_t first_space = request_line.find(' ');
    // A missing first space is passed on as it is, because npos + 1 wraps to 0 and would start the
    // search over.
    const std::size_t second_space =
        first_space == std::string_view::npos ? first_space : request_line.find(' ', first_space + 1);
    if (second_space == std::string_view::npos) bad_request("the request line is not method, target and version");
    const std::string_view method = request_line.substr(0, first_space);
    const std::string_view target = request_line.substr(first_space + 1, second_space - first_space - 1);
    // A third space ends up in the version, which the comparison below then refuses.
    const std::string_view version = request_line.substr(second_space + 1);
    if (!is_token(method)) bad_request("the method is not a token");
    if (target.empty() || target.front() != '/' ||
        !std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7F; }))
        bad_request("the target is not a path");
    if (version != "HTTP/1.1" && version != "HTTP/1.0") bad_request("the version is not HTTP/1.0 or HTTP/1.1");
    request.method = method;
    request.target = target;
    request.version = version;

    while (!head.empty()) {
        line_end = head.find("\r\n");
        // Never empty, so front() is allowed: an empty line would have ended the head earlier and
        // failed the length check above.
        const std::string_view line = head.substr(0, line_end);
        head.remove_prefix(line_end + 2);
        if (line.front() == ' ' || line.front() == '\t') bad_request("a folded header line");
        // The first colon divides the line, so "Host: a:80" keeps "a:80" as its value.
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) bad_request("a header line without a colon");
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trim_blanks(line.substr(colon + 1));
        // The name is not trimmed, so a blank before the colon is refused here.
        if (!is_token(name)) bad_request("a header name that is not a token");
        if (!is_field_value(value)) bad_request("a control character in a header value");
        std::string lower_name = lower_case(name);
        // header() sees only the fields stored so far, so this has to run before the new one is
        // added. Names outside SINGLE_FIELDS may repeat.
        if (std::find(SINGLE_FIELDS.begin(), SINGLE_FIELDS.end(), lower_name) != SINGLE_FIELDS.end() &&
            request.header(lower_name))
            bad_request("the header " + lower_name + " twice");
        request.headers.emplace_back(std::move(lower_name), std::string(value));
    }
    return request;
}

// Starts with the bytes already taken from the socket, which may hold the whole head; then nothing
// more is read. Each round scans, checks limit, deadline and shutdown, then waits and reads. A bad
// or overlong head throws HttpError, which can be answered with a status; a timeout, shutdown or
// closed stream throws NoMessage.
HeadRead read_request_head(Socket& socket, std::string first, Clock::time_point deadline) {
    std::string buffer = std::move(first);
    std::size_t scanned = 0;
    for (;;) {
        if (const std::optional<std::size_t> length = scan_head(buffer, scanned)) {
            // Whatever was read past the head is handed back too, since it is already gone from
            // the socket.
            HeadRead read{parse_request_head(std::string_view(buffer).substr(0, *length)), buffer.substr(*length)};
            return read;
        }
        // Also guarantees room for at least one byte in the read below, so a result of 0 there can
        // mean a closed stream.
        if (buffer.size() >= HEAD_LIMIT) throw HttpError(431, "the request head is too long");
        // The end mark is four bytes long and up to three of them may be here already: with 100
        // bytes held, the next scan starts at 97. That also takes in a CR left unjudged at the
        // end.
        scanned = buffer.size() >= 3 ? buffer.size() - 3 : 0;
        // Rounded up, so a remainder of 0.4 ms still waits 1 ms instead of counting as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) throw NoMessage("no request head in time");
        if (socket.was_shut_down()) throw NoMessage("the connection was shut down");
        // The wait is cut into slices so that a shutdown is noticed within about READ_SLICE, even
        // when the deadline is far off.
        if (!wait_readable(socket, std::min(left, READ_SLICE))) continue;
        const std::size_t held = buffer.size();
        // Grown to the limit to give the read its space, then cut back to the bytes that really
        // came.
        buffer.resize(HEAD_LIMIT);
        const std::size_t got = socket.read_some(buffer.data() + held, HEAD_LIMIT - held);
        buffer.resize(held + got);
        if (got == 0) throw NoMessage("the peer closed the stream");
    }
}

std::string http_response(const HttpRequest& request) {
    const bool head_only = request.method == "HEAD";
    if (request.method != "GET" && !head_only) return error_response(405, true);
    std::string_view path = request.path();
    // The query is already gone, so "/?x=1" leads to the index page as well.
    if (path == "/") path = "/index.html";
    const WebFile* file = web_file(path);
    if (!file) return error_response(404, !head_only);
    // HEAD gets the same fields as GET, including the length of the file it leaves out.
    std::string response = response_head(200, file->content_type, file->bytes.size()) + "\r\n";
    if (!head_only) response.append(file->bytes);
    return response;
}

// No request is at hand here, so the method cannot be consulted and the body is always sent.
std::string http_error_response(int status) { return error_response(status, true); }
