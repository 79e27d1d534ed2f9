// What the game keeps between runs, tried on the real binary: games and the best score
// that survive SIGKILL, a crash loop, and kept files that are damaged, foreign or cannot
// be written. Each test gives its games a home of their own.
#include <X11/keysym.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gui/tilora_view.h"
#include "gui/x_harness.h"

namespace gui::tilora {
namespace {

namespace fs = std::filesystem;

constexpr unsigned long KEYSYMS[] = {XK_Up, XK_Right, XK_Down, XK_Left};  // by direction
constexpr Point kRestart{310, 200};
constexpr Point kNewRoom{300, 500};
constexpr Point kIdBox{300, 220};
constexpr Point kIpBox{300, 320};
constexpr Point kConnectBackground{20, 420};

// The picture apart from the frame-time readout in the top-left corner.
int differing_pixels(const Image& a, const Image& b) {
    int count = 0;
    for (int y = 0; y < kWindowSize.y; ++y)
        for (int x = 0; x < kWindowSize.x; ++x)
            if (!(x < 130 && y < 40) && a.at(x, y) != b.at(x, y)) ++count;
    return count;
}

bool same_area(const Image& a, const Image& b, int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (a.at(x, y) != b.at(x, y)) return false;
    return true;
}

// `after` is `before` slid in `direction` plus one new 2 or 4 on a cell the slide left empty.
bool follows(const Board& before, int direction, const Board& after) {
    Board slid = before;
    return slide(slid, direction) && slid_plus_one_tile(slid, after);
}

int moving_direction(const Board& board, std::mt19937& random) {
    const int first = static_cast<int>(random() % 4);
    for (int k = 0; k < 4; ++k) {
        Board copy = board;
        if (slide(copy, (first + k) % 4)) return (first + k) % 4;
    }
    return -1;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

unsigned crc32(const std::string& bytes) {
    unsigned crc = 0xFFFFFFFFu;
    for (unsigned char ch : bytes) {
        crc ^= ch;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

// The kept file with `body` in place of its body and the header's checksum to match.
std::string with_body(const std::string& body) {
    char header[40];
    std::snprintf(header, sizeof header, "tilora-kept 1 %08x\n", crc32(body));
    return header + body + "\n";
}

// The board of a kept file without a single-player game: a finished game is dropped.
const Board NO_GAME{};

std::string to_text(const Board& board) {
    std::ostringstream out;
    out << board;
    return out.str();
}

class KeptGames : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        home_ = new_home();
    }

    std::string kept_file() const { return home_ + "/.local/share/tilora/state.json"; }

    // The single-player board the kept file holds now, NO_GAME when it holds none; nothing
    // when there is no whole file to read. The file is replaced by a rename, never written
    // in place, so a read sees one version whole.
    std::optional<Board> kept_board() const {
        const std::string bytes = read_file(kept_file());
        const auto header_end = bytes.find('\n');
        if (header_end == std::string::npos) return std::nullopt;
        const nlohmann::json body = nlohmann::json::parse(bytes.substr(header_end + 1), nullptr, false);
        if (!body.is_object()) return std::nullopt;
        if (!body.contains("single")) return NO_GAME;
        const nlohmann::json& cells = body["single"]["board"];
        Board board;
        if (!cells.is_array() || cells.size() != 4) return std::nullopt;
        for (int row = 0; row < 4; ++row) {
            if (!cells[row].is_array() || cells[row].size() != 4) return std::nullopt;
            for (int col = 0; col < 4; ++col) {
                if (!cells[row][col].is_number_integer()) return std::nullopt;
                board[row][col] = cells[row][col].get<int>();
            }
        }
        return board;
    }

    // Starts the game in the test's home and waits for its menu.
    RunningGame* start(const std::string& home = {}) {
        RunningGame* game = launch(TILORA_BINARY, 0, 10s, {}, home.empty() ? home_ : home);
        if (game == nullptr) return nullptr;
        game_ = game;
        EXPECT_TRUE(win().wait_for_pixel({20, 300}, kMenuBackground, 10s)) << "no menu shown";
        return game;
    }

    // Ends the game as a crash would: SIGKILL to its process group, reaped.
    void crash() {
        game_->process->kill_group();
        games_.clear();
        game_ = nullptr;
    }

    XWindow& win() { return *game_->window; }

    // Presses a menu button, parks the pointer and returns the board shown.
    std::optional<Board> play(Point menu_button) {
        win().click(menu_button);
        win().pointer_to(kPointerPark);
        win().wait_until([](const Image& image) { return image.at(kBackgroundProbe) == kBackground && read_board(image); },
                         5s);
        const std::optional<Image> still = still_picture();  // the tiles have grown in
        return still ? read_board(*still) : std::nullopt;
    }

    // Slides in a direction that moves and waits until the result is on the screen.
    std::optional<Board> slide_shown(const Board& before, std::mt19937& random, int* direction_out = nullptr) {
        const int direction = moving_direction(before, random);
        if (direction < 0) return std::nullopt;
        if (direction_out) *direction_out = direction;
        win().press_key(KEYSYMS[direction]);
        std::optional<Board> shown;
        win().wait_until([&](const Image& image) {
            shown = read_board(image);
            return shown && follows(before, direction, *shown);
        });
        return shown && follows(before, direction, *shown) ? shown : std::nullopt;
    }

    // Presses a menu button and slides `slides` times; the board shown at the end.
    std::optional<Board> play_and_slide(Point menu_button, int slides, std::mt19937& random) {
        std::optional<Board> board = play(menu_button);
        for (int k = 0; k < slides && board; ++k) board = slide_shown(*board, random);
        return board;
    }

    // The picture once tiles have stopped moving: two captures a few frames apart agree.
    std::optional<Image> still_picture() {
        std::optional<Image> last = win().capture();
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (last && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(80ms);
            std::optional<Image> now = win().capture();
            if (now && differing_pixels(*now, *last) == 0) return now;
            last = now;
        }
        return last;
    }

    // SIGKILL now; a new process shows, after `menu_button`, the same board and the same
    // picture as this one.
    void comes_back_after_sigkill(Point menu_button, const Board& board) {
        const std::optional<Image> before = still_picture();
        ASSERT_TRUE(before);
        crash();
        ASSERT_TRUE(start());
        EXPECT_EQ(play(menu_button), board);
        const std::optional<Image> after = still_picture();
        ASSERT_TRUE(after);
        EXPECT_EQ(differing_pixels(*before, *after), 0);
    }

    std::string home_;
    RunningGame* game_ = nullptr;
};

TEST_F(KeptGames, SingleGameComesBackPixelForPixelAfterSigkill) {
    ASSERT_TRUE(start());
    std::mt19937 random(1);
    const std::optional<Board> board = play_and_slide(kMenuSingle, 6, random);
    ASSERT_TRUE(board);
    ASSERT_NO_FATAL_FAILURE(comes_back_after_sigkill(kMenuSingle, *board));
}

TEST_F(KeptGames, LocalTwoPlayerGameComesBackWithItsTurnAndSelectedCell) {
    ASSERT_TRUE(start());
    std::mt19937 random(2);
    std::optional<Board> board = play(kMenuLocalDual);
    ASSERT_TRUE(board);
    const int direction = moving_direction(*board, random);
    ASSERT_GE(direction, 0);
    Board slid = *board;
    slide(slid, direction);
    win().press_key(KEYSYMS[direction]);
    ASSERT_TRUE(win().wait_until([&](const Image& image) { return read_board(image) == slid; }));
    int row = 0, col = 0;
    while (slid[row][col] != 0) (col == 3) ? (++row, col = 0) : ++col;
    win().click(cell_centre(row, col));
    win().pointer_to(kPointerPark);
    ASSERT_TRUE(win().wait_for_pixel(cell_outline_probe(row, col), kSelection));
    ASSERT_NO_FATAL_FAILURE(comes_back_after_sigkill(kMenuLocalDual, slid));
    // Player 2 goes on where the game was left: the key places the tile in the kept cell.
    win().press_key(XK_4);
    Board placed = slid;
    placed[row][col] = 4;
    EXPECT_TRUE(win().wait_until([&](const Image& image) { return read_board(image) == placed; }));
}

TEST_F(KeptGames, BestScoreStaysThroughRestartAndANewProcess) {
    ASSERT_TRUE(start());
    std::mt19937 random(3);
    std::optional<Board> board = play(kMenuSingle);
    ASSERT_TRUE(board);
    const std::optional<Image> at_zero = win().capture();
    ASSERT_TRUE(at_zero);
    // Right of the score row: where "最高分: {best}" stands.
    const auto best_area_same = [](const Image& a, const Image& b) { return same_area(a, b, 300, 78, 600, 125); };
    int merges = 0;
    for (int k = 0; k < 40 && merges == 0; ++k) {
        Board slid = *board;
        const int direction = moving_direction(*board, random);
        ASSERT_GE(direction, 0);
        int merged = 0;
        slide(slid, direction, &merged);
        merges += merged;
        win().press_key(KEYSYMS[direction]);
        std::optional<Board> shown;
        ASSERT_TRUE(win().wait_until([&](const Image& image) {
            shown = read_board(image);
            return shown && follows(*board, direction, *shown);
        }));
        board = shown;
    }
    ASSERT_GT(merges, 0) << "no merge in 40 slides";
    std::optional<Image> with_best;
    ASSERT_TRUE(win().wait_until([&](const Image& image) { return !best_area_same(image, *at_zero); }, 3s, &with_best))
        << "the best score did not grow with the score";

    win().click(kRestart);
    win().pointer_to(kPointerPark);
    std::optional<Image> restarted;
    ASSERT_TRUE(win().wait_until([](const Image& image) { return read_board(image) && tile_count(*read_board(image)) == 2; },
                                 3s, &restarted));
    EXPECT_TRUE(best_area_same(*restarted, *with_best)) << "重新开始 changed the best score";
    crash();

    ASSERT_TRUE(start());
    const std::optional<Board> again = play(kMenuSingle);
    ASSERT_TRUE(again);
    EXPECT_EQ(tile_count(*again), 2) << "the restarted game is the kept one";
    const std::optional<Image> after = still_picture();
    ASSERT_TRUE(after);
    EXPECT_TRUE(best_area_same(*after, *with_best)) << "the best score did not survive the process";
}

TEST_F(KeptGames, NetworkMenuOffersTheLastRoomsNicknameAndAddress) {
    ASSERT_TRUE(start());
    win().click(kMenuNetwork);
    ASSERT_TRUE(win().wait_for_pixel(kConnectBackground, kMenuBackground));
    const std::optional<Image> empty = win().capture();
    win().click(kIdBox);
    win().type_text("keeper");
    win().click(kIpBox);
    win().type_text("127.0.0.1:" + std::to_string(20000 + ::getpid() % 20000));
    win().click(kConnectBackground);  // both boxes lose the focus
    win().pointer_to(kPointerPark);
    const std::optional<Image> typed = still_picture();
    ASSERT_TRUE(empty && typed);
    ASSERT_FALSE(same_area(*empty, *typed, 60, 200, 540, 340));
    win().click(kNewRoom);
    ASSERT_TRUE(win().wait_until([&](const Image& image) { return !same_area(image, *typed, 60, 200, 540, 340); }))
        << "no room screen";
    std::this_thread::sleep_for(300ms);  // the write is done long before this
    crash();

    ASSERT_TRUE(start());
    win().click(kMenuNetwork);
    win().pointer_to(kPointerPark);
    std::optional<Image> offered;
    EXPECT_TRUE(win().wait_until([&](const Image& image) { return same_area(image, *typed, 60, 200, 540, 340); }, 3s,
                                 &offered))
        << "the boxes do not hold the last room's nickname and address";
}

// Closing the window, 退出游戏 and the signals of a session that ends all write the last
// slide before the process is gone.
TEST_F(KeptGames, EveryWayOutKeepsTheLastSlide) {
    enum Ending { CLOSE, QUIT_BUTTON, TERMINATE, HANG_UP };
    std::mt19937 random(9);
    for (const Ending ending : {CLOSE, QUIT_BUTTON, TERMINATE, HANG_UP}) {
        SCOPED_TRACE("ending " + std::to_string(ending));
        ASSERT_TRUE(start());
        std::optional<Board> board = play(kMenuSingle);
        ASSERT_TRUE(board);
        board = slide_shown(*board, random);
        ASSERT_TRUE(board);
        switch (ending) {
            case CLOSE: win().request_close(); break;
            case QUIT_BUTTON:
                win().click({110, 200});  // 返回菜单
                win().click(kMenuQuit);
                break;
            case TERMINATE: ::kill(game_->process->pid(), SIGTERM); break;
            case HANG_UP: ::kill(game_->process->pid(), SIGHUP); break;
        }
        EXPECT_EQ(game_->process->wait_exit(3s), 0);
        crash();
        ASSERT_TRUE(start());
        EXPECT_EQ(play(kMenuSingle), board);
        crash();
    }
}

// SIGKILL at a random moment within 50 ms of a key, 200 times, while keys come as fast as a
// person can hit them. Before that last key the kept file holds the last board shown; just
// before the kill the test reads the file again. Every start must show that board or the
// one the last key made: the last slide may be lost, and only when the file read before
// the kill did not hold it yet (its write was still going on). An older board, or the last
// key's board lost once its write had finished, fails; so does a torn file.
TEST_F(KeptGames, CrashLoopNeverLosesMoreThanTheLastSlide) {
    const char* runs_text = std::getenv("TILORA_CRASH_RUNS");
    const int runs = runs_text ? std::atoi(runs_text) : 200;
    // Halves of the loop run side by side, each on a display of its own, with seeds of their own.
    const char* seed_text = std::getenv("TILORA_CRASH_SEED");
    std::mt19937 random(seed_text ? static_cast<unsigned>(std::atol(seed_text)) : 20261216u);
    Board last;                    // the run before's last board shown, which the file held before its last key
    int last_direction = -1;       // its last key, which may not have been taken
    bool ended = false;            // the run before ended its game on the screen
    std::optional<Board> at_kill;  // the file's board just before the kill
    int lost = 0, kept_after_write = 0;
    for (int run = 0; run < runs; ++run) {
        ASSERT_TRUE(start()) << "run " << run;
        const std::optional<Board> board = play(kMenuSingle);
        ASSERT_TRUE(board) << "run " << run;
        if (run > 0) {
            const std::string story = "run " + std::to_string(run) + ": started with " + to_text(*board) + " after " +
                                      to_text(last) + ", key " + std::to_string(last_direction) + ", the file held " +
                                      (at_kill ? to_text(*at_kill) : std::string("nothing readable")) +
                                      " just before the kill";
            ASSERT_TRUE(at_kill) << story;
            const bool new_game = tile_count(*board) == 2;
            if (last_direction < 0) {
                // No key after the last board: nothing may be lost.
                EXPECT_TRUE(ended ? new_game : *board == last) << story;
            } else if (*at_kill != last) {
                // The last key's slide was written before the kill: it must come back, or,
                // when it ended the game, a new one.
                ASSERT_TRUE(*at_kill == NO_GAME || follows(last, last_direction, *at_kill)) << story;
                EXPECT_TRUE(*at_kill == NO_GAME ? new_game : *board == *at_kill) << story;
                ++kept_after_write;
            } else {
                // Still being written, or not yet made: the board before it or the slide itself.
                const bool kept_next = follows(last, last_direction, *board);
                Board slid = last;
                slide(slid, last_direction);
                const bool next_may_end = tile_count(slid) == 15;
                EXPECT_TRUE(*board == last || kept_next || (new_game && next_may_end)) << story;
                lost += *board == last;
            }
            if (HasFailure()) return;
        }
        const std::string output = game_->process->output();
        ASSERT_EQ(output.find("存档"), std::string::npos) << "run " << run << ": " << output;

        std::vector<Board> shown = {*board};
        ended = false;
        const int slides = 1 + static_cast<int>(random() % 5);
        for (int k = 0; k + 1 < slides && !ended; ++k) {
            const std::optional<Board> next = slide_shown(shown.back(), random);
            if (!next) {
                // The veil over the board: the slide ended the game.
                const std::optional<Image> now = win().capture();
                ASSERT_TRUE(now && near(now->at(kBackgroundProbe), veiled(kBackground), 2)) << "run " << run;
                ended = true;
            } else {
                shown.push_back(*next);
            }
        }
        last = shown.back();
        // Every slide shown so far is on the disk before the last key; a finished game is
        // dropped from the file.
        std::optional<Board> kept;
        const auto written_by = std::chrono::steady_clock::now() + 5s;
        while ((kept = kept_board()) != (ended ? NO_GAME : last) && std::chrono::steady_clock::now() < written_by)
            std::this_thread::sleep_for(2ms);
        ASSERT_EQ(kept, ended ? NO_GAME : last) << "run " << run << ": the kept file does not come to hold the last board shown";

        last_direction = ended ? -1 : moving_direction(last, random);
        if (last_direction >= 0) win().tap_key(KEYSYMS[last_direction]);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 50000));
        at_kill = kept_board();
        crash();
    }
    std::cout << runs << " runs; the last key's slide was lost " << lost
              << " times, each while it was still being written, and came back all " << kept_after_write
              << " times its write had finished before the kill\n";
}

struct Damage {
    const char* name;
    std::function<std::string(const std::string& good)> make;
    const char* line;  // in the console line
    bool whole_file = true;  // the file cannot be used at all, not only one member of it
};
void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }

