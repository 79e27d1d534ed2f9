#pragma once
// The frame loop: events to the current screen's handler, its painter, the frame-time
// readout and the pacing, all timed in one place. No window is needed, so tests drive
// it with made-up input through a target of their own.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/event.h"
#include "game_tilora.h"
#include "paint/canvas.h"
#include "screens/screen_table.h"

// What a frame takes from the platform: one pointer sample and every pending event.
struct FrameInput {
    Point mouse_pos;
    std::vector<Event> events;
    // The window system lost the picture or shows the window anew (exposed, shown,
    // restored, resized, focus): it is presented again even if nothing changed.
    bool repaint = false;
    // The player gave the window this size (in pixels, outside fullscreen); it is kept.
    std::optional<Point> resized = std::nullopt;
};

// What ends a wait early: nothing, pending input (keys, buttons, the window system, a change
// of the record by another thread), or that and pointer motion too.
enum class WakeOn { Nothing, Input, InputOrMotion };

// Where frames come from and go to: the window, or a surface in tests and tools.
class FrameTarget {
public:
    virtual ~FrameTarget() = default;
    // The pointer, sampled after the queue is brought up to date, and every pending event.
    virtual FrameInput take_input() = 0;
    // The surface the picture is painted on; it keeps its pixels from frame to frame.
    virtual Canvas& canvas() = 0;
    // Shows `area` of the canvas on the screen.
    virtual void present(Rect area) = 0;
    // Waits `seconds`, or returns early (true) once what `wake` names is pending.
    virtual bool wait(double seconds, WakeOn wake) = 0;
    // Text input is on while `box` (in layout units) takes typed text, and off without one.
    virtual void set_text_input(const std::optional<Rect>& box) { (void)box; }
};

class FrameLoop {
public:
    using Clock = std::function<double()>;  // seconds

    // An idle screen waits up to `idle_cap` seconds between frames.
    explicit FrameLoop(const Font* warn_font, Clock clock = steady_seconds, int fps = 60, double idle_cap = 0.25);

    // Hands the events to the current screen of `screens` and paints it under the record's
    // guard, then draws the readout. Painting records a display list; pixels are drawn and
    // presented only where the picture differs from the one on the screen, or when the
    // target asks for it.
    void run_frame(GameTilora& game, Screens& screens, FrameTarget& target);
    // The same on a bare canvas, for drivers without a window: `sample` is called once,
    // after the frame's start is read, and nothing is presented.
    void run_frame(GameTilora& game, Screens& screens, Canvas& screen, const std::function<FrameInput()>& sample);

    // Returns at the next frame's pacing point, `fps` per second. While the screen is
    // idle (the last frame changed nothing), input arriving earlier starts the frame at
    // once, and without input the wait goes on past the pacing point, up to `idle_cap`
    // after the last one, with pointer motion waking it too: nothing on the screen moves
    // by itself, so only input or another thread's change of the record can change it.
    void wait_for_next_frame(FrameTarget& target);
    // The same without a window to wake the wait: a plain sleep.
    void wait_for_next_frame();

    // False once a QUIT event or the menu's quit button was seen.
    bool running() const { return running_; }
    // The text of the readout image ("" before the first frame).
    const std::string& reading() const { return reading_; }
    // Whether the last frame drew nothing, its picture being already on the screen, and
    // nothing on it is on its way anywhere.
    bool idle() const { return idle_; }
    // Whether the last wait for the next frame was ended by pending input or a change.
    bool woken() const { return woken_; }

    static double steady_seconds();

private:
    void take_reading(double frame_start);
    void pace(const std::function<bool(double seconds, WakeOn wake)>& wait, bool can_wake);

    const Font* warn_font_;
    Clock clock_;
    double period_;
    double idle_cap_;
    double due_ = -1.0;  // the next pacing point; none before the first wait
    bool running_ = true;
    bool idle_ = false;
    bool woken_ = false;
    int frames_in_reading_ = -1;  // so the first frame already gives a reading
    double frame_millis_in_reading_ = 0.0;
    std::string reading_;
    ImagePtr time_text_;

    // What the screen shows: the list painted there, on which surface, and the readout.
    DisplayList painting_;
    DisplayList shown_;
    const SDL_Surface* shown_on_ = nullptr;
    Placement shown_placement_;
    ImagePtr shown_readout_;
};
