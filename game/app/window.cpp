// SDL start-up and shut-down, the window and the event pump.
#include "app/window.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/display_scale.h"
#include "app/icon.h"
#include "base/mutex.h"
#include "base/utf8.h"

Result<std::unique_ptr<Platform>> Platform::start() {
    // Without a GPU SDL would route the window surface through a software OpenGL
    // renderer, which costs ten times the CPU and memory of a plain framebuffer.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // A click that brings the window to the front also presses what it lands on, as X11
    // does; Windows would otherwise swallow it.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Windows would otherwise stretch the whole picture to the monitor's scaling, blurred;
    // the game draws at that scale itself.
    SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2");
    // The input method's candidate list is the system's to draw on Windows.
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0) {
        return Status::failure(std::string("cannot start the video system: ") + SDL_GetError());
    }
    // Without any display SDL falls back to its invisible off-screen driver; a game nobody
    // can see is a failure unless that driver was asked for.
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (std::strcmp(SDL_GetCurrentVideoDriver(), "offscreen") == 0 && !(asked && std::strstr(asked, "offscreen"))) {
        const char* display = std::getenv("DISPLAY");
        SDL_Quit();
        return Status::failure(display ? std::string("cannot open the display ") + display
                                       : "no display to open the window on (DISPLAY is not set)");
    }
    if (TTF_Init() != 0) {
        Status failed = Status::failure(std::string("cannot start text rendering: ") + TTF_GetError());
        SDL_Quit();
        return failed;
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
void set_icon(SDL_Window* window, double scale) {
    const int size = std::max(32, static_cast<int>(std::lround(64 * scale)));
    std::vector<std::uint8_t> pixels = render_icon(size);
    SDL_Surface* icon =
        SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), size, size, 32, size * 4, SDL_PIXELFORMAT_RGBA32);
    if (!icon) return;  // a window without its icon still plays
    SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
}

// The change waker's state. There is one SDL event queue, so one waker at a time.
std::atomic<bool> change_pending{false};  // a change event is queued and not yet taken
Mutex push_mutex;  // keeps a push from overlapping the waker's end
Uint32 change_event GUARDED_BY(push_mutex) = 0;  // 0: no waker
bool waker_armed GUARDED_BY(push_mutex) = false;

void push_change_event() {
    // The writers are network and timer threads: one load while an event is pending.
    if (change_pending.load(std::memory_order_relaxed) || change_pending.exchange(true)) return;
    MutexLock lock(push_mutex);
    if (!waker_armed) return;
    SDL_Event event{};
    event.type = change_event;
    SDL_PushEvent(&event);
}

}  // namespace

ChangeWaker::ChangeWaker(Mutex& guard) : guard_(guard) {
    {
        MutexLock lock(push_mutex);
        if (change_event == 0) change_event = SDL_RegisterEvents(1);
        waker_armed = change_event != static_cast<Uint32>(-1);
    }
    change_pending = false;
    guard_.set_unlock_hook(push_change_event, std::this_thread::get_id());
}

ChangeWaker::~ChangeWaker() {
    guard_.set_unlock_hook(nullptr, {});
    MutexLock lock(push_mutex);
    waker_armed = false;
}

namespace {

// TILORA_SCALE, else the system's scale, else 1.
double starting_scale(SDL_Window* window, bool complain) {
    if (const char* asked = std::getenv("TILORA_SCALE"); asked && *asked) {
        std::string complaint;
        if (const auto scale = parse_scale(asked, complaint)) return *scale;
        if (complain) std::fprintf(stderr, "tilora: %s\n", complaint.c_str());
    }
    return system_scale(window).value_or(1.0);
}

// A scale named for this run wins over the size the last run left; one that is no scale
// gives way to the display's, as its complaint says.
bool scale_named() {
    const char* asked = std::getenv("TILORA_SCALE");
    return asked && *asked;
}

// The part of the window's display that panels and task bars leave free; none for the
// drivers without a screen, whose made-up display has nothing to fit.
std::optional<Rect> usable_area(SDL_Window* window) {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0)) return std::nullopt;
    SDL_Rect usable{0, 0, 0, 0};
    const int display = SDL_GetWindowDisplayIndex(window);
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &usable) != 0 || usable.w <= 0 || usable.h <= 0)
        return std::nullopt;
    return Rect{usable.x, usable.y, usable.w, usable.h};
}

