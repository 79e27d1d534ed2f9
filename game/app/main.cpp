// Start-up, the frame loop and the end of the process.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "app/fonts.h"
#include "app/frame_loop.h"
#include "app/motion_setting.h"
#include "app/window.h"
#include "base/kept_file.h"
#include "game_tilora.h"
#include "net/discovery.h"
#include "paint/canvas.h"
#include "screens/board_motion.h"

namespace {

// Standard output carries the network console lines, so failures go to standard error.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "tilora: %s\n", what.c_str());
    std::exit(1);
}

// The value, or its failure on standard error and the end of the process.
template <class T>
T or_fail(Result<T> result) {
    if (!result) fail(result.reason());
    return std::move(result.value());
}

#ifdef SIGHUP
// A session that ends (a logout, a closed terminal) hangs up; SDL turns a termination
// request into the same quit as closing the window, which writes the kept state.
extern "C" void hang_up(int) { std::raise(SIGTERM); }
#endif

// What the kept file has not yet received is written on the way out, within this.
constexpr std::chrono::milliseconds LAST_WRITE_LIMIT{1000};

// The exit status of a command line that asks for no game: help, the version, or a misuse.
std::optional<int> answered_without_playing(const CommandLine& command) {
    switch (command.action) {
        case CommandLine::Action::Help:
            std::fputs(usage_text().c_str(), stdout);
            return 0;
        case CommandLine::Action::Version:
            std::printf("%s\n", version_text().c_str());
            return 0;
        case CommandLine::Action::Misuse:
            std::fprintf(stderr, "tilora: %s\n%s", command.complaint.c_str(), usage_text().c_str());
            return 2;
        case CommandLine::Action::Play:
            break;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    const CommandLine command = parse_command_line(std::vector<std::string>(argv + (argc > 0), argv + argc));
    if (const std::optional<int> status = answered_without_playing(command)) return *status;

    const std::unique_ptr<Platform> platform = or_fail(Platform::start());
    // Read before the window opens, which takes the size it was left at.
    const Result<std::string> folder = kept_file::data_folder();
    Keeper keeper(folder ? folder.value() : std::string(), folder.reason());
    KeptState kept = keeper.load();
    const std::unique_ptr<Window> window = or_fail(Window::open("Tilora", SCREEN_WIDTH, SCREEN_HEIGHT, kept.window_size));
    const std::unique_ptr<Fonts> fonts = or_fail(load_fonts());
    window->set_fonts(fonts.get());

#ifdef SIGHUP
    std::signal(SIGHUP, hang_up);
#endif
    GameTilora game(fonts.get());
    {
        MutexLock lock(game.guard);
        game.take_kept(std::move(kept));
        game.keeper = &keeper;
        game.discovery_enabled = discovery_allowed(std::getenv("TILORA_DISCOVERY"));
        if (command.animations && system_allows_animations())
            game.board_motion = std::make_shared<BoardMotion>(FrameLoop::steady_seconds);
    }
    Screens screens(fonts.get());  // the frame loop's, like the widgets in it
    FrameLoop loop(fonts->warn_font.get());
    auto waker = std::make_unique<ChangeWaker>(game.guard);  // network and notice threads end idle waits
    while (loop.running()) {
        loop.run_frame(game, screens, *window);
        loop.wait_for_next_frame(*window);
    }

    keeper.flush(LAST_WRITE_LIMIT);
    waker.reset();
    // The window goes at once, but neither it nor SDL is torn down (see Window::hide): the
    // process ends below, and the system takes both with it.
    window->hide();
    // A notice still pending writes into the record, which therefore stays alive; the
    // network threads are left to the end of the process, with no message to the peers.
    game.notice_timers.wait_all();
    std::fflush(stdout);
    std::_Exit(0);
}
