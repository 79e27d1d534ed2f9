// Every screen by keys and pads alone through the focus ring, player 2 by keys and pad,
// and swipes over the board.
#include <gtest/gtest.h>

#include <vector>

#include "screens/focus_ring.h"
#include "screens/screen_table.h"
#include "support/scripted_random.h"

namespace {

// Sends keys, pad buttons and mouse events straight to Screens::handle, without a frame loop, and
// checks what they do to the game record. key() and pad() wrap send(), ring() reads back where the
// focus ring stands, and playing() sets up a board in a chosen mode. Tests change game_state
// directly to jump between screens, and the ring counts that as entering a new screen. The
// scripted random source keeps the deals repeatable.
class Hands : public ::testing::Test {
protected:
    Hands() : game(nullptr, std::make_unique<ScriptedRandom>()) {}

    void send(const Event& event, Point mouse = {5, 765}) { screens.handle(game, event, mouse); }
    void key(Key key, std::string text = {}) { send(Event::key_down(key, std::move(text))); }
    void pad(Pad button) { send(Event::pad_down(button)); }
    std::optional<Rect> ring() { return focus_ring_place(screens, game); }

    // The reset has to come first: it deals tiles of its own, which would otherwise overwrite the
    // given board.
    void playing(PlayMode mode, Board board) {
        game.reset(mode);
        game.game_state = Screen::Playing;
        game.board = board;
    }

    GameTilora game;
    Screens screens{nullptr};
};

TEST_F(Hands, TabWalksEachScreenInReadingOrderBackTabWalksBackAndBothWrap) {
    // Put straight into the shown list, so the connection screen has one row and the ring one more
    // stop, between the address box and the create button.
    discovery::FoundRoom found;
    found.address = 0xC0A80117;
    game.found_rooms_shown = {found};  // as the painter left it
    const struct {
        Screen screen;
        std::vector<Rect> order;
    } cases[] = {
        {Screen::Menu,
         {screens.menu.single_player_btn.rect, screens.menu.network_play_btn.rect, screens.menu.local_dual_btn.rect, screens.menu.quit_btn.rect}},
        {Screen::Playing, {screens.play.menu_btn.rect, screens.play.restart_btn.rect}},
        {Screen::GameOver, {screens.game_over.restart_btn.rect, screens.game_over.menu_btn.rect}},
        {Screen::Connect,
         {screens.connection.nickname_box.rect, screens.connection.ip_box.rect, ConnectionScreen::found_room_row(0), screens.connection.create_room_btn.rect,
          screens.connection.connect_btn.rect, screens.connection.cancel_btn.rect}},
        {Screen::Room, {screens.room.seat1_btn.rect, screens.room.seat2_btn.rect, screens.room.menu_btn.rect, screens.room.start_btn.rect}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.screen));
        game.game_state = c.screen;
        // The last case left its ring showing on another screen, so this also proves that a ring
        // does not carry over.
        EXPECT_EQ(ring(), std::nullopt) << "no ring before a key moved it";
        // One Tab more than there are stops: on the menu with its four buttons, the fifth Tab has
        // k = 4, and 4 % 4 = 0 is the first button again.
        for (std::size_t k = 0; k <= c.order.size(); ++k) {
            key(Key::Tab);
            EXPECT_EQ(ring(), c.order[k % c.order.size()]) << "Tab " << k + 1;
        }
        // The extra Tab left the ring on the first stop, so one step back wraps to the last. A
        // second step lands on the one before it, which on a screen with two stops is the first
        // again.
        key(Key::BackTab);
        EXPECT_EQ(ring(), c.order.back()) << "back past the first";
        key(Key::BackTab);
        EXPECT_EQ(ring(), c.order[c.order.size() - 2]);
        EXPECT_EQ(game.game_state, c.screen) << "moving the ring presses nothing";
    }
}