// Centres the window with its frame in the usable area.
void centre(SDL_Window* window, const std::optional<Rect>& usable, Point size, int top, int left, int bottom, int right) {
    if (!usable) return;
    SDL_SetWindowPosition(window, usable->x + left + (usable->w - size.x - left - right) / 2,
                          usable->y + top + std::max(0, (usable->h - size.y - top - bottom) / 2));
}

}  // namespace

// The window is sized while hidden. Its frame is known only some time after it is shown;
// fit_frame then makes it smaller where the frame would not fit.
Result<std::unique_ptr<Window>> Window::open(const char* caption, int width, int height,
                                             const std::optional<Point>& kept_size) {
    const Point layout{width, height};
    SDL_Window* window = SDL_CreateWindow(caption, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                                          SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (!window) {
        return Status::failure(std::string("cannot open the window: ") + SDL_GetError());
    }
    const std::optional<Rect> area = usable_area(window);
    const Point usable = area ? Point{area->w, area->h} : Point{1 << 20, 1 << 20};  // unknown: nothing to fit
    const double wanted = starting_scale(window, true);
    const std::optional<Point> kept = scale_named() ? std::nullopt : kept_size;
    const Point smallest = window_size(layout, MIN_SCALE);
    double scale = 1.0;
    Point size;
    if (kept) {
        size = fitting_size(*kept, {0, 0}, usable, smallest);
        scale = placement_in(size, layout).scale;
    } else {
        scale = fitting_scale(wanted, layout, {0, 0}, usable);
        size = window_size(layout, scale);
    }
    SDL_SetWindowSize(window, size.x, size.y);
    centre(window, area, size, 0, 0, 0, 0);
    SDL_SetWindowMinimumSize(window, smallest.x, smallest.y);
    SDL_ShowWindow(window);
    if (!SDL_GetWindowSurface(window)) {
        Status failed = Status::failure(std::string("cannot get the window surface: ") + SDL_GetError());
        SDL_DestroyWindow(window);
        return failed;
    }
    set_icon(window, scale);
    // SDL turns text input on when it starts; keys would then go to an input method.
    SDL_StopTextInput();
    // The pointer is sampled once a frame; its motion events would only end waits for input.
    SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
    auto opened = std::unique_ptr<Window>(new Window(window, layout));
    opened->opened_scale_ = scale;
    opened->kept_size_ = kept;
    opened->opened_size_ = size;
    opened->windowed_ = size;
    opened->display_scale_ = wanted;
    opened->usable_ = area;
    opened->fit_frame_until_ = FrameLoop::steady_seconds() + FRAME_WAIT;
    opened->fit_frame();
    opened->follow_size();
    return opened;
}

// A window manager frames the window some time after it is shown. Until the frame is
// known, each frame looks for it; then the window is made smaller where the frame would
// not fit, and centred with it.
void Window::fit_frame() {
    if (fit_frame_until_ == 0) return;
    int top = 0, left = 0, bottom = 0, right = 0;
    const bool known =
        SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) == 0 && top + left + bottom + right > 0;
    if (!known) {
        if (FrameLoop::steady_seconds() > fit_frame_until_) fit_frame_until_ = 0;
        return;
    }
    fit_frame_until_ = 0;
    if (!usable_) return;
    const Point frame{left + right, top + bottom};
    const Point usable{usable_->w, usable_->h};
    if (kept_size_) {
        const Point size = fitting_size(*kept_size_, frame, usable, window_size(layout_, MIN_SCALE));
        if (size != opened_size_) resize_to(size);
        centre(window_, usable_, size, top, left, bottom, right);
        return;
    }
    const double framed = fitting_scale(opened_scale_, layout_, frame, usable);
    const Point size = window_size(layout_, framed);
    if (framed < opened_scale_) resize_to(size);
    centre(window_, usable_, size, top, left, bottom, right);
}

