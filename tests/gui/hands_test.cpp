// The game played with other hands than the mouse: the keyboard alone, a game controller
// (SDL's virtual one, pressed from a script the test appends to; a kernel device where
// one can be made), and a drag over the board. The idle cost of a plugged-in pad.
#include <X11/keysym.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "gui/room_view.h"
#include "gui/tilora_view.h"
#include "gui/x_harness.h"
#include "net/support/fake_host.h"

namespace gui::tilora {
namespace {

constexpr Rgb kFocusRing{40, 110, 220};
// On the left edge of the ring around 单人模式 and around the play screen's 返回菜单.
constexpr Point kRingOnSingle{196, 230};
constexpr Point kRingOnPlayBack{26, 200};
// Read both to know that the game has started and to know that it is back on the menu.
constexpr Point kMenuProbe{20, 300};

// Shared steps for driving one game through input and screen pictures. A test calls start() first,
// since everything else works through game_; the board helpers then give the position from which
// the next expected one is worked out.
class OtherHands : public GuiTest {
protected:
    // Starts the game, with a virtual pad pressed from `pad_script` when given.
    void start(const std::string& pad_script = {}) {
        // env sets the variable for the game alone, leaving the test's own environment untouched,
        // and then replaces itself with the game, so no extra process stands in between. Without a
        // script it just runs the binary.
        std::vector<std::string> command{"/usr/bin/env"};
        if (!pad_script.empty()) command.push_back("TILORA_TEST_PAD=" + pad_script);
        command.push_back(TILORA_BINARY);
        // A second start() overwrites this pointer, and win() then means the newer window. A test
        // that needs both games keeps the first pointer itself.
        game_ = launch_command(command);
        ASSERT_NE(game_, nullptr);
        ASSERT_TRUE(win().wait_for_pixel(kMenuProbe, kMenuBackground, 10s)) << "no menu shown";
    }

    XWindow& win() { return *game_->window; }

    // The board once the play screen shows it and its tiles have grown in.
    Board play_board() {
        std::optional<Image> last;
        const bool shown = win().wait_until(
            [](const Image& image) { return image.at(kBackgroundProbe) == kBackground && read_board(image); }, 5s,
            &last);
        EXPECT_TRUE(shown) << "no play screen";
        // The first readable picture may catch tiles still growing, so the board returned comes
        // from a second capture after they settle. A failure is recorded without stopping the test
        // and yields an empty Board, which is why callers check HasFailure() before using the
        // result.
        std::this_thread::sleep_for(kMotionSettle);
        last = win().capture();
        const auto board = last ? read_board(*last) : std::nullopt;
        EXPECT_TRUE(board) << "the play screen went away";
        return board.value_or(Board{});
    }

    ::testing::AssertionResult shows_board(const Board& expected) {
        std::optional<Image> last;
        // An unreadable picture gives an empty optional, which equals no board, so the wait simply
        // goes on. It ends at the first match: this shows that the board was reached, not that it
        // stays.
        if (win().wait_until([&](const Image& image) { return read_board(image) == expected; }, 3s, &last))
            return ::testing::AssertionSuccess();
        const auto shown = last ? read_board(*last) : std::nullopt;
        auto failure = ::testing::AssertionFailure() << "expected " << expected << ", shown ";
        if (shown) failure << *shown;
        else failure << "no board";
        return failure;
    }

    // A way (0 up, 1 right, 2 down, 3 left) that moves `board`, and the board after it.
    static int moving_way(const Board& board, Board& after) {
        // Ways are tried in number order, each on a new copy. With tiles only at (0, 0) and (0,
        // 1), up moves nothing and right does, so the result is 1 and `after` holds the board slid
        // right. Callers check for -1 before using `after`.
        for (int way = 0; way < 4; ++way) {
            after = board;
            if (slide(after, way)) return way;
        }
        return -1;
    }

    struct At {
        int row, col;
    };
    // Searches row by row, the order in which the game's first arrow chooses a cell. With tiles
    // only at (0, 0) and (0, 3) it gives (0, 1). A full board also gives (0, 0), so callers use it
    // only on boards known to have room, here ones that grew from a two-tile deal.
    static At first_empty(const Board& board) {
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 4; ++col)
                if (board[row][col] == 0) return {row, col};
        return {0, 0};
    }

    bool on_menu() { return win().wait_for_pixel(kMenuProbe, kMenuBackground, 3s); }

