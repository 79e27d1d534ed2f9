// Finding rooms on the local network: the joiner's asking, the host's answering, and the
// record following its screen and role with them.
#include "net/discovery.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <utility>
#include <vector>

#include "base/console.h"
#include "wire/datagram.h"
#include "net/integrated_server.h"
#include "net/network_role.h"

using namespace discovery;

namespace {

using Clock = std::chrono::steady_clock;

// How long a thread goes without looking at its stop flag where closing cannot wake it.
constexpr auto STOP_SLICE = std::chrono::milliseconds(500);
// Datagrams taken per wake-up, so a flood cannot keep a thread from its other work.
constexpr int DRAIN_LIMIT = 64;
constexpr Ipv4 LIMITED_BROADCAST = 0xFFFFFFFF;
constexpr Ipv4 LOOPBACK = 0x7F000001;
// How long the answerer trusts its list of this machine's networks.
constexpr auto INTERFACES_FRESH = std::chrono::seconds(1);

std::uint64_t random_bits() {
    thread_local std::mt19937_64 engine(std::random_device{}());
    return engine();
}

std::chrono::milliseconds until(Clock::time_point when, Clock::time_point now) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now);
    return std::clamp(left, std::chrono::milliseconds(1), std::chrono::milliseconds(STOP_SLICE));
}

}  // namespace

bool discovery_allowed(const char* setting) { return !setting || std::string_view(setting) != "off"; }

// ---- asking ----

std::shared_ptr<RoomFinder> RoomFinder::start(GameTilora& game) {
    auto finder = std::make_shared<RoomFinder>(game);
    try {
        finder->socket_ = open_udp(0, false);
    } catch (const NetError& error) {
        console_line(std::string("局域网房间查找失败: ") + error.what());
        return finder;
    }
    game.network_threads.spawn([finder] { finder->run(); });
    return finder;
}

void RoomFinder::stop() {
    stopped_ = true;
    stopping_ = true;
    socket_.shutdown();
}

void RoomFinder::publish(const std::vector<FoundRoom>& rooms) {
    MutexLock lock(game.guard);
    if (!stopped_) game.found_rooms = rooms;
}

namespace {

// The asker's side of the rounds: the questions sent, the rooms heard and when.
struct Asking {
    struct Heard {
        FoundRoom room;
        RoomAddress address;
        Clock::time_point last;
    };
    std::vector<Heard> heard;  // the room found last comes first
    std::uint64_t nonce = 0;
    std::uint64_t previous_nonce = 0;
    BadInputEpisodes bad_answers;
    Clock::time_point next_ask = Clock::now();
    Clock::time_point asked{}, asked_before{};  // when the latest question went out, and the one before

    void ask(Socket& socket, Clock::time_point now) {
        // An answer to the round before still counts: it may cross the next question.
        previous_nonce = nonce;
        nonce = random_bits();
        asked_before = std::exchange(asked, now);
        const std::string question = encode_question({nonce});
        std::vector<Ipv4> targets{LIMITED_BROADCAST, LOOPBACK};
        for (const Ipv4 address : interface_broadcast_addresses()) targets.push_back(address);
        for (const Ipv4 address : targets) send_datagram(socket, address, PORT, question);
        next_ask = now + ASK_INTERVAL;
    }

    // `size` is the datagram's whole size, which may exceed what `bytes` kept of it.
    void take(Ipv4 from, std::string_view bytes, std::size_t size) {
        if (!is_local_network_address(from)) return;
        std::optional<Answer> answer;
        try {
            if (size > bytes.size()) throw PacketError("报文过长");
            answer = decode_answer(bytes);
        } catch (const PacketError& fault) {
            if (bad_answers.report(Clock::now()))
                console_line("局域网房间回复错误: " + std::string(fault.what()) + " (" + ipv4_text(from) + ")");
            return;
        }
        if (answer->nonce != nonce && answer->nonce != previous_nonce) return;  // not to us, or stale
        answer->nonce = 0;  // so that a room answering as before changes nothing in the list
        auto same = std::find_if(heard.begin(), heard.end(),
                                 [&](const Heard& h) { return h.room.answer.room_token == answer->room_token; });
        if (same == heard.end()) {
            if (heard.size() == RoomFinder::MAX_ROOMS) heard.pop_back();
            same = heard.insert(heard.begin(), Heard{});
        }
        same->address.heard(from, Clock::now(), asked_before);
        same->room = FoundRoom{same->address.address(), std::move(*answer)};
        same->last = Clock::now();
    }

    // The rooms still alive at `now`; `wake` becomes the sooner of the next question and the
    // next room's expiry.
    std::vector<FoundRoom> rooms(Clock::time_point now, Clock::time_point& wake) {
        std::erase_if(heard, [now](const Heard& h) { return now - h.last >= ROOM_LIFETIME; });
        std::vector<FoundRoom> alive;
        wake = next_ask;
        for (const Heard& h : heard) {
            alive.push_back(h.room);
            wake = std::min(wake, h.last + ROOM_LIFETIME);
        }
        return alive;
    }
};

}  // namespace

