// In-place sorting of arrays of fixed-size elements: a quicksort and the max-heap operations.
//
// Every order produced here is fixed by the algorithm, not only by the comparator: callers that
// keep equal-comparing but different elements see the same arrangement on every run. The
// quicksort is iterative with a stack of 62 pending ranges in its own frame (the larger part of a
// partition is stacked, the smaller processed next, so the stack never holds more than about
// log2(count) ranges), sorts ranges of eight elements or fewer by repeated maximum selection, and
// never allocates. Heaps are max-heaps numbered from 1: element i lives at base + (i - 1) x size
// and its children are 2i and 2i + 1.
//
// The element access is a template over the swap width (naturally aligned 1-, 2-, 4- and 8-byte
// elements move as one integer) and over the comparator (the caller's function or the built-in
// text comparator), so that the inner loops carry no run-time dispatch.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kit_error.h"
#include "qavkit.h"

KIT_MODULE("sorting")

namespace kit {
namespace {

// The comparator value that selects the built-in text comparator.
const PFN_SortCompare kTextComparator = reinterpret_cast<PFN_SortCompare>(static_cast<intptr_t>(-1));

// ---- Element swaps ----

// Naturally aligned elements of one integer width.
template <typename Word>
struct WordSwap {
    static constexpr size_t kSize = sizeof(Word);  // the element size, known when compiling
    static void swap(char* a, char* b, size_t) {
        Word x, y;
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        std::memcpy(a, &y, sizeof y);
        std::memcpy(b, &x, sizeof x);
    }
    static void copy(char* to, const char* from, size_t) { std::memcpy(to, from, sizeof(Word)); }
};

// Any other size or alignment: eight bytes at a time where they fit, the rest one by one. Moving
// through unaligned 8-byte copies gives the same bytes as a byte-by-byte exchange.
struct ByteSwap {
    static constexpr size_t kSize = 0;  // the element size comes at run time
    static void swap(char* a, char* b, size_t size) {
        size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            uint64_t x, y;
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            std::memcpy(a + i, &y, 8);
            std::memcpy(b + i, &x, 8);
        }
        for (; i < size; ++i) {
            const char t = a[i];
            a[i] = b[i];
            b[i] = t;
        }
    }
    static void copy(char* to, const char* from, size_t size) { std::memmove(to, from, size); }
};

// ---- Comparators ----

struct CallerCompare {
    PFN_SortCompare function;
    void* context;
    int operator()(const char* a, const char* b) const { return function(a, b, context); }
};

// The elements are pointers to zero-terminated texts, compared by the library's byte-string
// comparison on the texts they point at.
struct TextCompare {
    int operator()(const char* a, const char* b) const {
        const char* x;
        const char* y;
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        return TSTRCMP(x, y);
    }
};

// ---- Quicksort ----

constexpr int kStackRanges = 62;
constexpr size_t kSelectionLimit = 8;

// The element size: a constant for the integer widths, so that every step folds into the code.
template <typename Swap>
constexpr size_t element_size(size_t runtime_size) {
    return Swap::kSize != 0 ? Swap::kSize : runtime_size;
}

template <typename Swap, typename Compare>
void select_sort(char* lo, char* hi, size_t runtime_size, Compare compare) {
    const size_t size = element_size<Swap>(runtime_size);
    // Repeated maximum selection: a later element replaces the current largest only when it
    // compares strictly above it.
    while (hi > lo) {
        char* largest = lo;
        for (char* p = lo + size; p <= hi; p += size)
            if (compare(p, largest) > 0) largest = p;
        if (largest != hi) Swap::swap(largest, hi, size);
        hi -= size;
    }
}

template <typename Swap, typename Compare>
void quick_sort(char* base, size_t count, size_t runtime_size, Compare compare) {
    const size_t size = element_size<Swap>(runtime_size);
    char* lo_stack[kStackRanges];
    char* hi_stack[kStackRanges];
    int depth = 0;
    char* lo = base;
    char* hi = base + (count - 1) * size;
    for (;;) {
        const size_t n = static_cast<size_t>(hi - lo) / size + 1;
        if (n <= kSelectionLimit) {
            select_sort<Swap>(lo, hi, size, compare);
        } else {
            char* mid = lo + (n / 2) * size;
            if (compare(lo, mid) > 0) Swap::swap(lo, mid, size);
            if (compare(lo, hi) > 0) Swap::swap(lo, hi, size);
            if (compare(mid, hi) > 0) Swap::swap(mid, hi, size);

            // The pivot is the element at mid; mid follows it when a swap moves it.
            char* loguy = lo;
            char* higuy = hi + size;
            for (;;) {
                if (mid > loguy) {
                    do {
                        loguy += size;
                    } while (loguy < mid && compare(loguy, mid) <= 0);
                }
                if (mid <= loguy) {
                    do {
                        loguy += size;
                    } while (loguy <= hi && compare(loguy, mid) <= 0);
                }
                do {
                    higuy -= size;
                } while (higuy > mid && compare(higuy, mid) > 0);
                if (higuy < loguy) break;
                Swap::swap(loguy, higuy, size);
                if (mid == higuy) mid = loguy;
            }

            // Elements equal to the pivot next to it belong to neither part.
            higuy += size;
            if (mid < higuy) {
                do {
                    higuy -= size;
                } while (higuy > mid && compare(higuy, mid) == 0);
            } else {
                do {
                    higuy -= size;
                } while (higuy > lo && compare(higuy, mid) == 0);
            }

            // The larger part is stacked, the smaller one is sorted next.
            if (higuy - lo >= hi - loguy) {
                if (lo < higuy) {
                    lo_stack[depth] = lo;
                    hi_stack[depth] = higuy;
                    ++depth;
                }
                if (loguy < hi) {
                    lo = loguy;
                    continue;
                }
            } else {
                if (loguy < hi) {
                    lo_stack[depth] = loguy;
                    hi_stack[depth] = hi;
                    ++depth;
                }
                if (lo < higuy) {
                    hi = higuy;
                    continue;
                }
            }
        }
        if (depth == 0) return;
        --depth;
        lo = lo_stack[depth];
        hi = hi_stack[depth];
    }
}

// ---- Heaps ----

template <typename Swap, typename Compare>
struct Heap {
    char* base;
    size_t size;
    Compare compare;

