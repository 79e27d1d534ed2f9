// SDL's key-down and text-input events become key presses that carry their text.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/window.h"

namespace {

// Builds raw SDL events by hand and passes them to translate_events and asks_for_repaint, so
// neither a window nor SDL's event queue is needed. The translated events are written out as
// strings, which lets a whole sequence be compared at once and makes a failure readable. Order
// within a list matters for typing, because text belongs to the key press just before it. For
// repainting, one matching window event anywhere in the list is enough.
SDL_Event key(SDL_Keycode sym, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = sym;
    e.key.repeat = repeat ? 1 : 0;
    return e;
}

// Replaces the whole modifier state, so it can't be combined with with_shift on the same event.
SDL_Event with_ctrl(SDL_Event e) {
    e.key.keysym.mod = KMOD_LCTRL;
    return e;
}

SDL_Event with_shift(SDL_Event e) {
    e.key.keysym.mod = KMOD_RSHIFT;
    return e;
}

SDL_Event editing(const char* composed) {
    SDL_Event e{};
    e.type = SDL_TEXTEDITING;
    // The event starts out zeroed and the copy leaves the last byte alone, so the text stays
    // terminated even when a longer one is cut.
    std::strncpy(e.edit.text, composed, sizeof e.edit.text - 1);
    return e;
}

SDL_Event text(const char* typed) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // Keeps the closing zero byte in the same way as for composed text.
    std::strncpy(e.text.text, typed, sizeof e.text.text - 1);
    return e;
}

SDL_Event of_type(Uint32 type, Uint8 button = 0) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEBUTTONDOWN || type == SDL_MOUSEBUTTONUP) {
        e.button.button = button;
        // The position is derived from the button, with a different factor for each axis: button 3
        // is at (21, 33) and button 1 at (7, 11). Swapped coordinates or a mixed-up button
        // therefore show in the result.
        e.button.x = 7 * button;
        e.button.y = 11 * button;
    }
    return e;
}

// What the screens get, written as "key:text", "press:N@x,y", "release:N@x,y" or "quit".
std::vector<std::string> describe(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const Event& e : events) {
        // There is no default branch, so a compiler that checks switches over enums can point out
        // a new event type that is not written out here.
        switch (e.type) {
            case Event::Type::Quit: out.push_back("quit"); break;
            case Event::Type::MouseButtonDown:
            case Event::Type::MouseButtonUp:
                out.push_back((e.type == Event::Type::MouseButtonDown ? "press:" : "release:") + std::to_string(e.button) +
                              "@" + std::to_string(e.pos.x) + "," + std::to_string(e.pos.y));
                break;
            case Event::Type::PadDown: out.push_back("pad"); break;
            case Event::Type::KeyDown: out.push_back(std::to_string(static_cast<int>(e.key)) + ":" + e.text); break;
            case Event::Type::Composition: out.push_back("composing:" + e.text); break;
            case Event::Type::Other: out.push_back("other"); break;
        }
    }
    return out;
}

// Must produce the same form as the KeyDown branch of describe, since the two strings are compared
// directly.
std::string k(Key key, const std::string& typed = "") { return std::to_string(static_cast<int>(key)) + ":" + typed; }

