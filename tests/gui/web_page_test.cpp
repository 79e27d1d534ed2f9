// The page a phone plays on, in headless Chromium against the real game hosting in its
// window: its fit on screens from 320 to 1280 pixels wide, its keys, its motion, joining
// again by itself, and what it says when the host refuses it.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "gui/web_client_game.h"

namespace gui::tilora {
namespace {

// The shown screen's taps and board: how many were measured, and what breaks the fit (a
// page wider than the viewport, a target past the viewport's edge or under 44 × 44 CSS
// pixels).
constexpr const char* kFitProblems = R"JS(
window.scrollTo(0, 0);
const w = innerWidth, h = innerHeight, problems = [];
const width = document.documentElement.scrollWidth;
if (width > w) problems.push(`scrolls sideways: ${width} > ${w}`);
const screen = [...document.querySelectorAll('.screen')].find((s) => !s.hidden);
const name = (e) => e.id || `cell ${e.dataset.row},${e.dataset.col}`;
let checked = 0, smallest = 1e9;
for (const e of screen.querySelectorAll('button, #board, #board .cell')) {
  if (e.closest('[hidden]')) continue;
  ++checked;
  const r = e.getBoundingClientRect();
  if (r.left < -0.5 || r.top < -0.5 || r.right > w + 0.5 || r.bottom > h + 0.5)
    problems.push(`${name(e)} outside: ${r.left},${r.top} to ${r.right},${r.bottom}`);
  if (e.id === 'board') continue;
  smallest = Math.min(smallest, r.width, r.height);
  if (r.width < 44 || r.height < 44) problems.push(`${name(e)} small: ${r.width} x ${r.height}`);
}
return {checked, problems, smallest};
)JS";

struct Viewport {
    int width, height;
};
// Phones upright and on their side, a tablet, a laptop.
constexpr Viewport kViewports[] = {{320, 568}, {390, 844}, {844, 390}, {768, 1024}, {1280, 800}};

void expect_fit(BrowserPage& page, const char* screen, int targets) {
    for (const Viewport& v : kViewports) {
        page.devtools("Emulation.setDeviceMetricsOverride",
                      {{"width", v.width}, {"height", v.height}, {"deviceScaleFactor", 2}, {"mobile", true}});
        const Json fit = page.run(kFitProblems);
        EXPECT_EQ(fit["checked"], targets) << screen << " at " << v.width << " x " << v.height;
        EXPECT_EQ(fit["problems"], Json::array()) << screen << " at " << v.width << " x " << v.height;
        std::printf("%s at %d x %d: smallest target %.1f px\n", screen, v.width, v.height,
                    fit["smallest"].get<double>());
    }
    page.devtools("Emulation.setDeviceMetricsOverride",
                  {{"width", 390}, {"height", 844}, {"deviceScaleFactor", 2}, {"mobile", true}});
}

TEST_F(WebClientGame, EveryScreenFitsFrom320To1280WideAndSeatTwosArrowsSlideNothing) {
    const int port = free_port();
    Peer host;
    ASSERT_NO_FATAL_FAILURE(start(host, "host"));
    ASSERT_NO_FATAL_FAILURE(host_room(host, port));
    auto page = new_page();
    ASSERT_NO_FATAL_FAILURE(join_from_page(*page, host, "phone", port));
    ASSERT_NO_FATAL_FAILURE(seat_page_and_host(*page, "phone", 2, host));
    expect_fit(*page, "room", 4);  // two seats, start, leave

    host.win().click(kRoomStart);
    Board board = wait_for_game({&host});
    ASSERT_TRUE(pages_show({page.get()}, board));
    // Seat 2's arrows slide nothing, on seat 1's turn or on its own.
    for (int d = 0; d < 4; ++d) press_arrow(*page, d);
    ASSERT_NO_FATAL_FAILURE(slide_turn(host, board, {&host}));
    ASSERT_TRUE(pages_show({page.get()}, board));
    for (int d = 0; d < 4; ++d) press_arrow(*page, d);
    EXPECT_TRUE(stays({&host}, board, 300ms));
    EXPECT_TRUE(pages_show({page.get()}, board));

    // A cell chosen: 2 and 4 show beside the board, the restart and menu buttons.
    int row = -1, col = -1;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (board[i][j] == 0) row = i, col = j;
    page->tap("#board .cell[data-row='" + std::to_string(row) + "'][data-col='" + std::to_string(col) + "']");
    ASSERT_TRUE(page->wait_for("return !document.getElementById('place').hidden;"));
    expect_fit(*page, "play", 21);  // the board, its 16 cells, 2, 4, restart, menu
}

// Records, from the next key pressed, every animation on the page (where it runs, when it
// starts and ends after the key) and each frame's count of them for half a second;
// `motion.atOnce` is the page right after the key's handler.
constexpr const char* kMotionRecorder = R"JS(
window.motion = {done: false, frames: []};
const moving = document.getElementById('moving');
const shown = () => [...document.querySelectorAll('#board .cell')].map((c) => Number(c.textContent || 0));
document.addEventListener('keydown', () => {
  const t0 = performance.now();
  window.addEventListener('keydown', () => {
    motion.atOnce = {board: shown(), running: document.getAnimations().length, moving: moving.children.length};
  }, {once: true});
  const seen = new Map();
  const tick = () => {
    const t = performance.now() - t0, running = document.getAnimations();
    running.forEach((a) => seen.has(a) || seen.set(a, a.effect.target.parentElement.id));
    motion.frames.push({t, running: running.length, moving: moving.children.length});
    if (t < 500) return requestAnimationFrame(tick);
    motion.animations = [...seen].map(([a, on]) => ({
      on,
      starts: a.startTime - t0,
      ends: a.startTime + a.effect.getComputedTiming().endTime - t0,
      state: a.playState}));
    motion.after = {board: shown(), running: document.getAnimations().length, moving: moving.children.length,
                    hidden: [...document.querySelectorAll('#board .cell')].filter((c) => c.style.visibility).length};
    motion.done = true;
  };
  requestAnimationFrame(tick);
}, {capture: true, once: true});
)JS";

