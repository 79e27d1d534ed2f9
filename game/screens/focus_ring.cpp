// The focus ring over the places the screens' table names for each screen.
#include "screens/focus_ring.h"

#include <algorithm>
#include <vector>

#include "paint/canvas.h"
#include "screens/screen_table.h"

namespace {

struct Place {
    Rect rect;
    Box* box = nullptr;  // none: a button or a row, pressed by a click
};

// The row's buttons, boxes and rooms found, in reading order.
std::vector<Place> places_of(const GameTilora& game, const FocusTargets& targets) REQUIRES(game.guard) {
    std::vector<Place> places;
    for (Button* button : targets.buttons)
        if (button) places.push_back({button->rect});
    for (Box* box : targets.boxes)
        if (box) places.push_back({box->rect, box});
    if (targets.found_rooms)
        for (std::size_t k = 0; k < game.found_rooms_shown.size(); ++k)
            places.push_back({ConnectionScreen::found_room_row(static_cast<int>(k))});
    std::stable_sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
        return a.rect.y != b.rect.y ? a.rect.y < b.rect.y : a.rect.x < b.rect.x;
    });
    return places;
}

// What a press does with the pointer on the place's centre: the screen's own click.
void click(Screens& screens, GameTilora& game, const ScreenRow& row, Rect rect) REQUIRES(game.guard) {
    const Point centre{rect.x + rect.w / 2, rect.y + rect.h / 2};
    row.handle(screens, game, Event::mouse_down(1, centre), centre);
}

// A box takes typed text while the ring is on it; a box the ring left takes none.
void follow_ring(const FocusTargets& targets, const Place& place) {
    for (Box* box : targets.boxes) {
        if (!box) continue;
        box->is_selected = box == place.box;
        if (!box->is_selected) box->composition.clear();
    }
}

void move_ring(Screens& screens, const GameTilora& game, const FocusTargets& targets, int step)
    REQUIRES(game.guard) {
    const std::vector<Place> places = places_of(game, targets);
    const int count = static_cast<int>(places.size());
    if (count == 0) return;
    int& index = screens.focus.index;
    if (index < 0) {
        // From the box that takes text, else from before the first place or after the last.
        for (int k = 0; k < count; ++k)
            if (places[k].box && places[k].box->is_selected) index = k;
        index = index < 0 ? (step > 0 ? 0 : count - 1) : (index + step + count) % count;
    } else {
        index = (std::min(index, count - 1) + step + count) % count;
    }
    screens.focus.shown = true;
    follow_ring(targets, places[index]);
}

void press_ring(Screens& screens, GameTilora& game, const ScreenRow& row, const FocusTargets& targets)
    REQUIRES(game.guard) {
    const std::vector<Place> places = places_of(game, targets);
    if (places.empty() || screens.focus.index < 0) return;
    click(screens, game, row, places[std::min<std::size_t>(screens.focus.index, places.size() - 1)].rect);
}

void press(Screens& screens, GameTilora& game, const ScreenRow& row, Button* button) REQUIRES(game.guard) {
    if (button) click(screens, game, row, button->rect);
}

// A pad off the play screen moves and presses the ring; on it the D-pad and A are the game's.
bool take_pad(Screens& screens, GameTilora& game, const ScreenRow& row, const FocusTargets& targets, Pad pad)
    REQUIRES(game.guard) {
    const bool play = game.game_state == Screen::Playing;
    switch (pad) {
        case Pad::Down: case Pad::Right:
            if (play) return false;
            move_ring(screens, game, targets, 1);
            return true;
        case Pad::Up: case Pad::Left:
            if (play) return false;
            move_ring(screens, game, targets, -1);
            return true;
        case Pad::A:
            if (play) return false;
            if (screens.focus.shown) press_ring(screens, game, row, targets);
            return true;
        case Pad::B: press(screens, game, row, targets.back); return true;
        case Pad::Start: press(screens, game, row, targets.restart); return true;
        case Pad::Y: return false;
    }
    return false;
}

}  // namespace

bool take_focus_event(Screens& screens, GameTilora& game, const Event& event) {
    const ScreenRow* row = screen_row(game.game_state);
    if (!row) return false;
    FocusRing& focus = screens.focus;
    if (focus.screen != game.game_state) focus = {game.game_state, -1, false};
    if (event.type == Event::Type::MouseButtonDown) {
        focus.shown = false;
        focus.index = -1;
        return false;
    }
    const FocusTargets targets = row->targets(screens);
    if (event.type == Event::Type::PadDown) return take_pad(screens, game, *row, targets, event.pad);
    if (event.type != Event::Type::KeyDown) return false;
    // While a box takes text, it has Enter, Space and the typing; the ring only Tab and Esc.
    const bool typing = screens.focused_box(game) != nullptr;
    switch (event.key) {
        case Key::Tab: move_ring(screens, game, targets, 1); return true;
        case Key::BackTab: move_ring(screens, game, targets, -1); return true;
        case Key::Escape: press(screens, game, *row, targets.back); return true;
        case Key::Return:
        case Key::Space:
            if (typing || !focus.shown) return false;
            press_ring(screens, game, *row, targets);
            return true;
        default: return false;
    }
}

std::optional<Rect> focus_ring_place(Screens& screens, const GameTilora& game) {
    const ScreenRow* row = screen_row(game.game_state);
    const FocusRing& focus = screens.focus;
    if (!row || !focus.shown || focus.screen != game.game_state || focus.index < 0) return std::nullopt;
    const std::vector<Place> places = places_of(game, row->targets(screens));
    if (places.empty()) return std::nullopt;
    return places[std::min<std::size_t>(focus.index, places.size() - 1)].rect;
}

void paint_focus_ring(Screens& screens, const GameTilora& game, Canvas& screen) {
    if (const auto at = focus_ring_place(screens, game))
        screen.outline_rounded({at->x - 5, at->y - 5, at->w + 10, at->h + 10}, FOCUS_COLOR, 3, 8);
}
