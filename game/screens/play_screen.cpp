// The play screen and the game-over veil over it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "screens/play_screen.h"

#include "net/network_role.h"
#include "paint/canvas.h"
#include "screens/board_motion.h"

namespace {

// Floor division: the hit grid must give -1 left of the board, never 0.
int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The board's cells, one step apart: painting, the tiles on their way and the pointer all
// place them through cell_corner.
constexpr int CELL_STEP = CELL_SIZE + GRID_PADDING;

struct Corner {
    double x, y;
};

// The top-left corner of the cell at (row, col); between two cells for a tile on its way.
Corner cell_corner(double row, double col) {
    return {2 * GRID_PADDING + col * CELL_STEP, GRID_TOP + GRID_PADDING + row * CELL_STEP};
}

Rect cell_rect(int row, int col) {
    const Corner corner = cell_corner(row, col);
    return {static_cast<int>(corner.x), static_cast<int>(corner.y), CELL_SIZE, CELL_SIZE};
}

std::optional<Direction> direction_of(Key key) {
    switch (key) {
        case Key::Up: case Key::W: return Direction::Up;
        case Key::Right: case Key::D: return Direction::Right;
        case Key::Down: case Key::S: return Direction::Down;
        case Key::Left: case Key::A: return Direction::Left;
        default: return std::nullopt;
    }
}

// Player 2 moves the choice with the arrows alone: W, A, S and D stay player 1's.
std::optional<Direction> arrow_of(Key key) {
    switch (key) {
        case Key::Up: return Direction::Up;
        case Key::Right: return Direction::Right;
        case Key::Down: return Direction::Down;
        case Key::Left: return Direction::Left;
        default: return std::nullopt;
    }
}

// A pad on the play screen: the D-pad (and the stick) as the arrows, A as 2 and Y as 4.
Key key_of_pad(Pad pad) {
    switch (pad) {
        case Pad::Up: return Key::Up;
        case Pad::Down: return Key::Down;
        case Pad::Left: return Key::Left;
        case Pad::Right: return Key::Right;
        case Pad::A: return Key::Digit2;
        case Pad::Y: return Key::Digit4;
        default: return Key::None;
    }
}

// A swipe travels a quarter of a cell at least, along one axis at least twice as far as
// across it.
std::optional<Direction> swipe_of(Point from, Point to) {
    const int dx = to.x - from.x, dy = to.y - from.y;
    const int along = std::max(std::abs(dx), std::abs(dy)), across = std::min(std::abs(dx), std::abs(dy));
    if (4 * along < CELL_SIZE || along < 2 * across) return std::nullopt;
    if (std::abs(dx) > std::abs(dy)) return dx > 0 ? Direction::Right : Direction::Left;
    return dy > 0 ? Direction::Down : Direction::Up;
}

// A tile of a moving picture: its cell's rectangle moved by fractions of a cell and
// scaled about its centre.
Rect sprite_rect(const BoardMotion::Sprite& s) {
    const double side = CELL_SIZE * s.scale;
    const Corner corner = cell_corner(s.row, s.col);
    const double x = corner.x + (CELL_SIZE - side) / 2, y = corner.y + (CELL_SIZE - side) / 2;
    const int left = static_cast<int>(std::lround(x)), top = static_cast<int>(std::lround(y));
    return {left, top, static_cast<int>(std::lround(x + side)) - left, static_cast<int>(std::lround(y + side)) - top};
}

ImagePtr tile_digits(const Font* font, long long value) {
    return value == 0 ? nullptr : render_text(font, std::to_string(value), tile_text_color(value));
}

// A growing tile takes its number once it is large enough to hold it.
void draw_moving_tile(Canvas& screen, const Font* font, Rect rect, long long value) {
    screen.fill_rounded(rect, tile_fill_color(value), 5);
    const ImagePtr digits = tile_digits(font, value);
    if (rect.w >= CELL_SIZE || (width_of(digits) <= rect.w && height_of(digits) <= rect.h))
        screen.blit(digits, rect.centred(width_of(digits), height_of(digits)));
}

// Right of the score line: clear of the prompt, the buttons and the board.
void draw_link_notice(Canvas& screen, const Fonts* fonts, const char* text) {
    if (!text) return;
    const ImagePtr notice = render_text(font_of(fonts, &Fonts::small_font), text, ALERT_COLOR);
    screen.blit(notice, {SCREEN_WIDTH - 10 - width_of(notice), 88});
}

void restart_game(GameTilora& game) REQUIRES(game.guard) {
    game.reset(game.mode);
    game.game_state = Screen::Playing;
    game.publish();
}

// A networked game goes back to its room; every other game to the menu.
void leave_game(GameTilora& game) REQUIRES(game.guard) {
    if (game.reconnecting()) game.role().end();
    game.game_state = (game.mode == PlayMode::Dual && game.linked()) ? Screen::Room : Screen::Menu;
    game.publish();
}

// On the host, the prompt of a turn whose seat holder's link is down says who is awaited.
std::string shown_prompt(const GameTilora& game) REQUIRES(game.guard) {
    const NetworkRole* role = game.role_if_made();
    if (!role || !role->hosting() || game.game_state != Screen::Playing || game.mode != PlayMode::Dual)
        return game.message;
    const Json* holder = seat_entry(game.players, seat_key(game.player_turn));
    if (!holder || !holder->is_string()) return game.message;
    for (const std::string& name : role->away_names())
        if (name == holder->get_ref<const std::string&>()) return texts::WAITING_PREFIX + name + texts::WAITING_SUFFIX;
    return game.message;
}

}  // namespace

