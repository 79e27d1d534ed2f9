// Loaded with LD_PRELOAD by the measure-*.sh scripts; the game itself knows nothing of it.
// It wraps SDL_UpdateWindowSurface and SDL_UpdateWindowSurfaceRects, the calls that present:
//   PROBE_FIRST_FRAME_EXIT=1  print the wall clock in nanoseconds at the end of the first
//                             present to standard error, then end the process;
//   PROBE_COUNT_FILE=path     keep the number of frames presented so far in that file;
//   PROBE_TIMES_FILE=path     append the monotonic clock in nanoseconds at every present.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef int (*present_fn)(void*);
typedef int (*present_rects_fn)(void*, const void*, int);

static void presented(void);

int SDL_UpdateWindowSurface(void* window) {
    static present_fn real;
    if (!real) real = (present_fn)dlsym(RTLD_NEXT, "SDL_UpdateWindowSurface");
    const int result = real(window);
    presented();
    return result;
}

int SDL_UpdateWindowSurfaceRects(void* window, const void* rects, int count) {
    static present_rects_fn real;
    if (!real) real = (present_rects_fn)dlsym(RTLD_NEXT, "SDL_UpdateWindowSurfaceRects");
    const int result = real(window, rects, count);
    presented();
    return result;
}

static void presented(void) {
    static long frames;
    static int count_fd = -2;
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
    static int times_fd = -2;
    if (times_fd == -2) {
        const char* path = getenv("PROBE_TIMES_FILE");
        times_fd = path ? open(path, O_WRONLY | O_CREAT | O_APPEND, 0644) : -1;
    }
    if (times_fd >= 0) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        char text[32];
        const int n = snprintf(text, sizeof text, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
        if (write(times_fd, text, (size_t)n) < 0) times_fd = -1;
    }
    if (count_fd >= 0) {
        char text[32];
        const int n = snprintf(text, sizeof text, "%ld\n", frames);
        if (pwrite(count_fd, text, (size_t)n, 0) < 0) count_fd = -1;
    }
}
