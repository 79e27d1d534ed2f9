/*
 * Writes each line whole to stdout under one shared mutex, then flushes.
 */
#include "base/console.h"

#include <cstdio>

#include "base/mutex.h"

void console_line(std::string_view line) {
    static Mutex mutex;
    MutexLock lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