TEST_F(Hands, EnterOrSpacePressWhatTheRingIsOnAndNothingWithoutIt) {
    key(Key::Return);
    key(Key::Space, " ");
    EXPECT_EQ(game.game_state, Screen::Menu);

    key(Key::Tab);
    key(Key::Return);
    EXPECT_EQ(game.game_state, Screen::Playing);
    EXPECT_EQ(game.mode, PlayMode::Single);
    EXPECT_EQ(ring(), std::nullopt) << "a new screen shows no ring";

    game.game_state = Screen::Menu;
    // The ring starts hidden, so the first Tab shows it on the single player button and the third
    // reaches the local dual one.
    for (int k = 0; k < 3; ++k) key(Key::Tab);
    key(Key::Space, " ");
    EXPECT_EQ(game.game_state, Screen::Playing);
    EXPECT_EQ(game.mode, PlayMode::Dual);

    game.game_state = Screen::Menu;
    // With no ring showing, BackTab enters from the end and lands on the quit button. Pressing
    // that sets quit_requested and leaves stopping to the caller.
    key(Key::BackTab);
    key(Key::Return);
    EXPECT_TRUE(game.quit_requested);
}

TEST_F(Hands, EscapeIsEachScreensBackButton) {
    // The menu maps to itself: there is nothing behind it, and Escape must not turn into a quit.
    const std::pair<Screen, Screen> cases[] = {
        {Screen::Menu, Screen::Menu},    {Screen::Playing, Screen::Menu}, {Screen::GameOver, Screen::Menu},
        {Screen::Connect, Screen::Menu}, {Screen::Room, Screen::Menu},
    };
    for (const auto& [from, to] : cases) {
        SCOPED_TRACE(static_cast<int>(from));
        game.game_state = from;
        key(Key::Escape);
        EXPECT_EQ(game.game_state, to);
        EXPECT_FALSE(game.quit_requested);
        // Escape has already moved the state, so it is put back to let B start from the same
        // screen.
        game.game_state = from;
        pad(Pad::B);
        EXPECT_EQ(game.game_state, to) << "B";
    }
}

TEST_F(Hands, ABoxTakesTypingWhileTheRingIsOnItAndEnterLeavesIt) {
    game.game_state = Screen::Connect;
    key(Key::Tab);
    // Moving the ring onto a box also selects it, so typing works without a separate press. Moving
    // on deselects it again.
    EXPECT_TRUE(screens.connection.nickname_box.is_selected);
    key(Key::Other, "a");
    // Space has two jobs. While a box is selected its text is typed, and only otherwise does it
    // press what the ring is on.
    key(Key::Space, " ");
    key(Key::Other, "b");
    EXPECT_EQ(screens.connection.nickname_box.text, "a b") << "Space types while a box takes text";

    key(Key::Tab);
    EXPECT_FALSE(screens.connection.nickname_box.is_selected);
    EXPECT_TRUE(screens.connection.ip_box.is_selected);
    key(Key::Return);
    EXPECT_FALSE(screens.connection.ip_box.is_selected) << "Enter leaves the box";
    EXPECT_EQ(ring(), screens.connection.ip_box.rect) << "and the ring stays";
    key(Key::Return);
    EXPECT_TRUE(screens.connection.ip_box.is_selected) << "Enter on a box left takes it again";

    key(Key::Tab);  // no room found: the create button
    EXPECT_EQ(ring(), screens.connection.create_room_btn.rect);
    EXPECT_FALSE(screens.connection.ip_box.is_selected);
    // From the create button the first Tab reaches connect and the second cancel. No box is
    // selected there, so Space presses again.
    key(Key::Tab);
    key(Key::Tab);
    key(Key::Space, " ");  // 取消
    EXPECT_EQ(game.game_state, Screen::Menu);
}

TEST_F(Hands, ARowOfARoomFoundPressedFillsTheAddress) {
    game.game_state = Screen::Connect;
    discovery::FoundRoom found;
    found.address = 0xC0A80117;
    found.answer.port = 1150;
    game.found_rooms_shown = {found};
    // The third stop is the row of the room found, after the nickname and address boxes.
    for (int k = 0; k < 3; ++k) key(Key::Tab);
    key(Key::Return);
    EXPECT_EQ(screens.connection.ip_box.text, found.address_text());
    // Pressing a row only fills in the address; connecting takes a press of its own.
    EXPECT_EQ(game.game_state, Screen::Connect);
}

