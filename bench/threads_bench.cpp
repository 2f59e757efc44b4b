// Thread pools, groups and flows against their natural peers, all with the same number of
// threads (the machine's hardware threads):
// - a CPU-bound loop split into 512 jobs: through the pool, through a plain std::thread pool
//   written here (Loop512Std_kit / Loop512Std_peer) and through oneTBB's parallel_for
//   (Loop512_kit / Loop512_peer); each reports its speed-up over one thread as the "speedup"
//   counter;
// - a million empty jobs (ten runs of 100000), the per-job overhead: the pool against TBB's
//   task_group (EmptyJobs_kit / EmptyJobs_peer);
// - a four-stage flow of 100000 items against tbb::parallel_pipeline with serial in-order
//   filters (Flow4_kit / Flow4_peer).
// scripts/bench-ratios.py prints kit/peer. Without oneTBB the TBB peers are left out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#ifdef QAV_BENCH_HAVE_TBB
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_group.h>
#endif

#include "qavkit.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kChunks = 512;
constexpr int kChunkWork = 20000;
constexpr int kEmptyJobs = 100000;
// Also the starting value of FlowRun::left, so stage 0 must make exactly this many items or the
// wait in Flow4_kit does not end.
constexpr int kFlowItems = 100000;
constexpr int kStageWork = 100;

// hardware_concurrency may return 0 when the count is unknown; the lower bound of 1 keeps the
// result usable as a pool size.
int threads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// One chunk of the CPU-bound loop; the result keeps the work from being optimised away.
double chunk(int index) {
    double x = 1.0 + index * 1e-6;
    // Each step needs the result of the one before, so the loop stays a serial chain of square
    // roots.
    for (int i = 0; i < kChunkWork; ++i) x = std::sqrt(x * 1.000001 + 0.5);
    return x;
}

// One slot per chunk: parallel jobs write different elements and need no lock.
double g_sink[kChunks];

// Measures the serial loop on the first call only and keeps the best of five runs, the one least
// disturbed by other load. Later benchmarks divide by the same baseline.
double serial_seconds() {
    static double best = [] {
        double min = 1e9;
        for (int run = 0; run < 5; ++run) {
            const auto start = Clock::now();
            for (int c = 0; c < kChunks; ++c) g_sink[c] = chunk(c);
            min = std::min(min, std::chrono::duration<double>(Clock::now() - start).count());
        }
        return min;
    }();
    return best;
}

// Runs body once per iteration and reports the speed-up over the serial loop.
template <typename Body>
void timed(benchmark::State& state, Body body) {
    // Fetched before the loop so that the five serial runs do not fall into the measured
    // iterations.
    const double serial = serial_seconds();
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        body();
        total += std::chrono::duration<double>(Clock::now() - start).count();
    }
    // Baseline over mean time per iteration: with a serial time of 0.8 s and 10 iterations taking
    // 2 s in total, the mean is 0.2 s and the speed-up 4.
    state.counters["speedup"] = serial / (total / static_cast<double>(state.iterations()));
    state.counters["threads"] = threads();
}

// ---- The library's pool ----

struct Countdown {
    std::atomic<int> left{0};
    void done() {
        // fetch_sub returns the value before the subtraction, so 1 identifies the last job, and
        // only that one notifies. The acquire-release order makes the results written by the jobs
        // visible to the thread that reads 0.
        if (left.fetch_sub(1, std::memory_order_acq_rel) == 1) left.notify_all();
    }
    void wait() {
        // left.wait returns at once when the value no longer equals now, so a decrement between
        // the load and the wait is not lost. The reload handles a wake-up at a value other than 0.
        for (int now = left.load(std::memory_order_acquire); now != 0;
             now = left.load(std::memory_order_acquire))
            left.wait(now);
    }
};

struct ChunkJob {
    int index;
    Countdown* countdown;
};

void chunk_job(void* argument, int cancelled) {
    auto* job = static_cast<ChunkJob*>(argument);
    if (cancelled == 0) g_sink[job->index] = chunk(job->index);
    // Counts down for a cancelled job as well, otherwise the waiting caller would never return.
    job->countdown->done();
}

void run_chunks_on_pool(tagHTTPOOL* pool) {
    // The pool receives addresses into this array, which each call refills. That works because a
    // call waits for all its jobs before returning; two calls must not overlap.
    static ChunkJob jobs[kChunks];
    Countdown countdown;
    // Set in full before the first job is handed out, so early finishers cannot bring the count to
    // 0 while jobs are still being allotted.
    countdown.left = kChunks;
    for (int c = 0; c < kChunks; ++c) {
        jobs[c] = ChunkJob{c, &countdown};
        T_AllotThreadPool(pool, chunk_job, &jobs[c], nullptr);
    }
    countdown.wait();
}

