// The kept file's writing with its file calls failing: each step in turn, or each step and
// everything after it as a power cut would, through a file layer in front of the real one.
// The file on the disk is always the old version or the new one, a backup that cannot be
// made never stops a save, and a file that can be neither read nor set aside is never
// written over.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>

#include "base/background.h"
#include "base/kept_file.h"
#include "store/keeper.h"
#include "net/support/console_capture.h"

namespace {

namespace fs = std::filesystem;
using kept_file::Files;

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

// The real file calls, each counted; `fails` picks the calls that fail instead, without
// doing anything (a close still releases its handle).
class FailingFiles final : public Files {
public:
    struct Call {
        int number;  // from 1
        std::string what;
        std::string path;
    };
    std::function<bool(const Call&)> fails = [](const Call&) { return false; };
    std::vector<Call> calls;

    Status create(const std::string& path, Handle& handle) override {
        return failed("create", path) ? injected(path) : real().create(path, handle);
    }
    Status write(Handle handle, std::string_view bytes, const std::string& path) override {
        return failed("write", path) ? injected(path) : real().write(handle, bytes, path);
    }
    Status sync(Handle handle, const std::string& path) override {
        return failed("sync", path) ? injected(path) : real().sync(handle, path);
    }
    Status close(Handle handle, const std::string& path) override {
        if (!failed("close", path)) return real().close(handle, path);
        (void)real().close(handle, path);
        return injected(path);
    }
    Status read(const std::string& path, std::size_t limit, std::string& bytes, bool& missing) override {
        return failed("read", path) ? injected(path) : real().read(path, limit, bytes, missing);
    }
    Status rename(const std::string& from, const std::string& to) override {
        return failed("rename", to) ? injected(from) : real().rename(from, to);
    }
    Status remove(const std::string& path) override {
        return failed("remove", path) ? injected(path) : real().remove(path);
    }
    Status sync_folder(const std::string& folder) override {
        return failed("sync_folder", folder) ? injected(folder) : real().sync_folder(folder);
    }
    Status list(const std::string& folder, std::vector<Entry>& entries) override {
        return failed("list", folder) ? injected(folder) : real().list(folder, entries);
    }

private:
    static Files& real() { return kept_file::system_files(); }
    bool failed(const char* what, const std::string& path) {
        calls.push_back({static_cast<int>(calls.size()) + 1, what, path});
        return fails(calls.back());
    }
    static Status injected(const std::string& path) { return Status::failure("注入的故障 " + path); }
};

KeptState state_with(long long score) {
    KeptState state;
    state.single = KeptGame{{{{2, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 4}}}, score, 1, std::nullopt};
    state.best = score;
    return state;
}

class KeptFileFaults : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device seed;
        folder_ = fs::temp_directory_path() / ("kept-faults-" + std::to_string(seed()));
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    void put(const std::string& name, const std::string& bytes) const {
        std::ofstream(folder_ / name, std::ios::binary | std::ios::trunc) << bytes;
    }
    std::vector<std::string> temporaries() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder_))
            if (utf8(entry.path().filename()).find(".tmp-") != std::string::npos) found.push_back(utf8(entry.path()));
        return found;
    }

    fs::path folder_;
};

TEST_F(KeptFileFaults, EveryStepOfAWriteFailingInTurnLeavesTheOldVersionOrTheNew) {
    const std::string older = encode_kept(state_with(4)), old = encode_kept(state_with(8)), now = encode_kept(state_with(16));
    const std::string path = utf8(folder_ / "state.json");
    const std::string backup = kept_file::backup_of(path);

    // The calls of a write that meets no fault.
    put("state.json", old);
    put("state.json.bak", older);
    FailingFiles counting;
    ASSERT_TRUE(kept_file::replace(path, now, counting).in_place);
    const std::vector<FailingFiles::Call> steps = counting.calls;
    ASSERT_GE(steps.size(), 8u);

    for (const bool power_cut : {false, true}) {
        for (const FailingFiles::Call& step : steps) {
            SCOPED_TRACE((power_cut ? "from step " : "step ") + std::to_string(step.number) + ": " + step.what + " " +
                         step.path);
            put("state.json", old);
            put("state.json.bak", older);
            for (const std::string& left : temporaries()) fs::remove(left);
            FailingFiles files;
            files.fails = [&](const FailingFiles::Call& call) {
                return power_cut ? call.number >= step.number : call.number == step.number;
            };
            const kept_file::Replaced replaced = kept_file::replace(path, now, files);

            const std::string main = contents(path);
            EXPECT_TRUE(main == old || main == now);
            EXPECT_EQ(main == now, replaced.in_place);
            const std::string kept_backup = contents(backup);
            EXPECT_TRUE(kept_backup == older || kept_backup == old) << "the old backup went before a new one was there";
            if (power_cut) continue;
            // One failure alone: its reason is given, and nothing is left behind.
            EXPECT_FALSE(replaced.written && replaced.backed_up);
            EXPECT_EQ(temporaries(), std::vector<std::string>{});
            // Reading the old version and copying it to the backup touch neither the new
            // version nor its place: when one of them fails, the save goes on.
            const bool backup_step = step.what == "read" || step.path.find(".bak") != std::string::npos;
            if (backup_step) {
                EXPECT_TRUE(replaced.in_place);
                EXPECT_FALSE(replaced.backed_up);
                EXPECT_EQ(kept_backup, older);
            }
            if (replaced.in_place && replaced.backed_up) {
                EXPECT_EQ(kept_backup, old);
            }
        }
    }
}

