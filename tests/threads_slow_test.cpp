// Stress: a million short jobs through a pool, a group and a flow, each job counted once, the
// bounds kept and every result collected. (Under a sanitizer a tenth of that, to stay within the
// test's minute.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "qavkit.h"

namespace {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// Needs to stay even: the pool test gives each of its two threads kJobs / 2 jobs and then expects
// a sum of exactly kJobs.
constexpr int kJobs = 100'000;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr int kJobs = 100'000;
#else
constexpr int kJobs = 1'000'000;
#endif
#else
constexpr int kJobs = 1'000'000;
#endif

// Shared by all jobs of one test: sum counts finished work, running the jobs inside their body
// now, and most the highest value running has reached.
struct Tally {
    std::atomic<int64_t> sum{0};
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    void enter() {
        const int now = ++running;
        int seen = most.load(std::memory_order_relaxed);
        // A failed exchange reloads seen, so the loop ends once another thread has stored a peak
        // at least as high. With now 3 and seen 2, a rival storing 4 sets seen to 4 and this
        // thread stops without lowering it.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
    }
};

struct PoolJob {
    Tally* tally;
};

void pool_job(void* argument, int cancelled) {
    // A cancelled job is not counted, so it would leave the sum below kJobs.
    if (cancelled != 0) return;
    auto* tally = static_cast<Tally*>(argument);
    tally->enter();
    tally->sum.fetch_add(1, std::memory_order_relaxed);
    --tally->running;
}

TEST(ThreadsSlowTest, MillionJobsThroughAPool) {
    tagHTTPOOL* pool = T_CreateThreadPool(4, 0xFFFFFFFFu, nullptr, 0);
    ASSERT_NE(pool, nullptr);
    Tally tally;
    std::vector<std::thread> allotters;
    std::atomic<int> failed{0};
    for (int t = 0; t < 2; ++t) {
        allotters.emplace_back([&] {
            for (int i = 0; i < kJobs / 2; ++i)
                if (T_AllotThreadPool(pool, pool_job, &tally, nullptr) != 1) ++failed;
        });
    }
    for (auto& allotter : allotters) allotter.join();
    int32_t detail = -1;
    // The totals are read only after the close, and tally lives on this stack frame, so no job may
    // still be using it when the test returns.
    ASSERT_EQ(T_CloseThreadPool(pool, 0, &detail), 1);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(tally.sum, kJobs);
    EXPECT_LE(tally.most, 4);
}

int group_job(void* argument, void** result) {
    auto* tally = static_cast<Tally*>(argument);
    tally->enter();
    tally->sum.fetch_add(1, std::memory_order_relaxed);
    --tally->running;
    *result = argument;
    return 1;
}

TEST(ThreadsSlowTest, MillionJobsThroughAGroup) {
    tagHTTGROUP* group = T_CreateThreadGroup(4, nullptr, nullptr, 1, nullptr, 0);
    ASSERT_NE(group, nullptr);
    Tally tally;
    int64_t collected = 0;
    int64_t tags = 0;
    int allotted = 0;
    // Allots until the group refuses, then collects one result and tries again. A refused job does
    // not advance allotted, so the same tag is offered next time; once all are allotted, only the
    // waiting branch runs.
    while (collected < kJobs) {
        if (allotted < kJobs && T_AllotThreadGroup(group, group_job, &tally, allotted % 1000) == 1) {
            ++allotted;
            continue;
        }
        void* result = nullptr;
        int32_t tag = -1;
        ASSERT_EQ(T_WaitThreadGroup(group, 10000, &result, &tag), 1);
        ASSERT_NE(tag, -1);
        ASSERT_EQ(result, &tally);
        tags += tag;
        ++collected;
    }
    // A sum does not depend on the order in which jobs finish. For 1'000'000 jobs, the tags 0 to
    // 999 occur 1000 times each, giving 499'500'000.
    int64_t want_tags = 0;
    for (int i = 0; i < kJobs; ++i) want_tags += i % 1000;
    EXPECT_EQ(tags, want_tags);
    EXPECT_EQ(tally.sum, kJobs);
    EXPECT_LE(tally.most, 4);
    int32_t detail = -1;
    ASSERT_EQ(T_CloseThreadGroup(group, 0, &detail), 1);
    EXPECT_EQ(detail, 0);
}

struct Stream {
    int made = 0;
    std::atomic<int64_t> done{0};
    int64_t last = 0;  // written only by the last stage
    std::atomic<int> disorder{0};
};

int flow_stage(void* item, void** next, int32_t* stage) {
    if (*stage < 0) return 1;  // nothing to release: items are numbers
    if (*stage == 0) {
        auto* stream = static_cast<Stream*>(item);
        // Numbering starts at 1, so no item is a null pointer. The plain counter relies on stage 0
        // never running twice at once.
        const intptr_t number = ++stream->made;
        *next = reinterpret_cast<void*>(number);
        if (stream->made == kJobs) *stage = -1;
        return 1;
    }
    if (next != nullptr) {
        *next = item;
        return 1;
    }
    return 1;
}

// The last stage sees every number once and in order.
Stream* g_stream = nullptr;

int counted_stage(void* item, void** next, int32_t* stage) {
    if (*stage == 3) {
        const auto number = reinterpret_cast<intptr_t>(item);
        // Following the number just received keeps one gap from being counted again: 1, 2, 4, 5
        // adds a single disorder.
        if (number != g_stream->last + 1) ++g_stream->disorder;
        g_stream->last = number;
        g_stream->done.fetch_add(1, std::memory_order_release);
        return 1;
    }
    return flow_stage(item, next, stage);
}

TEST(ThreadsSlowTest, MillionItemsThroughAFlow) {
    tagHTTFLOW* flow = T_CreateThreadFlow(4, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(flow, nullptr);
    Stream stream;
    // Must be set before the flow starts, because the last stage receives a number and has no
    // other way to reach the stream.
    g_stream = &stream;
    ASSERT_EQ(T_StartThreadFlow(flow, counted_stage, &stream, nullptr), 1);
    // The deadline turns a stalled flow into a failed check instead of an endless wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(50);
    while (stream.done.load(std::memory_order_acquire) < kJobs && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(stream.done.load(), kJobs);
    EXPECT_EQ(stream.disorder, 0);
    int32_t detail = -1;
    ASSERT_EQ(T_CloseThreadFlow(flow, 0, &detail), 1);
    EXPECT_EQ(detail, 0);
}

}  // namespace
