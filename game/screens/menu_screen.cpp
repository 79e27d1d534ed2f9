// The main menu.
#include "screens/menu_screen.h"

#include <array>

#include "paint/canvas.h"
#include "screens/connection_screen.h"

namespace {

// Painted in array order, and the loop in paint takes its count from here, so a line added here is
// drawn 30 pixels below the last without other changes.
constexpr std::array<const char*, 5> HELP_LINES{
    texts::HELP_HEADING,
    texts::HELP_SINGLE,
    texts::HELP_DUAL,
    texts::HELP_GOAL,
    texts::HELP_MOTTO,
};

// The kept game of that mode goes on where it was left, as the file holds it now (another
// copy of the game may have played it on); without one a new game starts.
void play_on_this_machine(GameTilora& game, PlayMode game_mode) REQUIRES(game.guard) {
    game.refresh_kept();
    // The refresh has to come first, since this resumes from what it read. The reset runs only
    // when there was nothing to resume, so a kept game is not wiped by pressing its button.
    if (!game.resume_kept_game(game_mode)) game.reset(game_mode);
    game.game_state = Screen::Playing;
    game.playing_local = true;
    game.keep();
}

}  // namespace

// Each button is 200 wide and starts 100 left of MID_X, which centres it. Tops lie 100 apart and
// heights are 60, leaving gaps of 40; the last button ends at 560, just above the help lines.
MenuScreen::MenuScreen(const Fonts* fonts)
    : single_player_btn({MID_X - 100, 200, 200, 60}, texts::SINGLE_MODE, font_of(fonts, &Fonts::button_font)),
      network_play_btn({MID_X - 100, 300, 200, 60}, texts::NETWORK_MODE, font_of(fonts, &Fonts::button_font)),
      local_dual_btn({MID_X - 100, 400, 200, 60}, texts::LOCAL_MODE, font_of(fonts, &Fonts::button_font)),
      quit_btn({MID_X - 100, 500, 200, 60}, texts::QUIT_GAME, font_of(fonts, &Fonts::button_font)) {}

void MenuScreen::paint(const GameTilora& game, Canvas& screen, Point mouse_pos) const {
    screen.fill(MENU_BG_COLOR);
    const ImagePtr title = render_text(font_of(game.fonts, &Fonts::title_font), texts::TITLE, TEXT_COLOR);
    screen.blit(title, centred_across(title, 80));
    single_player_btn.draw(screen, mouse_pos);
    network_play_btn.draw(screen, mouse_pos);
    local_dual_btn.draw(screen, mouse_pos);
    quit_btn.draw(screen, mouse_pos);
    const Font* small = font_of(game.fonts, &Fonts::small_font);
    for (std::size_t k = 0; k < HELP_LINES.size(); ++k) {
        const ImagePtr line = render_text(small, HELP_LINES[k], TEXT_COLOR);
        // Line k is placed at 580 + 30 * k, so the five lines sit at 580, 610, 640, 670 and 700.
        screen.blit(line, centred_across(line, 580 + 30 * static_cast<int>(k)));
    }
}

// The chain lets one event press at most one button; an event that hits none leaves the game as it
// was.
void MenuScreen::handle(GameTilora& game, ConnectionScreen& connection, const Event& event, Point mouse_pos) {
    if (single_player_btn.is_clicked(mouse_pos, event)) {
        play_on_this_machine(game, PlayMode::Single);
    } else if (network_play_btn.is_clicked(mouse_pos, event)) {
        connection.open(game);
    } else if (local_dual_btn.is_clicked(mouse_pos, event)) {
        play_on_this_machine(game, PlayMode::Dual);
    } else if (quit_btn.is_clicked(mouse_pos, event)) {
        game.quit_requested = true;
    }
}
