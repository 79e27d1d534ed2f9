#pragma once
#include <string>

#include "base/geometry.h"

// The keys the screens act on; every other key is Other. The window translates its
// platform's key codes into these, so nothing above it depends on them.
// Paste is Ctrl+V; its text is what the clipboard held, read only while a box has the focus.
// BackTab is Shift+Tab.
enum class Key {
    None, Up, Down, Left, Right, W, A, S, D, Digit2, Digit4, Backspace, Return, Paste,
    Tab, BackTab, Escape, Space, Other
};

// The buttons of a game controller the screens act on, by their place on the pad (A the
// lower face button, B the right one, Y the upper one). The left stick pushed past its
// dead zone reads as the D-pad's button of that way.
enum class Pad { Up, Down, Left, Right, A, B, Y, Start };

// One window event as the screens see it. A key press carries the text it typed
// (empty for keys such as the arrows), so text boxes need no second event. A composition
// carries what an input method is composing, not yet typed ("" once it is gone). A mouse
// button's press and release carry where they happened, in layout units; a touch arrives
// as the left button.
struct Event {
    enum class Type { Quit, MouseButtonDown, MouseButtonUp, KeyDown, Composition, PadDown, Other };

    Type type = Type::Other;
    int button = 0;         // mouse button number, 1 = left
    Key key = Key::None;    // by its meaning on the keyboard layout
    std::string text;       // UTF-8 typed by this key press
    Point pos{};            // of a mouse button's press or release
    Pad pad = Pad::A;       // of a controller's press

    static Event quit() { return {Type::Quit, 0, Key::None, {}}; }
    static Event mouse_down(int button, Point at = {}) { return {Type::MouseButtonDown, button, Key::None, {}, at}; }
    static Event mouse_up(int button, Point at = {}) { return {Type::MouseButtonUp, button, Key::None, {}, at}; }
    static Event key_down(Key key, std::string text = {}) { return {Type::KeyDown, 0, key, std::move(text)}; }
    static Event composition(std::string text) { return {Type::Composition, 0, Key::None, std::move(text)}; }
    static Event pad_down(Pad pad) { return {Type::PadDown, 0, Key::None, {}, {}, pad}; }
};
