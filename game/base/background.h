#pragma once
// Background threads that the record owns: network threads and the 2-second notice timers.
#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <thread>

#include "base/mutex.h"

// Threads that may outlive what started them: an outbox's last writes, a name lookup
// that cannot be interrupted. At exit the process waits for them, up to a bound, so none
// is cut off while the runtime tears down what it uses (on Windows that crashed at exit).
void spawn_detached(std::function<void()> body);
inline constexpr std::chrono::seconds DETACHED_EXIT_WAIT{3};

// Runs a thread's body so that nothing it throws leaves the thread, which would end the
// process: an exception ends only that body, with one console line. Every thread of the
// game runs its body through this.
void run_guarded(const std::function<void()>& body) noexcept;

// Threads are reaped as they finish and joined when the group is destroyed, so an
// owner never outlives a thread that still refers to it.
class ThreadGroup {
public:
    ThreadGroup() = default;
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;
    ~ThreadGroup() { join_all(); }

    void spawn(std::function<void()> body);
    void join_all();
    std::size_t running() const;

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void reap_finished() REQUIRES(mutex_);

    mutable Mutex mutex_;
    std::list<Entry> threads_ GUARDED_BY(mutex_);
};

// One-shot timers: each fires its action once, `delay` after it was started. An older
// timer is never cancelled by a newer one. hurry() makes every pending timer fire now.
class NoticeTimers {
public:
    explicit NoticeTimers(std::chrono::milliseconds delay = std::chrono::seconds(2)) : delay_(delay) {}
    ~NoticeTimers();
    NoticeTimers(const NoticeTimers&) = delete;
    NoticeTimers& operator=(const NoticeTimers&) = delete;

    void start(std::function<void()> action);
    void wait_all();  // returns once every started timer has fired
    void hurry();
    std::size_t pending() const;

private:
    std::chrono::milliseconds delay_;
    mutable Mutex mutex_;
    ConditionVariable wake_;
    bool hurry_ GUARDED_BY(mutex_) = false;
    std::size_t pending_ GUARDED_BY(mutex_) = 0;
    ThreadGroup threads_;
};
