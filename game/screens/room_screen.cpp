// The room screen: address, who is in, the two seats, start and leave.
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

// A QR code is drawn with the quiet zone of four light modules that readers need round it.
constexpr int QR_QUIET_ZONE = 4;
constexpr int QR_SMALL_MODULE = 3;
constexpr int QR_MARGIN = 10;
constexpr int QR_ADDRESS_LINE = 26;  // the address's line below the small code
constexpr Color QR_LIGHT{255, 255, 255};

int qr_side(const QrMatrix& qr, int module) { return (qr.size + 2 * QR_QUIET_ZONE) * module; }

// Dark modules a run at a time, so a code is a few hundred rectangles.
void draw_qr(Canvas& screen, const QrMatrix& qr, Point at, int module) {
    const int side = qr_side(qr, module);
    screen.fill_rounded({at.x, at.y, side, side}, QR_LIGHT, 0);
    for (int y = 0; y < qr.size; ++y) {
        for (int x = 0; x < qr.size;) {
            if (!qr.dark(x, y)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < qr.size && qr.dark(x, y)) ++x;
            screen.fill_rounded({at.x + (QR_QUIET_ZONE + start) * module, at.y + (QR_QUIET_ZONE + y) * module,
                                 (x - start) * module, module},
                                BLACK, 0);
        }
    }
}

}  // namespace

Rect GameTilora::room_qr_rect() const {
    if (!room_qr) return {};
    const int side = qr_side(*room_qr, QR_SMALL_MODULE);
    return {QR_MARGIN, SCREEN_HEIGHT - QR_ADDRESS_LINE - side, side, side};
}

void GameTilora::place_room_widgets() {
    seat1_btn.rect = {400, 310, 140, 40};
    seat2_btn.rect = {400, 430, 140, 40};
    start_btn.rect = {MID_X - 80, MID_Y + 240, 160, 40};
}

// The seat buttons say what pressing them would do now.
void GameTilora::prepare_room() {
    seat1_btn.set_text(seat_button_text(players, SEAT1_KEY, player_id));
    seat2_btn.set_text(seat_button_text(players, SEAT2_KEY, player_id));
    // The host serves the web client on the room's own port.
    const NetworkRole* made = role_if_made();
    const std::string address =
        made && hosting() ? "http://" + made->server_ip + ":" + std::to_string(made->server_port) + "/" : std::string();
    if (address != room_page_address) {
        room_page_address = address;
        room_qr = address.empty() ? std::nullopt : qr_code(address);
        room_qr_large = false;
    }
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
            for (const auto& name : *list) {
                if (y >= SCREEN_HEIGHT) break;
                centred(render_text(small, name.is_string() ? name.get<std::string>() : write_json(name), TEXT_COLOR), y);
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
    const std::string notice = !room_message.empty() ? room_message
                               : shows_lost_link_notice() ? texts::LOST_LINK_NOTICE
                                                          : std::string();
    if (!notice.empty()) centred(render_text(small, notice, ALERT_COLOR), 550);

    if (!room_qr) return;
    const Rect code = room_qr_rect();
    draw_qr(screen, *room_qr, {code.x, code.y}, QR_SMALL_MODULE);
    const std::string shown_address = room_page_address.substr(std::string_view("http://").size());
    screen.blit(render_text(small, shown_address.substr(0, shown_address.size() - 1), TEXT_COLOR),
                {code.x, code.y + code.h + 2});
    if (room_qr_large) {
        // Large enough to be read from a metre away, over everything, until the next click.
        screen.veil(Color{255, 255, 255, 255});
        const int module = (SCREEN_WIDTH - 2 * QR_MARGIN) / (room_qr->size + 2 * QR_QUIET_ZONE);
        const int side = qr_side(*room_qr, module);
        draw_qr(screen, *room_qr, {(SCREEN_WIDTH - side) / 2, (SCREEN_HEIGHT - side) / 2}, module);
    }
}

void GameTilora::handle_room_event(const Event& event, Point mouse_pos) {
    const bool click = event.type == Event::Type::MouseButtonDown && event.button == 1;
    if (room_qr && click && (room_qr_large || room_qr_rect().contains(mouse_pos))) {
        room_qr_large = !room_qr_large;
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
