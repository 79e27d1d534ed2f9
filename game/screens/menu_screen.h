#pragma once
// The main menu: its buttons, placed where they are built, its painter and its handler.
#include "base/event.h"
#include "game_tilora.h"
#include "paint/widgets.h"

class ConnectionScreen;

class MenuScreen {
public:
    explicit MenuScreen(const Fonts* fonts);

    void paint(const GameTilora& game, Canvas& screen, Point mouse_pos) const REQUIRES(game.guard);
    // The network button opens the connection screen, which fills its own boxes.
    void handle(GameTilora& game, ConnectionScreen& connection, const Event& event, Point mouse_pos)
        REQUIRES(game.guard);

    Button single_player_btn;
    Button network_play_btn;
    Button local_dual_btn;
    Button quit_btn;
};
