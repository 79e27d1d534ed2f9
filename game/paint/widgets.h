#pragma once
// Button and Box: a rectangle, a pure behaviour step, then drawing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/event.h"
#include "base/geometry.h"
#include "paint/canvas.h"
#include "paint/palette.h"

class Button {
public:
    Button(Rect rect, std::string_view text, const Font* font,
           Color color = BUTTON_COLOR, Color hover_color = BUTTON_HOVER_COLOR);

    void set_text(std::string_view text);
    void draw(Canvas& surface, Point pos) const;
    bool is_hovered(Point pos) const { return rect.contains(pos); }
    bool is_clicked(Point pos, const Event& event) const;

    Rect rect;
    ImagePtr text_surf;
    Color color;
    Color hover_color;

private:
    // The label as the font draws it now: text_surf, or the label anew once the font
    // has been rescaled since.
    ImagePtr label_image() const;

    std::string label_;
    const Font* font_;
};

class Box {
public:
    // `max_chars` bounds the content in code points and `max_bytes` in bytes, each as its
    // readers take it; typing or pasting past either is cut off at a whole code point.
    // Text reaches the box as valid UTF-8 (the window checks what it is given).
    Box(Rect rect, std::string title, const Font* font, std::size_t max_chars = SIZE_MAX,
        std::size_t max_bytes = SIZE_MAX);

    void reset();
    void select(Point pos, const Event& event);
    // A key press (typing, Backspace, Return, a paste of the clipboard's first line) or the
    // input method's composition.
    void update_input(const Event& event);
    void draw(Canvas& surface) const;

    Rect rect;
    std::string title;
    std::string text;
    // What the input method is composing, shown underlined after the text until it
    // commits it; gone with the focus.
    std::string composition;
    bool is_selected = false;
    std::size_t max_chars;
    std::size_t max_bytes;

private:
    const Font* font_;
};