TEST(TranslateEvents, KeyPressesCarryTheTextTheyTyped) {
    struct Case {
        const char* name;
        std::vector<SDL_Event> raw;
        std::vector<std::string> expected;
    };
    // Text joins the key press before it if that key types something and has no text yet;
    // otherwise it becomes a press of its own with Key::None. A composition event in between also
    // separates the two. Repeats of a held key are dropped together with their text, and key
    // releases and mouse motion give nothing. Keys that the screens don't act on, such as B,
    // arrive as Key::Other but still carry their text.
    const Case cases[] = {
        {"letter", {key(SDLK_a), text("a"), of_type(SDL_KEYUP)}, {k(Key::A, "a")}},
        {"shifted letter", {key(SDLK_LSHIFT), key(SDLK_a), text("A")}, {k(Key::Other), k(Key::A, "A")}},
        {"two letters", {key(SDLK_a), text("a"), key(SDLK_b), text("b")}, {k(Key::A, "a"), k(Key::Other, "b")}},
        {"arrow", {key(SDLK_LEFT)}, {k(Key::Left)}},
        {"keys the screens act on",
         {key(SDLK_UP), key(SDLK_DOWN), key(SDLK_RIGHT), key(SDLK_w), key(SDLK_s), key(SDLK_d), key(SDLK_2), key(SDLK_4)},
         {k(Key::Up), k(Key::Down), k(Key::Right), k(Key::W), k(Key::S), k(Key::D), k(Key::Digit2), k(Key::Digit4)}},
        {"editing keys", {key(SDLK_RETURN), key(SDLK_KP_ENTER), key(SDLK_BACKSPACE), key(SDLK_TAB), key(SDLK_ESCAPE)},
         {k(Key::Return), k(Key::Other), k(Key::Backspace), k(Key::Tab), k(Key::Escape)}},
        {"Shift+Tab goes back, Space types its space", {with_shift(key(SDLK_TAB)), key(SDLK_SPACE), text(" ")},
         {k(Key::BackTab), k(Key::Space, " ")}},
        {"text never joins Return", {key(SDLK_RETURN), text("x")}, {k(Key::Return), k(Key::None, "x")}},
        {"input method", {text("你好")}, {k(Key::None, "你好")}},
        {"text already taken", {key(SDLK_a), text("a"), text("b")}, {k(Key::A, "a"), k(Key::None, "b")}},
        {"held key", {key(SDLK_a), text("a"), key(SDLK_a, true), text("a"), key(SDLK_LEFT, true)}, {k(Key::A, "a")}},
        {"composition, then its commit", {editing("ni"), editing("nihao"), text("你好"), editing("")},
         {"composing:ni", "composing:nihao", k(Key::None, "你好"), "composing:"}},
        {"composition between a key and its text", {key(SDLK_a), editing("a"), text("a")},
         {k(Key::A), "composing:a", k(Key::None, "a")}},
        {"Ctrl+V pastes, V alone types", {with_ctrl(key(SDLK_v)), key(SDLK_v), text("v")},
         {k(Key::Paste), k(Key::Other, "v")}},
        {"quit and clicks", {of_type(SDL_MOUSEMOTION), of_type(SDL_QUIT), of_type(SDL_MOUSEBUTTONDOWN, 3),
                             of_type(SDL_MOUSEBUTTONUP, 3), of_type(SDL_MOUSEBUTTONDOWN, 1)},
         {"quit", "press:3@21,33", "release:3@21,33", "press:1@7,11"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list goes in with a single call, so a key press and the text that follows it are
        // seen together.
        EXPECT_EQ(describe(translate_events(c.raw.data(), c.raw.size())), c.expected);
    }
}

}  // namespace

namespace {

// SDL reports all window changes under one event type, and what happened stands in this second
// field.
SDL_Event window_event(Uint8 what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    return e;
}

TEST(AsksForRepaint, WindowEventsThatLoseOrShowThePicture) {
    struct Case {
        const char* name;
        std::vector<SDL_Event> raw;
        bool repaint;
    };
    // Moving the window or passing the pointer over it leaves the picture intact and asks for
    // nothing. A change of focus does ask for a repaint, though the size stays the same. The last
    // row puts the window event behind typed input, so looking at only the first event would fail.
    const Case cases[] = {
        {"nothing", {}, false},
        {"input only", {key(SDLK_a), of_type(SDL_MOUSEBUTTONDOWN, 1), of_type(SDL_QUIT)}, false},
        {"pointer enters and leaves", {window_event(SDL_WINDOWEVENT_ENTER), window_event(SDL_WINDOWEVENT_LEAVE)}, false},
        {"moved", {window_event(SDL_WINDOWEVENT_MOVED)}, false},
        {"exposed", {window_event(SDL_WINDOWEVENT_EXPOSED)}, true},
        {"shown", {window_event(SDL_WINDOWEVENT_SHOWN)}, true},
        {"restored", {window_event(SDL_WINDOWEVENT_RESTORED)}, true},
        {"maximized", {window_event(SDL_WINDOWEVENT_MAXIMIZED)}, true},
        {"resized", {window_event(SDL_WINDOWEVENT_RESIZED)}, true},
        {"size changed", {window_event(SDL_WINDOWEVENT_SIZE_CHANGED)}, true},
        {"focus gained", {window_event(SDL_WINDOWEVENT_FOCUS_GAINED)}, true},
        {"focus lost", {window_event(SDL_WINDOWEVENT_FOCUS_LOST)}, true},
        {"behind other events", {key(SDLK_a), text("a"), window_event(SDL_WINDOWEVENT_EXPOSED)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case has no events, so the function must accept a count of zero, for which an
        // empty vector's data pointer may be null.
        EXPECT_EQ(asks_for_repaint(c.raw.data(), c.raw.size()), c.repaint);
    }
}

}  // namespace
