#pragma once
// The room screen: address, who is in, the two seats, start and leave. Its buttons are
// placed where they are built; the seat buttons' labels follow the record before painting.
#include "base/event.h"
#include "game_tilora.h"
#include "paint/widgets.h"

class RoomScreen {
public:
    explicit RoomScreen(const Fonts* fonts);

    // The seat buttons say what pressing them would do now.
    void prepare(const GameTilora& game) REQUIRES(game.guard);
    void paint(const GameTilora& game, Canvas& screen, Point mouse_pos) const REQUIRES(game.guard);
    void handle(GameTilora& game, const Event& event, Point mouse_pos) REQUIRES(game.guard);

    Button seat1_btn;
    Button seat2_btn;
    Button start_btn;
    Button menu_btn;
};
