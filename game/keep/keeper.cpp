// Loading the kept file with its fall-backs, and the writer thread.
#include "keep/keeper.h"

#include "base/mutex.h"

#include <algorithm>
#include <utility>

#include "base/kept_file.h"
#include "wire/console.h"

namespace {

constexpr const char* FILE_NAME = "state.json";
constexpr const char* LOCK_NAME = "state.lock";

}  // namespace

Keeper::Keeper(std::string folder, std::string why) : folder_(std::move(folder)) {
    if (folder_.empty()) {
        console_line("无法保存游戏: " + why);
        return;
    }
    path_ = kept_file::join(folder_, FILE_NAME);
    writer_ = std::thread([this] { writer_loop(); });
}

Keeper::~Keeper() {
    {
        MutexLock lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable()) writer_.join();
}

KeptState Keeper::load() {
    if (path_.empty()) return {};
    for (const std::string& candidate : {path_, kept_file::backup_of(path_)}) {
        std::string why;
        const std::optional<std::string> bytes = kept_file::read(candidate, &why);
        if (!bytes) {
            if (!why.empty()) console_line("存档无法读取: " + why);
            continue;
        }
        DecodedKept decoded = decode_kept(*bytes);
        if (decoded.state) return std::move(*decoded.state);
        // Aside, not deleted: a newer version of the game may still read it.
        const std::string aside = candidate + ".bad";
        const std::string moved = kept_file::rename_to(candidate, aside);
        console_line("存档无法使用: " + candidate + ": " + decoded.fault +
                     (moved.empty() ? "，已改名为 " + aside : "，" + moved));
    }
    return {};
}

void Keeper::submit(const KeptState& state) {
    if (path_.empty()) return;
    {
        MutexLock lock(mutex_);
        pending_ = state;
        ++submitted_;
    }
    wake_.notify_one();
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
        wait_until_done(wake_, lock, [&] { mutex_.assert_held(); return pending_ || stopping_; });
        if (!pending_) return;  // stopping with nothing left
        KeptState state = std::move(*pending_);
        pending_.reset();
        const std::uint64_t covers = submitted_;  // every state submitted so far is in this one
        lock.unlock();
        write(std::move(state));
        lock.lock();
        finished_ = covers;
        done_.notify_all();
    }
}

void Keeper::write(KeptState state) {
    if (std::string error = kept_file::make_folder(folder_); !error.empty()) {
        say_fault("存档写入失败: " + error);
        return;
    }
    // Another game may write the same file: the lock makes its read and write one step,
    // so the best score on the disk only ever grows.
    kept_file::Lock lock(kept_file::join(folder_, LOCK_NAME));
    if (const auto bytes = kept_file::read(path_, nullptr)) {
        if (const DecodedKept on_disk = decode_kept(*bytes); on_disk.state)
            state.best = std::max(state.best, on_disk.state->best);
    }
    const std::string bytes = encode_kept(state);
    if (std::string error = kept_file::replace(path_, bytes); !error.empty()) {
        say_fault("存档写入失败: " + error);
        return;
    }
    last_fault_.clear();
    MutexLock count(mutex_);
    ++writes_;
    bytes_ += bytes.size();
}

void Keeper::say_fault(const std::string& line) {
    // The reason names the temporary file, which differs per write; the kind is the rest.
    const std::string kind = line.substr(0, line.find(".tmp-"));
    if (kind == last_fault_) return;
    last_fault_ = kind;
    console_line(line);
}
