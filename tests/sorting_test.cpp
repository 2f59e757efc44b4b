// Sorting: the quicksort and the heap operations against an index-based model of the same steps,
// comparison by comparison, and against std::sort for the order of the keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "qavkit.h"

namespace {

// Elements are records of `size` bytes: a key in the first byte(s) and an identity in the rest
// (when there is room), so that the arrangement of equal keys is visible. Records of one or two
// bytes are all key.
struct Layout {
    // The element width in bytes, which is also the width passed to the sort functions.
    size_t size;
    // Sizes 1 to 3 use one key byte and larger ones use two. A record of 12 bytes thus has 2 key
    // bytes and 10 identity bytes, and one of size 1 has no identity at all.
    size_t key_bytes() const { return size >= 4 ? 2 : 1; }
};

// The high byte comes first, so 01 2C is 300. Comparing the leading bytes as text would give the
// same order as comparing the numbers.
uint32_t key_of(const unsigned char* e, size_t key_bytes) {
    return key_bytes == 2 ? static_cast<uint32_t>(e[0]) << 8 | e[1] : e[0];
}

// The context passed through the sort to logged_compare. key_bytes and size must match the sorted
// records, since the comparator reads that many bytes from each element.
struct Log {
    size_t key_bytes = 1;
    const unsigned char* base = nullptr;
    size_t size = 1;
    std::vector<std::pair<std::string, std::string>> calls;  // compared element contents
};

int logged_compare(const void* a, const void* b, void* context) {
    auto* log = static_cast<Log*>(context);
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    // Copies the bytes and not the addresses: elements move during the sort, and the model has
    // only contents to compare with.
    log->calls.emplace_back(std::string(reinterpret_cast<const char*>(x), log->size),
                            std::string(reinterpret_cast<const char*>(y), log->size));
    const uint32_t kx = key_of(x, log->key_bytes), ky = key_of(y, log->key_bytes);
    return kx < ky ? -1 : kx > ky ? 1 : 0;
}

// The model works on a vector of records with indices and logs every comparison the same way.
struct Model {
    std::vector<std::string> a;
    size_t key_bytes;
    std::vector<std::pair<std::string, std::string>> calls;

