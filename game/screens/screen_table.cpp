// The screens' table and what the frame loop and the wire ask of it.
#include "screens/screen_table.h"

#include "screens/focus_ring.h"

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
using G = GameTilora;
constexpr ScreenRow SCREENS[] = {
    {Screen::Menu, true, &G::handle_menu_event, nullptr, paint_menu, {},
     {&G::single_player_btn, &G::network_play_btn, &G::local_dual_btn, &G::quit_btn}, false, nullptr, nullptr},
    {Screen::Playing, true, &G::handle_play_event, &G::prepare_play, paint_play, {},
     {&G::menu_btn, &G::restart_btn}, false, &G::menu_btn, &G::restart_btn},
    {Screen::GameOver, true, &G::handle_game_over_event, &G::prepare_play, paint_game_over, {},
     {&G::center_restart_btn, &G::center_menu_btn}, false, &G::center_menu_btn, &G::center_restart_btn},
    {Screen::Connect, true, &G::handle_connect_event, nullptr, paint_connection, {&G::nickname_box, &G::ip_box},
     {&G::create_room_btn, &G::connect_btn, &G::cancel_btn}, true, &G::cancel_btn, nullptr},
    {Screen::Room, true, &G::handle_room_event, &G::prepare_room, paint_room, {},
     {&G::seat1_btn, &G::seat2_btn, &G::start_btn, &G::center_menu_btn}, false, &G::center_menu_btn, nullptr},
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

void handle_screen_event(GameTilora& game, const Event& event, Point mouse_pos) {
    if (!take_focus_event(game, event))
        if (const ScreenRow* row = screen_row(game.game_state)) (game.*row->handle)(event, mouse_pos);
    // A new screen shows no ring until a key moves it there.
    if (game.focus.screen != game.game_state) game.focus = {game.game_state, -1, false};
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
