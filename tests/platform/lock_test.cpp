// Contract of the platform locks and events: mutual exclusion and recursion of the in-process
// mutex under contention, abandonment of the robust mutex, and the set, pulse and time-out rules
// of events.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "plat/event.h"
#include "plat/lock.h"

namespace {

using namespace std::chrono_literals;

// Runs the locks and events against real threads and judges them by what other threads can then
// do. Lock ownership is checked from a second thread, because recursion would let the owner in
// again. The event test must know that its waiters are blocked before it signals, so it polls the
// kernel's thread state through the helper that retries a condition until it holds or time runs
// out.
template <typename F>
bool eventually(F condition) {
    // Waits at least 10 seconds in total before giving up, then makes one last check.
    for (int i = 0; i < 10000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return condition();
}

// The kernel's view of a thread: 'S' while it sleeps.
char thread_state(pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    std::FILE* file = std::fopen(path.c_str(), "r");
    // The '?' is never equal to 'S', so a thread whose state cannot be read counts as not asleep.
    if (file == nullptr) return '?';
    char buffer[512] = "";
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    const std::string text(buffer, n);
    // The thread name stands in parentheses and may itself contain spaces or a ')', so the last
    // one is searched for. The state letter follows after one space, as in "12 (a) b) S".
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

TEST(PlatLock, InProcessMutexExcludesUnderContention) {
    alignas(plat::kLockAlign) unsigned char storage[plat::kLockBytes];
    ASSERT_TRUE(plat::lock_init(storage));
    constexpr int kThreads = 8, kRounds = 20000;
    // A plain long, not an atomic, so that a failure of the exclusion can show up as lost
    // increments.
    long counter = 0;  // guarded by the lock only
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                plat::lock_acquire(storage);
                plat::lock_acquire(storage);  // recursion
                ++counter;
                plat::lock_release(storage);
                // Still under the lock: the release before it undoes only the inner acquire. Each
                // round adds 2, so 8 threads of 20000 rounds must reach 320000.
                ++counter;
                plat::lock_release(storage);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 2L * kThreads * kRounds);
    // A release by a thread that does not hold it changes nothing.
    plat::lock_acquire(storage);
    std::thread([&] {
        plat::lock_release(storage);
        // Tried from this second thread because the owner's own attempt would succeed by
        // recursion.
        EXPECT_FALSE(plat::lock_try(storage));
    }).join();
    plat::lock_release(storage);
    std::thread([&] {
        EXPECT_TRUE(plat::lock_try(storage));
        plat::lock_release(storage);
    }).join();
    plat::lock_destroy(storage);
}

TEST(PlatLock, RobustMutexAbandonedByEndedThread) {
    plat::RobustLock* lock = plat::robust_create();
    ASSERT_NE(lock, nullptr);
    // The thread ends without releasing, and the join makes sure it has ended before the next
    // acquire.
    std::thread([&] { EXPECT_EQ(plat::robust_acquire(lock), plat::LockResult::Acquired); }).join();
    // Abandoned still grants the lock: this thread now owns it and must release it as usual.
    EXPECT_EQ(plat::robust_acquire(lock), plat::LockResult::Abandoned);
    EXPECT_EQ(plat::robust_acquire(lock), plat::LockResult::Acquired);  // recursive
    plat::robust_release(lock);
    // The second release matches the acquire that reported the abandonment. Only then can another
    // thread get the lock, and it sees a plain Acquired, so the report is made once.
    plat::robust_release(lock);
    std::thread([&] {
        EXPECT_EQ(plat::robust_acquire(lock), plat::LockResult::Acquired);
        plat::robust_release(lock);
    }).join();
    plat::robust_destroy(lock);
}

TEST(PlatEvent, AutoResetSetsAreNotStackedButEachReleasesABlockedWaiter) {
    plat::Event* event = plat::event_create(false, false);
    ASSERT_NE(event, nullptr);
    // No waiter: two sets leave one signal.
    plat::event_set(event);
    plat::event_set(event);
    EXPECT_EQ(plat::event_wait(event, 0), plat::WaitResult::Signaled);
    EXPECT_EQ(plat::event_wait(event, 20), plat::WaitResult::TimedOut);
    // Two blocked waiters: two quick sets release both.
    std::atomic<int> released{0};
    // Zero means that the waiter has not yet stored its id, so the poll below does not look it up.
    std::atomic<pid_t> tids[2] = {0, 0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&, i] {
            tids[i] = gettid();
            if (plat::event_wait(event, 10000) == plat::WaitResult::Signaled) ++released;
        });
    // A thread may sleep for a moment before it reaches the wait, so both must be seen asleep in
    // three polls in a row.
    int quiet = 0;
    ASSERT_TRUE(eventually([&] {
        const bool asleep =
            tids[0] != 0 && tids[1] != 0 && thread_state(tids[0]) == 'S' && thread_state(tids[1]) == 'S';
        quiet = asleep ? quiet + 1 : 0;
        return quiet >= 3;
    }));
    // The first set must count for one waiter even if that thread has not run yet. If the second
    // merged with it, one waiter would time out and released would stay at 1.
    plat::event_set(event);
    plat::event_set(event);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 2);
    plat::event_destroy(event);
}

// Both arguments are true here: the event starts set, and a successful wait does not clear it.
// Only the reset makes the next wait time out.
TEST(PlatEvent, ManualResetSetPulseAndReset) {
    plat::Event* event = plat::event_create(true, true);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(plat::event_wait(event, 0), plat::WaitResult::Signaled);
    EXPECT_EQ(plat::event_wait(event, 0), plat::WaitResult::Signaled);  // stays set
    plat::event_reset(event);
    EXPECT_EQ(plat::event_wait(event, 10), plat::WaitResult::TimedOut);
    plat::event_pulse(event);  // nobody waits: nothing remembered
    EXPECT_EQ(plat::event_wait(event, 10), plat::WaitResult::TimedOut);
    plat::event_destroy(event);
}

}  // namespace
