// Thread flows: items through the stages in order, one per stage at a time, each done, dropped or
// released exactly once; parking at the end of input and resuming, pauses, restarts, failing and
// raising stage functions, busy starts, borrowed pools and closes that time out or terminate.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qavkit.h"
#include "thread_waits.h"

namespace {

using namespace std::chrono_literals;
using namespace thread_waits;

constexpr int kStages = 3;

// The context of a test flow: what stage 0 makes and what happens to each item.
struct Feed {
    tagHTTFLOW* flow = nullptr;
    std::atomic<int> made{0};
    int batch = 0;                  // > 0: park after each batch of this many items; 0: endless
    int fail_at = 0;                // stage 1 fails on this item (-1 returned after setting 17402)
    int raise_at = 0;               // stage 1 raises an exception on this item
    int drop_every = 0;             // stage 1 drops every item divisible by this
    std::atomic<bool> hold{false};  // stage 1 spins while set
    std::atomic<bool> at_stage1{false};
    std::mutex m;
    std::vector<int> done;
    std::atomic<int> dropped{0};
    std::atomic<int> released{0};
    std::atomic<int> overlaps{0};
    std::atomic<bool> busy[kStages] = {};
    uint32_t routine_id = 0, process_id = 0;

    int settled() {
        std::lock_guard<std::mutex> lock(m);
        return static_cast<int>(done.size()) + dropped + released;
    }
};

// An item: its number and its feed.
struct Item {
    int value;
    Feed* feed;
};

int stage_function(void* item, void** next, int32_t* stage) {
    if (*stage < 0) {  // release of an item that will not be processed
        auto* value = static_cast<Item*>(item);
        ++value->feed->released;
        delete value;
        return 1;
    }
    const int32_t s = *stage;
    Feed* feed = s == 0 ? static_cast<Feed*>(item) : static_cast<Item*>(item)->feed;
    if (feed->busy[s].exchange(true)) ++feed->overlaps;
    // The stage's counter is odd while this call is in progress.
    if ((T_CheckThreadFlow(feed->flow, s, nullptr, nullptr, nullptr) & 1) == 0) ++feed->overlaps;
    {
        std::lock_guard<std::mutex> lock(feed->m);
        T_GetThreadRoutineID(&feed->routine_id, &feed->process_id);
    }
    int result = 1;
    if (s == 0) {
        auto* value = new Item{++feed->made, feed};
        *next = value;
        if (feed->batch > 0 && value->value % feed->batch == 0) *stage = -1;
    } else {
        auto* value = static_cast<Item*>(item);
        if (s == 1) {
            feed->at_stage1 = true;
            while (feed->hold.load()) std::this_thread::yield();
            if (value->value == feed->fail_at) {
                T_SetLastError(17402, "stage failed", nullptr, 0);
                result = -1;
            } else if (value->value == feed->raise_at) {
                feed->busy[s] = false;
                delete value;
                throw std::runtime_error("stage raised");
            } else if (feed->drop_every > 0 && value->value % feed->drop_every == 0) {
                ++feed->dropped;
                delete value;
                result = 0;
            } else {
                *next = value;  // passed on as it is
            }
        } else {
            std::lock_guard<std::mutex> lock(feed->m);
            feed->done.push_back(value->value);
            delete value;
        }
        if (result < 0) delete value;
    }
    feed->busy[s] = false;
    return result;
}

void close_ok(tagHTTFLOW* flow, int32_t want_detail = 0) {
    int32_t detail = 99;
    EXPECT_EQ(T_CloseThreadFlow(flow, 0, &detail), 1);
    EXPECT_EQ(detail, want_detail);
}

int32_t idle_of(tagHTTFLOW* flow) {
    int32_t idle = -1;
    T_CheckThreadFlow(flow, 0, nullptr, &idle, nullptr);
    return idle;
}

TEST(ThreadFlowTest, ArgumentErrors) {
    EXPECT_EQ(T_CreateThreadFlow(1, nullptr, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(T_GetLastError(), 17496u);
    EXPECT_EQ(prompt(), "#47");
    EXPECT_EQ(T_StartThreadFlow(nullptr, stage_function, nullptr, nullptr), 0);
    EXPECT_NE(prompt().find("#48"), std::string::npos);
    int32_t error = 5;
    EXPECT_EQ(T_PauseThreadFlow(nullptr, 1, 0, &error), 0);
    EXPECT_EQ(error, 0);
    EXPECT_NE(prompt().find("#49"), std::string::npos);
    int32_t stages = 9, idle = 9;
    EXPECT_EQ(T_CheckThreadFlow(nullptr, 0, &stages, &idle, &error), 0u);
    EXPECT_EQ(stages, 0);
    int32_t detail = 3;
    EXPECT_EQ(T_CloseThreadFlow(nullptr, 0, &detail), 1);
    EXPECT_EQ(detail, 0);
    tagHTTFLOW* flow = T_CreateThreadFlow(2, nullptr, nullptr, "owner.c", 9);
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(T_StartThreadFlow(flow, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(T_CheckThreadFlow(flow, 0, &stages, &idle, nullptr), 0u);
    EXPECT_EQ(stages, 2);
    EXPECT_EQ(idle, 1);  // not started
    EXPECT_EQ(T_CheckThreadFlow(flow, 2, nullptr, nullptr, nullptr), 0u);
    close_ok(flow);
}

struct Lifecycle {
    std::atomic<int> starts{0};
    std::atomic<int> ends{0};
    bool refuse = false;
};

int flow_callback(void* argument, int starting) {
    auto* life = static_cast<Lifecycle*>(argument);
    if (starting == 0) {
        ++life->ends;
        return 1;
    }
    ++life->starts;
    if (life->refuse) {
        T_SetLastError(17403, "no start", nullptr, 0);
        return 0;
    }
    return 1;
}

TEST(ThreadFlowTest, ItemsLeaveInOrderAndTheFlowParksAndResumes) {
    Feed feed;
    feed.batch = 10;
    feed.drop_every = 4;
    Lifecycle life;
    tagHTTFLOW* flow = T_CreateThreadFlow(kStages, flow_callback, &life, nullptr, 0);
    ASSERT_NE(flow, nullptr);
    feed.flow = flow;
    ASSERT_EQ(T_StartThreadFlow(flow, stage_function, &feed, nullptr), 1);
    ASSERT_TRUE(eventually([&] { return feed.settled() == 10 && idle_of(flow) == 1; }));
    {
        std::lock_guard<std::mutex> lock(feed.m);
        EXPECT_EQ(feed.done, (std::vector<int>{1, 2, 3, 5, 6, 7, 9, 10}));
    }
    EXPECT_TRUE(eventually([&] { return life.starts.load() == kStages; }));
    EXPECT_EQ(feed.made, 10);  // parked after the tenth item
    EXPECT_EQ(T_CheckThreadFlow(flow, 0, nullptr, nullptr, nullptr), 20u);

    // Resumed with the same function: the same workers go on with the next batch.
    ASSERT_EQ(T_StartThreadFlow(flow, stage_function, &feed, nullptr), 1);
    ASSERT_TRUE(eventually([&] { return feed.settled() == 20 && idle_of(flow) == 1; }));
    {
        std::lock_guard<std::mutex> lock(feed.m);
        ASSERT_EQ(feed.done.size(), 15u);
        for (size_t i = 1; i < feed.done.size(); ++i) EXPECT_LT(feed.done[i - 1], feed.done[i]);
    }
    EXPECT_EQ(life.starts, kStages);  // no new workers
    EXPECT_EQ(life.ends, 0);
    EXPECT_EQ(feed.made, 20);
    EXPECT_EQ(feed.overlaps, 0);
    EXPECT_EQ(feed.released, 0);
    close_ok(flow);
}

TEST(ThreadFlowTest, PauseHoldsEveryStageUntilStartReleasesThem) {
    Feed feed;  // endless input
    tagHTTFLOW* flow = T_CreateThreadFlow(kStages, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(flow, nullptr);
    feed.flow = flow;
    ASSERT_EQ(T_StartThreadFlow(flow, stage_function, &feed, nullptr), 1);
    ASSERT_TRUE(eventually([&] { return feed.settled() > 50; }));
    EXPECT_EQ(T_PauseThreadFlow(flow, 1, 0, nullptr), 1);
    EXPECT_EQ(T_PauseThreadFlow(flow, 1, 0, nullptr), 1);  // already paused
    EXPECT_EQ(idle_of(flow), 1);
    uint32_t calls[kStages];
    for (int s = 0; s < kStages; ++s) {
        calls[s] = T_CheckThreadFlow(flow, s, nullptr, nullptr, nullptr);
        EXPECT_EQ(calls[s] & 1, 0u);
    }
    const int settled = feed.settled();
    std::this_thread::sleep_for(50ms);
    for (int s = 0; s < kStages; ++s)
        EXPECT_EQ(T_CheckThreadFlow(flow, s, nullptr, nullptr, nullptr), calls[s]);
    EXPECT_EQ(feed.settled(), settled);
    ASSERT_EQ(T_StartThreadFlow(flow, stage_function, &feed, nullptr), 1);
    EXPECT_EQ(idle_of(flow), 0);
    ASSERT_TRUE(eventually([&] { return feed.settled() > settled + 50; }));
    // A stopping pause ends the workers; every item made is done or released.
    int32_t error = 7;
    EXPECT_EQ(T_PauseThreadFlow(flow, 1, 1, &error), 1);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(idle_of(flow), 1);
    EXPECT_TRUE(eventually([&] { return feed.settled() == feed.made.load(); }));
    EXPECT_EQ(feed.overlaps, 0);
    {
        std::lock_guard<std::mutex> lock(feed.m);
        for (size_t i = 1; i < feed.done.size(); ++i) EXPECT_LT(feed.done[i - 1], feed.done[i]);
    }
    // Started again after the stop: new workers.
    ASSERT_EQ(T_StartThreadFlow(flow, stage_function, &feed, nullptr), 1);
    const int before = feed.settled();
    ASSERT_TRUE(eventually([&] { return feed.settled() > before + 10; }));
    close_ok(flow);
    EXPECT_EQ(feed.settled(), feed.made.load());
}

TEST(ThreadFlowTest, StartWhileItemsAreInMiddleStagesIsRefused) {
    Feed feed;
    feed.hold = true;
    tagHTTFLOW* flow = T_CreateThreadFlow(kStages, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(flow, nullptr);
    feed.flow = flow;
    ASSERT_EQ(T_StartThreadFlow(flow, stage_function, &feed, nullptr), 1);
    ASSERT_TRUE(eventually([&] { return feed.at_stage1.load(); }));
    EXPECT_EQ(T_StartThreadFlow(flow, stage_function, &feed, nullptr), 0);
    EXPECT_EQ(T_GetLastError(), 17912u);
    feed.hold = false;
    close_ok(flow);
    EXPECT_EQ(feed.settled(), feed.made.load());
}

TEST(ThreadFlowTest, FailingStageStopsTheFlowAndItsErrorIsRaised) {
    Feed feed;
    feed.fail_at = 5;
    tagHTTFLOW* flow = T_CreateThreadFlow(kStages, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(flow, nullptr);
    feed.flow = flow;
    ASSERT_EQ(T_StartThreadFlow(flow, stage_function, &feed, nullptr), 1);
    int32_t error = 0;
    ASSERT_TRUE(eventually([&] {
        T_CheckThreadFlow(flow, 0, nullptr, nullptr, &error);
        return error != 0;
    }));
    EXPECT_EQ(error, 1);
    EXPECT_EQ(T_GetLastError(), 17402u);
    EXPECT_EQ(prompt(), "stage failed");
    // The pause sees the failure and stops the flow.
    T_ClearError();
    EXPECT_EQ(T_PauseThreadFlow(flow, 0, 0, &error), 1);
    EXPECT_EQ(error, 1);
    EXPECT_EQ(T_GetLastError(), 17402u);
    {
        std::lock_guard<std::mutex> lock(feed.m);
        EXPECT_EQ(feed.done, (std::vector<int>{1, 2, 3, 4}));
    }
    // Item 5 failed (freed by its stage); every other item made is done or released.
    EXPECT_EQ(feed.settled() + 1, feed.made.load());
    close_ok(flow);
}

TEST(ThreadFlowTest, RaisingStageFailsTheWorkerAndTheClose) {
    Feed feed;
    feed.raise_at = 3;
    tagHTTFLOW* flow = T_CreateThreadFlow(kStages, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(flow, nullptr);
    feed.flow = flow;
    ASSERT_EQ(T_StartThreadFlow(flow, stage_function, &feed, nullptr), 1);
    int32_t error = 0;
    ASSERT_TRUE(eventually([&] {
        T_CheckThreadFlow(flow, 0, nullptr, nullptr, &error);
        return error != 0;
    }));
    EXPECT_EQ(error, -1);
    EXPECT_EQ(T_GetLastError(), 17911u);
    close_ok(flow, -1);
    EXPECT_EQ(feed.settled() + 1, feed.made.load());  // item 3 went with its exception
}

TEST(ThreadFlowTest, BorrowedPoolAndThreadCallbacks) {
    tagHTTPOOL* pool = T_CreateThreadPool(kStages, 0, nullptr, 0);
    ASSERT_NE(pool, nullptr);
    Lifecycle life;
    tagHTTFLOW* flow = T_CreateThreadFlow(kStages, flow_callback, &life, nullptr, 0);
    ASSERT_NE(flow, nullptr);
    T_CustomThreadFlow(flow, 3, 88, pool);
    Feed feed;
    feed.batch = 6;
    feed.flow = flow;
    ASSERT_EQ(T_StartThreadFlow(flow, stage_function, &feed, nullptr), 1);
    ASSERT_TRUE(eventually([&] { return feed.settled() == 6 && idle_of(flow) == 1; }));
    int32_t workers = 0;
    EXPECT_EQ(T_AvailThreadPool(pool, nullptr, &workers), 0);  // every pool thread runs a worker
    EXPECT_EQ(workers, kStages);
    {
        std::lock_guard<std::mutex> lock(feed.m);
        EXPECT_EQ(feed.routine_id, 3u);
        EXPECT_EQ(feed.process_id, 88u);
    }
    close_ok(flow);
    EXPECT_EQ(life.starts, kStages);
    EXPECT_EQ(life.ends, kStages);
    int32_t detail = -1;
    EXPECT_EQ(T_CloseThreadPool(pool, 0, &detail), 1);

    // Workers that refuse to start: the start fails with their error.
    Lifecycle refusing;
    refusing.refuse = true;
    flow = T_CreateThreadFlow(2, flow_callback, &refusing, nullptr, 0);
    ASSERT_NE(flow, nullptr);
    Feed unused;
    unused.flow = flow;
    ASSERT_EQ(T_StartThreadFlow(flow, stage_function, &unused, nullptr), 1);
    int32_t error = 0;
    ASSERT_TRUE(eventually([&] {
        T_CheckThreadFlow(flow, 0, nullptr, nullptr, &error);
        return error != 0;
    }));
    EXPECT_EQ(error, 1);
    EXPECT_EQ(T_GetLastError(), 17403u);
    EXPECT_EQ(unused.made, 0);
    close_ok(flow);
}

struct Blocked {
    int fd;
    std::atomic<bool> entered{false};
};

// Stage 1 blocks in a read of a pipe that nobody writes, where a termination can end it.
int blocking_stage(void* item, void** next, int32_t* stage) {
    auto* blocked = static_cast<Blocked*>(item);
    if (*stage == 0) {
        *next = blocked;
        return 1;
    }
    if (*stage == 1) {
        blocked->entered = true;
        char c;
        while (read(blocked->fd, &c, 1) != 0) {
        }
    }
    return 1;
}

TEST(ThreadFlowTest, CloseTimesOutOnABlockedStageOrTerminatesIt) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Blocked blocked;
    blocked.fd = fds[0];
    tagHTTFLOW* flow = T_CreateThreadFlow(kStages, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(flow, nullptr);
    ASSERT_EQ(T_StartThreadFlow(flow, blocking_stage, &blocked, nullptr), 1);
    ASSERT_TRUE(eventually([&] { return blocked.entered.load(); }));
    int32_t detail = 0;
    const auto before = Clock::now();
    EXPECT_EQ(T_CloseThreadFlow(flow, 0, &detail), 0);
    EXPECT_GE(Clock::now() - before, 4s);
    EXPECT_EQ(T_GetLastError(), 17913u);
    EXPECT_EQ(detail, 1);
    // The terminated stage lets go of its stage, so the workers behind it end too.
    EXPECT_EQ(T_CloseThreadFlow(flow, 1, &detail), 1);
    EXPECT_EQ(detail, 0);
}

}  // namespace
