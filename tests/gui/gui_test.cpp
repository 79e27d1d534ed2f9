// The game binary in a real X window, driven by XTest input and checked by its
// pixels. Every test starts a fresh game process.
#include <X11/keysym.h>

#include <climits>
#include <iostream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gui/tilora_view.h"
#include "gui/x_harness.h"

namespace gui::tilora {
namespace {

class TiloraWindow : public GuiTest {
protected:
    // Starts the game and waits for its first menu frame.
    void start() {
        RunningGame* game = launch(TILORA_BINARY);
        ASSERT_NE(game, nullptr);
        game_ = game;
        // A cold font cache can make the first start slow.
        ASSERT_TRUE(win().wait_for_pixel({20, 300}, kMenuBackground, 10s)) << "no menu shown";
    }

    XWindow& win() { return *game_->window; }
    ChildProcess& process() { return *game_->process; }

    // Waits for the play screen and returns its board once its new tiles have grown in.
    Board wait_for_play_screen() {
        std::optional<Image> last;
        const bool shown = win().wait_until(
            [](const Image& image) {
                return image.at(kBackgroundProbe) == kBackground && read_board(image).has_value();
            },
            5s, &last);
        EXPECT_TRUE(shown) << "no play screen; background "
                           << (last ? last->at(kBackgroundProbe) : Rgb{-1, -1, -1});
        if (!shown || !last) return {};
        std::this_thread::sleep_for(kMotionSettle);
        last = win().capture();
        const auto board = last ? read_board(*last) : std::nullopt;
        EXPECT_TRUE(board) << "the play screen went away";
        return board.value_or(Board{});
    }

    // Waits until the board on screen is expected; on time-out reports what was there.
    ::testing::AssertionResult wait_for_board(const Board& expected, Millis timeout = 3s) {
        std::optional<Image> last;
        if (win().wait_until(
                [&](const Image& image) { return read_board(image) == expected; }, timeout, &last)) {
            return ::testing::AssertionSuccess();
        }
        ::testing::AssertionResult failure = ::testing::AssertionFailure();
        failure << "expected board " << expected << ", shown ";
        if (auto shown = last ? read_board(*last) : std::nullopt) {
            failure << *shown;
        } else {
            failure << "no readable board";
        }
        return failure;
    }

    // Every picture over a spell long enough for the game to have handled a key shows
    // `board`: a change at any moment of it fails.
    ::testing::AssertionResult board_stays(const Board& board, Millis spell = 500ms) {
        const auto end = std::chrono::steady_clock::now() + spell;
        do {
            const std::optional<Image> image = win().capture();
            const std::optional<Board> shown = image ? read_board(*image) : std::nullopt;
            if (shown != board) {
                ::testing::AssertionResult failure = ::testing::AssertionFailure();
                failure << "expected board " << board << " to stay, shown ";
                if (shown) failure << *shown;
                else failure << "no readable board";
                return failure;
            }
            std::this_thread::sleep_for(30ms);
        } while (std::chrono::steady_clock::now() < end);
        return ::testing::AssertionSuccess();
    }

    RunningGame* game_ = nullptr;
};

// The test display has no scale of its own and room for the whole window.
TEST_F(TiloraWindow, OpensAWindowCalledTiloraOf600By770ThatCanBeResized) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(win().title(), "Tilora");
    const Point size = win().size();
    EXPECT_EQ(size.x, kWindowSize.x);
    EXPECT_EQ(size.y, kWindowSize.y);
    // A window manager lets the player make it smaller, down to a quarter, and larger.
    const auto smallest = win().minimum_size();
    ASSERT_TRUE(smallest) << "no smallest size for a window manager";
    EXPECT_EQ(smallest->x, 150);
    EXPECT_EQ(smallest->y, 193);
    const auto limits = win().size_limits();
    EXPECT_FALSE(limits && limits->second.x <= kWindowSize.x) << "the window cannot be made larger";
    EXPECT_TRUE(process().running());
}

TEST_F(TiloraWindow, WindowShowsTheGamesIconOfFourTilesOnThePlate) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::vector<WindowIcon> icons = win().icons();
    ASSERT_FALSE(icons.empty()) << "no _NET_WM_ICON on the window";
    for (const WindowIcon& icon : icons) {
        ASSERT_EQ(icon.width, icon.height);
        ASSERT_GE(icon.width, 32) << "too small for a task bar";
        // Points in 256ths of the side; colours 0xAARRGGBB of the palette.
        struct Probe {
            int x, y;
            unsigned argb;
            const char* what;
        };
        const Probe probes[] = {
            {72, 72, 0xffeee4da, "tile 2"},      {184, 72, 0xfff2b179, "tile 8"},
            {72, 184, 0xfff65e3b, "tile 64"},    {184, 184, 0xffedc22e, "tile 2048"},
            {128, 128, 0xffbbada0, "the plate"}, {0, 0, 0x00000000, "a transparent corner"},
        };
        for (const Probe& p : probes) {
            const unsigned got = icon.at(p.x * icon.width / 256, p.y * icon.width / 256);
            // A transparent pixel's colour is of no account.
            const unsigned mask = p.argb == 0 ? 0xff000000u : 0xffffffffu;
            EXPECT_EQ(got & mask, p.argb) << p.what << " in the " << icon.width << "-pixel icon: 0x"
                                           << std::hex << got;
        }
    }
}

