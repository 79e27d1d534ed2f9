// The input is what a browser sends after the upgrade. The first byte chooses how the
// stream is cut; the rest is read whole by one reader and in those cuts by another, and
// both must agree, hold no more than the cap, and give out only strict UTF-8 texts of at
// most 64 KiB.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "wire/websocket.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

struct Outcome {
    std::vector<std::string> messages;
    std::string replies;
    bool closed = false;
    std::optional<std::uint16_t> failure;
};

Outcome read_all(std::string_view stream, std::size_t cut) {
    WebSocketReader reader;
    Outcome outcome;
    try {
        for (std::size_t at = 0; at < stream.size(); at += cut) {
            WebSocketReader::Input input = reader.feed(stream.substr(at, cut));
            require(reader.held() <= MAX_WEBSOCKET_MESSAGE + MAX_CONTROL_PAYLOAD + 14);
            for (auto& message : input.messages) {
                require(message.size() <= MAX_WEBSOCKET_MESSAGE && is_valid_utf8(message));
                outcome.messages.push_back(std::move(message));
            }
            outcome.replies += input.replies;
            outcome.closed = input.closed;
        }
    } catch (const WebSocketError& error) {
        outcome.failure = error.code();
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t cut = data[0] % 64 + 1;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    const Outcome whole = read_all(stream, stream.size() + 1);
    const Outcome pieces = read_all(stream, cut);
    if (whole.failure) {
        // A failure ends the connection: what the same feed completed before it is lost.
        require(pieces.failure == whole.failure);
    } else {
        require(!pieces.failure && pieces.messages == whole.messages && pieces.replies == whole.replies &&
                pieces.closed == whole.closed);
    }
    // Every reply is whole frames of this side: pongs and at most one close, last.
    std::string_view replies = pieces.replies;
    while (!replies.empty()) {
        require(replies.size() >= 2);
        const auto first = static_cast<std::uint8_t>(replies[0]);
        const std::size_t length = static_cast<std::uint8_t>(replies[1]);
        require((first == 0x8A || first == 0x88) && length <= MAX_CONTROL_PAYLOAD && replies.size() >= 2 + length);
        replies.remove_prefix(2 + length);
        if (first == 0x88) require(replies.empty());
    }
    return 0;
}
