// The keeper on a real folder: what it writes, the backup beside it, loading with its
// fall-backs, the writes it coalesces, two copies of the game on one folder, members and
// files it cannot use, and a file system without hard links.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "base/kept_file.h"
#include "store/keeper.h"
#include "net/support/console_capture.h"

namespace {

namespace fs = std::filesystem;

std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

#ifndef _WIN32
void set_variable(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

// The output of a shell command, and whether it succeeded.
bool run(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return false;
    std::string text;
    char chunk[512];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    const int status = ::pclose(pipe);
    if (output) *output = text;
    return status == 0;
}

// An exFAT file system in an image file under `root`, on a loop device, mounted through
// FUSE for as long as it lives. `error` says which step failed.
struct ExfatMount {
    explicit ExfatMount(const fs::path& root) : image(root / "exfat.img"), at(root / "exfat") {
        fs::create_directories(at);
        std::string output;
        if (!run("truncate -s 16M '" + image.string() + "' && /usr/sbin/mkfs.exfat '" + image.string() + "'", &output)) {
            error = "mkfs.exfat: " + output;
            return;
        }
        if (!run("/usr/sbin/losetup --find --show '" + image.string() + "'", &device)) {
            error = "losetup: " + device;
            device.clear();
            return;
        }
        device = device.substr(0, device.find('\n'));
        if (!run("/usr/sbin/mount.exfat-fuse '" + device + "' '" + at.string() + "'", &output)) {
            error = "mount.exfat-fuse: " + output;
            return;
        }
        mounted = true;
    }
    ~ExfatMount() {
        if (mounted && !run("umount '" + at.string() + "'")) run("umount -l '" + at.string() + "'");
        if (!device.empty()) run("/usr/sbin/losetup -d '" + device + "'");
    }
    ExfatMount(const ExfatMount&) = delete;
    ExfatMount& operator=(const ExfatMount&) = delete;

    fs::path image;
    fs::path at;
    std::string device;
    bool mounted = false;
    std::string error;
};
#endif

// A folder of its own for each test, under a Chinese name: a user name in Chinese must work.
class KeeperTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device seed;
        root_ = fs::temp_directory_path() / fs::path(u8"存档测试-" + std::u8string(reinterpret_cast<const char8_t*>(
                                                                        std::to_string(seed()).c_str())));
        folder_ = root_ / u8"数据" / u8"tilora";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    static KeptState state_with(long long best, long long score) {
        KeptState state;
        state.best = best;
        state.single = KeptGame{{{{2, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 4}}}, score, 1, std::nullopt};
        state.nickname = "小明";
        return state;
    }

    // The files set aside beside the kept file, oldest first.
    std::vector<fs::path> set_aside_files() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder_))
            if (utf8(entry.path().filename()).rfind("state.json.bad-", 0) == 0) found.push_back(entry.path());
        std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
            return fs::last_write_time(a) < fs::last_write_time(b);
        });
        return found;
    }

    void write(const fs::path& path, const std::string& bytes) const {
        fs::create_directories(folder_);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }

    fs::path root_;
    fs::path folder_;
};

TEST_F(KeeperTest, WritesTheStateAndKeepsThePreviousOneAsBackup) {
    Keeper keeper(utf8(folder_));
    EXPECT_EQ(keeper.load(), KeptState{});
    keeper.submit(state_with(8, 8));
    ASSERT_TRUE(keeper.flush(std::chrono::seconds(5)));
    keeper.submit(state_with(16, 16));
    ASSERT_TRUE(keeper.flush(std::chrono::seconds(5)));

    const DecodedKept main = decode_kept(contents(folder_ / "state.json"));
    const DecodedKept backup = decode_kept(contents(folder_ / "state.json.bak"));
    ASSERT_TRUE(main.state && backup.state);
    EXPECT_EQ(*main.state, state_with(16, 16));
    EXPECT_EQ(*backup.state, state_with(8, 8));
    EXPECT_EQ(Keeper(utf8(folder_)).load(), state_with(16, 16));
    // Nothing is left beside them but the lock.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"state.json", "state.json.bak", "state.lock"}));
}

