// The host's relay over loopback: how long a client state takes to reach the other
// clients, and what the host spends in CPU and memory under a steady stream of states.
//
//   tilora_bench --benchmark_filter='Relay|HostLoad'
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/integrated_server.h"
#include "game_tilora.h"
#include "net/network_role.h"
#include "quiet_stdout.h"
#include "net/support/raw_stream.h"

namespace {

using Clock = std::chrono::steady_clock;
using raw::Stream;


// A started host with `count` raw clients admitted, two per room string, every join
// reply and notice already read.
class Room {
public:
    explicit Room(int count) {
        {
            auto guard = game_.lock_record();
            if (!game_.create_room_on({"host", ""}, 0)) throw std::runtime_error("no port to listen on");
            server_ = game_.role().server();
            port_ = game_.role().server_port;
        }
        for (int i = 0; i < count; ++i) {
            auto client = std::make_unique<Stream>(port_);
            client->join("c" + std::to_string(i), "17000000" + std::to_string(10 + i / 2));
            // Join reply and own notice, then one notice at every earlier member.
            if (!client->next() || !client->next()) throw std::runtime_error("join failed");
            for (auto& earlier : clients)
                if (!earlier->next()) throw std::runtime_error("join notice missing");
            clients.push_back(std::move(client));
        }
    }
    ~Room() {
        auto guard = game_.lock_record();
        server_->stop();
    }

    std::vector<std::unique_ptr<Stream>> clients;

private:
    GameTilora game_;
    std::shared_ptr<IntegratedServer> server_;
    int port_ = 0;
};

// A client state as a client writes it; the message tells sender and sequence.
std::string state_packet(int sender, long long seq) {
    const std::string message = "c" + std::to_string(sender) + "#" + std::to_string(seq);
    const std::string payload =
        R"({"state": 1, "players": {"0": ["host", "c0", "c1"], "1": "c0", "2": "c1"}, "score": )" +
        std::to_string(seq * 4) + R"(, "turn": 2, "message": ")" + message +
        R"(", "selected_cell": null, "board": [[2, 4, 8, 16], [0, 2, 0, 0], [0, 0, 4, 0], [0, 0, 0, 2]], "mode": "dual"})";
    return raw::frame(raw::envelope("content", payload));
}

// Sender and sequence from a relayed state's message "c{sender}#{seq}".
bool parse_tag(std::string_view body, int& sender, long long& seq) {
    constexpr std::string_view key = "\"message\": \"c";
    const auto at = body.find(key);
    if (at == std::string_view::npos) return false;
    const char* p = body.data() + at + key.size();
    const char* end = body.data() + body.size();
    auto r1 = std::from_chars(p, end, sender);
    if (r1.ec != std::errc() || r1.ptr == end || *r1.ptr != '#') return false;
    auto r2 = std::from_chars(r1.ptr + 1, end, seq);
    return r2.ec == std::errc();
}

double percentile(std::vector<double> samples, double q) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const std::size_t at = std::min(samples.size() - 1, static_cast<std::size_t>(q * double(samples.size())));
    return samples[at];
}

// Client 0 sends; the time is taken when client 1 (first in relay order) and the last
// client have read (and parsed) the relayed state. The others are drained outside the timing.
void BM_RelayLatency(benchmark::State& state) {
    QuietStdout quiet;
    const int count = static_cast<int>(state.range(0));
    Room room(count);
    Stream& sender = *room.clients.front();
    Stream& first = *room.clients[1];
    Stream& last = *room.clients.back();
    std::vector<double> to_first;
    std::vector<double> to_last;
    long long seq = 0;
    for (auto _ : state) {
        const std::string packet = state_packet(0, ++seq);
        const auto began = Clock::now();
        sender.write(packet);
        const auto got_first = first.next();
        const auto first_at = Clock::now();
        const auto got_last = count > 2 ? last.next() : got_first;
        const auto last_at = Clock::now();
        int from = -1;
        long long tag = -1;
        if (!got_first || !got_last || !parse_tag(got_last->body, from, tag) || from != 0 || tag != seq) {
            state.SkipWithError("relayed state missing or out of order");
            break;
        }
        to_first.push_back(std::chrono::duration<double, std::micro>(first_at - began).count());
        to_last.push_back(std::chrono::duration<double, std::micro>(last_at - began).count());
        state.SetIterationTime(std::chrono::duration<double>(last_at - began).count());
        for (int i = 2; i + 1 < count; ++i)
            if (!room.clients[i]->next()) {
                state.SkipWithError("a member missed the relay");
                break;
            }
    }
    state.counters["first_p50_us"] = percentile(to_first, 0.50);
    state.counters["first_p99_us"] = percentile(to_first, 0.99);
    state.counters["last_p50_us"] = percentile(to_last, 0.50);
    state.counters["last_p99_us"] = percentile(to_last, 0.99);
}
BENCHMARK(BM_RelayLatency)->Arg(2)->Arg(8)->Arg(32)->Iterations(5000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// CPU ticks (user + system) of every thread of this process, by thread id.
std::map<long, long long> thread_ticks() {
    std::map<long, long long> ticks;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return ticks;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stoll(field);
            if (i == 15) stime = std::stoll(field);
        }
        ticks[std::stol(entry->d_name)] = utime + stime;
    }
    ::closedir(dir);
    return ticks;
}

double vm_kib(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size()));
    return 0;
}