void Loop512(benchmark::State& state) {
    // The wait value 0xFFFFFFFF means no limit: once every slot is busy, T_AllotThreadPool blocks
    // the caller until a worker is free.
    tagHTTPOOL* pool = T_CreateThreadPool(threads(), 0xFFFFFFFFu, nullptr, 0);
    run_chunks_on_pool(pool);  // the workers are started before the timing
    timed(state, [&] { run_chunks_on_pool(pool); });
    int32_t detail;
    T_CloseThreadPool(pool, 0, &detail);
}

void Loop512_kit(benchmark::State& state) { Loop512(state); }
// The same run under a second name, so that it pairs with Loop512Std_peer as Loop512_kit does with
// Loop512_peer.
void Loop512Std_kit(benchmark::State& state) { Loop512(state); }

// ---- A plain std::thread pool: one queue under one mutex ----

class StdPool {
  public:
    explicit StdPool(int count) {
        for (int i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
    }
    // Jobs still queued are run before the workers end, and the joins finish before the mutex and
    // queue are destroyed.
    ~StdPool() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            // Changed under the mutex so that a worker between testing the condition and going to
            // sleep cannot miss it.
            stop_ = true;
        }
        ready_.notify_all();
        for (auto& worker : workers_) worker.join();
    }
    void submit(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            queue_.push_back(std::move(job));
        }
        ready_.notify_one();
    }

  private:
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> hold(mutex_);
                ready_.wait(hold, [this] { return stop_ || !queue_.empty(); });
                // Past the wait, an empty queue means stop_ is set; with jobs left the worker
                // carries on even while stopping.
                if (queue_.empty()) return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            // Runs without the mutex, so that jobs execute in parallel and submit is not held up.
            job();
        }
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> workers_;
    bool stop_ = false;
};

void Loop512Std_peer(benchmark::State& state) {
    StdPool pool(threads());
    timed(state, [&] {
        Countdown countdown;
        countdown.left = kChunks;
        for (int c = 0; c < kChunks; ++c) {
            pool.submit([c, &countdown] {
                g_sink[c] = chunk(c);
                countdown.done();
            });
        }
        countdown.wait();
    });
}

// ---- Per-job overhead ----

void empty_job(void* argument, int) { static_cast<Countdown*>(argument)->done(); }

// Every job gets the same Countdown as its argument, so nothing is allocated per job here. The
// pool is not warmed up: starting its workers counts in the first iteration.
void EmptyJobs_kit(benchmark::State& state) {
    tagHTTPOOL* pool = T_CreateThreadPool(threads(), 0xFFFFFFFFu, nullptr, 0);
    for (auto _ : state) {
        Countdown countdown;
        countdown.left = kEmptyJobs;
        for (int i = 0; i < kEmptyJobs; ++i) T_AllotThreadPool(pool, empty_job, &countdown, nullptr);
        countdown.wait();
    }
    state.SetItemsProcessed(state.iterations() * kEmptyJobs);
    int32_t detail;
    T_CloseThreadPool(pool, 0, &detail);
}

// ---- A four-stage flow ----

struct FlowRun {
    // Plain int, since the flow runs a stage on one item at a time.
    int made = 0;
    double sum = 0;  // written by the last stage only
    std::atomic<int> left{kFlowItems};
};

double stage_work(double x) {
    // Moves x towards 1000 and keeps a positive x positive: 1 becomes 1.999 after one step and
    // about 96 after 100.
    for (int i = 0; i < kStageWork; ++i) x = x * 0.999 + 1.0;
    return x;
}

int flow_stage(void* item, void** next, int32_t* stage) {
    // A negative stage asks for an item to be released; items are numbers held in the pointer
    // itself, so there is nothing to free.
    if (*stage < 0) return 1;
    if (*stage == 0) {
        auto* run = static_cast<FlowRun*>(item);
        *next = reinterpret_cast<void*>(static_cast<intptr_t>(++run->made));
        // Marks the item just made as the last, after which the flow parks.
        if (run->made == kFlowItems) *stage = -1;
        return 1;
    }
    const auto value = reinterpret_cast<intptr_t>(item);
    const double x = stage_work(static_cast<double>(value));
    // The test on x ties the output to the computed work. Item 5 leaves stage 1 as 6 and stage 2
    // as 7, and the last stage sums stage_work(7).
    if (next != nullptr) {
        *next = reinterpret_cast<void*>(value + (x > 0 ? 1 : 0));
        return 1;
    }
    return 1;
}