// A kept file made by the game itself, so the damaged ones differ from a real one only
// in their damage.
class DamagedFiles : public KeptGames, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedFiles, AreSetAsideWithOneLineAndTheGamePlaysOn) {
    ASSERT_TRUE(start());
    std::mt19937 random(4);
    std::optional<Board> board = play(kMenuSingle);
    ASSERT_TRUE(board);
    ASSERT_TRUE(slide_shown(*board, random));
    std::this_thread::sleep_for(300ms);
    crash();
    const std::string good = read_file(kept_file());
    ASSERT_FALSE(good.empty());
    std::error_code ignored;
    fs::remove(kept_file() + ".bak", ignored);
    const std::string damaged = GetParam().make(good);
    write_file(kept_file(), damaged);

    ASSERT_TRUE(start());
    board = play(kMenuSingle);
    ASSERT_TRUE(board);
    EXPECT_EQ(tile_count(*board), 2) << "a new game";
    EXPECT_TRUE(slide_shown(*board, random)) << "the new game does not play";
    const std::string output = game_->process->output();
    EXPECT_NE(output.find(GetParam().line), std::string::npos) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    std::vector<std::string> aside;
    for (const auto& entry : fs::directory_iterator(fs::path(kept_file()).parent_path()))
        if (entry.path().filename().string().rfind("state.json.bad-", 0) == 0) aside.push_back(read_file(entry.path()));
    if (GetParam().whole_file)
        EXPECT_EQ(aside, std::vector<std::string>{damaged}) << "the damaged file was not kept aside";
    else
        EXPECT_EQ(aside, std::vector<std::string>{}) << "a file with one bad member was set aside";
}