    // Logs before it compares and keeps the order of the arguments, just as logged_compare does.
    // Swapping i and j would break the match of the two logs.
    int cmp(size_t i, size_t j) {
        calls.emplace_back(a[i], a[j]);
        const uint32_t x = key_of(reinterpret_cast<const unsigned char*>(a[i].data()), key_bytes);
        const uint32_t y = key_of(reinterpret_cast<const unsigned char*>(a[j].data()), key_bytes);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    void swap(size_t i, size_t j) { std::swap(a[i], a[j]); }

    void quicksort() {
        if (a.size() < 2) return;
        // Holds ranges that still have to be sorted, both ends included. The range in work is kept
        // in lo and hi.
        std::vector<std::pair<long, long>> stack;
        long lo = 0, hi = static_cast<long>(a.size()) - 1;
        for (;;) {
            const long n = hi - lo + 1;
            // Short ranges are sorted by selecting the maximum: 8 elements always take 7 + 6 + ...
            // + 1 = 28 comparisons, whatever their order.
            if (n <= 8) {
                for (long h = hi; h > lo; --h) {
                    long m = lo;
                    // Only a strictly greater element replaces m, so the first of several equal
                    // maxima moves to the end. This decides how equal keys are arranged.
                    for (long p = lo + 1; p <= h; ++p)
                        if (cmp(p, m) > 0) m = p;
                    swap(m, h);
                }
            } else {
                // For lo = 0 and 9 elements this is index 4. The three comparisons leave lo <= mid
                // <= hi, with the median at mid as the pivot.
                long mid = lo + n / 2;
                if (cmp(lo, mid) > 0) swap(lo, mid);
                if (cmp(lo, hi) > 0) swap(lo, hi);
                if (cmp(mid, hi) > 0) swap(mid, hi);
                // Both start one step outside the elements to be tested, because the loops below
                // move first and compare afterwards.
                long l = lo, h = hi + 1;
                for (;;) {
                    // The upward scan is split at mid so that the pivot is never compared with
                    // itself: the first loop stops there and the second steps over it. Both pass
                    // elements equal to the pivot.
                    if (mid > l) {
                        do ++l;
                        while (l < mid && cmp(l, mid) <= 0);
                    }
                    if (mid <= l) {
                        do ++l;
                        while (l <= hi && cmp(l, mid) <= 0);
                    }
                    // Stops at mid at the latest, so it needs no comparison there and cannot run
                    // below the range.
                    do --h;
                    while (h > mid && cmp(h, mid) > 0);
                    if (h < l) break;
                    swap(l, h);
                    // The swap has just moved the pivot from h to l, so mid must follow or later
                    // comparisons would use a different element.
                    if (mid == h) mid = l;
                }
                // Takes back one step, because the loops below move before they compare. They then
                // skip elements equal to the pivot at the upper end of the lower part, as these
                // are already in place.
                ++h;
                if (mid < h) {
                    do --h;
                    while (h > mid && cmp(h, mid) == 0);
                } else {
                    do --h;
                    while (h > lo && cmp(h, mid) == 0);
                }
                // Stacks the larger part and goes on with the smaller, which keeps the stack to
                // about log2(n) entries. With nine equal records l ends at 9 and h at 4, so the
                // range 0 to 4 is stacked and taken off again at once.
                if (h - lo >= hi - l) {
                    if (lo < h) stack.emplace_back(lo, h);
                    // A part with fewer than two elements is sorted already. Control then falls
                    // through to the stack below.
                    if (l < hi) {
                        lo = l;
                        continue;
                    }
                } else {
                    if (l < hi) stack.emplace_back(l, hi);
                    if (lo < h) {
                        hi = h;
                        continue;
                    }
                }
            }
            if (stack.empty()) return;
            lo = stack.back().first;
            hi = stack.back().second;
            stack.pop_back();
        }
    }

    // 1-based heap helpers.
    void sift_down(size_t i, size_t n) {
        for (;;) {
            size_t larger = i;
            if (2 * i <= n && cmp(2 * i - 1, i - 1) > 0) larger = 2 * i;
            // Compares the right child with the larger of parent and left child. As only strictly
            // greater wins, equal keys stay with the parent first and then with the left child.
            if (2 * i + 1 <= n && cmp(2 * i, larger - 1) > 0) larger = 2 * i + 1;
            if (larger == i) return;
            swap(i - 1, larger - 1);
            i = larger;
        }
    }
    void build() {
        // Positions above n / 2 have no children, so the work starts at the last parent and goes
        // up to the root. The loop ends at i = 0, and for fewer than two elements it does not run.
        for (size_t i = a.size() / 2; i >= 1; --i) sift_down(i, a.size());
    }
    void eject() {
        // Needs a finished heap. Each step puts the current maximum behind the shrinking heap and
        // repairs the rest, so the array ends in ascending order.
        for (size_t n = a.size(); n >= 2; --n) {
            swap(0, n - 1);
            sift_down(1, n - 1);
        }
    }
};

enum class Pattern { Random, FewKeys, Sorted, Reversed, OrganPipe, AllEqual };

// The limit is 256 or 65536 and keeps the keys within the bytes that a record has for them.
std::vector<uint32_t> make_keys(Pattern pattern, size_t n, uint32_t limit, std::mt19937& rng) {
    std::vector<uint32_t> keys(n);
    for (size_t i = 0; i < n; ++i) {
        switch (pattern) {
            case Pattern::Random: keys[i] = rng() % limit; break;
            // Four different keys give many equal ones, where the arrangement depends most on the
            // exact steps.
            case Pattern::FewKeys: keys[i] = rng() % 4; break;
            case Pattern::Sorted: keys[i] = static_cast<uint32_t>(i % limit); break;
            case Pattern::Reversed: keys[i] = static_cast<uint32_t>((n - i) % limit); break;
            // Rises and falls again: eight elements get the keys 0 1 2 3 4 3 2 1.
            case Pattern::OrganPipe: keys[i] = static_cast<uint32_t>((i < n / 2 ? i : n - i) % limit); break;
            case Pattern::AllEqual: keys[i] = 7; break;
        }
    }
    // The remainder starts again at 0 when n exceeds the limit, for example at index 256 with
    // limit 256. Sorting removes that break.
    if (pattern == Pattern::Sorted) std::sort(keys.begin(), keys.end());
    // Sorting through the reverse iterators puts the largest key first.
    if (pattern == Pattern::Reversed) std::sort(keys.rbegin(), keys.rend());
    return keys;
}

// Records with the keys and a distinct identity after the key where there is room.
std::vector<std::string> make_records(const std::vector<uint32_t>& keys, Layout layout) {
    std::vector<std::string> out;
    for (size_t i = 0; i < keys.size(); ++i) {
        std::string r(layout.size, '\0');
        if (layout.key_bytes() == 2) {
            r[0] = static_cast<char>(keys[i] >> 8);
            r[1] = static_cast<char>(keys[i]);
        } else {
            r[0] = static_cast<char>(keys[i]);
        }
        // Fills the rest with the record's index, lowest byte first and repeated every four bytes:
        // index 300 begins with 2C 01. With a single identity byte the values repeat after 256
        // records.
        for (size_t b = layout.key_bytes(); b < layout.size; ++b)
            r[b] = static_cast<char>(i >> (8 * ((b - layout.key_bytes()) % 4)));
        out.push_back(r);
    }
    return out;
}

// The records laid out at `offset` bytes past an 8-byte-aligned buffer start.
struct Array {
    std::vector<uint64_t> storage;
    unsigned char* base;
    Array(const std::vector<std::string>& records, size_t size, size_t offset)
        : storage((records.size() * size + offset) / 8 + 2) {
        base = reinterpret_cast<unsigned char*>(storage.data()) + offset;
        for (size_t i = 0; i < records.size(); ++i) std::memcpy(base + i * size, records[i].data(), size);
    }
    std::vector<std::string> records(size_t n, size_t size) const {
        std::vector<std::string> out;
        for (size_t i = 0; i < n; ++i) out.emplace_back(reinterpret_cast<const char*>(base + i * size), size);
        return out;
    }
};

TEST(SortingTest, QuickSortFollowsTheModelAndSortsTheKeys) {
    // The fixed seed gives the same input on every run, so a failure can be repeated.
    std::mt19937 rng(12345);
    const Pattern patterns[] = {Pattern::Random,   Pattern::FewKeys,   Pattern::Sorted,
                                Pattern::Reversed, Pattern::OrganPipe, Pattern::AllEqual};
    const size_t sizes[] = {1, 2, 3, 4, 5, 8, 12, 16, 24};
    // 8 and 9 lie on the two sides of the limit between selection and partitioning. 0 and 1 must
    // do nothing.
    const size_t counts[] = {0, 1, 2, 3, 8, 9, 10, 17, 100, 1000};
    for (size_t size : sizes) {
        const Layout layout{size};
        const uint32_t limit = layout.key_bytes() == 2 ? 65536 : 256;
        // An offset of 1 places the elements at odd addresses, so the sort cannot rely on aligned
        // access for any width.
        for (size_t offset : {size_t{0}, size_t{1}}) {
            for (Pattern pattern : patterns) {
                for (size_t n : counts) {
                    SCOPED_TRACE("size " + std::to_string(size) + " offset " + std::to_string(offset) +
                                 " pattern " + std::to_string(static_cast<int>(pattern)) + " n " +
                                 std::to_string(n));
                    const auto keys = make_keys(pattern, n, limit, rng);
                    const auto records = make_records(keys, layout);
                    Array array(records, size, offset);
                    Log log{layout.key_bytes(), array.base, size, {}};
                    T_QuickSort(array.base, static_cast<uint32_t>(n), static_cast<uint32_t>(size),
                                logged_compare, &log);
                    // Gets the unsorted records, not the array that the library has just sorted.
                    Model model{records, layout.key_bytes(), {}};
                    model.quicksort();
                    const auto result = array.records(n, size);
                    // Compares whole records, so a different arrangement of equal keys fails even
                    // though the keys are in order.
                    ASSERT_EQ(result, model.a);
                    ASSERT_EQ(log.calls, model.calls);
                    // An independent check of the key order: an error made by both the model and
                    // the library would be found here.
                    std::vector<uint32_t> expected = keys;
                    std::sort(expected.begin(), expected.end());
                    for (size_t i = 0; i < n; ++i)
                        ASSERT_EQ(key_of(array.base + i * size, layout.key_bytes()), expected[i]);
                    auto sorted_in = records, sorted_out = result;
                    std::sort(sorted_in.begin(), sorted_in.end());
                    std::sort(sorted_out.begin(), sorted_out.end());
                    ASSERT_EQ(sorted_in, sorted_out);  // a permutation of the input
                }
            }
        }
    }
}

int compare_u32(const void* a, const void* b, void*) {
    uint32_t x, y;
    // Copies the values because a comparator is not promised aligned elements. The results are
    // compared and not subtracted, since an unsigned difference would wrap around.
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    return x < y ? -1 : x > y ? 1 : 0;
}

int counting_compare(const void* a, const void* b, void* context) {
    ++*static_cast<int*>(context);
    return compare_u32(a, b, nullptr);
}

TEST(SortingTest, EightElementsAreSelectedAndNineArePartitioned) {
    std::vector<uint32_t> eight = {5, 3, 8, 1, 7, 2, 6, 4};
    int calls = 0;
    T_QuickSort(eight.data(), 8, 4, counting_compare, &calls);
    EXPECT_EQ(calls, 7 + 6 + 5 + 4 + 3 + 2 + 1);  // maximum selection only
    EXPECT_TRUE(std::is_sorted(eight.begin(), eight.end()));

    // Nine elements: the first three comparisons order lo, mid and hi.
    std::vector<uint32_t> nine = {9, 1, 8, 2, 5, 3, 7, 4, 6};
    // The first two bytes serve as the key. In a little-endian number of this size they are the
    // value times 256, such as 0x0900 for 9, so small values keep their order.
    Log log{2, nullptr, 4, {}};
    T_QuickSort(nine.data(), 9, 4, logged_compare, &log);
    ASSERT_GE(log.calls.size(), 3u);
    auto value = [](const std::string& s) {
        uint32_t v;
        std::memcpy(&v, s.data(), 4);
        return v;
    };
    // mid is 0 + 9 / 2 = 4, so the first comparison is between v[0] = 9 and v[4] = 5.
    EXPECT_EQ(value(log.calls[0].first), 9u);
    EXPECT_EQ(value(log.calls[0].second), 5u);
    EXPECT_TRUE(std::is_sorted(nine.begin(), nine.end()));
}

TEST(SortingTest, EqualElementsNeedNoDeepStack) {
    // A million equal elements: every partition leaves an empty upper part, nothing is stacked.
    std::vector<uint32_t> v(1u << 20, 42);
    T_QuickSort(v.data(), static_cast<uint32_t>(v.size()), 4, compare_u32, nullptr);
    EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](uint32_t x) { return x == 42; }));
}

