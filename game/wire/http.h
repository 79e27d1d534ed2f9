#pragma once
// HTTP on the room's port: telling an HTTP request from a packet by its first bytes, reading
// and checking a request head, and answering it from the web client's files. Every response
// closes its connection, so no request body is ever read and nothing is kept between
// requests.
//
// The head is read strictly: lines end in CR LF only (a bare LF or CR is refused), a folded
// header line (obs-fold) is refused, field names are compared without case, and a field the
// request may carry once (Host, Origin, the WebSocket key and version, Content-Length,
// Transfer-Encoding) may not come twice. The target is matched against the file table as it
// came, with no decoding at all: a '%', "..", '\' or NUL never names a file.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wire/socket.h"

// A request that is refused with an HTTP status: 400 for a malformed head, 431 for one past
// HEAD_LIMIT, 403 for an upgrade that fails its checks. The server answers with
// http_error_response(status()) and closes the connection.
class HttpError : public NetError {
public:
    HttpError(int status, const std::string& what) : NetError(what), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// What the first bytes of a connection are.
enum class FirstBytes { packet, http, need_more };

// An upper-case method token (A to Z, 1 to MAX_METHOD_LENGTH letters) and a space start an
// HTTP request; anything else is a packet. A packet's first byte is the high byte of a body
// length of at most 64 KiB, so 0 for every packet a reader takes: a letter there would be a
// length past the limit. The answer is need_more only while every byte so far is a letter.
inline constexpr std::size_t MAX_METHOD_LENGTH = 16;
FirstBytes sniff_protocol(std::string_view first);

struct HttpRequest {
    std::string method;
    std::string target;  // as sent: starts with '/', printable ASCII without spaces
    std::string version;  // "HTTP/1.0" or "HTTP/1.1"
    // In the order sent, names in lower case, values without the white space around them.
    std::vector<std::pair<std::string, std::string>> headers;

    // The field's value; a field sent more than once has its values joined with ", ", as
    // HTTP combines a list. nullopt when it is absent.
    std::optional<std::string> header(std::string_view lower_case_name) const;
    // The target without its query ("?…").
    std::string_view path() const;
};

// A request head, the blank line included, is at most this long.
inline constexpr std::size_t HEAD_LIMIT = 8192;

// The length of the head in `bytes` up to and including its blank line, or nullopt when it
// has not ended yet. Throws HttpError(400) for a bare LF or CR.
std::optional<std::size_t> head_length(std::string_view bytes);
// Parses a whole head (as head_length measured it). Throws HttpError(400) when it is
// malformed, and HttpError(431) when it is longer than HEAD_LIMIT.
HttpRequest parse_request_head(std::string_view head);

struct HeadRead {
    HttpRequest request;
    // Bytes read past the head (a client's first WebSocket frames, say).
    std::string rest;
};
// Reads a request head from `socket`, starting with the `first` bytes already read from it
// (those that sniff_protocol judged), until its blank line, HEAD_LIMIT bytes or `deadline`.
// Waits only with wait_readable, in slices, so the socket needs no receive time-out. Throws
// HttpError (400, 431) for a head that is refused, NoMessage when the stream ends or the
// deadline passes first, and NetError when a read fails.
HeadRead read_request_head(Socket& socket, std::string first, std::chrono::steady_clock::time_point deadline);

// The response to a request that is not a WebSocket upgrade: GET or HEAD of a web client's
// file (see web_files.h), "/" being "/index.html"; 404 for any other target and 405 for any
// other method. HEAD gets the headers GET would, without the body.
std::string http_response(const HttpRequest& request);
// A short plain-text response for an error status (400, 403, 404, 405, 431, 500).
std::string http_error_response(int status);
