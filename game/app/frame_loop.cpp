// The frame loop's one frame, the screen table and the pacing.
#include "app/frame_loop.h"

#include <cstdio>
#include <thread>

#include "game_tilora.h"

namespace {

// The screen table: one row per screen state.
void handle_event(GameTilora& game, const Event& event, Point mouse_pos) {
    switch (game.game_state) {
        case MENU: game.handle_menu_event(event, mouse_pos); break;
        case CONNECT: game.handle_connect_event(event, mouse_pos); break;
        case ROOM: game.handle_room_event(event, mouse_pos); break;
        case PLAYING: game.handle_play_event(event, mouse_pos); break;
        case GAME_OVER: game.handle_game_over_event(event, mouse_pos); break;
        default: break;
    }
}

void paint(GameTilora& game, Canvas& screen, Point mouse_pos) {
    switch (game.game_state) {
        case MENU: game.draw_menu(screen, mouse_pos); break;
        case CONNECT: game.draw_connection(screen, game.connection_message, mouse_pos); break;
        case ROOM: game.draw_room(screen, mouse_pos); break;
        case PLAYING: game.draw(screen, mouse_pos); break;
        case GAME_OVER:
            game.draw(screen, mouse_pos);
            game.draw_game_over(screen, mouse_pos);
            break;
        default: break;
    }
}

}  // namespace

double FrameLoop::steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

FrameLoop::FrameLoop(const Font* warn_font, Clock clock) : warn_font_(warn_font), clock_(std::move(clock)) {}

void FrameLoop::run_frame(GameTilora& game, Canvas& screen, const std::function<FrameInput()>& sample) {
    const double start = clock_();
    const FrameInput input = sample();
    {
        auto lock = game.lock_record();
        for (const Event& event : input.events) {
            if (event.type == Event::Type::Quit) running_ = false;  // the frame still goes on
            handle_event(game, event, input.mouse_pos);  // reads game_state afresh
            game.drop_lost_link_notice_if_screen_left();
        }
        paint(game, screen, input.mouse_pos);
        if (game.quit_requested) running_ = false;
    }
    t_delta_ += (clock_() - start) * 1000.0;
    if (++cnt_ % 60 == 0) {
        char text[48];
        std::snprintf(text, sizeof text, "mspt: %.2f", t_delta_ / 60.0);
        reading_ = text;
        time_text_ = render_text(warn_font_, reading_, TEXT_COLOR);
        cnt_ = 0;
        t_delta_ = 0.0;
    }
    screen.blit(time_text_, {10, 10});
}

Pacer::Pacer(int fps)
    : period_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / fps))),
      last_(std::chrono::steady_clock::now()) {}

// The next pacing point is one period after the previous one, not after the moment the
// sleep ended, so late wake-ups do not add up to fewer than 60 frames a second. A loop
// that fell more than a period behind starts afresh from now instead of catching up.
void Pacer::wait() {
    const auto due = last_ + period_;
    std::this_thread::sleep_until(due);
    const auto now = std::chrono::steady_clock::now();
    last_ = now - due < period_ ? due : now;
}