    char* at(uint64_t i) const { return base + (i - 1) * element_size<Swap>(size); }

    // Ties keep the parent, and between equal children the left one.
    void sift_down(uint64_t i, uint64_t n) const {
        for (;;) {
            uint64_t larger = i;
            const uint64_t left = 2 * i;
            if (left <= n && compare(at(left), at(i)) > 0) larger = left;
            if (left + 1 <= n && compare(at(left + 1), at(larger)) > 0) larger = left + 1;
            if (larger == i) return;
            Swap::swap(at(i), at(larger), size);
            i = larger;
        }
    }

    void sift_up(uint64_t k) const {
        while (k > 1) {
            const uint64_t parent = k / 2;
            if (compare(at(parent), at(k)) >= 0) return;
            Swap::swap(at(parent), at(k), size);
            k = parent;
        }
    }

    void build(uint64_t count) const {
        for (uint64_t i = count / 2; i >= 1; --i) sift_down(i, count);
    }

    void eject(uint64_t count) const {
        for (uint64_t n = count; n >= 2; --n) {
            Swap::swap(at(1), at(n), size);
            sift_down(1, n - 1);
        }
    }

    int check(uint64_t count) const {
        for (uint64_t i = count / 2; i >= 1; --i) {
            if (compare(at(i), at(2 * i)) < 0) return 0;
            if (2 * i + 1 <= count && compare(at(i), at(2 * i + 1)) < 0) return 0;
        }
        return 1;
    }

