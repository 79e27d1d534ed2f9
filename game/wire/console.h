#pragma once
// Console lines of the network code: one whole line per call, flushed at once, safe
// from any thread.
#include <string_view>

void console_line(std::string_view line);
