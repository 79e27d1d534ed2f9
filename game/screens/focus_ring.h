#pragma once
// The focus ring: Tab and Shift+Tab, or a pad's D-pad off the play screen, move it over a
// screen's buttons, boxes and rows of rooms found in reading order; Enter, Space or a pad's
// A press what it is on; Esc or B press the screen's back button, Start its restart button.
// It shows only once a key or a pad moved it, and a click hides it again.
//
// Its state is the screens' (`Screens::focus`), on the thread that runs the frame loop like
// the widgets it goes over; the record is only read for the screen and the rooms found.
#include <array>
#include <optional>

#include "base/event.h"
#include "game_tilora.h"
#include "paint/widgets.h"

class Canvas;
class Screens;

struct FocusRing {
    // The screen it was moved on, its place among the screen's in reading order (-1: none
    // yet), and whether it shows.
    Screen screen = Screen::Menu;
    int index = -1;
    bool shown = false;
};

// What the ring goes over on a screen besides its rooms found, and what Esc, B and Start
// press; null past the last, or none.
struct FocusTargets {
    std::array<Button*, 4> buttons{};
    std::array<Box*, 2> boxes{};
    bool found_rooms = false;
    Button* back = nullptr;
    Button* restart = nullptr;
};

// True when the ring took the event, which then goes no further.
bool take_focus_event(Screens& screens, GameTilora& game, const Event& event) REQUIRES(game.guard);
// Where the ring is on the current screen, while it shows there.
std::optional<Rect> focus_ring_place(Screens& screens, const GameTilora& game) REQUIRES(game.guard);
// The ring around its place, while it shows on the current screen.
void paint_focus_ring(Screens& screens, const GameTilora& game, Canvas& screen) REQUIRES(game.guard);