// Moved to a monitor of another scale (Windows knows one per monitor), the window takes
// that monitor's scale, fitted to it.
void Window::follow_display() {
    const double wanted = starting_scale(window_, false);
    if (wanted == display_scale_) return;
    display_scale_ = wanted;
    if (SDL_GetWindowFlags(window_) & (SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_MAXIMIZED)) return;
    usable_ = usable_area(window_);
    const Point usable = usable_ ? Point{usable_->w, usable_->h} : Point{1 << 20, 1 << 20};
    resize_to(window_size(layout_, fitting_scale(wanted, layout_, {0, 0}, usable)));
}

void Window::resize_to(Point size) {
    windowed_ = size;
    SDL_SetWindowSize(window_, size.x, size.y);
}

// A size the window system reports is the player's unless the game gave it itself or the
// window is fullscreen or maximised: those sizes are not kept, the one from before stays.
std::optional<Point> Window::players_size(const std::optional<Point>& reported) {
    if (!reported || *reported == windowed_) return std::nullopt;
    if (SDL_GetWindowFlags(window_) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED)) return std::nullopt;
    windowed_ = *reported;
    return reported;
}

void Window::set_fonts(Fonts* fonts) {
    fonts_ = fonts;
    if (fonts_) fonts_->set_scale(placement_.scale);
}

void Window::follow_size() {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface) return;
    const Placement now = placement_in({surface->w, surface->h}, layout_);
    if (canvas_ && canvas_->target() == surface && now == placement_) return;
    const bool rescaled = now.scale != placement_.scale;
    placement_ = now;
    canvas_ = std::make_unique<Canvas>(surface, placement_, Rect{0, 0, layout_.x, layout_.y});
    if (rescaled && fonts_) fonts_->set_scale(placement_.scale);
    if (text_box_) {
        const auto box = text_box_;
        text_box_.reset();
        set_text_input(box);  // the candidate window moves with the box
    }
}

void Window::toggle_fullscreen() {
    const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

void Window::set_text_input(const std::optional<Rect>& box) {
    if (!box) {
        if (SDL_IsTextInputActive()) SDL_StopTextInput();
        text_box_.reset();
        return;
    }
    if (!SDL_IsTextInputActive()) SDL_StartTextInput();
    if (text_box_ == box) return;
    text_box_ = box;
    // The input method puts its candidates just below this rectangle.
    const Rect pixels = placement_.to_pixels(*box);
    SDL_Rect area{pixels.x, pixels.y, pixels.w, pixels.h};
    SDL_SetTextInputRect(&area);
}

Window::~Window() { SDL_DestroyWindow(window_); }

void Window::hide() { SDL_HideWindow(window_); }

Canvas& Window::canvas() {
    follow_size();  // SDL hands out a new surface after a size change
    return *canvas_;
}

FrameInput Window::take_input() {
    FrameInput input;
    // Before the queue is read: a change after this point queues a new event.
    change_pending = false;
    SDL_PumpEvents();
    SDL_GetMouseState(&sampled_.x, &sampled_.y);
    std::vector<SDL_Event> raw;
    std::optional<Point> reported;
    SDL_Event chunk[64];
    int taken = 0;
    while ((taken = SDL_PeepEvents(chunk, 64, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT)) > 0)
        raw.insert(raw.end(), chunk, chunk + taken);
    for (const SDL_Event& e : raw) {
        if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_F11 && !e.key.repeat) toggle_fullscreen();
        if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED) follow_display();
        // Only the window system's: SDL reports its own size changes (leaving fullscreen
        // among them) as SIZE_CHANGED alone, before the window has its new size.
        if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_RESIZED)
            reported = Point{e.window.data1, e.window.data2};
    }
    // Before the frame is fitted, which gives the window a size of the game's own.
    input.resized = players_size(reported);
    fit_frame();
    follow_size();
    input.mouse_pos = placement_.to_layout(sampled_);
    input.events = translate_events(raw.data(), raw.size());
    pads_.read(pad_presses_);
    input.events.insert(input.events.end(), pad_presses_.begin(), pad_presses_.end());
    pad_presses_.clear();
    for (Event& event : input.events)
        if (event.type == Event::Type::MouseButtonDown || event.type == Event::Type::MouseButtonUp)
            event.pos = placement_.to_layout(event.pos);
    input.repaint = asks_for_repaint(raw.data(), raw.size());
    for (Event& event : input.events) {
        if (event.key != Key::Paste || !SDL_IsTextInputActive()) continue;
        if (char* clipboard = SDL_GetClipboardText()) {
            // Whatever another program put there: checked here, where it enters.
            event.text = valid_utf8(clipboard);
            SDL_free(clipboard);
        }
    }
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
    if (wake == WakeOn::Input) return wait_for_input(ms);
    // Motion events are let in only for this wait; turning them off again drops them,
    // as the pointer is sampled anyway.
    SDL_EventState(SDL_MOUSEMOTION, SDL_ENABLE);
    SDL_PumpEvents();
    Point now;
    SDL_GetMouseState(&now.x, &now.y);
    const bool woken = now != sampled_ || wait_for_input(ms);
    SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
    return woken;
}

