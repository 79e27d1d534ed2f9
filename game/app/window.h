#pragma once
// The platform layer: SDL and SDL_ttf, the one window and its event pump.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/frame_loop.h"
#include "base/mutex.h"
#include "paint/canvas.h"

union SDL_Event;
struct SDL_Window;

// SDL's video, timer and event systems and SDL_ttf, shut down when destroyed.
class Platform {
public:
    // nullptr with `error` naming what failed.
    static std::unique_ptr<Platform> start(std::string& error);
    ~Platform();
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

private:
    Platform() = default;
};

// A fixed-size window painted in software through its window surface.
class Window : public FrameTarget {
public:
    static std::unique_ptr<Window> open(const char* caption, int width, int height, std::string& error);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    Canvas& canvas() override;
    FrameInput take_input() override;
    void present(Rect area) override;
    // A waking wait is on the window system's events, so input ends it at once; with
    // motion, a pointer already moved since the last frame's sample ends it too.
    bool wait(double seconds, WakeOn wake) override;

private:
    explicit Window(SDL_Window* window) : window_(window) {}
    SDL_Window* window_;
    Point sampled_;  // the pointer as the last frame saw it
    std::unique_ptr<Canvas> canvas_;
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
// their text; text without a key press (an input method) becomes a press of Key::None.
// Events the screens never look at are left out.
std::vector<Event> translate_events(const SDL_Event* events, std::size_t count);

// True when one of the events says the window's picture was lost or is shown anew.
bool asks_for_repaint(const SDL_Event* events, std::size_t count);