// A backup that cannot be made costs one console line however often it fails, and every
// save goes on; the backup from before stays.
TEST_F(KeptFileFaults, ABackupThatCannotBeMadeCostsOneLineAndTheSavesGoOn) {
    {
        Keeper keeper(utf8(folder_));
        keeper.load();
        for (const long long score : {4, 8}) {
            keeper.submit(state_with(score));
            ASSERT_TRUE(keeper.flush(std::chrono::seconds(5)));
        }
    }
    ConsoleCapture console;
    FailingFiles files;
    files.fails = [](const FailingFiles::Call& call) {
        return call.what == "create" && call.path.find(".bak.tmp-") != std::string::npos;
    };
    {
        Keeper keeper(utf8(folder_), {}, files);
        keeper.load();
        for (const long long score : {16, 32, 64}) {
            keeper.submit(state_with(score));
            ASSERT_TRUE(keeper.flush(std::chrono::seconds(5)));
        }
        EXPECT_EQ(keeper.writes(), 3u);
    }
    EXPECT_EQ(Keeper(utf8(folder_)).load(), state_with(64));
    const DecodedKept backup = decode_kept(contents(folder_ / "state.json.bak"));
    ASSERT_TRUE(backup.state) << backup.fault;
    EXPECT_EQ(*backup.state, state_with(4));
    const std::vector<std::string> lines = console.lines();
    ASSERT_EQ(lines.size(), 1u) << console.text();
    EXPECT_EQ(lines[0].rfind("存档备份失败", 0), 0u) << lines[0];
}

// A file that cannot be read and cannot be moved aside either (no permission for this
// user) is left as it is: one line says so, and nothing is written over it this run.
TEST_F(KeptFileFaults, AFileThatCanBeNeitherReadNorSetAsideIsNotWrittenOver) {
    put("state.json", "the file of another user");
    ConsoleCapture console;
    FailingFiles files;
    files.fails = [](const FailingFiles::Call& call) {
        return (call.what == "read" || call.what == "rename") && call.path.find("state.json") != std::string::npos &&
               call.path.find(".bak") == std::string::npos && call.path.find(".tmp-") == std::string::npos;
    };
    Keeper keeper(utf8(folder_), {}, files);
    EXPECT_EQ(keeper.load(), KeptState{});
    keeper.submit(state_with(8));
    ASSERT_TRUE(keeper.flush(std::chrono::seconds(5)));
    EXPECT_EQ(keeper.writes(), 0u);
    EXPECT_EQ(contents(folder_ / "state.json"), "the file of another user");
    const std::vector<std::string> lines = console.lines();
    ASSERT_EQ(lines.size(), 1u) << console.text();
    EXPECT_NE(lines[0].find("存档无法读取"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("本次运行不再写入存档"), std::string::npos) << lines[0];
}

// Whatever a write meets stays on the keeper's thread: a call that throws costs one line,
// and the next write goes through.
TEST_F(KeptFileFaults, AWriteThatThrowsCostsOneLineAndTheNextGoesOn) {
    ConsoleCapture console;
    FailingFiles files;
    bool thrown = false;
    files.fails = [&](const FailingFiles::Call& call) {
        if (call.what == "create" && !thrown) {
            thrown = true;
            throw std::runtime_error("磁盘驱动程序出错");
        }
        return false;
    };
    Keeper keeper(utf8(folder_), {}, files);
    keeper.load();
    keeper.submit(state_with(8));
    ASSERT_TRUE(keeper.flush(std::chrono::seconds(5)));
    EXPECT_EQ(keeper.writes(), 0u);
    KeptState next = state_with(8);
    next.nickname = "小明";
    keeper.submit(next);
    ASSERT_TRUE(keeper.flush(std::chrono::seconds(5)));
    EXPECT_EQ(keeper.writes(), 1u);
    EXPECT_EQ(Keeper(utf8(folder_)).load(), next) << "the failed write's game was not written with the next";
    EXPECT_EQ(console.lines(), std::vector<std::string>{"存档写入失败: 磁盘驱动程序出错"});
}

// A thread's body that throws ends with one console line; the process and the other
// threads go on, and a notice whose action throws still counts as fired.
TEST(ThreadBodies, AnExceptionEndsOnlyItsOwnBody) {
    ConsoleCapture console;
    ThreadGroup threads;
    threads.spawn([] { throw std::runtime_error("意外"); });
    threads.join_all();
    NoticeTimers timers(std::chrono::milliseconds(1));
    timers.start([] { throw std::logic_error("通知出错"); });
    timers.wait_all();
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"线程异常结束: 意外", "线程异常结束: 通知出错"}));
}

// A file damaged while the game runs (another program, a disk fault) is set aside at the
// next write, as at a start, and the write merges into what this game last knew.
TEST_F(KeptFileFaults, AFileDamagedWhileTheGameRunsIsSetAsideAtTheNextWrite) {
    Keeper keeper(utf8(folder_));
    keeper.load();
    KeptState state = state_with(8);
    state.nickname = "小明";
    keeper.submit(state);
    ASSERT_TRUE(keeper.flush(std::chrono::seconds(5)));
    put("state.json", "garbage");
    state.single->score = 12;
    keeper.submit(state);
    ASSERT_TRUE(keeper.flush(std::chrono::seconds(5)));
    KeptState expected = state;
    expected.best = 12;
    EXPECT_EQ(Keeper(utf8(folder_)).load(), expected);
    bool set_aside = false;
    for (const auto& entry : fs::directory_iterator(folder_))
        set_aside |= utf8(entry.path().filename()).rfind("state.json.bad-", 0) == 0 && contents(entry.path()) == "garbage";
    EXPECT_TRUE(set_aside);
}

}  // namespace
