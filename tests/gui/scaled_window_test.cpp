// The window on screens of other sizes and scales, each on an X server of its own: it
// fits a small laptop screen, draws itself at 1.5 times on a 144-dpi desktop as sharply
// as the 1x picture, a resized window shows the whole picture centred and takes clicks at
// their scaled places, and the next run opens it at the size it was left at.
#include <X11/keysym.h>
#include <stdlib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "gui/tilora_view.h"
#include "gui/x_harness.h"

namespace gui::tilora {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for as long as it lives (children copy the environment
// when they are made), then puts the old values back.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const std::map<std::string, std::string>& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// An Xvfb of the given screen size, without a window manager; with `dpi`, its resources
// carry Xft.dpi as a desktop set to that scaling leaves them.
class PrivateDisplay {
public:
    PrivateDisplay(Point screen, std::optional<int> dpi) {
        const std::string geometry = std::to_string(screen.x) + "x" + std::to_string(screen.y) + "x24";
        server_ = std::make_unique<ChildProcess>(
            "/usr/bin/Xvfb", std::vector<std::string>{"-displayfd", "1", "-screen", "0", geometry, "-nolisten",
                                                      "tcp", "-noreset"});
        // The number comes on a line of its own, among whatever Xvfb says on its way to a
        // free display (its messages share the output).
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::string number;
        while (number.empty() && std::chrono::steady_clock::now() < deadline) {
            std::istringstream lines(server_->output());
            for (std::string line; number.empty() && std::getline(lines, line) && !lines.eof();)
                if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) number = line;
            if (number.empty()) std::this_thread::sleep_for(20ms);
        }
        if (number.empty()) {
            error_ = "Xvfb did not start: " + server_->output();
            return;
        }
        name_ = ":" + number;
        ScopedEnvironment display({{"DISPLAY", name_}});
        x_ = std::make_unique<XConnection>();
        if (!x_->ok()) {
            error_ = "cannot open " + name_ + ": " + x_->error();
            return;
        }
        if (dpi) x_->set_resources("Xft.dpi:\t" + std::to_string(*dpi) + "\n");
    }

    static constexpr const char* WINDOW_MANAGER = "/usr/bin/openbox";

    // A window manager that frames windows and does fullscreen, as desktops do. "" once it
    // manages the screen, else why not.
    std::string start_window_manager() {
        ScopedEnvironment display({{"DISPLAY", name_}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}});
        window_manager_ = std::make_unique<ChildProcess>(WINDOW_MANAGER, std::vector<std::string>{"--sm-disable"});
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            if (x_->window_manager_running()) return {};
            if (!window_manager_->running()) return "openbox ended before it managed the screen: " + window_manager_->output();
            if (std::chrono::steady_clock::now() >= deadline)
                return "openbox did not manage the screen within 10 s: " + window_manager_->output();
            std::this_thread::sleep_for(20ms);
        }
    }

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }
    XConnection& x() { return *x_; }

private:
    std::unique_ptr<ChildProcess> server_;  // destroyed last: the connection goes first
    std::unique_ptr<XConnection> x_;
    std::unique_ptr<ChildProcess> window_manager_;
    std::string name_;
    std::string error_;
};

