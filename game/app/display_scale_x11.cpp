// The display's scale on X11: the Xft.dpi resource that desktops set for their scaling.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include "app/display_scale.h"

std::optional<double> system_scale(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
    const char* resources = XResourceManagerString(info.info.x11.display);
    return resources ? xft_scale(resources) : std::nullopt;
}
