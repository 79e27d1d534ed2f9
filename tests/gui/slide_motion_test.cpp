// Slides seen in the real window: tiles on their way between cells shortly after a key,
// the still board once the motion is over, two quick slides ending on the board of both,
// and every change at once with --no-animations.
#include <X11/keysym.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "gui/tilora_view.h"
#include "gui/x_harness.h"

namespace gui::tilora {
namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned long kKeys[] = {XK_Up, XK_Right, XK_Down, XK_Left};

// Pixels of the plate where two pictures differ.
int board_difference(const Image& a, const Image& b) {
    int n = 0;
    for (int y = 230; y < 760; ++y)
        for (int x = 10; x < 540; ++x) n += !(a.at(x, y) == b.at(x, y));
    return n;
}

// Everything but the frame-time readout in the top-left corner.
int picture_difference(const Image& a, const Image& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += !(x < 200 && y < 40) && !(a.at(x, y) == b.at(x, y));
    return n;
}

// Each game started by launch() has a home and XDG folders of its own.
class SlideMotion : public GuiTest {
protected:
    // A single-player game, its first tiles grown in; returns the board.
    Board start(const std::vector<std::string>& args = {}) {
        game_ = launch(TILORA_BINARY, -1, 10s, args);
        if (!game_) return {};
        EXPECT_TRUE(win().wait_for_pixel({20, 300}, kMenuBackground, 10s)) << "no menu shown";
        win().click(kMenuSingle);
        win().pointer_to(kPointerPark);
        std::optional<Image> last;
        EXPECT_TRUE(win().wait_until(
            [](const Image& image) { return image.at(kBackgroundProbe) == kBackground && read_board(image); }, 5s, &last));
        std::this_thread::sleep_for(kMotionSettle);
        return still_board();
    }

    // The board once nothing moves: two pictures that far apart agree.
    Board still_board() {
        auto first = win().capture();
        std::this_thread::sleep_for(kMotionSettle);
        auto second = win().capture();
        EXPECT_TRUE(first && second);
        if (!first || !second) return {};
        EXPECT_EQ(picture_difference(*first, *second), 0) << "the picture still moves";
        const auto board = read_board(*second);
        EXPECT_TRUE(board) << "no readable board";
        return board.value_or(Board{});
    }

    // A direction that moves a tile by at least one cell, or -1.
    static int moving_direction(const Board& board) {
        for (int d : {3, 0, 1, 2}) {
            Board b = board;
            if (slide(b, d)) return d;
        }
        return -1;
    }

    XWindow& win() { return *game_->window; }
    RunningGame* game_ = nullptr;
};

TEST_F(SlideMotion, TilesAreBetweenTheirCellsShortlyAfterASlideAndStillSoonAfter) {
    Board board = start();
    ASSERT_FALSE(HasFailure());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const int direction = moving_direction(board);
        ASSERT_GE(direction, 0) << board;
        Board slid = board;
        slide(slid, direction);
        const auto before = win().capture();
        ASSERT_TRUE(before);

        const auto pressed = Clock::now();
        win().tap_key(kKeys[direction]);
        std::this_thread::sleep_until(pressed + 50ms);
        const auto mid_start = Clock::now();
        const auto mid = win().capture();
        const auto mid_end = Clock::now();
        std::this_thread::sleep_until(pressed + 300ms);
        const auto at_300 = win().capture();
        ASSERT_TRUE(mid && at_300);
        const auto ms = [&](Clock::time_point t) { return std::chrono::duration<double, std::milli>(t - pressed).count(); };
        ASSERT_TRUE(ms(mid_start) >= 30 && ms(mid_end) <= 200)
            << "the picture was taken " << ms(mid_start) << " to " << ms(mid_end) << " ms after the key: too busy a machine";

        const Board after = still_board();
        ASSERT_TRUE(slid_plus_one_tile(slid, after)) << "expected " << slid << " and one new tile, shown " << after;
        const auto still = win().capture();
        ASSERT_TRUE(still);
        EXPECT_GT(board_difference(*mid, *before), 1000) << "nothing had moved " << ms(mid_start) << " ms after the key";
        EXPECT_GT(board_difference(*mid, *still), 1000) << "the slide was over " << ms(mid_start) << " ms after the key";
        EXPECT_EQ(picture_difference(*at_300, *still), 0) << "still moving 300 ms after the key";
        board = after;
    }
}

// The second key comes while the first slide is on its way; nothing waits for it, and the
// picture ends on the board both slides made.
TEST_F(SlideMotion, TwoSlidesThirtyMillisecondsApartEndOnTheBoardOfBoth) {
    Board board = start();
    ASSERT_FALSE(HasFailure());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const int first = moving_direction(board);
        ASSERT_GE(first, 0) << board;
        const int second = (first + 2) % 4;  // back the other way
        Board slid = board;
        slide(slid, first);

        const auto pressed = Clock::now();
        win().tap_key(kKeys[first]);
        std::this_thread::sleep_until(pressed + 30ms);
        win().tap_key(kKeys[second]);
        std::this_thread::sleep_until(pressed + 330ms);
        const auto at_300 = win().capture();
        ASSERT_TRUE(at_300);
        const Board shown = still_board();
        const auto still = win().capture();
        ASSERT_TRUE(still);
        EXPECT_EQ(picture_difference(*at_300, *still), 0) << "still moving 300 ms after the second key";

        // Some new tile after the first slide, then the second slide and its own new tile.
        bool explained = false;
        for (int i = 0; i < 4 && !explained; ++i)
            for (int j = 0; j < 4 && !explained; ++j)
                for (int value : {2, 4}) {
                    if (slid[i][j] != 0) continue;
                    Board reference = slid;
                    reference[i][j] = value;
                    const bool moved = slide(reference, second);
                    explained = explained || (moved ? slid_plus_one_tile(reference, shown) : reference == shown);
                }
        EXPECT_TRUE(explained) << "from " << board << ": " << first << " then " << second << " cannot end on " << shown;
        board = shown;
    }
}

TEST_F(SlideMotion, WithoutAnimationsASlideShowsTheFinalBoardAtOnce) {
    Board board = start({"--no-animations"});
    ASSERT_FALSE(HasFailure());
    const int direction = moving_direction(board);
    ASSERT_GE(direction, 0) << board;
    Board slid = board;
    slide(slid, direction);
    const auto before = win().capture();
    ASSERT_TRUE(before);

    win().tap_key(kKeys[direction]);
    // Every picture until the slide is over is the board before or the board after.
    std::vector<Image> pictures;
    const auto pressed = Clock::now();
    while (Clock::now() - pressed < 300ms) {
        if (auto image = win().capture()) pictures.push_back(std::move(*image));
    }
    const Board after = still_board();
    ASSERT_TRUE(slid_plus_one_tile(slid, after)) << "expected " << slid << " and one new tile, shown " << after;
    const auto still = win().capture();
    ASSERT_TRUE(still);
    int changed = 0;
    for (const Image& picture : pictures) {
        if (board_difference(picture, *before) == 0) continue;
        ++changed;
        ASSERT_EQ(board_difference(picture, *still), 0) << "a picture between the boards";
    }
    EXPECT_GT(changed, 0) << "the slide never showed within 300 ms";
    EXPECT_GT(pictures.size(), 5u);
}

}  // namespace
}  // namespace gui::tilora
