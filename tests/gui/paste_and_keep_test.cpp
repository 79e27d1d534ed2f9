// What a paste, a disk or a second copy of the game does to what the game keeps, tried on
// the real binary: bytes that are not UTF-8 and a long chat line pasted through the real
// clipboard, two copies of the game on one home, a kept file left owned by root or
// unreadable for the player, and a kept board the rules cannot reach.
#include <X11/keysym.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "gui/room_view.h"
#include "gui/tilora_view.h"
#include "gui/x_harness.h"

namespace gui::tilora {
namespace {

namespace fs = std::filesystem;

constexpr unsigned long KEYSYMS[] = {XK_Up, XK_Right, XK_Down, XK_Left};  // by direction
constexpr Rect kIdBoxRect{60, 200, 480, 40};
constexpr Rect kIpBoxRect{60, 300, 480, 40};
constexpr Point kConnectBackground{20, 420};
constexpr Rgb kNotice{255, 100, 100};
const std::string kReplacement = "\xEF\xBF\xBD";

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

// A kept file with `body` and the header's checksum to match.
std::string with_body(const std::string& body) {
    char header[40];
    std::snprintf(header, sizeof header, "tilora-kept 1 %08x\n", crc32(body));
    return header + body + "\n";
}

int moving_direction(const Board& board) {
    for (int direction = 0; direction < 4; ++direction) {
        Board copy = board;
        if (slide(copy, direction)) return direction;
    }
    return -1;
}

// Light text pixels inside a box.
int ink_in(const Image& image, const Rect& box) {
    int ink = 0;
    for (int y = box.y + 4; y < box.y + box.height - 4; ++y)
        for (int x = box.x + 4; x < box.x + box.width - 4; ++x) ink += image.at(x, y).r > 240 && image.at(x, y).g > 235;
    return ink;
}

bool same_pixels_in(const Image& a, const Image& b, const Rect& r) { return same_pixels(a, b, r); }

// The clipboard holds `bytes`, exactly, for as long as this lives: xclip owns the selection.
class Clipboard {
public:
    explicit Clipboard(const std::string& bytes) {
        char name[] = "/tmp/tilora-clip-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0) ::close(fd);
        path_ = name;
        write_file(path_, bytes);
        owner_ = std::make_unique<ChildProcess>("/usr/bin/xclip",
                                                std::vector<std::string>{"-selection", "clipboard", "-quiet", path_});
        // Until it owns the selection: it then answers what it is asked.
        std::this_thread::sleep_for(300ms);
    }
    ~Clipboard() {
        owner_.reset();
        std::remove(path_.c_str());
    }

private:
    std::string path_;
    std::unique_ptr<ChildProcess> owner_;
};

class PasteAndKeep : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        home_ = new_home();
    }

    std::string kept_file(const std::string& home = {}) const {
        return (home.empty() ? home_ : home) + "/.local/share/tilora/state.json";
    }

    // Starts the game with `command` ending in the game itself (the game alone when empty)
    // in `home` (the test's when empty) and waits for its menu.
    RunningGame* start(const std::vector<std::string>& command = {}, const std::string& home = {}) {
        std::vector<std::string> full = command;
        full.push_back(TILORA_BINARY);
        RunningGame* game = launch_command(full, -1, 10s, home.empty() ? home_ : home);
        if (game == nullptr) return nullptr;
        EXPECT_TRUE(game->window->wait_for_pixel({20, 300}, kMenuBackground, 10s)) << "no menu shown";
        return game;
    }

    // Ends the game as a crash would: SIGKILL to its process group, reaped. Its window's
    // place is free for the next game.
    void crash(RunningGame* game) {
        game->process->kill_group();
        std::erase_if(games_, [&](const std::unique_ptr<RunningGame>& g) { return g.get() == game; });
    }

    static std::optional<Board> play_single(XWindow& win) {
        win.click(kMenuSingle);
        win.pointer_to(kPointerPark);
        std::optional<Board> board;
        win.wait_until(
            [&](const Image& image) {
                board = read_board(image);
                return image.at(kBackgroundProbe) == kBackground && board;
            },
            5s);
        std::this_thread::sleep_for(kMotionSettle);  // the tiles have grown in
        if (const auto still = win.capture()) board = read_board(*still);
        return board;
    }

