// The chaos run: a real host in a child process, well-behaved clients that play and relay
// numbered states, and hostile peers that send random and truncated packets, forged
// types and huge names, read in trickles, reset abruptly or sit silent, rejoin under a live
// name (and send states on the replaced link), drop their link and come back or not, take
// another's name from another address, flood the room list or pad states with unknown
// members. It asserts that the host survives, that its main thread never waits
// long for the record's guard, that every well-behaved client receives every relayed state
// in order, that every table a well-behaved client holds is the host's (each member once,
// seats held by members, a member whose link broke counted until its place is given up),
// and that the host's memory stays bounded.
//
// Usage: tilora_chaos HOST_BINARY [--seconds N] [--rss-limit-mib M] [--time-scale K]
// K multiplies the guard-wait bounds for builds that run several times slower than the
// game (sanitizers); the game's own build is held to 20 ms at p99 and 100 ms at worst.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "chaos/chaos_common.h"

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int GOOD_CLIENTS = 4;
constexpr int HOSTILE_THREADS = 6;
constexpr auto SEND_INTERVAL = 10ms;
constexpr std::uint32_t MAX_BODY = 65536;  // what every real client accepts
// How long the host keeps a broken link's place here: short, so that the room has settled
// by the time the final tables are taken. The game keeps it 30 s.
constexpr const char* AWAY_LIMIT_MS = "1000";
// The message of a state sent on a link that a rejoin replaced: nobody may receive it.
constexpr const char* STALE_MESSAGE = "stale";

double send_time_scale = 1.0;  // --time-scale

int ms_until(Clock::time_point t) {
    return static_cast<int>(std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count()));
}

std::string header(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}
std::string packet(const std::string& type, const Json& payload) {
    const std::string body = Json{{"mid", "1800000000.000000_0a1b2c3d"}, {"type", type}, {"seq", 0}, {"ack", 0},
                                  {"payload", payload}}
                                 .dump();
    return header(static_cast<std::uint32_t>(body.size())) + body;
}
bool is_empty_value_json(const Json& v) {
    return v.is_null() || (v.is_boolean() && !v.get<bool>()) || (v.is_number() && v == 0) ||
           (v.is_string() && v.get_ref<const std::string&>().empty()) || (v.is_array() && v.empty()) ||
           (v.is_object() && v.empty());
}
std::string join_packet(const std::string& name, const std::string& room) {
    return packet("connect", Json{{"id", name}, {"room", room}});
}