TEST_F(KeeperTest, UnusableFileIsSetAsideAndTheBackupTakesItsPlace) {
    {
        Keeper keeper(utf8(folder_));
        keeper.submit(state_with(8, 8));
        keeper.submit(state_with(8, 8));
        ASSERT_TRUE(keeper.flush(std::chrono::seconds(5)));
        keeper.submit(state_with(32, 32));
    }
    std::ofstream(folder_ / "state.json", std::ios::binary | std::ios::trunc) << "tilora-kept 1 0000";
    EXPECT_EQ(Keeper(utf8(folder_)).load(), state_with(8, 8));
    const std::vector<fs::path> aside = set_aside_files();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(contents(aside[0]), "tilora-kept 1 0000");

    fs::remove(folder_ / "state.json.bak");
    std::ofstream(folder_ / "state.json", std::ios::binary | std::ios::trunc) << "{}";
    EXPECT_EQ(Keeper(utf8(folder_)).load(), KeptState{});
}

TEST_F(KeeperTest, CoalescesABurstIntoFewWritesOfTheNewestState) {
    Keeper keeper(utf8(folder_));
    for (int i = 1; i <= 2000; ++i) keeper.submit(state_with(i, i));
    ASSERT_TRUE(keeper.flush(std::chrono::seconds(10)));
    EXPECT_LT(keeper.writes(), 2000u);
    EXPECT_EQ(Keeper(utf8(folder_)).load(), state_with(2000, 2000));
}

TEST_F(KeeperTest, BestOnTheDiskNeverGoesDownWhenTwoGamesWrite) {
    Keeper first(utf8(folder_));
    Keeper second(utf8(folder_));
    first.submit(state_with(500, 500));
    ASSERT_TRUE(first.flush(std::chrono::seconds(5)));
    second.submit(state_with(100, 100));
    ASSERT_TRUE(second.flush(std::chrono::seconds(5)));
    const KeptState kept = Keeper(utf8(folder_)).load();
    EXPECT_EQ(kept.best, 500);
    EXPECT_EQ(kept.single->score, 100) << "the game itself is the newest one";
}

// Two games at once, each writing as fast as it can, while a reader keeps reading: every
// read finds a whole file, and the best on the disk only grows.
TEST_F(KeeperTest, TwoWritersAtOnceNeverTearTheFile) {
    Keeper first(utf8(folder_));
    Keeper second(utf8(folder_));
    first.submit(state_with(0, 0));
    ASSERT_TRUE(first.flush(std::chrono::seconds(5)));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 1; i <= 300; ++i) {
            (i % 2 ? first : second).submit(state_with(i, i));
            if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        first.flush(std::chrono::seconds(10));
        second.flush(std::chrono::seconds(10));
        done = true;
    });
    // Read as the game reads it, which lets a writer replace the file meanwhile.
    const std::string path = utf8(folder_ / "state.json");
    long long best_seen = 0;
    int reads = 0;
    bool whole = true;
    while (!done && whole) {
        const Result<std::optional<std::string>> bytes = kept_file::read(path);
        const DecodedKept read = bytes && bytes.value() ? decode_kept(*bytes.value())
                                                        : DecodedKept{std::nullopt, "unread: " + bytes.reason(), {}};
        whole = read.state.has_value();
        EXPECT_TRUE(whole) << "read " << reads << ": " << read.fault;
        if (whole) {
            EXPECT_GE(read.state->best, best_seen) << "read " << reads;
            best_seen = read.state->best;
        }
        ++reads;
        // As another game would read it: now and then, not without a break. On Windows a
        // file held open cannot be replaced, and a reader that never lets go starves a writer.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writer.join();
    EXPECT_EQ(Keeper(utf8(folder_)).load().best, 300);
}

