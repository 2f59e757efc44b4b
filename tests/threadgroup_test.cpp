// Thread groups: results, tags and errors carried from workers to the collector, one thread per
// job or kept workers, thread callbacks, borrowed pools with routine ids, the saved error, and
// closes that drain, time out or terminate.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qavkit.h"
#include "thread_waits.h"

namespace {

using namespace std::chrono_literals;
using namespace thread_waits;

// One job's orders and its record. The worker writes into it and the result pointer points at its
// value member, so a test must keep it alive until the job is collected or the group closed.
struct Work {
    int value = 0;
    int fail_with = 0;  // non-zero: set this error and return 0
    Gate* gate = nullptr;
    // Zero until the job starts, which lets a test tell a job that was refused from one that ran.
    // It is atomic because a test polls it while workers may still be writing; the two ids below
    // are plain and are read after the job's result has been collected.
    std::atomic<uint32_t> thread{0};
    uint32_t routine_id = 0;
    uint32_t process_id = 0;
};

// Success returns 1 and hands out the address of value; failure returns 0 with an error set on the
// worker and leaves *result untouched. The thread and routine ids are recorded before the gate, so
// a held or failing job has them too.
int work_job(void* argument, void** result) {
    auto* work = static_cast<Work*>(argument);
    work->thread = T_GetCurrentThreadID();
    T_GetThreadRoutineID(&work->routine_id, &work->process_id);
    if (work->gate != nullptr) work->gate->pass();
    if (work->fail_with != 0) {
        T_SetLastError(static_cast<uint32_t>(work->fail_with), "job gave up", nullptr, 0);
        return 0;
    }
    *result = &work->value;
    return 1;
}

// Collects every outstanding job: tag -> result.
std::vector<std::pair<int32_t, void*>> collect_all(tagHTTGROUP* group) {
    // The order of the pairs is the order in which the group hands results over, not the order of
    // allotting, so callers compare sizes or sets.
    std::vector<std::pair<int32_t, void*>> got;
    for (;;) {
        void* result = nullptr;
        int32_t tag = 0;
        EXPECT_EQ(T_WaitThreadGroup(group, 10000, &result, &tag), 1);
        // Tag -1 is the group's sign that nothing is outstanding. It cannot be mistaken for a job,
        // since the allot refuses -1 as a tag.
        if (tag == -1) break;
        got.emplace_back(tag, result);
    }
    return got;
}

// Closes with 0 as second argument, which lets running jobs finish. A want_detail of -1 is for
// groups in which a worker was lost to an exception. Detail starts at 99, so a close that did not
// write it would fail the check.
void close_ok(tagHTTGROUP* group, int32_t want_detail = 0) {
    int32_t detail = 99;
    EXPECT_EQ(T_CloseThreadGroup(group, 0, &detail), 1);
    EXPECT_EQ(detail, want_detail);
}

TEST(ThreadGroupTest, ArgumentErrors) {
    EXPECT_EQ(T_CreateThreadGroup(0, nullptr, nullptr, 1, nullptr, 0), nullptr);
    EXPECT_EQ(T_GetLastError(), 17496u);
    EXPECT_EQ(prompt(), "#43");
    EXPECT_EQ(T_AvailThreadGroup(nullptr, nullptr, nullptr), -1);
    EXPECT_NE(prompt().find("#44"), std::string::npos);
    tagHTTGROUP* group = T_CreateThreadGroup(2, nullptr, nullptr, 1, "owner.c", 3);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(T_AllotThreadGroup(group, nullptr, nullptr, 0), 0);
    EXPECT_NE(prompt().find("#45"), std::string::npos);
    Work work;
    // A tag of -1 would look the same as the wait's "nothing outstanding" answer.
    EXPECT_EQ(T_AllotThreadGroup(group, work_job, &work, -1), 0);
    EXPECT_NE(prompt().find("#45"), std::string::npos);
    int32_t tag = 0;
    // The missing result pointer is refused before the group looks for jobs: with valid pointers
    // the same call on this empty group returns 1.
    EXPECT_EQ(T_WaitThreadGroup(group, 0, nullptr, &tag), 0);
    EXPECT_NE(prompt().find("#46"), std::string::npos);
    EXPECT_EQ(T_ReduceThreadGroup(nullptr, 0, 0), 0);
    // Starts at 5 to show that closing a null group, which counts as success, still writes 0.
    int32_t detail = 5;
    EXPECT_EQ(T_CloseThreadGroup(nullptr, 0, &detail), 1);
    EXPECT_EQ(detail, 0);
    // Nothing outstanding: tag -1 and no result, at once.
    void* result = &work;
    EXPECT_EQ(T_WaitThreadGroup(group, 0, &result, &tag), 1);
    EXPECT_EQ(tag, -1);
    // The pointer was preset to &work, so null shows that the wait cleared it.
    EXPECT_EQ(result, nullptr);
    close_ok(group);
}

// A fourth argument of 0 gives a thread that ends with its job. The test first waits until all
// three threads are gone and then collects, which proves that results do not depend on living
// workers.
TEST(ThreadGroupTest, OneThreadPerJobAndResultsCollectedAfterTheirThreadsEnded) {
    tagHTTGROUP* group = T_CreateThreadGroup(3, nullptr, nullptr, 0, nullptr, 0);
    ASSERT_NE(group, nullptr);
    Work works[3];
    for (int i = 0; i < 3; ++i) {
        works[i].value = 100 + i;
        ASSERT_EQ(T_AllotThreadGroup(group, work_job, &works[i], 10 + i), 1);
    }
    int32_t slots = 0, workers = -1;
    // Nothing is available whether or not the jobs have finished, because a slot stays taken until
    // its result is collected.
    EXPECT_EQ(T_AvailThreadGroup(group, &slots, nullptr), 0);
    EXPECT_EQ(slots, 3);
    // Every worker ends after its job; the results wait in their slots.
    auto task_exists = [](uint32_t tid) {
        // On Linux this directory has one entry per live thread of the process, so a failed access
        // means the thread has ended. It relies on T_GetCurrentThreadID giving the kernel's thread
        // id.
        return access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0;
    };
    // Polls for about 5 seconds at most (1000 times 5 ms). An id of 0 counts as still alive, since
    // that job has not yet recorded its thread.
    for (int tries = 0; tries < 1000; ++tries) {
        bool any = false;
        for (const Work& work : works)
            any = any || work.thread.load() == 0 || task_exists(work.thread.load());
        if (!any) break;
        std::this_thread::sleep_for(5ms);
    }
    for (const Work& work : works) EXPECT_FALSE(task_exists(work.thread.load()));
    EXPECT_EQ(T_AvailThreadGroup(group, nullptr, &workers), 0);
    EXPECT_EQ(workers, 3);  // slots with uncollected results keep their (ended) workers
    auto got = collect_all(group);
    ASSERT_EQ(got.size(), 3u);
    std::set<int32_t> tags;
    for (auto& [tag, result] : got) {
        tags.insert(tag);
        // The tag is the index plus 10, so it leads back to the job's record: tag 11 must come
        // with the address of works[1].value.
        EXPECT_EQ(result, &works[tag - 10].value);
    }
    EXPECT_EQ(tags, (std::set<int32_t>{10, 11, 12}));
    std::set<uint32_t> threads{works[0].thread, works[1].thread, works[2].thread};
    // Three different ids mean that no thread took a second job.
    EXPECT_EQ(threads.size(), 3u);
    EXPECT_EQ(T_AvailThreadGroup(group, nullptr, nullptr), 3);
    close_ok(group);
}

// The group has a single slot, so the second job can go nowhere but to the first one's slot.
// Collecting in between is needed, because an uncollected result would make the second allot fail.
TEST(ThreadGroupTest, KeptWorkerRunsTheNextJobOnItsThread) {
    tagHTTGROUP* group = T_CreateThreadGroup(1, nullptr, nullptr, 1, nullptr, 0);
    ASSERT_NE(group, nullptr);
    Work first, second;
    ASSERT_EQ(T_AllotThreadGroup(group, work_job, &first, 1), 1);
    ASSERT_EQ(collect_all(group).size(), 1u);
    ASSERT_EQ(T_AllotThreadGroup(group, work_job, &second, 2), 1);
    ASSERT_EQ(collect_all(group).size(), 1u);
    EXPECT_EQ(first.thread.load(), second.thread.load());
    int32_t workers = 0;
    EXPECT_EQ(T_AvailThreadGroup(group, nullptr, &workers), 1);
    EXPECT_EQ(workers, 1);
    // The idle worker ends but its slot stays: the group still offers 1 while the worker count
    // drops from 1 to 0.
    EXPECT_EQ(T_ReduceThreadGroup(group, 0, 0), 0);
    EXPECT_EQ(T_AvailThreadGroup(group, nullptr, &workers), 1);
    EXPECT_EQ(workers, 0);
    close_ok(group);
}

TEST(ThreadGroupTest, FailedJobRaisesItsErrorOnTheCollector) {
    tagHTTGROUP* group = T_CreateThreadGroup(2, nullptr, nullptr, 1, nullptr, 0);
    ASSERT_NE(group, nullptr);
    Work failing;
    failing.fail_with = 17402;
    ASSERT_EQ(T_AllotThreadGroup(group, work_job, &failing, 7), 1);
    void* result = &failing;
    int32_t tag = 0;
    // With the collector's own error cleared, the 17402 read below can come from nowhere but the
    // wait.
    T_ClearError();
    // The wait itself succeeds although the job failed. The failure shows in the null result and
    // in the error raised on the calling thread.
    ASSERT_EQ(T_WaitThreadGroup(group, 10000, &result, &tag), 1);
    EXPECT_EQ(tag, 7);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(T_GetLastError(), 17402u);
    EXPECT_EQ(prompt(), "job gave up");
    // A later success leaves the collector's error alone.
    Work fine;
    ASSERT_EQ(T_AllotThreadGroup(group, work_job, &fine, 8), 1);
    // The 17402 from the first wait is still set here and would hide whether the second wait
    // raised anything.
    T_ClearError();
    ASSERT_EQ(T_WaitThreadGroup(group, 10000, &result, &tag), 1);
    EXPECT_EQ(tag, 8);
    EXPECT_EQ(result, &fine.value);
    EXPECT_EQ(T_GetLastError(), 0u);
    close_ok(group);
}

// The gate keeps tag 1 running while tag 2 finishes, so one slot holds a running job and the other
// a finished, uncollected one. Both count as taken.
TEST(ThreadGroupTest, FullGroupFailsAtOnceAndAvailCountsUncollectedJobs) {
    tagHTTGROUP* group = T_CreateThreadGroup(2, nullptr, nullptr, 1, nullptr, 0);
    ASSERT_NE(group, nullptr);
    Gate gate;
    Work running, done, extra;
    running.gate = &gate;
    ASSERT_EQ(T_AllotThreadGroup(group, work_job, &running, 1), 1);
    ASSERT_EQ(T_AllotThreadGroup(group, work_job, &done, 2), 1);
    EXPECT_EQ(T_AvailThreadGroup(group, nullptr, nullptr), 0);
    const auto before = Clock::now();
    EXPECT_EQ(T_AllotThreadGroup(group, work_job, &extra, 3), 0);
    EXPECT_EQ(T_GetLastError(), 17479u);
    EXPECT_LT(Clock::now() - before, 2s);  // no waiting
    // The finished one is collected first; the running one times out a short wait.
    void* result = nullptr;
    int32_t tag = 0;
    ASSERT_EQ(T_WaitThreadGroup(group, 10000, &result, &tag), 1);
    // Tag 2 was allotted later but is the one that can finish while the gate is shut.
    EXPECT_EQ(tag, 2);
    EXPECT_EQ(T_AvailThreadGroup(group, nullptr, nullptr), 1);
    // A timed out wait does not lose the job: it stays outstanding and is collected by the next
    // wait, after the gate opens.
    EXPECT_EQ(T_WaitThreadGroup(group, 50, &result, &tag), 0);
    EXPECT_EQ(T_GetLastError(), QAV_ERR_WAIT_TIMEOUT);
    gate.release();
    ASSERT_EQ(T_WaitThreadGroup(group, 10000, &result, &tag), 1);
    EXPECT_EQ(tag, 1);
    EXPECT_EQ(T_AvailThreadGroup(group, nullptr, nullptr), 2);
    close_ok(group);
}

// Shared by the test and the group's workers, hence the atomic counters. The two plain settings
// are set before the group is created and not changed afterwards. It must outlive the group, since
// the end callback writes to it.
struct Callbacks {
    std::atomic<int> starts{0};
    std::atomic<int> ends{0};
    int refuse = 0;      // 1: refuse to start; 2: refuse with an error of its own
    bool raise = false;  // raise an exception at the end
};

// Runs on the worker: non-zero starting means the thread begins, zero that it ends. Returning 0 at
// the start refuses the worker, and the start is counted even then.
int callback(void* argument, int starting) {
    auto* c = static_cast<Callbacks*>(argument);
    if (starting == 0) {
        ++c->ends;
        if (c->raise) throw std::runtime_error("end callback failed");
        return 1;
    }
    ++c->starts;
    if (c->refuse == 2) T_SetLastError(17403, "no resources", nullptr, 0);
    return c->refuse != 0 ? 0 : 1;
}

TEST(ThreadGroupTest, ThreadCallbackFramesEachWorkerAndItsRefusalFailsTheJob) {
    Callbacks calls;
    tagHTTGROUP* group = T_CreateThreadGroup(2, callback, &calls, 1, nullptr, 0);
    ASSERT_NE(group, nullptr);
    Work a, b;
    ASSERT_EQ(T_AllotThreadGroup(group, work_job, &a, 1), 1);
    ASSERT_EQ(T_AllotThreadGroup(group, work_job, &b, 2), 1);
    EXPECT_EQ(collect_all(group).size(), 2u);
    close_ok(group);
    // Starts may be 1 or 2, since a kept worker that has finished the first job could be given the
    // second. The counters are compared after the close, when the workers have made their end
    // calls.
    EXPECT_GE(calls.starts, 1);
    EXPECT_EQ(calls.starts, calls.ends);

    for (const int refuse : {1, 2}) {
        Callbacks refusing;
        refusing.refuse = refuse;
        group = T_CreateThreadGroup(1, callback, &refusing, 1, nullptr, 0);
        ASSERT_NE(group, nullptr);
        Work never;
        // The allot still succeeds, because the refusal happens later on the worker. The collector
        // learns of it through tag 4, a null result and an error.
        ASSERT_EQ(T_AllotThreadGroup(group, work_job, &never, 4), 1);
        void* result = &never;
        int32_t tag = 0;
        T_ClearError();
        ASSERT_EQ(T_WaitThreadGroup(group, 10000, &result, &tag), 1);
        EXPECT_EQ(tag, 4);
        EXPECT_EQ(result, nullptr);
        // The group supplies 17478 when the callback refuses without a word; an error set by the
        // callback itself, 17403 here, is passed on instead.
        EXPECT_EQ(T_GetLastError(), refuse == 1 ? 17478u : 17403u);
        EXPECT_EQ(never.thread.load(), 0u);  // the job never ran
        close_ok(group);
    }
}

int throwing_job(void*, void**) { throw std::runtime_error("job failed"); }

TEST(ThreadGroupTest, RaisingJobOrCallbackFailsTheWorkerAndTheClose) {
    tagHTTGROUP* group = T_CreateThreadGroup(1, nullptr, nullptr, 1, nullptr, 0);
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(T_AllotThreadGroup(group, throwing_job, nullptr, 3), 1);
    void* result = nullptr;
    int32_t tag = 0;
    // An exception in a job is caught by the group and reported like a failed job: the wait
    // returns 1 with the job's tag, and 17482 is raised on the collector.
    ASSERT_EQ(T_WaitThreadGroup(group, 10000, &result, &tag), 1);
    EXPECT_EQ(tag, 3);
    EXPECT_EQ(T_GetLastError(), 17482u);
    // The group goes on with a new worker.
    Work fine;
    ASSERT_EQ(T_AllotThreadGroup(group, work_job, &fine, 4), 1);
    ASSERT_EQ(T_WaitThreadGroup(group, 10000, &result, &tag), 1);
    EXPECT_EQ(tag, 4);
    // The close succeeds, but detail stays -1 for the worker lost earlier, even though the job
    // after it went well.
    close_ok(group, -1);

    Callbacks raising;
    raising.raise = true;
    // With 0 as fourth argument the worker ends right after its job, so the exception from the end
    // callback arrives with that job's collection. The job itself succeeded, yet the wait raises
    // 17481.
    group = T_CreateThreadGroup(1, callback, &raising, 0, nullptr, 0);
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(T_AllotThreadGroup(group, work_job, &fine, 5), 1);
    ASSERT_EQ(T_WaitThreadGroup(group, 10000, &result, &tag), 1);
    EXPECT_EQ(tag, 5);
    EXPECT_EQ(T_GetLastError(), 17481u);
    close_ok(group, -1);
}

TEST(ThreadGroupTest, BorrowedPoolThreadsTakeTheGroupsRoutineIds) {
    tagHTTPOOL* pool = T_CreateThreadPool(4, 0, nullptr, 0);
    ASSERT_NE(pool, nullptr);
    tagHTTGROUP* group = T_CreateThreadGroup(2, nullptr, nullptr, 1, nullptr, 0);
    ASSERT_NE(group, nullptr);
    // Must come before the first job, as the group takes these settings while it has no workers.
    // Its jobs then report routine id 5 and process id 77 and run on the pool's threads.
    T_CustomThreadGroup(group, 5, 77, pool);
    Work works[4];
    // Round 0 uses records and tags 0 and 1, round 1 uses 2 and 3. The group has two slots, so the
    // first round must be collected before the second; the second shows that kept workers hold on
    // to their ids.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(T_AllotThreadGroup(group, work_job, &works[2 * round], 2 * round), 1);
        ASSERT_EQ(T_AllotThreadGroup(group, work_job, &works[2 * round + 1], 2 * round + 1), 1);
        EXPECT_EQ(collect_all(group).size(), 2u);
    }
    for (const Work& work : works) {
        EXPECT_EQ(work.routine_id, 5u);
        EXPECT_EQ(work.process_id, 77u);
    }
    int32_t pool_workers = 0;
    // All jobs are collected by now, yet two of the four pool slots are busy: a kept group worker
    // occupies its pool thread between jobs as well.
    EXPECT_EQ(T_AvailThreadPool(pool, nullptr, &pool_workers), 2);  // two run the group's workers
    EXPECT_EQ(pool_workers, 2);
    // Customising a group that has workers changes nothing.
    T_CustomThreadGroup(group, 9, 9, nullptr);
    Work later;
    ASSERT_EQ(T_AllotThreadGroup(group, work_job, &later, 9), 1);
    EXPECT_EQ(collect_all(group).size(), 1u);
    EXPECT_EQ(later.routine_id, 5u);
    // The group goes before the pool, since its workers are jobs of that pool and a pool close
    // waits for running jobs.
    close_ok(group);
    int32_t detail = -1;
    // The pool's threads are idle again once the group's workers have left them.
    int available = 0;
    for (int i = 0; i < 1000 && (available = T_AvailThreadPool(pool, nullptr, nullptr)) != 4; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(available, 4);
    EXPECT_EQ(T_CloseThreadPool(pool, 0, &detail), 1);
    EXPECT_EQ(detail, 0);
}

TEST(ThreadGroupTest, FullBorrowedPoolFallsBackToOwnThreads) {
    tagHTTPOOL* pool = T_CreateThreadPool(1, 0, nullptr, 0);
    ASSERT_NE(pool, nullptr);
    tagHTTGROUP* group = T_CreateThreadGroup(3, nullptr, nullptr, 0, nullptr, 0);
    ASSERT_NE(group, nullptr);
    // Process id 0 leaves the jobs reporting the real process id, as checked below.
    T_CustomThreadGroup(group, -1, 0, pool);
    Gate gate;
    Work works[3];
    for (int i = 0; i < 3; ++i) {
        // Holding all three jobs at once stops the pool's one thread from serving them in turn, so
        // at least two have to run on threads of the group's own.
        works[i].gate = &gate;
        ASSERT_EQ(T_AllotThreadGroup(group, work_job, &works[i], i), 1);
    }
    gate.release();
    EXPECT_EQ(collect_all(group).size(), 3u);
    for (const Work& work : works) EXPECT_EQ(work.process_id, T_GetCurrentProcessID());
    close_ok(group);
    int32_t detail = -1;
    EXPECT_EQ(T_CloseThreadPool(pool, 0, &detail), 1);
}

// The second argument selects the action: 1 stores the caller's current error in the group, 0
// raises the stored one on the caller, -1 clears it. The third is an error code to leave out, with
// 0 for none.
TEST(ThreadGroupTest, SavedErrorIsStoredRaisedAndCleared) {
    tagHTTGROUP* group = T_CreateThreadGroup(1, nullptr, nullptr, 1, nullptr, 0);
    ASSERT_NE(group, nullptr);
    T_SetLastFileError(17402, "disk file", nullptr, 0);
    T_ErrorThreadGroup(group, 1, 0);
    T_ClearError();
    T_ErrorThreadGroup(group, 0, 17402);  // ignored code: not raised
    EXPECT_EQ(T_GetLastError(), 0u);
    T_ErrorThreadGroup(group, 0, 0);
    EXPECT_EQ(T_GetLastError(), 17402u);
    EXPECT_EQ(prompt(), "disk file");
    EXPECT_EQ(T_ExistError(0, 1), 1);
    T_SetLastError(17403, "other", nullptr, 0);
    T_ErrorThreadGroup(group, 1, 17403);  // ignored code: not stored
    T_ErrorThreadGroup(group, -1, 0);
    T_ClearError();
    T_ErrorThreadGroup(group, 0, 0);
    EXPECT_EQ(T_GetLastError(), 0u);
    // The close keeps the caller's error.
    T_SetLastError(17405, "before close", nullptr, 0);
    close_ok(group);
    EXPECT_EQ(T_GetLastError(), 17405u);
    EXPECT_EQ(prompt(), "before close");
}

// Holds the read end of a pipe; entered tells the test that the worker is inside the job.
struct Blocker {
    int fd;
    std::atomic<int> entered{0};
};

// Blocks in a read of a pipe that nobody writes, where a termination can end it.
int blocked_job(void* argument, void**) {
    auto* blocker = static_cast<Blocker*>(argument);
    ++blocker->entered;
    char c;
    // Data or a failed read keeps the loop going and only end of file would leave it, which cannot
    // come while the write end is open. A read is a point where POSIX thread cancellation can act.
    while (read(blocker->fd, &c, 1) != 0) {
    }
    return 1;
}

TEST(ThreadGroupTest, CloseTimesOutOnARunningJobOrTerminatesIt) {
    tagHTTGROUP* group = T_CreateThreadGroup(2, nullptr, nullptr, 1, nullptr, 0);
    ASSERT_NE(group, nullptr);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Blocker blocker;
    blocker.fd = fds[0];
    ASSERT_EQ(T_AllotThreadGroup(group, blocked_job, &blocker, 1), 1);
    Work uncollected;
    ASSERT_EQ(T_AllotThreadGroup(group, work_job, &uncollected, 2), 1);
    // Without this wait the close could find the worker still starting, and the state in detail
    // would differ.
    for (int i = 0; i < 1000 && blocker.entered.load() == 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(blocker.entered.load(), 1);
    int32_t detail = 0;
    const auto before = Clock::now();
    // Without termination the close gives up after several seconds and returns 0. The group stays
    // valid, which the second close depends on.
    EXPECT_EQ(T_CloseThreadGroup(group, 0, &detail), 0);
    EXPECT_GE(Clock::now() - before, 4s);
    EXPECT_EQ(T_GetLastError(), 17480u);
    // Detail packs small numbers into bytes, lowest first. The three read here, 5, 3 and 2, make
    // up 0x020305 in the low 24 bits.
    EXPECT_EQ(detail & 0xFF, 5);
    EXPECT_EQ((detail >> 8) & 0xFF, 3);   // in its job
    EXPECT_EQ((detail >> 16) & 0xFF, 2);  // assigned
    EXPECT_EQ(T_CloseThreadGroup(group, 1, &detail), 1);
    EXPECT_EQ(detail, 0);
}

}  // namespace
