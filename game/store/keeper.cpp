// Loading the kept file with its fall-backs, the writer thread and its merges.
#include "store/keeper.h"

#include "base/mutex.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "base/background.h"
#include "base/console.h"

namespace {

constexpr const char* FILE_NAME = "state.json";
constexpr const char* LOCK_NAME = "state.lock";
// A temporary file younger than this may be another game's write in progress.
constexpr std::chrono::seconds STALE_TEMPORARY{60};

// A reason names the temporary file, which differs per write; its kind is the rest.
std::string kind_of(const std::string& line) { return line.substr(0, line.find(".tmp-")); }

}  // namespace

Keeper::Keeper(std::string folder, std::string why, kept_file::Files& files)
    : folder_(std::move(folder)), files_(files) {
    if (folder_.empty()) {
        console_line("无法保存游戏: " + why);
        return;
    }
    path_ = kept_file::join(folder_, FILE_NAME);
    writer_ = std::thread([this] { run_guarded([this] { writer_loop(); }); });
}

Keeper::~Keeper() {
    {
        MutexLock lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable()) writer_.join();
}

bool Keeper::set_aside(const std::string& file, const std::string& reason) {
    // Aside, not deleted: a newer version of the game may still read it. Left alone when
    // it cannot be moved: then it is not written over either.
    const Result<std::string> aside = kept_file::set_aside(file, files_);
    if (aside) {
        console_line(reason + "，已改名为 " + aside.value());
        return true;
    }
    console_line(reason + "，" + aside.reason() + "，本次运行不再写入存档");
    MutexLock lock(mutex_);
    frozen_ = true;
    return false;
}

KeptState Keeper::load() {
    if (path_.empty()) return {};
    kept_file::remove_stale_temporaries(path_, STALE_TEMPORARY, files_);
    KeptState loaded;
    for (const std::string& candidate : {path_, kept_file::backup_of(path_)}) {
        const Result<std::optional<std::string>> read = kept_file::read(candidate, files_);
        if (!read) {
            set_aside(candidate, "存档无法读取: " + read.reason());
            continue;
        }
        const std::optional<std::string>& bytes = read.value();
        if (!bytes) continue;
        DecodedKept decoded = decode_kept(*bytes);
        if (!decoded.state) {
            set_aside(candidate, "存档无法使用: " + candidate + ": " + decoded.fault);
            continue;
        }
        // Dropped here, so never written back; the rest of the file stands.
        for (const std::string& fault : decoded.dropped) console_line("存档中的一项无法使用，已舍弃: " + candidate + ": " + fault);
        loaded = std::move(*decoded.state);
        break;
    }
    MutexLock lock(mutex_);
    view_ = known_ = loaded;
    taken_ = ++seen_;
    return loaded;
}

void Keeper::submit(const KeptState& state) {
    if (path_.empty()) return;
    {
        MutexLock lock(mutex_);
        const unsigned changed = differing_members(state, view_);
        if (changed == 0) return;
        pending_ |= changed;
        view_ = state;
        ++submitted_;
    }
    wake_.notify_one();
}

void Keeper::bring_up_to(KeptState& kept, const KeptState& from, std::uint64_t seen, unsigned own) {
    if (seen <= taken_) return;  // the caller has a newer one already
    taken_ = seen;
    // The caller's own changes not yet on the disk stay; the best score only grows.
    const unsigned theirs = KEPT_ALL & ~(own | pending_ | writing_ | unsaved_ | KEPT_BEST);
    const long long best = std::max({kept.best, view_.best, from.best});
    copy_members(kept, from, theirs);
    copy_members(view_, from, theirs);
    kept.best = view_.best = best;
}

void Keeper::take_merged(KeptState& kept) {
    MutexLock lock(mutex_);
    if (!merged_) return;
    // What the caller wrote itself it has already; a member the file could not hold (left
    // out of the write) it keeps, rather than writing it again and again.
    bring_up_to(kept, *merged_, merged_seen_, merged_members_);
    merged_.reset();
    merged_members_ = 0;
}

void Keeper::refresh(KeptState& kept) {
    if (path_.empty()) return;
    // A read that a write of this keeper overtook may be older than that write: read again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::uint64_t before = 0;
        {
            MutexLock lock(mutex_);
            before = seen_;
        }
        const Result<std::optional<std::string>> read = kept_file::read(path_, files_);
        std::optional<KeptState> on_disk = read && read.value() ? decode_kept(*read.value()).state : std::nullopt;
        MutexLock lock(mutex_);
        if (seen_ != before) continue;
        if (on_disk) {
            known_ = *on_disk;
            bring_up_to(kept, *on_disk, ++seen_, 0);
        }
        break;
    }
    take_merged(kept);
}

