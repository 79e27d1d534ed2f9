// Painting time of every screen with the real fonts on a 600 × 770 window surface
// (SDL's dummy video driver), and of one whole frame. Target: 0.5 ms per screen.
#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "paint/canvas.h"
#include "app/fonts.h"
#include "app/frame_loop.h"
#include "app/window.h"
#include "game_tilora.h"
#include "net/network_role.h"
#include "screens/board_motion.h"
#include "screens/screen_table.h"

namespace {

struct Scene {
    std::unique_ptr<Platform> platform;
    std::unique_ptr<Window> window;
    std::unique_ptr<Fonts> fonts;
    std::unique_ptr<GameTilora> game;
    std::unique_ptr<Screens> screens;
    std::string error;

    Scene() {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        auto started = Platform::start();
        error = started.reason();
        if (!started) return;
        platform = std::move(started.value());
        auto opened = Window::open("Tilora", SCREEN_WIDTH, SCREEN_HEIGHT, std::nullopt);
        error = opened.reason();
        if (!opened) return;
        window = std::move(opened.value());
        auto loaded = load_fonts();
        error = loaded.reason();
        if (!loaded) return;
        fonts = std::move(loaded.value());
        game = std::make_unique<GameTilora>(fonts.get());
        screens = std::make_unique<Screens>(fonts.get());
    }
};

Scene& the_scene() {
    static Scene s;
    return s;
}

// Built once; a failure skips every benchmark with its reason.
GameTilora* scene(benchmark::State& state, Canvas** canvas) {
    Scene& s = the_scene();
    if (!s.game) {
        state.SkipWithError(s.error.c_str());
        return nullptr;
    }
    *canvas = &s.window->canvas();
    return s.game.get();
}

Screens& screens() { return *the_scene().screens; }

// A full board of large tiles, the slowest play screen to paint.
void deal_large_tiles(GameTilora& game) {
    for (int i = 0; i < GRID_SIZE; ++i)
        for (int j = 0; j < GRID_SIZE; ++j) game.board[i][j] = 1024LL << ((i * GRID_SIZE + j) % 7);
    game.score = 1234567;
    game.selected_cell.reset();
    game.message = "使用方向键/WASD移动方块";
}

void BM_PaintMenu(benchmark::State& state) {
    Canvas* canvas = nullptr;
    GameTilora* game = scene(state, &canvas);
    if (!game) return;
    game->game_state = Screen::Menu;
    for (auto _ : state) screens().menu.paint(*game, *canvas, {300, 230});
}

void BM_PaintPlay(benchmark::State& state) {
    Canvas* canvas = nullptr;
    GameTilora* game = scene(state, &canvas);
    if (!game) return;
    deal_large_tiles(*game);
    game->game_state = Screen::Playing;
    for (auto _ : state) screens().play.paint(*game, *canvas, {100, 200});
}

void BM_PaintGameOver(benchmark::State& state) {
    Canvas* canvas = nullptr;
    GameTilora* game = scene(state, &canvas);
    if (!game) return;
    deal_large_tiles(*game);
    game->game_state = Screen::GameOver;
    for (auto _ : state) {
        screens().play.paint(*game, *canvas, {300, 480});
        screens().game_over.paint(*game, *canvas, {300, 480});
    }
}

void BM_PaintConnection(benchmark::State& state) {
    Canvas* canvas = nullptr;
    GameTilora* game = scene(state, &canvas);
    if (!game) return;
    game->game_state = Screen::Connect;
    ConnectionScreen& connection = screens().connection;
    connection.nickname_box.text = "玩家_1234";
    connection.ip_box.text = "192.168.1.20:1145";
    connection.ip_box.is_selected = true;
    game->connection_message = "连接失败：连接超时";
    for (auto _ : state) connection.paint(*game, *canvas, {300, 630});
    game->connection_message.clear();
}

void BM_PaintRoom(benchmark::State& state) {
    Canvas* canvas = nullptr;
    GameTilora* game = scene(state, &canvas);
    if (!game) return;
    game->game_state = Screen::Room;
    game->player_id = "玩家_1234";
    game->role().server_ip = "192.168.1.20";
    game->players = Json{{"0", {"玩家_1234", "Alice"}}, {"1", "玩家_1234"}, {"2", "Alice"}};
    game->room_message = "需要满2人才能开始游戏";
    for (auto _ : state) screens().room.paint(*game, *canvas, {470, 330});
}

// A frame on the play screen whose picture is already on the screen: guard, painting
// into the display list, comparing it, clock and readout.
void BM_FramePlay(benchmark::State& state) {
    Canvas* canvas = nullptr;
    GameTilora* game = scene(state, &canvas);
    if (!game) return;
    deal_large_tiles(*game);
    game->game_state = Screen::Playing;
    FrameLoop loop(game->fonts->warn_font.get());
    for (auto _ : state) loop.run_frame(*game, screens(), *canvas, [] { return FrameInput{{100, 200}, {}}; });
}

// Play frames with a hover that starts or ends every frame, so every frame draws it all.
void run_changing_frames(benchmark::State& state, GameTilora& game, Canvas& canvas) {
    deal_large_tiles(game);
    game.game_state = Screen::Playing;
    FrameLoop loop(game.fonts->warn_font.get());
    bool on_button = false;
    for (auto _ : state) {
        on_button = !on_button;
        loop.run_frame(game, screens(), canvas, [&] { return FrameInput{on_button ? Point{100, 200} : Point{5, 765}, {}}; });
    }
}

void BM_FramePlayChanging(benchmark::State& state) {
    Canvas* canvas = nullptr;
    GameTilora* game = scene(state, &canvas);
    if (!game) return;
    run_changing_frames(state, *game, *canvas);
}

// A frame that draws it all, at the scale given in hundredths, on a window of that size:
// the fonts render at the scaled sizes and every shape covers scale² as many pixels.
void BM_FramePlayChangingScaled(benchmark::State& state) {
    Canvas* unused = nullptr;
    GameTilora* game = scene(state, &unused);
    if (!game) return;
    const double scale = state.range(0) / 100.0;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, static_cast<int>(SCREEN_WIDTH * scale),
                                                          static_cast<int>(SCREEN_HEIGHT * scale), 32,
                                                          SDL_PIXELFORMAT_RGB888);
    if (!surface) return state.SkipWithError(SDL_GetError());
    Canvas canvas(surface, {scale, {0, 0}}, {0, 0, SCREEN_WIDTH, SCREEN_HEIGHT});
    the_scene().fonts->set_scale(scale);
    run_changing_frames(state, *game, canvas);
    the_scene().fonts->set_scale(1.0);
    SDL_FreeSurface(surface);
}