// One TCP connection to the host over loopback; every operation has a time bound.
class Peer {
public:
    // `receive_buffer` > 0 shrinks the socket's receive buffer before connecting; a
    // `source` address of 127.x.y.z stands for another machine.
    explicit Peer(int port, int receive_buffer = 0, const char* source = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        if (source) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &from.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
                close();
                return;
            }
        }
        if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        // A host built with a sanitizer reads several times slower.
        const auto limit_ms = static_cast<long>(2000 * send_time_scale);
        timeval limit{limit_ms / 1000, (limit_ms % 1000) * 1000};
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close();
    }
    ~Peer() { close(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool ok() const { return fd_ >= 0; }
    bool write(const std::string& bytes) {
        std::size_t done = 0;
        while (ok() && done < bytes.size()) {
            const ssize_t put = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            done += static_cast<std::size_t>(put);
        }
        return ok();
    }
    // Reads what arrives within `ms` (at most `most` bytes); false once the stream ended.
    bool pull(int ms, std::size_t most = 1 << 16) {
        if (!ok() || ended_) return false;
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, ms);
        if (ready <= 0) return true;
        std::string chunk(most, '\0');
        const ssize_t got = ::recv(fd_, chunk.data(), chunk.size(), 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        if (got <= 0) {
            ended_ = true;
            return false;
        }
        buffer_.append(chunk.data(), static_cast<std::size_t>(got));
        return true;
    }
    // The next whole body already received; `oversized` is set for a length no client takes.
    std::optional<std::string> take_body(bool& oversized) {
        if (buffer_.size() < 4) return std::nullopt;
        const std::uint32_t n = (std::uint32_t(std::uint8_t(buffer_[0])) << 24) | (std::uint32_t(std::uint8_t(buffer_[1])) << 16) |
                                (std::uint32_t(std::uint8_t(buffer_[2])) << 8) | std::uint8_t(buffer_[3]);
        if (n == 0 || n > MAX_BODY) {
            oversized = true;
            return std::nullopt;
        }
        if (buffer_.size() < 4 + std::size_t(n)) return std::nullopt;
        std::string body = buffer_.substr(4, n);
        buffer_.erase(0, 4 + std::size_t(n));
        return body;
    }
    // The next body within `ms`; none on time-out or end of stream.
    std::optional<std::string> next_body(int ms) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        bool oversized = false;
        for (;;) {
            if (auto body = take_body(oversized)) return body;
            if (oversized || Clock::now() >= deadline || !pull(ms_until(deadline))) return std::nullopt;
        }
    }
    // True when the host ends the stream within `ms`, skipping whatever it still sends.
    bool ended_within(int ms) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (!ended_ && Clock::now() < deadline) {
            pull(ms_until(deadline));
            buffer_.clear();
        }
        return ended_;
    }
    bool ended() const { return ended_; }
    void reset() {
        if (!ok()) return;
        linger hard{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close();
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    bool ended_ = false;
    std::string buffer_;
};

// ---- well-behaved clients --------------------------------------------------------------

struct Shared {
    int port = 0;
    Clock::time_point play_end;
    std::atomic<int> joined{0};
    std::atomic<bool> play{false};
    std::array<std::atomic<long>, GOOD_CLIENTS> sent{};
    std::atomic<int> done_sending{0};
    std::atomic<bool> hostiles_gone{false};
    std::atomic<int> settled{0};
    std::mutex mutex;
    std::vector<std::string> errors;  // guarded by mutex
    long delivered = 0, lost = 0, disordered = 0;  // guarded by mutex
    std::vector<Json> final_tables;                 // guarded by mutex
    std::atomic<long> tables_checked{0};

    void error(std::string what) {
        std::lock_guard guard(mutex);
        if (errors.size() < 50) errors.push_back(std::move(what));
    }
};

std::string good_name(int i) { return "good" + std::to_string(i); }

// Why `table` cannot be the host's while every well-behaved client is in the room, or "".
std::string table_fault(const Json& table) {
    if (!table.is_object() || !table.contains("0") || !table["0"].is_array()) return "no room list";
    const Json& roster = table["0"];
    if (roster.empty() || roster[0] != "host") return "the host is not first";
    for (std::size_t i = 0; i < roster.size(); ++i)
        for (std::size_t j = i + 1; j < roster.size(); ++j)
            if (roster[i] == roster[j]) return "a name twice: " + roster[i].dump();
    for (int j = 0; j < GOOD_CLIENTS; ++j)
        if (std::find(roster.begin(), roster.end(), Json(good_name(j))) == roster.end()) return good_name(j) + " missing";
    for (const char* seat : {"1", "2"}) {
        if (!table.contains(seat)) return std::string("seat ") + seat + " missing";
        const Json& held = table[seat];
        if (!held.is_null() && std::find(roster.begin(), roster.end(), held) == roster.end())
            return std::string("seat ") + seat + " held by a stranger " + held.dump();
    }
    return {};
}

Json good_state(int i, long n) {
    return Json{{"state", 1},
                {"score", n},
                {"turn", 1 + n % 2},
                {"message", good_name(i) + " #" + std::to_string(n)},
                {"selected_cell", nullptr},
                {"board", Json::array({Json::array({2, 0, 0, 0}), Json::array({0, 4, 0, 0}), Json::array({0, 0, 8, 0}),
                                       Json::array({0, 0, 0, n % 1024})})},
                {"mode", "dual"}};
}

// One well-behaved client: it joins, sends numbered states while the play lasts and counts
// the others' as they arrive, then waits for every state still owed to it, takes the table
// the room ends with and adds its counts to the run's.
class GoodClient {
public:
    GoodClient(Shared& shared, int me) : shared_(shared), me_(me), who_(good_name(me)), peer_(shared.port) {}

    void run() {
        if (!join()) return;
        while (!shared_.play) peer_.pull(5);  // play_end is set before play
        play();
        wait_for_the_rest();
        take_final_table();
        tally();
    }

private:
    // False when the join could not even be written: the client plays no part then.
    bool join() {
        if (!peer_.write(join_packet(who_, "18000000" + std::to_string(10 + me_ / 2)))) {
            shared_.error(who_ + ": join not written");
            shared_.joined++;
            shared_.done_sending++;
            return false;
        }
        const auto reply = peer_.next_body(10000);
        if (!reply || Json::parse(*reply, nullptr, false).value("type", "") != "connect")
            shared_.error(who_ + ": no join reply");
        shared_.joined++;
        return true;
    }

    // One numbered state every SEND_INTERVAL until the play ends, reading in between.
    void play() {
        long n = 0;
        auto next_send = Clock::now();
        while (link_ && Clock::now() < shared_.play_end) {
            if (Clock::now() >= next_send) {
                if (!peer_.write(packet("content", good_state(me_, n + 1)))) {
                    lose_link("state not written");
                    break;
                }
                shared_.sent[me_] = ++n;
                next_send += SEND_INTERVAL;
            }
            if (!peer_.pull(std::min(ms_until(next_send), ms_until(shared_.play_end)))) lose_link("link lost");
            drain();
        }
        shared_.sent[me_] = n;
        shared_.done_sending++;
    }

    // Every state sent by the others must still arrive; once the hostile peers have gone,
    // the host's next state carries the room as it ends.
    void wait_for_the_rest() {
        const auto drain_end = Clock::now() + 20s;
        read_while([&] { return !all_seen(); }, drain_end, "link lost while draining");
        while (shared_.done_sending < GOOD_CLIENTS && Clock::now() < drain_end) std::this_thread::sleep_for(10ms);
        read_while([&] { return !shared_.hostiles_gone; }, drain_end, "link lost while draining");
        read_while([] { return true; }, Clock::now() + 3s, "link lost while draining");
    }

    // Nobody leaves before every one has taken its final table.
    void take_final_table() {
        {
            std::lock_guard guard(shared_.mutex);
            shared_.final_tables.push_back(table_);
        }
        final_taken_ = true;
        shared_.settled++;
        read_while([&] { return shared_.settled < GOOD_CLIENTS; }, Clock::now() + 10s,
                   "link lost while the others settle");
    }

    void tally() {
        for (int j = 0; j < GOOD_CLIENTS; ++j)
            if (j != me_) lost_ += std::max(0L, shared_.sent[j] - expected_[j]);
        std::lock_guard guard(shared_.mutex);
        shared_.delivered += delivered_;
        shared_.lost += lost_;
        shared_.disordered += disordered_;
    }

    bool all_seen() const {
        if (shared_.done_sending < GOOD_CLIENTS) return false;
        for (int j = 0; j < GOOD_CLIENTS; ++j)
            if (j != me_ && expected_[j] < shared_.sent[j]) return false;
        return true;
    }

    // Reads while the link lasts and `more` holds, until `end`.
    template <typename More>
    void read_while(More more, Clock::time_point end, const char* lost) {
        while (link_ && more() && Clock::now() < end) {
            if (!peer_.pull(20)) lose_link(lost);
            drain();
        }
    }

    void lose_link(const std::string& why) {
        if (link_) shared_.error(who_ + ": " + why);
        link_ = false;
    }

    // Takes every whole packet that has arrived.
    void drain() {
        bool oversized = false;
        while (auto body = peer_.take_body(oversized)) {
            const Json value = Json::parse(*body, nullptr, false);
            if (value.is_discarded() || !value.is_object()) {
                lose_link("unreadable packet");
                return;
            }
            const std::string type = value.value("type", "");
            if (type == "kill") {
                lose_link("received a closing notice: " + value["payload"].dump().substr(0, 80));
                return;
            }
            const Json& payload = value["payload"];
            if (payload.is_object() && payload.contains("players") && !is_empty_value_json(payload["players"]) &&
                !take_table(payload["players"]))
                continue;
            if (type != "content" || !payload.is_object() || payload.contains("type")) continue;
            if (payload.value("message", "") == STALE_MESSAGE) shared_.error(who_ + ": relayed a replaced link's state");
            count_state(payload.value("message", ""));
        }
        if (oversized) lose_link("packet longer than 65536 bytes");
    }

    // Keeps `players` as the host's latest table and checks it. Join notices read late may
    // still be from before the last well-behaved client came in: from the first table with
    // all of them on, every table counts, until the final one is taken (the others leave
    // then, which is no fault). False for a packet that counts for nothing.
    bool take_table(const Json& players) {
        table_ = players;
        const std::string fault = table_fault(table_);
        if (final_taken_ || (!room_complete_ && fault.find("missing") != std::string::npos)) return false;
        room_complete_ = true;
        shared_.tables_checked++;
        if (!fault.empty() && !untrue_reported_) {
            shared_.error(who_ + ": a table that is not the room's (" + fault + "): " + table_.dump().substr(0, 200));
            untrue_reported_ = true;
        }
        return true;
    }

    // A relayed state "goodN #n": in order, with a gap, or out of order.
    void count_state(const std::string& message) {
        int from = -1;
        long n = 0;
        if (std::sscanf(message.c_str(), "good%d #%ld", &from, &n) != 2 || from < 0 || from >= GOOD_CLIENTS) return;
        if (from == me_) {
            disordered_++;  // a client never receives its own states back
        } else if (n == expected_[from] + 1) {
            delivered_++;
            expected_[from] = n;
        } else if (n > expected_[from] + 1) {
            delivered_++;
            lost_ += n - expected_[from] - 1;
            expected_[from] = n;
        } else {
            disordered_++;
        }
    }

    Shared& shared_;
    const int me_;
    const std::string who_;
    Peer peer_;
    bool link_ = true;
    std::array<long, GOOD_CLIENTS> expected_{};  // the last number seen from each sender
    long delivered_ = 0, lost_ = 0, disordered_ = 0;
    Json table_;  // the latest table the host sent
    bool room_complete_ = false, untrue_reported_ = false, final_taken_ = false;
};

// ---- hostile peers ---------------------------------------------------------------------

enum Kind {
    RANDOM, TRUNCATED, FORGED, HUGE_NAME, TRICKLE, RESET, SILENT, REJOIN, DROP, NAMESAKE, ROSTER_FLOOD, PADDED, KINDS
};
const char* const KIND_NAMES[KINDS] = {"random", "truncated", "forged",   "huge_name",    "trickle", "reset",  "silent",
                                       "rejoin", "drop",      "namesake", "roster_flood", "padded"};
// Another machine on the loopback network: its joins under a held name must be refused.
const char* const OTHER_MACHINE = "127.0.0.2";

// What the hostile peers did, and what they caught the host doing wrong.
struct HostileTally {
    std::array<std::atomic<long>, KINDS> counts{};
    std::atomic<long> huge_admitted{0};
    std::atomic<long> silent_closed_by_host{0};
    std::atomic<long> silent_left_open{0};  // waited out to the end, and the host never closed them
    std::atomic<long> broken_rules{0};      // namesakes admitted, replaced links left open, floods kept
};

struct Hostile {
    Shared& shared;
    int id;
    std::mt19937 random;
    std::atomic<bool>& stop;
    HostileTally& tally;
    long round = 0;

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
    std::string bytes(int n) {
        std::string out(static_cast<std::size_t>(n), '\0');
        for (char& c : out) c = static_cast<char>(pick(0, 255));
        return out;
    }
    std::string name() { return "evil" + std::to_string(id) + "_" + std::to_string(round); }
    std::string room() { return "19" + std::to_string(id * 1000000 + round); }
    // Joins under a name of its own; true when admitted.
    bool join(Peer& peer) {
        if (!peer.write(join_packet(name(), room()))) return false;
        const auto reply = peer.next_body(3000);
        return reply && Json::parse(*reply, nullptr, false).value("type", "") == "connect";
    }
    void finish(Peer& peer) {
        if (pick(0, 1))
            peer.reset();
        else
            peer.close();
    }

    void run(Kind kind) {
        ++round;
        Peer peer(shared.port, kind == TRICKLE ? 4096 : 0);
        if (!peer.ok()) return;
        switch (kind) {
            case RANDOM: send_random_bytes(peer); break;
            case TRUNCATED: send_a_truncated_packet(peer); break;
            case FORGED: send_forged_packets(peer); break;
            case HUGE_NAME: join_under_a_broken_name(peer); break;
            case TRICKLE: read_in_trickles(peer); break;
            case RESET: reset_abruptly(peer); break;
            case SILENT: sit_silent(peer); break;
            case REJOIN: rejoin_under_its_name(peer); break;
            case DROP: drop_and_come_back(peer); break;
            case NAMESAKE: take_a_held_name(peer); break;
            case ROSTER_FLOOD: flood_the_room_list(peer); break;
            case PADDED: pad_a_state(peer); break;
            default: break;
        }
        tally.counts[kind]++;
    }

    // Random bytes, a random length before random bytes, or a state cut off mid-board.
    void send_random_bytes(Peer& peer) {
        const int variant = pick(0, 3);
        if (variant == 2) join(peer);
        if (variant == 0 || variant == 2) peer.write(bytes(pick(1, 4096)));
        if (variant == 1) peer.write(header(static_cast<std::uint32_t>(pick(1, 70000))) + bytes(pick(0, 2000)));
        if (variant == 3) {
            std::string text = "{\"mid\": 1, \"type\": \"content\", \"payload\": {\"board\": [[";
            for (int i = pick(0, 300); i > 0; --i) text.push_back("[]{}\",:0123456789.eE-+tfnul \\"[pick(0, 29)]);
            peer.write(header(static_cast<std::uint32_t>(text.size())) + text);
        }
        peer.ended_within(pick(0, 500));
    }

    // The first part of a state, then silence or the end.
    void send_a_truncated_packet(Peer& peer) {
        if (pick(0, 1)) join(peer);
        const std::string whole = packet("content", good_state(0, 1));
        peer.write(whole.substr(0, static_cast<std::size_t>(pick(1, static_cast<int>(whole.size()) - 1))));
        peer.ended_within(pick(0, 1500));
    }

    // Packets only a host sends, another's join and states of other types, in any order.
    void send_forged_packets(Peer& peer) {
        if (!join(peer)) return;
        Json players = {{"0", Json::array({"host", name()})}, {"1", name()}, {"2", nullptr}};
        Json mimic = good_state(1, 1);
        mimic["message"] = "forged";
        const std::vector<std::string> forged = {
            packet("content", Json{{"type", "kill"}, {"reason", "host_exit"}}),
            packet("content", Json{{"type", "exit"}, {"players", players}}),
            packet("content", Json{{"type", "connect"}, {"players", players}}),
            packet("kill", Json{{"reason", "full"}}),
            packet("connect", Json{{"id", "good0"}, {"room", "1"}}),
            packet("broadcast", Json::object()),
            packet("content", Json{{"state", 3}, {"players", players}}),
            packet("content", mimic),
            packet("content", Json{{"type", 5}, {"message", "x"}}),
            header(9) + "[1, 2, 3]",
        };
        for (int i = pick(1, 12); i > 0 && !stop; --i)
            if (!peer.write(forged[static_cast<std::size_t>(pick(0, static_cast<int>(forged.size()) - 1))])) break;
        // Then one the host must refuse: a state whose message or names pass the bounds.
        const int bad = pick(0, 2);
        if (bad == 0) peer.write(packet("content", Json{{"message", std::string(300, 'm')}}));
        if (bad == 1)
            peer.write(packet("content", Json{{"players", {{"0", Json::array({std::string(60000, 'n')})}}}}));
        if (bad == 2) peer.write(packet("exit", Json::object()));
        finish(peer);
    }

    // A join under a name past the bounds or with a control character: never admitted.
    void join_under_a_broken_name(Peer& peer) {
        const std::string names[] = {std::string(65000, 'n'), std::string(33, 'x'), "a\nb", std::string(20000, '\x7f')};
        peer.write(join_packet(names[pick(0, 3)], room()));
        const auto reply = peer.next_body(3000);
        if (reply && Json::parse(*reply, nullptr, false).value("type", "") == "connect") tally.huge_admitted++;
    }

    // Large valid states first, relayed to everybody, this slow reader included, which then
    // reads in trickles.
    void read_in_trickles(Peer& peer) {
        if (!join(peer)) return;
        Json big = good_state(0, 1);
        big["message"] = "flood";
        big["state"] = 4;
        big["players"] = {{"0", Json::array()}, {"1", nullptr}, {"2", nullptr}};
        for (int i = 0; i < 60; ++i) big["players"]["0"].push_back("flood_" + std::to_string(id) + "_" + std::to_string(i));
        big["message"] = std::string(250, 'f');
        const std::string flood = packet("content", big);
        // Each write may wait its whole send time-out on a host that stopped reading,
        // so the flood too ends with the run: a peer still writing after it would keep
        // its name in the tables the good clients take last.
        for (int i = 0; i < 200 && !stop && peer.write(flood); ++i) {
        }
        const auto end = Clock::now() + std::chrono::milliseconds(pick(3000, 10000));
        while (!stop && Clock::now() < end) {
            std::this_thread::sleep_for(200ms);
            if (!peer.pull(0, 1024)) break;
        }
    }

    // An abrupt reset, joined or not, maybe in the middle of a packet.
    void reset_abruptly(Peer& peer) {
        if (pick(0, 1)) join(peer);
        if (pick(0, 1)) peer.write(packet("content", good_state(0, 1)).substr(0, 40));
        std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 300)));
        peer.reset();
    }

    // Three connections that never send: the host must close them within its time-out.
    void sit_silent(Peer& peer) {
        std::vector<std::unique_ptr<Peer>> more;
        for (int i = 0; i < 2; ++i) more.push_back(std::make_unique<Peer>(shared.port));
        const auto end = Clock::now() + std::chrono::milliseconds(static_cast<long>(7000 * send_time_scale));
        bool closed = false;
        while (!stop && !closed && Clock::now() < end) closed = peer.ended_within(100);
        if (closed) tally.silent_closed_by_host++;
        else if (!stop) tally.silent_left_open++;
        for (auto& other : more) other->reset();
    }

    // A dropped link that has not ended yet, and the same machine back under its name.
    void rejoin_under_its_name(Peer& peer) {
        if (!join(peer)) return;
        Peer again(shared.port);
        if (!again.ok() || !join(again)) {
            tally.broken_rules++;
            return;
        }
        // A state on the replaced link is dropped, and the link closed.
        peer.write(packet("content", Json{{"message", STALE_MESSAGE}, {"score", 1}}));
        if (!peer.ended_within(3000)) tally.broken_rules++;
        std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 300)));
        if (pick(0, 1)) again.write(packet("exit", Json::object()));
        finish(again);
    }

    // A link that breaks without a leave request; the same machine comes back under its
    // name within the host's limit and takes its place back (the join reply, then the
    // host's state, and no join notice), or never comes back and leaves when it ends.
    void drop_and_come_back(Peer& peer) {
        if (!join(peer)) return;
        if (pick(0, 1)) peer.write(packet("content", good_state(0, 1)).substr(0, 30));
        peer.reset();
        if (pick(0, 2) == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 400)));
        Peer again(shared.port);
        if (!again.ok() || !again.write(join_packet(name(), room()))) return;
        const auto reply = again.next_body(3000);
        const auto state = again.next_body(3000);
        const Json r = reply ? Json::parse(*reply, nullptr, false) : Json();
        const Json s = state ? Json::parse(*state, nullptr, false) : Json();
        if (!r.is_object() || r.value("type", "") != "connect" || !s.is_object() || s.value("type", "") != "content" ||
            !s["payload"].is_object() || s["payload"].value("type", "") != "content")
            tally.broken_rules++;
        std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 300)));
        if (pick(0, 1)) again.write(packet("exit", Json::object()));
        finish(again);
    }

    // A second machine picks a name that is taken.
    void take_a_held_name(Peer&) {
        Peer other(shared.port, 0, OTHER_MACHINE);
        if (!other.ok()) return;
        const std::string taken = pick(0, 3) == 0 ? "host" : good_name(pick(0, GOOD_CLIENTS - 1));
        other.write(join_packet(taken, room()));
        const auto reply = other.next_body(3000);
        const Json value = reply ? Json::parse(*reply, nullptr, false) : Json();
        if (!value.is_object() || value.value("type", "") != "kill" || !value["payload"].is_object() ||
            value["payload"].value("reason", "") != "昵称已被使用")
            tally.broken_rules++;
    }

    // A state whose room list is too long: its sender is ended.
    void flood_the_room_list(Peer& peer) {
        if (!join(peer)) return;
        std::string roster = "[";
        for (int i = 0; i < 7400; ++i) roster += i ? ",\"evil0\"" : "\"evil0\"";
        const std::string body = "{\"mid\": \"1\", \"type\": \"content\", \"seq\": 0, \"ack\": 0, "
                                 "\"payload\": {\"state\": 4, \"players\": {\"0\": " + roster + "]}}}";
        peer.write(header(static_cast<std::uint32_t>(body.size())) + body);
        if (!peer.ended_within(3000)) tally.broken_rules++;  // the sender is ended
    }

    // A state padded with thousands of unknown members.
    void pad_a_state(Peer& peer) {
        if (!join(peer)) return;
        Json padded = good_state(0, 1);
        padded["message"] = "padded";
        for (int i = 0; i < 6000; ++i) padded["u" + std::to_string(i)] = 0;
        peer.write(packet("content", padded));
        std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 300)));
        finish(peer);
    }
};

