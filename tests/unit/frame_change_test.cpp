// Frames draw only what changed, and what the screen shows is still what painting the
// record from scratch shows; idle frames wait for input, busy ones keep the pacing.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

#include "app/frame_loop.h"
#include "game_tilora.h"
#include "support/linked_role.h"
#include "paint/palette.h"
#include "screens/board_motion.h"
#include "support/scripted_random.h"
#include "support/test_fonts.h"

namespace {

struct SurfaceDeleter {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

// The format of an X window's surface, which the canvas blends itself.
SurfacePtr window_sized_surface() {
    return SurfacePtr{SDL_CreateRGBSurfaceWithFormat(0, SCREEN_WIDTH, SCREEN_HEIGHT, 32, SDL_PIXELFORMAT_RGB888)};
}

// Pixels that differ between two surfaces of one format, and the first of them.
struct Difference {
    int count = 0;
    Point first{-1, -1};
};

Difference compare(const SDL_Surface* a, const SDL_Surface* b) {
    Difference d;
    for (int y = 0; y < a->h; ++y) {
        const auto* ra = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(a->pixels) + y * a->pitch);
        const auto* rb = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(b->pixels) + y * b->pitch);
        if (std::memcmp(ra, rb, static_cast<std::size_t>(a->w) * 4) == 0) continue;
        for (int x = 0; x < a->w; ++x) {
            if ((ra[x] & 0xFFFFFF) == (rb[x] & 0xFFFFFF)) continue;
            if (d.count++ == 0) d.first = {x, y};
        }
    }
    return d;
}

void scribble(SDL_Surface* surface, Uint32 seed) {
    for (int y = 0; y < surface->h; ++y) {
        auto* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(surface->pixels) + y * surface->pitch);
        for (int x = 0; x < surface->w; ++x) row[x] = (seed += 0x9E3779B9u) >> 8;
    }
}

// A window without a window system: the loop paints on `back`, and a present copies the
// area to `front`, which is what a player would see. `front` starts out as garbage.
class ScreenTarget : public FrameTarget {
public:
    explicit ScreenTarget(GameTilora& game) : game_(game) {
        scribble(back_.get(), 1);
        scribble(front_.get(), 2);
    }

    FrameInput next;
    int presents = 0;
    std::vector<Rect> presented;
    std::vector<std::pair<double, WakeOn>> waits;      // asked for by the pacing
    std::function<bool(double, WakeOn)> on_wait;       // how a wait goes; none: at once

    FrameInput take_input() override {
        game_.notice_timers.wait_all();  // notices that were due are gone before the frame starts
        FrameInput taken = std::move(next);
        next = FrameInput{taken.mouse_pos, {}};
        return taken;
    }
    Canvas& canvas() override { return canvas_; }
    void present(Rect area) override {
        ++presents;
        presented.push_back(area);
        SDL_Rect rect{area.x, area.y, area.w, area.h};
        SDL_BlitSurface(back_.get(), &rect, front_.get(), &rect);
    }
    bool wait(double seconds, WakeOn wake) override {
        waits.emplace_back(seconds, wake);
        return on_wait ? on_wait(seconds, wake) : false;
    }

    // The window system dropped the picture and asks for it again.
    void lose_picture(Uint32 seed) {
        scribble(front_.get(), seed);
        next.repaint = true;
    }
    // A new surface (as after a size change), with nothing on it yet; nobody says so.
    void replace_surface(Uint32 seed) {
        back_ = window_sized_surface();
        scribble(back_.get(), seed);
        canvas_ = Canvas(back_.get());
    }
    const SDL_Surface* front() const { return front_.get(); }

private:
    GameTilora& game_;
    SurfacePtr back_ = window_sized_surface();
    SurfacePtr front_ = window_sized_surface();
    Canvas canvas_{back_.get()};
};

class FrameChangeTest : public WithTestFonts {
protected:
    std::unique_ptr<GameTilora> game = std::make_unique<GameTilora>(fonts, std::make_unique<ScriptedRandom>());
    Screens screens{fonts};
    ScreenTarget target{*game};
    double now = 100.0;
    double step = 0.001;  // each reading of the clock is this much later: the length of a frame
    FrameLoop loop{fonts->warn_font.get(), [this] { return now += step; }};

