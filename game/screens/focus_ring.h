#pragma once
// The focus ring: Tab and Shift+Tab, or a pad's D-pad off the play screen, move it over a
// screen's buttons, boxes and rows of rooms found in reading order; Enter, Space or a pad's
// A press what it is on; Esc or B press the screen's back button, Start its restart button.
// It shows only once a key or a pad moved it, and a click hides it again.
#include <optional>

#include "base/event.h"
#include "game_tilora.h"

class Canvas;

// True when the ring took the event, which then goes no further.
bool take_focus_event(GameTilora& game, const Event& event) REQUIRES(game.guard);
// Where the ring is on the current screen, while it shows there.
std::optional<Rect> focus_ring_place(const GameTilora& game) REQUIRES(game.guard);
// The ring around its place, while it shows on the current screen.
void paint_focus_ring(const GameTilora& game, Canvas& screen) REQUIRES(game.guard);
