// The game under a real Chinese input method (IBus with its pinyin engine in Chinese
// mode), as most of its players type. Run by tests/gui/run-input-method-tests.sh, which
// starts the input method on a display of its own; skipped anywhere else.
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <thread>

#include <gtest/gtest.h>

#include "gui/room_view.h"
#include "gui/tilora_view.h"
#include "gui/x_harness.h"
#include "net/support/fake_host.h"

namespace gui::tilora {
namespace {

// Light text pixels inside the nickname box, and those on its underline row.
struct BoxInk {
    int text = 0;
    int underline = 0;
};

BoxInk ink_of(const Image& image, const Rect& box) {
    BoxInk ink;
    for (int y = box.y + 4; y < box.y + box.height - 4; ++y)
        for (int x = box.x + 4; x < box.x + box.width - 4; ++x)
            ink.text += image.at(x, y).r > 240 && image.at(x, y).g > 235;
    // The underline: two rows 7 and 6 above the bottom edge.
    for (int x = box.x + 5; x < box.x + box.width - 4; ++x) ink.underline += image.at(x, box.y + box.height - 7) == Rgb{249, 246, 242};
    return ink;
}

constexpr Rect kIdBoxRect{60, 200, 480, 40};
constexpr Rect kIpBoxRect{60, 300, 480, 40};

class InputMethod : public GuiTest {
protected:
    void SetUp() override {
        if (!std::getenv("TILORA_TEST_INPUT_METHOD"))
            GTEST_SKIP() << "needs the input method that tests/gui/run-input-method-tests.sh starts";
        GuiTest::SetUp();
        // The game finds the input method through the address file the daemon wrote under
        // this run's own home: it is given that home rather than a fresh one.
        game_ = launch(TILORA_BINARY, -1, 10s, {}, std::getenv("HOME"));
        ASSERT_NE(game_, nullptr);
        ASSERT_TRUE(win().wait_for_pixel({20, 300}, kMenuBackground, 10s)) << "no menu";
        win().focus();
    }

    // One key, with time for the input method's answer on a loaded machine.
    void key(unsigned long keysym) {
        win().press_key(keysym);
        std::this_thread::sleep_for(120ms);
    }