TEST(SortingTest, TextComparatorSortsByTheTexts) {
    // The texts live in one buffer in reverse order, so pointer order and text order disagree.
    static const char kTexts[] = "zeta\0omega\0kappa\0beta\0alpha\0";
    std::vector<const char*> texts;
    // Steps over each text and its terminator. The terminator that the literal adds itself gives
    // an empty text at the end, which stops the loop.
    for (const char* p = kTexts; *p != '\0'; p += std::strlen(p) + 1) texts.push_back(p);
    std::vector<const char*> v = texts;
    T_QuickSort(v.data(), static_cast<uint32_t>(v.size()), sizeof(char*),
                reinterpret_cast<PFN_SortCompare>(static_cast<intptr_t>(-1)), nullptr);
    std::vector<std::string> got(v.begin(), v.end());
    EXPECT_EQ(got, (std::vector<std::string>{"alpha", "beta", "kappa", "omega", "zeta"}));
    // Starts again from the unsorted pointers, so the heap sort does its own work and does not
    // receive a sorted array.
    std::vector<const char*> h = texts;
    T_HeapSort(h.data(), static_cast<uint32_t>(h.size()), sizeof(char*),
               reinterpret_cast<PFN_SortCompare>(static_cast<intptr_t>(-1)), nullptr);
    EXPECT_EQ(std::vector<std::string>(h.begin(), h.end()), got);
}