    RunningGame* game_ = nullptr;
};

// Indexed by the way numbers of moving_way().
constexpr unsigned long kArrows[] = {XK_Up, XK_Right, XK_Down, XK_Left};

TEST_F(OtherHands, KeyboardAloneIntoASinglePlayerGameAndBack) {
    ASSERT_NO_FATAL_FAILURE(start());
    win().pointer_to(kPointerPark);
    // Checked before any key is sent, so that the ring seen next is known to come from Tab.
    EXPECT_EQ(win().pixel(kRingOnSingle), kMenuBackground) << "no ring before a key";
    win().press_key(XK_Tab);
    EXPECT_TRUE(win().wait_for_pixel(kRingOnSingle, kFocusRing, 3s)) << "Tab shows the ring on 单人模式";
    win().press_key(XK_Tab);
    win().press_chord(XK_Shift_L, XK_Tab);
    EXPECT_TRUE(win().wait_for_pixel(kRingOnSingle, kFocusRing, 3s)) << "Shift+Tab brings it back";
    win().press_key(XK_Return);
    const Board board = play_board();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(tile_count(board), 2);
    Board slid;
    const int way = moving_way(board, slid);
    ASSERT_GE(way, 0);
    win().press_key(kArrows[way]);
    std::optional<Image> last;
    EXPECT_TRUE(win().wait_until(
        [&](const Image& image) {
            // In single-player the game adds a tile of its own after a slide, at a place the test
            // can't foresee, so the board can't be compared with `slid` exactly as shows_board()
            // does.
            const auto shown = read_board(image);
            return shown && slid_plus_one_tile(slid, *shown);
        },
        3s, &last))
        << "the arrow still slides";
    win().press_key(XK_Escape);
    EXPECT_TRUE(on_menu()) << "Esc is 返回菜单";
}

TEST_F(OtherHands, KeyboardAloneLocalTwoPlayerGameWithAPlacement) {
    ASSERT_NO_FATAL_FAILURE(start());
    win().pointer_to(kPointerPark);
    // The first Tab only brings the ring to the first button, so the third one reaches the third
    // button, the local two-player game.
    for (int k = 0; k < 3; ++k) win().press_key(XK_Tab);
    win().press_key(XK_space);
    Board board = play_board();
    ASSERT_FALSE(HasFailure());
    Board slid;
    const int way = moving_way(board, slid);
    ASSERT_GE(way, 0);
    win().press_key(kArrows[way]);
    // No tile is added here by the game, as player 2 places it, so the board must equal the slid
    // one exactly.
    ASSERT_TRUE(shows_board(slid)) << "player 1 slid";

    // Player 2: the first arrow chooses the first empty cell, 4 places a 4 there.
    const At cell = first_empty(slid);
    win().press_key(XK_Down);
    ASSERT_TRUE(win().wait_for_pixel(cell_outline_probe(cell.row, cell.col), kSelection, 3s))
        << "cell (" << cell.row << ", " << cell.col << ") not chosen";
    win().press_key(XK_4);
    // The expected board is carried along by hand, so the next check covers the slide and the
    // placement together.
    slid[cell.row][cell.col] = 4;
    EXPECT_TRUE(shows_board(slid));

    win().press_key(XK_Tab);
    EXPECT_TRUE(win().wait_for_pixel(kRingOnPlayBack, kFocusRing, 3s)) << "the ring on 返回菜单";
    win().press_key(XK_Return);
    EXPECT_TRUE(on_menu());
}

TEST_F(OtherHands, KeyboardAloneCreatesARoomAndLeavesIt) {
    ASSERT_NO_FATAL_FAILURE(start());
    win().pointer_to(kPointerPark);
    win().press_key(XK_Tab);
    // The second Tab takes the ring from the first button to the second, which opens the
    // connection screen.
    win().press_key(XK_Tab);
    win().press_key(XK_Return);
    ASSERT_TRUE(win().wait_until([](const Image& image) { return screen_of(image) == Screen::kConnect; }, 3s));
    win().press_key(XK_Tab);  // the nickname box
    win().type_text("keys");
    win().press_key(XK_Tab);  // the address box
    // Only a port is typed, with no host before the colon. Asking for a free one keeps the room
    // from clashing with another listener on the machine.
    win().type_text(":" + std::to_string(loopback::free_port()));
    win().press_key(XK_Tab);  // 创建房间: no room is found with discovery off
    win().press_key(XK_Return);
    std::optional<Image> last;
    ASSERT_TRUE(win().wait_until([](const Image& image) { return screen_of(image) == Screen::kRoom; }, 5s, &last))
        << "no room; shown " << (last ? screen_of(*last) : Screen::kOther) << "\n"
        << game_->process->output();
    EXPECT_EQ(room_list_length(*last), 1) << "the host alone";
    win().press_key(XK_Escape);
    EXPECT_TRUE(on_menu()) << "Esc leaves the room";
}

TEST_F(OtherHands, ADragOverTheBoardSlidesAndAClickStillChooses) {
    ASSERT_NO_FATAL_FAILURE(start());
    win().click(kMenuLocalDual);
    const Board board = play_board();
    ASSERT_FALSE(HasFailure());
    Board slid;
    const int way = moving_way(board, slid);
    ASSERT_GE(way, 0);
    // From the board's middle, 60 pixels (half a cell) the chosen way, a little askew.
    const Point middle{280, 500};
    // Indexed by way, with y growing downwards: 60 pixels along the slide and 8 across it. Way 1
    // drags from (280, 500) to (340, 508), which must still count as right.
    const Point step[] = {{8, -60}, {60, 8}, {-8, 60}, {-60, -8}};
    win().drag(middle, {middle.x + step[way].x, middle.y + step[way].y});
    ASSERT_TRUE(shows_board(slid)) << "the drag slid way " << way;

    const At cell = first_empty(slid);
    win().click(cell_centre(cell.row, cell.col));
    EXPECT_TRUE(win().wait_for_pixel(cell_outline_probe(cell.row, cell.col), kSelection, 3s)) << "the click chose";
    win().press_key(XK_2);
    slid[cell.row][cell.col] = 2;
    EXPECT_TRUE(shows_board(slid));
    win().drag(middle, {middle.x + 5, middle.y + 5});
    // The board is already the expected one, so shows_board() would succeed at once. The pause
    // gives a wrongly triggered slide time to appear first.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(shows_board(slid)) << "a press that barely moved slid";
}

// The script's presses reach the game only while it reads its pads.
class PadScript {
public:
    // Opening the file creates it empty, or empties an old one. Tests construct this before
    // start(), so the path exists by the time the game is given it.
    explicit PadScript(const std::string& path) : path_(path) { std::ofstream(path_).flush(); }
    void operator()(const std::string& steps) {
        // Appending keeps the earlier steps in place, and closing the stream on return writes the
        // new ones out. Each step is a line, so callers end it with a newline.
        std::ofstream out(path_, std::ios::app);
        out << steps;
    }

private:
    std::string path_;
};

TEST_F(OtherHands, AVirtualPadPlaysAWholeLocalGameAndSurvivesBeingUnplugged) {
    const std::string path = new_home() + "/pad";
    PadScript script(path);
    ASSERT_NO_FATAL_FAILURE(start(path));
    script("press down\n");
    EXPECT_TRUE(win().wait_for_pixel(kRingOnSingle, kFocusRing, 3s)) << "the D-pad moves the ring";
    // The press before this one only showed the ring on the first button; two more reach the
    // third, as with Tab, and A presses it.
    script("press down\npress down\npress a\n");
    Board board = play_board();
    ASSERT_FALSE(HasFailure());

    Board slid;
    const int way = moving_way(board, slid);
    ASSERT_GE(way, 0);
    // In the order of the way numbers, so that the way found by moving_way() picks the stick's
    // direction.
    const char* ways[] = {"up", "right", "down", "left"};
    script(std::string("stick ") + ways[way] + "\n");
    ASSERT_TRUE(shows_board(slid)) << "the stick slid way " << way;

    const At cell = first_empty(slid);
    script("press right\n");
    ASSERT_TRUE(win().wait_for_pixel(cell_outline_probe(cell.row, cell.col), kSelection, 3s)) << "the D-pad chose";
    script("press y\n");
    slid[cell.row][cell.col] = 4;
    ASSERT_TRUE(shows_board(slid)) << "Y placed a 4";

    script("unplug\nplug\npress start\n");
    std::optional<Image> last;
    EXPECT_TRUE(win().wait_until(
        [&](const Image& image) {
            // The new deal can't be foreseen, so its tiles are counted rather than compared.
            const auto shown = read_board(image);
            return shown && tile_count(*shown) == 2;
        },
        3s, &last))
        << "Start after the pad came back deals a new game";
    script("press b\n");
    EXPECT_TRUE(on_menu()) << "B is 返回菜单";
}

// A pad the kernel knows, made through uinput, as a player's would be.
TEST_F(OtherHands, AKernelPadMovesTheRingAndPresses) {
    const int fd = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK);
    // Many machines lack the device or the right to open it, so this skips the test instead of
    // failing it.
    if (fd < 0) GTEST_SKIP() << "no kernel pad: /dev/uinput cannot be opened (" << std::strerror(errno) << ")";
    for (int key : {BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_START, BTN_SELECT, BTN_DPAD_UP, BTN_DPAD_DOWN,
                    BTN_DPAD_LEFT, BTN_DPAD_RIGHT, BTN_TL, BTN_TR}) {
        // The kernel passes on only the event types and codes declared before the device is
        // created. Setting EV_KEY again for each key changes nothing.
        ioctl(fd, UI_SET_EVBIT, EV_KEY);
        ioctl(fd, UI_SET_KEYBIT, key);
    }
    ioctl(fd, UI_SET_EVBIT, EV_ABS);
    uinput_user_dev device{};
    std::snprintf(device.name, sizeof device.name, "Tilora test pad");
    device.id = {BUS_USB, 0x1209, 0x0001, 1};
    for (int axis : {ABS_X, ABS_Y}) {
        ioctl(fd, UI_SET_ABSBIT, axis);
        device.absmin[axis] = -32768;
        device.absmax[axis] = 32767;
    }
    // This write hands over the name, the ids and the axis ranges. It has to come after the
    // declarations and before UI_DEV_CREATE; writes after that are input events.
    ASSERT_EQ(write(fd, &device, sizeof device), static_cast<ssize_t>(sizeof device));
    ASSERT_EQ(ioctl(fd, UI_DEV_CREATE), 0) << std::strerror(errno);
    auto press = [&](int key) {
        // 1 is the key going down and 0 its release. Each is closed by a SYN_REPORT, which tells
        // readers that the packet is complete, and the pause gives the game time to see the two
        // states apart.
        for (int value : {1, 0}) {
            input_event events[2]{};
            events[0].type = EV_KEY;
            events[0].code = static_cast<unsigned short>(key);
            events[0].value = value;
            events[1].type = EV_SYN;
            events[1].code = SYN_REPORT;
            ASSERT_EQ(write(fd, events, sizeof events), static_cast<ssize_t>(sizeof events));
            std::this_thread::sleep_for(100ms);
        }
    };
    // Called without ASSERT_NO_FATAL_FAILURE, which would return from the test at once on a
    // failure and pass over the removal of the device below.
    start();
    if (!HasFatalFailure()) {
        press(BTN_DPAD_DOWN);
        EXPECT_TRUE(win().wait_for_pixel(kRingOnSingle, kFocusRing, 3s));
        press(BTN_SOUTH);
        // The board itself isn't needed; the call fails the test if no play screen appears.
        play_board();
    }
    ioctl(fd, UI_DEV_DESTROY);
    close(fd);
}

