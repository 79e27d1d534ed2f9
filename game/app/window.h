#pragma once
// The platform layer: SDL and SDL_ttf, the one window and its event pump.
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/frame_loop.h"
#include "app/gamepads.h"
#include "base/mutex.h"
#include "base/status.h"
#include "paint/canvas.h"

union SDL_Event;
struct SDL_Window;

// SDL's video, timer and event systems and SDL_ttf, shut down when destroyed.
class Platform {
public:
    // A failure names what failed.
    static Result<std::unique_ptr<Platform>> start();
    ~Platform();
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

private:
    Platform() = default;
};

// A window painted in software through its window surface, showing a layout of fixed
// size at the largest scale that fits it, centred. It opens at the size kept from the last
// run, else at the display's scale (TILORA_SCALE overrides both), lowered until it fits its
// display with its frame; the player may resize it, and F11 toggles fullscreen on the
// desktop's resolution. Text input is on only while the frame loop names a box that takes it.
class Window : public FrameTarget {
public:
    // A failure names what failed.
    static Result<std::unique_ptr<Window>> open(const char* caption, int width, int height,
                                                const std::optional<Point>& kept_size);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // The fonts are opened after the window; from then on they follow its scale.
    void set_fonts(Fonts* fonts);
    double scale() const { return placement_.scale; }

    Canvas& canvas() override;
    // The pointer in layout units; Ctrl+V carries the clipboard while text input is on;
    // a size the player gave the window outside fullscreen, once.
    FrameInput take_input() override;
    void present(Rect area) override;
    // A waking wait is on the window system's events, so input ends it at once; with
    // motion, a pointer already moved since the last frame's sample ends it too. While a
    // game controller is plugged in, the wait reads it now and then, and a press ends it.
    bool wait(double seconds, WakeOn wake) override;
    void set_text_input(const std::optional<Rect>& box) override;
    // Takes the window off the screen at the end of the game. It is not destroyed: another
    // thread's last wake-up may still be on its way to it, and on X11 one that arrives after
    // the window is gone ends the process with an X error and status 1.
    void hide();

private:
    Window(SDL_Window* window, Point layout) : window_(window), layout_(layout) {}
    // Places the layout in the window surface's current size; fonts and the candidate
    // window follow a new placement.
    void follow_size();
    void toggle_fullscreen();
    void fit_frame();
    void follow_display();
    void resize_to(Point size);
    // Waits up to `ms` for an event in SDL's queue or a press on a pad.
    bool wait_for_input(int ms);
    std::optional<Point> players_size(const std::optional<Point>& reported);

    // How long after opening a frame from the window manager is waited for, in seconds.
    static constexpr double FRAME_WAIT = 3.0;

    SDL_Window* window_;
    Point layout_;
    Placement placement_;
    Fonts* fonts_ = nullptr;
    Point sampled_;  // the pointer in pixels as the last frame saw it
    std::unique_ptr<Canvas> canvas_;
    std::optional<Rect> text_box_;  // the box taking text, in layout units
    double opened_scale_ = 1.0;
    std::optional<Point> kept_size_;  // opened from, as kept; none: opened at a scale
    Point opened_size_;
    Point windowed_;  // the last size the window was given outside fullscreen, by anyone
    double display_scale_ = 1.0;  // the scale its display asks for, before fitting
    std::optional<Rect> usable_;  // of the display it opened on
    double fit_frame_until_ = 0;  // 0: the frame was taken into account, or never came
    // TILORA_TEST_PAD names a file a test appends the presses of a virtual pad to.
    Gamepads pads_{std::getenv("TILORA_TEST_PAD")};
    std::vector<Event> pad_presses_;  // read during a wait, for the next frame
};

// Ends a window's waiting when another thread changes what `guard` protects: every unlock
// by a thread other than the one that made the waker puts one event in SDL's queue, with
// at most one pending, so no writer has to remember to. Made and destroyed on the frame
// loop's thread, while SDL runs; no event is pushed after it is gone.
class ChangeWaker {
public:
    explicit ChangeWaker(Mutex& guard);
    ~ChangeWaker();
    ChangeWaker(const ChangeWaker&) = delete;
    ChangeWaker& operator=(const ChangeWaker&) = delete;

private:
    Mutex& guard_;
};

// SDL's events in queue order as the screens see them. A key press carries the text
// that the text-input event right after it brings; held-key repeats are dropped with
// their text; text without a key press (an input method) becomes a press of Key::None,
// and an input method's composition a Composition event. Ctrl+V is Key::Paste, without
// its text, Shift+Tab is Key::BackTab. A mouse button's press and release carry where they
// happened in the window's pixels. Events the screens never look at are left out.
std::vector<Event> translate_events(const SDL_Event* events, std::size_t count);

// True when one of the events says the window's picture was lost or is shown anew.
bool asks_for_repaint(const SDL_Event* events, std::size_t count);
