// The networked game between real game processes on loopback, each in its own
// X window, driven only by XTest input. What a player sees is checked by
// pixels; the console lines of each process by their exact text.
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <regex>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gui/network_game.h"
#include "net/support/fake_host.h"

namespace gui::tilora {
namespace {

TEST_F(NetworkGame, TwoMachinesTakeSeatsPlayTurnsGoBackToTheRoomAndLeave) {
    const int port = free_port();
    ASSERT_GT(port, 0);
    Peer host, guest;
    ASSERT_NO_FATAL_FAILURE(start(host, "host"));
    ASSERT_NO_FATAL_FAILURE(start(guest, "guest"));

    ASSERT_NO_FATAL_FAILURE(host_room(host, port));
    ASSERT_TRUE(wait_for_room_list(host, 1));
    ASSERT_NO_FATAL_FAILURE(join_room(guest, host, port));
    EXPECT_TRUE(std::regex_search(host.process().output(),
                                  std::regex("(^|\n)客户端连接：\\('127\\.0\\.0\\.1', [0-9]+\\)\n")))
        << host.process().output();
    EXPECT_TRUE(wait_for_room_list(host, 2));
    EXPECT_TRUE(wait_for_room_list(guest, 2));

    // Seats: each side reads the holder's seat as its own ("取消选择") or as
    // taken ("已被选择"), and the other window's picture of the same state
    // must match label for label.
    const Image fresh = host.shot();
    const auto free_label = label_ink(fresh, kSeat1Button);
    const Rect holder_lines{35, 310, 360, 160};
    ASSERT_NO_FATAL_FAILURE(take_seat(host, kSeat1Button, {&guest}));
    ASSERT_NO_FATAL_FAILURE(take_seat(guest, kSeat2Button, {&host}));
    const Image h = host.shot();
    const Image g = guest.shot();
    const auto own = label_ink(h, kSeat1Button);
    const auto taken = label_ink(g, kSeat1Button);
    EXPECT_GT(mask_difference(own, taken), kOtherLabel) << "own and taken seats look alike";
    EXPECT_GT(mask_difference(own, free_label), kOtherLabel);
    EXPECT_GT(mask_difference(taken, free_label), kOtherLabel);
    EXPECT_LE(mask_difference(label_ink(h, kSeat2Button), taken), kSameLabel);
    EXPECT_LE(mask_difference(label_ink(g, kSeat2Button), own), kSameLabel);
    EXPECT_TRUE(same_pixels(h, g, holder_lines)) << "the windows name different seat holders";
    EXPECT_FALSE(same_pixels(fresh, h, holder_lines)) << "the holder lines still read free";

    // The client starts: its board becomes the game's.
    guest.win().click(kRoomStart);
    const Peers both{&host, &guest};
    Board board = wait_for_game(both);
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(same_prompt(both, host.shot())) << "at the start";
    for (int turn = 0; turn < 3; ++turn) {
        SCOPED_TRACE("turn " + std::to_string(turn));
        ASSERT_NO_FATAL_FAILURE(slide_turn(host, board, both));
        ASSERT_NO_FATAL_FAILURE(place_turn(guest, board, turn == 1 ? 4 : 2, both));
    }

    // The host's small "返回菜单" brings both back to the room, seats still held.
    host.win().click(kPlayBack);
    ASSERT_TRUE(wait_for_screen(host, Screen::kRoom));
    ASSERT_TRUE(wait_for_screen(guest, Screen::kRoom));
    EXPECT_TRUE(wait_for_room_list(host, 2));
    EXPECT_TRUE(wait_for_room_list(guest, 2));
    EXPECT_TRUE(same_pixels(host.shot(), g, holder_lines));

    // The guest leaves: it is at its menu, and the host's room loses its name
    // and frees seat 2.
    guest.win().click(kRoomBack);
    ASSERT_TRUE(wait_for_screen(guest, Screen::kMenu));
    EXPECT_TRUE(wait_for_line(host, "玩家 guest 离开房间"));
    EXPECT_TRUE(wait_for_room_list(host, 1));
    EXPECT_TRUE(host.win().wait_until([&](const Image& image) {
        return mask_difference(label_ink(image, kSeat2Button), free_label) <= kSameLabel;
    })) << "seat 2 still reads as held on the host";

    // The same process joins again under another name; then the host closes
    // the room and both end at their menus.
    guest.name = "guest2";
    ASSERT_NO_FATAL_FAILURE(join_room(guest, host, port));
    EXPECT_TRUE(wait_for_room_list(host, 2));
    EXPECT_TRUE(wait_for_room_list(guest, 2));
    host.win().click(kRoomBack);
    EXPECT_TRUE(wait_for_line(host, "服务器已关闭"));
    EXPECT_TRUE(wait_for_screen(host, Screen::kMenu));
    EXPECT_TRUE(wait_for_line(guest, "连接断开"));
    EXPECT_TRUE(wait_for_screen(guest, Screen::kMenu));
    const std::string out = host.process().output();
    const auto closing = out.find("服务器正在关闭...\n");
    EXPECT_NE(closing, std::string::npos) << out;
    EXPECT_LT(closing, out.find("服务器已关闭\n")) << out;
    EXPECT_EQ(line_count(out, "服务器启动：0.0.0.0:" + std::to_string(port)), 1) << out;
    EXPECT_EQ(line_count(guest.process().output(), "连接断开"), 1) << "only the host's closing notice drops";
    EXPECT_TRUE(host.process().running());
    EXPECT_TRUE(guest.process().running());
}

TEST_F(NetworkGame, ASpectatorFollowsTheGameAndItsInputChangesNothing) {
    const int port = free_port();
    ASSERT_GT(port, 0);
    Peer host, guest, watcher;
    ASSERT_NO_FATAL_FAILURE(start(host, "host"));
    ASSERT_NO_FATAL_FAILURE(start(guest, "guest"));
    ASSERT_NO_FATAL_FAILURE(start(watcher, "watcher"));

    ASSERT_NO_FATAL_FAILURE(host_room(host, port));
    const auto free_label = label_ink(host.shot(), kSeat1Button);
    ASSERT_NO_FATAL_FAILURE(join_room(guest, host, port));
    ASSERT_NO_FATAL_FAILURE(take_seat(host, kSeat1Button, {&guest}));
    ASSERT_NO_FATAL_FAILURE(take_seat(guest, kSeat2Button, {&host}));
    host.win().click(kRoomStart);
    const Peers players{&host, &guest};
    Board board = wait_for_game(players);
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(slide_turn(host, board, players));
    ASSERT_NO_FATAL_FAILURE(place_turn(guest, board, 2, players));

    // The join notice brings every client, the seated guest too, to the room;
    // the host's next slide brings them back to the game.
    ASSERT_NO_FATAL_FAILURE(join_room(watcher, host, port));
    EXPECT_TRUE(wait_for_room_list(watcher, 3));
    // Both seats are someone else's to the watcher.
    const Image seen = watcher.shot();
    EXPECT_LE(mask_difference(label_ink(seen, kSeat1Button), label_ink(seen, kSeat2Button)), kSameLabel);
    EXPECT_GT(mask_difference(label_ink(seen, kSeat1Button), free_label), kOtherLabel);
    EXPECT_TRUE(wait_for_screen(guest, Screen::kRoom));
    EXPECT_TRUE(wait_for_screen(host, Screen::kPlay)) << "the host left the game";
    const Peers all{&host, &guest, &watcher};
    ASSERT_NO_FATAL_FAILURE(slide_turn(host, board, all));
    for (const Peer* peer : all) EXPECT_TRUE(wait_for_screen(*peer, Screen::kPlay));

    // Player 2's turn: the watcher picks a cell and presses 2.
    int row = -1, col = -1;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            if (board[i][j] == 0 && row < 0) row = i, col = j;
        }
    }
    for (unsigned button : {1u, 3u}) watcher.win().click(cell_centre(row, col), button);
    watcher.win().press_key(XK_2);
    EXPECT_TRUE(stays(all, board)) << "the watcher placed a tile";
    ASSERT_NO_FATAL_FAILURE(place_turn(guest, board, 4, all));