    XWindow& win() { return *game_->window; }
    RunningGame* game_ = nullptr;
};

TEST_F(InputMethod, WASDSlideTheBoardWhileThePinyinEngineIsInChineseMode) {
    win().click(kMenuSingle);
    std::optional<Image> last;
    // The first two tiles grow in.
    ASSERT_TRUE(win().wait_until(
        [](const Image& image) {
            const auto seen = read_board(image);
            return seen && tile_count(*seen) == 2;
        },
        5s, &last));
    Board board = *read_board(*last);
    const std::pair<unsigned long, int> presses[] = {{XK_a, 3}, {XK_w, 0}, {XK_d, 1}, {XK_s, 2}};
    int moves = 0;
    for (auto [keysym, direction] : presses) {
        Board slid = board;
        if (!slide(slid, direction)) continue;
        key(keysym);
        std::optional<Board> shown;
        ASSERT_TRUE(win().wait_until(
            [&](const Image& image) {
                shown = read_board(image);
                return shown && tile_count(*shown) == tile_count(slid) + 1;
            },
            3s))
            << "key " << static_cast<char>(keysym) << " did not slide " << board << " (the input method took it?)";
        board = *shown;
        ++moves;
    }
    EXPECT_GE(moves, 1);
}

TEST_F(InputMethod, NihaoAndSpaceTypeNiHaoAfterShowingTheCompositionAndCtrlVPastesTheAddress) {
    win().click(kMenuNetwork);
    ASSERT_TRUE(win().wait_for_pixel({61, 220}, kButton)) << "no connection screen";
    win().click(kIdBox);
    ASSERT_TRUE(win().wait_for_pixel({65, 220}, kBlack)) << "the nickname box took no focus";

    // The pinyin engine reads its dictionaries at its first key, which on a loaded machine
    // takes longer than SDL waits for the input method's answer (300 ms); SDL then also
    // types the key itself. A person's first key meets the same cold engine, but not within
    // a test's milliseconds of the engine starting: one composition is begun and cancelled,
    // and whatever reached the box is erased, before the typing that counts.
    key(XK_n);
    ASSERT_TRUE(win().wait_until([](const Image& image) { return ink_of(image, kIdBoxRect).underline > 20; }, 5s))
        << "the engine never composed";
    key(XK_Escape);
    for (int k = 0; k < 4; ++k) key(XK_BackSpace);
    ASSERT_TRUE(win().wait_until([](const Image& image) { return ink_of(image, kIdBoxRect).text == 0; }, 3s))
        << "the nickname box did not empty";

    for (unsigned long k : {XK_n, XK_i, XK_h, XK_a, XK_o}) key(k);
    std::optional<Image> last;
    EXPECT_TRUE(win().wait_until(
        [](const Image& image) {
            const BoxInk ink = ink_of(image, kIdBoxRect);
            return ink.text > 40 && ink.underline > 20;
        },
        3s, &last))
        << "no underlined composition in the box: " << (last ? ink_of(*last, kIdBoxRect).text : -1) << " text pixels, "
        << (last ? ink_of(*last, kIdBoxRect).underline : -1) << " underline pixels";

    key(XK_space);
    EXPECT_TRUE(win().wait_until(
        [](const Image& image) {
            const BoxInk ink = ink_of(image, kIdBoxRect);
            return ink.text > 40 && ink.underline < 5;
        },
        3s, &last))
        << "the composition was not committed";

    // The address comes from the clipboard: its first line only.
    const int port = loopback::free_port();
    char clip_path[] = "/tmp/tilora-clip-XXXXXX";
    const int fd = mkstemp(clip_path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(clip_path) << "127.0.0.1:" << port << "\nnot part of the address\n";
    ChildProcess clipboard("/usr/bin/xclip", {"-selection", "clipboard", "-quiet", clip_path});
    std::this_thread::sleep_for(300ms);  // until it owns the selection
    win().click(kIpBox);
    ASSERT_TRUE(win().wait_for_pixel({65, 320}, kBlack)) << "the address box took no focus";
    win().press_chord(XK_Control_L, XK_v);
    EXPECT_TRUE(win().wait_until([](const Image& image) { return ink_of(image, kIpBoxRect).text > 40; }, 3s))
        << "nothing pasted";
    std::remove(clip_path);

    // A room on the pasted port, hosted by the typed nickname: a guest sees it in the list.
    win().click(kCreateRoom);
    std::unique_ptr<raw::Stream> guest;
    for (int attempt = 0; attempt < 50 && !guest; ++attempt) {
        try {
            guest = std::make_unique<raw::Stream>(port);
        } catch (const std::exception&) {
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_TRUE(guest) << "no room on the pasted port " << port;
    ASSERT_TRUE(guest->write(loopback::packet("connect", {{"id", "guest"}})));
    const auto reply = guest->next();
    ASSERT_TRUE(reply) << "no answer to the join";
    const auto& names = reply->value["payload"]["players"]["0"];
    ASSERT_TRUE(names.is_array()) << reply->value.dump();
    EXPECT_EQ(names.at(0), "你好") << reply->value.dump();
}

// The cursor rectangles the game gave the input method, as dbus-monitor prints its calls.
std::vector<Rect> cursor_locations(const std::string& monitored) {
    std::vector<Rect> found;
    std::istringstream lines(monitored);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("interface=org.freedesktop.IBus.InputContext; member=SetCursorLocation") == std::string::npos)
            continue;
        int v[4] = {};
        for (int& value : v) {
            std::string type;
            if (!(lines >> type >> value) || type != "int32") break;
        }
        found.push_back({v[0], v[1], v[2], v[3]});
    }
    return found;
}

class ScaledInputMethod : public InputMethod {
protected:
    void SetUp() override {
        setenv("TILORA_SCALE", "1.25", 1);
        InputMethod::SetUp();
        unsetenv("TILORA_SCALE");
    }
};

// The candidates belong just below the box being typed in, wherever the box is drawn.
TEST_F(ScaledInputMethod, CandidatesArePlacedJustBelowTheFocusedBoxAtItsScaledPlace) {
    const char* address = std::getenv("TILORA_TEST_IBUS_ADDRESS");
    ASSERT_TRUE(address && *address) << "no address of the input method's bus";
    ChildProcess monitor("/usr/bin/dbus-monitor", {"--address", address, "member='SetCursorLocation'"});
    std::this_thread::sleep_for(300ms);  // until it listens
    const Scaled at{1.25, {0, 0}};
    ASSERT_EQ(win().size().x, 750);
    win().click(at(kMenuNetwork));
    ASSERT_TRUE(win().wait_for_pixel(at({61, 220}), kButton)) << "no connection screen";
    const Point origin = win().origin();
    for (const auto& [point, box] : {std::pair{kIdBox, kIdBoxRect}, std::pair{kIpBox, kIpBoxRect}}) {
        win().click(at(point));
        const Rect expected{origin.x + at({box.x, 0}).x, origin.y + at({0, box.y}).y, 600, 50};
        bool placed = false;
        for (int i = 0; i < 50 && !placed; ++i) {
            const auto calls = cursor_locations(monitor.output());
            placed = !calls.empty() && calls.back().x == expected.x && calls.back().y == expected.y &&
                     calls.back().width == expected.width && calls.back().height == expected.height;
            if (!placed) std::this_thread::sleep_for(50ms);
        }
        const auto calls = cursor_locations(monitor.output());
        EXPECT_TRUE(placed) << "box at (" << box.x << ", " << box.y << "): expected the rectangle (" << expected.x
                            << ", " << expected.y << ", " << expected.width << ", " << expected.height << "); last given "
                            << (calls.empty() ? std::string("none")
                                              : "(" + std::to_string(calls.back().x) + ", " + std::to_string(calls.back().y) +
                                                    ", " + std::to_string(calls.back().width) + ", " +
                                                    std::to_string(calls.back().height) + ")");
    }
}

}  // namespace
}  // namespace gui::tilora