class ScaledWindow : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tilora-scaled-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
    }

    void TearDown() override {
        if (HasFailure()) {
            for (size_t i = 0; i < games_.size(); ++i) {
                const std::string path = "/tmp/ScaledWindow." + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
                                         "-" + std::to_string(i) + ".ppm";
                if (auto image = games_[i]->window ? games_[i]->window->capture() : std::nullopt)
                    if (image->save_ppm(path)) std::cerr << "picture of game " << i << ": " << path << '\n';
                std::cerr << "output of game " << i << ":\n" << games_[i]->process->output() << '\n';
            }
        }
        for (auto& game : games_) game->process->kill_group();
        games_.clear();
        display_.reset();
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }

    void open_display(Point screen, std::optional<int> dpi = std::nullopt) {
        display_ = std::make_unique<PrivateDisplay>(screen, dpi);
        ASSERT_TRUE(display_->ok()) << display_->error();
    }

    // The game on the private display with a home of its own; `extra` adds to its environment.
    RunningGame* launch(const std::map<std::string, std::string>& extra = {}) {
        std::map<std::string, std::string> env{
            {"DISPLAY", display_->name()},
            {"HOME", home_},
            {"XDG_CONFIG_HOME", home_ + "/.config"},
            {"XDG_DATA_HOME", home_ + "/.local/share"},
            {"XDG_CACHE_HOME", home_ + "/.cache"},
            {"XDG_STATE_HOME", home_ + "/.local/state"},
            // A bus that is not there: without any, SDL would start a session bus that outlives the test.
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home_ + "/no-bus"},
        };
        env.insert(extra.begin(), extra.end());
        auto game = std::make_unique<RunningGame>();
        {
            ScopedEnvironment scoped(env);
            game->process = std::make_unique<ChildProcess>(TILORA_BINARY);
        }
        RunningGame* raw = game.get();
        games_.push_back(std::move(game));
        const Window w = display_->x().find_window(raw->process->pid(), "Tilora", 10s);
        if (w == 0) {
            ADD_FAILURE() << "no window";
            return nullptr;
        }
        raw->window = std::make_unique<XWindow>(display_->x().display(), w);
        return raw;
    }

    // The game's window; a failed launch ends the test.
    XWindow* launch_or_fail() {
        RunningGame* game = launch();
        if (!game) throw std::runtime_error("the game did not start");
        return game->window.get();
    }

    std::unique_ptr<PrivateDisplay> display_;
    std::vector<std::unique_ptr<RunningGame>> games_;
    std::string home_;
};

TEST_F(ScaledWindow, OnA1366By768ScreenTheWindowFitsAndAGameIsPlayedByClicksAndKeys) {
    ASSERT_NO_FATAL_FAILURE(open_display({1366, 768}));
    RunningGame* game = launch();
    ASSERT_NE(game, nullptr);
    XWindow& win = *game->window;
    const Point size = win.size();
    const Point origin = win.origin();
    EXPECT_EQ(size.x, 570);
    EXPECT_EQ(size.y, 732);
    EXPECT_GE(origin.y, 0);
    EXPECT_LE(origin.y + size.y, 768) << "the bottom of the window is off the screen";
    EXPECT_LE(origin.x + size.x, 1366);

    const Scaled at{size.x / 600.0, {0, 0}};
    ASSERT_TRUE(win.wait_for_pixel(at({20, 300}), kMenuBackground, 10s)) << "no menu";
    // Local two players: player 1 slides with keys, player 2 places with a click and a key.
    win.click(at(kMenuLocalDual));
    std::optional<Image> last;
    // The first two tiles grow in.
    ASSERT_TRUE(win.wait_until(
        [&](const Image& image) {
            const auto seen = read_board(image, at);
            return seen && tile_count(*seen) == 2;
        },
        5s, &last))
        << "no play screen with its first two tiles";
    Board board = *read_board(*last, at);
    const unsigned long keys[] = {XK_Up, XK_Right, XK_Down, XK_Left};  // by direction
    int direction = 3;
    for (int d : {3, 0, 1, 2}) {
        Board b = board;
        if (slide(b, d)) {
            direction = d;
            break;
        }
    }
    slide(board, direction);
    win.press_key(keys[direction]);
    ASSERT_TRUE(win.wait_until([&](const Image& image) { return read_board(image, at) == board; }, 3s))
        << "expected " << board << " after the slide";

    // Player 2 clicks an empty cell at its scaled place and puts a 4 there.
    int row = -1, col = -1;
    for (int i = 0; i < 4 && row < 0; ++i)
        for (int j = 0; j < 4 && row < 0; ++j)
            if (board[i][j] == 0) row = i, col = j;
    win.click(at(cell_centre(row, col)), 3);
    ASSERT_TRUE(win.wait_for_pixel(at(cell_outline_probe(row, col)), kSelection, 3s)) << "cell not selected";
    win.press_key(XK_4);
    board[row][col] = 4;
    EXPECT_TRUE(win.wait_until([&](const Image& image) { return read_board(image, at) == board; }, 3s))
        << "expected " << board;

    // And its small "返回菜单" button, near the top, takes the game back to the menu.
    win.click(at({110, 200}));
    EXPECT_TRUE(win.wait_for_pixel(at({20, 300}), kMenuBackground, 3s)) << "no menu after 返回菜单";
}

