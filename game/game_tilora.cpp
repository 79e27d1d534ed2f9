// The record's construction and teardown. Each screen's file places its own widgets.
#include "game_tilora.h"

#include "wire/nickname.h"

static_assert(MAX_TEXT_WIDTH == SCREEN_WIDTH, "text images are limited to the window's width");

GameTilora::GameTilora(const Fonts* fonts_in, std::unique_ptr<RandomSource> random_in)
    : fonts(fonts_in),
      single_player_btn({}, texts::SINGLE_MODE, font_of(fonts_in, &Fonts::button_font)),
      network_play_btn({}, texts::NETWORK_MODE, font_of(fonts_in, &Fonts::button_font)),
      local_dual_btn({}, texts::LOCAL_MODE, font_of(fonts_in, &Fonts::button_font)),
      quit_btn({}, texts::QUIT_GAME, font_of(fonts_in, &Fonts::button_font)),
      connect_btn({}, texts::CONFIRM, font_of(fonts_in, &Fonts::button_font)),
      cancel_btn({}, texts::CANCEL, font_of(fonts_in, &Fonts::button_font)),
      create_room_btn({}, texts::CREATE_ROOM, font_of(fonts_in, &Fonts::button_font)),
      restart_btn({}, texts::RESTART, font_of(fonts_in, &Fonts::button_font)),
      menu_btn({}, texts::BACK_TO_MENU, font_of(fonts_in, &Fonts::button_font)),
      center_menu_btn({}, texts::BACK_TO_MENU, font_of(fonts_in, &Fonts::button_font)),
      center_restart_btn({}, texts::RESTART, font_of(fonts_in, &Fonts::button_font)),
      start_btn({}, texts::START_GAME, font_of(fonts_in, &Fonts::button_font)),
      seat1_btn({}, texts::TAKE_SEAT, font_of(fonts_in, &Fonts::button_font)),
      seat2_btn({}, texts::TAKE_SEAT, font_of(fonts_in, &Fonts::button_font)),
      nickname_box({}, texts::NICKNAME_BOX, font_of(fonts_in, &Fonts::small_font), MAX_NICKNAME_CHARS),
      ip_box({}, texts::ADDRESS_BOX, font_of(fonts_in, &Fonts::small_font), SIZE_MAX, MAX_ADDRESS_BYTES),
      random(random_in ? std::move(random_in) : std::make_unique<SystemRandom>()) {
    place_menu_widgets();
    place_connection_widgets();
    place_play_widgets();
    place_room_widgets();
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