TEST(SortingTest, HeapOperationsFollowTheModel) {
    std::mt19937 rng(99);
    for (size_t size : {size_t{1}, size_t{3}, size_t{4}, size_t{8}, size_t{12}}) {
        const Layout layout{size};
        for (Pattern pattern : {Pattern::Random, Pattern::FewKeys, Pattern::Sorted, Pattern::AllEqual}) {
            for (size_t n :
                 {size_t{0}, size_t{1}, size_t{2}, size_t{4}, size_t{5}, size_t{64}, size_t{301}}) {
                SCOPED_TRACE("size " + std::to_string(size) + " n " + std::to_string(n));
                const auto records = make_records(make_keys(pattern, n, 256, rng), layout);
                Array array(records, size, 0);
                Log log{layout.key_bytes(), array.base, size, {}};
                const auto count = static_cast<uint32_t>(n);
                const auto width = static_cast<uint32_t>(size);
                T_HSortBuild(array.base, count, width, logged_compare, &log);
                Model model{records, layout.key_bytes(), {}};
                model.build();
                ASSERT_EQ(array.records(n, size), model.a);
                ASSERT_EQ(log.calls, model.calls);
                // The check compares through the same log and adds entries that the model does not
                // have. Both logs are therefore emptied before the next step.
                EXPECT_EQ(T_HSortCheck(array.base, count, width, logged_compare, &log), 1);
                log.calls.clear();
                model.calls.clear();
                T_HSortEject(array.base, count, width, logged_compare, &log);
                model.eject();
                ASSERT_EQ(array.records(n, size), model.a);
                ASSERT_EQ(log.calls, model.calls);

                // A complete heap sort of a fresh copy must end exactly like building and ejecting
                // one after the other.
                Array again(records, size, 0);
                T_HeapSort(again.base, count, width, logged_compare, &log);
                ASSERT_EQ(again.records(n, size), model.a);
            }
        }
    }
}