// ---- the host process ------------------------------------------------------------------

struct HostProcess {
    pid_t pid = -1;
    int to_host = -1;      // its standard input; closing it stops the host
    int report = -1;       // its report lines
    std::string log_path;  // its console lines
    std::string pending;

    // The next report line within `ms`.
    std::optional<std::string> line(int ms) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (const auto nl = pending.find('\n'); nl != std::string::npos) {
                std::string out = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return out;
            }
            pollfd p{report, POLLIN, 0};
            if (::poll(&p, 1, ms_until(deadline)) <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t got = ::read(report, chunk, sizeof chunk);
            if (got <= 0) return std::nullopt;
            pending.append(chunk, static_cast<std::size_t>(got));
        }
    }
};

HostProcess spawn_host(const std::string& binary) {
    HostProcess host;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    char path[] = "/tmp/tilora-chaos-host-XXXXXX";
    const int log = ::mkstemp(path);
    if (log < 0) throw std::runtime_error("no log file");
    host.log_path = path;
    host.pid = ::fork();
    if (host.pid < 0) throw std::runtime_error("fork failed");
    if (host.pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(log, STDOUT_FILENO);
        const int report_fd = ::dup(out[1]);  // without close-on-exec
        const std::string fd_text = std::to_string(report_fd);
        ::execl(binary.c_str(), binary.c_str(), fd_text.c_str(), AWAY_LIMIT_MS, static_cast<char*>(nullptr));
        std::perror("exec");
        std::_Exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(log);
    host.to_host = in[1];
    host.report = out[0];
    return host;
}

std::map<std::string, double> parse_figures(const std::string& line) {
    std::map<std::string, double> out;
    std::istringstream words(line);
    std::string word;
    while (words >> word)
        if (const auto eq = word.find('='); eq != std::string::npos) out[word.substr(0, eq)] = std::atof(word.c_str() + eq + 1);
    return out;
}

struct Options {
    std::string host_binary;
    int seconds = 60;
    long rss_limit_mib = 256;
    double time_scale = 1.0;
};

std::optional<Options> parse_options(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    Options options;
    options.host_binary = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) options.seconds = std::max(5, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--rss-limit-mib") == 0) options.rss_limit_mib = std::atol(argv[i + 1]);
        if (std::strcmp(argv[i], "--time-scale") == 0) options.time_scale = std::max(1.0, std::atof(argv[i + 1]));
    }
    return options;
}

