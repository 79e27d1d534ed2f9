// The connection screen: nickname, room address, join, create or cancel.
#include "game_tilora.h"
#include "paint/canvas.h"

void GameTilora::place_connection_widgets() {
    id_box.rect = {MID_X - 240, 200, 480, 40};
    ip_box.rect = {MID_X - 240, 300, 480, 40};
    new_btn.rect = {MID_X - 100, 470, 200, 60};
    connect_btn.rect = {MID_X - 130, 600, 120, 60};
    cancel_btn.rect = {MID_X + 10, 600, 120, 60};
}

void GameTilora::draw_connection(Canvas& screen, const std::string& error_line, Point mouse_pos) {
    screen.fill(MENU_BG_COLOR);
    const ImagePtr title = render_text(font_of(fonts, &Fonts::title_font), texts::CONNECT_TITLE, TEXT_COLOR);
    screen.blit(title, {SCREEN_WIDTH / 2 - width_of(title) / 2, 80});
    connect_btn.draw(screen, mouse_pos);
    cancel_btn.draw(screen, mouse_pos);
    new_btn.draw(screen, mouse_pos);
    ip_box.draw(screen);
    id_box.draw(screen);
    if (!error_line.empty()) {
        const ImagePtr line = render_text(font_of(fonts, &Fonts::small_font), error_line, ALERT_COLOR);
        screen.blit(line, {SCREEN_WIDTH / 2 - width_of(line) / 2, 680});
    }
}

void GameTilora::handle_connect_event(const Event& event, Point mouse_pos) {
    id_box.select(mouse_pos, event);
    ip_box.select(mouse_pos, event);

    // While a join runs only 取消 acts, and it ends the join at once.
    if (connect_btn.is_clicked(mouse_pos, event)) {
        if (joining()) return;
        if (std::string failure = connect_to_server(); !failure.empty()) show_connection_message(std::move(failure));
    } else if (cancel_btn.is_clicked(mouse_pos, event)) {
        cancel_join();
        game_state = MENU;
        connection_message.clear();
    } else if (new_btn.is_clicked(mouse_pos, event)) {
        if (joining()) return;
        create_room();
    }

    if (event.type == Event::Type::KeyDown) {
        if (id_box.is_selected)
            id_box.update_input(event);
        else if (ip_box.is_selected)
            ip_box.update_input(event);
    }
}
