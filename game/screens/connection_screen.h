#pragma once
// The connection screen: nickname, room address, the rooms found on the local network,
// join, create or cancel. Its boxes are filled when it opens, from what the record keeps.
#include "base/event.h"
#include "game_tilora.h"
#include "paint/widgets.h"

class ConnectionScreen {
public:
    explicit ConnectionScreen(const Fonts* fonts);

    // Shows the screen with the last room's nickname and address in the boxes, as the
    // kept file holds them now.
    void open(GameTilora& game) REQUIRES(game.guard);
    void paint(const GameTilora& game, Canvas& screen, Point mouse_pos) const REQUIRES(game.guard);
    void handle(GameTilora& game, const Event& event, Point mouse_pos) REQUIRES(game.guard);
    // The box that takes typed text now, if any.
    const Box* focused_box() const;
    // What the boxes hold now.
    GameTilora::RoomEntry typed_entry() const;
    // The rows of the list of rooms found: a click on one puts its address in the address box.
    static Rect found_room_row(int index);

    Box nickname_box;
    Box ip_box;
    Button create_room_btn;
    Button connect_btn;
    Button cancel_btn;

private:
    void paint_found_rooms(const GameTilora& game, Canvas& screen, Point mouse_pos) const REQUIRES(game.guard);
};