TEST_F(TiloraWindow, MenuButtonLightsUpExactlyWhileThePointerIsInsideIt) {
    ASSERT_NO_FATAL_FAILURE(start());
    // "单人模式" spans x 200..399, y 200..259. Each step flips the expected
    // fill, so every check waits for a real change on screen.
    struct Step {
        Point pointer;
        Rgb fill;
    };
    const Step steps[] = {
        {kPointerPark, kButton},
        {{300, 230}, kButtonHover},
        {{400, 230}, kButton},  // the right edge is outside
        {{200, 200}, kButtonHover},  // the top-left corner is inside
        {{300, 260}, kButton},  // the bottom edge is outside
        {{399, 259}, kButtonHover},
    };
    const Point fill_probe{210, 230};
    for (const Step& step : steps) {
        win().pointer_to(step.pointer);
        EXPECT_TRUE(win().wait_for_pixel(fill_probe, step.fill, 2s))
            << "pointer at (" << step.pointer.x << ", " << step.pointer.y << "): fill "
            << win().pixel(fill_probe).value_or(Rgb{-1, -1, -1}) << ", expected " << step.fill;
    }
    // Only the button under the pointer lights up; outlines are black.
    auto image = win().capture();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->at(210, 330), kButton);
    EXPECT_EQ(image->at(210, 430), kButton);
    EXPECT_EQ(image->at(210, 530), kButton);
    EXPECT_EQ(image->at(200, 230), kBlack);
    EXPECT_EQ(image->at(20, 300), kMenuBackground);
}

TEST_F(TiloraWindow, SinglePlayerDealsTwoTilesAndEverySlideThatMovesAddsOne) {
    ASSERT_NO_FATAL_FAILURE(start());
    win().click(kMenuSingle);
    Board board = wait_for_play_screen();
    ASSERT_FALSE(HasFailure());

    auto image = win().capture();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->at(kPlateProbe), kGrid);
    EXPECT_EQ(tile_count(board), 2) << board;
    for (const auto& row : board.cells) {
        for (int v : row) EXPECT_TRUE(v == 0 || v == 2 || v == 4) << board;
    }

    struct Press {
        unsigned long keysym;
        int direction;
    };
    std::vector<Press> presses = {{XK_Left, 3}, {XK_Up, 0}, {XK_Right, 1}, {XK_Down, 2},
                                  {XK_a, 3},    {XK_w, 0},  {XK_d, 1},     {XK_s, 2}};
    // The presses above rarely meet a board packed against their side: more follow until
    // one has, keys towards a side the board is packed against, or to the left.
    const auto next_press = [&] {
        constexpr unsigned long keysyms[] = {XK_Up, XK_Right, XK_Down, XK_Left};  // by direction
        for (int direction = 0; direction < 4; ++direction) {
            Board copy = board;
            if (!slide(copy, direction)) return Press{keysyms[direction], direction};
        }
        return Press{XK_Left, 3};
    };
    int moves = 0;
    bool stood_still = false;
    for (std::size_t i = 0; i < presses.size(); ++i) {
        const Press press = presses[i];
        Board slid = board;
        const bool moved = slide(slid, press.direction);
        win().press_key(press.keysym);
        if (!moved) {
            EXPECT_TRUE(board_stays(board)) << "a slide that moves nothing changed the board";
            stood_still = true;
            continue;
        }
        ++moves;
        // The slid board plus one new 2 or 4 on a cell the slide left empty.
        std::optional<Board> shown;
        const bool added = win().wait_until(
            [&](const Image& now) {
                shown = read_board(now);
                if (!shown) return false;
                int added_cells = 0;
                for (int i = 0; i < 4; ++i) {
                    for (int j = 0; j < 4; ++j) {
                        const int v = (*shown)[i][j];
                        if (v == slid[i][j]) continue;
                        if (slid[i][j] != 0 || (v != 2 && v != 4)) return false;
                        ++added_cells;
                    }
                }
                return added_cells == 1;
            },
            3s);
        ASSERT_TRUE(added) << "key " << press.keysym << ": expected " << slid
                           << " plus one tile, shown "
                           << (shown ? *shown : Board{});
        EXPECT_EQ(tile_count(*shown), tile_count(slid) + 1);
        board = *shown;
        if (i + 1 == presses.size() && !stood_still && presses.size() < 40) presses.push_back(next_press());
    }
    EXPECT_GE(moves, 1);
    EXPECT_TRUE(stood_still) << "no key met a board it could not move";
    EXPECT_GT(tile_count(board), 2) << board;
}