TEST_F(Hands, AClickHidesTheRingAndTheNextTabStartsAfresh) {
    key(Key::Tab);
    key(Key::Tab);
    ASSERT_EQ(ring(), screens.menu.network_play_btn.rect);
    // This point hits no button, so the click does nothing but hide the ring. Had the old position
    // been kept, the next Tab would go to the third button and not the first.
    send(Event::mouse_down(1, {5, 5}), {5, 5});
    EXPECT_EQ(ring(), std::nullopt);
    key(Key::Tab);
    EXPECT_EQ(ring(), screens.menu.single_player_btn.rect);

    // A box chosen by the mouse: the ring goes on from it.
    game.game_state = Screen::Connect;
    const Point on_ip{screens.connection.ip_box.rect.x + 5, screens.connection.ip_box.rect.y + 5};
    send(Event::mouse_down(1, on_ip), on_ip);
    ASSERT_TRUE(screens.connection.ip_box.is_selected);
    // The mouse click hid the ring but selected the box. Stepping back therefore starts at the box
    // and gives the nickname box, where a fresh start would give the last stop.
    key(Key::BackTab);
    EXPECT_EQ(ring(), screens.connection.nickname_box.rect);
}

TEST_F(Hands, APadMovesAndPressesTheRingOffThePlayScreen) {
    // The menu is one line of stops, so Down and Right both step forward: three presses from a
    // hidden ring reach the third button. Up and Left both step back.
    pad(Pad::Down);
    pad(Pad::Down);
    pad(Pad::Right);
    EXPECT_EQ(ring(), screens.menu.local_dual_btn.rect);
    pad(Pad::Up);
    pad(Pad::Left);
    pad(Pad::Y);
    pad(Pad::Start);
    EXPECT_EQ(game.game_state, Screen::Menu) << "Y and Start do nothing on the menu";
    EXPECT_EQ(ring(), screens.menu.single_player_btn.rect);
    pad(Pad::A);
    EXPECT_EQ(game.game_state, Screen::Playing);
    EXPECT_EQ(game.mode, PlayMode::Single);

    game.game_state = Screen::GameOver;
    pad(Pad::Start);
    EXPECT_EQ(game.game_state, Screen::Playing) << "Start restarts from under the veil";
}

