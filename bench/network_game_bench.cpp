// The networked game between two records in one process, over loopback:
//   - from "确认" to the room screen,
//   - from a key press handled on one machine to the changed board in the other's record,
//   - the host's frame time (events + painting) while 8 clients send 100 states a second.
//
//   tilora_bench --benchmark_filter='Join|KeyToRemote|HostFrame'
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "paint/canvas.h"
#include "app/fonts.h"
#include "app/frame_loop.h"
#include "app/window.h"
#include "net/integrated_server.h"
#include "net/support/raw_stream.h"
#include "game_tilora.h"
#include "net/network_role.h"
#include "quiet_stdout.h"
#include "screens/screen_table.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns the port that the host's server listens on, or 0 when the room could not be created, so
// callers test for 0 before they join.
int open_room(GameTilora& host) {
    auto lock = host.lock_record();
    return host.create_room_on({"host", ""}, 0) ? host.role().server_port : 0;
}

// Polls the record until the predicate holds or the limit runs out. The predicate runs with the
// guard held, so it must not lock the record again. It is tested before the clock, so it gets at
// least one try even with a limit of zero.
template <class Pred>
bool wait_for(GameTilora& game, Pred done, std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        {
            // The guard is dropped at the end of this block, before the yield; held across the
            // loop, it would keep the threads that change the record out, and the condition could
            // not come true.
            auto lock = game.lock_record();
            if (done(game)) return true;
        }
        if (Clock::now() > deadline) return false;
        std::this_thread::yield();
    }
}

// "确认" and the wait until the join has reached the record; "" on success.
std::string join(GameTilora& client, const std::string& name, int port) {
    {
        auto lock = client.lock_record();
        const std::string address = "127.0.0.1:" + std::to_string(port);
        // A failure known at once is returned here. Otherwise the join goes on in the background,
        // and the guard has to be released before wait_for takes it again.
        if (std::string failure = client.connect_to_server({name, address}).reason(); !failure.empty()) return failure;
    }
    if (!wait_for(client, [](GameTilora& g) { return !g.joining(); }, std::chrono::seconds(15))) return "join never ended";
    auto lock = client.lock_record();
    return client.connection_message;
}

// The dummy-driver window that the frame benchmarks paint on.
Canvas* bench_canvas(const Fonts*& fonts_out, std::string& error) {
    // The last argument 0 leaves a driver already set in the environment in place.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    // The three statics are built on the first call and shared by later ones. Each step runs only
    // if the one before succeeded and otherwise passes its reason on, so the error text names the
    // first step that failed. They are destroyed in reverse: fonts, window, platform.
    static const auto platform = Platform::start();
    static const auto window = platform ? Window::open("Tilora", SCREEN_WIDTH, SCREEN_HEIGHT, std::nullopt)
                                        : Result<std::unique_ptr<Window>>(Status::failure(platform.reason()));
    static const auto fonts = window ? load_fonts() : Result<std::unique_ptr<Fonts>>(Status::failure(window.reason()));
    error = fonts.reason();
    fonts_out = fonts ? fonts.value().get() : nullptr;
    return fonts ? &window.value()->canvas() : nullptr;
}

// Sorts the caller's samples in place, so anything that depends on frame order has to be read
// before this call. With 200 samples the median is index 100, the 99th percentile index 198 and
// the maximum index 199.
void report_percentiles(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["max_us"] = micros.back();
}

