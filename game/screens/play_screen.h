#pragma once
// The play screen and the game-over veil over it: their buttons, placed where they are
// built, their painters and handlers.
#include <optional>

#include "base/event.h"
#include "game_tilora.h"
#include "paint/widgets.h"

class PlayScreen {
public:
    explicit PlayScreen(const Fonts* fonts);

    // The cell under (x, y), if any; the hit grid covers every painted cell and the gap on its left.
    static std::optional<Cell> board_position(int x, int y);
    // The picture's motion takes in the board before the painter reads it.
    static void prepare(GameTilora& game) REQUIRES(game.guard);
    void paint(const GameTilora& game, Canvas& screen, Point mouse_pos) const REQUIRES(game.guard);
    void handle(GameTilora& game, const Event& event, Point mouse_pos) REQUIRES(game.guard);

    Button menu_btn;
    Button restart_btn;

private:
    void follow_swipe(GameTilora& game, const Event& event) REQUIRES(game.guard);

    // Where a press on the board began, for the swipe its release may make.
    std::optional<Point> press_on_board;
};

// Painted over the play screen's last picture.
class GameOverScreen {
public:
    explicit GameOverScreen(const Fonts* fonts);

    void paint(const GameTilora& game, Canvas& screen, Point mouse_pos) const REQUIRES(game.guard);
    void handle(GameTilora& game, const Event& event, Point mouse_pos) REQUIRES(game.guard);

    Button restart_btn;
    Button menu_btn;
};
