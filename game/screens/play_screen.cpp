// The play screen and the game-over veil over it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "game_tilora.h"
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
void draw_lost_link_notice(Canvas& screen, const Fonts* fonts) {
    const ImagePtr notice = render_text(font_of(fonts, &Fonts::small_font), texts::LOST_LINK_NOTICE, ALERT_COLOR);
    screen.blit(notice, {SCREEN_WIDTH - 10 - width_of(notice), 88});
}

}  // namespace

// center_menu_btn serves the room screen as well.
void GameTilora::place_play_widgets() {
    menu_btn.rect = {30, 180, 160, 40};
    restart_btn.rect = {230, 180, 160, 40};
    center_restart_btn.rect = {MID_X - 80, MID_Y + 80, 160, 40};
    center_menu_btn.rect = {MID_X - 80, MID_Y + 160, 160, 40};
}

// A cell answers on its square, the gap on its left and the gap below it, so the board's
// plate has no dead lines between cells.
std::optional<Cell> GameTilora::get_board_position(int x, int y) {
    const Corner first = cell_corner(0, 0);
    const int col = floor_div(x - (static_cast<int>(first.x) - GRID_PADDING), CELL_STEP);
    const int row = floor_div(y - static_cast<int>(first.y), CELL_STEP);
    if (col >= 0 && col < GRID_SIZE && row >= 0 && row < GRID_SIZE) return Cell{row, col};
    return std::nullopt;
}

// The picture's motion takes in the board before the painter reads it.
void GameTilora::prepare_play() {
    if (board_motion) board_motion->follow(board, last_slide);
}

void GameTilora::draw_play(Canvas& screen, Point mouse_pos) const {
    const Font* big = font_of(fonts, &Fonts::font);
    screen.fill(BACKGROUND_COLOR);
    const ImagePtr title = render_text(font_of(fonts, &Fonts::title_font), texts::TITLE, TEXT_COLOR);
    screen.blit(title, centred_across(title, 20));
    screen.blit(render_text(big, texts::SCORE_PREFIX + std::to_string(score), TEXT_COLOR), {30, 80});
    screen.blit(render_text(big, message, TEXT_COLOR), {30, 130});

    const int plate = GRID_SIZE * CELL_SIZE + (GRID_SIZE + 1) * GRID_PADDING;
    screen.fill_rounded({GRID_PADDING, GRID_TOP, plate, plate}, GRID_COLOR, 10);
    const BoardMotion* motion = board_motion.get();
    const double now = motion ? motion->painted_at() : 0;
    // While tiles are on their way, the cells lie empty under them.
    const bool moving = motion && motion->moving(now);
    for (int i = 0; i < GRID_SIZE; ++i) {
        for (int j = 0; j < GRID_SIZE; ++j) {
            const long long v = moving ? 0 : board[i][j];
            const Rect rect = cell_rect(i, j);
            screen.fill_rounded(rect, tile_fill_color(v), 5);
            if (selected_cell && *selected_cell == Cell{i, j}) screen.outline_rounded(rect, ALERT_COLOR, 3, 5);
            const ImagePtr digits = tile_digits(big, v);
            screen.blit(digits, rect.centred(width_of(digits), height_of(digits)));
        }
    }
    if (moving) {
        for (const BoardMotion::Sprite& sprite : motion->sprites(now))
            draw_moving_tile(screen, big, sprite_rect(sprite), sprite.value);
    }
    // In networked play the same place belongs to the lost-link notice.
    if (mode == PlayMode::Single) {
        const ImagePtr best = render_text(big, texts::BEST_SCORE_PREFIX + std::to_string(kept.best), TEXT_COLOR);
        screen.blit(best, {SCREEN_WIDTH - 10 - width_of(best), 80});
    }
    if (game_state == Screen::Playing) {
        menu_btn.draw(screen, mouse_pos);
        restart_btn.draw(screen, mouse_pos);
        if (shows_lost_link_notice()) draw_lost_link_notice(screen, fonts);
    }
}

void GameTilora::draw_game_over(Canvas& screen, Point mouse_pos) const {
    screen.veil(VEIL_COLOR);
    const ImagePtr notice = render_text(font_of(fonts, &Fonts::font), texts::GAME_OVER_NOTICE, TEXT_COLOR);
    screen.blit(notice, centred_across(notice, SCREEN_HEIGHT / 2 - 50));
    center_restart_btn.draw(screen, mouse_pos);
    center_menu_btn.draw(screen, mouse_pos);
    if (shows_lost_link_notice()) draw_lost_link_notice(screen, fonts);  // above the veil
}

void GameTilora::handle_play_event(const Event& event, Point mouse_pos) {
    if (restart_btn.is_clicked(mouse_pos, event))
        restart_game();
    else if (menu_btn.is_clicked(mouse_pos, event))
        leave_game();

    if (event.type == Event::Type::KeyDown || event.type == Event::Type::PadDown) {
        const Key key = event.type == Event::Type::PadDown ? key_of_pad(event.pad) : event.key;
        if (player1_may_act()) {
            if (const auto direction = direction_of(key); direction && move(*direction)) publish();
        } else if (const auto way = arrow_of(key); way && player2_may_select()) {
            select_toward(*way);
        } else if (player2_may_place()) {
            const long long value = key == Key::Digit2 ? 2 : key == Key::Digit4 ? 4 : 0;
            if (value != 0 && place_tile(value)) publish();
        }
    }

    if (event.type == Event::Type::MouseButtonDown && player2_may_select()) {
        if (const auto cell = get_board_position(mouse_pos.x, mouse_pos.y)) select_cell(cell->first, cell->second);
    }
    follow_swipe(event);
    keep();
}

// A press on the board and its release far enough away in a clear direction slide the
// board as that direction's key would; a press that stays put is only the click above.
void GameTilora::follow_swipe(const Event& event) {
    if (event.button != 1) return;
    if (event.type == Event::Type::MouseButtonDown) {
        press_on_board = get_board_position(event.pos.x, event.pos.y) ? std::optional(event.pos) : std::nullopt;
        return;
    }
    if (event.type != Event::Type::MouseButtonUp || !press_on_board) return;
    const Point from = *press_on_board;
    press_on_board.reset();
    const auto direction = swipe_of(from, event.pos);
    if (direction && player1_may_act() && move(*direction)) publish();
}

void GameTilora::handle_game_over_event(const Event& event, Point mouse_pos) {
    if (center_restart_btn.is_clicked(mouse_pos, event))
        restart_game();
    else if (center_menu_btn.is_clicked(mouse_pos, event))
        leave_game();
    keep();
}

void GameTilora::restart_game() {
    reset(mode);
    game_state = Screen::Playing;
    publish();
}

// A networked game goes back to its room; every other game to the menu.
void GameTilora::leave_game() {
    game_state = (mode == PlayMode::Dual && linked()) ? Screen::Room : Screen::Menu;
    publish();
}
