// Windows' "Show animations in Windows" setting, which turns client-area animations off.
#include "app/motion_setting.h"

#include <windows.h>

bool system_allows_animations() {
    BOOL enabled = TRUE;
    if (!SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &enabled, 0)) return true;
    return enabled != FALSE;
}
