// Sorting, pools and range sets against their natural peers on the same inputs.
// Pairs: <Name>_kit and <Name>_peer; scripts/bench-ratios.py prints kit/peer.
//
// - Sort*Qsort: T_QuickSort against qsort; Sort*Std: against std::sort given the same comparator
//   through a function pointer. A million integers and a million strings.
// - Pool*: a cycle of allots of mixed small sizes and a reset with keep, against malloc/free and
//   against std::pmr::monotonic_buffer_resource over a buffer of its own (release per cycle).
// - Range*: membership and insertion in a range set against a CRoaring bitmap (run-optimised),
//   on a sparse and a dense set; built only when CRoaring is installed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory_resource>
#include <random>
#include <string>
#include <vector>

#include "qavkit.h"

#if defined(QAV_HAVE_ROARING)
#include <roaring/roaring.h>
#endif

namespace {

// Shared length of both sort inputs. It fits the 32-bit count that kit_sort casts it to.
constexpr size_t kSortCount = 1000000;

// Reads both values through memcpy, so the sort may hand over pointers of any alignment. It
// compares instead of subtracting because random_ints covers the whole int range and x - y could
// overflow. The third parameter is the context slot of PFN_SortCompare, unused here.
int compare_ints(const void* a, const void* b, void*) {
    int x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x < y ? -1 : x > y ? 1 : 0;
}

// The elements are themselves pointers, so a and b point at a const char* each. The pointer is
// loaded first and the text it leads to is compared, not the address.
int compare_texts(const void* a, const void* b, void*) {
    const char* x;
    const char* y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return std::strcmp(x, y);
}

// The comparators reach every sort through a pointer the compiler cannot see through.
PFN_SortCompare opaque(PFN_SortCompare f) {
    benchmark::DoNotOptimize(f);
    return f;
}

// Built on the first call and kept, with a fixed seed, so kit and peer sort the same sequence in
// every run. Callers get a const reference and must sort a copy, as run_sort does.
const std::vector<int>& random_ints() {
    static const std::vector<int> v = [] {
        std::mt19937 rng(42);
        std::vector<int> out(kSortCount);
        // The generator yields 32-bit unsigned numbers, and the cast makes about half of them
        // negative.
        for (int& x : out) x = static_cast<int>(rng());
        return out;
    }();
    return v;
}

const std::vector<const char*>& random_texts() {
    // Owns the characters that the pointers in v refer to, so it must live as long as v and stay
    // unchanged once v is built. Moving a string could invalidate its c_str(), above all for short
    // texts stored inside the string object.
    static std::vector<std::string> storage;
    static const std::vector<const char*> v = [] {
        std::mt19937 rng(7);
        // Sized once before any c_str() is taken, so no later growth can move the strings.
        storage.resize(kSortCount);
        for (std::string& s : storage) {
            // rng() % 24 gives 0 to 23, so the texts have 8 to 31 letters.
            const size_t n = 8 + rng() % 24;
            for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + rng() % 26));
        }
        std::vector<const char*> out;
        for (const std::string& s : storage) out.push_back(s.c_str());
        return out;
    }();
    return v;
}

