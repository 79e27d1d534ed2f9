// The room screen: address, who is in, the two seats, start and leave.
#include <algorithm>
#include <string>
#include <vector>

#include "game_tilora.h"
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

void GameTilora::place_room_widgets() {
    seat1_btn.rect = {400, 310, 140, 40};
    seat2_btn.rect = {400, 430, 140, 40};
    start_btn.rect = {MID_X - 80, MID_Y + 240, 160, 40};
}

// The seat buttons say what pressing them would do now.
void GameTilora::prepare_room() {
    seat1_btn.set_text(seat_button_text(players, SEAT1_KEY, player_id));
    seat2_btn.set_text(seat_button_text(players, SEAT2_KEY, player_id));
}

void GameTilora::draw_room(Canvas& screen, Point mouse_pos) const {
    const Font* big = font_of(fonts, &Fonts::font);
    const Font* small = font_of(fonts, &Fonts::small_font);
    const Font* seat_font = font_of(fonts, &Fonts::button_font);
    auto centred = [&](const ImagePtr& image, int y) { screen.blit(image, centred_across(image, y)); };

    screen.fill(MENU_BG_COLOR);
    // The room screen shows only once a role is made; an unmade one paints as Offline's.
    const NetworkRole* made = role_if_made();
    const std::string address = made ? made->server_ip : std::string();
    const int port = made ? made->server_port : DEFAULT_PORT;
    centred(render_text(big, texts::CURRENT_ADDRESS + address + ":" + std::to_string(port), TEXT_COLOR), 80);

    if (players.is_object()) {
        if (const auto list = players.find(ROSTER_KEY); list != players.end() && list->is_array()) {
            // Names below the window's bottom are not rendered: a forged list of a thousand
            // names would otherwise be drawn off-screen every frame.
            int y = 160;
            const std::vector<std::string> away = made ? made->away_names() : std::vector<std::string>();
            for (const auto& name : *list) {
                if (y >= SCREEN_HEIGHT) break;
                std::string line = name.is_string() ? name.get<std::string>() : write_json(name);
                if (std::find(away.begin(), away.end(), line) != away.end()) line += texts::AWAY_SUFFIX;
                centred(render_text(small, line, TEXT_COLOR), y);
                y += 30;
            }
        }
    }

    const std::string lines[4] = {texts::PLAYER1_ROLE, seat_line(players, SEAT1_KEY), texts::PLAYER2_ROLE,
                                  seat_line(players, SEAT2_KEY)};
    for (int i = 0; i < 4; ++i) screen.blit(render_text(seat_font, lines[i], TEXT_COLOR), {35, 250 + 60 * i});

    seat1_btn.draw(screen, mouse_pos);
    seat2_btn.draw(screen, mouse_pos);
    center_menu_btn.draw(screen, mouse_pos);
    start_btn.draw(screen, mouse_pos);
    // A short-lived refusal shows over the lost link's notice, which comes back after it.
    const char* link = link_notice();
    const std::string notice = !room_message.empty() ? room_message : link ? link : std::string();
    if (!notice.empty()) centred(render_text(small, notice, ALERT_COLOR), 550);
}

void GameTilora::handle_room_event(const Event& event, Point mouse_pos) {
    if (reconnecting()) {  // the room waits for the link; leaving gives the rejoin up
        if (center_menu_btn.is_clicked(mouse_pos, event)) leave_room();
        return;
    }
    if (seat1_btn.is_clicked(mouse_pos, event))
        select_player(1);
    else if (seat2_btn.is_clicked(mouse_pos, event))
        select_player(2);
    else if (start_btn.is_clicked(mouse_pos, event))
        start_game();
    else if (center_menu_btn.is_clicked(mouse_pos, event))
        leave_room();
}
