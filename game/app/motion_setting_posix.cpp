// Desktops on X11 and Wayland share no such setting that SDL reports: only the option counts.
#include "app/motion_setting.h"

bool system_allows_animations() { return true; }
