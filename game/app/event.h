#pragma once
#include <cstdint>
#include <string>

// One window event as the screens see it. A key press carries the text it typed
// (empty for keys such as the arrows), so text boxes need no second event.
struct Event {
    enum class Type { Quit, MouseButtonDown, KeyDown, Other };

    Type type = Type::Other;
    int button = 0;           // mouse button number, 1 = left
    std::int32_t key = 0;     // SDL key code of the layout
    std::string text;         // UTF-8 typed by this key press

    static Event quit() { return {Type::Quit, 0, 0, {}}; }
    static Event mouse_down(int button) { return {Type::MouseButtonDown, button, 0, {}}; }
    static Event key_down(std::int32_t key, std::string text = {}) {
        return {Type::KeyDown, 0, key, std::move(text)};
    }
};
