// The screens' table and what the frame loop asks of it.
#include "screens/screen_table.h"

namespace {

// These small functions give the screens' differing methods one signature per job, so a row of
// SCREENS can hold them as plain function pointers. They take the whole Screens because a handler
// may need a second screen, as the menu's needs the connection screen.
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

// The play screen's prepare is static, so Screens goes unused here. The Playing and GameOver rows
// share this function because both paint the board.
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
    // The play screen has to be painted first, or it would cover the veil. It leaves out its own
    // two buttons unless the state is Playing, so only the game-over pair shows.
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

// The menu names no back or restart button, so both stay null. The pointers lead into `s` itself
// and hold only as long as it lives.
FocusTargets menu_targets(Screens& s) {
    MenuScreen& m = s.menu;
    return {{&m.single_player_btn, &m.network_play_btn, &m.local_dual_btn, &m.quit_btn}, {}, false, nullptr, nullptr};
}
FocusTargets play_targets(Screens& s) {
    PlayScreen& p = s.play;
    // Two of the four button slots are filled; the rest are null, which ends the list.
    return {{&p.menu_btn, &p.restart_btn}, {}, false, &p.menu_btn, &p.restart_btn};
}
FocusTargets game_over_targets(Screens& s) {
    GameOverScreen& g = s.game_over;
    return {{&g.restart_btn, &g.menu_btn}, {}, false, &g.menu_btn, &g.restart_btn};
}
FocusTargets connection_targets(Screens& s) {
    ConnectionScreen& c = s.connection;
    // The one screen that gives the ring text boxes and found rooms; cancel serves as its back
    // button.
    return {{&c.create_room_btn, &c.connect_btn, &c.cancel_btn}, {&c.nickname_box, &c.ip_box}, true, &c.cancel_btn,
            nullptr};
}
FocusTargets room_targets(Screens& s) {
    RoomScreen& r = s.room;
    // The start button is listed before the menu button though it lies 80 pixels lower, so this
    // order is not the order on the screen.
    return {{&r.seat1_btn, &r.seat2_btn, &r.start_btn, &r.menu_btn}, {}, false, &r.menu_btn, nullptr};
}

// In the order of Screen's numbers.
constexpr ScreenRow SCREENS[] = {
    {Screen::Menu, handle_menu, nullptr, paint_menu, nullptr, menu_targets},
    {Screen::Playing, handle_play, prepare_play, paint_play, nullptr, play_targets},
    {Screen::GameOver, handle_game_over, prepare_play, paint_game_over, nullptr, game_over_targets},
    {Screen::Connect, handle_connection, nullptr, paint_connection, connection_box, connection_targets},
    {Screen::Room, handle_room, prepare_room, paint_room, nullptr, room_targets},
};

// Evaluated at compile time: the row at index k must carry the screen numbered k, as Connect's row
// does at index 3.
constexpr bool rows_in_order() {
    for (std::size_t k = 0; k < std::size(SCREENS); ++k)
        if (static_cast<std::size_t>(SCREENS[k].screen) != k) return false;
    return true;
}
// screen_row indexes by number without comparing the row's screen, so a misplaced row would run
// another screen's functions; here it stops the build instead.
static_assert(rows_in_order(), "a screen's row sits at its number");
// With five rows the last screen must be number 4; a screen added without a row, or a row too
// many, does not compile.
static_assert(std::size(SCREENS) == static_cast<std::size_t>(LAST_SCREEN) + 1,
              "every screen a state may name has its row");

}  // namespace

const ScreenRow* screen_row(Screen screen) {
    const auto number = static_cast<std::size_t>(screen);
    // A negative number would turn into a huge unsigned one, so this single comparison covers both
    // ends. Number 5 is already past the five rows and gives null, which callers have to check.
    return number < std::size(SCREENS) ? &SCREENS[number] : nullptr;
}

Screens::Screens(const Fonts* fonts) : menu(fonts), play(fonts), game_over(fonts), connection(fonts), room(fonts) {}

// The ring sees each event first, and only one it leaves alone reaches the current screen. The row
// is looked up once, so a handler that changes the state does not pass the same event on to the
// new screen.
void Screens::handle(GameTilora& game, const Event& event, Point mouse_pos) {
    if (!take_focus_event(*this, game, event))
        if (const ScreenRow* row = screen_row(game.game_state)) row->handle(*this, game, event, mouse_pos);
    // A new screen shows no ring until a key moves it there.
    if (focus.screen != game.game_state) focus = {game.game_state, -1, false};
}

void Screens::paint(GameTilora& game, Canvas& screen, Point mouse_pos) {
    const ScreenRow* row = screen_row(game.game_state);
    if (!row) return;
    // Painting takes the screens as const, so whatever must change beforehand, such as the seat
    // labels or the board's motion, is brought up to date here. Rows without such work hold null.
    if (row->prepare) row->prepare(*this, game);
    row->paint(*this, game, screen, mouse_pos);
    // Drawn last, so the screen's own picture cannot cover it.
    paint_focus_ring(*this, game, screen);
}

const Box* Screens::focused_box(const GameTilora& game) const {
    const ScreenRow* row = screen_row(game.game_state);
    // Null when the state has no row or its screen has no boxes to focus; only the connection
    // screen's row supplies this function.
    return row && row->focused ? row->focused(*this) : nullptr;
}