TEST_F(Hands, APadPlaysBothPlayersAndStartRestarts) {
    // Left moves the 2 from (1,1) to (1,0) and passes the turn to player 2, so the same D-pad now
    // moves the chosen cell.
    playing(PlayMode::Dual, {{{0, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}});
    pad(Pad::Left);
    EXPECT_EQ(game.board[1][0], 2) << "the D-pad slides on turn 1";
    ASSERT_EQ(game.player_turn, 2);
    EXPECT_EQ(ring(), std::nullopt) << "and never moves the ring";
    pad(Pad::Down);
    EXPECT_EQ(game.selected_cell, (Cell{0, 0})) << "the first press chooses the first empty cell";
    // The cell right below (0,0) holds the 2 just slid to (1,0). The choice goes to (1,1), the
    // nearest empty cell in that row, and does not jump on to (2,0).
    pad(Pad::Down);
    EXPECT_EQ(game.selected_cell, (Cell{1, 1})) << "the nearest below, the tile under it passed by";
    pad(Pad::Y);
    EXPECT_EQ(game.board[1][1], 4);
    EXPECT_EQ(game.player_turn, 1);

    // The row with 2 and 4 slides to the right edge and the turn passes again. The next press
    // starts a new choice at (0,0), and the one after it moves to (0,1).
    pad(Pad::Right);  // slides
    pad(Pad::Right);  // chooses (0, 0)
    pad(Pad::Right);
    pad(Pad::A);
    EXPECT_EQ(game.board[0][1], 2) << "A places a 2";

    pad(Pad::Start);
    EXPECT_EQ(game.score, 0);
    EXPECT_EQ(game.player_turn, 1);
    EXPECT_EQ(game.game_state, Screen::Playing);
}

TEST_F(Hands, PlayerTwoChoosesWithTheArrowsOnlyAndPlacesWithTwoOrFour) {
    playing(PlayMode::Dual, {{{2, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}});
    game.player_turn = 2;
    // These keys slide for player 1, so on player 2's turn they must not start a choice.
    key(Key::S);
    key(Key::D);
    EXPECT_FALSE(game.selected_cell) << "W, A, S and D stay player 1's";
    key(Key::Down);
    // (0,0) holds a tile, so the first empty cell in reading order is (0,1).
    EXPECT_EQ(game.selected_cell, (Cell{0, 1}));
    EXPECT_EQ(game.message, "玩家2: 已选择位置, 按2/4放置数字");
    // Down goes from (0,1) to (1,1), then Right goes to (1,2), where the 4 is placed.
    key(Key::Down);
    key(Key::Right);
    EXPECT_EQ(game.selected_cell, (Cell{1, 2}));
    key(Key::Digit4, "4");
    EXPECT_EQ(game.board[1][2], 4);
    EXPECT_EQ(game.player_turn, 1);
}

TEST_F(Hands, ASwipeOverTheBoardSlidesAndAPressThatStaysIsAClick) {
    // Cell (1, 1) spans 150..270 across and 370..490 down.
    const Point at{210, 430};
    struct Case {
        const char* name;
        Point from, to;
        int turn;
        std::optional<Cell> tile;  // where the 2 of (1, 1) ends up; none: it stays
    };
    // A cell is 120 pixels wide, so a quarter is 30: a move of 30 slides and one of 29 does not.
    // The larger part of the move gives the direction, but it must clearly outweigh the other: 90
    // against 10 does, 40 against 25 does not. The press has to begin on the board, while the
    // release may fall outside it, as in the left case that ends at x = 10.
    const Case cases[] = {
        {"right, a quarter of a cell", at, {at.x + 30, at.y}, 1, Cell{1, 3}},
        {"short of a quarter", at, {at.x + 29, at.y}, 1, {}},
        {"left, leaving the board", at, {at.x - 200, at.y + 20}, 1, Cell{1, 0}},
        {"up", at, {at.x + 10, at.y - 90}, 1, Cell{0, 1}},
        {"down", at, {at.x, at.y + 31}, 1, Cell{3, 1}},
        {"no clear direction", at, {at.x + 40, at.y + 25}, 1, {}},
        {"begun beside the board", {at.x, 150}, {at.x, 300}, 1, {}},
        {"on player 2's turn", at, {at.x + 100, at.y}, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set up anew for each case, since a slide moves the tile and passes the turn.
        playing(PlayMode::Dual, {{{0, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}});
        game.player_turn = c.turn;
        send(Event::mouse_down(1, c.from), c.from);
        send(Event::mouse_up(1, c.to), c.to);
        const Cell end = c.tile.value_or(Cell{1, 1});
        EXPECT_EQ(game.board[end.first][end.second], 2);
        // A slide that moved the tile hands the turn to player 2. A refused gesture must leave the
        // turn as it was.
        EXPECT_EQ(game.player_turn, c.tile ? 2 : c.turn);
    }

    // Player 2's click on a cell still chooses it, however the release falls.
    playing(PlayMode::Dual, {{{0, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}});
    game.player_turn = 2;
    const Point cell{340, 300};  // (0, 2)
    send(Event::mouse_down(1, cell), cell);
    send(Event::mouse_up(1, cell), cell);
    EXPECT_EQ(game.selected_cell, (Cell{0, 2}));

    // A release with no press on the board before it slides nothing.
    game.player_turn = 1;
    // The press before this one was already ended by its own release, so there is no starting
    // point left to measure a swipe from.
    send(Event::mouse_up(1, {at.x + 100, at.y}));
    EXPECT_EQ(game.board[1][1], 2);
}

}  // namespace
