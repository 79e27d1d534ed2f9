// Each input is read two ways.
//
// As a kept file as the disk may hold it after anything at all happened to it: the reader
// either refuses it with a reason or gives a state; that state writes back to a file that
// reads as the same state with nothing dropped, and a resumed game from it is one the
// rules can play.
//
// As the makings of a state the game might hand the keeper: texts of any bytes (not UTF-8,
// control characters, far over their bounds), boards of any numbers, any window size.
// Writing it never throws, and what is written reads back as the state with the members
// the reader would refuse left out, and nothing more.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "game_tilora.h"

namespace {

long long tile_from(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: return 0;
        case 1: return 1LL << in.ConsumeIntegralInRange(1, 17);
        case 2: return 1LL << in.ConsumeIntegralInRange(0, 40);
        default: return in.ConsumeIntegral<long long>();
    }
}

std::optional<KeptGame> game_from(FuzzedDataProvider& in) {
    if (!in.ConsumeBool()) return std::nullopt;
    KeptGame game;
    for (auto& row : game.board)
        for (long long& cell : row) cell = tile_from(in);
    game.score = in.ConsumeBool() ? in.ConsumeIntegralInRange<long long>(0, 100000) : in.ConsumeIntegral<long long>();
    game.player_turn = in.ConsumeIntegralInRange(0, 3);
    if (in.ConsumeBool()) game.selected_cell = std::pair{in.ConsumeIntegralInRange(-1, 4), in.ConsumeIntegralInRange(-1, 4)};
    return game;
}

KeptState state_from(FuzzedDataProvider& in) {
    KeptState state;
    state.best = in.ConsumeBool() ? in.ConsumeIntegralInRange<long long>(0, 1000000) : in.ConsumeIntegral<long long>();
    state.nickname = in.ConsumeRandomLengthString(300);
    state.address = in.ConsumeRandomLengthString(1000);
    state.single = game_from(in);
    state.dual = game_from(in);
    if (in.ConsumeBool())
        state.window_size = Point{in.ConsumeIntegralInRange(-10, 20000), in.ConsumeIntegralInRange(-10, 20000)};
    return state;
}

void read_as_a_file(std::string_view bytes) {
    const DecodedKept decoded = decode_kept(bytes);
    if (!decoded.state) {
        if (decoded.fault.empty()) std::abort();  // a refusal always says why
        return;
    }
    for (const std::string& fault : decoded.dropped)
        if (fault.empty()) std::abort();  // so does a member dropped
    const std::string again = encode_kept(*decoded.state);
    const DecodedKept back = decode_kept(again);
    if (!back.state || !back.dropped.empty() || !(*back.state == *decoded.state) || encode_kept(*back.state) != again)
        std::abort();

    static GameTilora game;
    auto lock = game.lock_record();
    game.take_kept(*decoded.state);
    for (const PlayMode mode : {PlayMode::Single, PlayMode::Dual}) {
        if (!game.resume_kept_game(mode)) continue;
        game.game_state = Screen::Playing;
        for (const Direction direction : DIRECTIONS) game.move(direction);
        if (game.player2_may_place()) game.place_tile(2);
    }
}

void write_as_a_state(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const KeptState state = state_from(in);
    const std::string written = encode_kept(state);  // an exception here ends the run: a finding
    const DecodedKept back = decode_kept(written);
    if (!back.state || !back.dropped.empty() || !(*back.state == keepable(state))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    read_as_a_file(std::string_view(reinterpret_cast<const char*>(data), size));
    write_as_a_state(data, size);
    return 0;
}