// The port the host reports once it listens; 0 when it does not start.
int wait_for_port(HostProcess& host) {
    if (const auto first = host.line(60000); first && first->rfind("port ", 0) == 0) return std::atoi(first->c_str() + 5);
    return 0;
}

// The host's memory at its peak, and how it ended if it did during the play.
struct HostWatch {
    long rss_peak = 0;
    int status = 0;
    bool died = false;
};

// Joins the well-behaved clients, lets the hostile peers loose for the play time while the
// host's memory is sampled, and returns once every peer has finished.
HostWatch play(HostProcess& host, Shared& shared, int seconds, HostileTally& tally) {
    // Long enough for the joins; the play time starts once every client is in.
    shared.play_end = Clock::now() + std::chrono::hours(1);
    std::vector<std::thread> good;
    for (int i = 0; i < GOOD_CLIENTS; ++i) good.emplace_back([&shared, i] { GoodClient(shared, i).run(); });
    const auto join_deadline = Clock::now() + 30s;
    while (shared.joined < GOOD_CLIENTS && Clock::now() < join_deadline) std::this_thread::sleep_for(10ms);
    shared.play_end = Clock::now() + std::chrono::seconds(seconds);
    shared.play = true;

    std::atomic<bool> stop{false};
    std::vector<std::thread> hostile;
    for (int i = 0; i < HOSTILE_THREADS; ++i)
        hostile.emplace_back([&, i] {
            Hostile peer{shared, i, std::mt19937(1234u + static_cast<unsigned>(i)), stop, tally};
            for (int k = i; !stop; ++k) peer.run(static_cast<Kind>(k % KINDS));
        });

    HostWatch watch;
    while (Clock::now() < shared.play_end && !watch.died) {
        std::this_thread::sleep_for(100ms);
        watch.rss_peak = std::max(watch.rss_peak, chaos::rss_kib(host.pid));
        watch.died = ::waitpid(host.pid, &watch.status, WNOHANG) == host.pid;
    }
    stop = true;
    for (auto& t : hostile) t.join();
    shared.hostiles_gone = true;
    for (auto& t : good) t.join();
    watch.rss_peak = std::max(watch.rss_peak, chaos::rss_kib(host.pid));
    if (!watch.died) watch.died = ::waitpid(host.pid, &watch.status, WNOHANG) == host.pid;
    return watch;
}