    // The record painted from scratch with the readout over it, as the last frame saw it.
    SurfacePtr from_scratch(Point mouse_pos) {
        SurfacePtr fresh = window_sized_surface();
        scribble(fresh.get(), 3);
        Canvas canvas(fresh.get());
        {
            // Without the board's motion: the still picture of the record as it is.
            auto lock = game->lock_record();
            const auto motion = std::exchange(game->board_motion, nullptr);
            screens.paint(*game, canvas, mouse_pos);
            game->board_motion = motion;
        }
        canvas.blit(render_text(fonts->warn_font.get(), loop.reading(), TEXT_COLOR), {10, 10});
        return fresh;
    }

    std::string where() {
        auto lock = game->lock_record();
        std::ostringstream out;
        out << "screen " << static_cast<int>(game->game_state) << ", pointer (" << target.next.mouse_pos.x << ", "
            << target.next.mouse_pos.y << "), reading \"" << loop.reading() << "\"";
        return out.str();
    }
};

// Top-left corner of a cell of the board.
Point cell_corner(int row, int col) { return {20 + 130 * col, 240 + 130 * row}; }

bool within(int a, int low, int high) { return std::min(low, high) - 1 <= a && a <= std::max(low, high) + 1; }

// Where the tiles of a moving board are painted must make sense against the board it comes
// from and the one it goes to: a full-sized tile of value v lies on the straight line from
// a cell that held v to a cell of the same row or column that holds v or 2v (a glide), or
// on a cell of the new board holding it; a tile of any other size is centred on a cell of
// the new board that holds it (a pop or a growth). Returns what is wrong, or "".
std::string misplaced_tile(const DisplayList& list, const Board& from, const Board& to) {
    for (const DrawOp& op : list.ops()) {
        if (op.kind == DrawOp::Kind::Veil) break;  // the game-over notice and buttons above it
        if (op.kind != DrawOp::Kind::FillRounded || op.radius != 5 || op.rect.y < 235 || op.color == EMPTY_CELL_COLOR)
            continue;
        const Rect t = op.rect;
        bool placed = false;
        for (int r1 = 0; r1 < GRID_SIZE && !placed; ++r1)
            for (int c1 = 0; c1 < GRID_SIZE && !placed; ++c1) {
                const long long w = to[r1][c1];
                if (w == 0) continue;
                const Point end = cell_corner(r1, c1);
                if (tile_fill_color(w) == op.color && std::abs(t.x + t.w / 2 - (end.x + 60)) <= 1 &&
                    std::abs(t.y + t.h / 2 - (end.y + 60)) <= 1)
                    placed = true;  // in place, at any size
                if (t.w != 120 || t.h != 120) continue;
                for (int r0 = 0; r0 < GRID_SIZE && !placed; ++r0)
                    for (int c0 = 0; c0 < GRID_SIZE && !placed; ++c0) {
                        const long long v = from[r0][c0];
                        if (v == 0 || tile_fill_color(v) != op.color || (w != v && w != 2 * v)) continue;
                        if (r0 != r1 && c0 != c1) continue;
                        const Point start = cell_corner(r0, c0);
                        placed = within(t.x, start.x, end.x) && within(t.y, start.y, end.y) &&
                                 (r0 == r1 ? std::abs(t.y - start.y) <= 1 : std::abs(t.x - start.x) <= 1);
                    }
            }
        if (!placed) {
            std::ostringstream out;
            out << "a tile at (" << t.x << ", " << t.y << ") " << t.w << " x " << t.h << " lies on no way from the old board";
            return out.str();
        }
    }
    return "";
}

Json random_players(std::mt19937& rng) {
    const char* names[] = {"me", "Alice", "玩家_1234", "Bob"};
    Json list = Json::array();
    const int count = static_cast<int>(rng() % 4);
    for (int i = 0; i < count; ++i) list.push_back(names[rng() % 4]);
    auto seat = [&]() -> Json { return rng() % 3 == 0 ? Json(nullptr) : Json(names[rng() % 4]); };
    return Json{{"0", list}, {"1", seat()}, {"2", seat()}};
}

