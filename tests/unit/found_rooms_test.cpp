// The rooms found on the local network as the connection screen shows them and takes clicks.
#include <gtest/gtest.h>

#include "game_tilora.h"
#include "paint/canvas.h"
#include "support/scripted_random.h"
#include "screens/screen_table.h"

namespace {

discovery::FoundRoom room(discovery::Ipv4 address, int port, const char* name) {
    discovery::FoundRoom found;
    found.address = address;
    found.answer.port = port;
    found.answer.members = 1;
    found.answer.free_seats = 2;
    found.answer.host_name = name;
    return found;
}

// Rows are 36 pixels apart: row 1 gives y = 404 and row 2 gives y = 440.
constexpr Point row_point(int row) { return {300, 368 + 36 * row}; }

class FoundRooms : public ::testing::Test {
protected:
    FoundRooms() : game(nullptr, std::make_unique<ScriptedRandom>()) { game.game_state = Screen::Connect; }
    // The drawing itself is thrown away; what the tests need is its effect on the record, since
    // painting fills found_rooms_shown, the rows that later clicks are matched against.
    void paint() {
        DisplayList list;
        Canvas recorder(list, SCREEN_WIDTH, SCREEN_HEIGHT);
        screens.connection.paint(game, recorder, {0, 0});
    }
    GameTilora game;
    Screens screens{nullptr};
};

TEST_F(FoundRooms, AClickOnAPaintedRowFillsTheAddressBox) {
    game.found_rooms = {room(0xC0A80117, 1145, "a"), room(0xC0A80118, 900, "b"), room(0x0A000005, 1146, "c"),
                        room(0x0A000006, 1147, "d")};
    paint();
    ASSERT_EQ(game.found_rooms_shown.size(), 3u) << "three rows at most";

    // A room found after the frame was painted moves the list down, but not the rows clicked.
    game.found_rooms.insert(game.found_rooms.begin(), room(0x0A000009, 2000, "new"));
    screens.connection.handle(game, Event::mouse_down(1), row_point(1));
    EXPECT_EQ(screens.connection.ip_box.text, "192.168.1.24:900");
    EXPECT_EQ(game.game_state, Screen::Connect) << "a row only fills the box";

    screens.connection.handle(game, Event::mouse_down(3), row_point(2));
    EXPECT_EQ(screens.connection.ip_box.text, "192.168.1.24:900") << "other buttons do nothing";
    screens.connection.handle(game, Event::mouse_down(1), {row_point(0).x, 349});
    EXPECT_EQ(screens.connection.ip_box.text, "192.168.1.24:900") << "above the first row";
    screens.connection.handle(game, Event::mouse_down(1), {59, row_point(0).y});
    EXPECT_EQ(screens.connection.ip_box.text, "192.168.1.24:900") << "left of the rows";

    // Only a new paint brings the inserted room into row 0.
    paint();
    screens.connection.handle(game, Event::mouse_down(1), row_point(0));
    EXPECT_EQ(screens.connection.ip_box.text, "10.0.0.9:2000");
}

TEST_F(FoundRooms, EmptyRowsTakeNoClick) {
    game.found_rooms = {room(0xC0A80117, 1145, "a")};
    paint();
    // Typed text stands in the box beforehand, so even a click that merely cleared it would be
    // noticed.
    screens.connection.ip_box.text = "typed";
    screens.connection.handle(game, Event::mouse_down(1), row_point(1));
    screens.connection.handle(game, Event::mouse_down(1), row_point(2));
    EXPECT_EQ(screens.connection.ip_box.text, "typed");
}

TEST_F(FoundRooms, ARecordNeverAsksUnlessDiscoveryIsOn) {
    game.follow_discovery();
    EXPECT_EQ(game.room_finder, nullptr);
    EXPECT_EQ(game.room_answerer, nullptr);
}

}  // namespace
