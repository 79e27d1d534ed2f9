#pragma once
#include <string>

// The keys the screens act on; every other key is Other. The window translates its
// platform's key codes into these, so nothing above it depends on them.
// Paste is Ctrl+V; its text is what the clipboard held, read only while a box has the focus.
enum class Key { None, Up, Down, Left, Right, W, A, S, D, Digit2, Digit4, Backspace, Return, Paste, Other };

// One window event as the screens see it. A key press carries the text it typed
// (empty for keys such as the arrows), so text boxes need no second event. A composition
// carries what an input method is composing, not yet typed ("" once it is gone).
struct Event {
    enum class Type { Quit, MouseButtonDown, KeyDown, Composition, Other };

    Type type = Type::Other;
    int button = 0;         // mouse button number, 1 = left
    Key key = Key::None;    // by its meaning on the keyboard layout
    std::string text;       // UTF-8 typed by this key press

    static Event quit() { return {Type::Quit, 0, Key::None, {}}; }
    static Event mouse_down(int button) { return {Type::MouseButtonDown, button, Key::None, {}}; }
    static Event key_down(Key key, std::string text = {}) { return {Type::KeyDown, 0, key, std::move(text)}; }
    static Event composition(std::string text) { return {Type::Composition, 0, Key::None, std::move(text)}; }
};