Json random_snapshot(std::mt19937& rng) {
    Json board = Json::array();
    for (int r = 0; r < GRID_SIZE; ++r) {
        Json row = Json::array();
        for (int c = 0; c < GRID_SIZE; ++c) row.push_back(rng() % 3 == 0 ? 0LL : 1LL << (1 + rng() % 12));
        board.push_back(row);
    }
    Json payload{{"board", board}, {"score", static_cast<long long>(rng() % 5000)}, {"turn", 1 + static_cast<int>(rng() % 2)},
                 {"message", rng() % 2 ? "玩家2: 点击空格选择位置" : "对方正在思考"}, {"state", static_cast<int>(rng() % 5)},
                 {"mode", rng() % 2 ? "dual" : "single"}};
    if (rng() % 2) payload["selected_cell"] = Json::array({static_cast<int>(rng() % 4), static_cast<int>(rng() % 4)});
    if (rng() % 2) payload["players"] = random_players(rng);
    return Json{{"type", "content"}, {"payload", payload}};
}

// Random inputs, states from a host, notices, timers, lost pictures and new surfaces on
// every screen, with the board moving by the clock; after every frame in which nothing
// moves any more the screen must show exactly what painting the record from scratch shows,
// and while the board moves every tile lies on its way. A timer started by a frame's own
// click fires once that frame has painted, so such a frame may be one notice behind: the
// next one must not be.
TEST_F(FrameChangeTest, ScreenAlwaysShowsWhatPaintingFromScratchShows) {
    game->notice_timers.hurry();  // every notice clears as soon as the record is free
    double shown_at = 500.0;  // the board's motion runs on a clock of its own, still during a frame
    auto motion = std::make_shared<BoardMotion>([&] { return shown_at; });
    Board motion_from{}, motion_to{};  // what the play screen last went from and to
    {
        auto lock = game->lock_record();
        game->board_motion = motion;
    }
    // Never "确认" or "创建房间": those would reach for the network.
    const Rect no_click[] = {screens.connection.connect_btn.rect, screens.connection.create_room_btn.rect};
    std::vector<Rect> targets;
    for (const Button* b : {&screens.menu.single_player_btn, &screens.menu.network_play_btn,
                            &screens.menu.local_dual_btn, &screens.connection.cancel_btn, &screens.play.restart_btn,
                            &screens.play.menu_btn, &screens.game_over.menu_btn, &screens.game_over.restart_btn,
                            &screens.room.start_btn, &screens.room.seat1_btn, &screens.room.seat2_btn})
        targets.push_back(b->rect);
    targets.push_back(screens.connection.nickname_box.rect);
    targets.push_back(screens.connection.ip_box.rect);
    const std::pair<Key, const char*> keys[] = {
        {Key::Up, ""},     {Key::Down, ""},      {Key::Left, ""},   {Key::Right, ""}, {Key::W, "w"},
        {Key::A, "a"},     {Key::S, "s"},        {Key::D, "d"},     {Key::Digit2, "2"}, {Key::Digit4, "4"},
        {Key::Backspace, ""}, {Key::Return, ""}, {Key::Other, "x"}, {Key::None, "你"}, {Key::Other, "."}};

    std::mt19937 rng(20261216);
    int frames = 0, late_notices = 0, idle_frames = 0, screens_seen = 0, moving_frames = 0, still_play_frames = 0;
    for (int round = 0; round < 1000; ++round) {
        const int steps = static_cast<int>(rng() % 4);
        for (int s = 0; s < steps; ++s) {
            auto lock = game->lock_record();
            Point& pointer = target.next.mouse_pos;
            switch (rng() % 14) {
                case 0:
                case 1: {  // onto a widget, or anywhere, or out of the window
                    const Rect r = targets[rng() % targets.size()];
                    pointer = rng() % 3 ? Point{r.x + static_cast<int>(rng() % r.w), r.y + static_cast<int>(rng() % r.h)}
                                        : Point{static_cast<int>(rng() % 700) - 50, static_cast<int>(rng() % 870) - 50};
                    break;
                }
                case 2:
                case 3: {
                    bool allowed = true;
                    for (const Rect& r : no_click) allowed = allowed && !r.contains(pointer);
                    if (allowed) target.next.events.push_back(Event::mouse_down(rng() % 4 ? 1 : 3));
                    break;
                }
                case 4:
                case 5: {
                    const auto& [key, text] = keys[rng() % std::size(keys)];
                    target.next.events.push_back(Event::key_down(key, text));
                    break;
                }
                case 6: game->handle_server_message(random_snapshot(rng)); break;
                case 7: game->handle_server_message(Json{{"type", "connect"}, {"players", random_players(rng)}}); break;
                case 8:  // a client's role, as a join or a lost link leaves it
                    set_linked(*game, rng() % 2);
                    game->player_id = rng() % 2 ? "me" : "Alice";
                    game->role().server_ip = rng() % 2 ? "192.168.1.20" : "10.0.0.7";
                    game->role().server_port = rng() % 2 ? DEFAULT_PORT : 40000 + static_cast<int>(rng() % 100);
                    if (rng() % 2) game->role().lost_link_screen = rng() % 2 ? Screen::Room : Screen::Playing;
                    break;
                case 9:  // a notice
                    if (rng() % 2)
                        game->room_message = rng() % 2 ? "需要满2人才能开始游戏" : "该位置已被其他玩家选择！";
                    else
                        game->connection_message = rng() % 2 ? "连接失败：连接超时" : "正在连接…";
                    break;
                case 10:  // its timer fires
                    game->room_message.clear();
                    game->connection_message.clear();
                    break;
                case 11: target.lose_picture(static_cast<Uint32>(rng())); break;
                case 12: target.replace_surface(static_cast<Uint32>(rng())); break;
                case 13: game->game_state = static_cast<Screen>(rng() % 5); break;
            }
        }
        // Frames take from 0.1 to 2 ms, so the readout shows a new value now and then.
        const bool had_events = !target.next.events.empty();
        const Point pointer = target.next.mouse_pos;
        const int presents_before = target.presents;
        step = 0.0001 + 0.0001 * static_cast<double>(rng() % 20);
        const double gaps[] = {0.0, 0.004, 0.017, 0.05, 0.12, 0.3};
        shown_at += gaps[rng() % std::size(gaps)];
        loop.run_frame(*game, screens, target);
        ++frames;
        idle_frames += target.presents == presents_before;
        screens_seen |= 1 << static_cast<int>(game->game_state);

        const bool play_screen = game->game_state == Screen::Playing || game->game_state == Screen::GameOver;
        if (play_screen && game->board != motion_to) {
            motion_from = motion_to;
            motion_to = game->board;
        }
        if (play_screen && motion->moving()) {
            ++moving_frames;
            DisplayList painted;
            Canvas recorder(painted, SCREEN_WIDTH, SCREEN_HEIGHT);
            {
                auto lock = game->lock_record();
                screens.paint(*game, recorder, pointer);
            }
            ASSERT_EQ(misplaced_tile(painted, motion_from, motion_to), "") << "round " << round << "; " << where();
            continue;
        }
        still_play_frames += play_screen;

        game->notice_timers.wait_all();
        Difference d = compare(target.front(), from_scratch(pointer).get());
        if (d.count && had_events) {
            ++late_notices;
            loop.run_frame(*game, screens, target);
            ++frames;
            d = compare(target.front(), from_scratch(pointer).get());
        }
        ASSERT_EQ(d.count, 0) << "round " << round << ": " << d.count << " pixels differ, the first at (" << d.first.x
                              << ", " << d.first.y << "); " << where();
    }
    EXPECT_EQ(screens_seen, 0b11111) << "every screen was visited";
    EXPECT_GT(idle_frames, frames / 10) << "some frames found their picture already on the screen";
    EXPECT_LT(late_notices, frames / 20);
    EXPECT_GT(moving_frames, 50) << "the board was seen on its way";
    EXPECT_GT(still_play_frames, 100) << "and at rest";
}

