#pragma once
// The writer of the kept file. The frame loop hands it each new state and goes on at
// once; a thread of its own writes, at most one write in flight, the newest state
// winning over any it has not begun. Idle, the thread sleeps and the disk is left alone.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "base/mutex.h"
#include "keep/kept_state.h"

class Keeper {
public:
    // Keeps in `folder` (created when missing); "" keeps nothing: then `why` is said once.
    explicit Keeper(std::string folder, std::string why = {});
    ~Keeper();  // writes what is still pending first
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

    // Whatever can be read: the kept file, else its backup, else nothing. A file that
    // cannot be used is renamed aside (".bad") and said in one console line.
    KeptState load();

    // Queues `state` for writing and returns at once.
    void submit(const KeptState& state);

    // Waits until everything submitted so far is on the disk or written off as failed,
    // or `limit` passes; true when nothing is left.
    bool flush(std::chrono::milliseconds limit);

    const std::string& path() const { return path_; }
    std::uint64_t writes() const;         // files put in place
    std::uint64_t bytes_written() const;  // their sizes, summed

private:
    void writer_loop();
    void write(KeptState state);
    void say_fault(const std::string& line);  // once per kind until the next success

    std::string folder_;
    std::string path_;
    mutable Mutex mutex_;
    ConditionVariable wake_;
    ConditionVariable done_;
    std::optional<KeptState> pending_ GUARDED_BY(mutex_);
    std::uint64_t submitted_ GUARDED_BY(mutex_) = 0;
    std::uint64_t finished_ GUARDED_BY(mutex_) = 0;
    std::uint64_t writes_ GUARDED_BY(mutex_) = 0;
    std::uint64_t bytes_ GUARDED_BY(mutex_) = 0;
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::string last_fault_;  // writer thread only
    std::thread writer_;
};
