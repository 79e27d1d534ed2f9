// Drawing operations at known pixels, and the widgets' looks that depend on them.
#include "paint/canvas.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <memory>

#include "paint/widgets.h"

namespace {

// Draws shapes, images and widgets on software surfaces and reads single pixels back, so that a
// wrong edge, corner or blend shows as a wrong color at a known place. The fixture hands its tests
// a 600 by 770 surface filled white, and exact comparisons then count or probe painted pixels. The
// blend tests make their own surfaces instead, because they run over two pixel formats and allow
// for rounding. Drawing adds to what is already there, so tests that loop over cases fill the
// canvas again before each one.
constexpr Color WHITE{255, 255, 255};
constexpr Color RED{200, 0, 0};

struct SurfaceDeleter {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};

// The target has the format of a window surface: 32 bits, no alpha.
class CanvasTest : public ::testing::Test {
protected:
    // Declared before the canvas because members are initialized in order of declaration and the
    // canvas is built from this pointer. Destruction runs the other way, so the surface outlives
    // the canvas.
    std::unique_ptr<SDL_Surface, SurfaceDeleter> surface{
        SDL_CreateRGBSurfaceWithFormat(0, 600, 770, 32, SDL_PIXELFORMAT_RGB888)};
    Canvas canvas{surface.get()};

    void SetUp() override {
        // A fatal failure in SetUp makes the test framework skip the test body, so no test draws
        // on a missing surface.
        ASSERT_TRUE(surface);
        canvas.fill(WHITE);
    }