// SDL's own wait on the window system's connection, cut into spells while a pad is open so
// that a press ends it (Gamepads::spell_ms says how long).
bool Window::wait_for_input(int ms) {
    while (pads_.any() && ms > pads_.spell_ms()) {
        const int spell = pads_.spell_ms();
        if (SDL_WaitEventTimeout(nullptr, spell) == 1 || pads_.read(pad_presses_)) return true;
        ms -= spell;
    }
    return SDL_WaitEventTimeout(nullptr, ms) == 1 || pads_.read(pad_presses_);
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
        case SDLK_TAB: return Key::Tab;
        case SDLK_ESCAPE: return Key::Escape;
        case SDLK_SPACE: return Key::Space;
        default: return Key::Other;
    }
}

Key key_of(const SDL_Keysym& key) {
    if (key.sym == SDLK_v && (key.mod & KMOD_CTRL) != 0) return Key::Paste;
    if (key.sym == SDLK_TAB && (key.mod & KMOD_SHIFT) != 0) return Key::BackTab;
    return key_of(key.sym);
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
                out.push_back(Event::mouse_down(e.button.button, {e.button.x, e.button.y}));
                text_goes = TextGoes::Alone;
                break;
            case SDL_MOUSEBUTTONUP:
                out.push_back(Event::mouse_up(e.button.button, {e.button.x, e.button.y}));
                text_goes = TextGoes::Alone;
                break;
            case SDL_KEYDOWN:
                if (e.key.repeat) {
                    text_goes = TextGoes::Away;
                    break;
                }
                out.push_back(Event::key_down(key_of(e.key.keysym)));
                text_goes = makes_no_text(e.key.keysym.sym) ? TextGoes::Alone : TextGoes::ToLastKey;
                break;
            // Typed and composed text is checked where it enters, as pasted text is: an input
            // method may hand over any bytes.
            case SDL_TEXTEDITING:
                out.push_back(Event::composition(valid_utf8(e.edit.text)));
                text_goes = TextGoes::Alone;
                break;
            case SDL_TEXTINPUT:
                if (text_goes == TextGoes::ToLastKey)
                    out.back().text = valid_utf8(e.text.text);
                else if (text_goes == TextGoes::Alone)
                    out.push_back(Event::key_down(Key::None, valid_utf8(e.text.text)));
                text_goes = TextGoes::Alone;
                break;
            default:
                break;
        }
    }
    return out;
}
