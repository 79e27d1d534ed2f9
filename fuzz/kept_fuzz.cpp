// The input is a kept file as the disk may hold it after anything at all happened to it:
// the reader either refuses it or gives a state that writes back to a file it reads the
// same, and a resumed game from it is one the rules can play.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "game_tilora.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const DecodedKept decoded = decode_kept(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!decoded.state) {
        if (decoded.fault.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    const std::string again = encode_kept(*decoded.state);
    const DecodedKept back = decode_kept(again);
    if (!back.state || !(*back.state == *decoded.state) || encode_kept(*back.state) != again) std::abort();

    static GameTilora game;
    auto lock = game.lock_record();
    game.take_kept(*decoded.state);
    for (const PlayMode mode : {PlayMode::Single, PlayMode::Dual}) {
        if (!game.resume_kept_game(mode)) continue;
        game.game_state = Screen::Playing;
        for (const Direction direction : DIRECTIONS) game.move(direction);
        if (game.player2_may_place()) game.place_tile(2);
    }
    return 0;
}
