// Fuzz target of the range-text reader, T_MakeRangeSet, and of the set operations on what it
// returns.
//
// The first input byte picks the accepted limits, the rest is the text, copied into a heap buffer
// of its exact size plus the terminator, so that a read past the text is caught. A set that was
// read is sorted, printed as a range text and read again: both sets must hold the same members,
// the unsorted and the sorted set must agree on membership, and inserting into the sorted set
// must keep within the room the caller gives (canaries follow it).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qavkit.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

struct Run {
    uint64_t lo, hi;
    bool operator==(const Run& o) const { return lo == o.lo && hi == o.hi; }
};

// The members of a sorted set as maximal runs of consecutive numbers.
std::vector<Run> runs_of(const uint32_t* e, int32_t n) {
    std::vector<Run> out;
    for (int32_t i = 0; i < n; ++i) {
        check(e[i] != 0);  // a sorted set starts and goes on with a number
        Run r{e[i], e[i]};
        if (i + 2 < n && e[i + 1] == 0) {
            check(e[i + 2] > e[i]);
            r.hi = e[i + 2];
            i += 2;
        }
        if (!out.empty()) {
            check(r.lo > out.back().hi);  // strictly ascending, nothing stated twice
            if (r.lo == out.back().hi + 1) {
                out.back().hi = r.hi;
                continue;
            }
        }
        out.push_back(r);
    }
    return out;
}

std::string print(const std::vector<Run>& runs) {
    std::string text;
    char number[32];
    for (const Run& r : runs) {
        if (!text.empty()) text += ',';
        std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(r.lo));
        text += number;
        if (r.hi > r.lo) {
            std::snprintf(number, sizeof number, "~%llu", static_cast<unsigned long long>(r.hi));
            text += number;
        }
    }
    return text;
}

// Reads a text from an exact-size heap copy (with its terminator).
uint32_t* make(const char* bytes, size_t n, int32_t* count, uint32_t lowest, uint32_t highest) {
    std::unique_ptr<char[]> text(new char[n + 1]);
    std::memcpy(text.get(), bytes, n);
    text[n] = '\0';
    uint32_t* set = T_MakeRangeSet(text.get(), count, lowest, highest);
    // The normal form is never longer than the text.
    check(std::strlen(text.get()) <= n);
    return set;
}

void check_member(const uint32_t* unsorted, int32_t n, const uint32_t* sorted, int32_t m, uint32_t x) {
    check(T_CheckSortedRangeNo(sorted, m, x, 0) == T_CheckRangeNo(sorted, m, x, 0));
    // Sorting keeps every member of ranges written low to high, and the bounds of any.
    if (T_CheckRangeNo(unsorted, n, x, 0) == 1) check(T_CheckRangeNo(sorted, m, x, 0) == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 4096) return 0;
    static const uint32_t kLimits[][2] = {{0, 0}, {0, 100}, {5, 0}, {10, 1000}, {1, 4294967295u}};
    const auto* limits = kLimits[data[0] % (sizeof kLimits / sizeof kLimits[0])];
    const auto* text = reinterpret_cast<const char*>(data + 1);
    const size_t n = size - 1;

    int32_t count = -1;
    uint32_t* set = make(text, n, &count, limits[0], limits[1]);
    if (set == nullptr) return 0;
    check(count > 0);
    for (int32_t i = 0; i < count; ++i) {
        if (set[i] == 0) continue;
        if (limits[0] != 0) check(set[i] >= limits[0]);
        if (limits[1] != 0) check(set[i] <= limits[1]);
    }
    std::vector<uint32_t> unsorted(set, set + count);

    int32_t sorted_count = count;
    T_SortRangeSet(set, &sorted_count, 0, 0);
    check(sorted_count > 0 && sorted_count <= count);
    const std::vector<Run> runs = runs_of(set, sorted_count);
    for (uint32_t x : unsorted) {
        check_member(unsorted.data(), count, set, sorted_count, x);
        check_member(unsorted.data(), count, set, sorted_count, x + 1);
        check_member(unsorted.data(), count, set, sorted_count, x - 1);
    }

    // Printed and read again, the set is the same.
    const std::string printed = print(runs);
    int32_t again_count = 0;
    uint32_t* again = make(printed.data(), printed.size(), &again_count, 0, 0);
    check(again != nullptr);
    T_SortRangeSet(again, &again_count, 0, 0);
    check(runs_of(again, again_count) == runs);
    T_MemFree(again);

    // Insertions stay within the room of three entries; the canaries after it stay as they were.
    constexpr uint32_t kCanary = 0xA5A5A5A5u;
    std::unique_ptr<uint32_t[]> room(new uint32_t[static_cast<size_t>(sorted_count) + 3 + 4]);
    std::memcpy(room.get(), set, sizeof(uint32_t) * static_cast<size_t>(sorted_count));
    for (int i = 0; i < 4; ++i) room[static_cast<size_t>(sorted_count) + 3 + i] = kCanary;
    int32_t grown = sorted_count;
    const uint32_t a = unsorted[0] + 2, b = unsorted[static_cast<size_t>(count) - 1] / 2 + 1;
    if (a != 0 && b != 0) {
        T_InsertRangeSet(room.get(), &grown, a, b);
        for (int i = 0; i < 4; ++i) check(room[static_cast<size_t>(sorted_count) + 3 + i] == kCanary);
        check(grown <= sorted_count + 3);
        check(T_CheckSortedRangeNo(room.get(), grown, a, 0) == 1);
        check(T_CheckSortedRangeNo(room.get(), grown, b, 0) == 1);
        (void)runs_of(room.get(), grown);
    }
    T_MemFree(set);
    return 0;
}