// The last stage receives only the item, not the context, so it finds the current run here. Set
// before the flow starts; one flow at a time.
FlowRun* g_flow_run = nullptr;

int flow_stage_counted(void* item, void** next, int32_t* stage) {
    // Index of the last of the four stages; it must change together with the count given to
    // T_CreateThreadFlow.
    if (*stage == 3) {
        g_flow_run->sum += stage_work(static_cast<double>(reinterpret_cast<intptr_t>(item)));
        if (g_flow_run->left.fetch_sub(1, std::memory_order_acq_rel) == 1) g_flow_run->left.notify_all();
        return 1;
    }
    return flow_stage(item, next, stage);
}

// Creates and closes a flow in every iteration, so starting and ending its workers is part of the
// measured time.
void Flow4_kit(benchmark::State& state) {
    for (auto _ : state) {
        FlowRun run;
        g_flow_run = &run;
        tagHTTFLOW* flow = T_CreateThreadFlow(4, nullptr, nullptr, nullptr, 0);
        T_StartThreadFlow(flow, flow_stage_counted, &run, nullptr);
        for (int left = run.left.load(); left != 0; left = run.left.load()) run.left.wait(left);
        int32_t detail;
        // Closed while run is still in scope, because the stages reach it through the context and
        // g_flow_run.
        T_CloseThreadFlow(flow, 0, &detail);
        benchmark::DoNotOptimize(run.sum);
    }
    state.SetItemsProcessed(state.iterations() * kFlowItems);
}

#ifdef QAV_BENCH_HAVE_TBB

void Loop512_peer(benchmark::State& state) {
    // The limit applies only while this object lives, so it has to span the whole measurement.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads()));
    timed(state, [] {
        // Grain size 1 with simple_partitioner splits down to single indices, giving 512 separate
        // tasks as in the pool variants.
        tbb::parallel_for(
            tbb::blocked_range<int>(0, kChunks, 1),
            [](const tbb::blocked_range<int>& range) {
                for (int c = range.begin(); c != range.end(); ++c) g_sink[c] = chunk(c);
            },
            tbb::simple_partitioner());
    });
}

void EmptyJobs_peer(benchmark::State& state) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads()));
    for (auto _ : state) {
        Countdown countdown;
        countdown.left = kEmptyJobs;
        tbb::task_group group;
        // Decrements a countdown as empty_job does, so both sides do the same work per job; the
        // waiting is left to group.wait.
        for (int i = 0; i < kEmptyJobs; ++i) group.run([&countdown] { countdown.done(); });
        group.wait();
    }
    state.SetItemsProcessed(state.iterations() * kEmptyJobs);
}

void Flow4_peer(benchmark::State& state) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads()));
    for (auto _ : state) {
        int made = 0;
        double sum = 0;
        // The first argument, 4, caps the items in flight at one time. All filters are serial, so
        // made and sum need no atomics.
        tbb::parallel_pipeline(
            4, tbb::make_filter<void, intptr_t>(tbb::filter_mode::serial_in_order,
                                                [&](tbb::flow_control& control) -> intptr_t {
                                                    if (made == kFlowItems) {
                                                        control.stop();
                                                        return 0;
                                                    }
                                                    return ++made;
                                                }) &
                   tbb::make_filter<intptr_t, intptr_t>(
                       tbb::filter_mode::serial_in_order,
                       [](intptr_t v) { return v + (stage_work(static_cast<double>(v)) > 0 ? 1 : 0); }) &
                   tbb::make_filter<intptr_t, intptr_t>(
                       tbb::filter_mode::serial_in_order,
                       [](intptr_t v) { return v + (stage_work(static_cast<double>(v)) > 0 ? 1 : 0); }) &
                   tbb::make_filter<intptr_t, void>(tbb::filter_mode::serial_in_order, [&](intptr_t v) {
                       sum += stage_work(static_cast<double>(v));
                   }));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kFlowItems);
}

#endif

// Real time is used because the work runs largely on other threads, which the main thread's CPU
// time would not show.
BENCHMARK(Loop512_kit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Loop512Std_kit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Loop512Std_peer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EmptyJobs_kit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(Flow4_kit)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef QAV_BENCH_HAVE_TBB
BENCHMARK(Loop512_peer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EmptyJobs_peer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(Flow4_peer)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
