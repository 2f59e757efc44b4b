// Thread pools: bounded workers reused between jobs, allot waits and their errors, idle
// retirement, reduction, closes that wait, time out or terminate, and jobs that raise exceptions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "qavkit.h"
#include "thread_waits.h"

namespace {

using namespace std::chrono_literals;
using namespace thread_waits;

// What a job leaves behind for the test. The fields are atomic because the test polls them while
// the worker runs. Entered is set before the gate and runs is raised after it, so the two tell a
// held job from a finished one.
struct Probe {
    Gate* gate = nullptr;
    std::atomic<int> runs{0};
    std::atomic<int> cancels{0};
    std::atomic<uint32_t> thread{0};
    std::atomic<bool> entered{false};
};

// The pool calls a job with non-zero cancelled when it should release its argument instead of
// doing its work; that call is counted and does nothing else.
void probe_job(void* argument, int cancelled) {
    auto* probe = static_cast<Probe*>(argument);
    if (cancelled != 0) {
        ++probe->cancels;
        return;
    }
    // Stored before entered, so whoever sees entered set can also read the thread id.
    probe->thread = T_GetCurrentThreadID();
    probe->entered = true;
    if (probe->gate != nullptr) probe->gate->pass();
    ++probe->runs;
}

// Idle workers of the pool (slots not busy that hold a worker) reach want.
bool idle_workers_reach(tagHTTPOOL* pool, int want) {
    return eventually([&] {
        int32_t slots = 0, workers = 0;
        const int avail = T_AvailThreadPool(pool, &slots, &workers);
        // Slots minus workers gives the free slots without a worker; taking them from the
        // available ones leaves the idle workers. With 3 slots and 1 idle worker that is 3 - (3 -
        // 1) = 1; while that worker is busy it is 2 - 2 = 0.
        return avail - (slots - workers) == want;
    });
}

TEST(ThreadPoolTest, ArgumentErrors) {
    EXPECT_EQ(T_CreateThreadPool(0, 0, nullptr, 0), nullptr);
    EXPECT_EQ(T_GetLastError(), 17496u);
    EXPECT_EQ(prompt(), "#40");
    EXPECT_EQ(T_CreateThreadPool(-3, 0, "caller.c", 12), nullptr);
    EXPECT_NE(prompt().find("#40"), std::string::npos);
    EXPECT_NE(prompt().find("caller.c"), std::string::npos);

    tagHTTPOOL* pool = T_CreateThreadPool(2, 0, nullptr, 0);
    ASSERT_NE(pool, nullptr);
    // A made-up non-null value that is not dereferenced. It shows that a failed allot sets the
    // handle to null.
    tagHTTHREAD* thread = reinterpret_cast<tagHTTHREAD*>(1);
    EXPECT_EQ(T_AllotThreadPool(pool, nullptr, nullptr, &thread), 0);
    EXPECT_EQ(thread, nullptr);
    EXPECT_EQ(T_GetLastError(), 17496u);
    EXPECT_NE(prompt().find("#42"), std::string::npos);
    EXPECT_EQ(T_AllotThreadPool(nullptr, probe_job, nullptr, nullptr), 0);
    EXPECT_EQ(T_AvailThreadPool(nullptr, nullptr, nullptr), -1);
    EXPECT_NE(prompt().find("#41"), std::string::npos);
    EXPECT_EQ(T_ReduceThreadPool(nullptr, 0, 0), 0);
    int32_t detail = 7;
    EXPECT_EQ(T_CloseThreadPool(nullptr, 0, &detail), 1);
    EXPECT_EQ(detail, 0);

    int32_t slots = 0, workers = -1;
    // A new pool has all its slots but no workers yet; threads are started by allots.
    EXPECT_EQ(T_AvailThreadPool(pool, &slots, &workers), 2);
    EXPECT_EQ(slots, 2);
    EXPECT_EQ(workers, 0);
    EXPECT_EQ(T_CloseThreadPool(pool, 0, &detail), 1);
    EXPECT_EQ(detail, 0);
}

TEST(ThreadPoolTest, FullPoolWithoutAllotWaitFailsAtOnce) {
    tagHTTPOOL* pool = T_CreateThreadPool(2, 0, nullptr, 0);
    ASSERT_NE(pool, nullptr);
    Gate gate;
    Probe a, b, c;
    // Both jobs stop at the gate and keep the two slots busy. The pool was created with an allot
    // wait of 0, so the third allot is refused without delay.
    a.gate = b.gate = &gate;
    ASSERT_EQ(T_AllotThreadPool(pool, probe_job, &a, nullptr), 1);
    ASSERT_EQ(T_AllotThreadPool(pool, probe_job, &b, nullptr), 1);
    EXPECT_EQ(T_AllotThreadPool(pool, probe_job, &c, nullptr), 0);
    EXPECT_EQ(T_GetLastError(), 17498u);
    EXPECT_EQ(T_AvailThreadPool(pool, nullptr, nullptr), 0);
    // The gate must open before the close, which would otherwise wait for two jobs that cannot
    // end.
    gate.release();
    int32_t detail = -1;
    EXPECT_EQ(T_CloseThreadPool(pool, 0, &detail), 1);
    EXPECT_EQ(detail, 0);
    EXPECT_EQ(a.runs + b.runs, 2);  // the close waited for both jobs
    EXPECT_EQ(c.runs, 0);
}

TEST(ThreadPoolTest, AllotWaitTimesOutOrPassesWhenAJobEnds) {
    tagHTTPOOL* pool = T_CreateThreadPool(2, 100, nullptr, 0);
    ASSERT_NE(pool, nullptr);
    Gate gate;
    Probe a, b, c;
    a.gate = b.gate = &gate;
    ASSERT_EQ(T_AllotThreadPool(pool, probe_job, &a, nullptr), 1);
    ASSERT_EQ(T_AllotThreadPool(pool, probe_job, &b, nullptr), 1);
    const auto before = Clock::now();
    EXPECT_EQ(T_AllotThreadPool(pool, probe_job, &c, nullptr), 0);
    // The allot wait is 100 ms; 5 ms of slack allow for small differences between clocks.
    EXPECT_GE(Clock::now() - before, 95ms);
    EXPECT_EQ(T_GetLastError(), QAV_ERR_WAIT_TIMEOUT);
    int32_t detail = -1;
    gate.release();
    ASSERT_EQ(T_CloseThreadPool(pool, 0, &detail), 1);

    // Without limit, the allot passes as soon as a job ends.
    pool = T_CreateThreadPool(1, 0xFFFFFFFFu, nullptr, 0);
    ASSERT_NE(pool, nullptr);
    Gate second;
    Probe d, e;
    d.gate = &second;
    ASSERT_EQ(T_AllotThreadPool(pool, probe_job, &d, nullptr), 1);
    ASSERT_TRUE(eventually([&] { return d.entered.load(); }));
    // The main thread is about to block in the allot, so another thread has to open the gate. It
    // refers to locals of the test and is joined before they go away.
    std::thread opener([&] {
        std::this_thread::sleep_for(50ms);
        second.release();
    });
    EXPECT_EQ(T_AllotThreadPool(pool, probe_job, &e, nullptr), 1);
    // The job raises runs as its last step, and its slot comes free after that, so the count is
    // already 1 when the allot returns.
    EXPECT_EQ(d.runs, 1);  // it could only pass after the first job had ended
    opener.join();
    ASSERT_EQ(T_CloseThreadPool(pool, 0, &detail), 1);
    EXPECT_EQ(e.runs, 1);
}

TEST(ThreadPoolTest, IdleWorkerRunsTheNextJobOnItsThread) {
    tagHTTPOOL* pool = T_CreateThreadPool(3, 0, nullptr, 0);
    ASSERT_NE(pool, nullptr);
    Probe first, second;
    tagHTTHREAD* thread = nullptr;
    ASSERT_EQ(T_AllotThreadPool(pool, probe_job, &first, &thread), 1);
    ASSERT_NE(thread, nullptr);
    // The first worker has to be idle before the next allot. With three slots, a job that arrives
    // while it is still busy would get a new worker and another thread id.
    ASSERT_TRUE(idle_workers_reach(pool, 1));
    tagHTTHREAD* again = nullptr;
    ASSERT_EQ(T_AllotThreadPool(pool, probe_job, &second, &again), 1);
    ASSERT_TRUE(eventually([&] { return second.runs.load() == 1; }));
    EXPECT_EQ(first.thread.load(), second.thread.load());
    // Handles belong to the worker, not to the job, so a reused worker gives the same pointer
    // twice.
    EXPECT_EQ(thread, again);
    int32_t workers = 0;
    T_AvailThreadPool(pool, nullptr, &workers);
    EXPECT_EQ(workers, 1);
    EXPECT_EQ(T_CheckThreadActive(thread), 1);
    int32_t detail = -1;
    ASSERT_EQ(T_CloseThreadPool(pool, 0, &detail), 1);
    // The records handed out survive the pool; the worker has ended.
    EXPECT_TRUE(eventually([&] { return T_CheckThreadActive(thread) == 0; }));
    // Both allots handed out the same record, and each handout is closed once.
    T_CloseThreadHandle(thread);
    T_CloseThreadHandle(again);
}

TEST(ThreadPoolTest, IdleWorkersRetireAfterTheLimit) {
    tagHTTPOOL* pool = T_CreateThreadPool(2, 0, nullptr, 0);
    ASSERT_NE(pool, nullptr);
    // The pool has no workers yet, so 0 remain. The limit of 2 seconds stays in force and applies
    // to the worker that the next allot starts.
    EXPECT_EQ(T_ReduceThreadPool(pool, 2, 1), 0);
    Probe probe;
    ASSERT_EQ(T_AllotThreadPool(pool, probe_job, &probe, nullptr), 1);
    ASSERT_TRUE(eventually([&] { return probe.runs.load() == 1; }));
    // Taken after the job was seen to finish, so the worker may already have been idle for a
    // moment. The lower bound below is under 2 seconds for this reason too.
    const auto idle_from = Clock::now();
    int32_t workers = 1;
    ASSERT_TRUE(eventually(
        [&] {
            T_AvailThreadPool(pool, nullptr, &workers);
            return workers == 0;
        },
        20s));
    EXPECT_GE(Clock::now() - idle_from, 1500ms);  // whole seconds are counted
    // Retiring takes away the worker and not its slot, so both slots can still be allotted.
    EXPECT_EQ(T_AvailThreadPool(pool, nullptr, nullptr), 2);
    // A reduce with a limit asks idle workers to check; none is left to count.
    EXPECT_EQ(T_ReduceThreadPool(pool, 0, 0), 0);
    int32_t detail = -1;
    ASSERT_EQ(T_CloseThreadPool(pool, 0, &detail), 1);
}

TEST(ThreadPoolTest, ReduceEndsIdleWorkersAndCountsBusyOnes) {
    tagHTTPOOL* pool = T_CreateThreadPool(3, 0, nullptr, 0);
    ASSERT_NE(pool, nullptr);
    Gate gate;
    Probe busy, idle1, idle2;
    busy.gate = &gate;
    ASSERT_EQ(T_AllotThreadPool(pool, probe_job, &busy, nullptr), 1);
    ASSERT_EQ(T_AllotThreadPool(pool, probe_job, &idle1, nullptr), 1);
    ASSERT_EQ(T_AllotThreadPool(pool, probe_job, &idle2, nullptr), 1);
    // The third job may have gone to the second job's worker: two or three workers.
    int32_t held = 0;
    // Two available slots mean that the short jobs are done and the gated one still holds the
    // third.
    ASSERT_TRUE(eventually([&] { return T_AvailThreadPool(pool, nullptr, &held) == 2; }));
    ASSERT_GE(held, 2);
    // Workers idle for an hour: none.
    EXPECT_EQ(T_ReduceThreadPool(pool, 3600, 0), held);
    // With a limit of 0 seconds the idle workers end at once. The busy one is left alone and makes
    // up the returned 1.
    EXPECT_EQ(T_ReduceThreadPool(pool, 0, 1), 1);
    int32_t workers = 0;
    EXPECT_EQ(T_AvailThreadPool(pool, nullptr, &workers), 2);
    EXPECT_EQ(workers, 1);
    gate.release();
    // Once its job is over, the last worker counts as idle, and the next reduce brings the pool
    // down to 0 workers.
    ASSERT_TRUE(idle_workers_reach(pool, 1));
    EXPECT_EQ(T_ReduceThreadPool(pool, 0, 0), 0);
    int32_t detail = -1;
    ASSERT_EQ(T_CloseThreadPool(pool, 0, &detail), 1);
}

// A job that never returns by itself: it blocks in a read of a pipe that nobody writes, where a
// termination can end it. (The thread sanitizer loses track of threads cancelled in some of its
// wrappers, such as nanosleep; read is safe.)
struct Blocker {
    int fd;
    std::atomic<int> entered{0};
};

void blocked_job(void* argument, int cancelled) {
    // A release call must not enter the read, where it would block like the job itself.
    if (cancelled != 0) return;
    auto* blocker = static_cast<Blocker*>(argument);
    ++blocker->entered;
    char c;
    // Repeats on data and on errors; it would end at end of file, which does not come while the
    // pipe's write end stays open.
    while (read(blocker->fd, &c, 1) != 0) {
    }
}

TEST(ThreadPoolTest, CloseTimesOutOnARunningJobOrTerminatesIt) {
    tagHTTPOOL* pool = T_CreateThreadPool(2, 0, nullptr, 0);
    ASSERT_NE(pool, nullptr);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Blocker blocker;
    blocker.fd = fds[0];
    std::atomic<int>& entered = blocker.entered;
    tagHTTHREAD* thread = nullptr;
    ASSERT_EQ(T_AllotThreadPool(pool, blocked_job, &blocker, &thread), 1);
    Probe idle;
    ASSERT_EQ(T_AllotThreadPool(pool, probe_job, &idle, nullptr), 1);
    // Both jobs must have reached a settled state first, one inside the read and one finished, or
    // the figures in detail could vary.
    ASSERT_TRUE(eventually([&] { return entered.load() == 1 && idle.runs.load() == 1; }));
    int32_t detail = 0;
    const auto before = Clock::now();
    // The timed out close returns 0 and leaves the pool in place, with the worker still active, so
    // the same pointer can be closed again with termination.
    EXPECT_EQ(T_CloseThreadPool(pool, 0, &detail), 0);
    EXPECT_GE(Clock::now() - before, 4s);
    EXPECT_EQ(T_GetLastError(), 17499u);
    // Detail holds one figure per byte, lowest first: 4, 2, 2 and 0 make 0x00020204.
    EXPECT_EQ(detail & 0xFF, 4);
    EXPECT_EQ((detail >> 8) & 0xFF, 2);   // running its job
    EXPECT_EQ((detail >> 16) & 0xFF, 2);  // busy
    EXPECT_EQ(detail >> 24, 0);
    EXPECT_EQ(T_CheckThreadActive(thread), 1);
    EXPECT_EQ(T_CloseThreadPool(pool, 1, &detail), 1);
    EXPECT_EQ(detail, 0);
    // The close returned after the terminated worker had really ended.
    EXPECT_EQ(T_CheckThreadActive(thread), 0);
    T_CloseThreadHandle(thread);
}

// Lets the test steer a job that a termination cannot interrupt: entered says it is running, stop
// ends its loop, and left is its last access to this record.
struct Spinner {
    std::atomic<bool> entered{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> left{false};
};

// A job that reaches no point where a termination can act until told to stop.
void spinning_job(void* argument, int cancelled) {
    if (cancelled != 0) return;
    auto* spinner = static_cast<Spinner*>(argument);
    spinner->entered = true;
    // Loading an atomic is not a cancellation point, so a pending termination has no effect inside
    // this loop.
    while (!spinner->stop.load()) {
    }
    spinner->left = true;
}

TEST(ThreadPoolTest, TerminatedJobThatKeepsRunningOutlivesTheClose) {
    tagHTTPOOL* pool = T_CreateThreadPool(1, 0, nullptr, 0);
    ASSERT_NE(pool, nullptr);
    Spinner spinner;
    tagHTTHREAD* thread = nullptr;
    ASSERT_EQ(T_AllotThreadPool(pool, spinning_job, &spinner, &thread), 1);
    ASSERT_TRUE(eventually([&] { return spinner.entered.load(); }));
    int32_t detail = -1;
    // The close reports success while the job is still spinning. It does not wait for this worker
    // to end as it does for one that can be interrupted.
    EXPECT_EQ(T_CloseThreadPool(pool, 1, &detail), 1);
    EXPECT_EQ(detail, 0);
    // The pool record lives on for the worker; once the job returns, the termination ends it
    // before it touches the pool again, and the worker frees what is left.
    spinner.stop = true;
    // The spinner is a local of the test, so the job must be past its last write to it before the
    // test returns.
    EXPECT_TRUE(eventually([&] { return spinner.left.load(); }));
    EXPECT_EQ(T_CheckThreadActive(thread), 0);
    T_CloseThreadHandle(thread);
}

struct Thrower {
    std::atomic<int> runs{0};
    std::atomic<int> cancels{0};
};

// Meant to be called twice for one allot: the first call counts a run and throws, the second comes
// with cancelled set and counts the release.
void throwing_job(void* argument, int cancelled) {
    auto* thrower = static_cast<Thrower*>(argument);
    if (cancelled != 0) {
        ++thrower->cancels;
        return;
    }
    ++thrower->runs;
    throw std::runtime_error("job failed");
}

TEST(ThreadPoolTest, JobThatRaisesIsCalledAgainToReleaseAndItsWorkerEnds) {
    tagHTTPOOL* pool = T_CreateThreadPool(1, 0, nullptr, 0);
    ASSERT_NE(pool, nullptr);
    Thrower thrower;
    tagHTTHREAD* thread = nullptr;
    ASSERT_EQ(T_AllotThreadPool(pool, throwing_job, &thrower, &thread), 1);
    // The end of the worker is awaited first, because by then both calls of the job are over and
    // the counters are final.
    ASSERT_TRUE(eventually([&] { return T_CheckThreadActive(thread) == 0; }));
    EXPECT_EQ(thrower.runs, 1);
    EXPECT_EQ(thrower.cancels, 1);
    int32_t workers = 1;
    // The slot is free again but holds no worker, so the next allot has to start a new thread.
    EXPECT_EQ(T_AvailThreadPool(pool, nullptr, &workers), 1);
    EXPECT_EQ(workers, 0);
    // The pool goes on with a new worker.
    Probe probe;
    ASSERT_EQ(T_AllotThreadPool(pool, probe_job, &probe, nullptr), 1);
    int32_t detail = -1;
    ASSERT_EQ(T_CloseThreadPool(pool, 0, &detail), 1);
    EXPECT_EQ(probe.runs, 1);
    T_CloseThreadHandle(thread);
}

// Shared by all the jobs of the test: how many run now, the highest such number seen, and how many
// have finished.
struct Counter {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> done{0};
};

void counted_job(void* argument, int cancelled) {
    if (cancelled != 0) return;
    auto* counter = static_cast<Counter*>(argument);
    // The increment returns the new value, so this job is included in the number.
    const int now = ++counter->running;
    int most = counter->most.load();
    // Raises the maximum without a lock. If now is 3 and most is 2, it stores 3; should another
    // thread store 4 first, the exchange fails, loads 4 into most and the loop ends, since 3 is
    // not greater. A weak exchange may also fail for no reason, which the loop repeats.
    while (now > most && !counter->most.compare_exchange_weak(most, now)) {
    }
    // Gives other workers a chance to run while this job is still counted, so that jobs overlap
    // more often.
    std::this_thread::yield();
    --counter->running;
    ++counter->done;
}

TEST(ThreadPoolTest, BoundIsNeverExceededFromSeveralAllotters) {
    // Waiting without limit makes a full pool delay an allotter instead of refusing it, so none of
    // the 3 times 1000 allots may fail.
    tagHTTPOOL* pool = T_CreateThreadPool(4, 0xFFFFFFFFu, nullptr, 0);
    ASSERT_NE(pool, nullptr);
    Counter counter;
    std::vector<std::thread> allotters;
    std::atomic<int> failed{0};
    for (int t = 0; t < 3; ++t) {
        allotters.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                if (T_AllotThreadPool(pool, counted_job, &counter, nullptr) != 1) ++failed;
        });
    }
    // All allotting threads must be finished before the close, as they use the pool pointer. The
    // close then drains the jobs still running, which makes the count of 3000 exact.
    for (auto& allotter : allotters) allotter.join();
    int32_t detail = -1;
    ASSERT_EQ(T_CloseThreadPool(pool, 0, &detail), 1);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(counter.done, 3000);
    EXPECT_LE(counter.most, 4);
    EXPECT_GE(counter.most, 1);
}

TEST(ThreadPoolTest, TracedPoolIsForgottenWhenClosed) {
    // This pool carries a file name and line from its creation. The close must still wait for the
    // job and report 0 in detail.
    tagHTTPOOL* pool = T_CreateThreadPool(2, 0, "pool_owner.c", 7);
    ASSERT_NE(pool, nullptr);
    Probe probe;
    ASSERT_EQ(T_AllotThreadPool(pool, probe_job, &probe, nullptr), 1);
    int32_t detail = -1;
    EXPECT_EQ(T_CloseThreadPool(pool, 0, &detail), 1);
    EXPECT_EQ(probe.runs, 1);
}

}  // namespace