// CPU time of a process's threads in seconds, to the nanosecond: the first field of
// /proc/PID/schedstat (the clock ticks of /proc/PID/stat are 10 ms, too coarse here).
double cpu_seconds(pid_t pid) {
    double total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream stat(task.path() / "schedstat");
        unsigned long long nanos = 0;
        // Sums over the threads alive at the call: 1500000000 and 250000000 ns give 1.75 s. A
        // thread whose file can't be read, for instance because it has just ended, adds nothing.
        if (stat >> nanos) total += static_cast<double>(nanos) / 1e9;
    }
    return total;
}

TEST_F(OtherHands, APluggedInPadCostsUnderHalfAPercentOfACoreOnAnIdleMenu) {
    ASSERT_NO_FATAL_FAILURE(start());
    // Kept because the second start() below points game_ at the other game.
    RunningGame* bare = game_;
    const std::string path = new_home() + "/pad";
    // Nothing is ever appended to this script, so the pad is there but stays unpressed.
    PadScript plugged(path);
    ASSERT_NO_FATAL_FAILURE(start(path));
    RunningGame* with_pad = game_;
    for (RunningGame* game : {bare, with_pad}) game->window->pointer_to(kPointerPark);
    // Lets the work of starting up and of the pointer's move die down before the first reading.
    std::this_thread::sleep_for(1s);
    const double before[] = {cpu_seconds(bare->process->pid()), cpu_seconds(with_pad->process->pid())};
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(5s);
    // Measured rather than taken as 5 s, because sleep_for may last longer than asked.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    // CPU time used over time passed: 0.02 s in 5 s is 0.4 %. The limit of 0.5 % is thus about 25
    // ms, which 10 ms clock ticks could hardly resolve.
    const double share[] = {(cpu_seconds(bare->process->pid()) - before[0]) / wall * 100,
                            (cpu_seconds(with_pad->process->pid()) - before[1]) / wall * 100};
    std::cout << "idle on the menu, % of a core: without a pad " << share[0] << ", with a pad " << share[1] << '\n';
    RecordProperty("idle_percent_without_pad", std::to_string(share[0]));
    RecordProperty("idle_percent_with_pad", std::to_string(share[1]));
    // Only the game with the pad is held to the limit; the bare one's share is reported for
    // comparison.
    EXPECT_LT(share[1], 0.5);
}

}  // namespace
}  // namespace gui::tilora