// Pixels whose colour differs from the 1x picture, sampled bilinearly at the same place,
// by more than 40 levels in any channel. The readout's corner is left out.
double share_unlike_the_picture_scaled(const Image& scaled, const Image& plain, double scale) {
    long unlike = 0, total = 0;
    for (int y = 0; y < scaled.height(); ++y) {
        for (int x = 0; x < scaled.width(); ++x) {
            if (x < 200 * scale && y < 40 * scale) continue;
            const double u = (x + 0.5) / scale - 0.5, v = (y + 0.5) / scale - 0.5;
            const int x0 = std::max(0, static_cast<int>(std::floor(u))), y0 = std::max(0, static_cast<int>(std::floor(v)));
            const int x1 = std::min(plain.width() - 1, x0 + 1), y1 = std::min(plain.height() - 1, y0 + 1);
            const double fx = std::clamp(u - x0, 0.0, 1.0), fy = std::clamp(v - y0, 0.0, 1.0);
            const auto mix = [&](int Rgb::*channel) {
                const double top = plain.at(x0, y0).*channel * (1 - fx) + plain.at(x1, y0).*channel * fx;
                const double bottom = plain.at(x0, y1).*channel * (1 - fx) + plain.at(x1, y1).*channel * fx;
                return top * (1 - fy) + bottom * fy;
            };
            const Rgb got = scaled.at(x, y);
            const bool differs = std::abs(got.r - mix(&Rgb::r)) > 40 || std::abs(got.g - mix(&Rgb::g)) > 40 ||
                                 std::abs(got.b - mix(&Rgb::b)) > 40;
            unlike += differs;
            ++total;
        }
    }
    return total ? double(unlike) / total : 1.0;
}

TEST_F(ScaledWindow, At144DpiTheWindowIs900By1155AndDrawsTheMenuAsThe1xPictureScaled) {
    ASSERT_NO_FATAL_FAILURE(open_display({1600, 1200}, 144));
    RunningGame* scaled = launch();
    ASSERT_NE(scaled, nullptr);
    EXPECT_EQ(scaled->window->size().x, 900);
    EXPECT_EQ(scaled->window->size().y, 1155);
    ASSERT_TRUE(scaled->window->move_to({0, 0}));
    RunningGame* plain = launch({{"TILORA_SCALE", "1"}});
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(plain->window->size().x, 600);
    ASSERT_TRUE(plain->window->move_to({950, 0}));

    const Scaled at{1.5, {0, 0}};
    for (auto [game, where] : {std::pair{scaled, at}, std::pair{plain, Scaled{}}}) {
        ASSERT_TRUE(game->window->wait_for_pixel(where({20, 300}), kMenuBackground, 10s)) << "no menu";
        game->window->pointer_to(where(kPointerPark));
        ASSERT_TRUE(game->window->wait_for_pixel(where({210, 230}), kButton)) << "a button still lit";
    }
    const auto big = scaled->window->capture();
    const auto small = plain->window->capture();
    ASSERT_TRUE(big && small);
    // Crisp shapes: the 2-unit outline of "单人模式" is 3 pixels, then the fill.
    EXPECT_EQ(big->at(300, 345), kBlack);
    EXPECT_EQ(big->at(302, 345), kBlack);
    EXPECT_EQ(big->at(303, 345), kButton);
    EXPECT_EQ(big->at(299, 345), kMenuBackground);
    const double unlike = share_unlike_the_picture_scaled(*big, *small, 1.5);
    std::cout << "pixels unlike the 1x picture scaled by 1.5: " << unlike * 100 << " %\n";
    EXPECT_LT(unlike, 0.03);
}

// A decimal comma, as many locales write it: one line says what was wrong, and the window
// takes the display's own scale.
TEST_F(ScaledWindow, AScaleSettingThatIsNoNumberIsNamedInOneLineAndTheDisplaysScaleIsUsed) {
    ASSERT_NO_FATAL_FAILURE(open_display({1600, 1200}, 144));
    RunningGame* game = launch({{"TILORA_SCALE", "1,25"}});
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->window->size().x, 900);
    EXPECT_EQ(game->window->size().y, 1155);
    ASSERT_TRUE(game->window->wait_for_pixel({30, 450}, kMenuBackground, 10s)) << "no menu";
    EXPECT_EQ(game->process->output(),
              "tilora: TILORA_SCALE=1,25 is not a scale from 0.25 to 8; the display's scale is used\n");
}

