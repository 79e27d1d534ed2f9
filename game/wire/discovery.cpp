/*
 * Encodes and decodes the datagrams of room finding, and decides when to answer, which address to
 * list and when to report bad input. The decoders read at fixed offsets, so these must follow the
 * order in which the encoders append fields. No socket or clock is touched here: callers hand in
 * the bytes and the time. The classes that remember times expect them not to run backwards, and
 * they hold no lock, so threads sharing an object must take turns.
 */
#include "wire/discovery.h"

#include <algorithm>

#include "base/utf8.h"
#include "wire/packet.h"

namespace discovery {

namespace {

constexpr char MAGIC[4] = {'T', 'L', 'R', 'D'};
constexpr std::uint8_t QUESTION_KIND = 1;
constexpr std::uint8_t ANSWER_KIND = 2;
constexpr std::uint8_t PLAYING_FLAG = 1;

// Highest byte first: 1145 in two bytes is 0x04, 0x79. Bits above the given width are dropped
// silently, so callers clamp first.
void put(std::string& out, std::uint64_t value, int bytes) {
    for (int k = bytes - 1; k >= 0; --k) out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
}

// Does not check the range; the caller must know that at + bytes lies within the datagram.
std::uint64_t get(std::string_view in, std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int k = 0; k < bytes; ++k) value = (value << 8) | static_cast<unsigned char>(in[at + k]);
    return value;
}

std::string header(std::uint8_t kind, std::uint64_t nonce) {
    std::string out(MAGIC, sizeof MAGIC);
    out.push_back(static_cast<char>(VERSION));
    out.push_back(static_cast<char>(kind));
    put(out, nonce, 8);
    return out;
}

// Throws unless the datagram starts with the header of a datagram of `kind`.
void check_header(std::string_view datagram, std::uint8_t kind) {
    // The length comes first because the checks below index bytes 4 and 5.
    if (datagram.size() < HEADER_SIZE) throw PacketError("报文过短");
    if (datagram.substr(0, sizeof MAGIC) != std::string_view(MAGIC, sizeof MAGIC)) throw PacketError("不是本游戏的报文");
    if (static_cast<std::uint8_t>(datagram[4]) != VERSION) throw PacketError("版本不符");
    if (static_cast<std::uint8_t>(datagram[5]) != kind) throw PacketError("报文类型不符");
}

}  // namespace

std::string encode_question(const Question& question) {
    std::string out = header(QUESTION_KIND, question.nonce);
    out.resize(QUESTION_SIZE, '\0');
    return out;
}

std::string encode_answer(const Answer& answer) {
    // Valid UTF-8 takes at most 4 bytes per code point, so the byte limit cuts nothing from valid
    // text; it only bounds the size of other input.
    const std::string_view name = first_code_points(answer.host_name, MAX_NICKNAME_CHARS).substr(0, MAX_NAME_BYTES);
    std::string out = header(ANSWER_KIND, answer.nonce);
    put(out, answer.room_token, 4);
    put(out, static_cast<std::uint64_t>(std::clamp(answer.port, 0, 65535)), 2);
    // 300 members go out as 255; without the clamp the single byte would hold 300 - 256 = 44.
    put(out, static_cast<std::uint64_t>(std::clamp(answer.members, 0, 255)), 1);
    put(out, static_cast<std::uint64_t>(std::clamp(answer.free_seats, 0, 2)), 1);
    put(out, answer.playing ? PLAYING_FLAG : 0, 1);
    // Fits one byte, since the static_assert on the sizes leaves a name at most 160 - 24 = 136
    // bytes.
    put(out, name.size(), 1);
    out.append(name);
    return out;
}

Question decode_question(std::string_view datagram) {
    check_header(datagram, QUESTION_KIND);
    if (datagram.size() != QUESTION_SIZE) throw PacketError("报文长度不符");
    if (datagram.find_first_not_of('\0', HEADER_SIZE) != std::string_view::npos) throw PacketError("填充不为零");
    return Question{get(datagram, 6, 8)};
}

