#include "base/background.h"

#include "base/console.h"
#include "base/mutex.h"

#include <cstdlib>
#include <exception>
#include <string>

namespace {

// Never destroyed: a thread still running past the exit's wait belongs to it.
ThreadGroup& detached();

// Joins the detached threads once all have finished, waiting up to the bound: a thread
// merely done with its body may still be in its runtime's clean-up, which must not meet
// the process's own. Past the bound the exit goes on without them.
void wait_for_detached() {
    ThreadGroup& group = detached();
    const auto deadline = std::chrono::steady_clock::now() + DETACHED_EXIT_WAIT;
    while (group.running() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (group.running() == 0) group.join_all();
}

ThreadGroup& detached() {
    static ThreadGroup* const made = [] {
        auto* group = new ThreadGroup;
        std::atexit(wait_for_detached);
        return group;
    }();
    return *made;
}

}  // namespace

void spawn_detached(std::function<void()> body) { detached().spawn(std::move(body)); }

void run_guarded(const std::function<void()>& body) noexcept {
    try {
        body();
    } catch (const std::exception& error) {
        console_line(std::string("线程异常结束: ") + error.what());
    } catch (...) {
        console_line("线程异常结束");
    }
}

void ThreadGroup::spawn(std::function<void()> body) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    MutexLock lock(mutex_);
    reap_finished();
    threads_.push_back({std::thread([body = std::move(body), done]() mutable {
                            run_guarded(body);
                            run_guarded([&body] { body = nullptr; });  // release captures before reporting done
                            done->store(true);
                        }),
                        done});
}

void ThreadGroup::reap_finished() {
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
}

void ThreadGroup::join_all() {
    for (;;) {
        std::list<Entry> batch;
        {
            MutexLock lock(mutex_);
            if (threads_.empty()) return;
            batch.swap(threads_);
        }
        for (auto& entry : batch) entry.thread.join();  // joined threads may spawn more
    }
}

std::size_t ThreadGroup::running() const {
    MutexLock lock(mutex_);
    std::size_t n = 0;
    for (const auto& entry : threads_) n += entry.done->load() ? 0 : 1;
    return n;
}

NoticeTimers::~NoticeTimers() {
    hurry();
    threads_.join_all();
}

void NoticeTimers::start(std::function<void()> action) {
    {
        MutexLock lock(mutex_);
        ++pending_;
    }
    const auto deadline = std::chrono::steady_clock::now() + delay_;
    threads_.spawn([this, deadline, action = std::move(action)] {
        {
            MutexLock lock(mutex_);
            wait_until_done(wake_, lock, [this] { mutex_.assert_held(); return hurry_; }, deadline);
        }
        run_guarded(action);  // a failed action still counts as fired, or wait_all would never end
        MutexLock lock(mutex_);
        --pending_;
        wake_.notify_all();
    });
}

void NoticeTimers::wait_all() {
    MutexLock lock(mutex_);
    wait_until_done(wake_, lock, [this] { mutex_.assert_held(); return pending_ == 0; });
}

void NoticeTimers::hurry() {
    MutexLock lock(mutex_);
    hurry_ = true;
    wake_.notify_all();
}

std::size_t NoticeTimers::pending() const {
    MutexLock lock(mutex_);
    return pending_;
}
