/*
 * Writes a line and its newline to standard output under one process-wide lock.
 */
#include "wire/console.h"

#include <cstdio>
#include <mutex>

void console_line(std::string_view line) {
    static std::mutex mutex;
    std::lock_guard guard(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