int equal_neighbours(const Board& board) {
    int n = 0;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            if (board[r][c] == 0) continue;
            n += c < 3 && board[r][c] == board[r][c + 1];
            n += r < 3 && board[r][c] == board[r + 1][c];
        }
    }
    return n;
}

// Player 1's slide: of the directions that move something, the one with the
// fewest merges, then the fewest equal neighbours, so the board fills up.
// *merges gets its merge count.
int choose_slide(const Board& board, int* merges = nullptr) {
    int best = -1;
    long best_score = LONG_MAX;
    for (int direction : {3, 0, 1, 2}) {
        Board b = board;
        int merged = 0;
        if (!slide(b, direction, &merged)) continue;
        const long score = 100L * merged + equal_neighbours(b);
        if (score < best_score) {
            best_score = score;
            best = direction;
            if (merges != nullptr) *merges = merged;
        }
    }
    return best;
}

struct Placement {
    int row = -1;
    int col = -1;
    int value = 0;
};

// Player 2's tile: one that ends the game if there is one, else the one after
// which player 1's reply merges least and leaves fewest equal neighbours.
// Together with choose_slide this fills the board in 14 turns, one tile a turn.
Placement choose_placement(const Board& board) {
    Placement best;
    long best_score = LONG_MAX;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            if (board[i][j] != 0) continue;
            for (int value : {2, 4}) {
                Board b = board;
                b[i][j] = value;
                long score = -1;
                if (!finished(b)) {
                    int merges = 0;
                    const int direction = choose_slide(b, &merges);
                    slide(b, direction);
                    score = 10L * merges + equal_neighbours(b);
                }
                if (score < best_score) {
                    best_score = score;
                    best = {i, j, value};
                }
            }
        }
    }
    return best;
}

TEST_F(TiloraWindow, LocalTwoPlayersFillTheBoardAndTheGameEndsUnderTheVeil) {
    ASSERT_NO_FATAL_FAILURE(start());
    win().click(kMenuLocalDual);
    Board board = wait_for_play_screen();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(tile_count(board), 2) << board;

    const unsigned long direction_keys[] = {XK_Up, XK_Right, XK_Down, XK_Left};
    int turns = 0;
    while (!finished(board)) {
        ASSERT_LT(++turns, 200) << "the board never filled up";

        // Player 1 slides.
        const int direction = choose_slide(board);
        ASSERT_GE(direction, 0) << "no slide moves " << board;
        slide(board, direction);
        win().press_key(direction_keys[direction]);
        ASSERT_TRUE(wait_for_board(board)) << "after slide " << direction;

        // Player 2 picks a cell with any mouse button and places a 2 or a 4.
        const Placement place = choose_placement(board);
        const unsigned button = 1 + turns % 3;
        win().click(cell_centre(place.row, place.col), button);
        ASSERT_TRUE(win().wait_for_pixel(cell_outline_probe(place.row, place.col), kSelection, 3s))
            << "cell (" << place.row << ", " << place.col << ") not selected by button " << button;
        win().press_key(place.value == 2 ? XK_2 : XK_4);
        board[place.row][place.col] = place.value;
        if (!finished(board)) {
            ASSERT_TRUE(wait_for_board(board)) << "after placing " << place.value;
        }
    }
    std::cout << "board filled after " << turns << " turns: " << board << '\n';

    // White at alpha 180 over everything, the veil's own buttons on top.
    win().pointer_to(kPointerPark);
    std::optional<Image> last;
    const bool veiled_shown = win().wait_until(
        [](const Image& image) {
            return near(image.at(kBackgroundProbe), veiled(kBackground), 2) &&
                   image.at(226, 485) == kButton;
        },
        5s, &last);
    ASSERT_TRUE(veiled_shown) << "background " << (last ? last->at(kBackgroundProbe) : Rgb{})
                              << ", expected about " << veiled(kBackground) << "; restart button "
                              << (last ? last->at(226, 485) : Rgb{});
    EXPECT_TRUE(near(last->at(kPlateProbe), veiled(kGrid), 2)) << last->at(kPlateProbe);
    EXPECT_EQ(last->at(220, 485), kBlack);  // the restart button's outline
    EXPECT_EQ(last->at(226, 565), kButton);  // "返回菜单" below it
    // The small buttons of the play screen are gone under the veil.
    EXPECT_TRUE(near(last->at(35, 200), veiled(kBackground), 2)) << last->at(35, 200);

    // "重新开始" on the veil deals a fresh two-player game.
    win().click(kVeilRestart);
    const Board fresh = wait_for_play_screen();
    EXPECT_EQ(tile_count(fresh), 2) << fresh;
}