std::string ending(int status) {
    return WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : "exit " + std::to_string(WEXITSTATUS(status));
}

// Asks the host to stop, unless it died during the play: its figures, and a failure for a
// host that died, gave none, or did not exit cleanly within 30 s.
std::map<std::string, double> stop_host(HostProcess& host, const HostWatch& watch, std::vector<std::string>& failures) {
    std::map<std::string, double> figures;
    if (watch.died) {
        failures.push_back("the host process ended during the run (" + ending(watch.status) + ")");
        return figures;
    }
    ::close(host.to_host);
    if (const auto line = host.line(60000); line && line->rfind("figures ", 0) == 0) figures = parse_figures(*line);
    else failures.push_back("the host gave no figures after being asked to stop");
    int status = 0;
    bool exited = false;
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline && !exited) {
        exited = ::waitpid(host.pid, &status, WNOHANG) == host.pid;
        if (!exited) std::this_thread::sleep_for(20ms);
    }
    if (!exited) {
        failures.push_back("the host did not exit within 30 s of being asked to stop");
        ::kill(host.pid, SIGKILL);
        ::waitpid(host.pid, &status, 0);
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        failures.push_back("the host ended with " + ending(status));
    }
    return figures;
}

struct ConsoleCounts {
    long lines = 0;
    long accept_errors = 0;
};

