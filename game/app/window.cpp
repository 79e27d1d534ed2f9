// SDL start-up and shut-down, the window and the event pump.
#include "app/window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/icon.h"

std::unique_ptr<Platform> Platform::start(std::string& error) {
    // Without a GPU SDL would route the window surface through a software OpenGL
    // renderer, which costs ten times the CPU and memory of a plain framebuffer.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // A click that brings the window to the front also presses what it lands on, as X11
    // does; Windows would otherwise swallow it.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0) {
        error = std::string("cannot start the video system: ") + SDL_GetError();
        return nullptr;
    }
    // Without any display SDL falls back to its invisible off-screen driver; a game nobody
    // can see is a failure unless that driver was asked for.
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (std::strcmp(SDL_GetCurrentVideoDriver(), "offscreen") == 0 && !(asked && std::strstr(asked, "offscreen"))) {
        const char* display = std::getenv("DISPLAY");
        error = display ? std::string("cannot open the display ") + display
                        : "no display to open the window on (DISPLAY is not set)";
        SDL_Quit();
        return nullptr;
    }
    if (TTF_Init() != 0) {
        error = std::string("cannot start text rendering: ") + TTF_GetError();
        SDL_Quit();
        return nullptr;
    }
    return std::unique_ptr<Platform>(new Platform());
}

Platform::~Platform() {
    TTF_Quit();
    SDL_Quit();
}

namespace {

// Window managers and task bars show this; without it they fall back to a stock image.
// Drawn at start-up, which takes well under a millisecond at this size.
void set_icon(SDL_Window* window) {
    constexpr int SIZE = 64;
    std::vector<std::uint8_t> pixels = render_icon(SIZE);
    SDL_Surface* icon =
        SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), SIZE, SIZE, 32, SIZE * 4, SDL_PIXELFORMAT_RGBA32);
    if (!icon) return;  // a window without its icon still plays
    SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
}

// The change waker's state. There is one SDL event queue, so one waker at a time.
std::atomic<bool> change_pending{false};  // a change event is queued and not yet taken
std::mutex push_mutex;                    // keeps a push from overlapping the waker's end
Uint32 change_event = 0;  // 0: no waker
bool waker_armed = false;

void push_change_event() {
    // The writers are network and timer threads: one load while an event is pending.
    if (change_pending.load(std::memory_order_relaxed) || change_pending.exchange(true)) return;
    std::lock_guard<std::mutex> lock(push_mutex);
    if (!waker_armed) return;
    SDL_Event event{};
    event.type = change_event;
    SDL_PushEvent(&event);
}

}  // namespace

ChangeWaker::ChangeWaker(Mutex& guard) : guard_(guard) {
    {
        std::lock_guard<std::mutex> lock(push_mutex);
        if (change_event == 0) change_event = SDL_RegisterEvents(1);
        waker_armed = change_event != static_cast<Uint32>(-1);
    }
    change_pending = false;
    guard_.set_unlock_hook(push_change_event, std::this_thread::get_id());
}

ChangeWaker::~ChangeWaker() {
    guard_.set_unlock_hook(nullptr, {});
    std::lock_guard<std::mutex> lock(push_mutex);
    waker_armed = false;
}

std::unique_ptr<Window> Window::open(const char* caption, int width, int height, std::string& error) {
    SDL_Window* window = SDL_CreateWindow(caption, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height, 0);
    if (!window) {
        error = std::string("cannot open the window: ") + SDL_GetError();
        return nullptr;
    }
    if (!SDL_GetWindowSurface(window)) {
        error = std::string("cannot get the window surface: ") + SDL_GetError();
        SDL_DestroyWindow(window);
        return nullptr;
    }
    set_icon(window);
    SDL_StartTextInput();
    // The pointer is sampled once a frame; its motion events would only end waits for input.
    SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
    return std::unique_ptr<Window>(new Window(window));
}

Window::~Window() { SDL_DestroyWindow(window_); }

Canvas& Window::canvas() {
    // SDL may hand out a new surface (after a size change); the canvas follows it.
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!canvas_ || canvas_->target() != surface) canvas_ = std::make_unique<Canvas>(surface);
    return *canvas_;
}

FrameInput Window::take_input() {
    FrameInput input;
    // Before the queue is read: a change after this point queues a new event.
    change_pending = false;
    SDL_PumpEvents();
    SDL_GetMouseState(&input.mouse_pos.x, &input.mouse_pos.y);
    std::vector<SDL_Event> raw;
    SDL_Event chunk[64];
    int taken = 0;
    while ((taken = SDL_PeepEvents(chunk, 64, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT)) > 0)
        raw.insert(raw.end(), chunk, chunk + taken);
    input.events = translate_events(raw.data(), raw.size());
    input.repaint = asks_for_repaint(raw.data(), raw.size());
    sampled_ = input.mouse_pos;
    return input;
}