    // Player 1's turn: the watcher's slides do nothing either.
    for (unsigned long key : {XK_Left, XK_Up, XK_Right, XK_Down, XK_a, XK_w, XK_d, XK_s}) {
        watcher.win().press_key(key);
    }
    EXPECT_TRUE(stays(all, board)) << "the watcher slid the board";

    for (int turn = 0; turn < 2; ++turn) {
        SCOPED_TRACE("turn " + std::to_string(turn));
        ASSERT_NO_FATAL_FAILURE(slide_turn(host, board, all));
        ASSERT_NO_FATAL_FAILURE(place_turn(guest, board, 2, all));
    }
}

TEST_F(NetworkGame, AJoinWhereNothingListensShowsItsRedLineForAboutTwoSeconds) {
    const int port = free_port();
    ASSERT_GT(port, 0);
    Peer guest;
    ASSERT_NO_FATAL_FAILURE(start(guest, "guest"));
    ASSERT_NO_FATAL_FAILURE(fill_connection_screen(guest, loopback(port)));

    auto red_line = [](const Image& image) { return pixels_near(image, kConnectNotice, kSelection, 8) > 20; };
    guest.win().click(kJoin);
    ASSERT_TRUE(guest.win().wait_until(red_line, 3s)) << "no red line under the buttons";
    const auto shown = Clock::now();
    ASSERT_TRUE(guest.win().wait_until([&](const Image& image) { return !red_line(image); }, 4s))
        << "the red line stays";
    const auto seen_for = std::chrono::duration_cast<Millis>(Clock::now() - shown);
    EXPECT_GE(seen_for, 1000ms) << "the line went after " << seen_for.count() << " ms";
    EXPECT_TRUE(wait_for_screen(guest, Screen::kConnect));
    // The boxes keep what was typed: the address box's cursor is not back at its start.
    EXPECT_NE(guest.shot().at(65, 320), kBlack);
    EXPECT_TRUE(guest.process().running());
}

