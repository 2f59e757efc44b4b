// The AVL tree against std::set on one million integer keys (random and ascending): insertion,
// search and deletion. Then traced allocation against plain allocation (T_MemTraceAlloc +
// T_MemFree against T_MemAlloc + the heap's free, in turns).
//
// Both trees take their nodes from one node arena: a region faulted in once, handed out in
// allocation order and rewound before every build. Each tree thus starts from the same fresh,
// contiguous layout, whatever ran before it; nodes taken from the shared heap would inherit the
// order in which earlier benchmarks freed theirs, which moved single results by a factor of two.
// Giving a node back to the arena does nothing, on both sides.
// Pairs: <Name>_kit and <Name>_peer, or one benchmark with the counters kit_ns and peer_ns;
// scripts/bench-ratios.py prints kit/peer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "qavkit.h"

namespace {

constexpr int kKeys = 1'000'000;

struct Item {
    tagS_AVLNode node;
    int64_t key;
};

// Room for the larger of the two node types, for every key.
class Arena {
  public:
    void rewind() {
        if (base_ == nullptr) {
            size_ = size_t{kKeys} * 64;
            base_ = static_cast<std::byte*>(std::malloc(size_));
            if (base_ == nullptr) std::abort();
            std::memset(base_, 0, size_);
        }
        used_ = 0;
    }
    void* take(size_t size, size_t align) {
        used_ = (used_ + align - 1) / align * align;
        if (used_ + size > size_) std::abort();
        void* p = base_ + used_;
        used_ += size;
        return p;
    }

  private:
    std::byte* base_ = nullptr;
    size_t size_ = 0;
    size_t used_ = 0;
};
Arena g_arena;

template <typename T>
struct ArenaAllocator {
    using value_type = T;
    ArenaAllocator() = default;
    template <typename U>
    ArenaAllocator(const ArenaAllocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(g_arena.take(n * sizeof(T), alignof(T))); }
    void deallocate(T*, size_t) {}
    template <typename U>
    bool operator==(const ArenaAllocator<U>&) const {
        return true;
    }
};
using PeerSet = std::set<int64_t, std::less<int64_t>, ArenaAllocator<int64_t>>;

int compare(void* key, tagS_AVLNode* node) {
    const auto k = reinterpret_cast<intptr_t>(key);
    const int64_t n = reinterpret_cast<Item*>(node)->key;
    return k < n ? -1 : k > n ? 1 : 0;
}

tagS_AVLNode* allocate(void* key, void*) {
    auto* it = static_cast<Item*>(g_arena.take(sizeof(Item), alignof(Item)));
    it->key = reinterpret_cast<intptr_t>(key);
    return &it->node;
}

void release(tagS_AVLNode*, void*) {}

void* key_ptr(int64_t k) { return reinterpret_cast<void*>(static_cast<intptr_t>(k)); }

// Keys 1..n (0 would be the tree's "smallest node" key), ascending or shuffled.
const std::vector<int64_t>& keys(bool random) {
    static std::vector<int64_t> ascending, shuffled;
    if (ascending.empty()) {
        for (int64_t i = 1; i <= kKeys; ++i) ascending.push_back(i);
        shuffled = ascending;
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(42));
    }
    return random ? shuffled : ascending;
}

tagS_AVLNode* build_tree(const std::vector<int64_t>& ks) {
    tagS_AVLNode* root = nullptr;
    for (int64_t k : ks) T_AVLInsertTree(&root, allocate, nullptr, compare, key_ptr(k));
    return root;
}

