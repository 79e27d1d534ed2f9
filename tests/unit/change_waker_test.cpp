// A change of the record by another thread ends the frame loop's idle wait, without the
// writer doing anything but holding the guard.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "app/frame_loop.h"
#include "app/window.h"
#include "game_tilora.h"
#include "support/scripted_random.h"
#include "support/test_fonts.h"

namespace {

class ChangeWakerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        std::string error;
        Fonts* fonts = load_test_fonts(error);
        ASSERT_NE(fonts, nullptr) << error;
        Result<std::unique_ptr<Window>> opened = Window::open("wake", SCREEN_WIDTH, SCREEN_HEIGHT, std::nullopt);
        ASSERT_TRUE(opened) << opened.reason();
        window = std::move(opened.value());
        game = std::make_unique<GameTilora>(fonts, std::make_unique<ScriptedRandom>());
        screens = std::make_unique<Screens>(fonts);
    }
    void TearDown() override {
        screens.reset();
        game.reset();
        window.reset();
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    }

    // Events in SDL's queue that the screens never see: the waker's.
    static int queued_wake_events() {
        SDL_PumpEvents();
        return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_USEREVENT, SDL_LASTEVENT);
    }
    void change_from_another_thread(int times) {
        std::thread([&] {
            for (int i = 0; i < times; ++i) MutexLock lock(game->guard);
        }).join();
    }

    std::unique_ptr<Window> window;
    std::unique_ptr<GameTilora> game;
    std::unique_ptr<Screens> screens;
};

TEST_F(ChangeWakerTest, AChangeByAnotherThreadEndsALongIdleWaitAndIsShown) {
    ChangeWaker waker(game->guard);
    FrameLoop loop(nullptr, FrameLoop::steady_seconds, 60, 10.0);
    for (int i = 0; i < 10 && !loop.idle(); ++i) loop.run_frame(*game, *screens, *window);
    ASSERT_TRUE(loop.idle());

    // Late enough to land in the wait past the pacing point; if nothing woke the loop,
    // it would wait the whole 10 s and report that nothing did.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        MutexLock lock(game->guard);
        game->game_state = Screen::Room;
    });
    loop.wait_for_next_frame(*window);
    writer.join();
    EXPECT_TRUE(loop.woken());
    loop.run_frame(*game, *screens, *window);
    EXPECT_FALSE(loop.idle()) << "the frame after the wake-up shows the change";
}

TEST_F(ChangeWakerTest, OneEventForAnyNumberOfOtherThreadsChangesNoneForTheLoopsOwn) {
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    {
        ChangeWaker waker(game->guard);
        {
            MutexLock lock(game->guard);  // the frame loop's own thread
        }
        EXPECT_EQ(queued_wake_events(), 0) << "the loop's own changes";
        change_from_another_thread(5);
        EXPECT_EQ(queued_wake_events(), 1) << "five changes, one pending event";
        window->take_input();
        EXPECT_EQ(queued_wake_events(), 0) << "taken with the frame's input";
        change_from_another_thread(1);
        EXPECT_EQ(queued_wake_events(), 1) << "a change after the frame's input wakes again";
        window->take_input();
    }
    change_from_another_thread(1);
    EXPECT_EQ(queued_wake_events(), 0) << "after the waker is gone";
}

}  // namespace