TEST_F(NetworkGame, ARoomOnAPortInUseIsRefusedOnTheConnectionScreenAndJoiningStillWorks) {
    const int port = free_port();
    ASSERT_GT(port, 0);
    Peer host, second;
    ASSERT_NO_FATAL_FAILURE(start(host, "host"));
    ASSERT_NO_FATAL_FAILURE(start(second, "guest"));
    ASSERT_NO_FATAL_FAILURE(host_room(host, port));

    ASSERT_NO_FATAL_FAILURE(fill_connection_screen(second, loopback(port)));
    second.win().click(kCreateRoom);
    auto red_line = [](const Image& image) { return pixels_near(image, kConnectNotice, kSelection, 8) > 20; };
    std::optional<Image> last;
    EXPECT_TRUE(second.win().wait_until(
        [&](const Image& image) { return screen_of(image) == Screen::kConnect && red_line(image); }, 3s, &last))
        << "no red notice; shows the " << (last ? screen_of(*last) : Screen::kOther);
    EXPECT_TRUE(second.win().wait_until([&](const Image& image) { return !red_line(image); }, 4s));
    EXPECT_TRUE(wait_for_screen(second, Screen::kConnect));
    EXPECT_EQ(second.process().output().find("服务器启动"), std::string::npos) << second.process().output();

    // The refused host is an ordinary player: the room it could not make, it can join.
    second.win().click(kJoin);
    EXPECT_TRUE(wait_for_line(host, "玩家 guest 加入房间"));
    EXPECT_TRUE(wait_for_screen(second, Screen::kRoom));
    EXPECT_TRUE(wait_for_room_list(host, 2));
}


