#pragma once
// Whether the desktop wants motion inside windows; --no-animations overrides it.

// False when the user has turned animations inside windows off in the system's settings.
bool system_allows_animations();