TEST_F(ScaledWindow, ResizedTo450By900TheWholeBoardIsDrawnCentredAndClicksActAtTheirScaledPlaces) {
    ASSERT_NO_FATAL_FAILURE(open_display({1280, 1024}));
    RunningGame* game = launch();
    ASSERT_NE(game, nullptr);
    XWindow& win = *game->window;
    ASSERT_TRUE(win.move_to({0, 0}));
    ASSERT_TRUE(win.wait_for_pixel({20, 300}, kMenuBackground, 10s)) << "no menu";
    win.click(kMenuLocalDual);
    ASSERT_TRUE(win.wait_until([](const Image& image) { return read_board(image).has_value(); })) << "no play screen";

    ASSERT_TRUE(win.resize({450, 900}));
    // 0.75 of the picture: 450 x 578, with 161 lines of margin above and below.
    const Scaled at{0.75, {0, 161}};
    // Margins above and below in the play screen's colour, the plate from edge to edge.
    const Point margins[] = {{0, 0}, {449, 150}, {225, 160}, {225, 740}, {449, 899}};
    const Point plate[] = {at(kPlateProbe), at({535, 755}), at({12, 235})};
    std::optional<Image> last;
    ASSERT_TRUE(win.wait_until(
        [&](const Image& image) {
            for (Point p : margins)
                if (image.at(p) != kBackground) return false;
            for (Point p : plate)
                if (image.at(p) != kGrid) return false;
            return image.width() == 450 && read_board(image, at).has_value();
        },
        3s, &last))
        << "no whole board at 0.75";
    const Board board = *read_board(*last, at);
    EXPECT_EQ(tile_count(board), 2) << board;

    // Player 1 slides, then player 2 selects an empty cell by its scaled place.
    Board slid = board;
    int direction = 3;
    for (int d : {3, 0, 1, 2})
        if (Board b = board; slide(b, d)) {
            direction = d;
            break;
        }
    slide(slid, direction);
    const unsigned long keys[] = {XK_Up, XK_Right, XK_Down, XK_Left};
    win.press_key(keys[direction]);
    ASSERT_TRUE(win.wait_until([&](const Image& image) { return read_board(image, at) == slid; }, 3s))
        << "expected " << slid;
    int row = -1, col = -1;
    for (int i = 3; i >= 0 && row < 0; --i)
        for (int j = 3; j >= 0 && row < 0; --j)
            if (slid[i][j] == 0) row = i, col = j;
    win.click(at(cell_centre(row, col)));
    EXPECT_TRUE(win.wait_for_pixel(at(cell_outline_probe(row, col)), kSelection, 3s)) << "cell not selected";
    win.press_key(XK_2);
    slid[row][col] = 2;
    EXPECT_TRUE(win.wait_until([&](const Image& image) { return read_board(image, at) == slid; }, 3s));

    // The small "返回菜单" button at its scaled place.
    win.click(at({110, 200}));
    EXPECT_TRUE(win.wait_for_pixel(at({20, 300}), kMenuBackground, 3s)) << "no menu";
    EXPECT_EQ(win.pixel({5, 5}), std::optional<Rgb>(kMenuBackground)) << "the menu's margin";
}

TEST_F(ScaledWindow, F11FillsTheScreenWithThePictureCentredAndF11AgainGivesTheWindowBack) {
    ASSERT_NO_FATAL_FAILURE(open_display({1280, 1024}));
    if (!std::filesystem::exists(PrivateDisplay::WINDOW_MANAGER))
        GTEST_SKIP() << "openbox is not installed (scripts/install-deps.sh installs it): no window manager to make a window fullscreen";
    ASSERT_EQ(display_->start_window_manager(), "");
    XWindow& win = *launch_or_fail();
    ASSERT_TRUE(win.wait_for_pixel({20, 300}, kMenuBackground, 10s)) << "no menu";
    win.focus();
    win.press_key(XK_F11);
    std::optional<Image> last;
    EXPECT_TRUE(win.wait_until([&](const Image& image) { return image.width() == 1280 && image.height() == 1024; }, 3s,
                               &last))
        << "not fullscreen: " << win.size().x << " x " << win.size().y;
    const double scale = 1024.0 / 770;
    const Scaled at{scale, {(1280 - static_cast<int>(std::lround(600 * scale))) / 2, 0}};
    EXPECT_TRUE(win.wait_until([&](const Image& image) {
        return image.width() == 1280 && image.at(at({210, 230})) == kButton && image.at(at({199, 230})) == kMenuBackground;
    })) << "no menu at " << scale;
    win.click(at(kMenuSingle));
    EXPECT_TRUE(win.wait_until([&](const Image& image) { return read_board(image, at).has_value(); }))
        << "the click on 单人模式 did not act";
    win.press_key(XK_F11);
    EXPECT_TRUE(win.wait_until([&](const Image& image) { return image.width() == 600 && image.height() == 770; }))
        << "still " << win.size().x << " x " << win.size().y;
}