    // Pixels of `color` within `area`.
    int count(Rect area, Color color) const {
        int n = 0;
        // Both bounds are half-open: {9, 9, 32, 22} reads x 9..40 and y 9..30, one pixel more on
        // each side than a 30 by 20 shape at (10, 10). Callers add this margin so that paint
        // spilling over an edge raises the count.
        for (int y = area.y; y < area.y + area.h; ++y)
            for (int x = area.x; x < area.x + area.w; ++x) n += canvas.pixel(x, y) == color;
        return n;
    }
};

struct Probe {
    int x, y;
    bool painted;
};

// A probe marked false only asks for some other color than the given one. The checks don't stop at
// a failure, so one run reports each wrong pixel.
void expect_probes(const Canvas& canvas, Color color, std::initializer_list<Probe> probes) {
    for (const Probe& p : probes) {
        const bool painted = canvas.pixel(p.x, p.y) == color;
        EXPECT_EQ(painted, p.painted) << "pixel (" << p.x << ", " << p.y << ")";
    }
}

// The tolerance holds for each channel separately, in steps of the 0 to 255 range.
void expect_near(Color actual, Color expected, int tolerance = 1) {
    EXPECT_NEAR(actual.r, expected.r, tolerance);
    EXPECT_NEAR(actual.g, expected.g, tolerance);
    EXPECT_NEAR(actual.b, expected.b, tolerance);
}

TEST_F(CanvasTest, RoundedFillCutsCornersAndStaysInsideItsRect) {
    canvas.fill_rounded({10, 10, 30, 20}, RED, 5);
    expect_probes(canvas, RED, {
        // corners cut, radius 5: rows in from the edge lose 3, 1, 1, 0 columns
        {10, 10, false}, {12, 10, false}, {13, 10, true}, {37, 10, false}, {36, 10, true},
        {10, 11, false}, {11, 11, true}, {10, 12, false}, {11, 12, true}, {10, 13, true},
        {10, 29, false}, {13, 29, true}, {39, 29, false}, {39, 26, true},
        // straight edges are the rect's own edges
        {10, 20, true}, {39, 20, true}, {20, 10, true}, {20, 29, true},
        // nothing outside x 10..39, y 10..29
        {9, 20, false}, {40, 20, false}, {20, 9, false}, {20, 30, false},
    });
    // 600 pixels less 5 for each of four corners gives 580. The total catches holes and spills
    // that lie between the probes.
    EXPECT_EQ(count({9, 9, 32, 22}, RED), 30 * 20 - 4 * (3 + 1 + 1));
}

TEST_F(CanvasTest, RadiusIsLimitedToHalfTheShorterSide) {
    // The text cursor: 2 pixels wide with radius 5 is a plain bar, corners included.
    canvas.fill_rounded({50, 10, 2, 30}, RED, 5);
    // Half of the shorter side is 1, and with that radius the corners lose nothing, so all 60
    // pixels are painted.
    EXPECT_EQ(count({49, 9, 4, 32}, RED), 2 * 30);
    // A square with a huge radius stays inside its rect and keeps its middle lines whole.
    canvas.fill_rounded({100, 100, 21, 21}, RED, 100);
    // Half of 21 is 10 in whole numbers, which makes column 110 and row 110 the middle lines that
    // must reach all four edges.
    expect_probes(canvas, RED, {{100, 110, true}, {120, 110, true}, {110, 100, true}, {110, 120, true},
                                {100, 100, false}, {120, 120, false}, {99, 110, false}, {121, 110, false}});
}

TEST_F(CanvasTest, EmptyRectsDrawNothing) {
    canvas.fill_rounded({10, 10, 0, 20}, RED, 5);
    // A negative height counts as empty just like a zero one; it must not be turned into a rect
    // that extends upwards.
    canvas.fill_rounded({10, 10, 20, -3}, RED, 5);
    canvas.outline_rounded({10, 10, 0, 0}, RED, 2, 5);
    EXPECT_EQ(count({0, 0, 50, 50}, RED), 0);
}

TEST_F(CanvasTest, OutlineLiesInsideItsRectWithItsWidth) {
    struct Case {
        int line_width;
    };
    for (const Case c : {Case{2}, Case{3}}) {
        SCOPED_TRACE(c.line_width);
        // Without this the outline of width 2 would still be there in the second pass and could
        // hide pixels that the outline of width 3 fails to paint.
        canvas.fill(WHITE);
        const Rect r{10, 50, 40, 30};
        canvas.outline_rounded(r, RED, c.line_width, 5);
        const int w = c.line_width;
        // With w = 3 the top line takes rows 50..52 and leaves 53 open, while the right line takes
        // columns 47..49 and leaves 46 open.
        expect_probes(canvas, RED, {
            {30, 50, true}, {30, 50 + w - 1, true}, {30, 50 + w, false},   // top
            {30, 79, true}, {30, 79 - w + 1, true}, {30, 79 - w, false},   // bottom
            {10, 65, true}, {10 + w - 1, 65, true}, {10 + w, 65, false},   // left
            {49, 65, true}, {49 - w + 1, 65, true}, {49 - w, 65, false},   // right
            {10, 50, false}, {49, 79, false},                              // corners cut
            {9, 65, false}, {50, 65, false}, {30, 49, false}, {30, 80, false},
        });
        // The counted area starts one pixel inside the line's inner edge. For w = 2 the open part
        // is x 12..47, and x 13..46 is counted.
        EXPECT_EQ(count({11 + w, 51 + w, 38 - 2 * w, 28 - 2 * w}, RED), 0) << "the inside stays open";
    }
}

TEST_F(CanvasTest, OutlineWiderThanHalfTheRectFillsIt) {
    canvas.outline_rounded({10, 10, 6, 20}, RED, 3, 0);
    // Two lines of 3 pixels meet in the middle of a width of 6, and radius 0 keeps the corners, so
    // all 120 pixels are painted.
    EXPECT_EQ(count({9, 9, 8, 22}, RED), 6 * 20);
}

// The window surface's format is blended by the canvas itself, any other by SDL.
constexpr Uint32 TARGET_FORMATS[] = {SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_ARGB8888};

TEST(CanvasBlend, BlitBlendsByTheImageAlphaAndClips) {
    // Row 0 half-transparent red; row 1 four opaque blue pixels, then three clear ones.
    SDL_Surface* layer = SDL_CreateRGBSurfaceWithFormat(0, 7, 2, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_TRUE(layer);
    SDL_SetSurfaceBlendMode(layer, SDL_BLENDMODE_BLEND);
    SDL_FillRect(layer, nullptr, SDL_MapRGBA(layer->format, 255, 0, 0, 128));
    SDL_Rect opaque{0, 1, 4, 1}, clear{4, 1, 3, 1};
    SDL_FillRect(layer, &opaque, SDL_MapRGBA(layer->format, 0, 0, 255, 255));
    // SDL_FillRect overwrites pixels without blending, so filling with alpha 0 really makes these
    // three pixels clear instead of leaving the red below.
    SDL_FillRect(layer, &clear, SDL_MapRGBA(layer->format, 0, 0, 0, 0));
    const auto image = std::make_shared<const Image>(layer);
    constexpr Color BLUE{0, 0, 255};

    for (const Uint32 format : TARGET_FORMATS) {
        SCOPED_TRACE(SDL_GetPixelFormatName(format));
        std::unique_ptr<SDL_Surface, SurfaceDeleter> surface{SDL_CreateRGBSurfaceWithFormat(0, 600, 770, 32, format)};
        Canvas canvas(surface.get());
        canvas.fill(WHITE);

        canvas.blit(image, {20, 30});
        // Seven image columns land on x 20..26. Alpha 128 over white keeps red at 255 and brings
        // green and blue to 255·127/255 = 127.
        for (int x = 20; x < 27; ++x) {
            expect_near(canvas.pixel(x, 30), {255, 127, 127}, 2);  // SDL rounds less carefully
            EXPECT_EQ(canvas.pixel(x, 31), x < 24 ? BLUE : WHITE) << x;
        }
        EXPECT_EQ(canvas.pixel(19, 30), WHITE);
        EXPECT_EQ(canvas.pixel(27, 30), WHITE);
        EXPECT_EQ(canvas.pixel(20, 32), WHITE);

        canvas.blit(image, {596, 768});  // clipped at the window's edges, no harm
        // Only image columns 0..3 fit on x 596..599, so the window's last pixel gets column 3 of
        // row 1, the last opaque blue one.
        EXPECT_EQ(canvas.pixel(599, 769), BLUE);
        canvas.blit(image, {-3, -1});
        // An offset of (-3, -1) puts column 3 of row 1 on the origin. Column 4 is clear and lands
        // beside it, leaving white.
        EXPECT_EQ(canvas.pixel(0, 0), BLUE);
        EXPECT_EQ(canvas.pixel(1, 0), WHITE);
        // An empty image pointer is a valid argument and draws nothing.
        canvas.blit(ImagePtr{}, {100, 100});
        EXPECT_EQ(canvas.pixel(100, 100), WHITE);
    }
}

TEST(CanvasBlend, VeilBlendsOverTheWholeWindowEveryTime) {
    for (const Uint32 format : TARGET_FORMATS) {
        SCOPED_TRACE(SDL_GetPixelFormatName(format));
        std::unique_ptr<SDL_Surface, SurfaceDeleter> surface{SDL_CreateRGBSurfaceWithFormat(0, 600, 770, 32, format)};
        Canvas canvas(surface.get());
        canvas.fill(BACKGROUND_COLOR);
        canvas.veil(VEIL_COLOR);
        // (250·75 + 255·180) / 255 and so on
        for (const Point p : {Point{0, 0}, Point{599, 769}, Point{300, 400}, Point{3, 2}})
            expect_near(canvas.pixel(p.x, p.y), {253, 252, 250});
        // The reused layer blends again over a new picture.
        canvas.fill(BLACK);
        canvas.veil(VEIL_COLOR);
        // Over black the sum is (0·75 + 255·180) / 255 = 180. A layer altered by its first use
        // would give another value here.
        expect_near(canvas.pixel(10, 10), {180, 180, 180});
    }
}

TEST_F(CanvasTest, ButtonIsLitOnlyWithTheMouseInside) {
    const Button button({100, 100, 200, 60}, "", nullptr);
    struct Case {
        Point mouse;
        Color fill;
    };
    // The button covers x 100..299 and y 100..159. The first two positions are its outermost
    // corners, the other three lie one pixel outside. The whole rect reacts to the mouse, even the
    // corner pixel at (100, 100) that the rounding leaves unpainted.
    for (const Case c : {Case{{100, 100}, BUTTON_HOVER_COLOR}, Case{{299, 159}, BUTTON_HOVER_COLOR},
                         Case{{300, 130}, BUTTON_COLOR}, Case{{200, 160}, BUTTON_COLOR},
                         Case{{99, 130}, BUTTON_COLOR}}) {
        SCOPED_TRACE(testing::Message() << c.mouse.x << ", " << c.mouse.y);
        canvas.fill(WHITE);
        button.draw(canvas, c.mouse);
        EXPECT_EQ(canvas.pixel(102, 130), c.fill);   // first pixel inside the outline
        EXPECT_EQ(canvas.pixel(290, 150), c.fill);
        EXPECT_EQ(canvas.pixel(100, 130), BLACK);    // the 2-pixel outline
        EXPECT_EQ(canvas.pixel(299, 130), BLACK);
        EXPECT_EQ(canvas.pixel(100, 100), WHITE);    // rounded corner
        EXPECT_EQ(canvas.pixel(300, 130), WHITE);
    }
}

TEST_F(CanvasTest, FocusedEmptyBoxDrawsItsCursorFiveInFromTheLeft) {
    Box box({60, 200, 480, 40}, "输入房间IP", nullptr);
    box.is_selected = true;
    canvas.fill(MENU_BG_COLOR);
    box.draw(canvas);
    // The cursor is the only black in the box: 2 columns, and 30 rows because a height of 40 loses
    // 5 at the top and 5 at the bottom. A hint drawn in black would raise the count.
    EXPECT_EQ(count({59, 199, 482, 42}, BLACK), 2 * 30);
    expect_probes(canvas, BLACK, {{65, 205, true}, {66, 234, true}, {64, 220, false}, {67, 220, false},
                                  {65, 204, false}, {65, 235, false}});
    EXPECT_EQ(canvas.pixel(60, 220), BUTTON_COLOR);
    EXPECT_EQ(canvas.pixel(62, 220), BUTTON_COLOR);
    // The box outline is three pixels wide, x 60..62, and the background shows through right
    // behind it.
    EXPECT_EQ(canvas.pixel(63, 220), MENU_BG_COLOR);

    box.is_selected = false;
    canvas.fill(MENU_BG_COLOR);
    box.draw(canvas);
    EXPECT_EQ(count({59, 199, 482, 42}, BLACK), 0);
}

}  // namespace
