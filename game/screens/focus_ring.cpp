// The focus ring over the places of the screens' table.
#include "screens/focus_ring.h"

#include <algorithm>
#include <vector>

#include "paint/canvas.h"
#include "screens/screen_table.h"

namespace {

struct Place {
    Rect rect;
    Box GameTilora::*box = nullptr;  // none: a button or a row, pressed by a click
};

// The row's buttons, boxes and rooms found, in reading order.
std::vector<Place> places_of(const GameTilora& game, const ScreenRow& row) REQUIRES(game.guard) {
    std::vector<Place> places;
    for (Button GameTilora::*button : row.buttons)
        if (button) places.push_back({(game.*button).rect});
    for (Box GameTilora::*box : row.focusable)
        if (box) places.push_back({(game.*box).rect, box});
    if (row.found_rooms)
        for (std::size_t k = 0; k < game.found_rooms_shown.size(); ++k)
            places.push_back({GameTilora::found_room_row(static_cast<int>(k))});
    std::stable_sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
        return a.rect.y != b.rect.y ? a.rect.y < b.rect.y : a.rect.x < b.rect.x;
    });
    return places;
}

bool is_play(Screen screen) { return screen == Screen::Playing; }

// What a press does with the pointer on the place's centre: the screen's own click.
void click(GameTilora& game, const ScreenRow& row, Rect rect) REQUIRES(game.guard) {
    const Point centre{rect.x + rect.w / 2, rect.y + rect.h / 2};
    (game.*row.handle)(Event::mouse_down(1, centre), centre);
}

// A box takes typed text while the ring is on it; a box the ring left takes none.
void follow_ring(GameTilora& game, const ScreenRow& row, const Place& place) REQUIRES(game.guard) {
    for (Box GameTilora::*box : row.focusable) {
        if (!box) continue;
        Box& it = game.*box;
        it.is_selected = box == place.box;
        if (!it.is_selected) it.composition.clear();
    }
}

void move_ring(GameTilora& game, const ScreenRow& row, int step) REQUIRES(game.guard) {
    const std::vector<Place> places = places_of(game, row);
    const int count = static_cast<int>(places.size());
    if (count == 0) return;
    int& index = game.focus.index;
    if (index < 0) {
        // From the box that takes text, else from before the first place or after the last.
        for (int k = 0; k < count; ++k)
            if (places[k].box && (game.*places[k].box).is_selected) index = k;
        index = index < 0 ? (step > 0 ? 0 : count - 1) : (index + step + count) % count;
    } else {
        index = (std::min(index, count - 1) + step + count) % count;
    }
    game.focus.shown = true;
    follow_ring(game, row, places[index]);
}

void press_ring(GameTilora& game, const ScreenRow& row) REQUIRES(game.guard) {
    const std::vector<Place> places = places_of(game, row);
    if (places.empty() || game.focus.index < 0) return;
    click(game, row, places[std::min<std::size_t>(game.focus.index, places.size() - 1)].rect);
}

void press(GameTilora& game, const ScreenRow& row, Button GameTilora::*button) REQUIRES(game.guard) {
    if (button) click(game, row, (game.*button).rect);
}

}  // namespace

bool take_focus_event(GameTilora& game, const Event& event) {
    const ScreenRow* row = screen_row(game.game_state);
    if (!row) return false;
    if (game.focus.screen != game.game_state) game.focus = {game.game_state, -1, false};
    if (event.type == Event::Type::MouseButtonDown) {
        game.focus.shown = false;
        game.focus.index = -1;
        return false;
    }
    // While a box takes text, it has Enter, Space and the typing; the ring only Tab and Esc.
    const bool typing = game.focused_box() != nullptr;
    if (event.type == Event::Type::KeyDown) {
        switch (event.key) {
            case Key::Tab: move_ring(game, *row, 1); return true;
            case Key::BackTab: move_ring(game, *row, -1); return true;
            case Key::Escape: press(game, *row, row->back); return true;
            case Key::Return:
            case Key::Space:
                if (typing || !game.focus.shown) return false;
                press_ring(game, *row);
                return true;
            default: return false;
        }
    }
    if (event.type != Event::Type::PadDown) return false;
    // On the play screen the D-pad and A belong to the game.
    const bool play = is_play(game.game_state);
    switch (event.pad) {
        case Pad::Down: case Pad::Right:
            if (play) return false;
            move_ring(game, *row, 1);
            return true;
        case Pad::Up: case Pad::Left:
            if (play) return false;
            move_ring(game, *row, -1);
            return true;
        case Pad::A:
            if (play) return false;
            if (game.focus.shown) press_ring(game, *row);
            return true;
        case Pad::B: press(game, *row, row->back); return true;
        case Pad::Start: press(game, *row, row->restart); return true;
        case Pad::Y: return false;
    }
    return false;
}

std::optional<Rect> focus_ring_place(const GameTilora& game) {
    const ScreenRow* row = screen_row(game.game_state);
    if (!row || !game.focus.shown || game.focus.screen != game.game_state || game.focus.index < 0) return std::nullopt;
    const std::vector<Place> places = places_of(game, *row);
    if (places.empty()) return std::nullopt;
    return places[std::min<std::size_t>(game.focus.index, places.size() - 1)].rect;
}

void paint_focus_ring(const GameTilora& game, Canvas& screen) {
    if (const auto at = focus_ring_place(game))
        screen.outline_rounded({at->x - 5, at->y - 5, at->w + 10, at->h + 10}, FOCUS_COLOR, 3, 8);
}