    // One slide that moves, and the board once it shows.
    static std::optional<Board> slide_shown(XWindow& win, const Board& before) {
        const int direction = moving_direction(before);
        if (direction < 0) return std::nullopt;
        win.press_key(KEYSYMS[direction]);
        Board slid = before;
        slide(slid, direction);
        std::optional<Board> shown;
        win.wait_until([&](const Image& image) {
            shown = read_board(image);
            return shown && slid_plus_one_tile(slid, *shown);
        });
        std::this_thread::sleep_for(kMotionSettle);
        return shown && slid_plus_one_tile(slid, *shown) ? shown : std::nullopt;
    }

    static bool open_connection_screen(XWindow& win) {
        win.click(kMenuNetwork);
        return win.wait_for_pixel(kConnectBackground, kMenuBackground) && win.wait_for_pixel({61, 220}, kButton);
    }

    // Focuses the box and pastes the clipboard into it with Ctrl+V.
    static void paste_into(XWindow& win, Point box, int cursor_y) {
        win.click(box);
        EXPECT_TRUE(win.wait_for_pixel({65, cursor_y}, kBlack)) << "the box took no focus";
        win.press_chord(XK_Control_L, XK_v);
    }

    static Screen screen_shown(XWindow& win, Screen wanted, Millis limit = 8s) {
        std::optional<Image> last;
        win.wait_until([&](const Image& image) { return screen_of(image) == wanted; }, limit, &last);
        return last ? screen_of(*last) : Screen::kOther;
    }

    std::string home_;
};

// Bytes no text is made of, pasted as a nickname, come into the box as U+FFFD: creating a
// room keeps the nickname, and the game neither ends nor writes what it cannot read back.
TEST_F(PasteAndKeep, BytesThatAreNotUtf8NeitherEndTheGameNorReachTheFile) {
    RunningGame* game = start();
    ASSERT_TRUE(game);
    XWindow& win = *game->window;
    ASSERT_TRUE(open_connection_screen(win));
    {
        Clipboard clipboard("\xFF\xE7\x8E\xA9\xE7\x8E");  // a byte no character starts with, 玩, a cut-off character
        paste_into(win, kIdBox, 220);
        EXPECT_TRUE(win.wait_until([](const Image& image) { return ink_in(image, kIdBoxRect) > 40; }, 3s))
            << "nothing pasted";
    }
    win.click(kIpBox);
    win.type_text("127.0.0.1:" + std::to_string(20000 + ::getpid() % 20000));
    win.click(kCreateRoom);
    EXPECT_EQ(screen_shown(win, Screen::kRoom), Screen::kRoom);
    std::this_thread::sleep_for(500ms);  // the keeper's write is long done
    EXPECT_TRUE(game->process->running()) << "the game ended: " << game->process->output();
    crash(game);
    const std::string kept = read_file(kept_file());
    EXPECT_NE(kept.find("\"nickname\":\"" + kReplacement + "玩" + kReplacement + "\""), std::string::npos) << kept;
}

// The same nickname sent with 确认 reaches the host as valid UTF-8: the join succeeds
// rather than failing with the packet writer's words.
TEST_F(PasteAndKeep, ANicknamePastedWithBadBytesJoinsARoom) {
    RunningGame* host = start();
    ASSERT_TRUE(host);
    const std::string address = "127.0.0.1:" + std::to_string(20000 + (::getpid() + 7) % 20000);
    ASSERT_TRUE(open_connection_screen(*host->window));
    host->window->click(kIdBox);
    host->window->type_text("host");
    host->window->click(kIpBox);
    host->window->type_text(address);
    host->window->click(kCreateRoom);
    ASSERT_EQ(screen_shown(*host->window, Screen::kRoom), Screen::kRoom);

    RunningGame* guest = start({}, new_home());
    ASSERT_TRUE(guest);
    XWindow& win = *guest->window;
    ASSERT_TRUE(open_connection_screen(win));
    {
        Clipboard clipboard("\xFF\xE7\x8E\xA9");
        paste_into(win, kIdBox, 220);
        EXPECT_TRUE(win.wait_until([](const Image& image) { return ink_in(image, kIdBoxRect) > 20; }, 3s))
            << "nothing pasted";
    }
    win.click(kIpBox);
    win.type_text(address);
    win.click(kJoin);
    std::optional<Image> last;
    EXPECT_TRUE(win.wait_until([](const Image& image) { return screen_of(image) == Screen::kRoom; }, 8s, &last))
        << "no room screen: " << (last ? screen_of(*last) : Screen::kOther) << "; "
        << (last ? pixels_near(*last, kConnectNotice, kNotice, 0) : 0) << " pixels of a red line";
    EXPECT_TRUE(host->window->wait_until([](const Image& image) { return room_list_length(image) == 2; }, 5s))
        << "the host does not list the guest";
}