void RoomFinder::run() {
    Asking asking;
    std::vector<FoundRoom> published;
    char buffer[MAX_ANSWER_SIZE + 1];
    while (!stopping_) {
        if (Clock::now() >= asking.next_ask) asking.ask(socket_, Clock::now());
        for (int taken = 0; taken < DRAIN_LIMIT && !stopping_; ++taken) {
            const auto got = receive_datagram(socket_, buffer, sizeof buffer);
            if (!got) break;
            asking.take(got->address, std::string_view(buffer, std::min(got->size, sizeof buffer)), got->size);
        }
        Clock::time_point wake;
        std::vector<FoundRoom> rooms = asking.rooms(Clock::now(), wake);
        if (rooms != published) {
            publish(rooms);
            published = std::move(rooms);
        }
        wait_readable(socket_, until(wake, Clock::now()));
    }
}

// ---- answering ----

std::shared_ptr<RoomAnswerer> RoomAnswerer::start(ThreadGroup& threads, Answer room) {
    auto answerer = std::make_shared<RoomAnswerer>(static_cast<std::uint32_t>(random_bits()));
    answerer->set_room(std::move(room));
    try {
        answerer->socket_ = open_udp(PORT, true);
    } catch (const NetError& error) {
        console_line(std::string("局域网房间应答不可用：") + error.what());
        return answerer;
    }
    threads.spawn([answerer] { answerer->run(); });
    return answerer;
}

void RoomAnswerer::set_room(Answer room) {
    MutexLock lock(room_mutex_);
    if (!(room_ == room)) room_ = std::move(room);
}

void RoomAnswerer::stop() {
    stopping_ = true;
    socket_.shutdown();
}

void RoomAnswerer::run() {
    AnswerLimiter limiter;
    BadInputEpisodes bad_questions;
    // One byte more than a question, so a longer datagram shows as one.
    char buffer[QUESTION_SIZE + 1];
    std::vector<InterfaceAddress> interfaces;
    std::optional<Clock::time_point> interfaces_read;
    while (!stopping_) {
        if (!wait_readable(socket_, STOP_SLICE)) continue;
        for (int taken = 0; taken < DRAIN_LIMIT && !stopping_; ++taken) {
            const auto got = receive_datagram(socket_, buffer, sizeof buffer);
            if (!got) break;
            if (!is_local_network_address(got->address)) continue;
            // An answer to a network's broadcast address would reach everyone on it.
            if (const auto now = Clock::now(); !interfaces_read || now - *interfaces_read >= INTERFACES_FRESH) {
                interfaces = interface_addresses();
                interfaces_read = now;
            }
            if (is_broadcast_or_network_address(got->address, interfaces)) continue;
            std::optional<Question> question;
            try {
                if (got->size > sizeof buffer) throw PacketError("报文过长");
                question = decode_question(std::string_view(buffer, got->size));
            } catch (const PacketError& fault) {
                if (bad_questions.report(Clock::now()))
                    console_line("局域网房间请求错误：" + std::string(fault.what()) + " (" + ipv4_text(got->address) + ")");
                continue;
            }
            if (!limiter.allow(got->address, Clock::now())) continue;
            Answer answer;
            {
                MutexLock lock(room_mutex_);
                answer = room_;
            }
            answer.nonce = question->nonce;
            answer.room_token = token_;
            const std::string datagram = encode_answer(answer);
            if (datagram.size() <= got->size) send_datagram(socket_, got->address, got->port, datagram);
        }
    }
}

// ---- the record ----

void GameTilora::follow_discovery() {
    const bool ask = discovery_enabled && game_state == Screen::Connect;
    if (ask && !room_finder) {
        room_finder = RoomFinder::start(*this);
    } else if (!ask && room_finder) {
        room_finder->game.guard.assert_held();
        room_finder->stop();
        room_finder.reset();
        found_rooms.clear();
        found_rooms_shown.clear();
    }

    if (discovery_enabled && hosting()) {
        Answer room;
        room.port = role().server_port;
        const auto list = players.is_object() ? players.find(ROSTER_KEY) : players.end();
        room.members = list != players.end() && list->is_array() ? static_cast<int>(list->size()) : 0;
        room.free_seats = int{seat_free(players, SEAT1_KEY)} + int{seat_free(players, SEAT2_KEY)};
        room.playing = game_state == Screen::Playing || game_state == Screen::GameOver;
        room.host_name = player_id;
        if (room_answerer)
            room_answerer->set_room(std::move(room));
        else
            room_answerer = RoomAnswerer::start(network_threads, std::move(room));
    } else if (room_answerer) {
        room_answerer->stop();
        room_answerer.reset();
    }
}

void GameTilora::stop_discovery() {
    discovery_enabled = false;
    follow_discovery();
}
