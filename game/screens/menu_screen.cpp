// The main menu.
#include <array>

#include "app/canvas.h"
#include "rules/game_tilora.h"

namespace {

constexpr std::array<const char*, 5> HELP_LINES{
    "游戏说明:",
    "单人模式: 使用方向键/WASD移动方块",
    "双人模式: 局域网联机或本地游戏",
    "目标: 合成Tilora方块",
    "合作or友尽，由你决定",
};

}  // namespace

void GameTilora::draw_menu(Canvas& screen, Point mouse_pos) {
    screen.fill(MENU_BG_COLOR);
    const ImagePtr title = render_text(fonts ? fonts->title_font.get() : nullptr, "Tilora游戏", TEXT_COLOR);
    screen.blit(title, {SCREEN_WIDTH / 2 - width_of(title) / 2, 80});
    single_player_btn.draw(screen, mouse_pos);
    dual_player_btn.draw(screen, mouse_pos);
    local_dual_btn.draw(screen, mouse_pos);
    quit_btn.draw(screen, mouse_pos);
    const Font* small = fonts ? fonts->small_font.get() : nullptr;
    for (std::size_t k = 0; k < HELP_LINES.size(); ++k) {
        const ImagePtr line = render_text(small, HELP_LINES[k], TEXT_COLOR);
        screen.blit(line, {SCREEN_WIDTH / 2 - width_of(line) / 2, 580 + 30 * static_cast<int>(k)});
    }
}

void GameTilora::handle_menu_event(const Event& event, Point mouse_pos) {
    if (single_player_btn.is_clicked(mouse_pos, event)) {
        reset("single");
        game_state = PLAYING;
    } else if (dual_player_btn.is_clicked(mouse_pos, event)) {
        game_state = CONNECT;
        id_box.reset();
        ip_box.reset();
    } else if (local_dual_btn.is_clicked(mouse_pos, event)) {
        reset("dual");
        game_state = PLAYING;
    } else if (quit_btn.is_clicked(mouse_pos, event)) {
        quit_requested = true;
    }
}