Answer decode_answer(std::string_view datagram) {
    check_header(datagram, ANSWER_KIND);
    // The order matters: byte 23 may be read only once the fixed part is known to be there. A
    // five-byte name needs exactly 29 bytes.
    if (datagram.size() < ANSWER_FIXED_SIZE || datagram.size() > MAX_ANSWER_SIZE ||
        datagram.size() != ANSWER_FIXED_SIZE + get(datagram, 23, 1))
        throw PacketError("报文长度不符");
    Answer answer;
    answer.nonce = get(datagram, 6, 8);
    answer.room_token = static_cast<std::uint32_t>(get(datagram, 14, 4));
    answer.port = static_cast<int>(get(datagram, 18, 2));
    answer.members = static_cast<int>(get(datagram, 20, 1));
    answer.free_seats = static_cast<int>(get(datagram, 21, 1));
    const auto flags = get(datagram, 22, 1);
    if (answer.port == 0) throw PacketError("端口无效");
    if (answer.free_seats > 2 || (flags & ~std::uint64_t{PLAYING_FLAG}) != 0) throw PacketError("字段无效");
    answer.playing = (flags & PLAYING_FLAG) != 0;
    const std::string_view name = datagram.substr(ANSWER_FIXED_SIZE);
    if (!is_valid_utf8(name)) throw PacketError("昵称不是有效的UTF-8");
    check_nickname(name);
    answer.host_name = std::string(name);
    return answer;
}

std::string ipv4_text(Ipv4 address) {
    return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.' +
           std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

bool is_local_network_address(Ipv4 address) {
    const auto within = [address](Ipv4 network, int prefix) {
        // Compares the leading bits only. For 172.16/12 both sides shift by 20: 172.31.x.x gives
        // 0xAC1 and matches, 172.32.x.x gives 0xAC2 and does not.
        return (address >> (32 - prefix)) == (network >> (32 - prefix));
    };
    return within(0x0A000000, 8) || within(0xAC100000, 12) || within(0xC0A80000, 16) || within(0xA9FE0000, 16) ||
           within(0x7F000000, 8);
}

// Entries are appended in time order, so the expired ones are at the front. A refusal is not
// recorded, so an address that keeps asking does not prolong its own wait.
bool AnswerLimiter::allow(Ipv4 address, Clock::time_point now) {
    while (!recent_.empty() && now - recent_.front().first >= std::chrono::seconds(1)) recent_.pop_front();
    if (recent_.size() >= static_cast<std::size_t>(IN_ALL)) return false;
    const auto to_this = std::count_if(recent_.begin(), recent_.end(),
                                       [address](const auto& sent) { return sent.second == address; });
    if (to_this >= PER_ADDRESS) return false;
    recent_.emplace_back(now, address);
    return true;
}

void RoomAddress::heard(Ipv4 address, Clock::time_point now, Clock::time_point round_before) {
    const auto loopback = [](Ipv4 a) { return (a >> 24) == 127; };
    // An answer that is not taken leaves last_ alone, so a second address cannot keep a silent one
    // listed. If the listed address last answered at 1 s and round_before is 2 s, the next address
    // heard replaces it.
    const bool take = address_ == 0 || address == address_ || last_ < round_before ||
                      (loopback(address_) && !loopback(address));
    if (!take) return;
    address_ = address;
    last_ = now;
}

// The time is noted even when nothing is reported, so the quiet span runs from the latest bad
// datagram. At 0, 6, 12 and 22 s, only the first and the last are reported.
bool BadInputEpisodes::report(Clock::time_point now) {
    const bool fresh = !last_ || now - *last_ >= QUIET;
    last_ = now;
    return fresh;
}

std::string FoundRoom::address_text() const { return ipv4_text(address) + ':' + std::to_string(answer.port); }

}  // namespace discovery