INSTANTIATE_TEST_SUITE_P(
    KeptGames, DamagedFiles,
    ::testing::Values(
        Damage{"Garbage", [](const std::string&) { return std::string("\x7f" "ELF\x02\x01 not a kept file at all"); },
               "不是本游戏的存档"},
        Damage{"Truncated", [](const std::string& good) { return good.substr(0, good.size() / 2); }, "文件不完整"},
        Damage{"Empty", [](const std::string&) { return std::string(); }, "文件是空的"},
        Damage{"FromANewerVersion",
               [](const std::string& good) { return "tilora-kept 2" + good.substr(good.find(' ', 12)); },
               "存档来自更新的版本 (2)"},
        Damage{"FlippedByte",
               [](const std::string& good) {
                   std::string bad = good;
                   bad[bad.size() - 5] ^= 0x01;
                   return bad;
               },
               "校验和不符"},
        Damage{"BoardWithAThree",
               [](const std::string&) {
                   return with_body(R"({"best":8,"nickname":"","address":"",)"
                                    R"("single":{"board":[[2,0,0,0],[0,3,0,0],[0,0,0,0],[0,0,0,4]],"score":8,"turn":1}})");
               },
               "格子的值 3 不可能出现", false}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

TEST_F(KeptGames, DamagedFileGivesWayToTheBackup) {
    ASSERT_TRUE(start());
    std::mt19937 random(5);
    std::optional<Board> board = play(kMenuSingle);
    ASSERT_TRUE(board);
    const std::optional<Board> first = slide_shown(*board, random);
    ASSERT_TRUE(first);
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(slide_shown(*first, random));
    std::this_thread::sleep_for(200ms);
    crash();
    write_file(kept_file(), "garbage");

    ASSERT_TRUE(start());
    EXPECT_EQ(play(kMenuSingle), first) << "the backup holds the game one slide back";
}

// The kept file lies on a file system of the test's own, in a mount namespace of the
// game's own: `setup` prepares it, then the game starts with its data there.
class UnwritableFolder : public KeptGames {
protected:
    void SetUp() override {
        KeptGames::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a file system of the test's own needs root";
    }

    RunningGame* start_in_namespace(const std::string& setup) {
        const std::string data = home_ + "/.local/share";
        const std::string script = "set -e; mkdir -p '" + data + "'; " + setup + "; exec \"$0\"";
        RunningGame* game = launch_command(
            {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script, TILORA_BINARY}, 0, 10s, home_);
        if (game == nullptr) return nullptr;
        game_ = game;
        EXPECT_TRUE(win().wait_for_pixel({20, 300}, kMenuBackground, 10s)) << "no menu shown";
        return game;
    }

    // The kept file as the game sees it inside its namespace.
    std::string seen_by_game() const {
        return read_file("/proc/" + std::to_string(game_->process->pid()) + "/root" + kept_file());
    }

    void plays_on_with_one_line(const std::string& kept, const char* reason) {
        std::mt19937 random(6);
        ASSERT_TRUE(play_and_slide(kMenuSingle, 4, random));
        std::this_thread::sleep_for(300ms);
        const std::string output = game_->process->output();
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        EXPECT_NE(output.find("存档写入失败"), std::string::npos) << output;
        EXPECT_NE(output.find(reason), std::string::npos) << output;
        EXPECT_EQ(seen_by_game(), kept) << "the old file did not stay as it was";
    }

    // A game in progress, kept by a run of the game on an ordinary folder.
    std::string make_kept_file() {
        EXPECT_TRUE(start());
        std::mt19937 random(7);
        std::optional<Board> board = play(kMenuSingle);
        EXPECT_TRUE(board && slide_shown(*board, random));
        std::this_thread::sleep_for(300ms);
        crash();
        const std::string kept = read_file(kept_file());
        const std::string copy = home_ + "/kept-copy";
        write_file(copy, kept);
        fs::remove_all(home_ + "/.local/share/tilora");
        return kept;
    }
};

TEST_F(UnwritableFolder, FullDiskLeavesTheOldFileIntact) {
    const std::string kept = make_kept_file();
    ASSERT_FALSE(kept.empty());
    // One page: the kept file fills it, so no new version fits beside it.
    ASSERT_TRUE(start_in_namespace("mount -t tmpfs -o size=4k tmpfs '" + home_ + "/.local/share'; mkdir '" + home_ +
                                   "/.local/share/tilora'; cp '" + home_ + "/kept-copy' '" + kept_file() + "'"));
    plays_on_with_one_line(kept, "No space left on device");
}

TEST_F(UnwritableFolder, ReadOnlyFolderLeavesTheOldFileIntact) {
    const std::string kept = make_kept_file();
    ASSERT_FALSE(kept.empty());
    ASSERT_TRUE(start_in_namespace("mount -t tmpfs tmpfs '" + home_ + "/.local/share'; mkdir '" + home_ +
                                   "/.local/share/tilora'; cp '" + home_ + "/kept-copy' '" + kept_file() +
                                   "'; mount -o remount,ro '" + home_ + "/.local/share'"));
    plays_on_with_one_line(kept, "Read-only file system");
}

TEST_F(KeptGames, MissingHomeGivesOneLineAndAPlayableGame) {
    const std::string home = home_ + "/gone";
    RunningGame* game =
        launch_command({"/usr/bin/env", "-u", "XDG_DATA_HOME", TILORA_BINARY}, 0, 10s, home);
    ASSERT_TRUE(game);
    game_ = game;
    ASSERT_TRUE(win().wait_for_pixel({20, 300}, kMenuBackground, 10s));
    std::mt19937 random(8);
    std::optional<Board> board = play(kMenuSingle);
    ASSERT_TRUE(board);
    EXPECT_TRUE(slide_shown(*board, random));
    const std::string output = game_->process->output();
    EXPECT_EQ(output, "无法保存游戏: 主目录不存在: " + home + "\n");
    EXPECT_FALSE(fs::exists(home)) << "the game made a home that was not there";
}

}  // namespace
}  // namespace gui::tilora
