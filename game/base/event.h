#pragma once
#include <string>

// The keys the screens act on; every other key is Other. The window translates its
// platform's key codes into these, so nothing above it depends on them.
enum class Key { None, Up, Down, Left, Right, W, A, S, D, Digit2, Digit4, Backspace, Return, Other };

// One window event as the screens see it. A key press carries the text it typed
// (empty for keys such as the arrows), so text boxes need no second event.
struct Event {
    enum class Type { Quit, MouseButtonDown, KeyDown, Other };

    Type type = Type::Other;
    int button = 0;         // mouse button number, 1 = left
    Key key = Key::None;    // by its meaning on the keyboard layout
    std::string text;       // UTF-8 typed by this key press

    static Event quit() { return {Type::Quit, 0, Key::None, {}}; }
    static Event mouse_down(int button) { return {Type::MouseButtonDown, button, Key::None, {}}; }
    static Event key_down(Key key, std::string text = {}) { return {Type::KeyDown, 0, key, std::move(text)}; }
};
