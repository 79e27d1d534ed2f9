#pragma once
// Console lines of the network and kept-file code, and of any thread that meets a failure:
// one whole line per call, flushed at once, safe from any thread.
#include <string_view>

void console_line(std::string_view line);