// ---- Joining without freezing, and a link that breaks ---------------------------------------

// The notice line of the room screen, and the play screen's spot right of the score line.
constexpr Rect kRoomNotice{0, 550, 600, 34};
constexpr Rect kPlayNotice{360, 84, 236, 40};
// Fill probes of "取消" and "创建房间", clear of their labels.
constexpr Point kCancelFill{320, 630};
constexpr Point kCreateFill{210, 500};
constexpr Point kCancel{370, 630};

bool red_in(const Image& image, const Rect& r) { return pixels_near(image, r, kSelection, 8) > 20; }

// Which pixels of r are red text: two lines of red text compare like two labels.
std::vector<bool> red_ink(const Image& image, const Rect& r) {
    std::vector<bool> ink;
    for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) ink.push_back(near(image.at(x, y), kSelection, 40));
    }
    return ink;
}

class Joining : public NetworkGame {
protected:
    // While the join waits, the pointer lights up 取消 and then 创建房间, each within a few
    // frames; returns the slowest change seen.
    Millis hover_round(const Peer& guest) {
        Millis slowest{0};
        for (auto [pointer, probe, other] : {std::tuple{kCancel, kCancelFill, kCreateFill},
                                             std::tuple{Point{300, 500}, kCreateFill, kCancelFill}}) {
            const auto moved = Clock::now();
            guest.win().pointer_to(pointer);
            EXPECT_TRUE(guest.win().wait_for_pixel(probe, kButtonHover, 300ms)) << "no hover while joining";
            EXPECT_TRUE(guest.win().wait_for_pixel(other, kButton, 300ms));
            slowest = std::max(slowest, std::chrono::duration_cast<Millis>(Clock::now() - moved));
        }
        return slowest;
    }
};

TEST_F(Joining, AHostThatNeverAnswersLeavesTheWindowAnsweringAndCancelEndsTheAttempt) {
    std::atomic<bool> closed{false};
    loopback::FakeHost silent([&](raw::Stream& stream) {
        if (stream.next()) closed = stream.closed_within(20s);
    });
    Peer guest;
    ASSERT_NO_FATAL_FAILURE(start(guest, "guest"));
    ASSERT_NO_FATAL_FAILURE(fill_connection_screen(guest, loopback(silent.port())));

    guest.win().click(kJoin);
    const auto clicked = Clock::now();
    std::optional<Image> last;
    ASSERT_TRUE(guest.win().wait_until([](const Image& image) { return red_in(image, kConnectNotice); }, 1s, &last))
        << "no notice while joining";
    const auto joining_line = red_ink(*last, kConnectNotice);
    const Millis slowest = hover_round(guest);
    std::cout << "[ measure  ] slowest hover change while joining (pointer move included): " << slowest.count()
              << " ms\n";

    // The notice stays past the 2 seconds of a failure's line, unchanged.
    std::this_thread::sleep_until(clicked + 2500ms);
    const Image held = guest.shot();
    EXPECT_EQ(screen_of(held), Screen::kConnect);
    EXPECT_LE(mask_difference(red_ink(held, kConnectNotice), joining_line), kSameLabel) << "the notice changed";

    guest.win().click(kCancel);
    const auto pressed = Clock::now() - kInputSettle;
    EXPECT_TRUE(wait_for_screen(guest, Screen::kMenu, 200ms)) << "取消 did not show the menu at once";
    std::cout << "[ measure  ] 取消 to the menu: within "
              << std::chrono::duration_cast<Millis>(Clock::now() - pressed).count() << " ms of the press\n";
    ASSERT_TRUE(silent.connection(0, 1s)) << "the stand-in still holds an open connection";
    EXPECT_TRUE(closed.load());
    // Nothing of the attempt comes back later.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(screen_of(guest.shot()), Screen::kMenu);
    EXPECT_TRUE(guest.process().running());
}