void Window::present(Rect area) {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface && area == Rect{0, 0, surface->w, surface->h}) {
        SDL_UpdateWindowSurface(window_);
        return;
    }
    const SDL_Rect rect{area.x, area.y, area.w, area.h};
    SDL_UpdateWindowSurfaceRects(window_, &rect, 1);
}

bool Window::wait(double seconds, WakeOn wake) {
    if (seconds <= 0) return false;
    if (wake == WakeOn::Nothing) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return false;
    }
    // Whole milliseconds, rounded up: at most a millisecond past the pacing point, which
    // the pacing absorbs.
    const int ms = static_cast<int>(std::ceil(seconds * 1000.0));
    if (wake == WakeOn::Input) return SDL_WaitEventTimeout(nullptr, ms) == 1;
    // Motion events are let in only for this wait; turning them off again drops them,
    // as the pointer is sampled anyway.
    SDL_EventState(SDL_MOUSEMOTION, SDL_ENABLE);
    SDL_PumpEvents();
    Point now;
    SDL_GetMouseState(&now.x, &now.y);
    const bool woken = now != sampled_ || SDL_WaitEventTimeout(nullptr, ms) == 1;
    SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
    return woken;
}

bool asks_for_repaint(const SDL_Event* events, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (events[i].type != SDL_WINDOWEVENT) continue;
        switch (events[i].window.event) {
            case SDL_WINDOWEVENT_SHOWN:
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_RESIZED:
            case SDL_WINDOWEVENT_SIZE_CHANGED:
            case SDL_WINDOWEVENT_MAXIMIZED:
            case SDL_WINDOWEVENT_RESTORED:
            case SDL_WINDOWEVENT_FOCUS_GAINED:
            case SDL_WINDOWEVENT_FOCUS_LOST:
                return true;
            default:
                break;
        }
    }
    return false;
}

namespace {

bool makes_no_text(SDL_Keycode key) {
    return key == SDLK_RETURN || key == SDLK_KP_ENTER || key == SDLK_BACKSPACE || key == SDLK_TAB ||
           key == SDLK_ESCAPE;
}

Key key_of(SDL_Keycode key) {
    switch (key) {
        case SDLK_UP: return Key::Up;
        case SDLK_DOWN: return Key::Down;
        case SDLK_LEFT: return Key::Left;
        case SDLK_RIGHT: return Key::Right;
        case SDLK_w: return Key::W;
        case SDLK_a: return Key::A;
        case SDLK_s: return Key::S;
        case SDLK_d: return Key::D;
        case SDLK_2: return Key::Digit2;
        case SDLK_4: return Key::Digit4;
        case SDLK_BACKSPACE: return Key::Backspace;
        case SDLK_RETURN: return Key::Return;
        default: return Key::Other;
    }
}

}  // namespace

std::vector<Event> translate_events(const SDL_Event* events, std::size_t count) {
    std::vector<Event> out;
    // Where the next text-input event goes: the key press just taken, a dropped repeat
    // (the text goes with it), or nowhere yet (the text is a press of its own).
    enum class TextGoes { Alone, ToLastKey, Away } text_goes = TextGoes::Alone;
    for (std::size_t i = 0; i < count; ++i) {
        const SDL_Event& e = events[i];
        switch (e.type) {
            case SDL_QUIT:
                out.push_back(Event::quit());
                text_goes = TextGoes::Alone;
                break;
            case SDL_MOUSEBUTTONDOWN:
                out.push_back(Event::mouse_down(e.button.button));
                text_goes = TextGoes::Alone;
                break;
            case SDL_KEYDOWN:
                if (e.key.repeat) {
                    text_goes = TextGoes::Away;
                    break;
                }
                out.push_back(Event::key_down(key_of(e.key.keysym.sym)));
                text_goes = makes_no_text(e.key.keysym.sym) ? TextGoes::Alone : TextGoes::ToLastKey;
                break;
            case SDL_TEXTINPUT:
                if (text_goes == TextGoes::ToLastKey)
                    out.back().text = e.text.text;
                else if (text_goes == TextGoes::Alone)
                    out.push_back(Event::key_down(Key::None, e.text.text));
                text_goes = TextGoes::Alone;
                break;
            default:
                break;
        }
    }
    return out;
}