ConsoleCounts count_console(const std::string& path) {
    ConsoleCounts counts;
    FILE* log = std::fopen(path.c_str(), "r");
    char line[512];
    while (log && std::fgets(line, sizeof line, log)) {
        if (std::strchr(line, '\n')) counts.lines++;
        if (std::strncmp(line, "接受错误", std::strlen("接受错误")) == 0) counts.accept_errors++;
    }
    if (log) std::fclose(log);
    return counts;
}

long states_sent(const Shared& shared) {
    long sent = 0;
    for (const auto& s : shared.sent) sent += s;
    return sent;
}

void print_summary(const Shared& shared, const HostileTally& tally, std::map<std::string, double>& figures,
                   long rss_peak, const ConsoleCounts& console) {
    const long sent = states_sent(shared);
    std::printf("chaos: %ld states sent by %d clients, %ld relayed copies expected, %ld delivered in order, %ld lost, "
                "%ld out of order\n",
                sent, GOOD_CLIENTS, sent * (GOOD_CLIENTS - 1), shared.delivered, shared.lost, shared.disordered);
    std::printf("chaos: hostile peers:");
    for (int k = 0; k < KINDS; ++k) std::printf(" %s=%ld", KIND_NAMES[k], tally.counts[k].load());
    std::printf(" (silent ones closed by the host: %ld, huge names admitted: %ld)\n", tally.silent_closed_by_host.load(),
                tally.huge_admitted.load());
    if (!figures.empty())
        std::printf("chaos: guard wait p50 %.0f us, p99 %.0f us, worst %.0f us over %.0f frames; frame p99 %.0f us, "
                    "worst %.0f us\n",
                    figures["guard_p50_us"], figures["guard_p99_us"], figures["guard_max_us"], figures["frames"],
                    figures["frame_p99_us"], figures["frame_max_us"]);
    std::printf("chaos: host RSS start %.0f KiB, peak %ld KiB (sampled every 100 ms; host's own peak %.0f KiB), end "
                "%.0f KiB; %ld console lines, %ld accept errors\n",
                figures["rss_start_kib"], rss_peak, figures["rss_peak_kib"], figures["rss_end_kib"], console.lines,
                console.accept_errors);
    std::printf("chaos: %ld tables checked at the well-behaved clients\n", shared.tables_checked.load());
}