// A long chat line pasted into the address box: the box keeps what the kept file holds, so
// a room created with it and a game played after it are there at the next start.
TEST_F(PasteAndKeep, ALongPastedLineCostsNothingAtTheNextStart) {
    if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of the game's own (for port 1145) needs root";
    // The line's port is cut off with its end, so the room takes 1145: in a network of the
    // game's own, where nothing else can have it.
    RunningGame* game = start({"/usr/bin/unshare", "-n", "/bin/sh", "-c", "ip link set lo up && exec \"$0\""});
    ASSERT_TRUE(game);
    XWindow& win = *game->window;
    ASSERT_TRUE(open_connection_screen(win));
    std::string line = "今晚的房间：";
    while (line.size() < 600) line += "大家记得准时上线，地址是下面这个，";
    line += "192.168.1.20:1145";
    std::optional<Image> typed;
    {
        Clipboard clipboard(line + "\n");
        paste_into(win, kIpBox, 320);
        EXPECT_TRUE(win.wait_until([](const Image& image) { return ink_in(image, kIpBoxRect) > 40; }, 3s))
            << "nothing pasted";
    }
    win.click(kIdBox);
    win.type_text("keeper");
    win.click(kConnectBackground);
    win.pointer_to(kPointerPark);
    std::this_thread::sleep_for(200ms);
    typed = win.capture();
    ASSERT_TRUE(typed);
    win.click(kCreateRoom);
    ASSERT_EQ(screen_shown(win, Screen::kRoom), Screen::kRoom);
    win.click(kRoomBack);
    ASSERT_EQ(screen_shown(win, Screen::kMenu), Screen::kMenu);
    std::optional<Board> board = play_single(win);
    ASSERT_TRUE(board);
    board = slide_shown(win, *board);
    ASSERT_TRUE(board);
    std::this_thread::sleep_for(300ms);
    crash(game);

    RunningGame* again = start();
    ASSERT_TRUE(again);
    EXPECT_EQ(play_single(*again->window), board) << "the game was lost";
    again->window->click(kPlayBack);
    ASSERT_TRUE(open_connection_screen(*again->window));
    again->window->pointer_to(kPointerPark);
    std::optional<Image> offered;
    EXPECT_TRUE(again->window->wait_until(
        [&](const Image& image) { return same_pixels_in(image, *typed, kIdBoxRect) && same_pixels_in(image, *typed, kIpBoxRect); },
        3s, &offered))
        << "the boxes do not hold the nickname and the address as they were typed";
    EXPECT_EQ(again->process->output(), "") << "something kept could not be used";
}

// Two copies of the game on one home: the one left on the menu neither puts its stale
// game back when it writes (a resize is enough) nor resumes it.
TEST_F(PasteAndKeep, TwoCopiesOfTheGameKeepOneTruth) {
    RunningGame* idle = start();
    ASSERT_TRUE(idle);
    RunningGame* played = start();
    ASSERT_TRUE(played);
    std::optional<Board> board = play_single(*played->window);
    ASSERT_TRUE(board);
    for (int k = 0; k < 4 && board; ++k) board = slide_shown(*played->window, *board);
    ASSERT_TRUE(board);
    std::this_thread::sleep_for(300ms);

    // The copy left open since before is resized, which it keeps, and back.
    ASSERT_TRUE(idle->window->resize({480, 616}));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(idle->window->resize(kWindowSize));
    ASSERT_TRUE(idle->window->wait_for_pixel({20, 300}, kMenuBackground));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(play_single(*idle->window), board) << "the idle copy resumed its own stale game";
    crash(idle);
    crash(played);

    RunningGame* again = start();
    ASSERT_TRUE(again);
    EXPECT_EQ(play_single(*again->window), board) << "the idle copy's write put its stale game back";
}