// Slides by this player's keys and boards from a host (slid one way, with or without a new
// tile, or a tile placed), with frames at any distance: while the board moves every tile
// lies on its way, and once it rests the screen shows the still picture of the record.
TEST_F(FrameChangeTest, TilesTravelStraightAndComeToRestAsThePictureFromScratch) {
    double shown_at = 500.0;
    auto motion = std::make_shared<BoardMotion>([&] { return shown_at; });
    {
        auto lock = game->lock_record();
        game->board_motion = motion;
        game->reset(PlayMode::Single);
        game->game_state = Screen::Playing;
    }
    target.next.mouse_pos = {5, 765};
    const Key arrows[] = {Key::Up, Key::Right, Key::Down, Key::Left};
    const double gaps[] = {0.0, 0.008, 0.017, 0.03, 0.06, 0.1, 0.3};
    std::mt19937 rng(1216);
    Board from{}, to{};
    int gliding = 0, resting = 0;
    for (int round = 0; round < 600; ++round) {
        {
            auto lock = game->lock_record();
            if (game->game_state != Screen::Playing) {
                game->reset(PlayMode::Single);
                game->game_state = Screen::Playing;
            }
            Board next = game->board;
            switch (rng() % 8) {
                case 0:
                case 1:
                case 2: target.next.events.push_back(Event::key_down(arrows[rng() % 4], "")); break;
                case 3:  // slid on another machine; a single-player board brings its new tile along
                    next = slide(next, DIRECTIONS[rng() % 4]).after;
                    [[fallthrough]];
                case 4:  // a tile placed
                    for (int tries = 0; tries < 16 && rng() % 2; ++tries) {
                        auto& cell = next[rng() % 4][rng() % 4];
                        if (cell == 0) {
                            cell = rng() % 2 ? 2 : 4;
                            break;
                        }
                    }
                    game->handle_server_message(Json{{"type", "content"}, {"payload", {{"board", next}}}});
                    break;
                default: break;
            }
        }
        shown_at += gaps[rng() % std::size(gaps)];
        loop.run_frame(*game, screens, target);
        if (game->board != to) from = std::exchange(to, game->board);
        if (motion->moving()) {
            for (const BoardMotion::Sprite& sprite : motion->sprites(shown_at))
                if (sprite.row != std::floor(sprite.row) || sprite.col != std::floor(sprite.col)) {
                    ++gliding;
                    break;
                }
            DisplayList painted;
            Canvas recorder(painted, SCREEN_WIDTH, SCREEN_HEIGHT);
            {
                auto lock = game->lock_record();
                screens.paint(*game, recorder, target.next.mouse_pos);
            }
            ASSERT_EQ(misplaced_tile(painted, from, to), "") << "round " << round;
        } else {
            ++resting;
            const Difference d = compare(target.front(), from_scratch(target.next.mouse_pos).get());
            ASSERT_EQ(d.count, 0) << "round " << round << ": " << d.count << " pixels differ, the first at (" << d.first.x
                                  << ", " << d.first.y << ")";
        }
    }
    EXPECT_GT(gliding, 100);
    EXPECT_GT(resting, 60);
}