void BM_JoinToRoomScreen(benchmark::State& state) {
    // Declared before the host so that it is destroyed after it: standard output stays silenced
    // until the server is gone.
    QuietStdout quiet;
    GameTilora host;
    const int port = open_room(host);
    if (port == 0) return state.SkipWithError("no free port");
    std::vector<double> micros;
    for (auto _ : state) {
        GameTilora client;
        const auto start = Clock::now();
        const std::string failure = join(client, "guest", port);
        const auto stop = Clock::now();
        if (!failure.empty()) return state.SkipWithError(failure.c_str());
        micros.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
        state.PauseTiming();
        {
            auto lock = client.lock_record();
            client.leave_room();
        }
        // Every round joins under the same name, so the next one starts only when the host's list
        // is back to a single entry; a leftover "guest" would make the rounds differ.
        wait_for(host, [](GameTilora& g) { return g.players["0"].size() == 1; });
        state.ResumeTiming();
    }
    report_percentiles(state, micros);
    auto lock = host.lock_record();
    host.leave_room();
}
BENCHMARK(BM_JoinToRoomScreen)->Iterations(200)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The client holds seat 1 and slides; the host's record is watched for the new board.
void BM_KeyToRemoteBoard(benchmark::State& state) {
    QuietStdout quiet;
    GameTilora host, client;
    const int port = open_room(host);
    if (port == 0 || !join(client, "guest", port).empty()) return state.SkipWithError("no room");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the join notice follows the reply
    {
        auto lock = client.lock_record();
        client.select_player(1);
    }
    // The start below needs the seat to be known on both sides, so the client's choice must have
    // reached the host first.
    wait_for(host, [](GameTilora& g) { return seat_holds(g.players, "1", "guest"); });
    {
        auto lock = client.lock_record();
        // Nobody operates the host here, so seat 2 is filled by writing to the client's record
        // directly before starting.
        client.players["2"] = "host";
        client.start_game();
    }
    wait_for(host, [](GameTilora& g) { return g.game_state == Screen::Playing; });

    // No fonts are needed, because this screen only handles keys and is never painted.
    PlayScreen play(nullptr);
    std::vector<double> micros;
    bool left = true;
    for (auto _ : state) {
        state.PauseTiming();
        Board expected{};
        {
            auto lock = client.lock_record();
            // The lone 2 sits in column 1, so a slide either way moves it: left takes it to column
            // 0, right to column 3. The turn goes back to seat 1, the client's, whatever the
            // previous slide did to it.
            client.board = {{{0, 2, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
            client.player_turn = 1;
        }
        state.ResumeTiming();
        const auto start = Clock::now();
        {
            auto lock = client.lock_record();
            play.handle(client, Event::key_down(left ? Key::Left : Key::Right), {0, 0});
            // Copied under the same guard as the key press, so no update from the network can slip
            // in between and change what the host is expected to show.
            expected = client.board;
        }
        if (!wait_for(host, [&](GameTilora& g) { return g.board == expected; }))
            return state.SkipWithError("the host never saw the slide");
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        // Alternating keeps consecutive results different. Two slides the same way could give a
        // board the host already has, and the wait would end before anything had arrived.
        left = !left;
    }
    report_percentiles(state, micros);
    auto lock = client.lock_record();
    client.leave_room();
}
BENCHMARK(BM_KeyToRemoteBoard)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// What the host's main thread spends per frame (the part under the record's guard:
// events and painting) while 8 raw clients each send 100 states a second.
void BM_HostFrameUnderLoad(benchmark::State& state) {
    QuietStdout quiet;
    std::string error;
    const Fonts* fonts = nullptr;
    Canvas* screen = bench_canvas(fonts, error);
    if (!screen) return state.SkipWithError(error.c_str());
    Canvas& canvas = *screen;
    GameTilora host(fonts);
    const int port = open_room(host);
    if (port == 0) return state.SkipWithError("no free port");
    {
        auto lock = host.lock_record();
        host.start_game();  // fails (no seats): stays on the room screen with its notice
        host.reset(PlayMode::Dual);
        // Set after the start attempt and the reset, so the screen named by the benchmark's
        // argument is the one that stands.
        host.game_state = static_cast<Screen>(state.range(0));
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    // From here to the joins below there must be no return: destroying a std::thread that is still
    // joinable terminates the process.
    for (int i = 0; i < 8; ++i) {
        senders.emplace_back([&, i] {
            raw::Stream client(port);
            // Clients share rooms in pairs: c0 and c1 go to room0, and so on up to c6 and c7 in
            // room3. The score counts up with n, so successive states from one client differ.
            client.join("c" + std::to_string(i), "room" + std::to_string(i / 2));
            const int state_number = static_cast<int>(state.range(0));
            auto next = Clock::now();
            for (int n = 0; !stop; ++n) {
                const std::string payload =
                    "{\"state\": " + std::to_string(state_number) + ", \"score\": " + std::to_string(n) +
                    ", \"turn\": 1, \"message\": \"玩家1: 使用方向键/WASD移动方块\", \"selected_cell\": null, "
                    "\"board\": [[2, 4, 8, 16], [32, 64, 128, 256], [512, 1024, 2048, 4096], [0, 0, 0, 0]], "
                    "\"mode\": \"dual\"}";
                client.send("content", payload);
                // Takes whatever has arrived without waiting, so unread packets don't pile up on
                // this connection and hold the server's sends back.
                while (client.next(std::chrono::milliseconds(0))) {
                }
                // The next send is counted from the schedule and not from the current time, so
                // small oversleeps don't add up and the rate stays at 100 a second.
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    Screens screens(fonts);
    FrameLoop loop(fonts->warn_font.get());
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = Clock::now();
        loop.run_frame(host, screens, canvas, [] { return FrameInput{{300, 300}, {}}; });
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        state.PauseTiming();
        // Fills the frame up to 1/60 s outside the measured time: after a frame of 2000 µs it
        // sleeps about 14667 µs. A frame that overran gives a negative duration, and the sleep
        // returns at once.
        std::this_thread::sleep_for(std::chrono::microseconds(16667) -
                                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start));
        state.ResumeTiming();
    }
    // Each sender sees the flag after at most its current 10 ms step. The host leaves only after
    // the joins, so the load has a server to talk to until it ends.
    stop = true;
    for (auto& t : senders) t.join();
    report_percentiles(state, micros);
    {
        auto lock = host.lock_record();
        host.leave_room();
    }
}
BENCHMARK(BM_HostFrameUnderLoad)->Arg(int(Screen::Room))->Arg(int(Screen::Playing))->Iterations(300)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Frames of the connection screen (events and painting, as the frame loop times them) from
// the one that clicks "确认" on, while the host has taken the connection and never answers.
void BM_FrameWhileJoinWaits(benchmark::State& state) {
    std::string error;
    const Fonts* fonts = nullptr;
    Canvas* canvas = bench_canvas(fonts, error);
    if (!canvas) return state.SkipWithError(error.c_str());
    // The kernel completes the handshake into the backlog; nobody ever reads or answers.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one; getsockname then writes it back into this
    // address for the connection box.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(silent, 4) != 0 ||
        ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return state.SkipWithError("no loopback listener");

    GameTilora client(fonts);
    Screens screens(fonts);
    {
        auto lock = client.lock_record();
        client.game_state = Screen::Connect;
        screens.connection.nickname_box.text = "guest";
        screens.connection.ip_box.text = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    }
    FrameLoop loop(fonts->warn_font.get());
    const Rect join = screens.connection.connect_btn.rect;
    const Point join_button{join.x + 10, join.y + 10};
    // One frame first, so the clicking frame is not also the first paint of the screen.
    loop.run_frame(client, screens, *canvas, [&] { return FrameInput{join_button, {}}; });
    // Makes the click happen in the first measured frame only; the later ones just hover over the
    // button.
    bool clicked = false;
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = Clock::now();
        loop.run_frame(client, screens, *canvas, [&] {
            FrameInput input{join_button, {}};
            if (!clicked) input.events.push_back(Event::mouse_down(1));
            clicked = true;
            return input;
        });
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::microseconds(16667) -
                                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start));
        state.ResumeTiming();
    }
    {
        auto lock = client.lock_record();
        // 1 means the join was still pending after the last frame, so all the samples were taken
        // while waiting; 0 means it ended earlier and the figures cover something else too.
        state.counters["still_joining"] = client.joining() ? 1 : 0;
        client.role().cancel_join();
    }
    // Has to come before the sort in report_percentiles, while the clicking frame is still first.
    // With a single sample the range after it is empty, and there would be no maximum to read.
    if (micros.size() > 1) {
        state.counters["click_frame_us"] = micros.front();  // starts the join thread
        state.counters["max_waiting_us"] = *std::max_element(micros.begin() + 1, micros.end());
    }
    report_percentiles(state, micros);
    ::close(silent);
}
// 240 frames: 4 s, inside the 6 s that a join waits for its reply.
BENCHMARK(BM_FrameWhileJoinWaits)->Iterations(240)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
