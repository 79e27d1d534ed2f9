#include "gui/room_view.h"

namespace gui::tilora {

namespace {

bool button_fill(const Rgb& c) { return c == kButton || c == kButtonHover; }

constexpr Rgb kLabelText{249, 246, 242};

// Inside the 2-pixel outline and its rounded corners.
constexpr int kButtonInset = 6;

}  // namespace

std::ostream& operator<<(std::ostream& out, Screen screen) {
    switch (screen) {
        case Screen::kMenu: return out << "menu";
        case Screen::kConnect: return out << "connection screen";
        case Screen::kRoom: return out << "room screen";
        case Screen::kPlay: return out << "play screen";
        case Screen::kOther: break;
    }
    return out << "unknown screen";
}

Screen screen_of(const Image& image) {
    if (image.at(kBackgroundProbe) == kBackground && read_board(image)) return Screen::kPlay;
    if (image.at(kBackgroundProbe) != kMenuBackground) return Screen::kOther;
    // The left ends of "单人模式" and "退出游戏"; the second lies below "创建房间".
    if (button_fill(image.at(206, 230)) && button_fill(image.at(206, 530))) return Screen::kMenu;
    // The left edges of both boxes, drawn in the button colour.
    if (image.at(61, 220) == kButton && image.at(61, 320) == kButton) return Screen::kConnect;
    // Both seat buttons, which stand inside the address box's rectangle.
    if (button_fill(image.at(403, 330)) && button_fill(image.at(403, 450))) return Screen::kRoom;
    return Screen::kOther;
}

std::vector<bool> label_ink(const Image& image, const Rect& button) {
    std::vector<Rgb> inside;
    for (int y = button.y + kButtonInset; y < button.y + button.height - kButtonInset; ++y) {
        for (int x = button.x + kButtonInset; x < button.x + button.width - kButtonInset; ++x) {
            inside.push_back(image.at(x, y));
        }
    }
    int at_rest = 0;
    for (const Rgb& c : inside) at_rest += c == kButton ? 1 : c == kButtonHover ? -1 : 0;
    const Rgb fill = at_rest >= 0 ? kButton : kButtonHover;
    // A pixel belongs to the label when it is at least half label colour; an
    // edge pixel's coverage does not depend on the fill it is blended over.
    std::vector<bool> ink;
    for (const Rgb& c : inside) ink.push_back(2 * (c.g - fill.g) >= kLabelText.g - fill.g);
    return ink;
}

int mask_difference(const std::vector<bool>& a, const std::vector<bool>& b) {
    if (a.size() != b.size()) return static_cast<int>(a.size() > b.size() ? a.size() : b.size());
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

bool same_pixels(const Image& a, const Image& b, const Rect& r) {
    for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) {
            if (a.at(x, y) != b.at(x, y)) return false;
        }
    }
    return true;
}

int room_list_length(const Image& image) {
    int lines = 0;
    for (int k = 0; k < 3; ++k) {
        bool text = false;
        // The middle of the line: clear of a descender above and of the next line.
        for (int y = 160 + 30 * k + 4; y < 160 + 30 * k + 26 && !text; ++y) {
            for (int x = 40; x < 560 && !text; ++x) text = image.at(x, y) != kMenuBackground;
        }
        lines += text;
    }
    return lines;
}

int pixels_near(const Image& image, const Rect& r, const Rgb& colour, int tol) {
    int n = 0;
    for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) n += near(image.at(x, y), colour, tol);
    }
    return n;
}

}  // namespace gui::tilora
