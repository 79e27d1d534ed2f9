// The baseline of bench/measure-*.sh: a window of the game's size, filled and presented
// 60 times a second, with nothing else. With the argument "wait" it presents once and
// then only takes its events and waits for input up to the next frame, 60 times a second:
// the least a window that answers within a frame can cost.
#include <SDL.h>
#include <string.h>
#include <time.h>
int main(int argc, char** argv) {
    const int only_wait = argc > 1 && strcmp(argv[1], "wait") == 0;
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0) return 1;
    SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 600, 770, 0);
    if (!window) return 1;
    if (only_wait) SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int frame = 0;; ++frame) {
        SDL_Event e;
        while (SDL_PollEvent(&e))
            if (e.type == SDL_QUIT) return 0;
        if (!only_wait || frame == 0) {
            SDL_Surface* surface = SDL_GetWindowSurface(window);
            SDL_FillRect(surface, NULL, SDL_MapRGB(surface->format, 187, 173, 160));
            SDL_UpdateWindowSurface(window);
        }
        next.tv_nsec += 1000000000L / 60;
        if (next.tv_nsec >= 1000000000L) { next.tv_nsec -= 1000000000L; next.tv_sec += 1; }
        if (only_wait) {
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            const long ms = (next.tv_sec - now.tv_sec) * 1000 + (next.tv_nsec - now.tv_nsec + 999999) / 1000000;
            if (ms > 0) SDL_WaitEventTimeout(NULL, (int)ms);
        } else {
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
        }
    }
}