// Two games at once, as the networked tests run them: each window takes only
// the input meant for it.
TEST_F(TiloraWindow, TwoGamesSideBySideEachTakeOnlyTheirOwnInput) {
    ASSERT_NO_FATAL_FAILURE(start());
    RunningGame* other = launch(TILORA_BINARY);
    ASSERT_NE(other, nullptr);
    XWindow& second = *other->window;
    ASSERT_TRUE(second.wait_for_pixel({20, 300}, kMenuBackground, 10s));
    EXPECT_NE(second.id(), win().id());
    EXPECT_EQ(second.origin().x - win().origin().x, 640);

    win().click(kMenuSingle);
    Board board = wait_for_play_screen();
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(second.pixel({20, 300}), kMenuBackground) << "the click reached the other game";

    // The second game's nickname box, focused: its cursor stands at x 65..66.
    second.click(kMenuNetwork);
    const Point id_box_outline{61, 220};
    const Point empty_cursor{65, 220};
    ASSERT_TRUE(second.wait_for_pixel(id_box_outline, kButton)) << "no connection screen";
    second.click({300, 220});
    ASSERT_TRUE(second.wait_for_pixel(empty_cursor, kBlack)) << "the box took no focus";

    // Text with the sliding letters in it reaches the box, not the first game.
    second.type_text("wasd12.:");
    auto light_pixels = [](const Image& image) {
        int n = 0;
        for (int y = 205; y < 235; ++y) {
            for (int x = 67; x < 400; ++x) n += image.at(x, y).r > 240 && image.at(x, y).g > 235;
        }
        return n;
    };
    EXPECT_TRUE(second.wait_until([&](const Image& image) {
        return light_pixels(image) > 50 && image.at(empty_cursor) != kBlack;
    })) << "typed text not shown";
    EXPECT_TRUE(wait_for_board(board, 1s)) << "typing into the other window moved tiles";

    // And the first game still slides.
    for (auto [keysym, direction] : {std::pair{XK_Left, 3}, std::pair{XK_Right, 1}}) {
        Board slid = board;
        if (!slide(slid, direction)) continue;
        win().press_key(keysym);
        EXPECT_TRUE(win().wait_until([&](const Image& image) {
            auto shown = read_board(image);
            return shown && tile_count(*shown) == tile_count(slid) + 1;
        })) << "the first game took no arrow after the typing";
        break;
    }
}

TEST_F(TiloraWindow, QuitButtonEndsTheProcessWithStatusZero) {
    ASSERT_NO_FATAL_FAILURE(start());
    win().click(kMenuQuit);
    EXPECT_EQ(process().wait_exit(5s), std::optional<int>(0));
}

TEST_F(TiloraWindow, CloseRequestFromTheWindowManagerEndsTheProcessWithStatusZero) {
    ASSERT_NO_FATAL_FAILURE(start());
    win().click(kMenuSingle);
    wait_for_play_screen();
    ASSERT_FALSE(HasFailure());
    win().request_close();
    EXPECT_EQ(process().wait_exit(5s), std::optional<int>(0));
}

}  // namespace
}  // namespace gui::tilora
