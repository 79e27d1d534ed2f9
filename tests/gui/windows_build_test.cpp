// The Windows build under Wine, alone and against the Linux build: its window, where it
// keeps its game, its drawing at a display scale, a networked game either way round, and
// a phone's browser in its room. Run by tests/windows/run-window-tests.sh, which names the
// .exe and starts Wine.
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gui/network_game.h"
#include "gui/web_client_game.h"

namespace gui::tilora {
namespace {

// What an earlier run kept in Wine's own profile would carry its games into this one.
void forget_wine_profiles_games() {
    if (const char* prefix = std::getenv("WINEPREFIX")) {
        std::error_code ignored;
        for (const auto& user : std::filesystem::directory_iterator(std::string(prefix) + "/drive_c/users", ignored))
            std::filesystem::remove_all(user.path() / "AppData/Roaming/Tilora", ignored);
    }
}

// Runs when TILORA_WINDOWS_EXE names the Windows build's tilora.exe; the launcher starts
// an .exe through Wine, whose services are up before the test.
class WindowsBuild : public NetworkGame {
protected:
    void SetUp() override {
        NetworkGame::SetUp();
        const char* exe = std::getenv("TILORA_WINDOWS_EXE");
        if (!exe || !*exe) GTEST_SKIP() << "TILORA_WINDOWS_EXE names no Windows build";
        windows_exe_ = exe;
        forget_wine_profiles_games();
    }

    // host creates a room on a free port, guest joins; seat 1 slides and seat 2 places
    // for two turns, and every window shows each board.
    void play_across(Peer& host, Peer& guest) {
        const int port = free_port();
        ASSERT_GT(port, 0);
        ASSERT_NO_FATAL_FAILURE(host_room(host, port));
        ASSERT_NO_FATAL_FAILURE(join_room(guest, host, port));
        EXPECT_TRUE(std::regex_search(host.process().output(),
                                      std::regex("(^|\n)客户端连接：\\('127\\.0\\.0\\.1', [0-9]+\\)\r?\n")))
            << host.process().output();
        EXPECT_TRUE(wait_for_room_list(guest, 2));
        ASSERT_NO_FATAL_FAILURE(take_seat(host, kSeat1Button, {&guest}));
        ASSERT_NO_FATAL_FAILURE(take_seat(guest, kSeat2Button, {&host}));
        guest.win().click(kRoomStart);
        const Peers both{&host, &guest};
        Board board = wait_for_game(both);
        ASSERT_FALSE(HasFailure());
        for (int turn = 0; turn < 2; ++turn) {
            SCOPED_TRACE("turn " + std::to_string(turn));
            ASSERT_NO_FATAL_FAILURE(slide_across(host, board, both));
            ASSERT_NO_FATAL_FAILURE(place_across(guest, board, turn == 1 ? 4 : 2, both));
        }
        host.win().click(kPlayBack);
        ASSERT_TRUE(wait_for_screen(host, Screen::kRoom));
        host.win().click(kRoomBack);
        EXPECT_TRUE(wait_for_line(host, "服务器已关闭"));
        EXPECT_TRUE(wait_for_line(guest, "连接断开"));
        EXPECT_TRUE(wait_for_screen(guest, Screen::kMenu));
    }

    // The turns of slide_turn and place_turn, without comparing the prompt lines: the two
    // builds' text renderers place glyph edges a pixel apart.
    static void slide_across(const Peer& slider, Board& board, const Peers& all) {
        static constexpr unsigned long kKeys[] = {XK_Up, XK_Right, XK_Down, XK_Left};
        const int direction = slide_some_way(board);
        ASSERT_GE(direction, 0) << "no slide moves " << board;
        // Wine takes the keyboard when its window is clicked, not when X focus moves there.
        slider.win().click(kPointerPark);
        slider.win().press_key(kKeys[direction]);
        ASSERT_TRUE(wait_for_board(all, board)) << "after " << slider.name << " slid " << direction;
    }

    static void place_across(const Peer& placer, Board& board, int value, const Peers& all) {
        int row = -1, col = -1;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                if (board[i][j] == 0) row = i, col = j;
        ASSERT_GE(row, 0) << "no empty cell on " << board;
        placer.win().click(cell_centre(row, col));
        for (const Peer* peer : all)
            ASSERT_TRUE(peer->win().wait_for_pixel(cell_outline_probe(row, col), kSelection, 3s))
                << peer->name << " shows no outline on cell (" << row << ", " << col << ")";
        placer.win().press_key(value == 2 ? XK_2 : XK_4);
        board[row][col] = value;
        ASSERT_TRUE(wait_for_board(all, board)) << "after " << placer.name << " placed " << value;
    }

