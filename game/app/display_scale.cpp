/*
 * Works out the scale of the window and where the layout lands in it. A scale comes from text,
 * either a setting or the Xft.dpi resource; fitting_scale and fitting_size then shrink a window
 * step by step until it and its frame fit the usable area, and placement_in centres the layout in
 * the size that results. All sizes go through window_size, so they round alike.
 */
#include "app/display_scale.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The whole text as a number, or none.
std::optional<double> number(std::string_view text) {
    text = trim(text);
    double value = 0;
    const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it can't use, so "96dpi" is refused by the end
    // check. It also accepts "inf" and "nan", hence isfinite.
    if (text.empty() || fault != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<double> parse_scale(std::string_view text, std::string& complaint) {
    const auto value = number(text);
    // Both bounds are themselves valid; complaint is written only on refusal.
    if (value && *value >= MIN_SCALE && *value <= MAX_SCALE) return value;
    complaint = "TILORA_SCALE=" + std::string(text) + " is not a scale from 0.25 to 8; the display's scale is used";
    return std::nullopt;
}

std::optional<double> xft_scale(std::string_view resources) {
    constexpr std::string_view NAME = "Xft.dpi:";
    while (!resources.empty()) {
        const auto end = resources.find('\n');
        const std::string_view line = trim(resources.substr(0, end));
        resources = end == std::string_view::npos ? std::string_view{} : resources.substr(end + 1);
        if (line.substr(0, NAME.size()) != NAME) continue;
        const auto dpi = number(line.substr(NAME.size()));
        // 96 dpi is scale 1, so 144 gives 1.5.
        if (dpi && *dpi > 0) return std::clamp(*dpi / 96.0, MIN_SCALE, MAX_SCALE);
        // The first Xft.dpi line decides: if its value is unusable, later ones are not tried.
        return std::nullopt;
    }
    return std::nullopt;
}

Point window_size(Point layout, double scale) {
    return {static_cast<int>(std::lround(layout.x * scale)), static_cast<int>(std::lround(layout.y * scale))};
}

double fitting_scale(double start, Point layout, Point frame, Point usable) {
    for (int step = 0;; ++step) {
        // Each scale is computed from start, so rounding errors don't pile up over the steps. The
        // floor at MIN_SCALE also ends the loop, and that scale is returned even if the window
        // still doesn't fit.
        const double scale = std::max(start - step * SCALE_STEP, MIN_SCALE);
        const Point size = window_size(layout, scale);
        if ((size.x + frame.x <= usable.x && size.y + frame.y <= usable.y) || scale <= MIN_SCALE) return scale;
    }
}

Point fitting_size(Point kept, Point frame, Point usable, Point smallest) {
    const int last = static_cast<int>(std::lround(1.0 / SCALE_STEP)) - 1;  // one step above nothing
    for (int step = 0;; ++step) {
        const Point scaled = window_size(kept, 1.0 - step * SCALE_STEP);
        // Each side stops at its own minimum, so the proportions of kept may be lost. At the last
        // step the result may still be too large.
        const Point size{std::max(scaled.x, smallest.x), std::max(scaled.y, smallest.y)};
        const bool fits = size.x + frame.x <= usable.x && size.y + frame.y <= usable.y;
        if (fits || size == smallest || step >= last) return size;
    }
}

Placement placement_in(Point size, Point layout) {
    if (size == layout || layout.x <= 0 || layout.y <= 0) return {};
    // The tighter side sets the scale: a 400x300 layout in 1000x600 gets min(2.5, 2) = 2, an
    // 800x600 picture, and 100 pixels free at the left and right.
    const double scale = std::min(double(size.x) / layout.x, double(size.y) / layout.y);
    const Point picture = window_size(layout, scale);
    return {scale, {(size.x - picture.x) / 2, (size.y - picture.y) / 2}};
}