double thread_cpu_micros() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Frames of slides on their way, one every 1/60 s of the motion's clock: glides, pops and
// growths, a new slide as soon as the last one is over. Each frame's CPU time is taken, so
// the median and the 99th percentile show next to the mean.
void BM_FrameSliding(benchmark::State& state) {
    Canvas* canvas = nullptr;
    GameTilora* game = scene(state, &canvas);
    if (!game) return;
    deal_large_tiles(*game);
    game->board = {{{2, 0, 0, 4}, {8, 8, 0, 16}, {0, 32, 0, 64}, {128, 0, 256, 0}}};
    game->game_state = Screen::Playing;
    game->mode = PlayMode::Single;
    double shown_at = 1000.0;
    game->board_motion = std::make_shared<BoardMotion>([&] { return shown_at; });
    FrameLoop loop(game->fonts->warn_font.get());
    const auto sample = [] { return FrameInput{{5, 765}, {}}; };
    loop.run_frame(*game, screens(), *canvas, sample);
    shown_at += 1.0;
    Direction direction = Direction::Left;
    int slides = 0;
    std::vector<double> micros;
    for (auto _ : state) {
        if (!game->board_motion->moving()) {
            // Left and right in turn: the tiles always have somewhere to go. The row of
            // 8s merges once; a fresh board every 64 slides keeps the board from filling.
            if (++slides % 64 == 0) game->board = {{{2, 0, 0, 4}, {8, 8, 0, 16}, {0, 32, 0, 64}, {128, 0, 256, 0}}};
            game->last_slide = slide(game->board, direction);
            game->board = game->last_slide.after;
            direction = direction == Direction::Left ? Direction::Right : Direction::Left;
        }
        const double start = thread_cpu_micros();
        loop.run_frame(*game, screens(), *canvas, sample);
        micros.push_back(thread_cpu_micros() - start);
        shown_at += 1.0 / 60;
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

// What the text cache saves: the longest menu line rendered afresh every time.
void BM_RenderLabelUncached(benchmark::State& state) {
    Canvas* canvas = nullptr;
    GameTilora* game = scene(state, &canvas);
    if (!game) return;
    TTF_Font* font = game->fonts->small_font->handle();
    for (auto _ : state) {
        SDL_Surface* image = TTF_RenderUTF8_Blended(font, "单人模式: 使用方向键/WASD移动方块", SDL_Color{119, 110, 101, 255});
        benchmark::DoNotOptimize(image);
        SDL_FreeSurface(image);
    }
}

#define PAINT_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true)
PAINT_BENCH(BM_PaintMenu);
PAINT_BENCH(BM_PaintPlay);
PAINT_BENCH(BM_PaintGameOver);
PAINT_BENCH(BM_PaintConnection);
PAINT_BENCH(BM_PaintRoom);
PAINT_BENCH(BM_FramePlay);
PAINT_BENCH(BM_FramePlayChanging);
PAINT_BENCH(BM_FramePlayChangingScaled)->Arg(100)->Arg(200);
PAINT_BENCH(BM_FrameSliding);
PAINT_BENCH(BM_RenderLabelUncached);

}  // namespace
