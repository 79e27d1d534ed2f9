#pragma once
// The scale the fixed layout is drawn at: where it starts (the display's own scale, or
// TILORA_SCALE), how it is lowered until the window fits its display, and how a window
// of any size places the layout in itself.
#include <optional>
#include <string>
#include <string_view>

#include "base/geometry.h"

struct SDL_Window;

inline constexpr double SCALE_STEP = 0.05;
inline constexpr double MIN_SCALE = 0.25;
inline constexpr double MAX_SCALE = 8.0;

// A scale as TILORA_SCALE gives it: a number from MIN_SCALE to MAX_SCALE. None, with
// `complaint` saying why, for anything else.
std::optional<double> parse_scale(std::string_view text, std::string& complaint);
// Xft.dpi / 96 from an X resource string as xrdb leaves it in RESOURCE_MANAGER.
std::optional<double> xft_scale(std::string_view resources);

// The window's size for the layout drawn at `scale`.
Point window_size(Point layout, double scale);
// `start`, lowered by SCALE_STEP until the window and its frame fit `usable`; never
// below MIN_SCALE.
double fitting_scale(double start, Point layout, Point frame, Point usable);
// A window size kept from an earlier run, lowered the same way: in steps of SCALE_STEP of
// itself until it and its frame fit `usable`, each side never below `smallest`.
Point fitting_size(Point kept, Point frame, Point usable, Point smallest);
// The largest scale at which the layout fits a window of `size`, centred in it.
Placement placement_in(Point size, Point layout);

// What the system says the display's scale is: the monitor's DPI / 96 on Windows,
// Xft.dpi / 96 on X11; none when it says nothing. Platform files define it.
std::optional<double> system_scale(SDL_Window* window);