// A desktop's frame counts too: 732 lines fit 750 alone, not with a title bar.
TEST_F(ScaledWindow, TheWindowIsMadeSmallerUntilItFitsWithTheFrameItsWindowManagerGivesIt) {
    ASSERT_NO_FATAL_FAILURE(open_display({1366, 750}));
    if (!std::filesystem::exists(PrivateDisplay::WINDOW_MANAGER))
        GTEST_SKIP() << "openbox is not installed (scripts/install-deps.sh installs it): no window manager to frame the window";
    ASSERT_EQ(display_->start_window_manager(), "");
    XWindow& win = *launch_or_fail();
    Point size = win.size();
    for (int i = 0; i < 100 && size.y >= 732; ++i) {  // the frame comes after the window is shown
        std::this_thread::sleep_for(50ms);
        size = win.size();
    }
    const Point origin = win.origin();
    std::cout << "framed window: " << size.x << " x " << size.y << " at " << origin.x << ", " << origin.y << '\n';
    EXPECT_EQ(size.x, 540) << "0.9 of the picture";
    EXPECT_EQ(size.y, 693);
    EXPECT_GT(origin.y, 0) << "no room left for the title bar";
    EXPECT_LE(origin.y + size.y, 750);
    const Scaled at{0.9, {0, 0}};
    EXPECT_TRUE(win.wait_for_pixel(at({20, 300}), kMenuBackground, 10s)) << "no menu";
}

