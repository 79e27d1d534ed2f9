// The layout at a scale: where the window opens, how a resized window places the layout,
// how drawing rounds it and the pointer maps back, and fonts drawn at the scaled size.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/display_scale.h"
#include "app/fonts.h"
#include "app/frame_loop.h"
#include "game_tilora.h"
#include "paint/canvas.h"
#include "paint/widgets.h"
#include "support/test_fonts.h"

namespace {

// Follows a scale from its text to the pixels it ends in. Plain functions parse it, lower it to
// suit a monitor and turn a window's size into a Placement, a factor with an origin, which
// converts between layout units and pixels both ways. A Canvas on an SDL surface applies that
// placement, so the drawing tests probe single pixels. Fonts hold a scale of their own, which has
// to be set separately. The last test runs whole frames through a FrameTarget that records the
// text box it is told of.
constexpr Point LAYOUT{SCREEN_WIDTH, SCREEN_HEIGHT};

// Accepted 0.25 and 8 sit beside refused 0.2 and 9. Blanks round a number are allowed, letters
// after it are not. "nan" needs its own case, since common number parsers accept it and it
// compares false with both ends of a range.
TEST(ScaleSetting, TilorasScaleVariableTakesNumbersInRangeOnly) {
    struct Case {
        const char* text;
        std::optional<double> scale;
    };
    const Case cases[] = {
        {"2", 2.0}, {"1.5", 1.5}, {" 0.25 ", 0.25}, {"8", 8.0},
        {"0.2", std::nullopt}, {"9", std::nullopt}, {"", std::nullopt}, {"1.5x", std::nullopt},
        {"big", std::nullopt}, {"nan", std::nullopt}, {"-1", std::nullopt},
    };
    for (const Case& c : cases) {
        std::string complaint;
        EXPECT_EQ(parse_scale(c.text, complaint), c.scale) << '"' << c.text << '"';
        // A refusal has to give a reason and an accepted text must leave the string empty, which
        // is why each case starts with a fresh one.
        EXPECT_EQ(complaint.empty(), c.scale.has_value()) << '"' << c.text << "\": " << complaint;
    }
}

// 96 dpi counts as scale 1, so 144 gives 144 / 96 = 1.5. The entry may stand between other lines
// and may lack its newline; a value that is 0 or no number gives no scale at all.
TEST(ScaleSetting, XftDpiIsReadFromTheResourceString) {
    struct Case {
        const char* resources;
        std::optional<double> scale;
    };
    const Case cases[] = {
        {"Xft.dpi:\t144\n", 1.5},
        {"Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", 2.0},
        {"Xft.dpi: 96", 1.0},
        {"Xft.dpi:\t120.5\n", 120.5 / 96},
        {"Xft.antialias:\t1\n", std::nullopt},
        {"Xft.dpi:\tlarge\n", std::nullopt},
        {"Xft.dpi:\t0\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(xft_scale(c.resources), c.scale) << c.resources;
}

TEST(ScaleSetting, StartingScaleIsLoweredInStepsUntilTheWindowAndItsFrameFit) {
    struct Case {
        const char* name;
        double start;
        Point frame;
        Point usable;
        double scale;
    };
    const Case cases[] = {
        {"fits as it is", 1.0, {0, 0}, {1920, 1080}, 1.0},
        {"1366 x 768 laptop", 1.0, {0, 0}, {1366, 768}, 0.95},
        {"the same with a frame and a panel", 1.0, {10, 37}, {1366, 740}, 0.9},
        {"150 % on 1080 lines", 1.5, {0, 0}, {1920, 1080}, 1.4},
        {"150 % with a frame", 1.5, {16, 39}, {1920, 1040}, 1.3},
        {"200 % on a 4K monitor", 2.0, {0, 0}, {3840, 2160}, 2.0},
        {"never below the smallest", 1.0, {0, 0}, {100, 100}, MIN_SCALE},
    };
    for (const Case& c : cases) {
        const double scale = fitting_scale(c.start, LAYOUT, c.frame, c.usable);
        // Compared with a tolerance, because multiples of 0.05 mostly have no exact binary form.
        EXPECT_NEAR(scale, c.scale, 1e-9) << c.name;
        const Point size = window_size(LAYOUT, scale);
        // At MIN_SCALE the lowering stops whether the window fits or not, as on the 100 x 100
        // screen, so the fit is checked only above it.
        if (c.scale > MIN_SCALE) {
            EXPECT_LE(size.x + c.frame.x, c.usable.x) << c.name;
            EXPECT_LE(size.y + c.frame.y, c.usable.y) << c.name;
        }
    }
    EXPECT_EQ(window_size(LAYOUT, 1.5), (Point{900, 1155}));
    EXPECT_EQ(window_size(LAYOUT, 0.95), (Point{570, 732}));
}

// Here the steps are fractions of the kept size. 7680 x 4320 on 1366 x 768 would fit at just under
// 0.178, so 0.15 is taken, giving 1152 x 648. Each side is then held to its own minimum: 150 x
// 3000 goes down to 0.35, where the width of 52.5 is raised to 150 and the height becomes 1050.
TEST(ScaleSetting, KeptWindowSizeIsLoweredInTheSameStepsUntilItAndItsFrameFit) {
    const Point smallest = window_size(LAYOUT, MIN_SCALE);
    struct Case {
        const char* name;
        Point kept;
        Point frame;
        Point usable;
        Point size;
    };
    const Case cases[] = {
        {"fits as it is", {450, 900}, {0, 0}, {1280, 1024}, {450, 900}},
        {"as large as the screen", {1280, 1024}, {0, 0}, {1280, 1024}, {1280, 1024}},
        {"kept on a larger monitor", {3000, 4000}, {0, 0}, {1280, 1024}, {750, 1000}},
        {"8K to a 1366 x 768 laptop", {7680, 4320}, {0, 0}, {1366, 768}, {1152, 648}},
        {"a frame and a panel", {450, 900}, {10, 37}, {1366, 740}, {338, 675}},
        {"a narrow window keeps its smallest width", {150, 3000}, {0, 0}, {1920, 1080}, {150, 1050}},
        {"never below the smallest", {1000, 1000}, {0, 0}, {100, 100}, smallest},
    };
    for (const Case& c : cases) EXPECT_EQ(fitting_size(c.kept, c.frame, c.usable, smallest), c.size) << c.name;
}

// The kept file refuses what the window could never be made.
TEST(ScaleSetting, SmallestKeptWindowIsTheWindowsSmallest) {
    // KEPT_MIN_WINDOW is a constant of its own, so it has to change along with MIN_SCALE or the
    // layout's size.
    EXPECT_EQ(window_size(LAYOUT, MIN_SCALE), KEPT_MIN_WINDOW);
}

// The scale is the smaller of width / 600 and height / 770, and the slack in the other direction
// is halved into the origin. A 450 x 900 window gives min(0.75, 1.17) = 0.75, and (900 - 578) / 2
// = 161 lines above the picture.
TEST(ScaleSetting, AnyWindowSizeTakesTheLargestScaleThatFitsCentred) {
    struct Case {
        Point size;
        Placement placement;
    };
    const Case cases[] = {
        {{600, 770}, {1.0, {0, 0}}},
        {{900, 1155}, {1.5, {0, 0}}},
        {{450, 900}, {0.75, {0, 161}}},   // 578 lines of picture
        {{1200, 770}, {1.0, {300, 0}}},
        {{1920, 1080}, {1080.0 / 770, {(1920 - 842) / 2, 0}}},
    };
    for (const Case& c : cases) {
        const Placement p = placement_in(c.size, LAYOUT);
        EXPECT_NEAR(p.scale, c.placement.scale, 1e-9) << c.size.x << " x " << c.size.y;
        EXPECT_EQ(p.origin, c.placement.origin) << c.size.x << " x " << c.size.y;
        // The picture lies inside the window.
        const Rect picture = p.to_pixels(Rect{0, 0, LAYOUT.x, LAYOUT.y});
        EXPECT_GE(picture.x, 0);
        EXPECT_LE(picture.x + picture.w, c.size.x);
        EXPECT_LE(picture.y + picture.h, c.size.y);
    }
}

// Every pixel maps back to the layout unit drawn on it, so a click on the first or the
// last pixel of a scaled button is a click on the button.
TEST(ScaleSetting, PixelsMapBackToTheLayoutUnitDrawnOnThem) {
    for (double scale : {0.75, 0.95, 1.0, 1.35, 1.5, 2.0, 1080.0 / 770}) {
        const Placement p{scale, {7, 161}};
        // Starts left of and above the origin, where offsets are negative: at scale 2 pixel 6
        // belongs to unit -1, which rounding towards zero would turn into 0.
        for (int pixel = -20; pixel < 1700; ++pixel) {
            const Point unit = p.to_layout({pixel, pixel});
            // The unit starts at or before this pixel and the next unit after it. At scale 2 with
            // origin 7, unit 1 starts at 9 and unit 2 at 11, so pixels 9 and 10 both give 1. Below
            // scale 1 neighbouring units can start on one pixel; the strict bound then settles on
            // the last of them.
            ASSERT_LE(p.to_x(unit.x), pixel) << scale;
            ASSERT_GT(p.to_x(unit.x + 1), pixel) << scale;
            ASSERT_LE(p.to_y(unit.y), pixel) << scale;
            ASSERT_GT(p.to_y(unit.y + 1), pixel) << scale;
        }
        const Rect button = p.to_pixels(Rect{200, 200, 200, 60});
        const Rect inside{200, 200, 200, 60};
        EXPECT_TRUE(inside.contains(p.to_layout({button.x, button.y})));
        EXPECT_TRUE(inside.contains(p.to_layout({button.x + button.w - 1, button.y + button.h - 1})));
        // x + w is the first pixel outside the rectangle, so a click there must miss, as must one
        // just left of x.
        EXPECT_FALSE(inside.contains(p.to_layout({button.x + button.w, button.y})));
        EXPECT_FALSE(inside.contains(p.to_layout({button.x - 1, button.y})));
    }
}

// Lets a unique_ptr own an SDL surface, which has to be released by SDL_FreeSurface and not by
// delete. The tests declare the surface before the canvas drawing on it, so it is freed after the
// canvas is gone.
struct SurfaceDeleter {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

// 32 bits a pixel with no alpha channel. SDL returns null when it cannot make the surface, and the
// pointer is then empty.
Surface window_like(int w, int h) { return Surface(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGB888)); }

TEST(ScaledCanvas, ShapesAreScaledAndRoundedEdgeByEdge) {
    const Surface surface = window_like(900, 1155);
    ASSERT_TRUE(surface);
    Canvas canvas(surface.get(), {1.5, {0, 0}}, {0, 0, 600, 770});
    canvas.fill(MENU_BG_COLOR);
    const Button button({200, 200, 200, 60}, "", nullptr);
    button.draw(canvas, {0, 0});
    // 300..599 across, 300..389 down; the 2-unit outline is 3 pixels.
    struct Probe {
        int x, y;
        Color color;
    };
    // Most probes stand in pairs on either side of an edge, 299 and 300 or 389 and 390, so an edge
    // one pixel off fails one of them. Row 386 is the last of the face above the bottom outline,
    // 387 to 389.
    const Probe probes[] = {
        {299, 345, MENU_BG_COLOR}, {300, 345, BLACK}, {302, 345, BLACK}, {303, 345, BUTTON_COLOR},
        {599, 345, BLACK},         {600, 345, MENU_BG_COLOR}, {450, 300, BLACK}, {450, 389, BLACK},
        {450, 390, MENU_BG_COLOR}, {450, 386, BUTTON_COLOR}, {300, 300, MENU_BG_COLOR},  // a rounded corner
    };
    for (const Probe& p : probes) EXPECT_EQ(canvas.pixel(p.x, p.y), p.color) << p.x << ", " << p.y;
}

// A window wider than the picture: the screen's fill covers the margins, and nothing
// else is drawn in them.
TEST(ScaledCanvas, MarginsTakeTheFillAndNothingElse) {
    const Surface surface = window_like(1200, 770);
    ASSERT_TRUE(surface);
    Canvas canvas(surface.get(), placement_in({1200, 770}, LAYOUT), {0, 0, 600, 770});
    canvas.fill(BACKGROUND_COLOR);
    EXPECT_EQ(canvas.pixel(0, 0), BACKGROUND_COLOR);
    EXPECT_EQ(canvas.pixel(1199, 769), BACKGROUND_COLOR);
    // In pixels the bar would span 250 to 949; it is cut to the picture, 300 to 899.
    canvas.fill_rounded({-50, 100, 700, 20}, GRID_COLOR, 0);  // runs past both sides
    EXPECT_EQ(canvas.pixel(299, 110), BACKGROUND_COLOR);
    EXPECT_EQ(canvas.pixel(300, 110), GRID_COLOR);
    EXPECT_EQ(canvas.pixel(899, 110), GRID_COLOR);
    EXPECT_EQ(canvas.pixel(900, 110), BACKGROUND_COLOR);
    canvas.veil(VEIL_COLOR);
    // Row 50 lies above the bar, so both pixels held the same background before the veil. Were
    // only the picture veiled, they would now differ.
    EXPECT_EQ(canvas.pixel(0, 0), canvas.pixel(350, 50)) << "the veil covers the whole window";
}

// Each test opens a font of its own, since rescaling the shared ones would change them for
// every other test.
class ScaledFont : public WithTestFonts {
protected:
    // Uses EXPECT, since gtest's ASSERT can only return from a function without a result. A
    // failure gives back null, which the calling test has to assert on.
    static std::unique_ptr<Font> open_font(int size) {
        const Result<FontFace> face = find_screen_face();
        EXPECT_TRUE(face) << face.reason();
        if (!face) return nullptr;
        Result<std::unique_ptr<Font>> font = Font::open(face.value().path, face.value().index, size);
        EXPECT_TRUE(font) << font.reason();
        return font ? std::move(font.value()) : nullptr;
    }
};

// Glyphs are drawn at the scaled size, not stretched; painters still see layout sizes.
TEST_F(ScaledFont, TextIsRenderedAtTheScaledSizeAndMeasuredInLayoutUnits) {
    const auto scaled = open_font(24);
    ASSERT_TRUE(scaled);
    const ImagePtr plain = scaled->render("单人模式: 使用方向键", TEXT_COLOR);
    ASSERT_TRUE(plain);
    // The same text is rendered before and after this call, so a cache that ignored the scale
    // would return the old image.
    scaled->set_scale(2.0);
    const ImagePtr big = scaled->render("单人模式: 使用方向键", TEXT_COLOR);
    ASSERT_TRUE(big);
    EXPECT_NE(big, plain) << "the cache gave back an image of the old size";
    EXPECT_EQ(big->scale(), 2.0);
    // surface() counts pixels and width() layout units, so the first doubles while the second
    // stays. The margins allow for glyph sizes being rounded afresh at each size.
    EXPECT_NEAR(big->surface()->w, 2 * plain->surface()->w, 6);
    EXPECT_NEAR(big->surface()->h, 2 * plain->surface()->h, 4);
    EXPECT_NEAR(big->width(), plain->width(), 3);
    EXPECT_NEAR(big->height(), plain->height(), 2);
    // The width limit is the window's at the scale, too.
    const ImagePtr long_line = scaled->render(std::string(400, 'W'), TEXT_COLOR);
    ASSERT_TRUE(long_line);
    EXPECT_LE(long_line->width(), MAX_TEXT_WIDTH);
    EXPECT_GT(long_line->surface()->w, MAX_TEXT_WIDTH);
}

// A button made before a change of scale draws its label at the new size.
TEST_F(ScaledFont, ButtonsMadeBeforeARescaleDrawTheirLabelAnew) {
    const auto font = open_font(32);
    ASSERT_TRUE(font);
    const Button button({200, 200, 200, 60}, "单人模式", font.get());
    font->set_scale(1.5);
    // Recorded on a canvas of the layout's size and replayed on one at 1.5, so the label's new
    // size has to survive the display list too.
    DisplayList list;
    Canvas recorder(list, 600, 770);
    button.draw(recorder, {0, 0});
    const Surface surface = window_like(900, 1155);
    Canvas canvas(surface.get(), {1.5, {0, 0}}, {0, 0, 600, 770});
    list.replay(canvas);
    // Light label pixels reach further out than a 1× label centred on the button would.
    int leftmost = 900;
    // The columns leave out the 3-pixel outline at each side. If no light pixel is found, leftmost
    // stays 900 and the check fails.
    for (int y = 300; y < 390; ++y)
        for (int x = 303; x < 597; ++x)
            if (canvas.pixel(x, y).r > 200) leftmost = std::min(leftmost, x);
    // Four characters of 32 units are 128 pixels wide at scale 1 and 192 at 1.5, so centred on 450
    // they begin at 386 or 354. The bound of 364 leaves 10 pixels for a glyph's blank edge and
    // still rules out the small label.
    EXPECT_LT(leftmost, 450 - 32 * 4 * 1.5 / 2 + 10) << "label not drawn at 1.5×";
}

// What the frame loop tells the window about text input.
class TextInputTarget : public FrameTarget {
public:
    explicit TextInputTarget(Canvas& screen) : screen_(screen) {}
    // Hands the input over once; a later frame gets an empty one unless next is set again.
    FrameInput take_input() override { return std::exchange(next, {}); }
    Canvas& canvas() override { return screen_; }
    void present(Rect) override {}
    bool wait(double, WakeOn) override { return false; }
    void set_text_input(const std::optional<Rect>& box) override { text_box = box; }

    FrameInput next;
    // Starts as a rectangle no box has, so a loop that never called set_text_input would not pass
    // for one that reported no box.
    std::optional<Rect> text_box{Rect{-1, -1, -1, -1}};

private:
    Canvas& screen_;
};

TEST(TextInput, IsOnOnlyWhileABoxOfTheConnectionScreenHasTheFocus) {
    GameTilora game;
    Screens screens(nullptr);
    const Surface surface = window_like(600, 770);
    Canvas screen(surface.get());
    TextInputTarget target(screen);
    FrameLoop loop(nullptr);
    // Runs one frame and returns what the target was told. The game and the screens live on
    // between calls, so each check below depends on the clicks before it.
    const auto frame = [&](Point mouse, std::vector<Event> events) {
        target.next = {mouse, std::move(events)};
        loop.run_frame(game, screens, target);
        return target.text_box;
    };
    const std::optional<Rect> none;
    EXPECT_EQ(frame({0, 0}, {}), none) << "on the menu";
    // This click opens the connection screen and also lies inside its address box, 300 to 339
    // down. Expecting no box shows that one click does not act on both screens.
    EXPECT_EQ(frame({300, 330}, {Event::mouse_down(1)}), none) << "connection screen, nothing focused";
    EXPECT_EQ(frame({300, 220}, {Event::mouse_down(1)}), (Rect{60, 200, 480, 40})) << "nickname box";
    EXPECT_EQ(frame({300, 320}, {Event::mouse_down(1)}), (Rect{60, 300, 480, 40})) << "address box";
    EXPECT_EQ(frame({0, 0}, {Event::key_down(Key::Return)}), none) << "Return";
    EXPECT_EQ(frame({300, 320}, {Event::mouse_down(1)}), (Rect{60, 300, 480, 40}));
    EXPECT_EQ(frame({5, 5}, {Event::mouse_down(1)}), none) << "a click beside the boxes";
    EXPECT_EQ(frame({300, 220}, {Event::mouse_down(1)}), (Rect{60, 200, 480, 40}));
    {
        // The inner scope gives the lock back before the next frame runs.
        auto lock = game.lock_record();
        game.game_state = Screen::Menu;  // as a received state would take the screen away
    }
    EXPECT_EQ(frame({0, 0}, {}), none) << "the box keeps its focus, but its screen is gone";
}

}  // namespace
