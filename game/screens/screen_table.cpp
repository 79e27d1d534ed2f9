// The screens' table and what the frame loop asks of it.
#include "screens/screen_table.h"

namespace {

void handle_menu(Screens& s, GameTilora& game, const Event& event, Point at) REQUIRES(game.guard) {
    s.menu.handle(game, s.connection, event, at);
}
void handle_play(Screens& s, GameTilora& game, const Event& event, Point at) REQUIRES(game.guard) {
    s.play.handle(game, event, at);
}
void handle_game_over(Screens& s, GameTilora& game, const Event& event, Point at) REQUIRES(game.guard) {
    s.game_over.handle(game, event, at);
}
void handle_connection(Screens& s, GameTilora& game, const Event& event, Point at) REQUIRES(game.guard) {
    s.connection.handle(game, event, at);
}
void handle_room(Screens& s, GameTilora& game, const Event& event, Point at) REQUIRES(game.guard) {
    s.room.handle(game, event, at);
}

void prepare_play(Screens&, GameTilora& game) REQUIRES(game.guard) { PlayScreen::prepare(game); }
void prepare_room(Screens& s, GameTilora& game) REQUIRES(game.guard) { s.room.prepare(game); }

void paint_menu(const Screens& s, const GameTilora& game, Canvas& screen, Point at) REQUIRES(game.guard) {
    s.menu.paint(game, screen, at);
}
void paint_play(const Screens& s, const GameTilora& game, Canvas& screen, Point at) REQUIRES(game.guard) {
    s.play.paint(game, screen, at);
}
// The veil lies over the last board.
void paint_game_over(const Screens& s, const GameTilora& game, Canvas& screen, Point at) REQUIRES(game.guard) {
    s.play.paint(game, screen, at);
    s.game_over.paint(game, screen, at);
}
void paint_connection(const Screens& s, const GameTilora& game, Canvas& screen, Point at) REQUIRES(game.guard) {
    s.connection.paint(game, screen, at);
}
void paint_room(const Screens& s, const GameTilora& game, Canvas& screen, Point at) REQUIRES(game.guard) {
    s.room.paint(game, screen, at);
}

const Box* connection_box(const Screens& s) { return s.connection.focused_box(); }

// In the order of Screen's numbers.
constexpr ScreenRow SCREENS[] = {
    {Screen::Menu, handle_menu, nullptr, paint_menu, nullptr},
    {Screen::Playing, handle_play, prepare_play, paint_play, nullptr},
    {Screen::GameOver, handle_game_over, prepare_play, paint_game_over, nullptr},
    {Screen::Connect, handle_connection, nullptr, paint_connection, connection_box},
    {Screen::Room, handle_room, prepare_room, paint_room, nullptr},
};

constexpr bool rows_in_order() {
    for (std::size_t k = 0; k < std::size(SCREENS); ++k)
        if (static_cast<std::size_t>(SCREENS[k].screen) != k) return false;
    return true;
}
static_assert(rows_in_order(), "a screen's row sits at its number");
static_assert(std::size(SCREENS) == static_cast<std::size_t>(LAST_SCREEN) + 1,
              "every screen a state may name has its row");

}  // namespace

const ScreenRow* screen_row(Screen screen) {
    const auto number = static_cast<std::size_t>(screen);
    return number < std::size(SCREENS) ? &SCREENS[number] : nullptr;
}

Screens::Screens(const Fonts* fonts) : menu(fonts), play(fonts), game_over(fonts), connection(fonts), room(fonts) {}

void Screens::handle(GameTilora& game, const Event& event, Point mouse_pos) {
    if (const ScreenRow* row = screen_row(game.game_state)) row->handle(*this, game, event, mouse_pos);
}

void Screens::paint(GameTilora& game, Canvas& screen, Point mouse_pos) {
    const ScreenRow* row = screen_row(game.game_state);
    if (!row) return;
    if (row->prepare) row->prepare(*this, game);
    row->paint(*this, game, screen, mouse_pos);
}

const Box* Screens::focused_box(const GameTilora& game) const {
    const ScreenRow* row = screen_row(game.game_state);
    return row && row->focused ? row->focused(*this) : nullptr;
}
