// The frame loop's one frame through the screens' table, change detection and the pacing.
#include "app/frame_loop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "game_tilora.h"
#include "screens/board_motion.h"
#include "screens/screen_table.h"

namespace {

constexpr Point READOUT_AT{10, 10};

Rect readout_rect(const ImagePtr& image) { return {READOUT_AT.x, READOUT_AT.y, width_of(image), height_of(image)}; }

Rect bounding(Rect a, Rect b) {
    if (a.w <= 0 || a.h <= 0) return b;
    if (b.w <= 0 || b.h <= 0) return a;
    const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    return {x0, y0, std::max(a.x + a.w, b.x + b.w) - x0, std::max(a.y + a.h, b.y + b.h) - y0};
}

// A canvas and an input source, presenting nothing.
class BareTarget : public FrameTarget {
public:
    BareTarget(Canvas& screen, const std::function<FrameInput()>& sample) : screen_(screen), sample_(sample) {}
    FrameInput take_input() override { return sample_(); }
    Canvas& canvas() override { return screen_; }
    void present(Rect) override {}
    bool wait(double, WakeOn) override { return false; }

private:
    Canvas& screen_;
    const std::function<FrameInput()>& sample_;
};

}  // namespace

double FrameLoop::steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

FrameLoop::FrameLoop(const Font* warn_font, Clock clock, int fps, double idle_cap)
    : warn_font_(warn_font), clock_(std::move(clock)), period_(1.0 / fps), idle_cap_(std::max(idle_cap, period_)) {}

// The readout shows the mean time of the last 60 frames.
void FrameLoop::take_reading(double frame_start) {
    frame_millis_in_reading_ += (clock_() - frame_start) * 1000.0;
    if (++frames_in_reading_ % 60 == 0) {
        char text[48];
        std::snprintf(text, sizeof text, "mspt: %.2f", frame_millis_in_reading_ / 60.0);
        reading_ = text;
        time_text_ = render_text(warn_font_, reading_, TEXT_COLOR);
        frames_in_reading_ = 0;
        frame_millis_in_reading_ = 0.0;
    }

    // The readout follows a change of scale at once, not at its next reading.
    if (time_text_ && warn_font_ && time_text_->scale() != warn_font_->scale())
        time_text_ = render_text(warn_font_, reading_, TEXT_COLOR);
}

// The painter runs every frame, which is cheap: it only records what it would draw. The
// pixels are drawn when the record, the pointer or anything else a painter reads made the
// list differ from the one on the screen, so no change can go unseen, whichever thread
// made it. The readout's own changes redraw only its corner.
void FrameLoop::run_frame(GameTilora& game, Screens& screens, FrameTarget& target) {
    const double start = clock_();
    const FrameInput input = target.take_input();
    Canvas& screen = target.canvas();
    painting_.clear();
    std::optional<Rect> text_box;
    bool moving = false;
    {
        Canvas recorder(painting_, screen.width(), screen.height());
        MutexLock lock(game.guard);
        const double motion_clock = game.board_motion ? game.board_motion->now() : 0.0;
        for (const Event& event : input.events) {
            if (event.type == Event::Type::Quit) running_ = false;  // the frame still goes on
            screens.handle(game, event, input.mouse_pos);  // reads game_state afresh
            game.drop_lost_link_notice_if_screen_left();
        }
        if (input.resized) game.keep_window_size(*input.resized);
        game.follow_discovery();
        screens.paint(game, recorder, input.mouse_pos);
        if (game.quit_requested) running_ = false;
        if (const Box* box = screens.focused_box(game)) text_box = box->rect;
        // Two frames of a slow stretch of a motion may look alike; the next one must still
        // come on time. Judged by the clock before the painter read it, so that a frame that
        // painted the last picture in between is always followed by the still one on time.
        moving = game.board_motion && game.board_motion->moving(motion_clock);
    }
    target.set_text_input(text_box);
    const bool whole = input.repaint || screen.target() != shown_on_ || screen.placement() != shown_placement_ ||
                       painting_ != shown_;
    if (whole) painting_.replay(screen);

    take_reading(start);
    const bool new_readout = time_text_ != shown_readout_;
    if (whole) {
        screen.blit(time_text_, READOUT_AT);
        target.present({0, 0, screen.width(), screen.height()});
    } else if (new_readout) {
        // In pixels; scaled, a unit wider all round for the rounding of an image's size.
        const Rect both = bounding(readout_rect(shown_readout_), readout_rect(time_text_));
        const int pad = screen.placement().scale == 1.0 ? 0 : 1;
        const Rect corner = screen.placement().to_pixels({both.x - pad, both.y - pad, both.w + 2 * pad, both.h + 2 * pad});
        painting_.replay(screen, corner);
        screen.blit(time_text_, READOUT_AT);
        target.present(corner);
    }
    idle_ = !whole && !new_readout && !moving;
    std::swap(painting_, shown_);
    shown_on_ = screen.target();
    shown_placement_ = screen.placement();
    shown_readout_ = time_text_;
}

void FrameLoop::run_frame(GameTilora& game, Screens& screens, Canvas& screen,
                          const std::function<FrameInput()>& sample) {
    BareTarget target(screen, sample);
    run_frame(game, screens, target);
}

// The next pacing point is one period after the previous one, not after the moment the
// wait ended, so late wake-ups do not add up to fewer than `fps` frames a second. A loop
// that fell more than a period behind starts afresh from now instead of catching up.
// An idle screen first waits for input up to the pacing point, with pointer motion left
// out so a moving pointer cannot start more than `fps` frames a second; only past that
// point does motion wake the wait, so a hover still lights within a frame. A frame started
// by input, or after the long wait, sets the pacing afresh from its own start.
void FrameLoop::pace(const std::function<bool(double seconds, WakeOn wake)>& wait, bool can_wake) {
    const double now = clock_();
    if (due_ < 0) due_ = now;
    const double due = due_ + period_;
    woken_ = false;
    if (!idle_ || !can_wake) {
        wait(due - now, WakeOn::Nothing);
        const double woke = clock_();
        due_ = woke - due < period_ ? due : woke;
        return;
    }
    woken_ = wait(due - now, WakeOn::Input) || wait(due_ + idle_cap_ - clock_(), WakeOn::InputOrMotion);
    due_ = clock_();
}

void FrameLoop::wait_for_next_frame(FrameTarget& target) {
    pace([&](double seconds, WakeOn wake) { return target.wait(seconds, wake); }, true);
}

void FrameLoop::wait_for_next_frame() {
    // Nothing can wake a plain sleep, so an idle screen still sleeps one period.
    pace(
        [](double seconds, WakeOn) {
            if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            return false;
        },
        false);
}
