// Threads that outlive their owners, such as an outbox's writer finishing its last
// packets, are waited for when the process exits instead of being cut off mid-write.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/background.h"

namespace {

using namespace std::chrono_literals;

void exit_while_a_detached_thread_works(std::chrono::milliseconds work) {
    spawn_detached([work] {
        std::this_thread::sleep_for(work);
        std::fputs("the detached thread finished\n", stderr);
        std::fflush(stderr);
    });
    std::exit(0);
}

TEST(DetachedThreads, ExitWaitsForAThreadStillAtWork) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit_while_a_detached_thread_works(300ms), ::testing::ExitedWithCode(0),
                "the detached thread finished");
}

TEST(DetachedThreads, ExitWaitsNoLongerThanItsBound) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A lookup that never returns must not keep a closing game open: the exit goes on
    // without the thread's line.
    EXPECT_EXIT(exit_while_a_detached_thread_works(DETACHED_EXIT_WAIT * 10), ::testing::ExitedWithCode(0),
                "^$");
}

}  // namespace
