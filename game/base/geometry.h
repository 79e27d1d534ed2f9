#pragma once
// Integer rectangles: left and top edges belong to a rectangle, right and bottom do not.

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;

    constexpr bool contains(Point p) const {
        return x <= p.x && p.x < x + w && y <= p.y && p.y < y + h;
    }
    // Top-left corner that centres a w × h image on this rectangle, halves rounded down.
    constexpr Point centred(int image_w, int image_h) const {
        return {x + w / 2 - image_w / 2, y + h / 2 - image_h / 2};
    }
    bool operator==(const Rect&) const = default;
};
