// The host of the chaos run: a real game record with its integrated server, and a main
// thread that runs frames the way the game's loop does, on an off-screen surface. It
// measures how long each frame waits for the record's guard and how much memory the
// process holds, and writes its figures to the report descriptor when its standard input
// ends (the driver closing it, or dying).
//
// Usage: tilora_chaos_host REPORT_FD [AWAY_MS]
// AWAY_MS replaces how long the place of a member whose link broke is kept.
// Writes "port P" once listening, and "figures ..." at the end.
#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "paint/canvas.h"
#include "app/fonts.h"
#include "app/frame_loop.h"
#include "chaos/chaos_common.h"
#include "net/integrated_server.h"
#include "game_tilora.h"
#include "net/network_role.h"

namespace {

using Clock = std::chrono::steady_clock;

void report(int fd, const std::string& line) {
    const std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::perror("chaos host: report");
}

bool input_ended() {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (::poll(&in, 1, 0) <= 0) return false;
    char byte;
    return ::read(STDIN_FILENO, &byte, 1) <= 0;
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Every thread's stack, on the console (the driver keeps it when the run fails): gdb
// attaches to this process, which works under the sanitizers too. A thread left after
// the server stopped waits for something, and its stack says what.
void print_every_stack() {
    std::printf("chaos host: threads left after stop; every thread's stack follows\n");
    std::fflush(stdout);
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);  // gdb is this process's child, not its parent
    const std::string pid = std::to_string(::getpid());
    const pid_t gdb = ::fork();
    if (gdb == 0) {
        ::execlp("gdb", "gdb", "-batch", "-nx", "-p", pid.c_str(), "-ex", "info threads", "-ex",
                 "thread apply all backtrace", static_cast<char*>(nullptr));
        std::printf("chaos host: gdb cannot be run (scripts/install-deps.sh installs it)\n");
        std::fflush(stdout);
        std::_Exit(127);
    }
    if (gdb < 0) return;
    const auto give_up = Clock::now() + std::chrono::seconds(40);  // the driver waits 60 s for the figures
    int status = 0;
    while (::waitpid(gdb, &status, WNOHANG) == 0) {
        if (Clock::now() >= give_up) {
            ::kill(gdb, SIGKILL);
            ::waitpid(gdb, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: tilora_chaos_host REPORT_FD [AWAY_MS]\n");
        return 2;
    }
    const int report_fd = std::atoi(argv[1]);

    // Fonts make the frames paint what the game paints, names included; without them the
    // frames still take the guard and run the screens.
    std::unique_ptr<Fonts> fonts;
    std::string error = TTF_GetError();
    if (TTF_Init() == 0) {
        Result<std::unique_ptr<Fonts>> loaded = load_fonts();
        if (loaded) fonts = std::move(loaded.value());
        error = loaded.reason();
    }
    if (!fonts) std::fprintf(stderr, "chaos host: painting without fonts (%s)\n", error.c_str());
    SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, SCREEN_WIDTH, SCREEN_HEIGHT, 32, SDL_PIXELFORMAT_RGB888);
    if (!target) {
        std::fprintf(stderr, "chaos host: %s\n", SDL_GetError());
        return 1;
    }
    Canvas canvas(target);

    int port = 0;
    auto game = std::make_unique<GameTilora>(fonts.get());
    {
        auto guard = game->lock_record();
        if (game->create_room_on({"host", ""}, 0)) port = game->role().server_port;
        if (port && argc == 3) game->role().server()->set_away_limit(std::chrono::milliseconds(std::atoi(argv[2])));
    }
    if (!port) {
        std::fprintf(stderr, "chaos host: no port could be bound\n");
        return 1;
    }
    const long rss_start = chaos::rss_kib(getpid());
    report(report_fd, "port " + std::to_string(port));

    Screens screens(fonts.get());
    FrameLoop loop(fonts ? fonts->warn_font.get() : nullptr);
    std::vector<double> waits, frames;
    waits.reserve(1 << 16);
    frames.reserve(1 << 16);
    long rss_peak = rss_start;
    auto next_sample = Clock::now();
    const auto give_up = Clock::now() + std::chrono::hours(2);  // the driver is long gone
    for (unsigned frame = 0; !input_ended() && Clock::now() < give_up; ++frame) {
        const auto start = Clock::now();
        {
            auto guard = game->lock_record();
            waits.push_back(micros(Clock::now() - start));
            // The host player acts now and then: a move publishes the record to every client.
            if (frame % 6 == 0) game->broadcast_state();
        }
        loop.run_frame(*game, screens, canvas, [] { return FrameInput{{300, 400}, {}}; });
        frames.push_back(micros(Clock::now() - start));
        if (Clock::now() >= next_sample) {
            rss_peak = std::max(rss_peak, chaos::rss_kib(getpid()));
            next_sample += std::chrono::milliseconds(200);
        }
        loop.wait_for_next_frame();
    }

    {
        auto guard = game->lock_record();
        game->leave_room();
    }
    const long rss_end = chaos::rss_kib(getpid());
    rss_peak = std::max(rss_peak, rss_end);
    // Every network thread must end by itself once the server has stopped.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (game->network_threads.running() > 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::size_t threads_left = game->network_threads.running();
    if (threads_left > 0) print_every_stack();  // before the figures, for which the driver waits

    report(report_fd, "figures frames=" + std::to_string(waits.size()) +
                          " guard_p50_us=" + std::to_string(chaos::percentile(waits, 0.50)) +
                          " guard_p99_us=" + std::to_string(chaos::percentile(waits, 0.99)) +
                          " guard_max_us=" + std::to_string(chaos::percentile(waits, 1.0)) +
                          " frame_p50_us=" + std::to_string(chaos::percentile(frames, 0.50)) +
                          " frame_p99_us=" + std::to_string(chaos::percentile(frames, 0.99)) +
                          " frame_max_us=" + std::to_string(chaos::percentile(frames, 1.0)) +
                          " rss_start_kib=" + std::to_string(rss_start) + " rss_peak_kib=" + std::to_string(rss_peak) +
                          " rss_end_kib=" + std::to_string(rss_end) + " threads_left=" + std::to_string(threads_left));
    std::fflush(stdout);
    if (threads_left > 0) std::_Exit(3);  // joining would hang; the driver reports it
    game.reset();
    SDL_FreeSurface(target);
    fonts.reset();
    TTF_Quit();
    return 0;
}