// Two copies of the game on one folder: each write carries only what its copy changed,
// so a copy left open since its start never puts back what the other one kept since.
TEST_F(KeeperTest, TwoCopiesEachKeepWhatTheyChangedAndNothingStale) {
    const KeptGame later{{{{2, 4, 8, 16}, {32, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 2}}}, 96, 1, std::nullopt};
    const KeptGame later_dual{{{{4, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}}, 12, 2, std::pair{3, 3}};
    const struct {
        const char* member;
        void (*change)(KeptState&, const KeptGame&, const KeptGame&);
    } members[] = {
        {"best", [](KeptState& s, const KeptGame&, const KeptGame&) { s.best = 5000; }},
        {"nickname and address",
         [](KeptState& s, const KeptGame&, const KeptGame&) {
             s.nickname = "小红";
             s.address = "10.0.0.7:1146";
         }},
        {"single", [](KeptState& s, const KeptGame& game, const KeptGame&) { s.single = game; }},
        {"single over", [](KeptState& s, const KeptGame&, const KeptGame&) { s.single.reset(); }},
        {"dual", [](KeptState& s, const KeptGame&, const KeptGame& game) { s.dual = game; }},
        {"window", [](KeptState& s, const KeptGame&, const KeptGame&) { s.window_size = Point{700, 900}; }},
    };
    for (const auto& m : members) {
        SCOPED_TRACE(m.member);
        fs::remove_all(folder_);
        KeptState start = state_with(100, 100);
        start.dual = KeptGame{{{{2, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 2}}}, 0, 1, std::nullopt};
        start.address = "10.0.0.9:900";
        start.window_size = Point{600, 770};
        {
            Keeper first(utf8(folder_));
            first.submit(start);
            ASSERT_TRUE(first.flush(std::chrono::seconds(5)));
        }
        Keeper played(utf8(folder_));
        Keeper idle(utf8(folder_));
        KeptState played_state = played.load();
        KeptState idle_state = idle.load();
        ASSERT_EQ(played_state, start);
        m.change(played_state, later, later_dual);
        played.submit(played_state);
        ASSERT_TRUE(played.flush(std::chrono::seconds(5)));
        // The idle copy changes something else of its own, still holding all it read at its start.
        if (std::string(m.member) == "window")
            idle_state.nickname = "idle";
        else
            idle_state.window_size = Point{640, 800};
        idle.submit(idle_state);
        ASSERT_TRUE(idle.flush(std::chrono::seconds(5)));

        KeptState expected = played_state;
        if (std::string(m.member) == "window")
            expected.nickname = "idle";
        else
            expected.window_size = Point{640, 800};
        EXPECT_EQ(Keeper(utf8(folder_)).load(), expected);
    }
}

// Nothing the game hands over makes the keeper write a file its reader refuses; what the
// reader would refuse is left out, and the rest is kept.
TEST_F(KeeperTest, NeverWritesWhatItsReaderRefuses) {
    Keeper keeper(utf8(folder_));
    keeper.load();
    KeptState state = state_with(64, 64);
    state.nickname = "\xFF\xE7\x8E";                  // a byte that is no UTF-8 and a cut-off character
    state.address = std::string(400, 'x') + ":1145";  // longer than any address
    keeper.submit(state);
    ASSERT_TRUE(keeper.flush(std::chrono::seconds(5)));
    state.single->score = 68;
    keeper.submit(state);
    ASSERT_TRUE(keeper.flush(std::chrono::seconds(5)));

    const DecodedKept main = decode_kept(contents(folder_ / "state.json"));
    const DecodedKept backup = decode_kept(contents(folder_ / "state.json.bak"));
    ASSERT_TRUE(main.state && backup.state) << main.fault << " / " << backup.fault;
    KeptState expected = state_with(68, 68);
    expected.nickname.clear();
    EXPECT_EQ(*main.state, expected);
    EXPECT_EQ(Keeper(utf8(folder_)).load(), expected);
}

// A member that fails its check costs that member alone, and is not written back.
TEST_F(KeeperTest, AMemberThatFailsItsCheckCostsOnlyThatMember) {
    const std::string body = R"({"address":")" + std::string(301, 'a') + R"(","best":5000,"nickname":"小明",)"
                             R"("dual":{"board":[[0,0,0,0],[0,0,0,0],[0,0,0,0],[0,0,0,0]],"score":0,"turn":1},)"
                             R"("single":{"board":[[2,0,0,0],[0,0,0,0],[0,0,0,0],[0,0,0,4]],"score":8,"turn":1}})";
    char header[40];
    std::snprintf(header, sizeof header, "tilora-kept 1 %08x\n", crc32_of(body));
    write(folder_ / "state.json", header + body + "\n");

    Keeper keeper(utf8(folder_));
    KeptState loaded = keeper.load();
    KeptState expected = state_with(5000, 8);
    EXPECT_EQ(loaded, expected) << "best, nickname and the single-player game stay";
    EXPECT_TRUE(set_aside_files().empty());
    loaded.window_size = Point{500, 700};
    keeper.submit(loaded);
    ASSERT_TRUE(keeper.flush(std::chrono::seconds(5)));
    const std::string written = contents(folder_ / "state.json");
    EXPECT_EQ(written.find("aaaa"), std::string::npos) << "the address was written back";
    EXPECT_EQ(written.find("dual"), std::string::npos) << "the empty board was written back";
    expected.window_size = Point{500, 700};
    EXPECT_EQ(Keeper(utf8(folder_)).load(), expected);
}

// Each file set aside keeps a name of its own, so a second one never replaces the first;
// the newest three stay.
TEST_F(KeeperTest, SetAsideFilesCarryTheirTimeAndTheNewestThreeStay) {
    const auto start = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (int k = 1; k <= 5; ++k) {
        const std::string damaged = "damaged " + std::to_string(k);
        write(folder_ / "state.json", damaged);
        fs::last_write_time(folder_ / "state.json", start + std::chrono::minutes(k));
        EXPECT_EQ(Keeper(utf8(folder_)).load(), KeptState{});
        EXPECT_FALSE(fs::exists(folder_ / "state.json"));
    }
    const std::vector<fs::path> aside = set_aside_files();
    ASSERT_EQ(aside.size(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(contents(aside[k]), "damaged " + std::to_string(k + 3));
}

// A file that cannot be read (here: larger than any kept file) is set aside, never
// written over unread.
TEST_F(KeeperTest, AFileTooLargeToReadIsSetAsideNotWrittenOver) {
    const std::string huge(3 << 20, '{');
    write(folder_ / "state.json", huge);
    Keeper keeper(utf8(folder_));
    EXPECT_EQ(keeper.load(), KeptState{});
    keeper.submit(state_with(8, 8));
    ASSERT_TRUE(keeper.flush(std::chrono::seconds(5)));
    EXPECT_EQ(Keeper(utf8(folder_)).load(), state_with(8, 8));
    const std::vector<fs::path> aside = set_aside_files();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(fs::file_size(aside[0]), huge.size());
}

// A write cut off before its rename leaves its temporary file; the next start clears away
// those older than a minute, and leaves a younger one, which may be another game's write.
TEST_F(KeeperTest, TemporaryFilesOfUnfinishedWritesGoAtStart) {
    const auto now = fs::file_time_type::clock::now();
    for (const char* name : {"state.json.tmp-4242-1", "state.json.bak.tmp-4242-2", "state.json.tmp-4343-7", "notes.tmp-1"})
        write(folder_ / name, "partial");
    for (const char* name : {"state.json.tmp-4242-1", "state.json.bak.tmp-4242-2", "notes.tmp-1"})
        fs::last_write_time(folder_ / name, now - std::chrono::minutes(5));
    Keeper(utf8(folder_)).load();
    EXPECT_FALSE(fs::exists(folder_ / "state.json.tmp-4242-1"));
    EXPECT_FALSE(fs::exists(folder_ / "state.json.bak.tmp-4242-2"));
    EXPECT_TRUE(fs::exists(folder_ / "state.json.tmp-4343-7")) << "a write that may still be going on";
    EXPECT_TRUE(fs::exists(folder_ / "notes.tmp-1")) << "not the game's";
}

#ifndef _WIN32
// exFAT, as on a USB stick: a file system without hard links. Every save goes through,
// and the backup is the version before.
TEST_F(KeeperTest, KeepsOnAFileSystemWithoutHardLinks) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting exFAT on a loop device needs root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
    if (::access("/dev/loop-control", R_OK | W_OK) != 0) GTEST_SKIP() << "no loop device";
    for (const char* tool : {"/usr/sbin/mkfs.exfat", "/usr/sbin/mount.exfat-fuse", "/usr/sbin/losetup"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed (exfatprogs, exfat-fuse, mount)";
    ExfatMount mount(root_);
    ASSERT_TRUE(mount.error.empty()) << mount.error;
    const fs::path folder = mount.at / u8"数据";
    // The file system refuses a second name for a file.
    std::ofstream(mount.at / "probe") << "x";
    std::error_code refused;
    fs::create_hard_link(mount.at / "probe", mount.at / "probe-link", refused);
    ASSERT_TRUE(refused) << "exFAT took a hard link";

    ConsoleCapture console;
    {
        Keeper keeper(utf8(folder));
        keeper.load();
        for (int k = 1; k <= 3; ++k) {
            keeper.submit(state_with(8 * k, 8 * k));
            ASSERT_TRUE(keeper.flush(std::chrono::seconds(10)));
        }
        EXPECT_EQ(keeper.writes(), 3u);
    }
    EXPECT_EQ(console.text(), "");
    EXPECT_EQ(Keeper(utf8(folder)).load(), state_with(24, 24));
    const DecodedKept backup = decode_kept(contents(folder / "state.json.bak"));
    ASSERT_TRUE(backup.state) << backup.fault;
    EXPECT_EQ(*backup.state, state_with(16, 16));
}
#endif

TEST_F(KeeperTest, DataFolderFollowsThePlatformsPlace) {
#ifdef _WIN32
    // Wide, as Windows keeps it: the narrow call would read the text in the ANSI code page.
    _wputenv_s(L"APPDATA", (root_ / u8"漫游").wstring().c_str());
    const Result<std::string> found = kept_file::data_folder();
    ASSERT_TRUE(found) << found.reason();
    EXPECT_EQ(found.value(), utf8(root_ / u8"漫游" / "Tilora"));
    // The folder the game finds is one it can keep in.
    Keeper keeper(found.value());
    keeper.submit(state_with(64, 64));
    ASSERT_TRUE(keeper.flush(std::chrono::seconds(5)));
    EXPECT_EQ(Keeper(found.value()).load(), state_with(64, 64));
#else
    const char* saved_home = std::getenv("HOME");
    const char* saved_xdg = std::getenv("XDG_DATA_HOME");
    const std::string home = saved_home ? saved_home : "";
    const std::string xdg = saved_xdg ? saved_xdg : "";
    fs::create_directories(root_);
    // The folder found, or "" with why there is none.
    const auto folder = [] {
        const Result<std::string> found = kept_file::data_folder();
        return std::pair{found ? found.value() : std::string(), found.reason()};
    };
    set_variable("XDG_DATA_HOME", utf8(root_ / "data"));
    EXPECT_EQ(folder().first, utf8(root_ / "data" / "tilora"));
    set_variable("XDG_DATA_HOME", "relative/data");  // invalid, so ignored
    set_variable("HOME", utf8(root_));
    EXPECT_EQ(folder().first, utf8(root_ / ".local/share/tilora"));
    unsetenv("XDG_DATA_HOME");
    set_variable("HOME", utf8(root_ / "gone"));
    const auto [none, why] = folder();
    EXPECT_EQ(none, "");
    EXPECT_NE(why.find("gone"), std::string::npos) << why;
    if (saved_home) set_variable("HOME", home); else unsetenv("HOME");
    if (saved_xdg) set_variable("XDG_DATA_HOME", xdg);
#endif
}

}  // namespace