// The one slow test: a connect that never completes gives up after 6 seconds, with its own
// text, while the window keeps answering throughout.
TEST_F(Joining, AConnectThatNeverCompletesShowsTheTimeOutAfterSixSeconds) {
    loopback::FullBacklog stalled;
    if (!stalled.drops_handshakes()) GTEST_SKIP() << "this kernel completes handshakes on a full accept queue";
    Peer guest;
    ASSERT_NO_FATAL_FAILURE(start(guest, "guest"));
    ASSERT_NO_FATAL_FAILURE(fill_connection_screen(guest, loopback(stalled.port())));

    guest.win().click(kJoin);
    const auto clicked = Clock::now();
    std::optional<Image> last;
    ASSERT_TRUE(guest.win().wait_until([](const Image& image) { return red_in(image, kConnectNotice); }, 1s, &last));
    const auto joining_line = red_ink(*last, kConnectNotice);
    for (int round = 0; round < 3; ++round) hover_round(guest);

    ASSERT_TRUE(guest.win().wait_until(
        [&](const Image& image) {
            return red_in(image, kConnectNotice) &&
                   mask_difference(red_ink(image, kConnectNotice), joining_line) > kOtherLabel;
        },
        9s, &last))
        << "no other text followed the joining notice";
    const auto failed_after = std::chrono::duration_cast<Millis>(Clock::now() - clicked);
    EXPECT_GE(failed_after, 5500ms) << "the connect was given up early";
    std::cout << "[ measure  ] time-out text after " << failed_after.count() << " ms\n";
    EXPECT_EQ(screen_of(*last), Screen::kConnect);
    // Like every failure, the line goes after about 2 seconds.
    EXPECT_TRUE(guest.win().wait_until([](const Image& image) { return !red_in(image, kConnectNotice); }, 3s));
    EXPECT_TRUE(guest.process().running());
}