Json flat(const Board& board) {
    Json cells = Json::array();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) cells.push_back(board[r][c]);
    return cells;
}

TEST_F(WebClientGame, ArrowKeysSlideForSeatOneOnlyGlidingWithin250MsOrAtOnceUnderReducedMotion) {
    const int port = free_port();
    Peer host;
    ASSERT_NO_FATAL_FAILURE(start(host, "host"));
    ASSERT_NO_FATAL_FAILURE(host_room(host, port));
    auto a = new_page();
    auto watcher = new_page();
    ASSERT_NO_FATAL_FAILURE(join_from_page(*a, host, "phone", port));
    ASSERT_NO_FATAL_FAILURE(join_from_page(*watcher, host, "watcher", port));
    ASSERT_NO_FATAL_FAILURE(seat_page_and_host(*a, "phone", 1, host));
    a->tap("#start");
    Board board = wait_for_game({&host});
    ASSERT_TRUE(pages_show({a.get(), watcher.get()}, board));

    for (int d = 0; d < 4; ++d) press_arrow(*watcher, d);
    EXPECT_TRUE(stays({&host}, board, 300ms)) << "a watcher's arrow slid";
    EXPECT_TRUE(pages_show({a.get(), watcher.get()}, board));

    // Seat 1's arrow: the tiles glide and a merge pops, all over within 250 ms of the key.
    press_arrow(*a, slide_some_way(board));
    ASSERT_TRUE(wait_for_board({&host}, board));
    const int merging = place_for_a_merge(host, board);
    ASSERT_GE(merging, 0) << "no placing gives a merge on " << board;
    ASSERT_TRUE(pages_show({a.get()}, board));
    a->run(kMotionRecorder);
    press_arrow(*a, merging);
    ASSERT_TRUE(slide(board, merging));
    ASSERT_TRUE(wait_for_board({&host}, board));
    ASSERT_TRUE(pages_show({a.get(), watcher.get()}, board));
    ASSERT_TRUE(a->wait_for("return motion.done;"));
    Json motion = a->run("return motion;");
    // On the animations' own clock, from the first one's start to the last one's end: the
    // frame or two before the first starts depends on the machine, not on the page.
    double first = 1e9, last = -1e9;
    int glides = 0, pops = 0;
    for (const Json& animation : motion["animations"]) {
        EXPECT_EQ(animation["state"], "finished") << animation;
        first = std::min(first, animation["starts"].get<double>());
        last = std::max(last, animation["ends"].get<double>());
        (animation["on"] == "moving" ? glides : pops) += 1;
    }
    EXPECT_GT(glides, 0) << motion["animations"];
    EXPECT_GT(pops, 0) << "no merge popped: " << motion["animations"];
    EXPECT_LE(last - first, 250.0) << motion["animations"];
    EXPECT_TRUE(std::any_of(motion["frames"].begin(), motion["frames"].end(),
                            [](const Json& f) { return f["moving"].get<int>() > 0; }))
        << "no tile glided: " << motion["frames"];
    EXPECT_EQ(motion["after"], Json({{"board", flat(board)}, {"running", 0}, {"moving", 0}, {"hidden", 0}}));
    std::printf("slide motion: %.0f ms long, over %.0f ms after the key\n", last - first, last);

    // Under reduced motion the slid board shows at once and nothing moves.
    a->devtools("Emulation.setEmulatedMedia",
                {{"features", {{{"name", "prefers-reduced-motion"}, {"value", "reduce"}}}}});
    ASSERT_NO_FATAL_FAILURE(place_turn(host, board, 2, {&host}));
    ASSERT_TRUE(pages_show({a.get()}, board));
    a->run(kMotionRecorder);
    press_arrow(*a, slide_some_way(board));
    ASSERT_TRUE(a->wait_for("return motion.done;"));
    motion = a->run("return motion;");
    EXPECT_EQ(motion["atOnce"], Json({{"board", flat(board)}, {"running", 0}, {"moving", 0}}));
    EXPECT_EQ(motion["animations"], Json::array());
    EXPECT_TRUE(wait_for_board({&host}, board));
}

