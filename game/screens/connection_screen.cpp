// The connection screen: nickname, room address, the rooms found on the local network,
// join, create or cancel.
#include <algorithm>

#include "base/utf8.h"
#include "game_tilora.h"
#include "net/network_role.h"
#include "paint/canvas.h"

namespace {

constexpr int FOUND_ROOM_ROWS = 3;
constexpr int ROW_PADDING = 10;

// `text` cut at a character so that it renders at most `width` pixels wide, ending in "…"
// when cut. Each shorter text is a render of its own, kept by the font's cache.
ImagePtr render_within(const Font* font, const std::string& text, Color color, int width) {
    ImagePtr whole = render_text(font, text, color);
    if (width_of(whole) <= width) return whole;
    std::string cut = text;
    while (!cut.empty()) {
        drop_last_code_point(cut);
        ImagePtr shorter = render_text(font, cut + "…", color);
        if (width_of(shorter) <= width) return shorter;
    }
    return nullptr;
}

}  // namespace

Rect GameTilora::found_room_row(int index) { return {MID_X - 240, 350 + 36 * index, 480, 36}; }

void GameTilora::place_connection_widgets() {
    nickname_box.rect = {MID_X - 240, 200, 480, 40};
    ip_box.rect = {MID_X - 240, 300, 480, 40};
    create_room_btn.rect = {MID_X - 100, 470, 200, 60};
    connect_btn.rect = {MID_X - 130, 600, 120, 60};
    cancel_btn.rect = {MID_X + 10, 600, 120, 60};
}

void GameTilora::draw_connection(Canvas& screen, const std::string& error_line, Point mouse_pos) const {
    screen.fill(MENU_BG_COLOR);
    const ImagePtr title = render_text(font_of(fonts, &Fonts::title_font), texts::CONNECT_TITLE, TEXT_COLOR);
    screen.blit(title, centred_across(title, 80));
    connect_btn.draw(screen, mouse_pos);
    cancel_btn.draw(screen, mouse_pos);
    create_room_btn.draw(screen, mouse_pos);
    ip_box.draw(screen);
    nickname_box.draw(screen);
    draw_found_rooms(screen, mouse_pos);
    if (!error_line.empty()) {
        const ImagePtr line = render_text(font_of(fonts, &Fonts::small_font), error_line, ALERT_COLOR);
        screen.blit(line, centred_across(line, 680));
    }
}

// Each row: the host's nickname on the left; its address, port and head count on the right.
void GameTilora::draw_found_rooms(Canvas& screen, Point mouse_pos) const {
    const Font* small = font_of(fonts, &Fonts::small_font);
    found_rooms_shown.assign(found_rooms.begin(),
                             found_rooms.begin() + std::min<std::ptrdiff_t>(found_rooms.size(), FOUND_ROOM_ROWS));
    if (found_rooms_shown.empty()) {
        if (!discovery_enabled) return;
        const Rect row = found_room_row(0);
        const ImagePtr waiting = render_text(small, texts::SEARCHING_ROOMS, TEXT_COLOR_LIGHT);
        screen.blit(waiting, {row.x + 5, row.y + (row.h - height_of(waiting)) / 2});
        return;
    }
    for (int index = 0; index < static_cast<int>(found_rooms_shown.size()); ++index) {
        const discovery::FoundRoom& room = found_rooms_shown[static_cast<std::size_t>(index)];
        const Rect row = found_room_row(index);
        const Rect plate{row.x, row.y + 2, row.w, row.h - 4};
        screen.fill_rounded(plate, row.contains(mouse_pos) ? BUTTON_HOVER_COLOR : BUTTON_COLOR, 5);
        const std::string where =
            room.address_text() + "  " + std::to_string(room.answer.members) + texts::HEAD_COUNT_SUFFIX;
        const ImagePtr right = render_text(small, where, TEXT_COLOR_LIGHT);
        const int right_x = row.x + row.w - ROW_PADDING - width_of(right);
        screen.blit(right, {right_x, row.y + (row.h - height_of(right)) / 2});
        const ImagePtr name = render_within(small, room.answer.host_name, TEXT_COLOR_LIGHT,
                                            right_x - row.x - 3 * ROW_PADDING);
        screen.blit(name, {row.x + ROW_PADDING, row.y + (row.h - height_of(name)) / 2});
    }
}

void GameTilora::handle_connect_event(const Event& event, Point mouse_pos) {
    nickname_box.select(mouse_pos, event);
    ip_box.select(mouse_pos, event);

    // While a join runs only 取消 acts, and it ends the join at once.
    if (connect_btn.is_clicked(mouse_pos, event)) {
        if (joining()) return;
        if (Status started = connect_to_server(typed_entry()); !started) show_connection_message(started.reason());
    } else if (cancel_btn.is_clicked(mouse_pos, event)) {
        role().cancel_join();
        game_state = Screen::Menu;
        connection_message.clear();
    } else if (create_room_btn.is_clicked(mouse_pos, event)) {
        if (joining()) return;
        create_room(typed_entry());
    } else if (event.type == Event::Type::MouseButtonDown && event.button == 1 && !joining()) {
        // The rows as painted, so a room found meanwhile cannot shift the one clicked.
        for (std::size_t index = 0; index < found_rooms_shown.size(); ++index)
            if (found_room_row(static_cast<int>(index)).contains(mouse_pos))
                ip_box.text = found_rooms_shown[index].address_text();
    }

    if (event.type == Event::Type::KeyDown || event.type == Event::Type::Composition) {
        if (nickname_box.is_selected)
            nickname_box.update_input(event);
        else if (ip_box.is_selected)
            ip_box.update_input(event);
    }
}

GameTilora::RoomEntry GameTilora::typed_entry() const { return {nickname_box.text, ip_box.text}; }
