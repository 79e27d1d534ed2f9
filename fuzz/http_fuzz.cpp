// The input is what a peer sends first on the room's port: the sniffing of its first
// bytes, the request head read from a socket, the response, and the WebSocket upgrade's
// checks for a room on port 1145.
#include <fcntl.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "wire/http.h"
#include "wire/packet.h"
#include "wire/web_files.h"
#include "wire/websocket.h"

namespace {

constexpr int ROOM_PORT = 1145;

void require(bool condition) {
    if (!condition) std::abort();
}

bool starts_with(const std::string& text, std::string_view prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// A prefix is either undecided or decided as the whole is.
void check_sniffing(std::string_view bytes) {
    const FirstBytes whole = sniff_protocol(bytes);
    for (std::size_t n = 0; n <= bytes.size() && n <= MAX_METHOD_LENGTH + 2; ++n) {
        const FirstBytes part = sniff_protocol(bytes.substr(0, n));
        require(part == FirstBytes::need_more || part == whole);
    }
    if (whole == FirstBytes::http) require(bytes[0] >= 'A' && bytes[0] <= 'Z');
    if (!bytes.empty() && bytes[0] == '\0') require(whole == FirstBytes::packet);
}

void check_request(const HttpRequest& request) {
    require(!request.method.empty() && !request.target.empty() && request.target[0] == '/');
    require(request.version == "HTTP/1.0" || request.version == "HTTP/1.1");
    for (const auto& [name, value] : request.headers)
        for (const char c : name) require(!(c >= 'A' && c <= 'Z'));

    const std::string response = http_response(request);
    require(starts_with(response, "HTTP/1.1 200 ") || starts_with(response, "HTTP/1.1 404 ") ||
            starts_with(response, "HTTP/1.1 405 "));
    if (starts_with(response, "HTTP/1.1 200 ")) {
        // Only a file of the table, by its exact path.
        require(request.method == "GET" || request.method == "HEAD");
        require(request.path() == "/" || web_file(request.path()) != nullptr);
    }
    require(response.find("Set-Cookie") == std::string::npos);

    if (!wants_upgrade(request)) return;
    try {
        const std::string answer = accept_upgrade(request, ROOM_PORT);
        // Whatever is let in came from a page of this very host and port.
        const std::string host = *request.header("host");
        require(request.header("origin") == "http://" + host);
        require(host.find(':') != std::string::npos && host.substr(host.rfind(':')) == ":1145");
        require(host.find_first_not_of("0123456789.:") == std::string::npos || starts_with(host, "localhost:"));
        require(answer.find(websocket_accept(*request.header("sec-websocket-key"))) != std::string::npos);
    } catch (const HttpError& error) {
        require(error.status() == 403);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_sniffing(bytes);

    // The head as parsed alone: refused with 400 or 431 or taken whole.
    try {
        check_request(parse_request_head(bytes));
    } catch (const HttpError& error) {
        require(error.status() == 400 || error.status() == 431);
    }

    // The same bytes from a socket, the first few as the sniffing read them.
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    Socket writer(fds[0]);
    Socket reader(fds[1]);
    const std::size_t first = std::min<std::size_t>(size, 4);
    ::fcntl(writer.fd(), F_SETFL, ::fcntl(writer.fd(), F_GETFL, 0) | O_NONBLOCK);
    const ssize_t put = ::send(writer.fd(), data + first, size - first, MSG_NOSIGNAL);
    require(put == static_cast<ssize_t>(size - first));
    writer.close();
    try {
        const HeadRead read = read_request_head(reader, std::string(bytes.substr(0, first)),
                                                std::chrono::steady_clock::now() + std::chrono::seconds(5));
        const std::size_t head = size - read.rest.size();
        require(head <= HEAD_LIMIT && head_length(bytes) == head);
        check_request(read.request);
    } catch (const HttpError& error) {
        require(error.status() == 400 || error.status() == 431);
    } catch (const NoMessage&) {
        // The input ended before its blank line.
        require(size < HEAD_LIMIT);
    }
    return 0;
}