// Two frames of a moving board may paint alike (a slow end of a glide, a clock that has not
// moved): the loop keeps its pace until the motion is over, and only then idles.
TEST_F(FrameChangeTest, AMovingBoardKeepsThePaceEvenWhenTwoFramesLookAlike) {
    double shown_at = 500.0;
    {
        auto lock = game->lock_record();
        game->board_motion = std::make_shared<BoardMotion>([&] { return shown_at; });
        game->reset(PlayMode::Single);
        game->board = {{{0, 0, 0, 2}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
        game->game_state = Screen::Playing;
    }
    std::vector<WakeOn> waits;
    target.on_wait = [&](double, WakeOn wake) {
        waits.push_back(wake);
        return false;
    };
    target.next.mouse_pos = {5, 765};
    loop.run_frame(*game, screens, target);
    shown_at += 1.0;  // the tile has long grown in
    loop.run_frame(*game, screens, target);
    loop.run_frame(*game, screens, target);
    ASSERT_TRUE(loop.idle());

    target.next.events.push_back(Event::key_down(Key::Left, ""));
    for (double at : {0.0, 0.0, 0.05, 0.05, 0.2, 0.2}) {
        shown_at = 1501.0 + at;
        loop.run_frame(*game, screens, target);
        EXPECT_FALSE(loop.idle()) << at << " s into the slide";
        waits.clear();
        loop.wait_for_next_frame(target);
        EXPECT_EQ(waits, std::vector<WakeOn>{WakeOn::Nothing}) << "a frame's pace, not an idle wait";
    }
    shown_at = 1501.3;
    loop.run_frame(*game, screens, target);
    EXPECT_FALSE(loop.idle()) << "the still picture is shown once";
    loop.run_frame(*game, screens, target);
    EXPECT_TRUE(loop.idle());
}

TEST_F(FrameChangeTest, UnchangedFramesPresentNothingAndANewReadingOnlyItsCorner) {
    target.next.mouse_pos = {5, 765};
    loop.run_frame(*game, screens, target);
    ASSERT_EQ(target.presented.size(), 1u);
    EXPECT_EQ(target.presented[0], (Rect{0, 0, SCREEN_WIDTH, SCREEN_HEIGHT})) << "the first frame shows everything";
    EXPECT_FALSE(loop.idle());

    for (int k = 0; k < 59; ++k) loop.run_frame(*game, screens, target);
    EXPECT_EQ(target.presents, 1) << "nothing changed on the menu";
    EXPECT_TRUE(loop.idle());

    loop.run_frame(*game, screens, target);  // frame 61 brings a new reading: 1 ms instead of 1/60
    ASSERT_EQ(target.presents, 2);
    const Rect corner = target.presented[1];
    EXPECT_EQ(corner.x, 10);
    EXPECT_EQ(corner.y, 10);
    EXPECT_LT(corner.w, 200);
    EXPECT_LT(corner.h, 40);

    target.next.mouse_pos = {300, 230};  // onto "单人模式"
    loop.run_frame(*game, screens, target);
    EXPECT_EQ(target.presents, 3) << "a hover that starts";
    target.next.mouse_pos = {300, 240};
    loop.run_frame(*game, screens, target);
    EXPECT_EQ(target.presents, 3) << "the pointer moved within the same button";
    target.next.mouse_pos = {5, 765};
    loop.run_frame(*game, screens, target);
    EXPECT_EQ(target.presents, 4) << "a hover that ends";

    {
        auto lock = game->lock_record();  // as a network thread would
        game->game_state = Screen::Room;
        game->players = Json{{"0", {"me"}}, {"1", nullptr}, {"2", nullptr}};
    }
    loop.run_frame(*game, screens, target);
    EXPECT_EQ(target.presents, 5) << "a change by another thread";
    target.lose_picture(7);
    loop.run_frame(*game, screens, target);
    EXPECT_EQ(target.presents, 6) << "the window system asked";
    EXPECT_EQ(compare(target.front(), from_scratch({5, 765}).get()).count, 0);
}

TEST_F(FrameChangeTest, PacingKeepsSixtyFramesASecondAndAnIdleScreenWakesForInput) {
    const double period = 1.0 / 60, cap = 0.25;
    struct Case {
        const char* name;
        bool idle;         // the frame before the wait had nothing to show
        double late_by;    // how long after the pacing point the wait ends
        bool input;        // input arrives 5 ms into the wait
        double next_wait;  // how long the first wait after the next frame lasts
    };
    const Case cases[] = {
        {"a busy frame sleeps to the pacing point", false, 0.0, false, period},
        {"a late wake-up does not delay the next frame", false, 0.004, false, period - 0.004},
        {"a loop a whole period behind starts afresh", false, 0.02, false, period},
        {"input does not end a busy frame's wait", false, 0.0, true, period},
        {"an idle frame waits for input, then for motion too, up to the cap", true, 0.0, false, period},
        {"input starts the frame at once and the pacing afresh", true, 0.0, true, period},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameLoop paced(nullptr, [this] { return now; }, 60, cap);
        ScreenTarget screen(*game);
        double late_by = c.late_by;
        bool input = c.input;
        screen.on_wait = [&](double seconds, WakeOn wake) {
            if (wake != WakeOn::Nothing && input) {
                now += 0.005;
                return true;
            }
            now += seconds + late_by;
            return false;
        };
        now = 50.0;
        paced.run_frame(*game, screens, screen);
        if (c.idle) paced.run_frame(*game, screens, screen);  // the same picture again
        ASSERT_EQ(paced.idle(), c.idle);

        paced.wait_for_next_frame(screen);
        const bool waits_long = c.idle && !c.input;
        ASSERT_EQ(screen.waits.size(), waits_long ? 2u : 1u);
        EXPECT_NEAR(screen.waits[0].first, period, 1e-9);
        EXPECT_EQ(screen.waits[0].second, c.idle ? WakeOn::Input : WakeOn::Nothing) << "only an idle screen wakes";
        if (waits_long) {
            EXPECT_NEAR(screen.waits[1].first, cap - period, 1e-9);
            EXPECT_EQ(screen.waits[1].second, WakeOn::InputOrMotion);
        }
        EXPECT_EQ(paced.woken(), c.idle && c.input);
        EXPECT_NEAR(now, c.idle && c.input ? 50.005 : waits_long ? 50.0 + cap : 50.0 + period + c.late_by, 1e-9);

        late_by = 0.0;
        input = false;
        const std::size_t before = screen.waits.size();
        paced.run_frame(*game, screens, screen);  // takes no time on this clock
        paced.wait_for_next_frame(screen);
        ASSERT_GT(screen.waits.size(), before);
        EXPECT_NEAR(screen.waits[before].first, c.next_wait, 1e-9);
    }
}

// Past the pacing point an idle screen waits on; whatever wakes it starts the next frame,
// and busy frames afterwards keep the pacing from that frame's start.
TEST_F(FrameChangeTest, AnIdleScreenWaitsPastThePacingPointUntilWokenOrTheCap) {
    const double period = 1.0 / 60, cap = 0.25;
    struct Case {
        const char* name;
        double woken_after;  // into the long wait; < 0: never
        double woke_at;      // when the next frame starts
        bool woken;
    };
    const Case cases[] = {
        {"nothing happens: the cap ends the wait", -1.0, 50.0 + cap, false},
        {"motion or a change after 100 ms", 0.1, 50.0 + period + 0.1, true},
        {"at once", 0.0, 50.0 + period, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameLoop paced(nullptr, [this] { return now; }, 60, cap);
        ScreenTarget screen(*game);
        screen.on_wait = [&](double seconds, WakeOn wake) {
            if (wake == WakeOn::InputOrMotion && c.woken_after >= 0 && c.woken_after <= seconds) {
                now += c.woken_after;
                return true;
            }
            now += seconds;
            return false;
        };
        now = 50.0;
        paced.run_frame(*game, screens, screen);
        paced.run_frame(*game, screens, screen);
        ASSERT_TRUE(paced.idle());
        paced.wait_for_next_frame(screen);
        EXPECT_EQ(paced.woken(), c.woken);
        EXPECT_NEAR(now, c.woke_at, 1e-9);

        // A frame that shows something: the pacing runs afresh from its start.
        {
            auto lock = game->lock_record();
            game->game_state = game->game_state == Screen::Menu ? Screen::Room : Screen::Menu;
        }
        const std::size_t before = screen.waits.size();
        paced.run_frame(*game, screens, screen);
        ASSERT_FALSE(paced.idle());
        paced.wait_for_next_frame(screen);
        ASSERT_EQ(screen.waits.size(), before + 1);
        EXPECT_NEAR(screen.waits[before].first, period, 1e-9);
        EXPECT_EQ(screen.waits[before].second, WakeOn::Nothing);
    }
}

}  // namespace