    void renew(uint64_t count, int mode) const {
        if (mode > 0) {
            if (count > 0) sift_up(count + 1);
        } else if (mode == 0) {
            if (count > 1) sift_down(1, count);
        } else if (count > 1) {
            Swap::copy(at(1), at(count), size);
            sift_down(1, count - 1);
        }
    }
};

enum class Job { QuickSort, HeapSort, Build, Eject, Check, Renew };

template <typename Swap, typename Compare>
int run_job(Job job, char* base, uint64_t count, size_t size, int mode, const Compare& compare) {
    const Heap<Swap, Compare> heap{base, size, compare};
    switch (job) {
        case Job::QuickSort: quick_sort<Swap>(base, count, size, compare); return 1;
        case Job::HeapSort:
            heap.build(count);
            heap.eject(count);
            return 1;
        case Job::Build: heap.build(count); return 1;
        case Job::Eject: heap.eject(count); return 1;
        case Job::Check: return heap.check(count);
        case Job::Renew: heap.renew(count, mode); return 1;
    }
    return 1;
}

template <typename Compare>
int dispatch_swap(Job job, void* base, uint64_t count, size_t size, int mode, const Compare& compare) {
    char* b = static_cast<char*>(base);
    const auto address = reinterpret_cast<uintptr_t>(base);
    const bool aligned = (address & (size - 1)) == 0;
    if (aligned) {
        switch (size) {
            case 1: return run_job<WordSwap<uint8_t>>(job, b, count, size, mode, compare);
            case 2: return run_job<WordSwap<uint16_t>>(job, b, count, size, mode, compare);
            case 4: return run_job<WordSwap<uint32_t>>(job, b, count, size, mode, compare);
            case 8: return run_job<WordSwap<uint64_t>>(job, b, count, size, mode, compare);
            default: break;
        }
    }
    return run_job<ByteSwap>(job, b, count, size, mode, compare);
}

// Fewer than two elements, or elements of no size, need nothing (a heap repair needs only a
// size); a null array or comparator leaves nothing to sort (a check fails).
int dispatch(Job job, void* base, uint64_t count, size_t size, int mode, PFN_SortCompare comparator,
             void* context) {
    if (size == 0 || (count < 2 && job != Job::Renew)) return 1;
    if (base == nullptr || comparator == nullptr) return 0;
    if (comparator == kTextComparator) return dispatch_swap(job, base, count, size, mode, TextCompare{});
    return dispatch_swap(job, base, count, size, mode, CallerCompare{comparator, context});
}

}  // namespace
}  // namespace kit

extern "C" {

QAV_API void T_QuickSort(void* base, uint32_t count, uint32_t size, PFN_SortCompare comparator,
                         void* context) {
    kit::dispatch(kit::Job::QuickSort, base, count, size, 0, comparator, context);
}

QAV_API void T_HeapSort(void* base, uint32_t count, uint32_t size, PFN_SortCompare comparator,
                        void* context) {
    kit::dispatch(kit::Job::HeapSort, base, count, size, 0, comparator, context);
}

QAV_API void T_HSortBuild(void* base, uint32_t count, uint32_t size, PFN_SortCompare comparator,
                          void* context) {
    kit::dispatch(kit::Job::Build, base, count, size, 0, comparator, context);
}

QAV_API void T_HSortEject(void* base, uint32_t count, uint32_t size, PFN_SortCompare comparator,
                          void* context) {
    kit::dispatch(kit::Job::Eject, base, count, size, 0, comparator, context);
}

QAV_API int T_HSortCheck(void* base, uint32_t count, uint32_t size, PFN_SortCompare comparator,
                         void* context) {
    return kit::dispatch(kit::Job::Check, base, count, size, 0, comparator, context);
}

QAV_API void T_HSortRenew(void* base, uint32_t count, uint32_t size, int mode, PFN_SortCompare comparator,
                          void* context) {
    kit::dispatch(kit::Job::Renew, base, count, size, mode, comparator, context);
}

}  // extern "C"
