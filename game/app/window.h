#pragma once
// The platform layer: SDL and SDL_ttf, the one window and its event pump.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/frame_loop.h"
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
    // With `wake_on_input` the wait is on the window system's events, so input ends it at once.
    bool wait(double seconds, bool wake_on_input) override;

private:
    explicit Window(SDL_Window* window) : window_(window) {}
    SDL_Window* window_;
    std::unique_ptr<Canvas> canvas_;
};

// SDL's events in queue order as the screens see them. A key press carries the text
// that the text-input event right after it brings; held-key repeats are dropped with
// their text; text without a key press (an input method) becomes a press of Key::None.
// Events the screens never look at are left out.
std::vector<Event> translate_events(const SDL_Event* events, std::size_t count);

// True when one of the events says the window's picture was lost or is shown anew.
bool asks_for_repaint(const SDL_Event* events, std::size_t count);