long this_thread_id() { return static_cast<long>(::syscall(SYS_gettid)); }

// 32 clients, each sending 100 states a second for 5 seconds. Every relayed state must
// arrive, once and in order, at each of the 31 other clients.
void BM_HostLoad(benchmark::State& state) {
    QuietStdout quiet;
    constexpr int CLIENTS = 32;
    constexpr int RATE = 100;
    constexpr int SECONDS = 5;
    constexpr long long PER_SENDER = RATE * SECONDS;
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);

    for (auto _ : state) {
        Room room(CLIENTS);
        std::set<long> bench_threads{this_thread_id()};
        std::mutex ids_mutex;
        std::atomic<bool> sending_done{false};
        std::vector<std::vector<long long>> last_seen(CLIENTS, std::vector<long long>(CLIENTS, 0));
        long long received = 0, out_of_order = 0, malformed = 0, ended = 0;
        // Prebuilt packets keep the sender cheap and steady.
        std::vector<std::vector<std::string>> packets(CLIENTS);
        for (int c = 0; c < CLIENTS; ++c)
            for (long long s = 1; s <= PER_SENDER; ++s) packets[c].push_back(state_packet(c, s));
        double rss_peak = vm_kib("VmRSS:");
        const double rss_before = rss_peak;

        std::thread receiver([&] {
            {
                std::lock_guard guard(ids_mutex);
                bench_threads.insert(this_thread_id());
            }
            std::vector<pollfd> fds;
            for (auto& client : room.clients) fds.push_back({client->fd(), POLLIN, 0});
            const long long expected = PER_SENDER * CLIENTS * (CLIENTS - 1);
            auto quiet_since = Clock::now();
            while (received < expected) {
                const int ready = ::poll(fds.data(), fds.size(), 100);
                if (ready <= 0) {
                    // Give up once sending is over and nothing came for a while.
                    if (sending_done && Clock::now() - quiet_since > std::chrono::seconds(2)) break;
                    continue;
                }
                quiet_since = Clock::now();
                for (int r = 0; r < CLIENTS; ++r) {
                    if (!(fds[r].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    while (const auto got = room.clients[r]->next(std::chrono::milliseconds(0))) {
                        int from = -1;
                        long long seq = 0;
                        if (!parse_tag(got->body, from, seq) || from < 0 || from >= CLIENTS || from == r) {
                            ++malformed;
                            continue;
                        }
                        ++received;
                        if (seq != last_seen[r][from] + 1) ++out_of_order;
                        last_seen[r][from] = seq;
                    }
                    // A connection the host ended (as stalled, when this reader falls too
                    // far behind) leaves the poll: its end of stream would keep it ready
                    // forever, and the run is to end short, not spin.
                    char byte;
                    const ssize_t peeked = ::recv(fds[r].fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
                    if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                        fds[r].fd = -1;
                        ++ended;
                    }
                }
            }
        });

        const auto ticks_before = thread_ticks();
        const auto began = Clock::now();
        for (long long s = 0; s < PER_SENDER; ++s) {
            std::this_thread::sleep_until(began + std::chrono::microseconds(s * 1'000'000 / RATE));
            for (int c = 0; c < CLIENTS; ++c) room.clients[c]->write(packets[c][s]);
            if (s % RATE == 0) rss_peak = std::max(rss_peak, vm_kib("VmRSS:"));
        }
        const double send_window = std::chrono::duration<double>(Clock::now() - began).count();
        sending_done = true;
        receiver.join();
        const double wall = std::chrono::duration<double>(Clock::now() - began).count();
        const auto ticks_after = thread_ticks();
        rss_peak = std::max(rss_peak, vm_kib("VmRSS:"));

        // Every thread but the bench's own belongs to the host (the receiver has exited and
        // is gone from /proc by now).
        long long host_ticks = 0;
        for (const auto& [tid, after] : ticks_after) {
            if (bench_threads.count(tid)) continue;
            const auto before = ticks_before.find(tid);
            host_ticks += after - (before == ticks_before.end() ? 0 : before->second);
        }
        const long long expected = PER_SENDER * CLIENTS * (CLIENTS - 1);
        state.counters["relayed"] = double(received);
        state.counters["lost"] = double(expected - received);
        state.counters["out_of_order"] = double(out_of_order);
        state.counters["malformed"] = double(malformed);
        state.counters["ended"] = double(ended);
        const double host_cpu = double(host_ticks) / double(ticks_per_second);
        state.counters["host_cpu_s"] = host_cpu;
        state.counters["host_cpu_pct"] = 100.0 * host_cpu / wall;
        state.counters["send_window_s"] = send_window;
        state.counters["rss_before_MiB"] = rss_before / 1024;
        state.counters["rss_peak_MiB"] = rss_peak / 1024;
        state.counters["states_in_per_s"] = double(CLIENTS * PER_SENDER) / wall;
        state.counters["relays_out_per_s"] = double(received) / wall;
        if (received != expected || out_of_order != 0 || malformed != 0) {
            // The counters are not printed for a run in error: say what went wrong.
            std::fprintf(stderr, "relayed %lld of %lld, out of order %lld, malformed %lld, ended %lld\n", received,
                         expected, out_of_order, malformed, ended);
            state.SkipWithError("relayed states were lost or reordered");
        }
    }
}
BENCHMARK(BM_HostLoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