// A kept board the rules cannot reach (all empty) is dropped with one line; the menu
// starts a new game that plays.
TEST_F(PasteAndKeep, AnEmptyKeptBoardIsNotResumed) {
    write_file(kept_file(), with_body(R"({"address":"","best":64,"nickname":"",)"
                                      R"("single":{"board":[[0,0,0,0],[0,0,0,0],[0,0,0,0],[0,0,0,0]],"score":64,"turn":1}})"));
    RunningGame* game = start();
    ASSERT_TRUE(game);
    const std::optional<Board> board = play_single(*game->window);
    ASSERT_TRUE(board);
    EXPECT_EQ(tile_count(*board), 2) << "not a new game";
    EXPECT_TRUE(slide_shown(*game->window, *board)) << "the game does not play";
    const std::string output = game->process->output();
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_NE(output.find("0 个方块"), std::string::npos) << output;
}

// The player is not root: the game runs as `nobody` in a home of its own, whose kept file
// a run of the game as root (with sudo, say) left behind, owned by root.
class UnprivilegedPlayer : public PasteAndKeep {
protected:
    void SetUp() override {
        PasteAndKeep::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "running the game as another user needs root";
        ASSERT_EQ(::access("/usr/bin/setpriv", X_OK), 0) << "setpriv (util-linux) is not installed";
        // The way down to the home is open to the player; the home is the player's.
        ::chmod(scratch_.c_str(), 0755);
    }

    // A game in progress, kept by a run of the game as root.
    std::optional<Board> kept_by_root() {
        RunningGame* game = start();
        if (!game) return std::nullopt;
        std::optional<Board> board = play_single(*game->window);
        for (int k = 0; k < 2 && board; ++k) {
            board = slide_shown(*game->window, *board);
            std::this_thread::sleep_for(200ms);
        }
        crash(game);
        return board;
    }

    void hand_home_to_the_player(mode_t kept_mode) const {
        const std::string command = "chown -R nobody:nogroup '" + home_ + "' && chown root:root '" + kept_file() + "' '" +
                                    kept_file() + ".bak' && chmod " + (kept_mode == 0600 ? "600" : "644") + " '" +
                                    kept_file() + "' '" + kept_file() + ".bak'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    RunningGame* start_as_player() {
        return start({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    }
};

// Readable, but not the player's to link to (protected hard links): the save is made all
// the same, and the backup with it.
TEST_F(UnprivilegedPlayer, AKeptFileOwnedByRootIsSavedOver) {
    const std::optional<Board> kept = kept_by_root();
    ASSERT_TRUE(kept);
    hand_home_to_the_player(0644);
    RunningGame* game = start_as_player();
    ASSERT_TRUE(game);
    std::optional<Board> board = play_single(*game->window);
    EXPECT_EQ(board, kept);
    ASSERT_TRUE(board);
    board = slide_shown(*game->window, *board);
    ASSERT_TRUE(board);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(game->process->output(), "") << "the save failed";
    crash(game);

    RunningGame* again = start_as_player();
    ASSERT_TRUE(again);
    EXPECT_EQ(play_single(*again->window), board) << "the slide was not kept";
    struct stat st {};
    ASSERT_EQ(::stat(kept_file().c_str(), &st), 0);
    EXPECT_NE(st.st_uid, 0u) << "the kept file is still root's";
}

// Not readable by the player at all: set aside with one line, never written over unread,
// and the player's own games are kept from then on.
TEST_F(UnprivilegedPlayer, AKeptFileThePlayerCannotReadIsSetAsideAndSavingGoesOn) {
    ASSERT_TRUE(kept_by_root());
    const std::string root_kept = read_file(kept_file());
    hand_home_to_the_player(0600);
    RunningGame* game = start_as_player();
    ASSERT_TRUE(game);
    std::optional<Board> board = play_single(*game->window);
    ASSERT_TRUE(board);
    board = slide_shown(*game->window, *board);
    ASSERT_TRUE(board);
    std::this_thread::sleep_for(300ms);
    const std::string output = game->process->output();
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2) << output;  // the file and its backup
    EXPECT_NE(output.find("存档无法读取"), std::string::npos) << output;
    EXPECT_EQ(output.find("存档写入失败"), std::string::npos) << output;
    crash(game);

    RunningGame* again = start_as_player();
    ASSERT_TRUE(again);
    EXPECT_EQ(play_single(*again->window), board) << "the slide was not kept";
    bool set_aside = false;
    for (const auto& entry : fs::directory_iterator(fs::path(kept_file()).parent_path()))
        set_aside |= entry.path().filename().string().rfind("state.json.bad-", 0) == 0 && read_file(entry.path()) == root_kept;
    EXPECT_TRUE(set_aside) << "root's file is gone";
}

}  // namespace
}  // namespace gui::tilora