    std::string windows_exe_;
};

TEST_F(WindowsBuild, ShowsTheMenuAndASinglePlayerSlideAddsATile) {
    Peer player;
    const auto launched = Clock::now();
    ASSERT_NO_FATAL_FAILURE(start(player, "windows", windows_exe_));
    std::cout << "[ measure  ] Windows build under Wine, launch to the first menu frame: "
              << std::chrono::duration_cast<Millis>(Clock::now() - launched).count() << " ms\n";
    EXPECT_EQ(player.win().title(), "Tilora");
    EXPECT_EQ(player.win().size().x, kWindowSize.x);
    EXPECT_EQ(player.win().size().y, kWindowSize.y);

    player.win().click(kMenuSingle);
    std::optional<Image> last;
    ASSERT_TRUE(player.win().wait_until(
        [](const Image& image) {
            const auto board = read_board(image);
            return screen_of(image) == Screen::kPlay && board && tile_count(*board) == 2;
        },
        5s, &last))
        << "no fresh single-player board; shows the " << (last ? screen_of(*last) : Screen::kOther);
    Board board = *read_board(*last);
    static constexpr unsigned long kKeys[] = {XK_Up, XK_Right, XK_Down, XK_Left};
    int direction = -1;
    Board slid = board;
    for (int d : {3, 0, 1, 2}) {
        slid = board;
        if (slide(slid, d)) {
            direction = d;
            break;
        }
    }
    ASSERT_GE(direction, 0) << "no slide moves " << board;
    player.win().press_key(kKeys[direction]);
    // The slid tiles stay where the rules put them and one new tile comes on an empty cell.
    EXPECT_TRUE(player.win().wait_until(
        [&](const Image& image) {
            const auto shown = read_board(image);
            if (!shown || tile_count(*shown) != tile_count(slid) + 1) return false;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    if (slid[i][j] != 0 && (*shown)[i][j] != slid[i][j]) return false;
            return true;
        },
        3s, &last))
        << "expected " << slid << " and one new tile";
    EXPECT_TRUE(player.process().running());
}

// Wine gives every process the profile's %APPDATA%; cmd hands the game one under a folder
// with a Chinese name, as a Chinese user name makes it. The game keeps its board through
// closing and starting again.
TEST_F(WindowsBuild, KeepsItsGameUnderAnAppDataFolderWithAChineseName) {
    const std::string roaming = new_home() + "/用户/张三/AppData/Roaming";
    std::filesystem::create_directories(roaming);
    const auto windows_path = [](std::string path) {
        std::replace(path.begin(), path.end(), '/', '\\');
        return "Z:" + path;
    };
    const char* wine = std::getenv("TILORA_WINE");
    // Without animations the first picture of a game already holds its tiles, not tiles
    // still growing in that read as empty cells.
    const std::string command =
        "set APPDATA=" + windows_path(roaming) + "&& " + windows_path(windows_exe_) + " --no-animations";
    std::optional<Board> kept;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first run" : "second run");
        RunningGame* game =
            launch_command({wine && *wine ? wine : "/usr/lib/wine/wine64", "cmd", "/c", command}, 0, 30s, {}, true);
        ASSERT_NE(game, nullptr);
        Peer player{game, "windows"};
        ASSERT_TRUE(wait_for_screen(player, Screen::kMenu, 20s));
        player.win().click(kMenuSingle);
        std::optional<Image> last;
        ASSERT_TRUE(player.win().wait_until([](const Image& image) { return read_board(image).has_value(); }, 5s, &last));
        const Board board = *read_board(*last);
        if (round == 1) {
            EXPECT_EQ(board, *kept) << "the game did not come back";
            EXPECT_TRUE(std::filesystem::exists(roaming + "/Tilora/state.json"));
        } else {
            Board slid = board;
            int direction = -1;
            for (int d : {3, 0, 1, 2}) {
                if (slide(slid = board, d)) {
                    direction = d;
                    break;
                }
            }
            ASSERT_GE(direction, 0) << "no slide moves " << board;
            static constexpr unsigned long kKeys[] = {XK_Up, XK_Right, XK_Down, XK_Left};
            player.win().click(kPointerPark);  // Wine takes the keyboard on a click
            player.win().press_key(kKeys[direction]);
            ASSERT_TRUE(player.win().wait_until(
                [&](const Image& image) {
                    const auto shown = read_board(image);
                    if (!shown || tile_count(*shown) != tile_count(slid) + 1) return false;
                    kept = shown;
                    return true;
                },
                3s));
        }
        player.win().request_close();
        const auto deadline = Clock::now() + 10s;
        while (player.win().exists() && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
        ASSERT_FALSE(player.win().exists()) << "the game did not end";
        games_.clear();
    }
}

// Wine's DPI set as Windows' display scaling sets it; put back whatever happens.
class WindowsBuildAt144Dpi : public WindowsBuild {
protected:
    void SetUp() override {
        WindowsBuild::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(reg({"add", kDesktop, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "144", "/f"}), 0);
        set_ = true;
    }
    void TearDown() override {
        WindowsBuild::TearDown();  // the game ends before the setting goes
        if (set_) reg({"delete", kDesktop, "/v", "LogPixels", "/f"});
    }

