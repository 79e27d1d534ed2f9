// A networked game whose link drops for longer than keep-alive waits, between two real
// games in network namespaces of the test's own: the host in one, the guest in the other.
// nft in the host's namespace drops every packet for a while, as a router restarting would.
// Needs root for the namespaces; without it every case is skipped with the reason.
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "gui/namespace_pair.h"
#include "gui/network_game.h"

namespace gui::tilora {
namespace {

// The play screen's notice of the link, right of the score line; red text when shown.
constexpr Rect kLinkNotice{300, 84, 300, 30};
constexpr Rgb kAlert{255, 100, 100};

// The left edge of the notice's ink, or -1 when no notice shows: a longer text starts
// further left.
int notice_left(const Image& image) {
    for (int x = kLinkNotice.x; x < kLinkNotice.x + kLinkNotice.width; ++x)
        for (int y = kLinkNotice.y; y < kLinkNotice.y + kLinkNotice.height; ++y)
            if (image.at({x, y}) == kAlert) return x;
    return -1;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

Millis until(Clock::time_point t) { return std::chrono::duration_cast<Millis>(t - Clock::now()); }

class DroppedLink : public NetworkGame {
protected:
    void SetUp() override {
        NetworkGame::SetUp();
        ASSERT_NO_FATAL_FAILURE(net_.require());
        if (IsSkipped()) return;
    }
    void TearDown() override {
        lift_drop();
        NetworkGame::TearDown();  // the games go before their namespaces
    }

    void start_in(Peer& peer, const std::string& ns, std::string name, int slot) {
        static const char* candidates[] = {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"};
        std::string ip = "ip";
        for (const char* c : candidates)
            if (access(c, X_OK) == 0) {
                ip = c;
                break;
            }
        std::vector<std::string> command = {ip, "netns", "exec", ns, "/usr/bin/env"};
        for (const std::string& variable : home_environment(new_home())) command.push_back(variable);
        command.push_back("TILORA_DISCOVERY=off");
        command.push_back(TILORA_BINARY);
        RunningGame* game = launch_command(command, slot);
        ASSERT_NE(game, nullptr);
        peer = {game, std::move(name)};
        ASSERT_TRUE(wait_for_screen(peer, Screen::kMenu, 10s));
    }

    // Host and guest in a game: seats taken, the game started, one turn each played and
    // the host's slide made, so that the game waits on the guest.
    Board play_until_the_guests_turn(const Peer& host, const Peer& guest) {
        const std::string address = net_.address(1) + ":1145";
        EXPECT_NO_FATAL_FAILURE(fill_connection_screen(host, address));
        host.win().click(kCreateRoom);
        EXPECT_TRUE(wait_for_screen(host, Screen::kRoom));
        EXPECT_NO_FATAL_FAILURE(fill_connection_screen(guest, address));
        guest.win().click(kJoin);
        EXPECT_TRUE(wait_for_line(host, "玩家 guest 加入房间"));
        EXPECT_TRUE(wait_for_room_list(guest, 2));
        EXPECT_NO_FATAL_FAILURE(take_seat(host, kSeat1Button, {&guest}));
        EXPECT_NO_FATAL_FAILURE(take_seat(guest, kSeat2Button, {&host}));
        host.win().click(kRoomStart);
        const Peers both{&host, &guest};
        Board board = wait_for_game(both);
        EXPECT_NO_FATAL_FAILURE(slide_turn(host, board, both));
        EXPECT_NO_FATAL_FAILURE(place_turn(guest, board, 2, both));
        EXPECT_NO_FATAL_FAILURE(slide_turn(host, board, both));
        return board;
    }

    // Every packet in or out of the host's namespace is dropped from now on.
    void drop_traffic() {
        const std::string nft = "ip netns exec " + net_.hosts + " nft ";
        ASSERT_EQ(run(nft + "add table inet tilora_drop && " + nft +
                      "'add chain inet tilora_drop in { type filter hook input priority 0; policy drop; }' && " + nft +
                      "'add chain inet tilora_drop out { type filter hook output priority 0; policy drop; }' && echo ok"),
                  "ok\n");
        dropping_ = true;
    }
    void lift_drop() {
        if (dropping_) quietly("ip netns exec " + net_.hosts + " nft delete table inet tilora_drop");
        dropping_ = false;
    }

    NamespacePair net_{"drop"};
    bool dropping_ = false;
};

// Past keep-alive's limit both sides give the link up; once packets pass again the guest
// is back in its seat, both show the same game, and play goes on without a key pressed.
TEST_F(DroppedLink, ADropOfTwentySecondsHealsByItselfAndPlayGoesOn) {
    Peer host, guest;
    ASSERT_NO_FATAL_FAILURE(start_in(host, net_.hosts, "host", 0));
    ASSERT_NO_FATAL_FAILURE(start_in(guest, net_.joiner, "guest", 1));
    Board board = play_until_the_guests_turn(host, guest);
    ASSERT_FALSE(HasFailure());
    const Peers both{&host, &guest};
    const Image prompt_before = guest.shot();

    ASSERT_NO_FATAL_FAILURE(drop_traffic());
    const auto dropped = Clock::now();
    // The guest says it is reconnecting; the host, once it gave the link up, waits for the
    // guest in place of the prompt, and the guest is still in its room list.
    ASSERT_TRUE(guest.win().wait_until([](const Image& image) { return notice_left(image) >= 0; }, 19s))
        << "the guest never showed that it reconnects";
    ASSERT_TRUE(wait_for_line(host, "玩家 guest 掉线", 1, until(dropped + 19s)))
        << "the host did not give the link up while the packets were dropped";
    EXPECT_TRUE(host.win().wait_until([&](const Image& image) { return !same_pixels(image, prompt_before, kPromptLine); },
                                      2s))
        << "the host's prompt does not say that it waits for the guest";
    const int reconnecting_left = notice_left(guest.shot());
    std::this_thread::sleep_until(dropped + 20s);
    EXPECT_TRUE(stays(both, board, 100ms)) << "the board changed while the link was down";

    lift_drop();
    const auto back = Clock::now();
    ASSERT_TRUE(guest.win().wait_until([](const Image& image) { return notice_left(image) < 0; }, 20s))
        << "the guest never got back (its notice started at x " << reconnecting_left << ")";
    ASSERT_TRUE(same_prompt(both, guest.shot()));
    ASSERT_TRUE(wait_for_board(both, board));
    std::cout << "dropped link: both screens show the same game " << seconds_since(back)
              << " s after the link came back" << std::endl;
    EXPECT_TRUE(same_pixels(guest.shot(), prompt_before, kPromptLine)) << "the turn is not where it stood";
    EXPECT_EQ(line_count(host.process().output(), "玩家 guest 加入房间"), 1) << "the rejoin was taken as a new join";
    EXPECT_EQ(line_count(host.process().output(), "玩家 guest 离开房间"), 0);

    // Play goes on from where it stood, on both sides.
    ASSERT_NO_FATAL_FAILURE(place_turn(guest, board, 4, both));
    ASSERT_NO_FATAL_FAILURE(slide_turn(host, board, both));
}

// Longer than both sides wait: the guest's tries end on the lost link's notice, and the
// host lets the guest go 30 s after it gave the link up.
TEST_F(DroppedLink, ADropOfSixtySecondsEndsTheGuestsTriesAndTheHostLetsItGo) {
    Peer host, guest;
    ASSERT_NO_FATAL_FAILURE(start_in(host, net_.hosts, "host", 0));
    ASSERT_NO_FATAL_FAILURE(start_in(guest, net_.joiner, "guest", 1));
    play_until_the_guests_turn(host, guest);
    ASSERT_FALSE(HasFailure());

    ASSERT_NO_FATAL_FAILURE(drop_traffic());
    const auto dropped = Clock::now();
    ASSERT_TRUE(wait_for_line(host, "玩家 guest 掉线", 1, 19s));
    const auto given_up = Clock::now();
    ASSERT_TRUE(guest.win().wait_until([](const Image& image) { return notice_left(image) >= 0; }, 5s));
    const int reconnecting_left = notice_left(guest.shot());

    // On the host's room screen the guest is still listed, until its 30 s are over.
    host.win().click(kPlayBack);
    ASSERT_TRUE(wait_for_screen(host, Screen::kRoom));
    EXPECT_TRUE(wait_for_room_list(host, 2));
    ASSERT_TRUE(host.win().wait_until(
        [](const Image& image) { return screen_of(image) == Screen::kRoom && room_list_length(image) == 1; }, 40s))
        << "the host's room never let the guest go";
    const double held = seconds_since(given_up);
    EXPECT_GT(held, 28.5);
    EXPECT_LT(held, 32.0);
    EXPECT_EQ(line_count(host.process().output(), "玩家 guest 离开房间"), 1);

    // The guest's tries end by 30 s after its link broke (itself within keep-alive's
    // limit of the drop), on the lost link's longer notice, still on the play screen.
    ASSERT_TRUE(guest.win().wait_until(
        [&](const Image& image) {
            const int left = notice_left(image);
            return left >= 0 && left < reconnecting_left;
        },
        until(dropped + 55s)))
        << "the guest still shows that it reconnects";
    EXPECT_EQ(screen_of(guest.shot()), Screen::kPlay);
    std::cout << "dropped link: the host let the guest go " << held << " s after giving the link up; the guest gave up "
              << seconds_since(dropped) << " s after the drop began (or earlier)" << std::endl;
}

}  // namespace
}  // namespace gui::tilora
