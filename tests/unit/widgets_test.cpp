// Button and Box behaviour and the board hit test, pure functions of the rectangle, the
// frame's mouse sample and the event; and a button's label, rendered with the game's font.
#include <gtest/gtest.h>

#include <cstring>

#include "app/frame_loop.h"
#include "game_tilora.h"
#include "paint/widgets.h"
#include "support/scripted_random.h"
#include "support/test_fonts.h"
#include "screens/screen_table.h"

namespace {

// The rectangle covers x from 200 to 399 and y from 200 to 259: the left and top edges belong to
// it, while x + w and y + h are already outside. The button tests below rely on the same boundary.
TEST(Rect, EdgesAndCentre) {
    const Rect r{200, 200, 200, 60};
    EXPECT_TRUE(r.contains({200, 200}));
    EXPECT_TRUE(r.contains({399, 259}));
    EXPECT_FALSE(r.contains({400, 230}));
    EXPECT_FALSE(r.contains({300, 260}));
    EXPECT_FALSE(r.contains({199, 230}));
    // Both dimensions are odd, so halving rounds down and the spare pixel falls on the left and
    // top: 75 pixels are free on the left against 74 on the right, and 14 above against 13 below.
    EXPECT_EQ(r.centred(51, 33), (Point{275, 214}));  // 300 - 25, 230 - 16
}

struct ClickCase {
    Point pos;
    int button;
    bool clicked;
};

// The mouse event carries only the button number; the position is a separate argument. A click
// therefore needs both to agree, and the cases with buttons 2 and 3 sit well inside the rectangle
// so that only the button can reject them.
TEST(Button, ClickNeedsTheLeftButtonInsideTheSampledPosition) {
    const Button button({200, 200, 200, 60}, "单人模式", nullptr);
    const ClickCase cases[] = {
        {{200, 200}, 1, true},  {{399, 259}, 1, true},  {{400, 230}, 1, false}, {{300, 260}, 1, false},
        {{199, 230}, 1, false}, {{300, 230}, 2, false}, {{300, 230}, 3, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(button.is_clicked(c.pos, Event::mouse_down(c.button)), c.clicked)
            << c.pos.x << "," << c.pos.y << " button " << c.button;
    // The position is inside, so only the kind of event can make this false.
    EXPECT_FALSE(button.is_clicked({300, 230}, Event::key_down(Key::Return)));
    EXPECT_TRUE(button.is_hovered({200, 259}));
    EXPECT_FALSE(button.is_hovered({400, 259}));
}

// The same size and the same bytes, row by row.
bool same_picture(const ImagePtr& a, const ImagePtr& b) {
    // Two null images count as different, so a label that was never rendered cannot pass as equal
    // to the expected one.
    if (!a || !b) return false;
    const SDL_Surface* x = a->surface();
    const SDL_Surface* y = b->surface();
    // This must come before the byte comparison: the row count and row length below are taken from
    // x alone, and a smaller y would be read past its end.
    if (x->w != y->w || x->h != y->h || x->format->format != y->format->format) return false;
    // Only the visible bytes of a row are compared. A surface's pitch may include padding with
    // arbitrary content, and the two pitches may differ, so each surface steps by its own.
    const int row_bytes = x->w * x->format->BytesPerPixel;
    for (int row = 0; row < x->h; ++row)
        if (std::memcmp(static_cast<const char*>(x->pixels) + row * x->pitch,
                        static_cast<const char*>(y->pixels) + row * y->pitch, static_cast<std::size_t>(row_bytes)) != 0)
            return false;
    return true;
}

class ButtonLabel : public WithTestFonts {};

TEST_F(ButtonLabel, SetTextShowsTheNewTextAndKeepsRectangleAndColours) {
    const Font* font = fonts->button_font.get();
    Button button({400, 310, 140, 40}, "选择", font);
    const ImagePtr before = button.text_surf;
    button.set_text("取消选择");
    // A button built directly with the new text serves as the reference, so no stored picture is
    // needed and the test does not depend on how the font draws the glyphs.
    const Button fresh({400, 310, 140, 40}, "取消选择", font);
    EXPECT_TRUE(same_picture(button.text_surf, fresh.text_surf)) << "the label is not the new text's";
    EXPECT_FALSE(same_picture(button.text_surf, before)) << "the label still shows the old text";
    EXPECT_EQ(button.rect, (Rect{400, 310, 140, 40}));
    EXPECT_EQ(button.color, BUTTON_COLOR);
    EXPECT_EQ(button.hover_color, BUTTON_HOVER_COLOR);
}

TEST(Box, LeftClickFocusesInsideAndUnfocusesOutside) {
    Box box({60, 200, 480, 40}, "输入你的昵称", nullptr);
    box.select({60, 200}, Event::mouse_down(1));
    EXPECT_TRUE(box.is_selected);
    // The box spans y from 200 to 239, so y = 240 is the first row outside it. The left click at
    // this same point further down does remove the focus, which shows that here the button made
    // the difference.
    box.select({60, 240}, Event::mouse_down(3));  // other buttons change nothing
    box.select({60, 240}, Event::mouse_down(2));
    EXPECT_TRUE(box.is_selected);
    box.select({60, 240}, Event::mouse_down(1));
    EXPECT_FALSE(box.is_selected);
    box.select({100, 220}, Event::mouse_down(3));
    EXPECT_FALSE(box.is_selected);
}

// One row of a table test: `before` is put straight into the box, `event` is applied once, and
// `after` is the expected text. Only KeysEditTheText compares `selected_after`; the limit and
// paste tests fill it in without checking it.
struct KeyCase {
    const char* name;
    std::string before;
    Event event;
    std::string after;
    bool selected_after;
};

TEST(Box, KeysEditTheText) {
    // Backspace has to remove a whole UTF-8 character: three bytes for 家, four for the emoji.
    // Removing a single byte would leave an invalid sequence in the text.
    const KeyCase cases[] = {
        {"typed text", "ab", Event::key_down(Key::Other, "c"), "abc", true},
        {"shifted text", "ab", Event::key_down(Key::Other, "C"), "abC", true},
        {"backspace after Chinese", "a玩家", Event::key_down(Key::Backspace), "a玩", true},
        {"backspace after a 4-byte character", "x😀", Event::key_down(Key::Backspace), "x", true},
        {"backspace on empty", "", Event::key_down(Key::Backspace), "", true},
        {"return unfocuses", "abc", Event::key_down(Key::Return), "abc", false},
        {"keypad enter is another key", "abc", Event::key_down(Key::Other), "abc", true},
        {"arrow without text", "abc", Event::key_down(Key::Left), "abc", true},
        {"shift without text", "abc", Event::key_down(Key::Other), "abc", true},
        {"Chinese from an input method", "", Event::key_down(Key::None, "玩家"), "玩家", true},
    };
    for (const auto& c : cases) {
        Box box({60, 200, 480, 40}, "t", nullptr);
        box.text = c.before;
        // Starts focused, so that the Return case shows a change and the other cases show that
        // focus is kept.
        box.is_selected = true;
        box.update_input(c.event);
        EXPECT_EQ(box.text, c.after) << c.name;
        EXPECT_EQ(box.is_selected, c.selected_after) << c.name;
    }
}

std::string repeated(const std::string& unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

// The nickname box holds at most 32 characters, counted in code points.
TEST(Box, TypingStopsAtTheLimitOnACharacterBoundary) {
    // The cases separate characters from bytes: 32 times 玩 is 96 bytes yet exactly full, and after
    // 31 emoji one of two more still fits. Text that is too long is cut, not refused: with 30
    // characters present, the first two of 玩家们好 go in.
    const KeyCase cases[] = {
        {"fills up to the limit", repeated("a", 31), Event::key_down(Key::Other, "b"), repeated("a", 31) + "b", true},
        {"nothing past the limit", repeated("玩", 32), Event::key_down(Key::Other, "b"), repeated("玩", 32), true},
        {"composed text cut to what fits", repeated("a", 30), Event::key_down(Key::None, "玩家们好"), repeated("a", 30) + "玩家", true},
        {"4-byte characters count once", repeated("😀", 31), Event::key_down(Key::None, "😀😀"), repeated("😀", 32), true},
        {"control characters are not inserted", "ab", Event::key_down(Key::Other, "\t"), "ab", true},
        {"pasted line break dropped, the rest kept", "a", Event::key_down(Key::None, "b\nc\x7f\u0085d"), "abcd", true},
        {"backspace at the limit", repeated("玩", 32), Event::key_down(Key::Backspace), repeated("玩", 31), true},
    };
    for (const auto& c : cases) {
        Box box({60, 200, 480, 40}, "输入你的昵称", nullptr, 32);
        box.text = c.before;
        box.update_input(c.event);
        EXPECT_EQ(box.text, c.after) << c.name;
    }
    // Without the fourth argument there is no limit at 32: the 101st character is accepted. The
    // text is plain ASCII, so its size in bytes equals its length in characters.
    Box unbounded({60, 300, 480, 40}, "输入房间IP", nullptr);
    unbounded.text = repeated("1", 100);
    unbounded.update_input(Event::key_down(Key::Other, "1"));
    EXPECT_EQ(unbounded.text.size(), 101u);
}

// The clipboard's first line, as typing would add it.
TEST(Box, PasteAddsTheFirstLineWithinTheLimit) {
    // Unlike text input, where a line break is dropped and the rest kept, a paste ends at the
    // first break, even if that leaves nothing. The literal with \x01 is split in two because a
    // following c would be read as another hex digit.
    const KeyCase cases[] = {
        {"one line", "ab", Event::key_down(Key::Paste, "cd"), "abcd", true},
        {"first of several lines", "", Event::key_down(Key::Paste, "10.0.0.9:900\nsecond"), "10.0.0.9:900", true},
        {"Windows line ends", "", Event::key_down(Key::Paste, "玩家\r\nsecond"), "玩家", true},
        {"tabs and other controls dropped", "", Event::key_down(Key::Paste, "a\tb\x01" "c"), "abc", true},
        {"cut at the limit", repeated("a", 30), Event::key_down(Key::Paste, "玩家们好"), repeated("a", 30) + "玩家", true},
        {"empty clipboard", "ab", Event::key_down(Key::Paste, ""), "ab", true},
        {"a line break first pastes nothing", "ab", Event::key_down(Key::Paste, "\nc"), "ab", true},
    };
    for (const auto& c : cases) {
        Box box({60, 200, 480, 40}, "输入你的昵称", nullptr, 32);
        box.text = c.before;
        box.is_selected = true;
        box.update_input(c.event);
        EXPECT_EQ(box.text, c.after) << c.name;
    }
}

// The input method's composition is shown, not typed: it never enters the text, and it
// goes with the focus.
TEST(Box, CompositionIsKeptApartFromTheTextUntilCommitted) {
    Box box({60, 200, 480, 40}, "输入你的昵称", nullptr, 32);
    box.text = "a";
    box.select({100, 210}, Event::mouse_down(1));
    box.update_input(Event::composition("ni hao"));
    EXPECT_EQ(box.composition, "ni hao");
    EXPECT_EQ(box.text, "a");
    // The committed text arrives first and the empty composition after it; the checks come once
    // both have been handled.
    box.update_input(Event::key_down(Key::None, "你好"));
    box.update_input(Event::composition(""));
    EXPECT_EQ(box.text, "a你好");
    EXPECT_EQ(box.composition, "");

    // Focus can be lost by a left click outside or by Return. Each round focuses the box again and
    // starts a new composition, since the previous round cleared both.
    for (const Event& leave : {Event::mouse_down(1), Event::key_down(Key::Return)}) {
        box.select({100, 210}, Event::mouse_down(1));
        box.update_input(Event::composition("zai"));
        box.select({5, 5}, leave);
        box.update_input(leave);
        EXPECT_FALSE(box.is_selected);
        EXPECT_EQ(box.composition, "") << "left focused by " << static_cast<int>(leave.type);
    }
}

// The limit tests above build their own boxes with 32; this ties that number to the box the
// connection screen really uses.
TEST(Box, TheNicknameBoxIsTheBoundedOne) {
    const ConnectionScreen connection(nullptr);
    EXPECT_EQ(connection.nickname_box.max_chars, 32u);
}

TEST(Box, ResetEmptiesAndUnfocuses) {
    Box box({60, 300, 480, 40}, "输入房间IP", nullptr);
    box.text = "1.2.3.4";
    box.is_selected = true;
    box.reset();
    EXPECT_EQ(box.text, "");
    EXPECT_FALSE(box.is_selected);
}

struct HitCase {
    int x, y;
    std::optional<Cell> cell;
};

// Columns are 130 pixels wide starting at x = 10, and rows start at y = 240; a Cell is row first,
// then column. Plain integer division would turn (9 - 10) / 130 into 0 and so report column 0 for
// a point left of the board, where floor division gives -1 and no cell.
TEST(BoardHitTest, EdgesUseFloorDivision) {
    const HitCase cases[] = {
        {5, 300, std::nullopt},  {9, 300, std::nullopt},    {10, 300, Cell{0, 0}},   {139, 300, Cell{0, 0}},
        {140, 300, Cell{0, 1}}, {529, 300, Cell{0, 3}},    {530, 300, std::nullopt}, {100, 239, std::nullopt},
        {100, 240, Cell{0, 0}}, {100, 365, Cell{0, 0}},    {100, 370, Cell{1, 0}},  {100, 759, Cell{3, 0}},
        {100, 760, std::nullopt}, {-200, -200, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlayScreen::board_position(c.x, c.y), c.cell) << c.x << "," << c.y;
}

// The cells as the play screen paints them: every pixel of each, and the gap on its left,
// hits that cell.
TEST(BoardHitTest, EveryPaintedCellAndTheGapOnItsLeftHitThatCell) {
    GameTilora game(nullptr, std::make_unique<ScriptedRandom>());
    DisplayList painted;
    {
        auto lock = game.lock_record();
        game.game_state = Screen::Playing;
        // The canvas records drawing operations in the list, so the rectangles can be read back
        // without examining pixels.
        Canvas recorder(painted, SCREEN_WIDTH, SCREEN_HEIGHT);
        Screens(nullptr).paint(game, recorder, {0, 0});
    }
    std::vector<Rect> cells;
    for (const DrawOp& op : painted.ops())
        if (op.kind == DrawOp::Kind::FillRounded && op.rect.w == CELL_SIZE && op.rect.h == CELL_SIZE)
            cells.push_back(op.rect);
    // Cells are recognised only by shape and size, so the count shows that nothing else matched.
    // It must be an ASSERT, because the loop below indexes the vector up to this count.
    ASSERT_EQ(cells.size(), static_cast<std::size_t>(GRID_SIZE * GRID_SIZE));
    // Relies on the cells being painted row by row: with four to a row, k = 5 is Cell{1, 1}.
    for (int k = 0; k < GRID_SIZE * GRID_SIZE; ++k) {
        const Rect r = cells[static_cast<std::size_t>(k)];
        const Cell cell{k / GRID_SIZE, k % GRID_SIZE};
        // The four corners, with the far ones at w - 1 and h - 1, stand for the whole cell. The
        // last two points are the outermost and innermost columns of the gap on its left.
        const Point inside[] = {{r.x, r.y}, {r.x + r.w - 1, r.y}, {r.x, r.y + r.h - 1}, {r.x + r.w - 1, r.y + r.h - 1},
                                {r.x - GRID_PADDING, r.y}, {r.x - 1, r.y + r.h - 1}};
        for (const Point p : inside)
            EXPECT_EQ(PlayScreen::board_position(p.x, p.y), cell) << "cell " << k << " at " << p.x << "," << p.y;
    }
}

}  // namespace
