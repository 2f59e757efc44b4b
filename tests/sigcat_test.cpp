// Timers on the library's timer thread and triggers between processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qavkit.h"
#include "thread_waits.h"

// POSIX leaves the declaration of this variable to the program. It is handed to posix_spawn so
// that the helpers get this process's environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using thread_waits::Clock;
using thread_waits::eventually;

// Written by the callback and read by the test thread while timers run, so every field is atomic.
// It lives on the test's stack and must outlast the timers that point to it.
struct Counter {
    std::atomic<int> calls{0};
    std::atomic<int> inside{0};
    std::atomic<int> most_inside{0};
    std::atomic<int> stop_after{0};  // > 0: the callback cleans up its own timer on that call
    // The default value stands for no thread yet.
    std::atomic<std::thread::id> thread{};
    std::atomic<bool> other_thread{false};
    std::atomic<uint32_t> timer_id{0};
};

void count(uint32_t id, void* user_data, void* timer) {
    // user_data is a block that holds a pointer, not the counter itself. The pointer is taken out
    // once at the start, so nothing below depends on the block.
    auto* c = *static_cast<Counter**>(user_data);
    const int now = ++c->inside;
    int most = c->most_inside.load();
    // Raises the maximum without a lock. A failed exchange loads the current value into most, so
    // the loop ends as soon as another thread has stored a value at least as high.
    while (now > most && !c->most_inside.compare_exchange_weak(most, now)) {
    }
    std::thread::id expected{};
    // The first call stores its thread. On later calls the exchange fails and puts the stored id
    // into expected, which is then compared with the running thread.
    if (!c->thread.compare_exchange_strong(expected, std::this_thread::get_id()) &&
        expected != std::this_thread::get_id())
        c->other_thread = true;
    c->timer_id = id;
    // Keeps the call open for a while, so that two callbacks running at once would really overlap
    // and show in most_inside.
    std::this_thread::sleep_for(20ms);
    --c->inside;
    // Counted only after the call has left the inside section, so a test that sees n calls knows
    // that these n are past their measurements.
    const int n = ++c->calls;
    // Comes last because the cleanup releases the timer and its user data. Only the call whose
    // number equals stop_after does this, and 0 never matches since n starts at 1.
    if (c->stop_after.load() == n) T_CleanupTimer(timer);
}

// A timer on counter c; the user data is a block of the library's that holds the pointer.
void* start(Counter* c, uint16_t interval, int32_t repeat, PFN_TimerCallback callback = count) {
    // The block comes from the library's allocator because the timer takes it over and releases it
    // at cleanup. When no timer is made it still belongs to this function, which frees it below.
    auto** data = static_cast<Counter**>(T_MemAlloc(sizeof(Counter*), 1));
    *data = c;
    tagS_TimerStartInfo info{};
    info.callback = callback;
    info.user_data = data;
    info.user_data_size = sizeof(Counter*);
    info.interval = interval;
    // 1 repeats the timer after each interval and 0 lets it fire once.
    info.repeat = repeat;
    void* timer = T_StartupTimer(&info);
    if (timer == nullptr) T_MemFree(data);
    return timer;
}

TEST(SigcatTest, TimerRejectsZeroIntervalAndNoCallback) {
    tagS_TimerStartInfo info{};
    info.callback = count;
    info.interval = 0;
    // Cleared before each attempt, so an error number from an earlier call cannot pass for the one
    // expected here.
    T_ClearError();
    EXPECT_EQ(T_StartupTimer(&info), nullptr);
    EXPECT_EQ(T_GetLastError(), 17400u);
    EXPECT_NE(thread_waits::prompt().find("600"), std::string::npos);
    // The interval is valid this time, so the missing callback is the only reason left for the
    // refusal.
    info.callback = nullptr;
    info.interval = 1;
    T_ClearError();
    EXPECT_EQ(T_StartupTimer(&info), nullptr);
    EXPECT_EQ(T_GetLastError(), 17400u);
    // Cleaning up a null timer is accepted and needs no check by the caller.
    T_CleanupTimer(nullptr);
}

TEST(SigcatTest, PeriodicTimerRunsEverySecond) {
    Counter c;
    // Taken before the timer starts, so the measured time can be too long but not too short.
    const auto begun = Clock::now();
    void* timer = start(&c, 1, 1);
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(eventually([&] { return c.calls.load() >= 3; }, 30s));
    const auto elapsed = Clock::now() - begun;
    T_CleanupTimer(timer);
    // Three calls a second apart cannot come sooner than three seconds after the start.
    EXPECT_GE(elapsed, 2900ms);
    EXPECT_NE(c.timer_id.load(), 0u);
    const int after = c.calls.load();
    // Longer than the one-second interval, so a timer that was still active would fire within it.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(c.calls.load(), after) << "a cleaned-up timer ran again";
}

