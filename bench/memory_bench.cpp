// The allocator against the runtime heap: single blocks of mixed sizes and a growth loop.
// Pairs: <Name>/kit and <Name>/peer; scripts/bench-ratios.py prints kit/peer.
#include <benchmark/benchmark.h>

#include <cstdlib>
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

void Growth_kit(benchmark::State& state) {
    for (auto _ : state) {
        void* p = nullptr;
        uint64_t have = 0;
        for (uint64_t need = 64; need <= kGrowthTarget; need += need / 2) {
            T_MemResize(&p, need, 1, &have);
            benchmark::DoNotOptimize(p);
        }
        T_MemFree(p);
    }
}

void Growth_peer(benchmark::State& state) {
    for (auto _ : state) {
        void* p = nullptr;
        for (uint64_t need = 64; need <= kGrowthTarget; need += need / 2) {
            p = std::realloc(p, need);
            benchmark::DoNotOptimize(p);
        }
        std::free(p);
    }
}

}  // namespace

BENCHMARK(AllocFree_kit);
BENCHMARK(AllocFree_peer);
BENCHMARK(Growth_kit);
BENCHMARK(Growth_peer);
BENCHMARK_MAIN();
