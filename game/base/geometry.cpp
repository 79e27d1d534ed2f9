#include "base/geometry.h"

#include <cmath>

int Placement::scaled(int v) const {
    if (scale == 1.0) return v;
    return static_cast<int>(std::floor(v * scale + 0.5));
}

// The largest v whose scaled start is at or left of `pixels`; the first guess from the
// division is put right by the rounding that drawing uses.
int Placement::unscaled(int pixels) const {
    if (scale == 1.0) return pixels;
    int v = static_cast<int>(std::floor((pixels + 0.5) / scale));
    while (scaled(v) > pixels) --v;
    while (scaled(v + 1) <= pixels) ++v;
    return v;
}
