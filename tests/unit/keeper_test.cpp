// The keeper on a real folder: what it writes, the backup beside it, loading with its
// fall-backs, the writes it coalesces and a best score that never goes down.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "base/kept_file.h"
#include "keep/keeper.h"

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
    EXPECT_EQ(contents(folder_ / "state.json.bad"), "tilora-kept 1 0000");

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
        std::string why;
        const std::optional<std::string> bytes = kept_file::read(path, &why);
        const DecodedKept read = bytes ? decode_kept(*bytes) : DecodedKept{std::nullopt, "unread: " + why};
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

TEST_F(KeeperTest, DataFolderFollowsThePlatformsPlace) {
#ifdef _WIN32
    // Wide, as Windows keeps it: the narrow call would read the text in the ANSI code page.
    _wputenv_s(L"APPDATA", (root_ / u8"漫游").wstring().c_str());
    std::string why;
    EXPECT_EQ(kept_file::data_folder(&why), utf8(root_ / u8"漫游" / "Tilora"));
    // The folder the game finds is one it can keep in.
    Keeper keeper(kept_file::data_folder(&why));
    keeper.submit(state_with(64, 64));
    ASSERT_TRUE(keeper.flush(std::chrono::seconds(5)));
    EXPECT_EQ(Keeper(kept_file::data_folder(&why)).load(), state_with(64, 64));
#else
    const char* saved_home = std::getenv("HOME");
    const char* saved_xdg = std::getenv("XDG_DATA_HOME");
    const std::string home = saved_home ? saved_home : "";
    const std::string xdg = saved_xdg ? saved_xdg : "";
    fs::create_directories(root_);
    std::string why;
    set_variable("XDG_DATA_HOME", utf8(root_ / "data"));
    EXPECT_EQ(kept_file::data_folder(&why), utf8(root_ / "data" / "tilora"));
    set_variable("XDG_DATA_HOME", "relative/data");  // invalid, so ignored
    set_variable("HOME", utf8(root_));
    EXPECT_EQ(kept_file::data_folder(&why), utf8(root_ / ".local/share/tilora"));
    unsetenv("XDG_DATA_HOME");
    set_variable("HOME", utf8(root_ / "gone"));
    EXPECT_EQ(kept_file::data_folder(&why), "");
    EXPECT_NE(why.find("gone"), std::string::npos) << why;
    if (saved_home) set_variable("HOME", home); else unsetenv("HOME");
    if (saved_xdg) set_variable("XDG_DATA_HOME", xdg);
#endif
}

}  // namespace
