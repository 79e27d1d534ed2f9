// A game left alone keeps its picture, gets it back when the window system loses it,
// and still answers the pointer at once.
#include <chrono>
#include <iostream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "gui/tilora_view.h"
#include "gui/x_harness.h"

namespace gui::tilora {
namespace {

// The frame-time readout in the top-left corner shows a new value now and then.
constexpr int kReadoutBottom = 40;
constexpr int kReadoutRight = 200;

// Pixels outside the readout corner where two pictures differ, and the first of them.
std::string differences(const Image& a, const Image& b) {
    int count = 0;
    Point first{-1, -1};
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (x < kReadoutRight && y < kReadoutBottom) continue;
            if (a.at(x, y) == b.at(x, y)) continue;
            if (count++ == 0) first = {x, y};
        }
    }
    if (count == 0) return "";
    std::ostringstream out;
    out << count << " pixels differ, the first at (" << first.x << ", " << first.y << "): " << a.at(first)
        << " against " << b.at(first);
    return out.str();
}

class IdleWindow : public GuiTest {
protected:
    void start() {
        game_ = launch(TILORA_BINARY);
        ASSERT_NE(game_, nullptr);
        ASSERT_TRUE(win().wait_for_pixel({20, 300}, kMenuBackground, 10s)) << "no menu shown";
        win().pointer_to(kPointerPark);
        ASSERT_TRUE(win().wait_for_pixel({210, 230}, kButton));
    }

    // Waits until the window shows `picture` again outside the readout corner.
    ::testing::AssertionResult shows_again(const Image& picture, Millis timeout = 3s) {
        std::optional<Image> last;
        if (win().wait_until([&](const Image& now) { return differences(now, picture).empty(); }, timeout, &last))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << (last ? differences(*last, picture) : "no picture");
    }

    XWindow& win() { return *game_->window; }
    RunningGame* game_ = nullptr;
};

TEST_F(IdleWindow, PictureStaysStillFor5Seconds) {
    ASSERT_NO_FATAL_FAILURE(start());
    for (const char* screen : {"menu", "play screen"}) {
        SCOPED_TRACE(screen);
        const auto before = win().capture();
        ASSERT_TRUE(before);
        std::this_thread::sleep_for(5s);
        const auto after = win().capture();
        ASSERT_TRUE(after);
        EXPECT_EQ(differences(*after, *before), "");
        win().click(kMenuSingle);
        win().pointer_to(kPointerPark);
        ASSERT_TRUE(win().wait_for_pixel(kBackgroundProbe, kBackground));
        std::this_thread::sleep_for(kMotionSettle);  // the first tiles grow in
    }
}

TEST_F(IdleWindow, PictureComesBackAfterTheWindowIsCoveredOrHidden) {
    ASSERT_NO_FATAL_FAILURE(start());
    win().click(kMenuSingle);
    win().pointer_to(kPointerPark);
    ASSERT_TRUE(win().wait_for_pixel(kBackgroundProbe, kBackground));
    std::this_thread::sleep_for(300ms);
    const auto picture = win().capture();
    ASSERT_TRUE(picture);

    const Point origin = win().origin();
    {
        // Over the board and the buttons, clear of the readout.
        const Cover cover(x().display(), {origin.x + 50, origin.y + 150}, {500, 500}, {0, 255, 0});
        ASSERT_TRUE(cover.covers()) << "the window on top never showed";
    }
    EXPECT_TRUE(shows_again(*picture)) << "after a window on top went away";

    ASSERT_TRUE(win().set_mapped(false));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(win().set_mapped(true));
    EXPECT_TRUE(shows_again(*picture)) << "after the window was hidden and shown";
}

TEST_F(IdleWindow, HoverLightsAButtonAtOnceAfterALongIdle) {
    ASSERT_NO_FATAL_FAILURE(start());
    std::this_thread::sleep_for(1s);  // long idle first
    const Point fill_probe{210, 230};
    std::vector<double> millis;
    for (int k = 0; k < 6; ++k) {
        const bool inside = k % 2 == 0;
        const auto moved = std::chrono::steady_clock::now();
        win().move_pointer(inside ? kMenuSingle : kPointerPark);
        ASSERT_TRUE(win().wait_until([&](const Image& image) { return image.at(fill_probe) == (inside ? kButtonHover : kButton); },
                                     2s))
            << (inside ? "no hover" : "hover stayed");
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - moved).count());
        std::this_thread::sleep_for(300ms);
    }
    std::ostringstream shown;
    for (double ms : millis) shown << ms << " ";
    RecordProperty("hover_ms", shown.str());
    std::cout << "pointer to picture, ms: " << shown.str() << '\n';
}

}  // namespace
}  // namespace gui::tilora
