// Critical mutexes, critical events and thread-local instances against their natural peers:
// an uncontended hold and release against a recursive pthread mutex (before and after the process
// has run a second thread), a two-thread ping-pong
// through critical events against std::condition_variable, and an instance read against
// pthread_getspecific. Pairs: <Name>_kit and <Name>_peer; scripts/bench-ratios.py prints kit/peer.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "qavkit.h"

namespace {

void HoldRelease_kit(benchmark::State& state) {
    tagCRITMUTEX mutex;
    std::memset(&mutex, 0, sizeof mutex);
    T_CreateCritMutex(&mutex, 1);
    for (auto _ : state) {
        T_HoldCritMutex(&mutex);
        T_ReleaseCritMutex(&mutex);
    }
    T_CloseCritMutex(&mutex);
}

void HoldRelease_peer(benchmark::State& state) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_t mutex;
    pthread_mutex_init(&mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    for (auto _ : state) {
        pthread_mutex_lock(&mutex);
        pthread_mutex_unlock(&mutex);
    }
    pthread_mutex_destroy(&mutex);
}

// The same once the process has run a second thread, when neither lock may use the plain
// single-thread path any more.
void ensure_threaded() {
    std::thread([] {}).join();
}

void HoldReleaseThreaded_kit(benchmark::State& state) {
    ensure_threaded();
    HoldRelease_kit(state);
}

void HoldReleaseThreaded_peer(benchmark::State& state) {
    ensure_threaded();
    HoldRelease_peer(state);
}

// One iteration: this thread signals the partner and waits for its answer.
void PingPong_kit(benchmark::State& state) {
    tagCRITMUTEX mutex;
    tagCRITEVENT ping, pong;
    std::memset(&mutex, 0, sizeof mutex);
    std::memset(&ping, 0, sizeof ping);
    std::memset(&pong, 0, sizeof pong);
    T_CreateCritMutex(&mutex, 1);
    T_CreateCritEvent(&ping, 0);
    T_CreateCritEvent(&pong, 0);
    bool stop = false;
    std::thread partner([&] {
        for (;;) {
            if (T_WaitCritEvent(&ping, &mutex, 0) == 0) return;
            const bool last = stop;
            T_SendCritEvent(&pong, &mutex);
            if (last) return;
        }
    });
    for (auto _ : state) {
        T_RaiseCritEvent(&ping, &mutex);
        T_CheckCritEvent(&pong, &mutex, 0);
    }
    T_HoldCritMutex(&mutex);
    stop = true;
    T_SendCritEvent(&ping, &mutex);
    partner.join();
    T_CloseCritEvent(&ping);
    T_CloseCritEvent(&pong);
    T_CloseCritMutex(&mutex);
}

void PingPong_peer(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable ping, pong;
    uint64_t pings = 0, pongs = 0;
    bool stop = false;
    std::thread partner([&] {
        uint64_t seen = 0;
        for (;;) {
            std::unique_lock<std::mutex> hold(mutex);
            ping.wait(hold, [&] { return pings != seen; });
            seen = pings;
            ++pongs;
            const bool last = stop;
            hold.unlock();
            pong.notify_one();
            if (last) return;
        }
    });
    for (auto _ : state) {
        uint64_t want;
        {
            std::lock_guard<std::mutex> hold(mutex);
            want = ++pings;
        }
        ping.notify_one();
        std::unique_lock<std::mutex> hold(mutex);
        pong.wait(hold, [&] { return pongs == want; });
    }
    {
        std::lock_guard<std::mutex> hold(mutex);
        stop = true;
        ++pings;
    }
    ping.notify_one();
    partner.join();
}

uint64_t g_key = 0;

void GetTLSInst_kit(benchmark::State& state) {
    T_SetTLSInst(&g_key, 42, nullptr);
    uint64_t value = 0;
    for (auto _ : state) {
        T_GetTLSInst(&g_key, &value);
        benchmark::DoNotOptimize(value);
    }
    T_FreeTLSInst(&g_key, nullptr);
}

void GetTLSInst_peer(benchmark::State& state) {
    pthread_key_t key;
    pthread_key_create(&key, nullptr);
    pthread_setspecific(key, reinterpret_cast<void*>(42));
    for (auto _ : state) {
        void* value = pthread_getspecific(key);
        benchmark::DoNotOptimize(value);
    }
    pthread_key_delete(key);
}

}  // namespace

BENCHMARK(HoldRelease_kit);
BENCHMARK(HoldRelease_peer);
BENCHMARK(HoldReleaseThreaded_kit);
BENCHMARK(HoldReleaseThreaded_peer);
BENCHMARK(PingPong_kit)->UseRealTime();
BENCHMARK(PingPong_peer)->UseRealTime();
BENCHMARK(GetTLSInst_kit);
BENCHMARK(GetTLSInst_peer);
BENCHMARK_MAIN();