    static int reg(std::vector<std::string> args) {
        const char* wine = std::getenv("TILORA_WINE");
        args.insert(args.begin(), "reg");
        ChildProcess tool(wine && *wine ? wine : "/usr/lib/wine/wine64", args);
        return tool.wait_exit(30s).value_or(-1);
    }

    static constexpr const char* kDesktop = "HKCU\\Control Panel\\Desktop";
    bool set_ = false;
};

TEST_F(WindowsBuildAt144Dpi, TheWindowIsDrawnAtTheScaleNotStretchedBySystem) {
    const auto launched = Clock::now();
    RunningGame* game = launch(windows_exe_);
    ASSERT_NE(game, nullptr);
    XWindow& win = *game->window;
    // Once its frame is known, within the game's three-second wait for it, the window may
    // be made smaller so that it fits the screen with the frame: measure it after that.
    std::this_thread::sleep_until(launched + 3500ms);
    const Point size = win.size();
    // 1.5, lowered in steps of 0.05 where the test display is not tall enough for 1155 lines.
    const double scale = size.x / 600.0;
    std::cout << "[ measure  ] Windows build at 144 dpi: window " << size.x << " x " << size.y << '\n';
    EXPECT_GE(scale, 1.25);
    EXPECT_LE(scale, 1.5);
    EXPECT_NEAR(size.y, 770 * scale, 1);
    const Scaled at{scale, {0, 0}};
    ASSERT_TRUE(win.wait_for_pixel(at({20, 300}), kMenuBackground, 20s)) << "no menu";
    win.pointer_to(at(kPointerPark));
    ASSERT_TRUE(win.wait_for_pixel(at({210, 230}), kButton)) << "a button still lit";
    // Drawn at the scale, the 2-unit outline is whole black pixels next to the plain fill;
    // a stretched 600 x 770 picture would blur it into mixed colours.
    const auto image = win.capture();
    ASSERT_TRUE(image);
    const int left = at({200, 230}).x, line = static_cast<int>(std::lround(2 * scale));
    EXPECT_EQ(image->at(left - 1, at({0, 230}).y), kMenuBackground);
    for (int x = left; x < left + line; ++x) EXPECT_EQ(image->at(x, at({0, 230}).y), kBlack) << "x " << x;
    EXPECT_EQ(image->at(left + line, at({0, 230}).y), kButton);
    // And clicks land at the scaled places.
    win.click(at(kMenuSingle));
    EXPECT_TRUE(win.wait_until([&](const Image& shown) { return read_board(shown, at).has_value(); }, 5s))
        << "no play screen after a click on 单人模式";
}

TEST_F(WindowsBuild, JoinsARoomOfTheLinuxBuild) {
    Peer host, guest;
    ASSERT_NO_FATAL_FAILURE(start(host, "linux"));
    ASSERT_NO_FATAL_FAILURE(start(guest, "windows", windows_exe_));
    ASSERT_NO_FATAL_FAILURE(play_across(host, guest));
}

TEST_F(WindowsBuild, HostsARoomTheLinuxBuildJoins) {
    Peer host, guest;
    ASSERT_NO_FATAL_FAILURE(start(host, "windows", windows_exe_));
    ASSERT_NO_FATAL_FAILURE(start(guest, "linux"));
    ASSERT_NO_FATAL_FAILURE(play_across(host, guest));
}

// The page the Windows build serves, in headless Chromium with a phone's screen: it joins
// the room over a WebSocket, holds seat 1 and slides once by swipe; the host's window and
// the page show the same boards before and after.
class WindowsBuildPhone : public WebClientGame {
protected:
    void SetUp() override {
        WebClientGame::SetUp();
        if (IsSkipped()) return;
        const char* exe = std::getenv("TILORA_WINDOWS_EXE");
        if (!exe || !*exe) GTEST_SKIP() << "TILORA_WINDOWS_EXE names no Windows build";
        windows_exe_ = exe;
        forget_wine_profiles_games();
    }

    std::string windows_exe_;
};

TEST_F(WindowsBuildPhone, JoinsFromThePageTheHostServesAndSlides) {
    const int port = free_port();
    Peer host;
    ASSERT_NO_FATAL_FAILURE(start(host, "windows", windows_exe_));
    ASSERT_NO_FATAL_FAILURE(host_room(host, port));
    auto page = new_page();
    ASSERT_NO_FATAL_FAILURE(join_from_page(*page, host, "手机", port));
    EXPECT_TRUE(wait_for_room_list(host, 2));
    ASSERT_NO_FATAL_FAILURE(seat_page_and_host(*page, "手机", 1, host));
    host.win().click(kRoomStart);
    Board board = wait_for_game({&host});
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(pages_show({page.get()}, board));

    const int direction = slide_some_way(board);
    ASSERT_GE(direction, 0) << "no slide moves " << board;
    page->swipe("#board", direction);
    EXPECT_TRUE(wait_for_board({&host}, board)) << "the host did not take the swipe " << direction;
    EXPECT_TRUE(pages_show({page.get()}, board));
}

}  // namespace
}  // namespace gui::tilora
