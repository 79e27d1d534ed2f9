// Slide rate of move() on random boards.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "game_tilora.h"

namespace {

// The fixed seed gives each run the same boards, so timings from one build can be compared.
std::vector<Board> random_boards(std::size_t count) {
    std::mt19937 engine(12345);
    std::uniform_int_distribution<int> exponent(0, 11);
    std::vector<Board> boards(count);
    for (auto& board : boards)
        for (auto& row : board)
            for (auto& cell : row) {
                // An exponent of 0 stands for an empty cell; 1 to 11 give tiles from 2 to 2048.
                const int e = exponent(engine);
                cell = e == 0 ? 0 : 1LL << e;
            }
    return boards;
}

void BM_MoveRandomBoards(benchmark::State& state) {
    const auto boards = random_boards(1024);
    GameTilora game;
    game.reset(PlayMode::Dual);  // no random tile after the slide
    std::size_t i = 0;
    std::size_t direction = 0;
    for (auto _ : state) {
        // The slide works on game.board, so each pass copies a fresh board in. The mask wraps i at
        // 1024, a multiple of 4, so a board meets the same direction every round: board 5 goes
        // with DIRECTIONS[1].
        game.board = boards[i++ & 1023];
        game.player_turn = 1;
        game.move(DIRECTIONS[direction]);
        direction = (direction + 1) & 3;
        benchmark::DoNotOptimize(game.board);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MoveRandomBoards);

}  // namespace