void Insert_kit(benchmark::State& state) {
    const auto& ks = keys(state.range(0) != 0);
    for (auto _ : state) {
        state.PauseTiming();
        g_arena.rewind();
        state.ResumeTiming();
        tagS_AVLNode* root = build_tree(ks);
        benchmark::DoNotOptimize(root);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void Insert_peer(benchmark::State& state) {
    const auto& ks = keys(state.range(0) != 0);
    for (auto _ : state) {
        state.PauseTiming();
        g_arena.rewind();
        auto* set = new PeerSet;
        state.ResumeTiming();
        for (int64_t k : ks) set->insert(k);
        benchmark::DoNotOptimize(set);
        state.PauseTiming();
        delete set;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void Search_kit(benchmark::State& state) {
    const auto& ks = keys(state.range(0) != 0);
    g_arena.rewind();
    tagS_AVLNode* root = build_tree(ks);
    const auto& probe = keys(true);
    for (auto _ : state) {
        for (int64_t k : probe) benchmark::DoNotOptimize(T_AVLSearchTree(root, compare, key_ptr(k)));
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void Search_peer(benchmark::State& state) {
    const auto& ks = keys(state.range(0) != 0);
    g_arena.rewind();
    PeerSet set;
    for (int64_t k : ks) set.insert(k);
    const auto& probe = keys(true);
    for (auto _ : state) {
        for (int64_t k : probe) benchmark::DoNotOptimize(set.find(k));
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// Deletes every key, in the same order as they were inserted.
void Delete_kit(benchmark::State& state) {
    const auto& ks = keys(state.range(0) != 0);
    for (auto _ : state) {
        state.PauseTiming();
        g_arena.rewind();
        tagS_AVLNode* root = build_tree(ks);
        state.ResumeTiming();
        for (int64_t k : ks) T_AVLDeleteNode(&root, compare, key_ptr(k), release, nullptr);
        benchmark::DoNotOptimize(root);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void Delete_peer(benchmark::State& state) {
    const auto& ks = keys(state.range(0) != 0);
    for (auto _ : state) {
        state.PauseTiming();
        g_arena.rewind();
        auto* set = new PeerSet;
        for (int64_t k : ks) set->insert(k);
        state.ResumeTiming();
        for (int64_t k : ks) set->erase(k);
        benchmark::DoNotOptimize(set);
        state.PauseTiming();
        delete set;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

std::vector<uint64_t> mixed_sizes() {
    std::vector<uint64_t> sizes;
    uint64_t x = 12345;
    for (int i = 0; i < 1024; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        sizes.push_back(8 + (x >> 33) % 4096);
    }
    return sizes;
}

// Traced against plain allocation, in turns: 256 traced allocations with their frees, then 256
// plain ones, timed apart and reported per allocation in the counters kit_ns and peer_ns, so that
// both sides see the same heap and the same moments (the heap's speed moves by a factor of two
// within a run on a busy machine). Tracing, once started, stays on for the process, and
// T_MemFree then looks every block up in the tracer: the plain side therefore gives its blocks
// back to the heap directly (blocks carry no header), which makes it, if anything, faster than
// T_MemAlloc with T_MemFree in a process that never traced. A few hundred live traced blocks give
// the tracer's index a realistic size.
void TraceAllocInTurns(benchmark::State& state) {
    constexpr int kBatch = 256;
    T_MemTraceStart();
    const auto sizes = mixed_sizes();
    std::vector<void*> live(256);
    for (auto& p : live) p = T_MemTraceAlloc(32, 0, __FILE__, __LINE__);
    size_t i = 0;
    double traced = 0;
    double plain = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < kBatch; ++k) {
            void* p = T_MemTraceAlloc(sizes[i++ & 1023], 0, __FILE__, __LINE__);
            benchmark::DoNotOptimize(p);
            T_MemFree(p);
        }
        const auto middle = std::chrono::steady_clock::now();
        for (int k = 0; k < kBatch; ++k) {
            void* p = T_MemAlloc(sizes[i++ & 1023], 0);
            benchmark::DoNotOptimize(p);
            std::free(p);
        }
        const auto end = std::chrono::steady_clock::now();
        traced += std::chrono::duration<double, std::nano>(middle - start).count();
        plain += std::chrono::duration<double, std::nano>(end - middle).count();
    }
    for (void* p : live) T_MemFree(p);
    const double count = static_cast<double>(state.iterations()) * kBatch;
    state.counters["kit_ns"] = traced / count;
    state.counters["peer_ns"] = plain / count;
}

}  // namespace

BENCHMARK(Insert_kit)->ArgName("random")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(Insert_peer)->ArgName("random")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(Search_kit)->ArgName("random")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(Search_peer)->ArgName("random")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(Delete_kit)->ArgName("random")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(Delete_peer)->ArgName("random")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(TraceAllocInTurns);

BENCHMARK_MAIN();