// Common frame of all the sort benchmarks. Each iteration starts again from the unsorted input,
// because sorting the previous result would measure already ordered data. The copy is made while
// timing is paused, and v keeps its capacity between iterations.
template <typename T, typename Sort>
void run_sort(benchmark::State& state, const std::vector<T>& input, Sort sort) {
    std::vector<T> v;
    for (auto _ : state) {
        state.PauseTiming();
        v = input;
        state.ResumeTiming();
        sort(v);
        // Makes the compiler assume that memory is read here, so the writes of the sort cannot be
        // dropped as unused.
        benchmark::ClobberMemory();
    }
    // Counts elements and not calls, so the reported rate is elements sorted per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

// Hands the raw array to T_QuickSort with the element size. The comparator gets its own null
// context, since neither comparator uses one.
template <typename T>
void kit_sort(benchmark::State& state, const std::vector<T>& input, PFN_SortCompare compare) {
    run_sort(state, input, [compare](std::vector<T>& v) {
        T_QuickSort(v.data(), static_cast<uint32_t>(v.size()), sizeof(T), compare, nullptr);
    });
}

template <typename T>
void qsort_sort(benchmark::State& state, const std::vector<T>& input, PFN_SortCompare compare) {
    // qsort has no context argument and takes a plain function pointer, so its lambda cannot
    // capture the comparator and reads it from this static instead. There is one per element type,
    // and it must be set before run_sort starts. Two threads with different comparators would
    // overwrite each other's. Each comparison on this side therefore takes two calls: qsort to the
    // lambda, then the lambda to s_compare.
    static PFN_SortCompare s_compare;
    s_compare = compare;
    run_sort(state, input, [](std::vector<T>& v) {
        std::qsort(v.data(), v.size(), sizeof(T),
                   [](const void* a, const void* b) { return s_compare(a, b, nullptr); });
    });
}

template <typename T>
void std_sort(benchmark::State& state, const std::vector<T>& input, PFN_SortCompare compare) {
    // std::sort wants a strict "less than", so the three-way result is tested with < 0. Equal
    // elements must yield false; a test with <= 0 would break the ordering that std::sort
    // requires.
    run_sort(state, input, [compare](std::vector<T>& v) {
        std::sort(v.begin(), v.end(),
                  [compare](const T& a, const T& b) { return compare(&a, &b, nullptr) < 0; });
    });
}

void SortIntsQsort_kit(benchmark::State& s) { kit_sort(s, random_ints(), opaque(compare_ints)); }
void SortIntsQsort_peer(benchmark::State& s) { qsort_sort(s, random_ints(), opaque(compare_ints)); }
// Runs the same measurement as SortIntsQsort_kit under a second name, because results are paired
// by name and each peer needs a kit partner.
void SortIntsStd_kit(benchmark::State& s) { kit_sort(s, random_ints(), opaque(compare_ints)); }
void SortIntsStd_peer(benchmark::State& s) { std_sort(s, random_ints(), opaque(compare_ints)); }
void SortTextsQsort_kit(benchmark::State& s) { kit_sort(s, random_texts(), opaque(compare_texts)); }
void SortTextsQsort_peer(benchmark::State& s) { qsort_sort(s, random_texts(), opaque(compare_texts)); }
void SortTextsStd_kit(benchmark::State& s) { kit_sort(s, random_texts(), opaque(compare_texts)); }
void SortTextsStd_peer(benchmark::State& s) { std_sort(s, random_texts(), opaque(compare_texts)); }

// ---- Pools ----

constexpr size_t kPieces = 1000;

// One fixed list of request sizes for the kit and both peers, so every side serves the same
// requests in the same order.
const std::vector<uint32_t>& piece_sizes() {
    static const std::vector<uint32_t> v = [] {
        std::mt19937 rng(3);
        std::vector<uint32_t> out(kPieces);
        // rng() % 241 gives 0 to 240, so a piece has 16 to 256 bytes.
        for (uint32_t& x : out) x = 16 + rng() % 241;
        return out;
    }();
    return v;
}

// Adds up the pieces with each rounded up to a multiple of 8: 17 becomes 24, while 16 stays 16.
// The result sizes both the kit's pool and the peer's buffer.
size_t total_bytes() {
    size_t total = 0;
    for (uint32_t n : piece_sizes()) total += (n + 7) & ~size_t{7};
    return total;
}

// Building and closing the pool lie outside the loop, so one timed iteration is 1000 allots and
// one reset. The same pool serves all iterations.
void pool_cycles(benchmark::State& state) {
    const auto& sizes = piece_sizes();
    // The sum is at most 1000 * 256 = 256000 bytes, so the cast to 32 bits loses nothing.
    tagHTMPOOL* pool = T_MemPoolBuild(1, static_cast<uint32_t>(total_bytes()), 0, nullptr, nullptr, 0);
    for (auto _ : state) {
        for (uint32_t n : sizes) benchmark::DoNotOptimize(T_MemPoolAllot(pool, n, 0, 0));
        T_MemPoolReset(pool, 1);
    }
    T_MemPoolClose(pool);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * sizes.size()));
}

void PoolCycleMalloc_kit(benchmark::State& state) { pool_cycles(state); }

void PoolCycleMalloc_peer(benchmark::State& state) {
    const auto& sizes = piece_sizes();
    // Allocated before the loop, so only the mallocs and frees of the pieces are timed.
    std::vector<void*> pieces(sizes.size());
    for (auto _ : state) {
        for (size_t i = 0; i < sizes.size(); ++i) {
            pieces[i] = std::malloc(sizes[i]);
            // Lets the pointer escape; otherwise the compiler may remove a malloc whose block is
            // only freed.
            benchmark::DoNotOptimize(pieces[i]);
        }
        for (void* p : pieces) std::free(p);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * sizes.size()));
}

