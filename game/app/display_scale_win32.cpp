// The display's scale on Windows: the monitor's DPI, which the process sees unstretched
// since it declares itself aware of each monitor's DPI (Platform::start).
#include <SDL2/SDL.h>

#include <algorithm>

#include "app/display_scale.h"

std::optional<double> system_scale(SDL_Window* window) {
    const int display = SDL_GetWindowDisplayIndex(window);
    float horizontal = 0;
    if (display < 0 || SDL_GetDisplayDPI(display, nullptr, &horizontal, nullptr) != 0 || horizontal <= 0)
        return std::nullopt;
    return std::clamp(horizontal / 96.0, MIN_SCALE, MAX_SCALE);
}
