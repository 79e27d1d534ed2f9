// Loaded with LD_PRELOAD by the measure-*.sh scripts; the game itself knows nothing of it.
// It wraps SDL_UpdateWindowSurface, the call that presents a frame:
//   PROBE_FIRST_FRAME_EXIT=1  print the wall clock in nanoseconds at the end of the first
//                             present to standard error, then end the process;
//   PROBE_COUNT_FILE=path     keep the number of frames presented so far in that file.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef int (*present_fn)(void*);

int SDL_UpdateWindowSurface(void* window) {
    static present_fn real;
    static long frames;
    static int count_fd = -2;
    if (!real) real = (present_fn)dlsym(RTLD_NEXT, "SDL_UpdateWindowSurface");
    const int result = real(window);
    ++frames;
    if (getenv("PROBE_FIRST_FRAME_EXIT")) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        dprintf(2, "first_frame_ns=%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
        _exit(0);
    }
    if (count_fd == -2) {
        const char* path = getenv("PROBE_COUNT_FILE");
        count_fd = path ? open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
    }
    if (count_fd >= 0) {
        char text[32];
        const int n = snprintf(text, sizeof text, "%ld\n", frames);
        if (pwrite(count_fd, text, (size_t)n, 0) < 0) count_fd = -1;
    }
    return result;
}
