// Start-up, the frame loop and the end of the process.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/frame_loop.h"
#include "app/window.h"
#include "game_tilora.h"
#include "paint/canvas.h"

namespace {

// Standard output carries the network console lines, so failures go to standard error.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "tilora: %s\n", what.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const CommandLine command = parse_command_line(std::vector<std::string>(argv + (argc > 0), argv + argc));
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

    std::string error;
    auto platform = Platform::start(error);
    if (!platform) fail(error);
    auto window = Window::open("Tilora", SCREEN_WIDTH, SCREEN_HEIGHT, error);
    if (!window) fail(error);
    auto fonts = Fonts::load(error);
    if (!fonts) fail(error);

    GameTilora game(fonts.get());
    FrameLoop loop(fonts->warn_font.get());
    auto waker = std::make_unique<ChangeWaker>(game.guard);  // network and notice threads end idle waits
    while (loop.running()) {
        loop.run_frame(game, *window);
        loop.wait_for_next_frame(*window);
    }

    waker.reset();
    window.reset();
    platform.reset();
    // A notice still pending writes into the record, which therefore stays alive; the
    // network threads are left to the end of the process, with no message to the peers.
    game.notice_timers.wait_all();
    std::fflush(stdout);
    std::_Exit(0);
}