PlayScreen::PlayScreen(const Fonts* fonts)
    : menu_btn({30, 180, 160, 40}, texts::BACK_TO_MENU, font_of(fonts, &Fonts::button_font)),
      restart_btn({230, 180, 160, 40}, texts::RESTART, font_of(fonts, &Fonts::button_font)) {}

GameOverScreen::GameOverScreen(const Fonts* fonts)
    : restart_btn({MID_X - 80, MID_Y + 80, 160, 40}, texts::RESTART, font_of(fonts, &Fonts::button_font)),
      menu_btn({MID_X - 80, MID_Y + 160, 160, 40}, texts::BACK_TO_MENU, font_of(fonts, &Fonts::button_font)) {}

// A cell answers on its square, the gap on its left and the gap below it, so the board's
// plate has no dead lines between cells.
std::optional<Cell> PlayScreen::board_position(int x, int y) {
    const Corner first = cell_corner(0, 0);
    const int col = floor_div(x - (static_cast<int>(first.x) - GRID_PADDING), CELL_STEP);
    const int row = floor_div(y - static_cast<int>(first.y), CELL_STEP);
    if (col >= 0 && col < GRID_SIZE && row >= 0 && row < GRID_SIZE) return Cell{row, col};
    return std::nullopt;
}

void PlayScreen::prepare(GameTilora& game) {
    if (game.board_motion) game.board_motion->follow(game.board, game.last_slide);
}

void PlayScreen::paint(const GameTilora& game, Canvas& screen, Point mouse_pos) const {
    const Fonts* fonts = game.fonts;
    const Font* big = font_of(fonts, &Fonts::font);
    screen.fill(BACKGROUND_COLOR);
    const ImagePtr title = render_text(font_of(fonts, &Fonts::title_font), texts::TITLE, TEXT_COLOR);
    screen.blit(title, centred_across(title, 20));
    screen.blit(render_text(big, texts::SCORE_PREFIX + std::to_string(game.score), TEXT_COLOR), {30, 80});
    screen.blit(render_text(big, shown_prompt(game), TEXT_COLOR), {30, 130});

    const int plate = GRID_SIZE * CELL_SIZE + (GRID_SIZE + 1) * GRID_PADDING;
    screen.fill_rounded({GRID_PADDING, GRID_TOP, plate, plate}, GRID_COLOR, 10);
    const BoardMotion* motion = game.board_motion.get();
    const double now = motion ? motion->painted_at() : 0;
    // While tiles are on their way, the cells lie empty under them.
    const bool moving = motion && motion->moving(now);
    for (int i = 0; i < GRID_SIZE; ++i) {
        for (int j = 0; j < GRID_SIZE; ++j) {
            const long long v = moving ? 0 : game.board[i][j];
            const Rect rect = cell_rect(i, j);
            screen.fill_rounded(rect, tile_fill_color(v), 5);
            if (game.selected_cell && *game.selected_cell == Cell{i, j}) screen.outline_rounded(rect, ALERT_COLOR, 3, 5);
            const ImagePtr digits = tile_digits(big, v);
            screen.blit(digits, rect.centred(width_of(digits), height_of(digits)));
        }
    }
    if (moving) {
        for (const BoardMotion::Sprite& sprite : motion->sprites(now))
            draw_moving_tile(screen, big, sprite_rect(sprite), sprite.value);
    }
    // In networked play the same place belongs to the lost-link notice.
    if (game.mode == PlayMode::Single) {
        const ImagePtr best = render_text(big, texts::BEST_SCORE_PREFIX + std::to_string(game.kept.best), TEXT_COLOR);
        screen.blit(best, {SCREEN_WIDTH - 10 - width_of(best), 80});
    }
    if (game.game_state == Screen::Playing) {
        menu_btn.draw(screen, mouse_pos);
        restart_btn.draw(screen, mouse_pos);
        draw_link_notice(screen, fonts, game.link_notice());
    }
}

