// The record's construction and teardown.
#include "game_tilora.h"

static_assert(MAX_TEXT_WIDTH == SCREEN_WIDTH, "text images are limited to the window's width");

GameTilora::GameTilora(const Fonts* fonts_in, std::unique_ptr<RandomSource> random_in)
    : fonts(fonts_in),
      random(random_in ? std::move(random_in) : std::make_unique<SystemRandom>()) {
    reset(PlayMode::Single);
}

GameTilora::~GameTilora() {
    // Wake every thread that refers to the record, then wait for them; the process itself
    // never gets here (it ends without tearing the record down).
    {
        MutexLock lock(guard);
        stop_discovery();
    }
    wake_network_threads();
    notice_timers.hurry();
    network_threads.join_all();
}