void PoolCyclePmr_kit(benchmark::State& state) { pool_cycles(state); }

void PoolCyclePmr_peer(benchmark::State& state) {
    const auto& sizes = piece_sizes();
    // Holds a whole cycle of rounded pieces with 4096 bytes to spare, so the arena does not have
    // to ask its upstream resource for more.
    std::vector<std::byte> buffer(total_bytes() + 4096);
    std::pmr::monotonic_buffer_resource arena(buffer.data(), buffer.size());
    // Used as its users (the pmr containers) use it: through the base, with a virtual call.
    std::pmr::memory_resource* resource = &arena;
    // Hides from the compiler which object the pointer refers to, so allocate stays a real virtual
    // call.
    benchmark::DoNotOptimize(resource);
    for (auto _ : state) {
        // The alignment of 8 matches the rounding in total_bytes, which keeps the buffer estimate
        // valid.
        for (uint32_t n : sizes) benchmark::DoNotOptimize(resource->allocate(n, 8));
        // Rewinds the arena to the start of its buffer. Without it, later iterations would run out
        // of the buffer and measure upstream allocations.
        arena.release();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * sizes.size()));
}

// ---- Range sets ----

#if defined(QAV_HAVE_ROARING)

// Sparse: 100000 random numbers; dense: 2000 runs of 1 to 2000 numbers with gaps between.
std::vector<uint32_t> set_members(bool dense) {
    // Returns the members in ascending order without duplicates. Each kind of set has its own
    // fixed seed, so kit and peer get the same members.
    std::mt19937 rng(dense ? 11 : 12);
    std::vector<uint32_t> members;
    if (dense) {
        uint32_t at = 1;
        for (int r = 0; r < 2000; ++r) {
            const uint32_t length = 1 + rng() % 2000;
            for (uint32_t i = 0; i < length; ++i) members.push_back(at + i);
            // The extra 1 keeps neighbouring runs apart. With at = 1, length 3 and a remainder of
            // 0, the members are 1 to 3 and the next run starts at 5, leaving 4 out. Gaps are thus
            // 1 to 500 numbers wide.
            at += length + 1 + rng() % 500;
        }
    } else {
        // Gives 1 to 0xFFFFFFF0, so zero is never a member and the sum cannot wrap. Repeated draws
        // are possible, so the final set may hold slightly fewer than 100000 numbers.
        for (int i = 0; i < 100000; ++i) members.push_back(1 + rng() % 0xFFFFFFF0u);
    }
    // std::unique removes only neighbouring duplicates, so the sort must come first. Callers rely
    // on the order too: probes takes the last element as the largest.
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
    return members;
}

// The insertion works on the raw array and updates count, so the vector's size is only the room
// available and count says how much of it is in use.
struct RangeSet {
    std::vector<uint32_t> entries;
    int32_t count = 0;
};

// The compact range set of sorted members (through the library's own insertion).
RangeSet compact_set(const std::vector<uint32_t>& members) {
    RangeSet s;
    // Room for one entry per member and three more is made up front, because T_InsertRangeNo gets
    // a bare pointer and cannot make the vector grow.
    s.entries.resize(members.size() + 3);
    for (uint32_t m : members) T_InsertRangeNo(s.entries.data(), &s.count, m);
    return s;
}

// The caller owns the bitmap and must release it with roaring_bitmap_free. The optimisation step
// stores runs of consecutive numbers as ranges where that is smaller, which matters most for the
// dense set.
roaring_bitmap_t* bitmap_of(const std::vector<uint32_t>& members) {
    roaring_bitmap_t* r = roaring_bitmap_of_ptr(members.size(), members.data());
    roaring_bitmap_run_optimize(r);
    return r;
}

// Prepares 4096 queries ahead of the timing, the same for kit and peer. The members must not be
// empty, since back() and the remainder by size() need at least one.
std::vector<uint32_t> probes(const std::vector<uint32_t>& members) {
    std::mt19937 rng(5);
    std::vector<uint32_t> out(4096);
    const uint32_t top = members.back() + 1000;
    for (size_t i = 0; i < out.size(); ++i)  // half members, half any number up to the top
        out[i] = i % 2 == 0 ? members[rng() % members.size()] : 1 + rng() % top;
    return out;
}