// The window's size as the game keeps it between runs, in the home each test gives its games.
class KeptWindowSize : public ScaledWindow {
protected:
    std::string kept_text() const {
        std::ifstream in(home_ + "/.local/share/tilora/state.json", std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    static std::string size_field(Point size) {
        return "\"window\":[" + std::to_string(size.x) + "," + std::to_string(size.y) + "]";
    }

    // The game's writer thread puts the size in the kept file soon after the resize.
    bool kept_file_comes_to_hold(Point size, Millis timeout = 3s) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (kept_text().find(size_field(size)) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    // Closes the window as a person does, which writes what is pending, and waits for the end.
    void close(RunningGame& game) {
        game.window->request_close();
        EXPECT_EQ(game.process->wait_exit(3s), 0);
        games_.clear();
    }

    void crash() {
        for (auto& game : games_) game->process->kill_group();
        games_.clear();
    }
};

TEST_F(KeptWindowSize, AWindowResizedTo450By900OpensSoAgainWithTheBoardCentredAtItsScale) {
    ASSERT_NO_FATAL_FAILURE(open_display({1280, 1024}));
    XWindow* win = launch_or_fail();
    ASSERT_TRUE(win->wait_for_pixel({20, 300}, kMenuBackground, 10s)) << "no menu";
    win->click(kMenuSingle);
    std::optional<Image> shown;
    ASSERT_TRUE(win->wait_until(
        [](const Image& image) {
            const auto board = read_board(image);
            return board && tile_count(*board) == 2;
        },
        5s, &shown))
        << "no play screen with its first two tiles";
    const Board board = *read_board(*shown);

    ASSERT_TRUE(win->resize({450, 900}));
    ASSERT_TRUE(kept_file_comes_to_hold({450, 900})) << kept_text();
    crash();  // written as the window was resized, not on the way out

    win = launch_or_fail();
    EXPECT_EQ(win->size().x, 450);
    EXPECT_EQ(win->size().y, 900);
    // 0.75 of the picture: 450 x 578, with 161 lines of margin above and below.
    const Scaled at{0.75, {0, 161}};
    ASSERT_TRUE(win->wait_until([&](const Image& image) {
        return image.at(at({210, 230})) == kButton && image.at(at({199, 230})) == kMenuBackground &&
               image.at({225, 100}) == kMenuBackground && image.at({225, 800}) == kMenuBackground;
    }, 10s)) << "no menu at 0.75";
    win->click(at(kMenuSingle));
    const Point margins[] = {{0, 0}, {449, 150}, {225, 160}, {225, 740}, {449, 899}};
    const Point plate[] = {at(kPlateProbe), at({535, 755}), at({12, 235})};
    EXPECT_TRUE(win->wait_until(
        [&](const Image& image) {
            for (Point p : margins)
                if (image.at(p) != kBackground) return false;
            for (Point p : plate)
                if (image.at(p) != kGrid) return false;
            return read_board(image, at) == board;
        },
        3s))
        << "not the kept game, whole and centred at 0.75: expected " << board;
}

// A size kept on a larger monitor: the window opens lowered in the start-up scale's steps
// until it fits the smaller one, and the size kept stays for the larger one.
TEST_F(KeptWindowSize, ASizeKeptOnALargerScreenIsLoweredUntilTheWindowFitsAndAnAskedScaleWins) {
    ASSERT_NO_FATAL_FAILURE(open_display({3200, 4200}));
    RunningGame* game = launch();
    ASSERT_NE(game, nullptr);
    ASSERT_TRUE(game->window->wait_for_pixel({20, 300}, kMenuBackground, 10s)) << "no menu";
    ASSERT_TRUE(game->window->resize({3000, 4000}));
    ASSERT_TRUE(kept_file_comes_to_hold({3000, 4000})) << kept_text();
    close(*game);
    display_.reset();

    ASSERT_NO_FATAL_FAILURE(open_display({1280, 1024}));
    game = launch();
    ASSERT_NE(game, nullptr);
    XWindow& win = *game->window;
    const Point size = win.size();
    const Point origin = win.origin();
    // A quarter: the first step at which 4000 lines fit 1024.
    EXPECT_EQ(size.x, 750);
    EXPECT_EQ(size.y, 1000);
    EXPECT_GE(origin.x, 0);
    EXPECT_GE(origin.y, 0);
    EXPECT_LE(origin.x + size.x, 1280) << "the window is off the screen";
    EXPECT_LE(origin.y + size.y, 1024) << "the window is off the screen";
    // 1.25 across; 963 lines of picture in 1000.
    const Scaled at{1.25, {0, 18}};
    EXPECT_TRUE(win.wait_until([&](const Image& image) {
        return image.at(at({210, 230})) == kButton && image.at(at({199, 230})) == kMenuBackground &&
               image.at({375, 5}) == kMenuBackground && image.at({375, 995}) == kMenuBackground;
    }, 10s)) << "no menu at 1.25";
    close(*game);
    EXPECT_NE(kept_text().find(size_field({3000, 4000})), std::string::npos) << kept_text();

    // TILORA_SCALE is asked for by name, for this run: it wins over what the last run left.
    game = launch({{"TILORA_SCALE", "1"}});
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->window->size().x, 600);
    EXPECT_EQ(game->window->size().y, 770);
}

TEST_F(KeptWindowSize, AFullscreenSizeIsNotKeptTheWindowedOneBeforeItIs) {
    ASSERT_NO_FATAL_FAILURE(open_display({1280, 1024}));
    if (!std::filesystem::exists(PrivateDisplay::WINDOW_MANAGER))
        GTEST_SKIP() << "openbox is not installed (scripts/install-deps.sh installs it): no window manager to make a window fullscreen";
    ASSERT_EQ(display_->start_window_manager(), "");
    RunningGame* game = launch();
    ASSERT_NE(game, nullptr);
    XWindow* win = game->window.get();
    ASSERT_TRUE(win->wait_for_pixel({20, 300}, kMenuBackground, 10s)) << "no menu";
    ASSERT_TRUE(win->resize({450, 900}));
    ASSERT_TRUE(kept_file_comes_to_hold({450, 900})) << kept_text();
    win->focus();
    const auto shows = [&](Point size) {
        return win->wait_until([&](const Image& image) { return image.width() == size.x && image.height() == size.y; },
                               3s);
    };
    win->press_key(XK_F11);
    ASSERT_TRUE(shows({1280, 1024})) << "not fullscreen";
    win->press_key(XK_F11);
    ASSERT_TRUE(shows({450, 900})) << "not back to the window's size";
    win->press_key(XK_F11);
    ASSERT_TRUE(shows({1280, 1024})) << "not fullscreen again";
    close(*game);  // while fullscreen
    EXPECT_NE(kept_text().find(size_field({450, 900})), std::string::npos) << kept_text();

    win = launch_or_fail();
    const Scaled at{0.75, {0, 161}};
    EXPECT_TRUE(win->wait_for_pixel(at({20, 300}), kMenuBackground, 10s)) << "no menu at 0.75";
    EXPECT_EQ(win->size().x, 450);
    EXPECT_EQ(win->size().y, 900);
}

}  // namespace
}  // namespace gui::tilora
