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

// Where the fixed layout lands in a window: each layout unit is `scale` pixels wide, and
// the layout's (0, 0) lies at pixel `origin`. Edges are rounded one by one, so shapes that
// touch in the layout touch on the screen, and every pixel belongs to exactly one layout
// unit: the pointer maps back into the layout consistently with what was drawn there.
struct Placement {
    double scale = 1.0;
    Point origin{};

    // The pixel column (row) where layout coordinate v begins.
    int to_x(int v) const { return origin.x + scaled(v); }
    int to_y(int v) const { return origin.y + scaled(v); }
    Point to_pixels(Point p) const { return {to_x(p.x), to_y(p.y)}; }
    Rect to_pixels(Rect r) const {
        const int x0 = to_x(r.x), y0 = to_y(r.y);
        return {x0, y0, to_x(r.x + r.w) - x0, to_y(r.y + r.h) - y0};
    }
    // A length such as a radius or a line width, never thinner than a pixel when it was not 0.
    int length(int v) const {
        const int n = scaled(v);
        return v > 0 && n < 1 ? 1 : n;
    }
    // The layout point whose unit covers the pixel `p`.
    Point to_layout(Point p) const { return {unscaled(p.x - origin.x), unscaled(p.y - origin.y)}; }

    bool operator==(const Placement&) const = default;

private:
    int scaled(int v) const;
    int unscaled(int pixels) const;
};
