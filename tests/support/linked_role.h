#pragma once
// A record that counts as linked to a host, or not, without any link: what the rules, the
// kept games and the screens see of a networked game.
#include "game_tilora.h"
#include "net/network_role.h"

inline void set_linked(GameTilora& game, bool linked) {
    if (linked)
        game.role().adopt_link(nullptr);
    else
        game.role().end();
}
