// The connection screen.
#include "screens/connection_screen.h"

#include <algorithm>

#include "base/utf8.h"
#include "net/network_role.h"
#include "paint/canvas.h"
#include "wire/nickname.h"

namespace {

// Lays out and runs the screen where a player types a nickname and an address, picks a room found
// on the network, and joins, creates or cancels. Opening it fills the boxes from the record's kept
// values. Painting copies the first few found rooms into found_rooms_shown, and click handling
// reads that copy, so what is clicked matches what was last painted. Joining and creating both
// take their input from typed_entry, and a refusal comes back as a Status whose reason becomes the
// notice line.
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
    // Reached when even "…" alone, the last text tried, is wider than `width`.
    return nullptr;
}

}  // namespace

// The nickname is limited in characters. The address box passes SIZE_MAX in that place and is
// limited in bytes instead.
ConnectionScreen::ConnectionScreen(const Fonts* fonts)
    : nickname_box({MID_X - 240, 200, 480, 40}, texts::NICKNAME_BOX, font_of(fonts, &Fonts::small_font),
                   MAX_NICKNAME_CHARS),
      ip_box({MID_X - 240, 300, 480, 40}, texts::ADDRESS_BOX, font_of(fonts, &Fonts::small_font), SIZE_MAX,
             MAX_ADDRESS_BYTES),
      create_room_btn({MID_X - 100, 470, 200, 60}, texts::CREATE_ROOM, font_of(fonts, &Fonts::button_font)),
      connect_btn({MID_X - 130, 600, 120, 60}, texts::CONFIRM, font_of(fonts, &Fonts::button_font)),
      cancel_btn({MID_X + 10, 600, 120, 60}, texts::CANCEL, font_of(fonts, &Fonts::button_font)) {}

// Painting, clicking and the focus ring share this geometry. Rows 0 to 2 start at y 350, 386 and
// 422, so the list ends at 458, just above the create button at 470; a fourth row would run into
// it.
Rect ConnectionScreen::found_room_row(int index) { return {MID_X - 240, 350 + 36 * index, 480, 36}; }

void ConnectionScreen::open(GameTilora& game) {
    game.game_state = Screen::Connect;
    nickname_box.reset();
    ip_box.reset();
    // The last room's nickname and address, ready for the next visit.
    game.refresh_kept();
    nickname_box.text = game.kept.nickname;
    ip_box.text = game.kept.address;
}

void ConnectionScreen::paint(const GameTilora& game, Canvas& screen, Point mouse_pos) const {
    const Fonts* fonts = game.fonts;
    screen.fill(MENU_BG_COLOR);
    const ImagePtr title = render_text(font_of(fonts, &Fonts::title_font), texts::CONNECT_TITLE, TEXT_COLOR);
    screen.blit(title, centred_across(title, 80));
    connect_btn.draw(screen, mouse_pos);
    cancel_btn.draw(screen, mouse_pos);
    create_room_btn.draw(screen, mouse_pos);
    ip_box.draw(screen);
    nickname_box.draw(screen);
    paint_found_rooms(game, screen, mouse_pos);
    if (!game.connection_message.empty()) {
        const ImagePtr line = render_text(font_of(fonts, &Fonts::small_font), game.connection_message, ALERT_COLOR);
        screen.blit(line, centred_across(line, 680));
    }
}

// Each row: the host's nickname on the left; its address, port and head count on the right.
void ConnectionScreen::paint_found_rooms(const GameTilora& game, Canvas& screen, Point mouse_pos) const {
    const Font* small = font_of(game.fonts, &Fonts::small_font);
    const std::vector<discovery::FoundRoom>& found_rooms = game.found_rooms;
    // Written even though `game` is const here: the painted list is what later clicks are matched
    // against.
    std::vector<discovery::FoundRoom>& shown = game.found_rooms_shown;
    shown.assign(found_rooms.begin(), found_rooms.begin() + std::min<std::ptrdiff_t>(found_rooms.size(), FOUND_ROOM_ROWS));
    if (shown.empty()) {
        // The list has already been emptied by now, so a click in this area picks no room, whether
        // or not the searching line is drawn.
        if (!game.discovery_enabled) return;
        const Rect row = found_room_row(0);
        const ImagePtr waiting = render_text(small, texts::SEARCHING_ROOMS, TEXT_COLOR_LIGHT);
        screen.blit(waiting, {row.x + 5, row.y + (row.h - height_of(waiting)) / 2});
        return;
    }
    for (int index = 0; index < static_cast<int>(shown.size()); ++index) {
        const discovery::FoundRoom& room = shown[static_cast<std::size_t>(index)];
        const Rect row = found_room_row(index);
        // The plate is 32 pixels high in a row of 36, which leaves a 4-pixel gap between
        // neighbours. Hover and clicks use the whole row, so the gap is not dead space.
        const Rect plate{row.x, row.y + 2, row.w, row.h - 4};
        screen.fill_rounded(plate, row.contains(mouse_pos) ? BUTTON_HOVER_COLOR : BUTTON_COLOR, 5);
        const std::string where =
            room.address_text() + "  " + std::to_string(room.answer.members) + texts::HEAD_COUNT_SUFFIX;
        const ImagePtr right = render_text(small, where, TEXT_COLOR_LIGHT);
        const int right_x = row.x + row.w - ROW_PADDING - width_of(right);
        screen.blit(right, {right_x, row.y + (row.h - height_of(right)) / 2});
        // The address is placed first and the name gets what remains. With an address 200 wide,
        // right_x is 270 into the row and the name may take 240: it starts at 10 and ends by 250,
        // leaving 20 between them.
        const ImagePtr name = render_within(small, room.answer.host_name, TEXT_COLOR_LIGHT,
                                            right_x - row.x - 3 * ROW_PADDING);
        screen.blit(name, {row.x + ROW_PADDING, row.y + (row.h - height_of(name)) / 2});
    }
}

void ConnectionScreen::handle(GameTilora& game, const Event& event, Point mouse_pos) {
    // Both boxes see the event before anything else, so the selection is up to date when the key
    // handling below chooses a box.
    nickname_box.select(mouse_pos, event);
    ip_box.select(mouse_pos, event);

    // While a join runs only 取消 acts, and it ends the join at once.
    if (connect_btn.is_clicked(mouse_pos, event)) {
        if (game.joining()) return;
        // Success here only means that the join has started; its outcome reaches the record later,
        // from another thread.
        if (Status started = game.connect_to_server(typed_entry()); !started)
            game.show_connection_message(started.reason());
    } else if (cancel_btn.is_clicked(mouse_pos, event)) {
        // The join is cancelled before the screen changes, so a running attempt is not left behind
        // when the player returns to the menu.
        game.role().cancel_join();
        game.game_state = Screen::Menu;
        game.connection_message.clear();
    } else if (create_room_btn.is_clicked(mouse_pos, event)) {
        if (game.joining()) return;
        if (Status created = game.create_room(typed_entry()); !created) game.show_connection_message(created.reason());
    } else if (event.type == Event::Type::MouseButtonDown && event.button == 1 && !game.joining()) {
        // The rows as painted, so a room found meanwhile cannot shift the one clicked.
        for (std::size_t index = 0; index < game.found_rooms_shown.size(); ++index)
            if (found_room_row(static_cast<int>(index)).contains(mouse_pos))
                ip_box.text = game.found_rooms_shown[index].address_text();
    }

    // Composition events are passed on as well as key presses, so text still being composed by an
    // input method reaches the box. At most one box gets the event, the nickname box being asked
    // first.
    if (event.type == Event::Type::KeyDown || event.type == Event::Type::Composition) {
        if (nickname_box.is_selected)
            nickname_box.update_input(event);
        else if (ip_box.is_selected)
            ip_box.update_input(event);
    }
}

const Box* ConnectionScreen::focused_box() const {
    if (nickname_box.is_selected) return &nickname_box;
    if (ip_box.is_selected) return &ip_box;
    return nullptr;
}

GameTilora::RoomEntry ConnectionScreen::typed_entry() const { return {nickname_box.text, ip_box.text}; }
