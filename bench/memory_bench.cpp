// The allocator against the runtime heap: single blocks of mixed sizes and growth loops.
// Pairs: <Name>_kit and <Name>_peer, or one benchmark with the counters kit_ns and peer_ns;
// scripts/bench-ratios.py prints kit/peer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qavkit.h"

namespace {

std::vector<uint64_t> mixed_sizes() {
    std::vector<uint64_t> sizes;
    uint64_t x = 12345;
    for (int i = 0; i < 1024; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        sizes.push_back(8 + (x >> 33) % 4096);
    }
    return sizes;
}

void AllocFree_kit(benchmark::State& state) {
    const auto sizes = mixed_sizes();
    size_t i = 0;
    for (auto _ : state) {
        void* p = T_MemAlloc(sizes[i++ & 1023], 0);
        benchmark::DoNotOptimize(p);
        T_MemFree(p);
    }
}

void AllocFree_peer(benchmark::State& state) {
    const auto sizes = mixed_sizes();
    size_t i = 0;
    for (auto _ : state) {
        void* p = std::malloc(sizes[i++ & 1023]);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}

constexpr uint64_t kGrowthTarget = 1 << 20;

// The least any resize that is a function of its own can do: the heap's call and two stores, out
// of line in this program. Its time shows the floor of the ratio for a wrapper of the heap.
[[gnu::noinline]] int plain_resize(void** block, uint64_t size, uint64_t* allocated) {
    void* grown = std::realloc(*block, size);
    if (grown == nullptr) return 0;
    *block = grown;
    *allocated = size;
    return 1;
}

enum class Resizer { kit, wrapper, peer };

// A block grown from 64 bytes to 1 MiB by half its size at a time; `fill` writes every byte the
// step added, as a caller that grows a buffer to hold data does.
template <Resizer by, bool fill>
void grow() {
    void* p = nullptr;
    uint64_t have = 0;
    uint64_t before = 0;
    for (uint64_t need = 64; need <= kGrowthTarget; need += need / 2) {
        if constexpr (by == Resizer::kit) T_MemResize(&p, need, 1, &have);
        if constexpr (by == Resizer::wrapper) plain_resize(&p, need, &have);
        if constexpr (by == Resizer::peer) p = std::realloc(p, need);
        if (fill) std::memset(static_cast<char*>(p) + before, 1, need - before);
        before = need;
        benchmark::DoNotOptimize(p);
    }
    if constexpr (by == Resizer::kit)
        T_MemFree(p);
    else
        std::free(p);
}

// The heap's speed at this loop moves by a factor of two within a run and between runs (with the
// state its thresholds and top are left in, and with the machine), so one benchmark runs both
// sides in turns, 16 loops at a time, and reports the time of each side per loop in the counters
// kit_ns and peer_ns: both sides see the same heap and the same moments. The counter wrapper_ns
// is the floor above (wrapper_ns / peer_ns).
template <bool fill>
void growth_in_turns(benchmark::State& state) {
    constexpr int kBatch = 16;
    double kit = 0;
    double peer = 0;
    double wrapper = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) grow<Resizer::kit, fill>();
        const auto middle = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) grow<Resizer::peer, fill>();
        const auto end = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) grow<Resizer::wrapper, fill>();
        const auto last = std::chrono::steady_clock::now();
        kit += std::chrono::duration<double, std::nano>(middle - start).count();
        peer += std::chrono::duration<double, std::nano>(end - middle).count();
        wrapper += std::chrono::duration<double, std::nano>(last - end).count();
    }
    const double loops = static_cast<double>(state.iterations()) * kBatch;
    state.counters["kit_ns"] = kit / loops;
    state.counters["peer_ns"] = peer / loops;
    state.counters["wrapper_ns"] = wrapper / loops;
}

void GrowthInTurns(benchmark::State& state) { growth_in_turns<false>(state); }
void GrowthFilledInTurns(benchmark::State& state) { growth_in_turns<true>(state); }

}  // namespace

BENCHMARK(AllocFree_kit);
BENCHMARK(AllocFree_peer);
BENCHMARK(GrowthInTurns);
BENCHMARK(GrowthFilledInTurns);
BENCHMARK_MAIN();