// The mutex guards calls, which grows on the timer thread. start is written before the timer
// exists and needs no lock.
struct Stamps {
    Clock::time_point start;
    std::vector<Clock::time_point> calls;
    std::mutex m;
};

void stamp(uint32_t, void* user_data, void*) {
    auto* s = *static_cast<Stamps**>(user_data);
    std::lock_guard<std::mutex> hold(s->m);
    s->calls.push_back(Clock::now());
}

TEST(SigcatTest, IntervalOfSecondsCountsSecondEvents) {
    Stamps s;
    auto** data = static_cast<Stamps**>(T_MemAlloc(sizeof(Stamps*), 1));
    *data = &s;
    tagS_TimerStartInfo info{};
    info.callback = stamp;
    info.user_data = data;
    info.interval = 2;
    info.repeat = 1;
    // Set before the startup call, so that the time up to the first callback is not measured too
    // short.
    s.start = Clock::now();
    void* timer = T_StartupTimer(&info);
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(eventually(
        [&] {
            // The timer thread may be adding an entry at this moment, and a vector must not be
            // read while it grows.
            std::lock_guard<std::mutex> hold(s.m);
            return s.calls.size() >= 2;
        },
        30s));
    // After this returns no callback runs any more, so the entries below are read without the
    // mutex.
    T_CleanupTimer(timer);
    // Two events of a second each between calls: never sooner than two seconds apart.
    EXPECT_GE(s.calls[0] - s.start, 1950ms);
    EXPECT_GE(s.calls[1] - s.calls[0], 1950ms);
}

