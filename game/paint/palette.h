#pragma once
// The game's colours.
#include "base/color.h"

inline constexpr Color BACKGROUND_COLOR{250, 248, 239};
inline constexpr Color GRID_COLOR{187, 173, 160};
inline constexpr Color TEXT_COLOR{119, 110, 101};
inline constexpr Color TEXT_COLOR_LIGHT{249, 246, 242};
inline constexpr Color BUTTON_COLOR{143, 122, 102};
inline constexpr Color BUTTON_HOVER_COLOR{165, 142, 120};
inline constexpr Color MENU_BG_COLOR{187, 173, 160};

inline constexpr Color BLACK{0, 0, 0};
inline constexpr Color ALERT_COLOR{255, 100, 100};       // selected cell, error and notice lines
inline constexpr Color VEIL_COLOR{255, 255, 255, 180};   // game-over veil
inline constexpr Color EMPTY_CELL_COLOR{205, 193, 180};
inline constexpr Color FOCUS_COLOR{40, 110, 220};         // the ring the keys and pads move

// Fill colour of a tile; values without an entry (above 2^16) look like an empty cell.
Color tile_fill_color(long long value);
// Colour of a tile's number: dark on 2 and 4, light on everything else.
Color tile_text_color(long long value);
