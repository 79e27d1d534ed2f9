#pragma once
// The screens' table: one row per Screen, which the frame loop looks up to hand events to
// a screen, paint it and find its box that takes text. A new screen is a file of its own
// (its widgets' places, its handler, its painter) and one row here.
#include <array>

#include "base/event.h"
#include "game_tilora.h"

struct ScreenRow {
    Screen screen;
    // A state on the wire may name it.
    bool travels;
    void (GameTilora::*handle)(const Event& event, Point mouse_pos);
    // Brings what the picture keeps (a motion, a label) up to the record; none: nothing.
    void (GameTilora::*prepare)();
    // Reads the record only.
    void (*paint)(const GameTilora& game, Canvas& screen, Point mouse_pos);
    // The boxes that may take typed text, in the order they are asked; null past the last.
    std::array<Box GameTilora::*, 2> focusable;
    // What the focus ring goes over besides those boxes: these buttons (null past the last)
    // and, where `found_rooms`, the rows of the rooms found.
    std::array<Button GameTilora::*, 4> buttons;
    bool found_rooms;
    // The button Esc and a pad's B press, and the one a pad's Start presses; null: none.
    Button GameTilora::*back;
    Button GameTilora::*restart;
};

// The row of `screen`, or none for a number no row has.
const ScreenRow* screen_row(Screen screen);
// An event of the frame to the current screen: the focus ring's keys and pad buttons to the
// ring (screens/focus_ring.cpp), everything else to the screen's handler.
void handle_screen_event(GameTilora& game, const Event& event, Point mouse_pos) REQUIRES(game.guard);
