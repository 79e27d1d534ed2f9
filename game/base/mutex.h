#pragma once
// std::mutex with the thread-safety attributes libstdc++ lacks, and its scoped lock.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/thread_annotations.h"

class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() {
        if (mutex_.try_lock()) return;
        waiting_.fetch_add(1, std::memory_order_relaxed);
        mutex_.lock();
        waiting_.fetch_sub(1, std::memory_order_relaxed);
    }
    void unlock() RELEASE() {
        mutex_.unlock();
        // One atomic load when no hook is set, which is every mutex but the record's guard.
        if (UnlockHook hook = hook_.load(std::memory_order_acquire))
            if (std::this_thread::get_id() != hook_except_.load(std::memory_order_relaxed)) hook();
    }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
    // Tells the analysis that the caller holds this mutex under another name (the same
    // record reached through a server, say); checks nothing at run time.
    void assert_held() const ASSERT_CAPABILITY(this) {}
    // How many threads are blocked in lock() on this mutex now: what a test watches to know
    // that a thread has got as far as waiting for a lock the test holds.
    int waiting() const { return waiting_.load(std::memory_order_relaxed); }

    // After each unlock by a thread other than `except`, `hook` is called with the mutex
    // free: whoever waits for what the holders change learns of it without any holder
    // having to say so. The hook must be cheap and thread-safe; nullptr removes it.
    using UnlockHook = void (*)();
    void set_unlock_hook(UnlockHook hook, std::thread::id except) {
        hook_except_.store(except, std::memory_order_relaxed);
        hook_.store(hook, std::memory_order_release);
    }

private:
    std::mutex mutex_;
    std::atomic<UnlockHook> hook_{nullptr};
    std::atomic<std::thread::id> hook_except_{};
    std::atomic<int> waiting_{0};
};

// Holds `mutex` from construction to destruction, or until unlock().
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() RELEASE() {
        if (held_) mutex_.unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void unlock() RELEASE() {
        mutex_.unlock();
        held_ = false;
    }
    void lock() ACQUIRE() {
        mutex_.lock();
        held_ = true;
    }

private:
    Mutex& mutex_;
    bool held_ = true;
};

// Waits with a MutexLock held (std::condition_variable takes only std::mutex's lock).
using ConditionVariable = std::condition_variable_any;

// The longest single wait of wait_until_done, or none for one wait to the end: the
// platform's choice (mutex_posix.cpp, mutex_win32.cpp).
std::optional<std::chrono::milliseconds> condition_wait_slice();

// Waits on `cv` until `done()` holds, or until `deadline` when one is given; true when done.
// Where the platform waits in slices, a notify the thread library lost costs a slice at most.
template <class CV, class Lock, class Done>
bool wait_until_done(CV& cv, Lock& lock, Done done,
                     std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max()) {
    const bool forever = deadline == std::chrono::steady_clock::time_point::max();
    if (const auto slice = condition_wait_slice()) {
        while (!done()) {
            const auto now = std::chrono::steady_clock::now();
            if (!forever && now >= deadline) return false;
            cv.wait_until(lock, forever ? now + *slice : std::min(deadline, now + *slice));
        }
        return true;
    }
    if (forever) {
        cv.wait(lock, done);
        return true;
    }
    return cv.wait_until(lock, deadline, done);
}
