// What a single-player slide costs the main thread: the key handled by the play screen,
// the rules and whatever follows them in the same call. With a keeper attached (arg 1) the
// state goes to its writer thread too; the writing itself is off this thread.
//
//   tilora_bench --benchmark_filter=SlideOnMainThread
#include <benchmark/benchmark.h>

#include <filesystem>

#include "game_tilora.h"
#include "screens/play_screen.h"

namespace {

constexpr Key KEYS[] = {Key::Up, Key::Right, Key::Down, Key::Left};

void BM_SlideOnMainThread(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / "tilora-keep-bench";
    std::unique_ptr<Keeper> keeper;
    if (state.range(0)) keeper = std::make_unique<Keeper>(folder.string());
    GameTilora game;
    PlayScreen play(nullptr);
    auto lock = game.lock_record();
    game.keeper = keeper.get();
    game.reset(PlayMode::Single);
    game.game_state = Screen::Playing;
    game.playing_local = true;
    std::size_t i = 0;
    for (auto _ : state) {
        play.handle(game, Event::key_down(KEYS[i++ & 3]), {0, 0});
        if (game.game_state != Screen::Playing) {
            game.reset(PlayMode::Single);
            game.game_state = Screen::Playing;
        }
        benchmark::DoNotOptimize(game.board);
    }
    state.SetItemsProcessed(state.iterations());
    if (keeper) {
        keeper->flush(std::chrono::seconds(5));
        state.counters["file_writes"] = static_cast<double>(keeper->writes());
        state.counters["bytes_per_write"] =
            keeper->writes() ? static_cast<double>(keeper->bytes_written()) / keeper->writes() : 0;
    }
    game.keeper = nullptr;
    keeper.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_SlideOnMainThread)->Arg(0)->Arg(1);

}  // namespace
