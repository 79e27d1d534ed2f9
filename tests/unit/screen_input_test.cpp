// What the menu, play, game-over, connection and room screens do with events.
#include <gtest/gtest.h>

#include "support/scripted_random.h"
#include "support/linked_role.h"
#include "screens/screen_table.h"

namespace {

// Drives the screens' handle functions directly, with no window or frame loop. Each call passes
// the game, one event and the pointer's position, and the test then reads back the game and the
// screens' own fields. The tests pick the handler themselves, so they set game_state to match
// where an earlier step has not left it right. The points are positions inside the buttons they
// aim at, so a button that moves needs its point moved too.
constexpr Point SINGLE{300, 230}, NETWORK{300, 330}, LOCAL{300, 430}, QUIT{300, 530};
// RESTART and BACK aim at the small buttons of the play screen, the VEIL pair at those of the
// game-over screen.
constexpr Point RESTART{300, 200}, BACK{100, 200}, VEIL_RESTART{300, 480}, VEIL_BACK{300, 560};

// gtest builds the fixture anew for each test, so a game begins on the menu and nothing passes
// from one test to the next. The scripted random source keeps chance out of the results.
class ScreenInput : public ::testing::Test {
protected:
    ScreenInput() : game(nullptr, std::make_unique<ScriptedRandom>()) {}
    GameTilora game;
    Screens screens{nullptr};
};

TEST_F(ScreenInput, MenuButtonsStartGamesOrOpenTheConnectionScreen) {
    game.connection_message = "old";
    screens.menu.handle(game, screens.connection, Event::mouse_down(1), SINGLE);
    EXPECT_EQ(game.game_state, Screen::Playing);
    EXPECT_EQ(game.mode, PlayMode::Single);
    EXPECT_EQ(game.connection_message, "");

    game.game_state = Screen::Menu;
    screens.menu.handle(game, screens.connection, Event::mouse_down(1), LOCAL);
    EXPECT_EQ(game.game_state, Screen::Playing);
    EXPECT_EQ(game.message, "玩家1: 使用方向键/WASD移动方块");

    game.game_state = Screen::Menu;
    // Traces of an earlier visit: opening the connection screen must drop the typed name and the
    // focus but leave the message alone, whereas the single-player start above cleared it.
    screens.connection.nickname_box.text = "nick";
    screens.connection.ip_box.is_selected = true;
    game.connection_message = "kept";
    screens.menu.handle(game, screens.connection, Event::mouse_down(1), NETWORK);
    EXPECT_EQ(game.game_state, Screen::Connect);
    EXPECT_EQ(screens.connection.nickname_box.text, "");
    EXPECT_FALSE(screens.connection.ip_box.is_selected);
    EXPECT_EQ(game.connection_message, "kept");
}

TEST_F(ScreenInput, MenuIgnoresOtherButtonsKeysAndGaps) {
    // Each pair misses for one reason: another mouse button on a real button, a left click beside
    // a button at (400, 230) or between two at (300, 270), or a key press while the pointer is on
    // a button.
    for (const auto& [event, pos] : std::initializer_list<std::pair<Event, Point>>{
             {Event::mouse_down(3), SINGLE}, {Event::mouse_down(2), LOCAL}, {Event::mouse_down(1), {400, 230}},
             {Event::mouse_down(1), {300, 270}}, {Event::key_down(Key::Return), SINGLE}, {Event::mouse_down(3), QUIT}}) {
        screens.menu.handle(game, screens.connection, event, pos);
        EXPECT_EQ(game.game_state, Screen::Menu);
        EXPECT_FALSE(game.quit_requested);
    }
    // The same point as the right click above, so it was the mouse button and not the position
    // that made that one miss. Quitting only sets a flag; the screen stays the menu.
    screens.menu.handle(game, screens.connection, Event::mouse_down(1), QUIT);
    EXPECT_TRUE(game.quit_requested);
    EXPECT_EQ(game.game_state, Screen::Menu);
}

TEST_F(ScreenInput, SinglePlayerArrowsAndLettersSlideButPlayerTwoInputDoesNothing) {
    game.reset(PlayMode::Single);
    game.game_state = Screen::Playing;
    const std::pair<Key, Board> keys[] = {
        {Key::Left, {{{2, 0, 0, 0}}}}, {Key::A, {{{2, 0, 0, 0}}}}, {Key::Right, {{{0, 0, 0, 2}}}},
        {Key::D, {{{0, 0, 0, 2}}}},    {Key::Up, {{{0, 2, 0, 0}}}}, {Key::W, {{{0, 2, 0, 0}}}},
        {Key::Down, {}},               {Key::S, {}},
    };
    for (const auto& [key, expected_top] : keys) {
        // Set afresh for each key, since the last slide moved the tile. From row 1, column 1 the 2
        // can go all four ways, so a key that did nothing would show.
        game.board = {{{0, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
        screens.play.handle(game, Event::key_down(key), {0, 0});
        // Up and down take the tile out of row 1, so the check looks in column 1 of the edge row.
        // Sideways the whole of row 1 has to match.
        if (key == Key::Down || key == Key::S)
            EXPECT_EQ(game.board[3][1], 2) << static_cast<int>(key);
        else if (key == Key::Up || key == Key::W)
            EXPECT_EQ(game.board[0][1], 2) << static_cast<int>(key);
        else
            EXPECT_EQ(game.board[1], (expected_top[0])) << static_cast<int>(key);
    }
    // A digit and a click on a cell are player 2's way to place a tile; in single mode neither may
    // change the board or the selection.
    const Board before = game.board;
    screens.play.handle(game, Event::key_down(Key::Digit2, "2"), {0, 0});
    screens.play.handle(game, Event::mouse_down(1), {100, 300});
    EXPECT_EQ(game.board, before);
    EXPECT_FALSE(game.selected_cell);
}

TEST_F(ScreenInput, LocalTwoPlayerTurnsThroughTheScreen) {
    game.reset(PlayMode::Dual);
    game.game_state = Screen::Playing;
    // The 2 stands in column 1 so that Left really moves it, to (0, 0), and passes the turn to
    // player 2.
    game.board = {{{0, 2, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
    screens.play.handle(game, Event::key_down(Key::Digit4, "4"), {0, 0});  // player 1's turn: ignored
    screens.play.handle(game, Event::mouse_down(1), {100, 300});
    EXPECT_FALSE(game.selected_cell);

    screens.play.handle(game, Event::key_down(Key::Left), {0, 0});
    EXPECT_EQ(game.player_turn, 2);
    screens.play.handle(game, Event::key_down(Key::D), {0, 0});  // player 2's turn: W, A, S, D ignored
    EXPECT_EQ(game.board[0][0], 2);

    // Without a selected cell the digit places nothing and does not use up the turn.
    screens.play.handle(game, Event::key_down(Key::Digit2, "2"), {0, 0});  // nothing selected yet
    EXPECT_EQ(game.player_turn, 2);
    screens.play.handle(game, Event::mouse_down(3), {100, 300});  // right click selects too
    EXPECT_FALSE(game.selected_cell);                          // (0, 0) holds the 2
    // The middle button selects as well. The point (520, 700) falls in the last row and column,
    // which is free, unlike the cell clicked just before.
    screens.play.handle(game, Event::mouse_down(2), {600 - 80, 700});
    EXPECT_EQ(game.selected_cell, (Cell{3, 3}));
    // The key decides, not the text it carries: Key::Other with "2" or "4" places nothing,
    // although a cell is selected.
    screens.play.handle(game, Event::key_down(Key::Other, "2"), {0, 0});
    screens.play.handle(game, Event::key_down(Key::Other, "4"), {0, 0});
    EXPECT_EQ(game.board[3][3], 0);
    // Digit4 fills the selected cell with a 4, and the turn goes back to player 1.
    screens.play.handle(game, Event::key_down(Key::Digit4, "4"), {0, 0});
    EXPECT_EQ(game.board[3][3], 4);
    EXPECT_EQ(game.player_turn, 1);
}

// Going back leads to the room only when the game is both two-player and connected; either of
// these alone leads to the menu. Restarting keeps the mode and clears the score.
TEST_F(ScreenInput, PlayButtonsRestartAndGoBack) {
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
        screens.play.handle(game, Event::mouse_down(1), RESTART);
        EXPECT_EQ(game.game_state, Screen::Playing);
        EXPECT_EQ(game.score, 0);
        EXPECT_EQ(game.mode, c.mode);
        screens.play.handle(game, Event::mouse_down(1), BACK);
        EXPECT_EQ(game.game_state, c.back_to) << play_mode_text(c.mode) << c.connected;

        game.game_state = Screen::GameOver;
        screens.game_over.handle(game, Event::mouse_down(1), RESTART);  // small buttons are gone
        screens.game_over.handle(game, Event::key_down(Key::Left), {0, 0});
        EXPECT_EQ(game.game_state, Screen::GameOver);
        screens.game_over.handle(game, Event::mouse_down(1), VEIL_BACK);
        EXPECT_EQ(game.game_state, c.back_to);
        // VEIL_BACK has just left this screen, so the state is put back. The right click comes
        // first to show that it is ignored at the very point where the left click then restarts.
        game.game_state = Screen::GameOver;
        screens.game_over.handle(game, Event::mouse_down(3), VEIL_RESTART);
        EXPECT_EQ(game.game_state, Screen::GameOver);
        screens.game_over.handle(game, Event::mouse_down(1), VEIL_RESTART);
        EXPECT_EQ(game.game_state, Screen::Playing);
        // The same game serves the next case, so the link is taken off before that case's reset.
        set_linked(game, false);
    }
}

// Text goes to the focused box and comes from the event's text, not its key: "b" and "1" arrive
// with Key::Other and are still typed, unlike the digits on the play screen.
TEST_F(ScreenInput, ConnectionScreenFocusTypingAndCancel) {
    game.game_state = Screen::Connect;
    screens.connection.handle(game, Event::key_down(Key::A, "a"), {0, 0});
    EXPECT_EQ(screens.connection.nickname_box.text, "");  // nothing focused
    screens.connection.handle(game, Event::mouse_down(1), {100, 220});
    screens.connection.handle(game, Event::key_down(Key::A, "a"), {0, 0});
    screens.connection.handle(game, Event::mouse_down(3), {100, 320});  // right click: focus stays
    screens.connection.handle(game, Event::key_down(Key::Other, "b"), {0, 0});
    EXPECT_EQ(screens.connection.nickname_box.text, "ab");
    // A left click moves the focus, so the first box loses it and the next text lands in the
    // address.
    screens.connection.handle(game, Event::mouse_down(1), {100, 320});
    EXPECT_FALSE(screens.connection.nickname_box.is_selected);
    screens.connection.handle(game, Event::key_down(Key::Other, "1"), {0, 0});
    screens.connection.handle(game, Event::key_down(Key::Return), {0, 0});
    EXPECT_EQ(screens.connection.ip_box.text, "1");
    EXPECT_FALSE(screens.connection.ip_box.is_selected);
    EXPECT_EQ(game.game_state, Screen::Connect);  // Return does not join

    screens.connection.handle(game, Event::mouse_down(1), {100, 320});
    screens.connection.handle(game, Event::mouse_down(1), {300, 640});  // a button takes the focus away
    EXPECT_FALSE(screens.connection.ip_box.is_selected);
    game.connection_message = "连接失败：无响应";
    // Cancelling clears the message but keeps the typed name; it is opening the screen from the
    // menu that empties the box.
    screens.connection.handle(game, Event::mouse_down(1), {370, 630});
    EXPECT_EQ(game.game_state, Screen::Menu);
    EXPECT_EQ(game.connection_message, "");
    EXPECT_EQ(screens.connection.nickname_box.text, "ab");
}

TEST_F(ScreenInput, JoinWithABlankAddressShowsTheNoticeAndConnectsNowhere) {
    game.game_state = Screen::Connect;
    // Blanks alone count as no address. The screen stays, no link is made, and one notice timer is
    // left pending with the message.
    screens.connection.ip_box.text = "   ";
    screens.connection.handle(game, Event::mouse_down(1), {230, 630});
    EXPECT_EQ(game.connection_message, "请输入服务器IP");
    EXPECT_EQ(game.game_state, Screen::Connect);
    EXPECT_FALSE(game.role().link());
    EXPECT_EQ(game.notice_timers.pending(), 1u);
}

TEST_F(ScreenInput, RoomButtonsUseTheSeatsStartAndLeave) {
    game.game_state = Screen::Room;
    game.player_id = "me";
    // Seats "1" and "2" hold one id or null, while "0" holds a list, where the player begins.
    game.players = Json{{"0", Json::array({"me"})}, {"1", nullptr}, {"2", nullptr}};
    screens.room.handle(game, Event::mouse_down(1), {450, 320});
    EXPECT_TRUE(seat_holds(game.players, "1", "me"));
    // Neither a right click nor a key press with the pointer on seat "2" may take it.
    screens.room.handle(game, Event::mouse_down(3), {450, 440});
    EXPECT_TRUE(seat_free(game.players, "2"));
    screens.room.handle(game, Event::key_down(Key::Return), {450, 440});
    // Only one of the two seats is taken, so starting is refused with a message and the room stays
    // open.
    screens.room.handle(game, Event::mouse_down(1), {300, 640});
    EXPECT_EQ(game.room_message, "需要满2人才能开始游戏");
    EXPECT_EQ(game.game_state, Screen::Room);
    // Leaving empties the players as well as changing the screen.
    screens.room.handle(game, Event::mouse_down(1), {300, 560});
    EXPECT_EQ(game.game_state, Screen::Menu);
    EXPECT_TRUE(game.players.empty());
}

}  // namespace
