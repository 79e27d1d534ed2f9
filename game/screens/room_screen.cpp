// The room screen: address, who is in, the two seats, start and leave.
#include "screens/room_screen.h"

#include <algorithm>
#include <string>
#include <vector>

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

RoomScreen::RoomScreen(const Fonts* fonts)
    : seat1_btn({400, 310, 140, 40}, texts::TAKE_SEAT, font_of(fonts, &Fonts::button_font)),
      seat2_btn({400, 430, 140, 40}, texts::TAKE_SEAT, font_of(fonts, &Fonts::button_font)),
      start_btn({MID_X - 80, MID_Y + 240, 160, 40}, texts::START_GAME, font_of(fonts, &Fonts::button_font)),
      menu_btn({MID_X - 80, MID_Y + 160, 160, 40}, texts::BACK_TO_MENU, font_of(fonts, &Fonts::button_font)) {}

Rect RoomScreen::qr_rect() const {
    if (!qr_) return {};
    const int side = qr_side(*qr_, QR_SMALL_MODULE);
    return {QR_MARGIN, SCREEN_HEIGHT - QR_ADDRESS_LINE - side, side, side};
}

void RoomScreen::prepare(const GameTilora& game) {
    seat1_btn.set_text(seat_button_text(game.players, SEAT1_KEY, game.player_id));
    seat2_btn.set_text(seat_button_text(game.players, SEAT2_KEY, game.player_id));
    // The host serves the web client on the room's own port.
    const NetworkRole* made = game.role_if_made();
    const std::string address = made && game.hosting()
                                    ? "http://" + made->server_ip + ":" + std::to_string(made->server_port) + "/"
                                    : std::string();
    if (address != page_address_) {
        page_address_ = address;
        qr_ = address.empty() ? std::nullopt : qr_code(address);
        qr_large_ = false;
    }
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

    const std::string lines[4] = {texts::PLAYER1_ROLE, seat_line(game.players, SEAT1_KEY), texts::PLAYER2_ROLE,
                                  seat_line(game.players, SEAT2_KEY)};
    for (int i = 0; i < 4; ++i) screen.blit(render_text(seat_font, lines[i], TEXT_COLOR), {35, 250 + 60 * i});

    seat1_btn.draw(screen, mouse_pos);
    seat2_btn.draw(screen, mouse_pos);
    menu_btn.draw(screen, mouse_pos);
    start_btn.draw(screen, mouse_pos);
    // A short-lived refusal shows over the lost link's notice, which comes back after it.
    const char* link = game.link_notice();
    const std::string notice = !game.room_message.empty() ? game.room_message : link ? link : std::string();
    if (!notice.empty()) centred(render_text(small, notice, ALERT_COLOR), 550);

    if (!qr_) return;
    const Rect code = qr_rect();
    draw_qr(screen, *qr_, {code.x, code.y}, QR_SMALL_MODULE);
    const std::string shown_address = page_address_.substr(std::string_view("http://").size());
    screen.blit(render_text(small, shown_address.substr(0, shown_address.size() - 1), TEXT_COLOR),
                {code.x, code.y + code.h + 2});
    if (qr_large_) {
        // Large enough to be read from a metre away, over everything, until the next click.
        screen.veil(Color{255, 255, 255, 255});
        const int module = (SCREEN_WIDTH - 2 * QR_MARGIN) / (qr_->size + 2 * QR_QUIET_ZONE);
        const int side = qr_side(*qr_, module);
        draw_qr(screen, *qr_, {(SCREEN_WIDTH - side) / 2, (SCREEN_HEIGHT - side) / 2}, module);
    }
}

void RoomScreen::handle(GameTilora& game, const Event& event, Point mouse_pos) {
    // The large code takes the next click whatever lies under it, so no button is pressed
    // through it.
    const bool click = event.type == Event::Type::MouseButtonDown && event.button == 1;
    if (qr_ && click && (qr_large_ || qr_rect().contains(mouse_pos))) {
        qr_large_ = !qr_large_;
        return;
    }
    if (game.reconnecting()) {  // the room waits for the link; leaving gives the rejoin up
        if (menu_btn.is_clicked(mouse_pos, event)) game.leave_room();
        return;
    }
    if (seat1_btn.is_clicked(mouse_pos, event))
        game.select_player(1);
    else if (seat2_btn.is_clicked(mouse_pos, event))
        game.select_player(2);
    else if (start_btn.is_clicked(mouse_pos, event))
        game.start_game();
    else if (menu_btn.is_clicked(mouse_pos, event))
        game.leave_room();
}
