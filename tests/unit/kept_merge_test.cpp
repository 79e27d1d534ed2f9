// Two copies of the game on one folder, as the record sees them: what the other copy kept
// comes back through the merged writes and a fresh read, what this copy changed and has
// not yet written stays its own, and the menu resumes and offers what the file holds now.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

#include "game_tilora.h"
#include "support/scripted_random.h"
#include "screens/screen_table.h"

namespace {

namespace fs = std::filesystem;

const Point SINGLE{300, 230}, NETWORK{300, 330};

KeptGame game_scored(long long score) {
    return KeptGame{{{{2, 4, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 2}}}, score, 1, std::nullopt};
}

class KeptMerge : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device seed;
        folder_ = (fs::temp_directory_path() / ("kept-merge-" + std::to_string(seed()))).string();
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    std::string folder_;
};

TEST_F(KeptMerge, AWriteBringsBackWhatTheOtherCopyKeptButNotWhatThisOneChanged) {
    Keeper played(folder_);
    Keeper idle(folder_);
    KeptState played_state = played.load();
    KeptState idle_state = idle.load();

    played_state.single = game_scored(40);
    played_state.best = 40;
    played_state.nickname = "小红";
    played.submit(played_state);
    ASSERT_TRUE(played.flush(std::chrono::seconds(5)));

    idle_state.window_size = Point{640, 800};
    idle.submit(idle_state);
    ASSERT_TRUE(idle.flush(std::chrono::seconds(5)));
    // Changed after that write: the caller's newer value stays.
    idle_state.dual = KeptGame{{{{2, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 2}}}, 0, 1, std::nullopt};
    idle.submit(idle_state);
    idle.take_merged(idle_state);
    EXPECT_EQ(idle_state.single, game_scored(40));
    EXPECT_EQ(idle_state.best, 40);
    EXPECT_EQ(idle_state.nickname, "小红");
    EXPECT_EQ(idle_state.window_size, (Point{640, 800}));
    ASSERT_TRUE(idle_state.dual);
    ASSERT_TRUE(idle.flush(std::chrono::seconds(5)));

    // The other copy reads the file again and has all of it.
    played.refresh(played_state);
    EXPECT_EQ(played_state, idle_state);
    EXPECT_EQ(Keeper(folder_).load(), idle_state);
}

// The real file calls, but the new version never takes the file's place: every write fails.
class NoReplace final : public kept_file::Files {
public:
    Status create(const std::string& path, Handle& handle) override { return real().create(path, handle); }
    Status write(Handle handle, std::string_view bytes, const std::string& path) override {
        return real().write(handle, bytes, path);
    }
    Status sync(Handle handle, const std::string& path) override { return real().sync(handle, path); }
    Status close(Handle handle, const std::string& path) override { return real().close(handle, path); }
    Status read(const std::string& path, std::size_t limit, std::string& bytes, bool& missing) override {
        return real().read(path, limit, bytes, missing);
    }
    Status rename(const std::string& from, const std::string& to) override {
        if (to.size() >= 10 && to.compare(to.size() - 10, 10, "state.json") == 0) return Status::failure("不能替换 " + to);
        return real().rename(from, to);
    }
    Status remove(const std::string& path) override { return real().remove(path); }
    Status sync_folder(const std::string& folder) override { return real().sync_folder(folder); }
    Status list(const std::string& folder, std::vector<Entry>& entries) override {
        return real().list(folder, entries);
    }

private:
    static kept_file::Files& real() { return kept_file::system_files(); }
};

// A member whose write failed is still the caller's own: a fresh read does not take it back.
TEST_F(KeptMerge, ARefreshKeepsWhatThisCopyCouldNotWriteYet) {
    Keeper other(folder_);
    KeptState other_state = other.load();
    other_state.single = game_scored(8);
    other.submit(other_state);
    ASSERT_TRUE(other.flush(std::chrono::seconds(5)));

    NoReplace files;
    Keeper mine(folder_, {}, files);
    KeptState state = mine.load();
    EXPECT_EQ(state.single, game_scored(8));
    state.single = game_scored(12);
    state.best = 12;
    mine.submit(state);
    ASSERT_TRUE(mine.flush(std::chrono::seconds(5)));
    EXPECT_EQ(mine.writes(), 0u);

    other_state.window_size = Point{500, 700};
    other.submit(other_state);
    ASSERT_TRUE(other.flush(std::chrono::seconds(5)));
    mine.refresh(state);
    EXPECT_EQ(state.single, game_scored(12)) << "the copy's own game, not yet on the disk, was taken back";
    EXPECT_EQ(state.best, 12);
    EXPECT_EQ(state.window_size, (Point{500, 700}));
}

class KeptMenu : public KeptMerge {
protected:
    KeptMenu() : game(nullptr, std::make_unique<ScriptedRandom>()), lock(game.lock_record()) {}
    void click(Point at) { screens.menu.handle(game, screens.connection, Event::mouse_down(1), at); }
    GameTilora game;
    Screens screens{nullptr};
    std::unique_lock<Mutex> lock;
};

// A copy left open on the menu resumes the game another copy played on, offers the room
// it joined last, and writes none of its own stale state back.
TEST_F(KeptMenu, ResumesAndOffersWhatTheFileHoldsNow) {
    Keeper mine(folder_);
    game.take_kept(mine.load());
    game.keeper = &mine;

    Keeper other(folder_);
    KeptState other_state = other.load();
    other_state.single = game_scored(28);
    other_state.best = 28;
    other_state.nickname = "小红";
    other_state.address = "10.0.0.7:1146";
    other.submit(other_state);
    ASSERT_TRUE(other.flush(std::chrono::seconds(5)));

    game.keep_window_size({640, 800});  // a write of this copy's own
    ASSERT_TRUE(mine.flush(std::chrono::seconds(5)));
    click(NETWORK);
    EXPECT_EQ(screens.connection.nickname_box.text, "小红");
    EXPECT_EQ(screens.connection.ip_box.text, "10.0.0.7:1146");
    game.game_state = Screen::Menu;  // as 取消 leaves it
    click(SINGLE);
    EXPECT_EQ(game.board, game_scored(28).board);
    EXPECT_EQ(game.score, 28);
    EXPECT_EQ(game.kept.best, 28);
    ASSERT_TRUE(mine.flush(std::chrono::seconds(5)));
    game.keeper = nullptr;
    KeptState expected = other_state;
    expected.window_size = Point{640, 800};
    EXPECT_EQ(Keeper(folder_).load(), expected);
}

}  // namespace
