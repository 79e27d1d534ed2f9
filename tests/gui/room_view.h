#pragma once
// The networked screens seen from outside: where the connection and room
// screens put their widgets, which screen a picture shows, and the regions
// that two windows of one game must paint alike. Text is antialiased in a CJK
// font, so texts are never read: regions are compared instead.
#include <ostream>
#include <vector>

#include "gui/tilora_view.h"
#include "gui/x_harness.h"

namespace gui::tilora {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Connection screen.
inline constexpr Point kIdBox{300, 220};
inline constexpr Point kIpBox{300, 320};
inline constexpr Point kCreateRoom{300, 500};
inline constexpr Point kJoin{230, 630};
// The red line of a failed join or a failed room, centred at y 680.
inline constexpr Rect kConnectNotice{0, 680, 600, 34};

// Room screen.
inline constexpr Rect kSeat1Button{400, 310, 140, 40};
inline constexpr Rect kSeat2Button{400, 430, 140, 40};
inline constexpr Point kRoomBack{300, 565};
inline constexpr Point kRoomStart{300, 645};

// Play screen: the small "返回菜单" and the prompt line.
inline constexpr Point kPlayBack{110, 200};
inline constexpr Rect kPromptLine{30, 130, 560, 40};

constexpr Point centre(const Rect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

enum class Screen { kMenu, kConnect, kRoom, kPlay, kOther };
std::ostream& operator<<(std::ostream& out, Screen screen);

// Told apart by widgets that only that screen paints at those points.
Screen screen_of(const Image& image);

// Which pixels of a button's inside belong to its label: those at least half
// covered by the light label colour. Two buttons of the same size with the
// same label give (nearly) the same mask, whichever of them is under the pointer.
std::vector<bool> label_ink(const Image& image, const Rect& button);
int mask_difference(const std::vector<bool>& a, const std::vector<bool>& b);

// The same pixels in r of both pictures.
bool same_pixels(const Image& a, const Image& b, const Rect& r);

// Names drawn in the room list: lines 0 to 2 that carry any text.
int room_list_length(const Image& image);

// Pixels of r within tol of colour in every channel.
int pixels_near(const Image& image, const Rect& r, const Rgb& colour, int tol);

}  // namespace gui::tilora
