// Phones in the room: the real game hosts in its X window, and headless Chromium pages with
// a phone's screen and touch join it from the page the host serves. The board is read back
// from every page and from the window's pixels after every turn.
#include <X11/keysym.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "gui/web_client_game.h"

namespace gui::tilora {
namespace {

// Plays two games in one room with the roles exchanged. After each move the host's window is
// checked first and then both pages, so that a turn starts only when all three agree.
TEST_F(WebClientGame, PhonesJoinFromTheHostsPageSlideBySwipeAndPlaceByTaps) {
    const int port = free_port();
    Peer host;
    ASSERT_NO_FATAL_FAILURE(start(host, "host"));
    ASSERT_NO_FATAL_FAILURE(host_room(host, port));
    auto a = new_page();
    auto b = new_page();
    // The first name is not ASCII and the second is, so both kinds pass from the page to the
    // host's message.
    ASSERT_NO_FATAL_FAILURE(join_from_page(*a, host, "手机甲", port));
    ASSERT_NO_FATAL_FAILURE(join_from_page(*b, host, "phone-b", port));
    // The host counts as well: one desktop and two phones.
    EXPECT_TRUE(wait_for_room_list(host, 3));
    EXPECT_TRUE(b->wait_for("return document.querySelectorAll('#roster li').length === 3;"));

    // First game: the phone slides by swipe, the desktop places, the other phone watches.
    a->tap("#seat1");
    // Asked of the page that did not tap, so the seat must have travelled through the room and not
    // just changed on the tapping page.
    ASSERT_TRUE(holder_is(*b, 1, "手机甲"));
    ASSERT_NO_FATAL_FAILURE(take_seat(host, kSeat2Button, {}));
    ASSERT_TRUE(holder_is(*a, 2, "host"));
    a->tap("#start");
    Board board = wait_for_game({&host});
    ASSERT_TRUE(pages_show({a.get(), b.get()}, board));
    for (int turn = 0; turn < 4 && !finished(board); ++turn) {
        const int direction = slide_some_way(board);
        ASSERT_GE(direction, 0);
        a->swipe("#board", direction);
        // The board must match without an added tile: here the new tile comes from the player on
        // seat 2, in the next step.
        ASSERT_TRUE(wait_for_board({&host}, board)) << "after the swipe " << direction;
        ASSERT_TRUE(pages_show({a.get(), b.get()}, board));
        // Turns 0 and 2 place a 2, turns 1 and 3 a 4, so both values are covered.
        ASSERT_NO_FATAL_FAILURE(place_turn(host, board, turn % 2 ? 4 : 2, {&host}));
        ASSERT_TRUE(pages_show({a.get(), b.get()}, board));
    }

    // Second game: the desktop slides, the phone taps a cell and then 2 or 4.
    host.win().click(kPlayBack);
    ASSERT_TRUE(wait_for_screen(host, Screen::kRoom));
    // The page has to be back in the room as well before its seat buttons are tapped.
    ASSERT_TRUE(a->wait_for("return !document.getElementById('room').hidden;"));
    ASSERT_NO_FATAL_FAILURE(take_seat(host, kSeat2Button, {}));  // leaves it
    // The phone still holds seat 1 from the first game. Seat 2 was just given up by the host, so
    // this tap moves the phone over, and the two checks below want seat 2 taken and seat 1 free.
    a->tap("#seat2");
    ASSERT_TRUE(holder_is(*b, 2, "手机甲"));
    ASSERT_TRUE(holder_is(*b, 1, "未选择"));
    ASSERT_NO_FATAL_FAILURE(take_seat(host, kSeat1Button, {}));
    ASSERT_TRUE(holder_is(*a, 1, "host"));
    host.win().click(kRoomStart);
    board = wait_for_game({&host});
    ASSERT_TRUE(pages_show({a.get(), b.get()}, board));
    for (int turn = 0; turn < 4 && !finished(board); ++turn) {
        ASSERT_NO_FATAL_FAILURE(slide_turn(host, board, {&host}));
        ASSERT_TRUE(pages_show({a.get(), b.get()}, board));
        int row = -1, col = -1;
        // Runs on to the end, so the last empty cell in reading order is used: with (0, 1) and (3,
        // 2) empty it is (3, 2).
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                if (board[i][j] == 0) row = i, col = j;
        // A slide that moved anything leaves at least one empty cell, by a shift or by a merge, so
        // -1 here means the board is not what it should be.
        ASSERT_GE(row, 0);
        a->tap("#board .cell[data-row='" + std::to_string(row) + "'][data-col='" + std::to_string(col) + "']");
        // The tap alone must already mark the cell in the host's window, before any value is
        // chosen.
        ASSERT_TRUE(host.win().wait_for_pixel(cell_outline_probe(row, col), kSelection, 3s)) << "no outline at the host";
        ASSERT_TRUE(a->wait_for("return !document.getElementById('place').hidden;"));
        // The other way round from the first game: turn 0 places a 4.
        const int value = turn % 2 ? 2 : 4;
        a->tap(value == 2 ? "#place2" : "#place4");
        board[row][col] = value;
        ASSERT_TRUE(wait_for_board({&host}, board)) << "after the phone placed " << value;
        ASSERT_TRUE(pages_show({a.get(), b.get()}, board));
    }
}

// The figures of a phone in the room, printed, not judged; run by hand with
// --gtest_also_run_disabled_tests. The desktop holds seat 1 and slides 200 times; each
// slide's time runs from its key to the page's first frame showing its board. The page is
// then loaded again with the CPU four times slower, for its first paint.
TEST_F(WebClientGame, DISABLED_Figures) {
    const int port = free_port();
    Peer host;
    ASSERT_NO_FATAL_FAILURE(start(host, "host"));
    ASSERT_NO_FATAL_FAILURE(host_room(host, port));
    auto a = new_page();
    ASSERT_NO_FATAL_FAILURE(join_from_page(*a, host, "phone", port));
    ASSERT_NO_FATAL_FAILURE(seat_page_and_host(*a, "phone", 2, host));
    // Set up before the game starts, so that no board is missed. The board text is kept at the
    // moment of change, but its time is taken in the next animation frame, which is when it gets
    // painted. Adding timeOrigin turns the page's own clock into milliseconds since the epoch.
    a->run("window.frames_shown = []; const board = document.getElementById('board');"
           "new MutationObserver(() => { const b = board.dataset.board;"
           "  requestAnimationFrame(() => frames_shown.push([performance.timeOrigin + performance.now(), b])); })"
           ".observe(board, {attributes: true, attributeFilter: ['data-board']});");
    host.win().click(kRoomStart);
    Board board = wait_for_game({&host});
    std::vector<double> latencies;
    while (latencies.size() < 200) {
        // A finished game is restarted and adds no latency, so the loop goes on over as many games
        // as 200 slides need.
        if (finished(board)) {
            host.win().click(kVeilRestart);
            board = wait_for_game({&host});
            continue;
        }
        static constexpr unsigned long kKeys[] = {XK_Up, XK_Right, XK_Down, XK_Left};
        const int direction = slide_some_way(board);
        // The rows are written as JSON text, the form in which data-board is compared. The second
        // dump further down quotes that text for use inside the script.
        Json expected = Json::array();
        for (int r = 0; r < 4; ++r) expected.push_back(Json(board[r]));
        // Emptied before the key, or a frame from an earlier slide or game with the same board
        // could be taken for this one.
        a->run("frames_shown.length = 0;");
        // The system clock and not a steady one, because it is subtracted from the page's time,
        // which also counts from the epoch.
        const double pressed =
            std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
        host.win().press_key(kKeys[direction]);
        ASSERT_TRUE(a->wait_for("return frames_shown.some((f) => f[1] === " + Json(expected.dump()).dump() + ");"));
        // The first frame with that board counts; later ones would make the slide look slower.
        const Json shown = a->run("return frames_shown.find((f) => f[1] === " + Json(expected.dump()).dump() + ")[0];");
        latencies.push_back(shown.get<double>() - pressed);
        if (finished(board)) continue;
        int row = -1, col = -1;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                if (board[i][j] == 0) row = i, col = j;
        // Plain script clicks in one call replace the touches of the test above. Placing lies
        // outside the measured time, which ends with the frame found before.
        a->run("document.querySelector(arguments[0]).click(); document.getElementById('place2').click();",
               Json::array({"#board .cell[data-row='" + std::to_string(row) + "'][data-col='" + std::to_string(col) + "']"}));
        board[row][col] = 2;
        // A tile that ends the game brings the veil, whose tinted colours read_board does not
        // know, so waiting for the board in the window would fail. The page's veil is awaited
        // instead.
        if (finished(board))
            ASSERT_TRUE(a->wait_for("return !document.getElementById('veil').hidden;"));
        else
            ASSERT_TRUE(wait_for_board({&host}, board));
    }
    // The percentiles are picked by position, so the list must be in order: of 200 values, index
    // 100 is p50 and index 198 is p99.
    std::sort(latencies.begin(), latencies.end());
    std::printf("slide to page board: p50 %.1f ms, p99 %.1f ms over %zu slides\n", latencies[latencies.size() / 2],
                latencies[latencies.size() * 99 / 100], latencies.size());

    auto slow = new_page();
    // Set before the page is opened, so that the whole load runs at the slower speed.
    slow->devtools("Emulation.setCPUThrottlingRate", {{"rate", 4}});
    slow->open("http://127.0.0.1:" + std::to_string(port) + "/");
    const Json paint = slow->run(
        "const p = performance.getEntriesByType('paint'); const n = performance.getEntriesByType('navigation')[0];"
        "return [p.map((e) => [e.name, e.startTime]), n.transferSize, n.domContentLoadedEventEnd];");
    std::printf("first paint at 4x CPU throttling: %s\n", paint.dump().c_str());
}

// What zbarimg reads from a picture: its "QR-Code:" lines' texts.
std::string qr_text_in(const Image& image, const std::string& path) {
    // Failures come back as text in parentheses, which cannot pass for an address and shows up in
    // the test's message.
    if (!image.save_ppm(path)) return "(not saved)";
    // The order of the switches matters: all kinds of code are turned off first, then QR codes
    // alone are turned on again.
    FILE* pipe = ::popen(("zbarimg --quiet --raw -Sdisable -Sqrcode.enable " + path + " 2>/dev/null").c_str(), "r");
    if (!pipe) return "(zbarimg did not start)";
    std::string out;
    char chunk[256];
    while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
    ::pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Built on NetworkGame directly, so it needs no browser driver and runs where the phone tests are
// skipped.
TEST_F(NetworkGame, TheRoomScreenShowsTheWayInAsAQrCodeThatAClickEnlarges) {
    if (::access("/usr/bin/zbarimg", X_OK) != 0) GTEST_SKIP() << "zbar-tools is not installed";
    const int port = free_port();
    Peer host;
    ASSERT_NO_FATAL_FAILURE(start(host, "host"));
    ASSERT_NO_FATAL_FAILURE(host_room(host, port));
    // Any IPv4 address will do, but the port must be the one hosted on. The whole text has to
    // match, so a second code in the picture would fail the test.
    const std::regex address("http://[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+:" + std::to_string(port) + "/");
    const std::string folder = new_home();

    // Kept for the end, where the closed enlargement must give back exactly this picture.
    const Image room = host.shot();
    const std::string small = qr_text_in(room, folder + "/room.ppm");
    EXPECT_TRUE(std::regex_match(small, address)) << "read: " << small;
    EXPECT_EQ(screen_of(room), Screen::kRoom);

    // Large over the screen until the next click, wherever it is.
    const Point corner{30, 720};
    host.win().click(corner);
    // The enlarged code is up once the picture is no longer recognised as the room; a shot taken
    // sooner could still hold the small one.
    ASSERT_TRUE(host.win().wait_until([&](const Image& image) { return screen_of(image) != Screen::kRoom; }));
    EXPECT_EQ(qr_text_in(host.shot(), folder + "/large.ppm"), small);
    // A point far from the first click, to show that closing does not depend on hitting the code's
    // corner again.
    host.win().click(kBackgroundProbe);
    ASSERT_TRUE(wait_for_screen(host, Screen::kRoom));
    EXPECT_TRUE(same_pixels(room, host.shot(), {0, 0, 600, 770})) << "the room screen came back otherwise";
}

}  // namespace
}  // namespace gui::tilora
