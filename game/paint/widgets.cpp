/*
 * Implements a push button and a single-line text box on top of Canvas and Font. Events change
 * only the widgets' state, and drawing reads that state without altering it. The box takes focus
 * through select, while update_input edits the text without checking the focus, so which box
 * receives a key is the caller's decision.
 */
#include "paint/widgets.h"

#include "base/utf8.h"

Button::Button(Rect rect_in, std::string_view text, const Font* font, Color color_in, Color hover_color_in)
    : rect(rect_in), color(color_in), hover_color(hover_color_in), font_(font) {
    // font_ is already set by the initialiser list, and set_text needs it to render.
    set_text(text);
}

void Button::set_text(std::string_view text) {
    // The text is kept beside its image so that label_image can render it again at another scale.
    label_ = text;
    text_surf = render_text(font_, text, TEXT_COLOR_LIGHT);
}

// The fresh image is returned but not stored, so after a rescale each draw asks the font again,
// and its cache spares the rendering, until set_text replaces text_surf.
ImagePtr Button::label_image() const {
    if (text_surf && font_ && text_surf->scale() != font_->scale()) return font_->render(label_, TEXT_COLOR_LIGHT);
    return text_surf;
}

void Button::draw(Canvas& surface, Point pos) const {
    surface.fill_rounded(rect, is_hovered(pos) ? hover_color : color, 5);
    surface.outline_rounded(rect, BLACK, 2, 5);
    // Without a font the label is null: it measures 0 by 0 and blit draws nothing.
    const ImagePtr label = label_image();
    surface.blit(label, rect.centred(width_of(label), height_of(label)));
}

bool Button::is_clicked(Point pos, const Event& event) const {
    return event.type == Event::Type::MouseButtonDown && event.button == 1 && rect.contains(pos);
}

Box::Box(Rect rect_in, std::string title_in, const Font* font, std::size_t max_chars_in, std::size_t max_bytes_in)
    : rect(rect_in), title(std::move(title_in)), max_chars(max_chars_in), max_bytes(max_bytes_in), font_(font) {}

void Box::reset() {
    text.clear();
    composition.clear();
    is_selected = false;
}

// Any left press decides the focus anew, so one press offered to several boxes selects the one
// under it and deselects the others. Other events leave the focus alone.
void Box::select(Point pos, const Event& event) {
    if (event.type != Event::Type::MouseButtonDown || event.button != 1) return;
    is_selected = rect.contains(pos);
    if (!is_selected) composition.clear();
}

namespace {

// Appends the typed code points that fit, skipping control characters (a pasted line
// break or tab would otherwise end up in a name).
void append_typed(std::string& text, std::string_view typed, std::size_t max_chars, std::size_t max_bytes) {
    std::size_t count = code_points(text);
    std::size_t i = 0;
    while (i < typed.size() && count < max_chars) {
        const std::size_t end = next_code_point(typed, i);
        const std::string_view one = typed.substr(i, end - i);
        if (!has_control_character(one)) {
            // Testing one.size() first keeps the subtraction from wrapping below zero. With
            // max_bytes 10 and 8 bytes held, a 3-byte character gives 8 > 7 and ends the loop;
            // stopping rather than skipping keeps a later, shorter character from slipping in
            // after a gap.
            if (one.size() > max_bytes || text.size() > max_bytes - one.size()) break;
            text.append(one);
            ++count;
        }
        i = end;
    }
}

}  // namespace

void Box::update_input(const Event& event) {
    if (event.type == Event::Type::Composition) {
        // Each composition event replaces the previous one whole and leaves `text` untouched, so
        // unfinished input never counts against the limits.
        composition = event.text;
        return;
    }
    if (event.type != Event::Type::KeyDown) return;
    if (event.key == Key::Backspace) {
        drop_last_code_point(text);
    } else if (event.key == Key::Return) {
        is_selected = false;
        composition.clear();
    } else if (event.key == Key::Paste) {
        append_typed(text, first_line(event.text), max_chars, max_bytes);
    } else {
        append_typed(text, event.text, max_chars, max_bytes);
    }
}

void Box::draw(Canvas& surface) const {
    surface.outline_rounded(rect, BUTTON_COLOR, 3, 5);
    const ImagePtr caption = render_text(font_, title, TEXT_COLOR_LIGHT);
    // The caption stands on top of the box, outside `rect`, so a layout has to leave room above
    // it.
    surface.blit(caption, {rect.x + 5, rect.y - height_of(caption)});
    const ImagePtr content = render_text(font_, text, TEXT_COLOR_LIGHT);
    surface.blit(content, {rect.x + 5, rect.y + (rect.h - height_of(content)) / 2});
    // `end` is the x where the next piece starts: after the text, then after the composition, and
    // finally where the caret goes.
    int end = rect.x + 5 + width_of(content);
    if (!composition.empty()) {
        const ImagePtr composed = render_text(font_, composition, TEXT_COLOR_LIGHT);
        surface.blit(composed, {end, rect.y + (rect.h - height_of(composed)) / 2});
        // The underline is 2 high and starts 7 above the bottom edge, which leaves 5 below it, the
        // same margin as the caret's.
        surface.fill_rounded({end, rect.y + rect.h - 7, width_of(composed), 2}, TEXT_COLOR_LIGHT, 0);
        end += width_of(composed);
    }
    if (is_selected) surface.fill_rounded({end, rect.y + 5, 2, rect.h - 10}, BLACK, 5);
}
