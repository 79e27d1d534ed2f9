// One frame at a time through the real frame function, with injected input and clock.
#include "app/frame_loop.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "game_tilora.h"
#include "support/scripted_random.h"
#include "support/test_fonts.h"

namespace {

// Drives the real FrameLoop one frame at a time with a real GameTilora and Screens, painting into
// an off-screen SDL surface. Before a test body runs, SetUp floods the canvas with MARKER, so a
// pixel that a frame painted can be told from one it left alone. frame() hands run_frame a sampler
// that returns a fixed mouse point and event list, standing in for the platform. The tests then
// look at the game record, at loop.running() and at single pixels. The readout test also injects
// the clock, which makes the averaged times exact.
constexpr Color MARKER{1, 2, 3};

struct SurfaceDeleter {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};

class FrameLoopTest : public WithTestFonts {
protected:
    // Unscripted draws deal every new tile as a 2 on the first empty cell.
    std::unique_ptr<GameTilora> game = std::make_unique<GameTilora>(nullptr, std::make_unique<ScriptedRandom>());
    Screens screens{nullptr};
    // Declared before the canvas, which takes the raw pointer: members are destroyed in reverse
    // order, so the surface is freed only after the canvas has gone.
    std::unique_ptr<SDL_Surface, SurfaceDeleter> surface{
        SDL_CreateRGBSurfaceWithFormat(0, SCREEN_WIDTH, SCREEN_HEIGHT, 32, SDL_PIXELFORMAT_ARGB8888)};
    Canvas screen{surface.get()};

    void SetUp() override { screen.fill(MARKER); }

    void frame(FrameLoop& loop, Point mouse, std::vector<Event> events) {
        loop.run_frame(*game, screens, screen, [&] { return FrameInput{mouse, events}; });
    }