void GameOverScreen::paint(const GameTilora& game, Canvas& screen, Point mouse_pos) const {
    const Fonts* fonts = game.fonts;
    screen.veil(VEIL_COLOR);
    const ImagePtr notice = render_text(font_of(fonts, &Fonts::font), texts::GAME_OVER_NOTICE, TEXT_COLOR);
    screen.blit(notice, centred_across(notice, SCREEN_HEIGHT / 2 - 50));
    restart_btn.draw(screen, mouse_pos);
    menu_btn.draw(screen, mouse_pos);
    draw_link_notice(screen, fonts, game.link_notice());  // above the veil
}

namespace {

// The restart and menu buttons of the play and game-over screens. While the link is being
// joined again only leaving acts, which gives the rejoin up; false then: play waits.
bool press_game_buttons(GameTilora& game, const Button& restart, const Button& menu, const Event& event,
                        Point mouse_pos) REQUIRES(game.guard) {
    if (game.reconnecting()) {
        if (menu.is_clicked(mouse_pos, event)) leave_game(game);
        return false;
    }
    if (restart.is_clicked(mouse_pos, event))
        restart_game(game);
    else if (menu.is_clicked(mouse_pos, event))
        leave_game(game);
    return true;
}

}  // namespace

void PlayScreen::handle(GameTilora& game, const Event& event, Point mouse_pos) {
    if (!press_game_buttons(game, restart_btn, menu_btn, event, mouse_pos)) return;

    if (event.type == Event::Type::KeyDown || event.type == Event::Type::PadDown) {
        const Key key = event.type == Event::Type::PadDown ? key_of_pad(event.pad) : event.key;
        if (game.player1_may_act()) {
            if (const auto direction = direction_of(key); direction && game.move(*direction)) game.publish();
        } else if (const auto way = arrow_of(key); way && game.player2_may_select()) {
            game.select_toward(*way);
        } else if (game.player2_may_place()) {
            const long long value = key == Key::Digit2 ? 2 : key == Key::Digit4 ? 4 : 0;
            if (value != 0 && game.place_tile(value)) game.publish();
        }
    }

    if (event.type == Event::Type::MouseButtonDown && game.player2_may_select()) {
        if (const auto cell = board_position(mouse_pos.x, mouse_pos.y)) game.select_cell(cell->first, cell->second);
    }
    follow_swipe(game, event);
    game.keep();
}

// A press on the board and its release far enough away in a clear direction slide the
// board as that direction's key would; a press that stays put is only the click above.
void PlayScreen::follow_swipe(GameTilora& game, const Event& event) {
    if (event.button != 1) return;
    if (event.type == Event::Type::MouseButtonDown) {
        press_on_board = board_position(event.pos.x, event.pos.y) ? std::optional(event.pos) : std::nullopt;
        return;
    }
    if (event.type != Event::Type::MouseButtonUp || !press_on_board) return;
    const Point from = *press_on_board;
    press_on_board.reset();
    const auto direction = swipe_of(from, event.pos);
    if (direction && game.player1_may_act() && game.move(*direction)) game.publish();
}

void GameOverScreen::handle(GameTilora& game, const Event& event, Point mouse_pos) {
    if (press_game_buttons(game, restart_btn, menu_btn, event, mouse_pos)) game.keep();
}