// Set and queries are built before the loop, so only lookups are timed. Adding the results into
// found and publishing the sum keeps the lookups from being optimised away.
void membership_kit(benchmark::State& state, bool dense) {
    const auto members = set_members(dense);
    const RangeSet s = compact_set(members);
    const auto queries = probes(members);
    for (auto _ : state) {
        int found = 0;
        for (uint32_t q : queries) found += T_CheckSortedRangeNo(s.entries.data(), s.count, q, 0);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * queries.size()));
}

void membership_peer(benchmark::State& state, bool dense) {
    const auto members = set_members(dense);
    roaring_bitmap_t* r = bitmap_of(members);
    const auto queries = probes(members);
    for (auto _ : state) {
        int found = 0;
        for (uint32_t q : queries) found += roaring_bitmap_contains(r, q) ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
    roaring_bitmap_free(r);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * queries.size()));
}

// Insertion of members in random order into an empty set: 10000 numbers of the sparse set, or the
// first 20000 members of the dense set.
std::vector<uint32_t> insertion_order(bool dense) {
    std::vector<uint32_t> members = set_members(dense);
    // The members are sorted, so this keeps the lowest ones. The set must hold at least that many
    // numbers, or resize would pad the list with zeros.
    members.resize(dense ? 20000 : 10000);
    // The fixed seed gives kit and peer the same insertion order.
    std::mt19937 rng(9);
    std::shuffle(members.begin(), members.end(), rng);
    return members;
}

void insertion_kit(benchmark::State& state, bool dense) {
    const auto order = insertion_order(dense);
    std::vector<uint32_t> entries(order.size() + 3);
    for (auto _ : state) {
        // A zero count is what makes each iteration start with an empty set. The buffer is reused
        // and not cleared.
        int32_t count = 0;
        for (uint32_t m : order) T_InsertRangeNo(entries.data(), &count, m);
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * order.size()));
}

void insertion_peer(benchmark::State& state, bool dense) {
    const auto order = insertion_order(dense);
    for (auto _ : state) {
        // Creating, growing and freeing the bitmap are all part of the timed work, whereas the kit
        // side allocates its buffer once before the loop.
        roaring_bitmap_t* r = roaring_bitmap_create();
        for (uint32_t m : order) roaring_bitmap_add(r, m);
        benchmark::DoNotOptimize(r);
        roaring_bitmap_free(r);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * order.size()));
}

void RangeMemberSparse_kit(benchmark::State& s) { membership_kit(s, false); }
void RangeMemberSparse_peer(benchmark::State& s) { membership_peer(s, false); }
void RangeMemberDense_kit(benchmark::State& s) { membership_kit(s, true); }
void RangeMemberDense_peer(benchmark::State& s) { membership_peer(s, true); }
void RangeInsertSparse_kit(benchmark::State& s) { insertion_kit(s, false); }
void RangeInsertSparse_peer(benchmark::State& s) { insertion_peer(s, false); }
void RangeInsertDense_kit(benchmark::State& s) { insertion_kit(s, true); }
void RangeInsertDense_peer(benchmark::State& s) { insertion_peer(s, true); }

// Registered inside the condition because these functions exist only when CRoaring is available.
BENCHMARK(RangeMemberSparse_kit);
BENCHMARK(RangeMemberSparse_peer);
BENCHMARK(RangeMemberDense_kit);
BENCHMARK(RangeMemberDense_peer);
BENCHMARK(RangeInsertSparse_kit);
BENCHMARK(RangeInsertSparse_peer);
BENCHMARK(RangeInsertDense_kit);
BENCHMARK(RangeInsertDense_peer);

#endif

}  // namespace

BENCHMARK(SortIntsQsort_kit)->Unit(benchmark::kMillisecond);
BENCHMARK(SortIntsQsort_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(SortIntsStd_kit)->Unit(benchmark::kMillisecond);
BENCHMARK(SortIntsStd_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(SortTextsQsort_kit)->Unit(benchmark::kMillisecond);
BENCHMARK(SortTextsQsort_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(SortTextsStd_kit)->Unit(benchmark::kMillisecond);
BENCHMARK(SortTextsStd_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(PoolCycleMalloc_kit);
BENCHMARK(PoolCycleMalloc_peer);
BENCHMARK(PoolCyclePmr_kit);
BENCHMARK(PoolCyclePmr_peer);
BENCHMARK_MAIN();
