// What the menu, play, game-over, connection and room screens do with events.
#include <gtest/gtest.h>

#include "support/scripted_random.h"
#include "support/linked_role.h"

namespace {

constexpr Point SINGLE{300, 230}, NETWORK{300, 330}, LOCAL{300, 430}, QUIT{300, 530};
constexpr Point RESTART{300, 200}, BACK{100, 200}, VEIL_RESTART{300, 480}, VEIL_BACK{300, 560};

class Screens : public ::testing::Test {
protected:
    Screens() : game(nullptr, std::make_unique<ScriptedRandom>()) {}
    GameTilora game;
};

TEST_F(Screens, MenuButtonsStartGamesOrOpenTheConnectionScreen) {
    game.connection_message = "old";
    game.handle_menu_event(Event::mouse_down(1), SINGLE);
    EXPECT_EQ(game.game_state, Screen::Playing);
    EXPECT_EQ(game.mode, PlayMode::Single);
    EXPECT_EQ(game.connection_message, "");

    game.game_state = Screen::Menu;
    game.handle_menu_event(Event::mouse_down(1), LOCAL);
    EXPECT_EQ(game.game_state, Screen::Playing);
    EXPECT_EQ(game.message, "玩家1: 使用方向键/WASD移动方块");

    game.game_state = Screen::Menu;
    game.nickname_box.text = "nick";
    game.ip_box.is_selected = true;
    game.connection_message = "kept";
    game.handle_menu_event(Event::mouse_down(1), NETWORK);
    EXPECT_EQ(game.game_state, Screen::Connect);
    EXPECT_EQ(game.nickname_box.text, "");
    EXPECT_FALSE(game.ip_box.is_selected);
    EXPECT_EQ(game.connection_message, "kept");
}

TEST_F(Screens, MenuIgnoresOtherButtonsKeysAndGaps) {
    for (const auto& [event, pos] : std::initializer_list<std::pair<Event, Point>>{
             {Event::mouse_down(3), SINGLE}, {Event::mouse_down(2), LOCAL}, {Event::mouse_down(1), {400, 230}},
             {Event::mouse_down(1), {300, 270}}, {Event::key_down(Key::Return), SINGLE}, {Event::mouse_down(3), QUIT}}) {
        game.handle_menu_event(event, pos);
        EXPECT_EQ(game.game_state, Screen::Menu);
        EXPECT_FALSE(game.quit_requested);
    }
    game.handle_menu_event(Event::mouse_down(1), QUIT);
    EXPECT_TRUE(game.quit_requested);
    EXPECT_EQ(game.game_state, Screen::Menu);
}

TEST_F(Screens, SinglePlayerArrowsAndLettersSlideButPlayerTwoInputDoesNothing) {
    game.reset(PlayMode::Single);
    game.game_state = Screen::Playing;
    const std::pair<Key, Board> keys[] = {
        {Key::Left, {{{2, 0, 0, 0}}}}, {Key::A, {{{2, 0, 0, 0}}}}, {Key::Right, {{{0, 0, 0, 2}}}},
        {Key::D, {{{0, 0, 0, 2}}}},    {Key::Up, {{{0, 2, 0, 0}}}}, {Key::W, {{{0, 2, 0, 0}}}},
        {Key::Down, {}},               {Key::S, {}},
    };
    for (const auto& [key, expected_top] : keys) {
        game.board = {{{0, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
        game.handle_play_event(Event::key_down(key), {0, 0});
        if (key == Key::Down || key == Key::S)
            EXPECT_EQ(game.board[3][1], 2) << static_cast<int>(key);
        else if (key == Key::Up || key == Key::W)
            EXPECT_EQ(game.board[0][1], 2) << static_cast<int>(key);
        else
            EXPECT_EQ(game.board[1], (expected_top[0])) << static_cast<int>(key);
    }
    const Board before = game.board;
    game.handle_play_event(Event::key_down(Key::Digit2, "2"), {0, 0});
    game.handle_play_event(Event::mouse_down(1), {100, 300});
    EXPECT_EQ(game.board, before);
    EXPECT_FALSE(game.selected_cell);
}

TEST_F(Screens, LocalTwoPlayerTurnsThroughTheScreen) {
    game.reset(PlayMode::Dual);
    game.game_state = Screen::Playing;
    game.board = {{{0, 2, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
    game.handle_play_event(Event::key_down(Key::Digit4, "4"), {0, 0});  // player 1's turn: ignored
    game.handle_play_event(Event::mouse_down(1), {100, 300});
    EXPECT_FALSE(game.selected_cell);

    game.handle_play_event(Event::key_down(Key::Left), {0, 0});
    EXPECT_EQ(game.player_turn, 2);
    game.handle_play_event(Event::key_down(Key::D), {0, 0});  // player 2's turn: W, A, S, D ignored
    EXPECT_EQ(game.board[0][0], 2);

    game.handle_play_event(Event::key_down(Key::Digit2, "2"), {0, 0});  // nothing selected yet
    EXPECT_EQ(game.player_turn, 2);
    game.handle_play_event(Event::mouse_down(3), {100, 300});  // right click selects too
    EXPECT_FALSE(game.selected_cell);                          // (0, 0) holds the 2
    game.handle_play_event(Event::mouse_down(2), {600 - 80, 700});
    EXPECT_EQ(game.selected_cell, (Cell{3, 3}));
    game.handle_play_event(Event::key_down(Key::Other, "2"), {0, 0});
    game.handle_play_event(Event::key_down(Key::Other, "4"), {0, 0});
    EXPECT_EQ(game.board[3][3], 0);
    game.handle_play_event(Event::key_down(Key::Digit4, "4"), {0, 0});
    EXPECT_EQ(game.board[3][3], 4);
    EXPECT_EQ(game.player_turn, 1);
}

TEST_F(Screens, PlayButtonsRestartAndGoBack) {
    struct Case {
        PlayMode mode;
        bool connected;
        Screen back_to;
    } cases[] = {{PlayMode::Single, false, Screen::Menu},
                 {PlayMode::Dual, false, Screen::Menu},
                 {PlayMode::Dual, true, Screen::Room},
                 {PlayMode::Single, true, Screen::Menu}};
    for (const auto& c : cases) {
        game.reset(c.mode);
        set_linked(game, c.connected);
        game.game_state = Screen::Playing;
        game.score = 40;
        game.handle_play_event(Event::mouse_down(1), RESTART);
        EXPECT_EQ(game.game_state, Screen::Playing);
        EXPECT_EQ(game.score, 0);
        EXPECT_EQ(game.mode, c.mode);
        game.handle_play_event(Event::mouse_down(1), BACK);
        EXPECT_EQ(game.game_state, c.back_to) << play_mode_text(c.mode) << c.connected;

        game.game_state = Screen::GameOver;
        game.handle_game_over_event(Event::mouse_down(1), RESTART);  // small buttons are gone
        game.handle_game_over_event(Event::key_down(Key::Left), {0, 0});
        EXPECT_EQ(game.game_state, Screen::GameOver);
        game.handle_game_over_event(Event::mouse_down(1), VEIL_BACK);
        EXPECT_EQ(game.game_state, c.back_to);
        game.game_state = Screen::GameOver;
        game.handle_game_over_event(Event::mouse_down(3), VEIL_RESTART);
        EXPECT_EQ(game.game_state, Screen::GameOver);
        game.handle_game_over_event(Event::mouse_down(1), VEIL_RESTART);
        EXPECT_EQ(game.game_state, Screen::Playing);
        set_linked(game, false);
    }
}

TEST_F(Screens, ConnectionScreenFocusTypingAndCancel) {
    game.game_state = Screen::Connect;
    game.handle_connect_event(Event::key_down(Key::A, "a"), {0, 0});
    EXPECT_EQ(game.nickname_box.text, "");  // nothing focused
    game.handle_connect_event(Event::mouse_down(1), {100, 220});
    game.handle_connect_event(Event::key_down(Key::A, "a"), {0, 0});
    game.handle_connect_event(Event::mouse_down(3), {100, 320});  // right click: focus stays
    game.handle_connect_event(Event::key_down(Key::Other, "b"), {0, 0});
    EXPECT_EQ(game.nickname_box.text, "ab");
    game.handle_connect_event(Event::mouse_down(1), {100, 320});
    EXPECT_FALSE(game.nickname_box.is_selected);
    game.handle_connect_event(Event::key_down(Key::Other, "1"), {0, 0});
    game.handle_connect_event(Event::key_down(Key::Return), {0, 0});
    EXPECT_EQ(game.ip_box.text, "1");
    EXPECT_FALSE(game.ip_box.is_selected);
    EXPECT_EQ(game.game_state, Screen::Connect);  // Return does not join

    game.handle_connect_event(Event::mouse_down(1), {100, 320});
    game.handle_connect_event(Event::mouse_down(1), {300, 640});  // a button takes the focus away
    EXPECT_FALSE(game.ip_box.is_selected);
    game.connection_message = "连接失败：无响应";
    game.handle_connect_event(Event::mouse_down(1), {370, 630});
    EXPECT_EQ(game.game_state, Screen::Menu);
    EXPECT_EQ(game.connection_message, "");
    EXPECT_EQ(game.nickname_box.text, "ab");
}

TEST_F(Screens, JoinWithABlankAddressShowsTheNoticeAndConnectsNowhere) {
    game.game_state = Screen::Connect;
    game.ip_box.text = "   ";
    game.handle_connect_event(Event::mouse_down(1), {230, 630});
    EXPECT_EQ(game.connection_message, "请输入服务器IP");
    EXPECT_EQ(game.game_state, Screen::Connect);
    EXPECT_FALSE(game.role().link());
    EXPECT_EQ(game.notice_timers.pending(), 1u);
}

TEST_F(Screens, RoomButtonsUseTheSeatsStartAndLeave) {
    game.game_state = Screen::Room;
    game.player_id = "me";
    game.players = Json{{"0", Json::array({"me"})}, {"1", nullptr}, {"2", nullptr}};
    game.handle_room_event(Event::mouse_down(1), {450, 320});
    EXPECT_TRUE(seat_holds(game.players, "1", "me"));
    game.handle_room_event(Event::mouse_down(3), {450, 440});
    EXPECT_TRUE(seat_free(game.players, "2"));
    game.handle_room_event(Event::key_down(Key::Return), {450, 440});
    game.handle_room_event(Event::mouse_down(1), {300, 640});
    EXPECT_EQ(game.room_message, "需要满2人才能开始游戏");
    EXPECT_EQ(game.game_state, Screen::Room);
    game.handle_room_event(Event::mouse_down(1), {300, 560});
    EXPECT_EQ(game.game_state, Screen::Menu);
    EXPECT_TRUE(game.players.empty());
}

}  // namespace
