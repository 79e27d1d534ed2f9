// The room screen: address, who is in, the two seats, start and leave.
#include "app/canvas.h"
#include "rules/game_tilora.h"

namespace {

// The holder's name, or "未选择" for a missing or null seat.
std::string seat_line(const PlayersTable& players, const char* seat) {
    if (!players.is_object()) return "未选择";
    const auto it = players.find(seat);
    if (it == players.end() || it->is_null()) return "未选择";
    return it->is_string() ? it->get<std::string>() : write_json(*it);
}

}  // namespace

void GameTilora::draw_room(Canvas& screen, Point mouse_pos) {
    const Font* big = fonts ? fonts->font.get() : nullptr;
    const Font* small = fonts ? fonts->small_font.get() : nullptr;
    const Font* seat_font = fonts ? fonts->button_font.get() : nullptr;
    auto centred = [&](const ImagePtr& image, int y) { screen.blit(image, {SCREEN_WIDTH / 2 - width_of(image) / 2, y}); };

    screen.fill(MENU_BG_COLOR);
    centred(render_text(big, "当前ip:" + server_ip + ":" + std::to_string(server_port), TEXT_COLOR), 80);

    if (players.is_object()) {
        if (const auto list = players.find("0"); list != players.end() && list->is_array()) {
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

    const std::string lines[4] = {"玩家1: 移动方块合成Tilora", seat_line(players, "1"), "玩家2: 放置数字阻止玩家1合成Tilora",
                                  seat_line(players, "2")};
    for (int i = 0; i < 4; ++i) screen.blit(render_text(seat_font, lines[i], TEXT_COLOR), {35, 250 + 60 * i});

    auto label = [&](const char* seat) {
        if (seat_holds(players, seat, player_id)) return "取消选择";
        return seat_free(players, seat) ? "选择" : "已被选择";
    };
    select_1.set_text(label("1"));
    select_2.set_text(label("2"));

    select_1.draw(screen, mouse_pos);
    select_2.draw(screen, mouse_pos);
    center_menu_btn.draw(screen, mouse_pos);
    start_btn.draw(screen, mouse_pos);
    // A short-lived refusal shows over the lost link's notice, which comes back after it.
    const std::string notice = !room_message.empty() ? room_message
                               : shows_lost_link_notice() ? LOST_LINK_NOTICE
                                                          : std::string();
    if (!notice.empty()) centred(render_text(small, notice, ALERT_COLOR), 550);
}

void GameTilora::handle_room_event(const Event& event, Point mouse_pos) {
    if (select_1.is_clicked(mouse_pos, event))
        select_player(1);
    else if (select_2.is_clicked(mouse_pos, event))
        select_player(2);
    else if (start_btn.is_clicked(mouse_pos, event))
        start_game();
    else if (center_menu_btn.is_clicked(mouse_pos, event))
        disconnect();
}