    // The right and bottom edges are exclusive, so an area of zero width or height counts 0.
    int pixels_not(Color color, Rect area) const {
        int n = 0;
        for (int y = area.y; y < area.y + area.h; ++y)
            for (int x = area.x; x < area.x + area.w; ++x) n += !(screen.pixel(x, y) == color);
        return n;
    }
};

Board two_twos_in_the_top_row() {
    Board board{};
    board[0][0] = 2;
    board[0][1] = 2;
    return board;
}

TEST_F(FrameLoopTest, QuitStillLetsTheRestOfTheFrameRun) {
    game->game_state = Screen::Playing;
    game->board = two_twos_in_the_top_row();
    FrameLoop loop(nullptr);
    ASSERT_TRUE(loop.running());

    // QUIT comes first on purpose: a loop that stopped at it would leave the two 2s unmerged and
    // the score at 0.
    frame(loop, {0, 0}, {Event::quit(), Event::key_down(Key::Left)});

    EXPECT_FALSE(loop.running());
    EXPECT_EQ(game->board[0][0], 4) << "the key after QUIT is handled";
    EXPECT_EQ(game->score, 4);
    EXPECT_EQ(screen.pixel(595, 765), BACKGROUND_COLOR) << "the frame is painted";
}

TEST_F(FrameLoopTest, ClickOnSinglePlayerRoutesTheNextKeyToThePlayScreen) {
    ASSERT_EQ(game->game_state, Screen::Menu);
    FrameLoop loop(nullptr);

    // The click changes the screen between two events of one frame, so the screen has to be looked
    // up for each event. Looked up once per frame, it would send the arrow to the menu.
    frame(loop, {300, 230}, {Event::mouse_down(1), Event::key_down(Key::Left)});

    // reset dealt 2s on (0,0) and (0,1); the arrow merged them in the same frame.
    EXPECT_EQ(game->game_state, Screen::Playing);
    EXPECT_EQ(game->score, 4);
    EXPECT_EQ(game->board[0][0], 4);
    EXPECT_TRUE(loop.running());
    EXPECT_EQ(screen.pixel(595, 765), BACKGROUND_COLOR) << "the new screen is painted";
}

TEST_F(FrameLoopTest, EveryClickOfAFrameIsTestedAtTheOneSample) {
    FrameLoop loop(nullptr);
    // The first click opens the connection screen from "双人联机"; the second one, at the
    // same sample, lands in the address box there.
    frame(loop, {300, 330}, {Event::mouse_down(1), Event::mouse_down(1)});
    EXPECT_EQ(game->game_state, Screen::Connect);
    // The address box is only on the screen that the first click opened, so its selection proves
    // the second click went there.
    EXPECT_TRUE(screens.connection.ip_box.is_selected);
    EXPECT_FALSE(screens.connection.nickname_box.is_selected);
    EXPECT_EQ(screen.pixel(5, 765), MENU_BG_COLOR);
}

TEST_F(FrameLoopTest, QuitButtonEndsTheLoopAfterItsFrame) {
    FrameLoop loop(nullptr);
    // The button 3 press after the quitting click must not keep the loop alive.
    frame(loop, {300, 530}, {Event::mouse_down(1), Event::mouse_down(3)});
    EXPECT_FALSE(loop.running());
    EXPECT_EQ(screen.pixel(5, 765), MENU_BG_COLOR);
}

TEST_F(FrameLoopTest, StateWithoutAScreenHandlesAndPaintsNothingButTheReadout) {
    game->game_state = static_cast<Screen>(7);
    game->board = two_twos_in_the_top_row();
    FrameLoop loop(fonts->warn_font.get());

    frame(loop, {300, 230}, {Event::key_down(Key::Left), Event::mouse_down(1), Event::quit()});

    EXPECT_FALSE(loop.running()) << "QUIT still ends the loop";
    EXPECT_EQ(game->game_state, static_cast<Screen>(7));
    // A handled Left would have left a 4 at (0,0).
    EXPECT_EQ(game->board, two_twos_in_the_top_row());
    // Rendering the same text in the same font gives the exact size of the readout, whatever time
    // was measured.
    const ImagePtr readout = fonts->warn_font->render(loop.reading(), TEXT_COLOR);
    ASSERT_TRUE(readout);
    const Rect at{10, 10, readout->width(), readout->height()};
    EXPECT_GT(pixels_not(MARKER, at), 0) << "the readout is drawn at (10, 10)";
    // The first strip is everything below the readout and the second everything to its right. Both
    // must still be pure MARKER.
    EXPECT_EQ(pixels_not(MARKER, {0, at.y + at.h, SCREEN_WIDTH, SCREEN_HEIGHT - at.y - at.h}), 0);
    EXPECT_EQ(pixels_not(MARKER, {at.x + at.w, 0, SCREEN_WIDTH - at.x - at.w, SCREEN_HEIGHT}), 0);
}

TEST_F(FrameLoopTest, ReadoutAveragesSixtyFramesStartingWithTheFirst) {
    // Each frame reads the clock at its start and after painting; frame k lasts spans[k].
    std::vector<double> spans_ms(1, 6.0);          // frame 1
    spans_ms.insert(spans_ms.end(), 60, 3.0);      // frames 2 to 61
    spans_ms.insert(spans_ms.end(), 60, 1.5);      // frames 62 to 121
    std::size_t reads = 0;
    // Even reads are frame starts and odd reads are frame ends. Read 2 gives k = 1 and 0.1 s, and
    // read 3 gives 0.1 + 0.003 s, a span of 3 ms. A third read in a frame would shift all later
    // spans.
    auto clock = [&] {
        const std::size_t k = reads / 2;
        const double start = 0.1 * static_cast<double>(k);
        return (reads++ % 2 == 0) ? start : start + spans_ms[k] / 1000.0;
    };
    FrameLoop loop(fonts->warn_font.get(), clock);

    std::vector<std::string> readings;
    for (std::size_t k = 0; k < spans_ms.size(); ++k) {
        frame(loop, {0, 0}, {});
        readings.push_back(loop.reading());
    }
    // The reading changes at indexes 0, 60 and 120 and holds in between. Frame 1 gives 6.0 / 60 =
    // 0.10, and frames 2 to 61 give 60 * 3.0 / 60 = 3.00.
    EXPECT_EQ(readings[0], "mspt: 0.10") << "the first frame's own time divided by 60";
    EXPECT_EQ(readings[59], "mspt: 0.10");
    EXPECT_EQ(readings[60], "mspt: 3.00") << "frame 61 averages frames 2 to 61";
    EXPECT_EQ(readings[119], "mspt: 3.00");
    EXPECT_EQ(readings[120], "mspt: 1.50");
}

TEST_F(FrameLoopTest, GuardIsReleasedBetweenFrames) {
    FrameLoop loop(nullptr);
    // Starts as true so that the test also fails if the sampler is never called.
    bool held_while_sampling = true;
    loop.run_frame(*game, screens, screen, [&] {
        held_while_sampling = !game->guard.try_lock();
        // Given back at once, so the rest of the frame finds the guard free.
        if (!held_while_sampling) game->guard.unlock();
        return FrameInput{};
    });
    EXPECT_FALSE(held_while_sampling) << "the platform is sampled without the record's guard";
    ASSERT_TRUE(game->guard.try_lock());
    game->guard.unlock();
}

}  // namespace