// Every relayed state delivered in order, the hostile peers refused and ended as they must
// be, and the tables the well-behaved clients hold the room's.
void check_peers(const Shared& shared, const HostileTally& tally, std::vector<std::string>& failures) {
    const long sent = states_sent(shared);
    const long expected_deliveries = sent * (GOOD_CLIENTS - 1);
    for (const auto& e : shared.errors) failures.push_back("well-behaved client " + e);
    if (shared.lost > 0) failures.push_back(std::to_string(shared.lost) + " relayed states lost");
    if (shared.disordered > 0) failures.push_back(std::to_string(shared.disordered) + " relayed states out of order");
    if (shared.delivered != expected_deliveries && shared.lost == 0)
        failures.push_back("delivered " + std::to_string(shared.delivered) + " of " + std::to_string(expected_deliveries));
    if (sent < GOOD_CLIENTS) failures.push_back("the well-behaved clients sent nothing");
    if (tally.huge_admitted > 0)
        failures.push_back(std::to_string(tally.huge_admitted.load()) + " joins with a broken name admitted");
    if (tally.broken_rules > 0)
        failures.push_back(std::to_string(tally.broken_rules.load()) +
                           " namesakes admitted, replaced links left open, places not given back or roster "
                           "floods kept");
    // Counted to be sure the run checked what it is there for.
    if (tally.silent_left_open > 0)
        failures.push_back(std::to_string(tally.silent_left_open.load()) +
                           " silent connections not closed by the host in time");
    if (tally.silent_closed_by_host == 0) failures.push_back("no silent connection was waited out to its end");
    if (shared.tables_checked == 0) failures.push_back("no table was checked at the well-behaved clients");
    if (shared.final_tables.size() != static_cast<std::size_t>(GOOD_CLIENTS))
        failures.push_back(std::to_string(shared.final_tables.size()) + " of the " + std::to_string(GOOD_CLIENTS) +
                           " well-behaved clients took a final table");
    // Once the hostile peers have gone, every well-behaved client holds the same table:
    // the host and the four of them.
    for (const Json& table : shared.final_tables) {
        Json names = table.is_object() && table.contains("0") ? table["0"] : Json();
        if (table != shared.final_tables.front() || !names.is_array() || names.size() != GOOD_CLIENTS + 1 ||
            !table_fault(table).empty()) {
            failures.push_back("the clients' final tables differ or list others: " + table.dump());
            break;
        }
    }
}

