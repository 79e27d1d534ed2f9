// The record's defaults, new games, turns, player 2's moves and who may act.
#include <gtest/gtest.h>

#include "support/scripted_random.h"
#include "support/linked_role.h"
#include "screens/screen_table.h"

namespace {

// Drives the game record directly: each test sets its fields to a position, calls a rule method
// and compares the fields afterwards. In a dual game, move slides the board and passes the turn to
// player 2, then select_cell or select_toward chooses a cell, and place_tile fills it and passes
// the turn back. The result of move and place_tile tells the caller whether there is a change to
// publish. tiles_on counts the cells that are not 0, because 0 marks an empty cell.
int tiles_on(const Board& board) {
    int n = 0;
    for (const auto& row : board)
        for (long long v : row) n += v != 0;
    return n;
}

TEST(Record, StartsOnTheMenuWithASinglePlayerGame) {
    GameTilora game;
    EXPECT_EQ(game.game_state, Screen::Menu);
    EXPECT_EQ(game.mode, PlayMode::Single);
    EXPECT_EQ(game.message, "使用方向键/WASD移动方块");
    EXPECT_EQ(tiles_on(game.board), 2);
    EXPECT_EQ(game.score, 0);
    EXPECT_EQ(game.player_turn, 1);
    EXPECT_FALSE(game.selected_cell);
    EXPECT_TRUE(game.players.is_object());
    EXPECT_TRUE(game.players.empty());
    EXPECT_EQ(game.role().server_port, 1145);
    EXPECT_FALSE(game.hosting());
    EXPECT_FALSE(game.linked());
    EXPECT_EQ(game.connection_message, "");
    EXPECT_EQ(game.room_message, "");
    const Screens screens(nullptr);
    // The rectangles are pinned as literals, so moving one of these controls in the layout means
    // changing its numbers here too.
    EXPECT_EQ(screens.room.seat1_btn.rect, (Rect{400, 310, 140, 40}));
    EXPECT_EQ(screens.game_over.menu_btn.rect, (Rect{220, 545, 160, 40}));
    EXPECT_EQ(screens.room.menu_btn.rect, (Rect{220, 545, 160, 40}));
    EXPECT_EQ(screens.game_over.restart_btn.rect, (Rect{220, 465, 160, 40}));
    EXPECT_EQ(screens.room.start_btn.rect, (Rect{220, 625, 160, 40}));
    EXPECT_EQ(screens.connection.nickname_box.rect, (Rect{60, 200, 480, 40}));
    EXPECT_EQ(screens.connection.cancel_btn.rect, (Rect{310, 600, 120, 60}));
}

TEST(Reset, PromptFollowsTheMode) {
    GameTilora game;
    // Both messages are filled before the reset so that the checks can tell them apart: reset
    // clears connection_message and leaves room_message standing.
    game.room_message = "notice";
    game.connection_message = "error";
    game.reset(PlayMode::Dual);
    EXPECT_EQ(game.message, "玩家1: 使用方向键/WASD移动方块");
    EXPECT_EQ(game.connection_message, "");
    EXPECT_EQ(game.room_message, "notice");
    // Called without a mode, reset goes back to the single-player prompt even though the game
    // before it was dual.
    game.reset();
    EXPECT_EQ(game.message, "使用方向键/WASD移动方块");
}

// One slide row that changes and one board where nothing can move left.
const Board SLIDES_LEFT = {{{0, 2, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
// The only tile already touches the left edge, so a left move has nothing to slide.
const Board STUCK_LEFT = {{{2, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};

// One row of the table: a position before a left move, and the turn, tile count, prompt and return
// value expected after it.
struct TurnCase {
    PlayMode mode;
    Board board;
    int turn_after;
    // A slide in a single game brings in a new tile, so one becomes two. In a dual game the count
    // stays at one, because the new tile is player 2's to place.
    int tiles_after;
    const char* prompt_after;
    bool publish;  // the caller must publish: the other machine's turn
};

TEST(Move, TurnTable) {
    const TurnCase cases[] = {
        {PlayMode::Single, SLIDES_LEFT, 1, 2, "使用方向键/WASD移动方块", false},
        {PlayMode::Single, STUCK_LEFT, 1, 1, "使用方向键/WASD移动方块", false},
        {PlayMode::Dual, SLIDES_LEFT, 2, 1, "玩家2: 点击格子放置数字", true},
        {PlayMode::Dual, STUCK_LEFT, 1, 1, "玩家1: 使用方向键/WASD移动方块", false},
    };
    for (const auto& c : cases) {
        GameTilora game(nullptr, std::make_unique<ScriptedRandom>());
        game.reset(c.mode);
        SCOPED_TRACE(play_mode_text(c.mode));
        game.board = c.board;
        // A cell is chosen beforehand so that the row that hands the turn to player 2 can show the
        // old choice being dropped.
        game.selected_cell = Cell{3, 3};
        EXPECT_EQ(game.move(Direction::Left), c.publish);
        // The board before the move is recorded even when nothing slid; moved is what tells the
        // two apart.
        EXPECT_EQ(game.last_slide.before, c.board);
        EXPECT_EQ(game.last_slide.moved, c.board == SLIDES_LEFT);
        EXPECT_EQ(game.player_turn, c.turn_after);
        EXPECT_EQ(tiles_on(game.board), c.tiles_after);
        EXPECT_EQ(game.message, c.prompt_after);
        if (c.turn_after == 2) {
            EXPECT_FALSE(game.selected_cell);
        }
    }
}

// A position and the three permissions expected in it. A null seat is an empty one, and "me" is
// the id this machine plays under.
struct ConditionCase {
    const char* name;
    int turn;
    PlayMode mode;
    bool connected;
    const char* seat1;
    const char* seat2;
    bool selected;
    // Placing asks for all that selecting does and a chosen cell besides. Off the network one
    // machine plays both sides, so the turn alone decides and empty seats do not matter; when
    // linked, the local id must also hold the seat whose turn it is.
    bool p1, p2_select, p2_place;
};

TEST(PlayerConditions, Table) {
    const ConditionCase cases[] = {
        {"single", 1, PlayMode::Single, false, nullptr, nullptr, false, true, false, false},
        {"local, turn 1", 1, PlayMode::Dual, false, nullptr, nullptr, false, true, false, false},
        {"local, turn 2", 2, PlayMode::Dual, false, nullptr, nullptr, false, false, true, false},
        {"local, turn 2, selected", 2, PlayMode::Dual, false, nullptr, nullptr, true, false, true, true},
        {"net, seat 1, turn 1", 1, PlayMode::Dual, true, "me", "you", false, true, false, false},
        {"net, seat 2, turn 1", 1, PlayMode::Dual, true, "you", "me", false, false, false, false},
        {"net, seat 2, turn 2", 2, PlayMode::Dual, true, "you", "me", true, false, true, true},
        {"net, seat 1, turn 2", 2, PlayMode::Dual, true, "me", "you", true, false, false, false},
        {"net, no seat", 1, PlayMode::Dual, true, "you", "them", false, false, false, false},
        {"net, no seat, turn 2", 2, PlayMode::Dual, true, "you", "them", true, false, false, false},
        {"net, empty seats", 1, PlayMode::Dual, true, nullptr, nullptr, false, false, false, false},
    };
    for (const auto& c : cases) {
        GameTilora game;
        game.player_turn = c.turn;
        game.mode = c.mode;
        set_linked(game, c.connected);
        game.player_id = "me";
        // Both ids are listed under "0" in each row, so being in the room gives no right to act;
        // only the seats under "1" and "2" vary.
        game.players = Json{{"0", Json::array({"me", "you"})},
                            {"1", c.seat1 ? Json(c.seat1) : Json(nullptr)},
                            {"2", c.seat2 ? Json(c.seat2) : Json(nullptr)}};
        if (c.selected) game.selected_cell = Cell{0, 0};
        EXPECT_EQ(game.player1_may_act(), c.p1) << c.name;
        EXPECT_EQ(game.player2_may_select(), c.p2_select) << c.name;
        EXPECT_EQ(game.player2_may_place(), c.p2_place) << c.name;
    }
}

TEST(PlayerConditions, MissingSeatKeyHoldsNobody) {
    GameTilora game;
    set_linked(game, true);
    game.player_id = "";
    // With no seat keys at all, the lookup must neither fail nor find a player.
    game.players = Json::object();
    EXPECT_FALSE(game.player1_may_act());
}

// Starts each of its tests in a dual game on player 2's turn, with a single tile at row 0, column
// 1.
class PlayerTwo : public ::testing::Test {
protected:
    PlayerTwo() : game(nullptr, std::make_unique<ScriptedRandom>()) {
        // The reset has to come first, because it writes the prompt that is replaced below.
        game.reset(PlayMode::Dual);
        game.game_state = Screen::Playing;
        game.player_turn = 2;
        game.board = {{{0, 2, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
        // The turn was set by hand and not through move, so the matching prompt has to be set by
        // hand too.
        game.message = "玩家2: 点击格子放置数字";
    }
    GameTilora game;
};

TEST_F(PlayerTwo, SelectingAnOccupiedCellChangesNothing) {
    game.select_cell(0, 1);
    EXPECT_FALSE(game.selected_cell);
    EXPECT_EQ(game.message, "玩家2: 点击格子放置数字");
}

TEST_F(PlayerTwo, SelectingMovesTheSelectionAndCellZeroCounts) {
    game.select_cell(2, 2);
    EXPECT_EQ(game.selected_cell, (Cell{2, 2}));
    game.select_cell(0, 0);
    // Row 0, column 0 is a real choice. Code that took zero coordinates to mean no selection would
    // fail here and could not place the tile below.
    EXPECT_EQ(game.selected_cell, (Cell{0, 0}));
    EXPECT_EQ(game.message, "玩家2: 已选择位置, 按2/4放置数字");
    EXPECT_TRUE(game.player2_may_place());
    EXPECT_TRUE(game.place_tile(4));
    EXPECT_EQ(game.board[0][0], 4);
    EXPECT_EQ(game.player_turn, 1);
    EXPECT_FALSE(game.selected_cell);
    EXPECT_EQ(game.message, "玩家1: 使用方向键/WASD移动方块");
}

TEST_F(PlayerTwo, PlacingOnACellThatFilledMeanwhileChangesNothing) {
    game.select_cell(3, 3);
    game.board[3][3] = 8;  // e.g. a snapshot arrived
    EXPECT_FALSE(game.place_tile(2)) << "nothing to publish";
    EXPECT_EQ(game.board[3][3], 8);
    // The turn, the selection and the prompt all stay as they were, so player 2 is still to move
    // after a refused placement.
    EXPECT_EQ(game.player_turn, 2);
    EXPECT_EQ(game.selected_cell, (Cell{3, 3}));
    EXPECT_EQ(game.message, "玩家2: 已选择位置, 按2/4放置数字");
}

TEST_F(PlayerTwo, PlacementThatLocksTheBoardEndsTheGame) {
    // The 2s and 4s alternate, so no two neighbours are equal. A 2 in the last gap has a 4 above
    // it and a 4 to its left, which leaves player 1 no slide and no merge.
    game.board = {{{2, 4, 2, 4}, {4, 2, 4, 2}, {2, 4, 2, 4}, {4, 2, 4, 0}}};
    game.select_cell(3, 3);
    EXPECT_TRUE(game.place_tile(2));
    EXPECT_EQ(game.game_state, Screen::GameOver);
    // The turn and the prompt pass to player 1 as after any placement, although the game is over.
    EXPECT_EQ(game.player_turn, 1);
    EXPECT_FALSE(game.selected_cell);
    EXPECT_EQ(game.message, "玩家1: 使用方向键/WASD移动方块");
}

// The board of the fixture is used, with 'x' for a tile: which cell each key chooses next.
TEST_F(PlayerTwo, KeysChooseTheFirstEmptyCellThenTheNearestOneThatWay) {
    struct Case {
        const char* name;
        std::array<const char*, 4> rows;  // '.' empty, 'x' a tile
        // Without a value, no cell is chosen yet.
        std::optional<Cell> from;
        Direction way;
        std::optional<Cell> chosen;
    };
    const Case cases[] = {
        {"none chosen: the first empty cell whatever the way", {"xx.x", "....", "....", "...."}, {}, Direction::Left, Cell{0, 2}},
        {"next in the row", {"....", "....", "....", "...."}, Cell{1, 1}, Direction::Right, Cell{1, 2}},
        {"over tiles", {"xxxx", ".xx.", "xxxx", "xxxx"}, Cell{1, 0}, Direction::Right, Cell{1, 3}},
        {"nearer off the row than far along it", {"....", "xxxx", "....", "...."}, Cell{0, 1}, Direction::Down, Cell{2, 1}},
        {"a diagonal step beats a far one", {".xx.", "x...", "....", "...."}, Cell{0, 0}, Direction::Right, Cell{1, 1}},
        {"as near: the one less far across", {"xxxx", "xx.x", "x.xx", "xxxx"}, Cell{0, 0}, Direction::Right, Cell{1, 2}},
        {"as near and as far across: the first in reading order", {"xxxx", "..x.", "....", "...."}, Cell{2, 2},
         Direction::Up, Cell{1, 1}},
        {"nothing that way: the choice stays", {"....", "....", "....", "...."}, Cell{3, 0}, Direction::Down, Cell{3, 0}},
        {"nothing that way on a crowded board", {"xxx.", "xxxx", "xxxx", "xxxx"}, Cell{0, 3}, Direction::Left, Cell{0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int r = 0; r < 4; ++r)
            for (int col = 0; col < 4; ++col) game.board[r][col] = c.rows[r][col] == 'x' ? 2 : 0;
        game.selected_cell = c.from;
        // Only empty cells strictly further in the key's direction compete. The nearest wins, then
        // the one less far across, then the first in reading order. From (0, 0) going right, (1,
        // 2) and (2, 1) are both three steps away, but the first is one row off and the second
        // two, so (1, 2) is chosen.
        game.select_toward(c.way);
        EXPECT_EQ(game.selected_cell, c.chosen);
    }
    // The last row leaves (0, 3) selected, so the choice is cleared to show that a full board
    // gives none.
    game.selected_cell.reset();
    game.board = {{{2, 2, 2, 2}, {2, 2, 2, 2}, {2, 2, 2, 2}, {2, 2, 2, 2}}};
    game.select_toward(Direction::Up);
    EXPECT_FALSE(game.selected_cell) << "a full board has nothing to choose";
}

TEST(Forward, OffTheNetworkChangesNothing) {
    GameTilora game;
    const Board before = game.board;
    // The record has no link here, so publish must return without touching the board or the
    // screen.
    game.publish();
    EXPECT_EQ(game.board, before);
    EXPECT_EQ(game.game_state, Screen::Menu);
}

}  // namespace
