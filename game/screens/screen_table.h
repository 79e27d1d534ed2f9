#pragma once
// The screens and their table. `Screens` owns every screen's widgets; the table has one
// row per Screen, which the frame loop looks up to hand events to a screen, paint it and
// find its box that takes text. A new screen is a file of its own (its widgets, their
// places, its handler, its painter), a member of Screens and one row.
//
// The widgets belong to the thread that runs the frame loop (in tests, the test's own):
// handlers and painters touch them under the record's guard, and no other thread reaches
// them, so unlike the record's fields they carry no guard of their own.
#include "base/event.h"
#include "game_tilora.h"
#include "screens/connection_screen.h"
#include "screens/focus_ring.h"
#include "screens/menu_screen.h"
#include "screens/play_screen.h"
#include "screens/room_screen.h"

class Screens {
public:
    // The widgets' labels are drawn with `fonts`; none draws nothing, as in headless tests.
    explicit Screens(const Fonts* fonts);

    // An event to the current screen: the focus ring's keys and pad buttons to the ring
    // (screens/focus_ring.cpp), everything else to the screen's handler.
    void handle(GameTilora& game, const Event& event, Point mouse_pos) REQUIRES(game.guard);
    // What the current screen paints for the pointer at `mouse_pos`: its row's step before
    // painting, then its painter, then the focus ring.
    void paint(GameTilora& game, Canvas& screen, Point mouse_pos) REQUIRES(game.guard);
    // The current screen's box that takes typed text now, if any: text input is on only
    // while there is one.
    const Box* focused_box(const GameTilora& game) const REQUIRES(game.guard);

    MenuScreen menu;
    PlayScreen play;
    GameOverScreen game_over;
    ConnectionScreen connection;
    RoomScreen room;
    FocusRing focus;
};

struct ScreenRow {
    Screen screen;
    void (*handle)(Screens& screens, GameTilora& game, const Event& event, Point mouse_pos);
    // Brings what the picture keeps (a motion, a label) up to the record; none: nothing.
    void (*prepare)(Screens& screens, GameTilora& game);
    // Reads the record only.
    void (*paint)(const Screens& screens, const GameTilora& game, Canvas& screen, Point mouse_pos);
    // The box that takes typed text now; none: the screen takes no text.
    const Box* (*focused)(const Screens& screens);
    // What the focus ring goes over and what Esc, B and Start press.
    FocusTargets (*targets)(Screens& screens);
};

// The row of `screen`, or none for a number no row has.
const ScreenRow* screen_row(Screen screen);
