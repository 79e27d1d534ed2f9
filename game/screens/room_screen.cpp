// The room screen: address, who is in, the two seats, start and leave.
#include "screens/room_screen.h"

#include "net/network_role.h"
#include "paint/canvas.h"

namespace {

// The holder's name, or "未选择" for a missing or null seat.
std::string seat_line(const PlayersTable& players, const char* seat) {
    const Json* entry = seat_entry(players, seat);
    if (!entry || entry->is_null()) return texts::SEAT_EMPTY;
    return entry->is_string() ? entry->get<std::string>() : write_json(*entry);
}

// What pressing a seat's button would do for `me`.
const char* seat_button_text(const PlayersTable& players, const char* seat, const std::string& me) {
    if (seat_holds(players, seat, me)) return texts::LEAVE_SEAT;
    return seat_free(players, seat) ? texts::TAKE_SEAT : texts::SEAT_TAKEN;
}

}  // namespace

RoomScreen::RoomScreen(const Fonts* fonts)
    : seat1_btn({400, 310, 140, 40}, texts::TAKE_SEAT, font_of(fonts, &Fonts::button_font)),
      seat2_btn({400, 430, 140, 40}, texts::TAKE_SEAT, font_of(fonts, &Fonts::button_font)),
      start_btn({MID_X - 80, MID_Y + 240, 160, 40}, texts::START_GAME, font_of(fonts, &Fonts::button_font)),
      menu_btn({MID_X - 80, MID_Y + 160, 160, 40}, texts::BACK_TO_MENU, font_of(fonts, &Fonts::button_font)) {}

void RoomScreen::prepare(const GameTilora& game) {
    seat1_btn.set_text(seat_button_text(game.players, SEAT1_KEY, game.player_id));
    seat2_btn.set_text(seat_button_text(game.players, SEAT2_KEY, game.player_id));
}

void RoomScreen::paint(const GameTilora& game, Canvas& screen, Point mouse_pos) const {
    const Fonts* fonts = game.fonts;
    const Font* big = font_of(fonts, &Fonts::font);
    const Font* small = font_of(fonts, &Fonts::small_font);
    const Font* seat_font = font_of(fonts, &Fonts::button_font);
    auto centred = [&](const ImagePtr& image, int y) { screen.blit(image, centred_across(image, y)); };

    screen.fill(MENU_BG_COLOR);
    // The room screen shows only once a role is made; an unmade one paints as Offline's.
    const NetworkRole* made = game.role_if_made();
    const std::string address = made ? made->server_ip : std::string();
    const int port = made ? made->server_port : DEFAULT_PORT;
    centred(render_text(big, texts::CURRENT_ADDRESS + address + ":" + std::to_string(port), TEXT_COLOR), 80);

    if (game.players.is_object()) {
        if (const auto list = game.players.find(ROSTER_KEY); list != game.players.end() && list->is_array()) {
            // Names below the window's bottom are not rendered: a forged list of a thousand
            // names would otherwise be drawn off-screen every frame.
            int y = 160;
            for (const auto& name : *list) {
                if (y >= SCREEN_HEIGHT) break;
                centred(render_text(small, name.is_string() ? name.get<std::string>() : write_json(name), TEXT_COLOR), y);
                y += 30;
            }
        }
    }

    const std::string lines[4] = {texts::PLAYER1_ROLE, seat_line(game.players, SEAT1_KEY), texts::PLAYER2_ROLE,
                                  seat_line(game.players, SEAT2_KEY)};
    for (int i = 0; i < 4; ++i) screen.blit(render_text(seat_font, lines[i], TEXT_COLOR), {35, 250 + 60 * i});

    seat1_btn.draw(screen, mouse_pos);
    seat2_btn.draw(screen, mouse_pos);
    menu_btn.draw(screen, mouse_pos);
    start_btn.draw(screen, mouse_pos);
    // A short-lived refusal shows over the lost link's notice, which comes back after it.
    const std::string notice = !game.room_message.empty() ? game.room_message
                               : game.shows_lost_link_notice() ? texts::LOST_LINK_NOTICE
                                                               : std::string();
    if (!notice.empty()) centred(render_text(small, notice, ALERT_COLOR), 550);
}

void RoomScreen::handle(GameTilora& game, const Event& event, Point mouse_pos) {
    if (seat1_btn.is_clicked(mouse_pos, event))
        game.select_player(1);
    else if (seat2_btn.is_clicked(mouse_pos, event))
        game.select_player(2);
    else if (start_btn.is_clicked(mouse_pos, event))
        game.start_game();
    else if (menu_btn.is_clicked(mouse_pos, event))
        game.leave_room();
}
