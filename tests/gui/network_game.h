#pragma once
// Real game processes on loopback, each in its own X window: starting them, moving them
// through the connection and room screens, and the turns of a networked game, seen by
// pixels and by the exact text of their console lines.
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gui/room_view.h"
#include "gui/tilora_view.h"
#include "gui/x_harness.h"
#include "net/support/fake_host.h"

namespace gui::tilora {

using Clock = std::chrono::steady_clock;
using loopback::free_port;

// A label against another label, and one label in two windows (whose fills
// may differ by hover, which moves a few antialiased edge pixels).
inline constexpr int kOtherLabel = 40;
inline constexpr int kSameLabel = 10;

inline std::string loopback(int port) { return "127.0.0.1:" + std::to_string(port); }

inline int line_count(const std::string& output, const std::string& line) {
    std::string text = "\n" + output;
    // The Windows build ends its lines with CR LF.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    const std::string needle = "\n" + line + "\n";
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// One game process and the nickname it plays under.
struct Peer {
    RunningGame* game = nullptr;
    std::string name;

    XWindow& win() const { return *game->window; }
    ChildProcess& process() const { return *game->process; }
    Image shot() const {
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (auto image = win().capture()) return *image;
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << name << ": window cannot be captured";
        return Image(0, 0, {});
    }
};

using Peers = std::vector<const Peer*>;

class NetworkGame : public GuiTest {
protected:
    void start(Peer& peer, std::string name, const std::string& binary = TILORA_BINARY) {
        RunningGame* game = launch(binary);
        ASSERT_NE(game, nullptr);
        peer = {game, std::move(name)};
        // A cold font cache can make the first start slow.
        ASSERT_TRUE(wait_for_screen(peer, Screen::kMenu, 10s));
    }

    static ::testing::AssertionResult wait_for_screen(const Peer& peer, Screen screen,
                                                      Millis timeout = 5s) {
        std::optional<Image> last;
        if (peer.win().wait_until([&](const Image& image) { return screen_of(image) == screen; },
                                  timeout, &last)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << peer.name << " shows the " << (last ? screen_of(*last) : Screen::kOther)
               << ", expected the " << screen;
    }

    // Waits until the process has printed line at least count times.
    static ::testing::AssertionResult wait_for_line(const Peer& peer, const std::string& line,
                                                    int count = 1, Millis timeout = 5s) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            const std::string output = peer.process().output();
            if (line_count(output, line) >= count) return ::testing::AssertionSuccess();
            if (Clock::now() >= deadline) {
                return ::testing::AssertionFailure() << peer.name << " printed \"" << line << "\" fewer than "
                                                     << count << " times; its output:\n" << output;
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    static ::testing::AssertionResult wait_for_room_list(const Peer& peer, int names) {
        std::optional<Image> last;
        if (peer.win().wait_until(
                [&](const Image& image) {
                    return screen_of(image) == Screen::kRoom && room_list_length(image) == names;
                },
                5s, &last)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << peer.name << ": expected " << names << " names in the room list, shown "
               << (last ? room_list_length(*last) : -1) << " on the "
               << (last ? screen_of(*last) : Screen::kOther);
    }

    // From the menu to the connection screen, nickname and address typed in.
    static void fill_connection_screen(const Peer& peer, const std::string& address) {
        XWindow& win = peer.win();
        win.click(kMenuNetwork);
        ASSERT_TRUE(wait_for_screen(peer, Screen::kConnect));
        // An empty focused box shows its cursor 5 pixels in; typed text moves it on.
        for (auto [box, text] : {std::pair{kIdBox, peer.name}, std::pair{kIpBox, address}}) {
            const Point empty_cursor{65, box.y};
            win.click(box);
            // After a room the menu offers its nickname and address; a player erases them.
            for (int k = 0; k < 64 && !win.wait_for_pixel(empty_cursor, kBlack, 200ms); ++k) win.press_key(XK_BackSpace);
            ASSERT_TRUE(win.wait_for_pixel(empty_cursor, kBlack)) << peer.name << ": box took no focus";
            win.type_text(text);
            ASSERT_TRUE(win.wait_until([&](const Image& image) { return image.at(empty_cursor) != kBlack; }))
                << peer.name << ": \"" << text << "\" not shown";
        }
    }

    static void host_room(const Peer& host, int port) {
        ASSERT_NO_FATAL_FAILURE(fill_connection_screen(host, loopback(port)));
        host.win().click(kCreateRoom);
        ASSERT_TRUE(wait_for_line(host, "服务器启动：0.0.0.0:" + std::to_string(port)));
        ASSERT_TRUE(wait_for_screen(host, Screen::kRoom));
    }

    static void join_room(const Peer& guest, const Peer& host, int port) {
        const std::string joined = "玩家 " + guest.name + " 加入房间";
        const int before = line_count(host.process().output(), joined);
        ASSERT_NO_FATAL_FAILURE(fill_connection_screen(guest, loopback(port)));
        guest.win().click(kJoin);
        ASSERT_TRUE(wait_for_line(host, joined, before + 1));
        ASSERT_TRUE(wait_for_screen(guest, Screen::kRoom));
    }

    // Clicks a seat button and waits until the other windows' button for
    // that seat shows another label.
    static void take_seat(const Peer& taker, const Rect& seat, const Peers& others) {
        std::vector<std::vector<bool>> before;
        for (const Peer* other : others) before.push_back(label_ink(other->shot(), seat));
        const auto own_before = label_ink(taker.shot(), seat);
        taker.win().click(centre(seat));
        EXPECT_TRUE(taker.win().wait_until([&](const Image& image) {
            return mask_difference(label_ink(image, seat), own_before) > kOtherLabel;
        })) << taker.name << ": own seat button kept its label";
        for (size_t i = 0; i < others.size(); ++i) {
            EXPECT_TRUE(others[i]->win().wait_until([&](const Image& image) {
                return mask_difference(label_ink(image, seat), before[i]) > kOtherLabel;
            })) << others[i]->name << " never saw " << taker.name << " take the seat";
        }
    }

    static ::testing::AssertionResult wait_for_board(const Peers& peers, const Board& expected) {
        for (const Peer* peer : peers) {
            std::optional<Image> last;
            if (peer->win().wait_until([&](const Image& image) { return read_board(image) == expected; },
                                       3s, &last)) {
                continue;
            }
            auto shown = last ? read_board(*last) : std::nullopt;
            auto failure = ::testing::AssertionFailure();
            failure << peer->name << ": expected board " << expected << ", shown ";
            if (shown) {
                failure << *shown;
            } else {
                failure << "none on the " << (last ? screen_of(*last) : Screen::kOther);
            }
            return failure;
        }
        return ::testing::AssertionSuccess();
    }

    // Every window paints the prompt line of ref's picture.
    static ::testing::AssertionResult same_prompt(const Peers& peers, const Image& ref) {
        for (const Peer* peer : peers) {
            if (!peer->win().wait_until([&](const Image& image) { return same_pixels(image, ref, kPromptLine); },
                                        3s)) {
                return ::testing::AssertionFailure() << peer->name << " shows another prompt";
            }
        }
        return ::testing::AssertionSuccess();
    }

    // Both play screens up with one board of two fresh tiles.
    static Board wait_for_game(const Peers& peers) {
        std::optional<Board> first;
        for (const Peer* peer : peers) {
            std::optional<Image> last;
            const bool shown = peer->win().wait_until(
                [&](const Image& image) {
                    auto board = read_board(image);
                    return screen_of(image) == Screen::kPlay && board && tile_count(*board) == 2 &&
                           (!first || *board == *first);
                },
                5s, &last);
            EXPECT_TRUE(shown) << peer->name << ": no fresh game matching the others; shows the "
                               << (last ? screen_of(*last) : Screen::kOther);
            if (!shown) return {};
            if (!first) first = read_board(*last);
        }
        return *first;
    }

    // Slides `board` the first way (left, up, right, down) that moves something and
    // returns that direction, or -1 with `board` unchanged when none does.
    static int slide_some_way(Board& board) {
        for (int d : {3, 0, 1, 2}) {
            Board b = board;
            if (slide(b, d)) {
                board = b;
                return d;
            }
        }
        return -1;
    }

    // The seat-1 player slides in a direction that moves something; every
    // window follows with the slid board and the same new prompt.
    static void slide_turn(const Peer& slider, Board& board, const Peers& all) {
        static constexpr unsigned long kKeys[] = {XK_Up, XK_Right, XK_Down, XK_Left};
        const Image before = slider.shot();
        const int direction = slide_some_way(board);
        ASSERT_GE(direction, 0) << "no slide moves " << board;
        slider.win().press_key(kKeys[direction]);
        ASSERT_TRUE(wait_for_board(all, board)) << "after " << slider.name << " slid " << direction;
        const Image after = slider.shot();
        EXPECT_FALSE(same_pixels(before, after, kPromptLine)) << "the prompt did not pass to player 2";
        EXPECT_TRUE(same_prompt(all, after));
    }

    // The seat-2 player picks the last empty cell, which every window outlines,
    // and places value there.
    static void place_turn(const Peer& placer, Board& board, int value, const Peers& all) {
        int row = -1, col = -1;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                if (board[i][j] == 0) row = i, col = j;
            }
        }
        ASSERT_GE(row, 0) << "no empty cell on " << board;
        placer.win().click(cell_centre(row, col));
        for (const Peer* peer : all) {
            ASSERT_TRUE(peer->win().wait_for_pixel(cell_outline_probe(row, col), kSelection, 3s))
                << peer->name << " shows no outline on cell (" << row << ", " << col << ")";
        }
        EXPECT_TRUE(same_prompt(all, placer.shot())) << "after the selection";
        placer.win().press_key(value == 2 ? XK_2 : XK_4);
        board[row][col] = value;
        ASSERT_TRUE(wait_for_board(all, board)) << "after " << placer.name << " placed " << value;
        for (const Peer* peer : all) {
            EXPECT_TRUE(peer->win().wait_until(
                [&](const Image& image) { return image.at(cell_outline_probe(row, col)) != kSelection; }))
                << peer->name << " keeps the outline after the tile was placed";
        }
        EXPECT_TRUE(same_prompt(all, placer.shot())) << "after the placing";
    }

    // Over a quiet spell every window keeps showing board, with no cell outlined.
    static ::testing::AssertionResult stays(const Peers& all, const Board& board, Millis spell = 500ms) {
        const auto end = Clock::now() + spell;
        do {
            for (const Peer* peer : all) {
                const Image image = peer->shot();
                if (read_board(image) != board) {
                    return ::testing::AssertionFailure() << peer->name << " no longer shows " << board;
                }
                for (int i = 0; i < 4; ++i) {
                    for (int j = 0; j < 4; ++j) {
                        if (image.at(cell_outline_probe(i, j)) == kSelection) {
                            return ::testing::AssertionFailure()
                                   << peer->name << " outlines cell (" << i << ", " << j << ")";
                        }
                    }
                }
            }
            std::this_thread::sleep_for(30ms);
        } while (Clock::now() < end);
        return ::testing::AssertionSuccess();
    }
};

}  // namespace gui::tilora
