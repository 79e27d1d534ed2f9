// The screens' table as the wire and the text entry see it.
#include <gtest/gtest.h>

#include "game_tilora.h"
#include "net/snapshot.h"
#include "screens/screen_table.h"
#include "support/scripted_random.h"

namespace {

// Ties the Screen values to what the rest of the program accepts for them. A snapshot's state must
// be a whole number from 0 to 4: its neighbours -1 and 5, the fraction 2.5 and the string "1" make
// check_snapshot throw. The second test walks the same five screens through screen_row and
// focused_box, so a new screen needs both tests extended.
TEST(ScreenTable, AStateOnTheWireNamesExactlyTheScreensZeroToFour) {
    const struct {
        Json state;
        bool taken;
    } cases[] = {{-1, false}, {0, true}, {1, true}, {2, true}, {3, true}, {4, true}, {5, false}, {2.5, false}, {"1", false}};
    for (const auto& c : cases) {
        const Json payload{{"state", c.state}};
        if (c.taken)
            EXPECT_NO_THROW(check_snapshot(payload)) << c.state;
        else
            EXPECT_THROW(check_snapshot(payload), SnapshotError) << c.state;
    }
}

TEST(ScreenTable, EveryScreenHasItsRowAndOnlyTheConnectionScreenTakesText) {
    GameTilora game(nullptr, std::make_unique<ScriptedRandom>());
    Screens screens(nullptr);
    auto lock = game.lock_record();
    // With both boxes selected the nickname box wins; the address box is reported only once the
    // first is deselected.
    screens.connection.nickname_box.is_selected = true;
    screens.connection.ip_box.is_selected = true;
    for (const Screen screen : {Screen::Menu, Screen::Playing, Screen::GameOver, Screen::Connect, Screen::Room}) {
        const ScreenRow* row = screen_row(screen);
        ASSERT_NE(row, nullptr) << static_cast<int>(screen);
        EXPECT_EQ(row->screen, screen);
        game.game_state = screen;
        EXPECT_EQ(screens.focused_box(game), screen == Screen::Connect ? &screens.connection.nickname_box : nullptr)
            << static_cast<int>(screen);
    }
    screens.connection.nickname_box.is_selected = false;
    game.game_state = Screen::Connect;
    EXPECT_EQ(screens.focused_box(game), &screens.connection.ip_box);
    // 5 is one past the last screen and gets null, not a neighbour's row.
    EXPECT_EQ(screen_row(static_cast<Screen>(5)), nullptr);
}

}  // namespace