// The host's guard waits within their bounds, its network threads gone, its memory bounded.
void check_host(std::map<std::string, double>& figures, long rss_peak, const Options& options,
                std::vector<std::string>& failures) {
    if (!figures.empty()) {
        const double p99_bound = 20000 * options.time_scale, max_bound = 100000 * options.time_scale;
        if (figures["guard_p99_us"] >= p99_bound)
            failures.push_back("guard wait p99 of " + std::to_string(int(p99_bound / 1000)) + " ms or more");
        if (figures["guard_max_us"] >= max_bound)
            failures.push_back("guard wait of " + std::to_string(int(max_bound / 1000)) + " ms or more");
        if (figures["threads_left"] > 0) failures.push_back("network threads still running after the server stopped");
        rss_peak = std::max(rss_peak, static_cast<long>(figures["rss_peak_kib"]));
    }
    if (rss_peak > options.rss_limit_mib * 1024)
        failures.push_back("host RSS peak " + std::to_string(rss_peak / 1024) + " MiB above " +
                           std::to_string(options.rss_limit_mib) + " MiB");
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: tilora_chaos HOST_BINARY [--seconds N] [--rss-limit-mib M] [--time-scale K]\n");
        return 2;
    }
    send_time_scale = options->time_scale;
    ::signal(SIGPIPE, SIG_IGN);

    HostProcess host = spawn_host(options->host_binary);
    Shared shared;
    shared.port = wait_for_port(host);
    if (shared.port == 0) {
        std::fprintf(stderr, "chaos: the host did not start\n");
        ::kill(host.pid, SIGKILL);
        ::waitpid(host.pid, nullptr, 0);
        return 1;
    }
    std::printf("chaos: host pid %d on port %d, %d s of play\n", host.pid, shared.port, options->seconds);
    std::fflush(stdout);

    HostileTally tally;
    const HostWatch watch = play(host, shared, options->seconds, tally);
    std::vector<std::string> failures;
    std::map<std::string, double> figures = stop_host(host, watch, failures);
    print_summary(shared, tally, figures, watch.rss_peak, count_console(host.log_path));
    check_peers(shared, tally, failures);
    check_host(figures, watch.rss_peak, *options, failures);

    for (const auto& f : failures) std::printf("chaos: FAILED: %s\n", f.c_str());
    if (failures.empty()) {
        std::printf("chaos: passed\n");
        std::remove(host.log_path.c_str());
    } else {
        std::printf("chaos: the host's console is in %s\n", host.log_path.c_str());
    }
    return failures.empty() ? 0 : 1;
}
