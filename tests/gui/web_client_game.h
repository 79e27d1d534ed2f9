/*
 * Lets tests play one room from both sides: the desktop host through its window, the phones
 * through scripts and input events sent to their pages. SetUp prepares the driver that new_page
 * needs; a page then joins by name, takes a seat and plays. Steps that change the room wait until
 * the change shows, so the next input does not outrun it. Boards read from a page's elements use
 * the same Board type as those read from pixels, which lets one expected board be checked against
 * both.
 */
#pragma once
// The real game hosting in its X window, and headless Chromium pages with a phone's screen
// and touch that join it from the page the host serves.
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "gui/network_game.h"
#include "gui/web_driver.h"

namespace gui::tilora {

inline constexpr const char* kChromeDriver = "/usr/bin/chromedriver";

class WebClientGame : public NetworkGame {
protected:
    void SetUp() override {
        NetworkGame::SetUp();
        // The skip returns from SetUp at once and the test body does not run, so no test meets the
        // null driver.
        if (::access(kChromeDriver, X_OK) != 0) GTEST_SKIP() << "chromium-driver is not installed";
        driver = std::make_unique<WebDriver>(new_home());
        ASSERT_TRUE(driver->ok()) << driver->failure();
    }

    // Dereferences driver, so it can be called only once SetUp has made it. Each page gets a home
    // of its own.
    std::unique_ptr<BrowserPage> new_page() { return std::make_unique<BrowserPage>(*driver, new_home()); }

    // The page of the room's address, its nickname typed through the input method's path.
    static void submit_name(BrowserPage& page, const std::string& name, int port) {
        page.open("http://127.0.0.1:" + std::to_string(port) + "/");
        ASSERT_TRUE(page.wait_for("return !!document.getElementById('nickname');"));
        // insertText writes to whatever has the focus, so the box is focused first, and emptied so
        // that a name already in it does not become part of the new one.
        page.run("const box = document.getElementById('nickname'); box.value = ''; box.focus();");
        page.devtools("Input.insertText", {{"text", name}});
        page.tap("#join-button");
    }

    static void join_from_page(BrowserPage& page, const Peer& host, const std::string& name, int port) {
        // An ASSERT inside submit_name leaves only that function; this wrapper makes the failure
        // stop the joining here as well.
        ASSERT_NO_FATAL_FAILURE(submit_name(page, name, port));
        // The host must report the player before the page is asked for its room; on failure the
        // page's name box and notice are printed to tell why.
        ASSERT_TRUE(wait_for_line(host, "玩家 " + name + " 加入房间"))
            << page.run("return [document.getElementById('nickname').value, "
                        "document.getElementById('join-notice').textContent, !!window.tilora];")
                   .dump();
        ASSERT_TRUE(page.wait_for("return !document.getElementById('room').hidden;")) << name << ": no room shown";
    }

    // Gives none while the play screen is hidden. An empty cell has no text and counts as 0; the
    // cells are taken row by row, so number 6 is board[1][2].
    static std::optional<Board> page_board(BrowserPage& page) {
        const Json cells = page.run(
            "if (document.getElementById('play').hidden) return null;"
            "return [...document.querySelectorAll('#board .cell')].map((c) => Number(c.textContent || 0));");
        if (!cells.is_array() || cells.size() != 16) return std::nullopt;
        Board board;
        for (int i = 0; i < 16; ++i) board[i / 4][i % 4] = cells[i].get<int>();
        return board;
    }

    static ::testing::AssertionResult pages_show(std::initializer_list<BrowserPage*> pages, const Board& expected) {
        int index = 0;
        for (BrowserPage* page : pages) {
            std::optional<Board> shown;
            // Each page has 3 seconds of its own, and is read at least once. A page without a
            // board compares unequal to the expected one, so it is asked again like a page with an
            // old board.
            const auto deadline = Clock::now() + 3s;
            do shown = page_board(*page);
            while (shown != expected && Clock::now() < deadline);
            if (shown != expected) {
                auto failure = ::testing::AssertionFailure() << "page " << index << ": expected " << expected << ", shown ";
                if (shown) failure << *shown; else failure << "no board";
                return failure;
            }
            ++index;
        }
        return ::testing::AssertionSuccess();
    }

    // An arrow key as a keyboard gives it: 0 up, 1 right, 2 down, 3 left.
    static void press_arrow(BrowserPage& page, int direction) {
        static constexpr const char* kKeys[] = {"ArrowUp", "ArrowRight", "ArrowDown", "ArrowLeft"};
        static constexpr int kCodes[] = {38, 39, 40, 37};
        // Both events make one whole key press; the raw kind is used for the key going down
        // because an arrow produces no text.
        for (const char* type : {"rawKeyDown", "keyUp"})
            page.devtools("Input.dispatchKeyEvent", {{"type", type},
                                                     {"key", kKeys[direction]},
                                                     {"code", kKeys[direction]},
                                                     {"windowsVirtualKeyCode", kCodes[direction]}});
    }

    // The host, on seat 2, places a 2 or a 4 where a slide then merges it; that slide's
    // direction, or -1 when no cell and value give one.
    static int place_for_a_merge(const Peer& host, Board& board) {
        // The first fit in reading order wins, with 2 tried before 4. With a lone 2 at (0, 0), a 2
        // at (0, 1) does not move up but merges to the right, so the result is 1.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                for (const int value : {2, 4}) {
                    if (board[r][c] != 0) continue;
                    Board placed = board;
                    placed[r][c] = value;
                    for (int direction = 0; direction < 4; ++direction) {
                        Board slid = placed;
                        int merges = 0;
                        // A slide that only moves tiles is not enough.
                        if (!slide(slid, direction, &merges) || merges == 0) continue;
                        // The outline shows that the cell is selected; the number key is pressed
                        // only after that.
                        host.win().click(cell_centre(r, c));
                        EXPECT_TRUE(host.win().wait_for_pixel(cell_outline_probe(r, c), kSelection, 3s));
                        host.win().press_key(value == 2 ? XK_2 : XK_4);
                        // The board handed back holds the placed tile but not the slide, which is
                        // left to the caller. When -1 is returned, the board is unchanged.
                        board = placed;
                        EXPECT_TRUE(wait_for_board({&host}, board));
                        return direction;
                    }
                }
        return -1;
    }

    static bool holder_is(BrowserPage& page, int seat, const std::string& name) {
        // Dumping the name as JSON gives a quoted and escaped string that the script can compare
        // with directly, whatever characters the name has.
        return page.wait_for("return document.getElementById('seat" + std::to_string(seat) +
                             "-holder').textContent === " + Json(name).dump() + ";");
    }

    // The page takes `seat` and the desktop host the other one; both seen on the page.
    static void seat_page_and_host(BrowserPage& page, const std::string& name, int seat, const Peer& host) {
        // The seat must be 1 or 2, since 3 - seat below names the other one. The host goes second,
        // after the page shows its own name on its seat.
        page.tap(seat == 1 ? "#seat1" : "#seat2");
        ASSERT_TRUE(holder_is(page, seat, name));
        ASSERT_NO_FATAL_FAILURE(take_seat(host, seat == 1 ? kSeat2Button : kSeat1Button, {}));
        ASSERT_TRUE(holder_is(page, 3 - seat, host.name));
    }

    std::unique_ptr<WebDriver> driver;
};

}  // namespace gui::tilora
