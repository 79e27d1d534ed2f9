// The screens' table and what the frame loop and the wire ask of it.
#include "screens/screen_table.h"

namespace {

void paint_menu(const GameTilora& game, Canvas& screen, Point mouse_pos) REQUIRES(game.guard) {
    game.draw_menu(screen, mouse_pos);
}

void paint_play(const GameTilora& game, Canvas& screen, Point mouse_pos) REQUIRES(game.guard) {
    game.draw_play(screen, mouse_pos);
}

// The veil lies over the last board.
void paint_game_over(const GameTilora& game, Canvas& screen, Point mouse_pos) REQUIRES(game.guard) {
    game.draw_play(screen, mouse_pos);
    game.draw_game_over(screen, mouse_pos);
}

void paint_connection(const GameTilora& game, Canvas& screen, Point mouse_pos) REQUIRES(game.guard) {
    game.draw_connection(screen, game.connection_message, mouse_pos);
}

void paint_room(const GameTilora& game, Canvas& screen, Point mouse_pos) REQUIRES(game.guard) {
    game.draw_room(screen, mouse_pos);
}

// In the order of Screen's numbers.
constexpr ScreenRow SCREENS[] = {
    {Screen::Menu, true, &GameTilora::handle_menu_event, nullptr, paint_menu, {}},
    {Screen::Playing, true, &GameTilora::handle_play_event, &GameTilora::prepare_play, paint_play, {}},
    {Screen::GameOver, true, &GameTilora::handle_game_over_event, &GameTilora::prepare_play, paint_game_over, {}},
    {Screen::Connect, true, &GameTilora::handle_connect_event, nullptr, paint_connection,
     {&GameTilora::nickname_box, &GameTilora::ip_box}},
    {Screen::Room, true, &GameTilora::handle_room_event, &GameTilora::prepare_room, paint_room, {}},
};

constexpr bool rows_in_order() {
    for (std::size_t k = 0; k < std::size(SCREENS); ++k)
        if (static_cast<std::size_t>(SCREENS[k].screen) != k) return false;
    return true;
}
static_assert(rows_in_order(), "a screen's row sits at its number");

}  // namespace

const ScreenRow* screen_row(Screen screen) {
    const auto number = static_cast<std::size_t>(screen);
    return number < std::size(SCREENS) ? &SCREENS[number] : nullptr;
}

bool screen_travels(long long number) {
    if (number < 0 || number >= static_cast<long long>(std::size(SCREENS))) return false;
    return SCREENS[number].travels;
}

const Box* GameTilora::focused_box() const {
    const ScreenRow* row = screen_row(game_state);
    if (!row) return nullptr;
    for (Box GameTilora::*box : row->focusable)
        if (box && (this->*box).is_selected) return &(this->*box);
    return nullptr;
}