TEST(SortingTest, HeapCheckAndRenew) {
    std::vector<uint32_t> v = {1, 2, 3, 4};
    // The root 1 is smaller than its child 2, so this is not a heap.
    EXPECT_EQ(T_HSortCheck(v.data(), 4, 4, compare_u32, nullptr), 0);
    T_HSortBuild(v.data(), 4, 4, compare_u32, nullptr);
    EXPECT_EQ(T_HSortCheck(v.data(), 4, 4, compare_u32, nullptr), 1);
    // Building turns 1 2 3 4 into 4 2 3 1: first 2 and 4 change places, then 1 sinks from the root
    // below 4 and 2.
    EXPECT_EQ(v[0], 4u);
    EXPECT_EQ(T_HSortCheck(v.data(), 1, 4, compare_u32, nullptr), 1);
    // A width of 0 counts as a valid heap, as a single element does.
    EXPECT_EQ(T_HSortCheck(v.data(), 4, 0, compare_u32, nullptr), 1);

    // Insert a new largest element after the heap.
    v.resize(5);
    v[4] = 99;
    // With 1 the count is that of the heap before the insertion, and the new element must already
    // stand right behind it. Here 99 rises from position 5 past 2 and then past 4 to the root.
    T_HSortRenew(v.data(), 4, 4, 1, compare_u32, nullptr);
    EXPECT_EQ(v[0], 99u);
    EXPECT_EQ(T_HSortCheck(v.data(), 5, 4, compare_u32, nullptr), 1);

    // Remove the top of five: a valid heap of four remains, without the old top.
    T_HSortRenew(v.data(), 5, 4, -1, compare_u32, nullptr);
    EXPECT_EQ(T_HSortCheck(v.data(), 4, 4, compare_u32, nullptr), 1);
    EXPECT_EQ(v[0], 4u);
    std::vector<uint32_t> rest(v.begin(), v.begin() + 4);
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<uint32_t>{1, 2, 3, 4}));

    // Replace the top with a small value and repair.
    v[0] = 0;
    // With 0 the count stays the same and only the top has changed. The old top 4 was overwritten,
    // so 3 is now the largest.
    T_HSortRenew(v.data(), 4, 4, 0, compare_u32, nullptr);
    EXPECT_EQ(T_HSortCheck(v.data(), 4, 4, compare_u32, nullptr), 1);
    EXPECT_EQ(v[0], 3u);

    // A priority queue kept with the heap operations gives its elements in descending order.
    std::mt19937 rng(5);
    std::vector<uint32_t> heap(1001);
    uint32_t count = 0;
    std::vector<uint32_t> pushed;
    for (int i = 0; i < 1000; ++i) {
        // The new value goes directly behind the heap. The count goes up only after the renew,
        // which also has to work for an empty heap with count 0.
        heap[count] = rng() % 500;
        pushed.push_back(heap[count]);
        T_HSortRenew(heap.data(), count, 4, 1, compare_u32, nullptr);
        ++count;
    }
    // 1000 values below 500 must contain duplicates, so the queue has to give out equal elements
    // as often as they were put in.
    std::sort(pushed.rbegin(), pushed.rend());
    for (uint32_t expected : pushed) {
        ASSERT_EQ(heap[0], expected);
        // Called with the old count, which is lowered afterwards. The last round removes the top
        // of a heap of one element.
        T_HSortRenew(heap.data(), count, 4, -1, compare_u32, nullptr);
        --count;
    }
}

TEST(SortingTest, NullArraysAndComparatorsDoNothing) {
    std::vector<uint32_t> v = {3, 1, 2};
    // The null array has a count of 3, so it is the pointer and not an empty range that has to
    // stop the sort.
    T_QuickSort(nullptr, 3, 4, compare_u32, nullptr);
    T_QuickSort(v.data(), 3, 4, nullptr, nullptr);
    T_HeapSort(v.data(), 3, 4, nullptr, nullptr);
    T_HSortRenew(v.data(), 3, 4, 0, nullptr, nullptr);
    EXPECT_EQ(v, (std::vector<uint32_t>{3, 1, 2}));
    // A missing array is reported as no heap, in contrast to the width of 0 above, which gives 1.
    EXPECT_EQ(T_HSortCheck(nullptr, 3, 4, compare_u32, nullptr), 0);
}

}  // namespace