TEST(SigcatTest, CallbacksOfAllTimersRunOneAfterAnotherOnOneThread) {
    // One counter for three timers, so that an overlap between different timers shows as well.
    // Each timer still gets its own user data block from start.
    Counter c;
    void* a = start(&c, 1, 1);
    void* b = start(&c, 1, 1);
    void* d = start(&c, 1, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(d, nullptr);
    // Nine calls in all, about three from each timer, give many chances for an overlap.
    ASSERT_TRUE(eventually([&] { return c.calls.load() >= 9; }, 30s));
    T_CleanupTimer(a);
    T_CleanupTimer(b);
    T_CleanupTimer(d);
    EXPECT_EQ(c.most_inside.load(), 1);
    EXPECT_FALSE(c.other_thread.load());
    // The callbacks do not run on the thread that started the timers.
    EXPECT_NE(c.thread.load(), std::this_thread::get_id());
}

TEST(SigcatTest, OnceOnlyTimerRunsOnce) {
    Counter c;
    void* timer = start(&c, 1, 0);
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(eventually([&] { return c.calls.load() >= 1; }, 30s));
    // More than two further intervals, enough for a wrongly repeated timer to show itself.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(c.calls.load(), 1);
    // A timer that has fired its only call still exists and has to be cleaned up.
    T_CleanupTimer(timer);
}

TEST(SigcatTest, CallbackCleansUpItsOwnTimer) {
    Counter c;
    // Set before the timer starts, so the callback cannot miss it.
    c.stop_after = 2;
    void* timer = start(&c, 1, 1);
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(eventually([&] { return c.calls.load() >= 2; }, 30s));
    std::this_thread::sleep_for(2500ms);
    // The second call ended the timer, so the test has no valid handle left and must not clean it
    // up again.
    EXPECT_EQ(c.calls.load(), 2);
    // The record and its user data are gone (a leak checker would report them otherwise).
}

// Lets a test hold a callback in the middle: entered tells that it runs, and finished that the
// gate has let it go.
struct Blocking {
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    thread_waits::Gate gate;
};

void block(uint32_t, void* user_data, void*) {
    // The order matters: entered before the gate tells the test when to begin, and finished after
    // it shows whether the cleanup waited.
    auto* b = *static_cast<Blocking**>(user_data);
    b->entered = true;
    b->gate.pass();
    b->finished = true;
}

TEST(SigcatTest, CleanupWaitsForARunningCallback) {
    Blocking b;
    auto** data = static_cast<Blocking**>(T_MemAlloc(sizeof(Blocking*), 1));
    *data = &b;
    tagS_TimerStartInfo info{};
    info.callback = block;
    info.user_data = data;
    info.interval = 1;
    info.repeat = 1;
    void* timer = T_StartupTimer(&info);
    ASSERT_NE(timer, nullptr);
    // The cleanup must begin while the callback is running, otherwise there would be nothing to
    // wait for.
    ASSERT_TRUE(eventually([&] { return b.entered.load(); }, 30s));
    std::atomic<bool> cleaned{false};
    std::atomic<bool> finished_when_cleaned{false};
    // The cleanup blocks, so it gets its own thread. The main thread has to stay free to open the
    // gate.
    std::thread cleaner([&] {
        T_CleanupTimer(timer);
        // Read directly after the cleanup returns: if that came before the end of the callback,
        // this would store false.
        finished_when_cleaned = b.finished.load();
        cleaned = true;
    });
    // Gives the cleanup time to return too early. A slow start of the thread cannot make this
    // check fail wrongly.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(cleaned.load());
    // Must come before the join, since the cleaner waits for the callback and the callback waits
    // for the gate.
    b.gate.release();
    cleaner.join();
    EXPECT_TRUE(finished_when_cleaned.load());
}

// ---- triggers ----

pid_t spawn_helper(const std::vector<std::string>& args) {
    const std::string program = std::string(QAV_TEST_HELPER_DIR) + "/sigcat_helper";
    // Holds pointers into program and args, which stay alive until posix_spawn has returned. The
    // casts are needed because argv takes non-const pointers, and the null at the end marks its
    // length.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns an error number directly, so any value other than 0 means that no
    // process was started.
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// The helper's exit status, waiting at most ms; -1 when it did not end in time (it is killed).
int wait_child(pid_t pid, int ms = 30000) {
    // The negative results cannot be mistaken for an exit status, which is 0 to 255: -1 is a
    // timeout, -2 an end by a signal and -3 a failed waitpid.
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        if (r < 0) return -3;
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            // The killed child still has to be collected, or it would stay as a zombie until the
            // tests end.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(2ms);
    }
}

int run_helper(const std::vector<std::string>& args) {
    const pid_t pid = spawn_helper(args);
    // -4 tells a helper that never started from the failures reported by wait_child.
    return pid < 0 ? -4 : wait_child(pid);
}

std::atomic<int> g_trigger_calls{0};
void* g_trigger_seen = nullptr;

void on_trigger(void* data) {
    // Stored before the atomic count goes up, so a thread that has seen the new count also sees
    // this pointer.
    g_trigger_seen = data;
    ++g_trigger_calls;
}

TEST(SigcatTest, TriggerNameCarriesTheProcessIdInHex) {
    ASSERT_NE(T_StartupTrigger(nullptr, nullptr), 0u);
    // The id is written in upper-case hex between T and TR: process 1000 gives the prefix followed
    // by T3E8TR.
    char name[64];
    std::snprintf(name, sizeof name, "%sT%lXTR", T_GetSynobjectPrefix(),
                  static_cast<unsigned long>(getpid()));
    void* event = T_OpenEvent(name, 0);
    EXPECT_NE(event, nullptr) << name;
    // Closed before the trigger is cleaned up, so that a handle held by the test plays no part in
    // the second lookup.
    if (event != nullptr) QavCloseHandle(event);
    T_CleanupTrigger();
    event = T_OpenEvent(name, 0);
    EXPECT_EQ(event, nullptr);
    if (event != nullptr) QavCloseHandle(event);
}

TEST(SigcatTest, AnotherProcessSetsTheTrigger) {
    // Only its address matters: the callback has to receive exactly this pointer.
    int marker = 0;
    g_trigger_calls = 0;
    ASSERT_NE(T_StartupTrigger(on_trigger, &marker), 0u);
    EXPECT_EQ(T_CheckupTrigger(0), 0);
    EXPECT_EQ(T_ExistTrigger(static_cast<uint32_t>(getpid()), 0), 1);
    EXPECT_EQ(run_helper({"exist", std::to_string(getpid())}), 0);
    EXPECT_EQ(run_helper({"activate", std::to_string(getpid())}), 0);
    const auto begun = Clock::now();
    // The callback has already run once when the wait returns. Ending well before the 20 seconds
    // are over shows that the trigger ended the wait.
    EXPECT_EQ(T_WaitForTrigger(20), 1);
    EXPECT_LT(Clock::now() - begun, 15s);
    EXPECT_EQ(g_trigger_calls.load(), 1);
    EXPECT_EQ(g_trigger_seen, &marker);
    // The wait leaves the flag set. An argument of 1 reads the flag and clears it, as the second
    // call shows by returning 0.
    EXPECT_EQ(T_CheckupTrigger(1), 1);
    EXPECT_EQ(T_CheckupTrigger(0), 0);
    T_CleanupTrigger();
    EXPECT_EQ(T_ExistTrigger(static_cast<uint32_t>(getpid()), 0), 0);
}

TEST(SigcatTest, ThisProcessSetsAnotherProcesssTrigger) {
    const pid_t owner = spawn_helper({"own", "30"});
    ASSERT_GT(owner, 0);
    // The helper needs time to make its trigger after the spawn, so the test polls before it sets
    // it.
    ASSERT_TRUE(eventually([&] { return T_ExistTrigger(static_cast<uint32_t>(owner), 0) == 1; }, 20s));
    EXPECT_EQ(T_ActivateTrigger(static_cast<uint32_t>(owner), 0), 1);
    // Exit status 0 is the helper's report that its trigger was set. The wait also collects the
    // process before the last check.
    EXPECT_EQ(wait_child(owner), 0);
    // The owner has gone, and its trigger with it.
    EXPECT_EQ(T_ExistTrigger(static_cast<uint32_t>(owner), 0), 0);
}

TEST(SigcatTest, ProcessWithoutTrigger) {
    const pid_t other = spawn_helper({"own", "0"});
    ASSERT_GT(other, 0);
    // Waits until the helper has ended, so that its process id no longer belongs to an owner of a
    // trigger.
    wait_child(other);
    // A process without a trigger (here: one that is gone), and one with only a handle value.
    EXPECT_EQ(T_ActivateTrigger(static_cast<uint32_t>(other), 0), 0);
    EXPECT_EQ(T_ExistTrigger(static_cast<uint32_t>(other), 0), 0);
    EXPECT_EQ(T_ExistTrigger(static_cast<uint32_t>(getpid()), 12345), 0);
    EXPECT_EQ(T_ExistTrigger(0, 0), 0);
    T_ClearError();
    // Process id 0 is an invalid argument and sets an error, unlike the lookup above it, which
    // simply returns 0.
    EXPECT_EQ(T_ActivateTrigger(0, 0), 0);
    EXPECT_EQ(T_GetLastError(), 17400u);
    EXPECT_NE(thread_waits::prompt().find("602"), std::string::npos);
}

std::atomic<int> g_self_cleanups{0};
void clean_up_own_trigger(void*) {
    // Counted before the cleanup, so the count is already up when the test sees that the trigger
    // has gone.
    ++g_self_cleanups;
    T_CleanupTrigger();
}

TEST(SigcatTest, CallbackCleansUpItsOwnTrigger) {
    g_self_cleanups = 0;
    const auto self = static_cast<uint32_t>(getpid());
    ASSERT_NE(T_StartupTrigger(clean_up_own_trigger, nullptr), 0u);
    EXPECT_EQ(T_ActivateTrigger(self, 0), 1);
    // The activation may return before the callback has run, so the test polls until the trigger
    // has disappeared.
    EXPECT_TRUE(eventually([&] { return T_ExistTrigger(self, 0) == 0; }, 20s));
    EXPECT_EQ(g_self_cleanups.load(), 1);
    // The cleanup also drops the flag, although the trigger had been set.
    EXPECT_EQ(T_CheckupTrigger(0), 0);
    // The trigger is gone for good: a new one can be made and cleaned up as usual.
    ASSERT_NE(T_StartupTrigger(nullptr, nullptr), 0u);
    EXPECT_EQ(T_ExistTrigger(self, 0), 1);
    T_CleanupTrigger();
    EXPECT_EQ(T_ExistTrigger(self, 0), 0);
}

TEST(SigcatTest, StartingTwiceReplacesTheTrigger) {
    g_trigger_calls = 0;
    ASSERT_NE(T_StartupTrigger(nullptr, nullptr), 0u);
    // The second start takes the place of the first, so a single activation gives one call of the
    // new callback.
    ASSERT_NE(T_StartupTrigger(on_trigger, nullptr), 0u);
    EXPECT_EQ(T_ActivateTrigger(static_cast<uint32_t>(getpid()), 0), 1);
    EXPECT_EQ(T_WaitForTrigger(20), 1);
    EXPECT_EQ(g_trigger_calls.load(), 1);
    T_CleanupTrigger();
    // A second cleanup without a trigger is allowed and does nothing.
    T_CleanupTrigger();
    // Without a trigger the wait sleeps and reports the flag.
    EXPECT_EQ(T_WaitForTrigger(0), 0);
}

}  // namespace
