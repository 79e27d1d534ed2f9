// What the record hands to the keeper and takes back: games on one machine in progress,
// the best score, the last room; never a networked game, never the same state twice.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "support/scripted_random.h"
#include "support/linked_role.h"
#include "screens/screen_table.h"

namespace {

const Point SINGLE{300, 230}, NETWORK{300, 330}, LOCAL{300, 430}, BACK{110, 200};

class KeptRecord : public ::testing::Test {
protected:
    KeptRecord() : game(nullptr, std::make_unique<ScriptedRandom>()), lock(game.lock_record()) {}

    void click(Point at) {
        const Event press = Event::mouse_down(1);
        switch (game.game_state) {
            case Screen::Menu: screens.menu.handle(game, screens.connection, press, at); break;
            case Screen::Playing: screens.play.handle(game, press, at); break;
            case Screen::GameOver: screens.game_over.handle(game, press, at); break;
            default: FAIL() << "no screen for the click";
        }
    }
    void key(Key k) { screens.play.handle(game, Event::key_down(k), {0, 0}); }

    GameTilora game;
    Screens screens{nullptr};
    std::unique_lock<Mutex> lock;
};

TEST_F(KeptRecord, SingleGameIsKeptAtEverySlideAndResumedFromTheMenu) {
    click(SINGLE);
    game.board = {{{2, 2, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
    key(Key::Left);
    ASSERT_TRUE(game.kept.single);
    EXPECT_EQ(game.kept.single->board, game.board);
    EXPECT_EQ(game.kept.single->score, 4);
    EXPECT_EQ(game.kept.best, 4);

    const Board played = game.board;
    click(BACK);
    game.reset(PlayMode::Single);  // whatever the record holds meanwhile
    click(SINGLE);
    EXPECT_EQ(game.game_state, Screen::Playing);
    EXPECT_EQ(game.board, played);
    EXPECT_EQ(game.score, 4);
    EXPECT_EQ(game.message, "使用方向键/WASD移动方块");
}

TEST_F(KeptRecord, LocalGameComesBackWithTurnSelectionAndPrompt) {
    click(LOCAL);
    game.board = {{{2, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 4}}};
    key(Key::Right);
    screens.play.handle(game, Event::mouse_down(3), {150, 250});  // cell (0, 1)
    ASSERT_TRUE(game.kept.dual);
    const KeptGame kept = *game.kept.dual;
    EXPECT_EQ(kept.player_turn, 2);
    EXPECT_EQ(kept.selected_cell, (std::pair{0, 1}));

    GameTilora fresh(nullptr, std::make_unique<ScriptedRandom>());
    auto fresh_lock = fresh.lock_record();
    fresh.take_kept(game.kept);
    screens.menu.handle(fresh, screens.connection, Event::mouse_down(1), LOCAL);
    EXPECT_EQ(fresh.board, game.board);
    EXPECT_EQ(fresh.player_turn, 2);
    EXPECT_EQ(fresh.selected_cell, (Cell{0, 1}));
    EXPECT_EQ(fresh.message, "玩家2: 已选择位置, 按2/4放置数字");
    EXPECT_EQ(fresh.mode, PlayMode::Dual);
}

TEST_F(KeptRecord, FinishedGameIsDroppedAndTheMenuStartsANewOne) {
    click(SINGLE);
    // Full, no equal neighbours after the slide and its new tile.
    game.board = {{{4, 2, 4, 2}, {2, 4, 2, 4}, {4, 2, 4, 2}, {4, 2, 4, 0}}};
    key(Key::Right);
    ASSERT_EQ(game.game_state, Screen::GameOver);
    EXPECT_FALSE(game.kept.single);
    click({300, 565});  // 返回菜单 on the veil
    click(SINGLE);
    EXPECT_EQ(game.score, 0);
}

TEST_F(KeptRecord, BestOnlyGrowsAndSurvivesRestart) {
    game.take_kept(KeptState{std::nullopt, std::nullopt, 100, "", ""});
    click(SINGLE);
    game.board = {{{2, 2, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
    key(Key::Left);
    EXPECT_EQ(game.kept.best, 100);
    game.score = 200;
    game.board = {{{4, 4, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
    key(Key::Left);
    EXPECT_EQ(game.kept.best, 208);
    click({310, 200});  // 重新开始
    EXPECT_EQ(game.score, 0);
    EXPECT_EQ(game.kept.best, 208);
}

TEST_F(KeptRecord, NetworkedGameIsNotKept) {
    click(SINGLE);
    const KeptState before = game.kept;
    // A game that arrived over the network: not started from this machine's menu.
    game.playing_local = false;
    game.reset(PlayMode::Dual);
    game.game_state = Screen::Playing;
    set_linked(game, true);
    game.board = {{{2, 2, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
    key(Key::Left);
    EXPECT_EQ(game.kept, before);
    // Its link lost, the machine plays both seats, but still not a game of its own.
    set_linked(game, false);
    key(Key::Left);
    EXPECT_EQ(game.kept, before);
}

TEST_F(KeptRecord, NetworkMenuFillsTheBoxesWithTheLastRoom) {
    game.take_kept(KeptState{std::nullopt, std::nullopt, 0, "小明", "10.0.0.9:900"});
    screens.connection.nickname_box.text = "typed before";
    screens.connection.nickname_box.is_selected = true;
    click(NETWORK);
    EXPECT_EQ(game.game_state, Screen::Connect);
    EXPECT_EQ(screens.connection.nickname_box.text, "小明");
    EXPECT_EQ(screens.connection.ip_box.text, "10.0.0.9:900");
    EXPECT_FALSE(screens.connection.nickname_box.is_selected);
    EXPECT_FALSE(screens.connection.ip_box.is_selected);
}

// The size goes with every state handed over after it; a size a window manager forced
// past the window's limits is not kept, as a file holding it would no longer read.
TEST_F(KeptRecord, WindowSizeIsKeptWithTheGamesWhenTheFileCanHoldIt) {
    game.keep_window_size({450, 900});
    EXPECT_EQ(game.kept.window_size, (Point{450, 900}));
    for (const Point beyond : {Point{149, 900}, Point{450, 192}, Point{16385, 900}, Point{0, 0}}) {
        game.keep_window_size(beyond);
        EXPECT_EQ(game.kept.window_size, (Point{450, 900})) << beyond.x << " x " << beyond.y;
    }
    click(SINGLE);
    game.board = {{{2, 2, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
    key(Key::Left);
    ASSERT_TRUE(game.kept.single);
    const DecodedKept written = decode_kept(encode_kept(game.kept));
    ASSERT_TRUE(written.state) << written.fault;
    EXPECT_EQ(written.state->window_size, (Point{450, 900}));
}

TEST_F(KeptRecord, NothingIsWrittenWhenNothingChanged) {
    std::error_code ignored;
    const auto folder = std::filesystem::temp_directory_path() / ("kept-record-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    {
        Keeper keeper(folder.string());
        game.keeper = &keeper;
        click(SINGLE);
        game.board = {{{2, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
        game.keep();
        game.keep_window_size({600, 770});
        ASSERT_TRUE(keeper.flush(std::chrono::seconds(5)));
        const std::uint64_t before = keeper.writes();
        EXPECT_GE(before, 1u);
        key(Key::Left);  // moves nothing
        key(Key::Up);
        screens.play.handle(game, Event::mouse_down(1), {300, 500});  // a click on the board
        game.keep_window_size({600, 770});  // the window's size as it was
        ASSERT_TRUE(keeper.flush(std::chrono::seconds(5)));
        EXPECT_EQ(keeper.writes(), before);
        game.keeper = nullptr;
    }
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace
