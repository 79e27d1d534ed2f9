#pragma once
// The room screen: address, who is in, the two seats, start and leave, and for the host the
// way in for phones as a QR code. Its buttons are placed where they are built; the seat
// buttons' labels and the code follow the record before painting.
#include <optional>
#include <string>

#include "base/event.h"
#include "game_tilora.h"
#include "paint/qr_code.h"
#include "paint/widgets.h"

class RoomScreen {
public:
    explicit RoomScreen(const Fonts* fonts);

    // The seat buttons say what pressing them would do now; the code is made again when the
    // hosted page's address changes.
    void prepare(const GameTilora& game) REQUIRES(game.guard);
    void paint(const GameTilora& game, Canvas& screen, Point mouse_pos) const REQUIRES(game.guard);
    void handle(GameTilora& game, const Event& event, Point mouse_pos) REQUIRES(game.guard);

    Button seat1_btn;
    Button seat2_btn;
    Button start_btn;
    Button menu_btn;

    // Where the code shows small, in the lower-left corner; empty when there is none.
    Rect qr_rect() const;

private:
    // The hosted room's page and its code: the frame loop's own, like the buttons.
    std::string page_address_;
    std::optional<QrMatrix> qr_;
    // Shown large over the screen until the next click, which it takes (a press of the
    // focus ring is a click too).
    bool qr_large_ = false;
};
