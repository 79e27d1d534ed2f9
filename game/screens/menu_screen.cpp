// The main menu.
#include <array>

#include "game_tilora.h"
#include "paint/canvas.h"

namespace {

constexpr std::array<const char*, 5> HELP_LINES{
    texts::HELP_HEADING,
    texts::HELP_SINGLE,
    texts::HELP_DUAL,
    texts::HELP_GOAL,
    texts::HELP_MOTTO,
};

}  // namespace

void GameTilora::place_menu_widgets() {
    single_player_btn.rect = {MID_X - 100, 200, 200, 60};
    network_play_btn.rect = {MID_X - 100, 300, 200, 60};
    local_dual_btn.rect = {MID_X - 100, 400, 200, 60};
    quit_btn.rect = {MID_X - 100, 500, 200, 60};
}

void GameTilora::draw_menu(Canvas& screen, Point mouse_pos) const {
    screen.fill(MENU_BG_COLOR);
    const ImagePtr title = render_text(font_of(fonts, &Fonts::title_font), texts::TITLE, TEXT_COLOR);
    screen.blit(title, centred_across(title, 80));
    single_player_btn.draw(screen, mouse_pos);
    network_play_btn.draw(screen, mouse_pos);
    local_dual_btn.draw(screen, mouse_pos);
    quit_btn.draw(screen, mouse_pos);
    const Font* small = font_of(fonts, &Fonts::small_font);
    for (std::size_t k = 0; k < HELP_LINES.size(); ++k) {
        const ImagePtr line = render_text(small, HELP_LINES[k], TEXT_COLOR);
        screen.blit(line, centred_across(line, 580 + 30 * static_cast<int>(k)));
    }
}

// The kept game of that mode goes on where it was left, as the file holds it now (another
// copy of the game may have played it on); without one a new game starts.
void GameTilora::play_on_this_machine(PlayMode game_mode) {
    refresh_kept();
    if (!resume_kept_game(game_mode)) reset(game_mode);
    game_state = Screen::Playing;
    playing_local = true;
    keep();
}

void GameTilora::handle_menu_event(const Event& event, Point mouse_pos) {
    if (single_player_btn.is_clicked(mouse_pos, event)) {
        play_on_this_machine(PlayMode::Single);
    } else if (network_play_btn.is_clicked(mouse_pos, event)) {
        game_state = Screen::Connect;
        nickname_box.reset();
        ip_box.reset();
        // The last room's nickname and address, ready for the next visit.
        refresh_kept();
        nickname_box.text = kept.nickname;
        ip_box.text = kept.address;
    } else if (local_dual_btn.is_clicked(mouse_pos, event)) {
        play_on_this_machine(PlayMode::Dual);
    } else if (quit_btn.is_clicked(mouse_pos, event)) {
        quit_requested = true;
    }
}
