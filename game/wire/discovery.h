#pragma once
// Finding rooms on the local network: the question a joiner broadcasts to UDP port 1145,
// the answer a host sends back to the asker alone, and the limits the answering keeps.
//
// A datagram, all integers big-endian:
//   0  4  magic "TLRD"
//   4  1  version (1)
//   5  1  kind: 1 question, 2 answer
//   6  8  nonce: random in the question, echoed by the answer
// Question: 146 bytes of zeros follow, so that every question is QUESTION_SIZE long and
// no answer can be larger than the question it answers.
// Answer:
//   14 4  room token: random per room, so a room heard on two addresses shows once
//   18 2  the room's TCP port (1 to 65535)
//   20 1  how many are in the room
//   21 1  seats free (0 to 2)
//   22 1  flags: bit 0 set while a game is on; the other bits are 0
//   23 1  length of the host's nickname in bytes
//   24    the nickname, UTF-8, at most MAX_NICKNAME_CHARS code points
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "wire/nickname.h"

namespace discovery {

inline constexpr int PORT = 1145;
inline constexpr std::uint8_t VERSION = 1;
inline constexpr std::size_t HEADER_SIZE = 14;
inline constexpr std::size_t ANSWER_FIXED_SIZE = 24;
inline constexpr std::size_t MAX_NAME_BYTES = MAX_NICKNAME_CHARS * 4;
inline constexpr std::size_t MAX_ANSWER_SIZE = ANSWER_FIXED_SIZE + MAX_NAME_BYTES;
inline constexpr std::size_t QUESTION_SIZE = 160;
static_assert(MAX_ANSWER_SIZE <= QUESTION_SIZE, "an answer must never outgrow its question");

// Asked on opening the connection screen and then this often; a room not heard from for
// ROOM_LIFETIME leaves the list.
inline constexpr std::chrono::seconds ASK_INTERVAL{2};
inline constexpr std::chrono::seconds ROOM_LIFETIME{6};

struct Question {
    std::uint64_t nonce = 0;
};

struct Answer {
    std::uint64_t nonce = 0;
    std::uint32_t room_token = 0;
    int port = 0;
    int members = 0;
    int free_seats = 0;
    bool playing = false;
    std::string host_name;
    bool operator==(const Answer&) const = default;
};

std::string encode_question(const Question& question);
// The name is cut to MAX_NICKNAME_CHARS code points at a character; counts are clamped
// to what their bytes hold.
std::string encode_answer(const Answer& answer);
// Throw PacketError saying why for a datagram that is not exactly a question (or an
// answer) of this version.
Question decode_question(std::string_view datagram);
Answer decode_answer(std::string_view datagram);

// IPv4 addresses travel through this code as 32-bit numbers in host order.
using Ipv4 = std::uint32_t;
std::string ipv4_text(Ipv4 address);
// Private (10/8, 172.16/12, 192.168/16), link-local (169.254/16) or loopback (127/8):
// the only askers a host answers and the only hosts a joiner lists.
bool is_local_network_address(Ipv4 address);

// At most PER_ADDRESS answers to one address and IN_ALL answers in all within any one
// second. Remembers only the answers of the last second, so no asker can grow it.
class AnswerLimiter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int PER_ADDRESS = 5;
    static constexpr int IN_ALL = 20;

    // True when an answer to `address` may go now; it is then counted.
    bool allow(Ipv4 address, Clock::time_point now);

private:
    std::deque<std::pair<Clock::time_point, Ipv4>> recent_;
};

// The address a found room is listed under. A room answers from each of its host's
// addresses a question reached. The latest address heard takes the place of the one
// listed once that one has gone a whole round of questions without answering, and a
// network address always takes the place of loopback, which only this machine can reach.
// So a host that left one of its networks is listed where it still answers, and one that
// answers on two keeps one steady row.
class RoomAddress {
public:
    using Clock = std::chrono::steady_clock;

    // An answer from `address` at `now`; `round_before` is when the question before the
    // latest one went out.
    void heard(Ipv4 address, Clock::time_point now, Clock::time_point round_before);
    Ipv4 address() const { return address_; }

private:
    Ipv4 address_ = 0;  // none before the first answer
    Clock::time_point last_{};  // when `address_` last answered
};

// One console line per episode of bad datagrams: the first of an episode is reported,
// and an episode ends after QUIET without any.
class BadInputEpisodes {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds QUIET{10};

    bool report(Clock::time_point now);

private:
    std::optional<Clock::time_point> last_;
};

// A room as a joiner's list shows it.
struct FoundRoom {
    Ipv4 address = 0;
    Answer answer;
    // "192.168.1.23:1145", what the address box takes.
    std::string address_text() const;
    bool operator==(const FoundRoom&) const = default;
};

}  // namespace discovery
