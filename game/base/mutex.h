#pragma once
// std::mutex with the thread-safety attributes libstdc++ lacks, and its scoped lock.
#include <condition_variable>
#include <mutex>

#include "base/thread_annotations.h"

class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
    // Tells the analysis that the caller holds this mutex under another name (the same
    // record reached through a server, say); checks nothing at run time.
    void assert_held() const ASSERT_CAPABILITY(this) {}

private:
    std::mutex mutex_;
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