// A stand-in host admits the guest, shows it the room or a game, and then closes the link
// without the closing notice; the guest's try to join again is refused, as a host whose
// game has ended would.
TEST_F(Joining, ALinkThatBreaksShowsTheRedNoticeInTheRoomAndOnThePlayScreen) {
    const loopback::Json table{{"0", {"stand-in", "guest"}}, {"1", nullptr}, {"2", nullptr}};
    const Board board{{{{2, 4, 0, 0}, {0, 0, 0, 0}, {0, 0, 8, 0}, {0, 0, 0, 2}}}};
    loopback::Json cells = loopback::Json::array();
    for (const auto& row : board.cells) cells.push_back(row);
    loopback::Steps cuts;  // the n-th admitted connection ends at step n
    std::atomic<bool> cut{false};
    loopback::FakeHost host([&, n = 0](raw::Stream& stream) mutable {
        if (cut.exchange(false)) {
            if (stream.next()) stream.send("kill", loopback::Json{{"reason", "昵称已被使用"}});
            return;
        }
        const int mine = n++;
        if (!loopback::admit(stream, table)) return;
        if (mine == 1) {
            stream.send("content", loopback::Json{{"state", 1}, {"players", table}, {"score", 12}, {"turn", 1},
                                                  {"message", "玩家1: 使用方向键/WASD移动方块"},
                                                  {"selected_cell", nullptr}, {"board", cells}, {"mode", "dual"}});
        }
        cuts.wait(mine);
        stream.shutdown();
    });
    const auto cut_link = [&] {
        cut = true;
        cuts.allow();
    };

    Peer guest;
    ASSERT_NO_FATAL_FAILURE(start(guest, "guest"));

    // In the room.
    ASSERT_NO_FATAL_FAILURE(fill_connection_screen(guest, loopback(host.port())));
    guest.win().click(kJoin);
    ASSERT_TRUE(wait_for_room_list(guest, 2));
    EXPECT_FALSE(red_in(guest.shot(), kRoomNotice));
    cut_link();
    auto cut_at = Clock::now();
    std::optional<Image> last;
    EXPECT_TRUE(guest.win().wait_until([](const Image& image) { return red_in(image, kRoomNotice); }, 1s, &last))
        << "no notice in the room";
    std::cout << "[ measure  ] room notice after " << std::chrono::duration_cast<Millis>(Clock::now() - cut_at).count()
              << " ms\n";
    EXPECT_EQ(screen_of(*last), Screen::kRoom);
    EXPECT_EQ(room_list_length(*last), 2) << "the room changed";
    // It stays, and the back button leads to the menu.
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(red_in(guest.shot(), kRoomNotice));
    guest.win().click(kRoomBack);
    ASSERT_TRUE(wait_for_screen(guest, Screen::kMenu));

    // In a game.
    ASSERT_NO_FATAL_FAILURE(fill_connection_screen(guest, loopback(host.port())));
    guest.win().click(kJoin);
    ASSERT_TRUE(guest.win().wait_until([&](const Image& image) { return read_board(image) == board; }, 5s, &last));
    EXPECT_FALSE(red_in(*last, kPlayNotice));
    std::this_thread::sleep_for(kMotionSettle);  // the tiles of the host's board grow in
    const Image before = guest.shot();
    cut_link();
    cut_at = Clock::now();
    EXPECT_TRUE(guest.win().wait_until([](const Image& image) { return red_in(image, kPlayNotice); }, 1s, &last))
        << "no notice on the play screen";
    std::cout << "[ measure  ] play notice after " << std::chrono::duration_cast<Millis>(Clock::now() - cut_at).count()
              << " ms\n";
    // Board, score, prompt and buttons as they were.
    EXPECT_EQ(read_board(*last), board);
    for (const Rect& kept : {Rect{0, 130, 600, 100}, Rect{0, 230, 600, 540}, Rect{0, 80, 350, 44}}) {
        EXPECT_TRUE(same_pixels(before, *last, kept)) << "changed at " << kept.x << ", " << kept.y;
    }
    // Offline now: the back button leads to the menu, where the notice is gone for good.
    guest.win().click(kPlayBack);
    ASSERT_TRUE(wait_for_screen(guest, Screen::kMenu));
    guest.win().click(kMenuSingle);
    ASSERT_TRUE(wait_for_screen(guest, Screen::kPlay));
    EXPECT_FALSE(red_in(guest.shot(), kPlayNotice));
}