bool Keeper::flush(std::chrono::milliseconds limit) {
    MutexLock lock(mutex_);
    const std::uint64_t target = submitted_;
    return wait_until_done(done_, lock, [&] { mutex_.assert_held(); return finished_ >= target; }, std::chrono::steady_clock::now() + limit);
}

std::uint64_t Keeper::writes() const {
    MutexLock lock(mutex_);
    return writes_;
}

std::uint64_t Keeper::bytes_written() const {
    MutexLock lock(mutex_);
    return bytes_;
}

void Keeper::writer_loop() {
    MutexLock lock(mutex_);
    for (;;) {
        wait_until_done(wake_, lock, [&] { mutex_.assert_held(); return pending_ != 0 || stopping_; });
        if (pending_ == 0) return;  // stopping with nothing left
        // The newest values of every member changed since the last write, and of those
        // whose write failed before.
        const unsigned members = pending_ | unsaved_;
        const KeptState state = view_;
        pending_ = 0;
        writing_ = members;
        const bool frozen = frozen_;
        const std::uint64_t covers = submitted_;  // every state submitted so far is in this one
        lock.unlock();
        bool written = false;
        if (!frozen) {
            // Nothing a write meets may end the thread: the game goes on, and so do its saves.
            try {
                written = write(state, members).has_value();
            } catch (const std::exception& error) {
                say_fault(std::string("存档写入失败: ") + error.what());
            }
        }
        lock.lock();
        writing_ = 0;
        if (written)
            unsaved_ &= ~members;
        else if (!frozen_)
            unsaved_ |= members;
        finished_ = covers;
        done_.notify_all();
    }
}

std::optional<KeptState> Keeper::write(const KeptState& state, unsigned members) {
    if (Status made = kept_file::make_folder(folder_); !made) {
        say_fault("存档写入失败: " + made.reason());
        return std::nullopt;
    }
    // Another game may write the same file: the lock makes its read and write one step.
    kept_file::Lock lock(kept_file::join(folder_, LOCK_NAME));
    KeptState merged;
    {
        MutexLock known(mutex_);
        merged = known_;  // when the file has gone, what it last held
    }
    if (const Result<std::optional<std::string>> read = kept_file::read(path_, files_); !read) {
        if (!set_aside(path_, "存档无法读取: " + read.reason())) return std::nullopt;
    } else if (const std::optional<std::string>& bytes = read.value()) {
        DecodedKept on_disk = decode_kept(*bytes);
        if (on_disk.state)
            merged = std::move(*on_disk.state);  // a member dropped in reading is not written back
        else if (!set_aside(path_, "存档无法使用: " + path_ + ": " + on_disk.fault))
            return std::nullopt;
    }
    const long long best_before = merged.best;
    copy_members(merged, state, members);
    merged.best = std::max(merged.best, best_before);

    std::vector<std::string> left_out;
    const std::string bytes = encode_kept(merged, &left_out);
    for (const std::string& fault : left_out) say_fault("存档不写入无法读回的一项: " + fault);
    const kept_file::Replaced replaced = kept_file::replace(path_, bytes, files_);
    if (!replaced.in_place) {
        say_fault("存档写入失败: " + replaced.written.reason());
        return std::nullopt;
    }
    // The save stands without a new backup; the old backup is as it was.
    if (replaced.backed_up) {
        last_backup_fault_.clear();
    } else if (const std::string kind = kind_of(replaced.backed_up.reason()); kind != last_backup_fault_) {
        last_backup_fault_ = kind;
        console_line("存档备份失败，存档照常写入: " + replaced.backed_up.reason());
    }
    if (replaced.written)
        last_fault_.clear();
    else
        say_fault("存档写入失败: " + replaced.written.reason());
    const KeptState written = keepable(merged);
    MutexLock count(mutex_);
    ++writes_;
    bytes_ += bytes.size();
    known_ = written;
    merged_ = written;
    merged_members_ |= members;
    merged_seen_ = ++seen_;
    return written;
}

void Keeper::say_fault(const std::string& line) {
    const std::string kind = kind_of(line);
    if (kind == last_fault_) return;
    last_fault_ = kind;
    console_line(line);
}