// Ends the host's side of every established connection on `port` at once, with no closing
// notice: the browser sees its link reset.
::testing::AssertionResult cut_links(int port) {
    const std::string command =
        "ss -K -t state established '( sport = :" + std::to_string(port) + " )' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return ::testing::AssertionFailure() << command << " failed";
    return ::testing::AssertionSuccess();
}

TEST_F(WebClientGame, APageJoinsAgainByItselfKeepingItsSeatAfterABlipAndAfterWakingUp) {
    if (::geteuid() != 0) GTEST_SKIP() << "ending the host's sockets from outside (ss -K) needs root";
    const int port = free_port();
    Peer host;
    ASSERT_NO_FATAL_FAILURE(start(host, "host"));
    ASSERT_NO_FATAL_FAILURE(host_room(host, port));
    auto a = new_page();
    ASSERT_NO_FATAL_FAILURE(join_from_page(*a, host, "phone", port));
    ASSERT_NO_FATAL_FAILURE(seat_page_and_host(*a, "phone", 1, host));
    a->tap("#start");
    Board board = wait_for_game({&host});
    ASSERT_TRUE(pages_show({a.get()}, board));

    for (const bool asleep : {false, true}) {
        SCOPED_TRACE(asleep ? "woken up" : "a blip");
        const int round = asleep ? 2 : 1;
        press_arrow(*a, slide_some_way(board));
        ASSERT_TRUE(wait_for_board({&host}, board));
        if (asleep) {
            // The phone's screen goes off and its page freezes: the link dies unseen.
            a->run("Object.defineProperty(document, 'visibilityState', {configurable: true, get: () => 'hidden'});"
                   "document.dispatchEvent(new Event('visibilitychange'));");
            a->devtools("Page.setWebLifecycleState", {{"state", "frozen"}});
        }
        ASSERT_TRUE(cut_links(port));
        ASSERT_TRUE(wait_for_line(host, "玩家 phone 掉线", round));
        // The host places while the page is away: the page learns it only by joining again.
        ASSERT_NO_FATAL_FAILURE(place_turn(host, board, 4, {&host}));
        if (asleep) {
            a->devtools("Page.setWebLifecycleState", {{"state", "active"}});
            a->run("Object.defineProperty(document, 'visibilityState', {configurable: true, get: () => 'visible'});"
                   "document.dispatchEvent(new Event('visibilitychange'));"
                   "window.dispatchEvent(new PageTransitionEvent('pageshow', {persisted: true}));");
        }
        ASSERT_TRUE(wait_for_line(host, "玩家 phone 重新连接", round));
        ASSERT_TRUE(pages_show({a.get()}, board)) << "the page did not take the host's board";
        EXPECT_TRUE(holder_is(*a, 1, "phone"));
    }
    // A long sleep that the link outlived: the page cannot tell, so it joins again under its
    // name, and the room never sees it leave. The wall clock jumps as after a sleep.
    a->run("Object.defineProperty(document, 'visibilityState', {configurable: true, get: () => 'hidden'});"
           "document.dispatchEvent(new Event('visibilitychange'));");
    a->run("const real = Date.now; Date.now = () => real() + 60000;"
           "Object.defineProperty(document, 'visibilityState', {configurable: true, get: () => 'visible'});"
           "document.dispatchEvent(new Event('visibilitychange'));");
    ASSERT_TRUE(wait_for_line(host, "玩家 phone 重新连接", 3));
    // Still seat 1: its arrow slides at the host.
    press_arrow(*a, slide_some_way(board));
    EXPECT_TRUE(wait_for_board({&host}, board));
    EXPECT_TRUE(holder_is(*a, 1, "phone"));
    EXPECT_EQ(line_count(host.process().output(), "玩家 phone 离开房间"), 0) << host.process().output();
}

struct Refusal {
    const char* name;
    const char* notice;
};

TEST_F(WebClientGame, APageTheHostRefusesSaysWhyAndTriesNoMore) {
    const int port = free_port();
    Peer host;
    ASSERT_NO_FATAL_FAILURE(start(host, "host"));
    ASSERT_NO_FATAL_FAILURE(host_room(host, port));
    const Refusal refusals[] = {
        {"host", "昵称已被使用"},             // the host's own name, refused with its reason
        {"\u200b", "连接失败：无响应"},       // a name that shows nothing, closed without one
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.notice);
        auto page = new_page();
        ASSERT_NO_FATAL_FAILURE(submit_name(*page, refusal.name, port));
        EXPECT_TRUE(page->wait_for("return !document.getElementById('join').hidden && "
                                   "document.getElementById('join-notice').textContent === " +
                                   Json(refusal.notice).dump() + ";"))
            << page->run("return document.getElementById('join-notice').textContent;");
        EXPECT_EQ(page->run("return window.tilora.link.wanted || !!window.tilora.link.socket;"), Json(false));
    }
    EXPECT_TRUE(wait_for_room_list(host, 1));
}

}  // namespace
}  // namespace gui::tilora