// A stand-in host sends boards as another machine's slides and placements would: a board
// that one slide explains glides on the guest's screen; one that none explains shows at
// once, its new tiles growing in.
TEST_F(Joining, BoardsFromTheHostGlideWhenOneSlideExplainsThem) {
    const loopback::Json table{{"0", {"stand-in", "guest"}}, {"1", "stand-in"}, {"2", "guest"}};
    const Board dealt{{{{2, 0, 0, 2}, {0, 4, 0, 0}, {0, 0, 0, 0}, {8, 0, 0, 8}}}};
    const Board slid{{{{4, 0, 0, 0}, {4, 0, 0, 0}, {0, 0, 0, 0}, {16, 0, 0, 0}}}};      // dealt slid left
    const Board jumped{{{{4, 0, 0, 0}, {4, 0, 2, 0}, {0, 0, 0, 2}, {0, 0, 0, 0}}}};    // no slide gives this
    const auto state = [&](const Board& board) {
        loopback::Json cells = loopback::Json::array();
        for (const auto& row : board.cells) cells.push_back(row);
        return loopback::Json{{"state", 1}, {"players", table}, {"score", 0}, {"turn", 2},
                              {"message", "玩家2: 点击格子放置数字"}, {"selected_cell", nullptr}, {"board", cells},
                              {"mode", "dual"}};
    };
    loopback::Steps steps;  // each board is a step, and the link's end the last
    loopback::FakeHost host([&](raw::Stream& stream) {
        if (!loopback::admit(stream, table)) return;
        int step = 0;
        for (const Board* board : {&dealt, &slid, &jumped}) {
            if (!steps.wait(step++)) return;
            stream.send("content", state(*board));
        }
        steps.wait(step);
        stream.shutdown();
    });
    const auto send_next = [&] { steps.allow(); };

    Peer guest;
    ASSERT_NO_FATAL_FAILURE(start(guest, "guest"));
    ASSERT_NO_FATAL_FAILURE(fill_connection_screen(guest, loopback(host.port())));
    guest.win().click(kJoin);
    guest.win().pointer_to(kPointerPark);
    send_next();
    ASSERT_TRUE(guest.win().wait_until([&](const Image& image) { return read_board(image) == dealt; }, 5s));
    std::this_thread::sleep_for(kMotionSettle);
    const Image before = guest.shot();

    const auto board_pixels_differ = [](const Image& a, const Image& b) {
        return !same_pixels(a, b, Rect{10, 230, 530, 530});
    };
    // Slid left: 50 ms on, the tiles are on their way.
    auto sent_at = Clock::now();
    send_next();
    std::this_thread::sleep_until(sent_at + 50ms);
    const Image gliding = guest.shot();
    // The glide, the pop and the new tile's growth last until about 230 ms: a picture taken
    // any time before 200 ms still shows them under way.
    ASSERT_LT(Clock::now() - sent_at, 200ms) << "too busy a machine to see a motion";
    std::this_thread::sleep_until(sent_at + kMotionSettle);
    const Image after_slide = guest.shot();
    EXPECT_EQ(read_board(after_slide), slid);
    EXPECT_TRUE(board_pixels_differ(gliding, before)) << "nothing moved 50 ms after the state";
    EXPECT_TRUE(board_pixels_differ(gliding, after_slide)) << "no tile on its way 50 ms after the state";

    // No slide explains the next board: the tiles that stay are there at once, the 16 is
    // gone, and the two new 2s grow in. The board alone is sampled, which takes a few ms,
    // from the state until everything has settled.
    const Point new_two = cell_origin(1, 2);
    const auto two_still_small = [&](const Image& image) {
        return image.at(new_two.x + 3, new_two.y + 60) == kEmptyCell;
    };
    const auto two_growing = [&](const Image& image) {
        return two_still_small(image) && tile_value(image.at(new_two.x + 30, new_two.y + 60)) == 2;
    };
    std::optional<Image> first_change;  // the first picture without the 16
    int growing_pictures = 0, pictures = 0;
    sent_at = Clock::now();
    send_next();
    while (Clock::now() - sent_at < kMotionSettle) {
        std::optional<Image> image = guest.win().capture({10, 230}, {530, 530});
        if (!image) continue;
        ++pictures;
        if (!first_change && tile_value(image->at(cell_fill_probe(3, 0))) != 16) first_change = image;
        if (first_change && two_growing(*image)) ++growing_pictures;
    }
    std::this_thread::sleep_until(sent_at + kMotionSettle);
    const Image after_jump = guest.shot();
    EXPECT_EQ(read_board(after_jump), jumped);
    ASSERT_TRUE(first_change) << "the 16 stayed through " << pictures << " pictures";
    EXPECT_EQ(tile_value(first_change->at(cell_fill_probe(0, 0))), 4);
    EXPECT_EQ(tile_value(first_change->at(cell_fill_probe(1, 0))), 4);
    EXPECT_EQ(first_change->at(cell_fill_probe(3, 0)), kEmptyCell) << "the 16 went at once";
    EXPECT_TRUE(two_still_small(*first_change)) << "the new 2 came at full size";
    EXPECT_GT(growing_pictures, 0) << "the new 2 was never seen growing in " << pictures << " pictures";
    send_next();
}

}  // namespace
}  // namespace gui::tilora
