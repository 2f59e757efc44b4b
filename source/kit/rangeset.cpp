// Range-number sets: caller-owned arrays of u32 entries in which an entry 0 between two numbers
// stands for every number between them.
//
// A set comes from a text (numbers, ranges and separators, normalised in place), is sorted and
// compacted (a run of three or more consecutive numbers becomes lo, 0, hi; touching ranges join),
// and is then searched by binary search, walked forwards or backwards with a cursor held by the
// caller, and grown by inserting numbers and ranges, which keeps it compact and moves the tail of
// the array once. Only T_MakeRangeSet allocates; everything else works in place, and the caller
// guarantees the room an insertion needs (one entry for a number, three for a range). Nothing is
// locked: a set is used by one thread at a time.
#include <cstdint>
#include <cstring>

#include "kit_error.h"
#include "qavkit.h"
#include "charset_internal.h"

KIT_MODULE("rangeset")

namespace kit {

// The character step and byte classes of the charset module.
using cs::bytes_left;
using cs::char_step;
using cs::is_ascii_blank;
using cs::is_digit;
using cs::kUnbounded;
namespace {

using Entry = uint32_t;

// ---- Reading a text ----

// The decimal number in the digits [text, text + length), 0 to 4294967295.
bool read_number(const char* text, int32_t length, uint32_t* value) {
    int32_t end = 0;
    return length > 0 && T_GetDigitalValue(text, length, 0, 0xFFFFFFFFu, value, &end) != 0;
}

constexpr char kListSeparator = ',';
constexpr char kRangeSeparator = '~';

struct Normalised {
    bool ok;
    int32_t estimate;  // entries beyond the first number
};

// Rewrites text in place into digits, ',' and '~' and terminates it. White space between two
// numbers lists them; the words TILL and TO (any case) are range separators.
Normalised normalise(char* text) {
    int32_t estimate = 0;
    bool separator = true;  // the last token was a separator (or nothing came yet)
    bool wrote = false;
    bool error = false;
    char* w = text;
    unsigned char previous = 0;  // the input byte before the one read
    for (char* r = text; *r != '\0'; ++r) {
        const auto c = static_cast<unsigned char>(*r);
        if (is_digit(c)) {
            if (!separator && is_ascii_blank(previous)) {
                *w++ = kListSeparator;
                ++estimate;
            }
            *w++ = static_cast<char>(c);
            separator = false;
            wrote = true;
        } else if (c == ',' || c == 0x01 || c == '-' || c == '~' || c == 0x02) {
            if (separator) {
                error = true;
                break;
            }
            const bool range = c == '-' || c == '~' || c == 0x02;
            *w++ = range ? kRangeSeparator : kListSeparator;
            estimate += range ? 2 : 1;
            separator = true;
        } else if (TSTRNCMPI(r, "TILL", 4) == 0) {
            std::memcpy(r, "   ~", 4);
            --r;  // read the rewritten bytes again
            continue;
        } else if (TSTRNCMPI(r, "TO", 2) == 0) {
            std::memcpy(r, " ~", 2);
            --r;
            continue;
        } else if (!is_ascii_blank(c)) {
            error = true;
            break;
        }
        previous = c;
    }
    *w = '\0';
    if (error) separator = true;
    return {!separator && wrote, estimate};
}

// ---- Entries ----

bool is_marker(const Entry* e, int32_t n, int32_t i) { return i >= 0 && i < n && e[i] == 0; }
// Entry i is the low bound of a range (a marker follows it).
bool is_range_lo(const Entry* e, int32_t n, int32_t i) { return e[i] != 0 && is_marker(e, n, i + 1); }
// Entry i is the high bound of a range (a marker stands before it).
bool is_range_hi(const Entry* e, int32_t n, int32_t i) { return e[i] != 0 && is_marker(e, n, i - 1); }

void remove_entries(Entry* e, int32_t* n, int32_t from, int32_t count) {
    if (count <= 0) return;
    std::memmove(e + from, e + from + count, sizeof(Entry) * static_cast<size_t>(*n - from - count));
    *n -= count;
}

void open_gap(Entry* e, int32_t* n, int32_t at, int32_t count) {
    std::memmove(e + at + count, e + at, sizeof(Entry) * static_cast<size_t>(*n - at));
    *n += count;
}

// The search key of entry i: a marker stands for its range's low bound, so the keys ascend. In a
// sorted set the entry before a number is smaller, so the larger of the two is the key either way.
Entry key_at(const Entry* e, int32_t i) {
    const Entry a = e[i], b = e[i - (i != 0 ? 1 : 0)];
    return a > b ? a : b;
}

// The first index in [from, n) whose key is at least a, or n. Each step of the first loop reads
// three keys at once and keeps the quarter that holds the answer; the positions still open are
// [first, first + length). Neither loop branches on a comparison (they become conditional moves),
// so a search costs a short chain of loads rather than mispredicted jumps.
int32_t lower_bound(const Entry* e, int32_t from, int32_t n, Entry a) {
    int32_t first = from;
    int32_t length = n - from;
    while (length >= 8) {
        const int32_t q = length / 4;
        const bool b1 = key_at(e, first + q - 1) < a;
        const bool b2 = key_at(e, first + 2 * q - 1) < a;
        const bool b3 = key_at(e, first + 3 * q - 1) < a;
        first = b3 ? first + 3 * q : b2 ? first + 2 * q : b1 ? first + q : first;
        length = b3 ? length - 3 * q : q - 1;
    }
    if (length == 0) return first;
    while (length > 1) {
        const int32_t half = length / 2;
        first = key_at(e, first + half - 1) < a ? first + half : first;
        length -= half;
    }
    return key_at(e, first) < a ? first + 1 : first;
}

// The entry equal to a, the marker of the range that holds a strictly between its bounds, the
// first entry greater than a, or n; searching from start (a > 0, 0 <= start < n).
int32_t locate(const Entry* e, int32_t n, int32_t start, Entry a) {
    if (e[start] >= a) return start;
    const int32_t at = lower_bound(e, start, n, a);
    // A marker never comes first: its key equals the entry before it, which is below a.
    if (at < n && e[at] > a && at - 1 >= start && e[at - 1] == 0) return at - 1;
    return at;
}

// The range whose high bound is entry k grows over the entries after it that it now touches or
// covers; they are removed.
void merge_forward(Entry* e, int32_t* n, int32_t k) {
    uint64_t next = uint64_t{e[k]} + 1;
    int32_t j = k + 1;
    while (j < *n) {
        if (e[j] == 0) {
            if (j + 1 < *n && uint64_t{e[j + 1]} + 1 > next) next = uint64_t{e[j + 1]} + 1;
        } else if (e[j] == next) {
            ++next;
        } else if (e[j] > next) {
            break;
        }
        ++j;
    }
    if (next - 1 > e[k]) e[k] = static_cast<Entry>(next - 1);
    remove_entries(e, n, k + 1, j - k - 1);
}

// The range whose low bound is entry k grows down over the entries before it that it now touches
// or covers, joining an earlier range it reaches; they are removed.
void merge_backward(Entry* e, int32_t* n, int32_t k) {
    uint64_t below = e[k] != 0 ? e[k] - 1u : 0;
    int32_t j = k - 1;
    Entry lowest = e[k];
    while (j >= 0) {
        if (e[j] == 0) {
            // The marker of an earlier range: its low bound becomes the low bound.
            if (j >= 1 && e[j - 1] < lowest) lowest = e[j - 1];
            j -= 2;
            break;
        }
        if (e[j] == below) {
            lowest = e[j];
            --below;
        } else if (e[j] < below) {
            break;
        }
        --j;
    }
    const int32_t first = j + 1;  // the first entry walked
    if (first == k) return;
    e[first] = lowest;
    remove_entries(e, n, first + 1, k - first);
}

// The index of the high bound of the range starting at entry i (a range lo).
int32_t hi_of(int32_t i) { return i + 2; }

void insert_number(Entry* e, int32_t* n, Entry a) {
    if (*n < 0) *n = 0;
    int32_t pos = *n > 0 ? locate(e, *n, 0, a) : 0;
    if (pos < *n && (e[pos] == a || e[pos] == 0)) return;  // already a member
    if (pos >= 1 && is_range_hi(e, *n, pos - 1) && e[pos - 1] + 1u == a) {
        e[pos - 1] = a;
        merge_forward(e, n, pos - 1);
        return;
    }
    if (pos < *n && is_range_lo(e, *n, pos) && e[pos] - 1u == a) {
        e[pos] = a;
        merge_backward(e, n, pos);
        return;
    }
    open_gap(e, n, pos, 1);
    e[pos] = a;
    // A run of three consecutive numbers turns its middle entry into a marker.
    auto value = [&](int32_t i) -> uint64_t { return i >= 0 && i < *n ? e[i] : 0; };
    int32_t middle = -1;
    if (a >= 3 && value(pos - 2) == a - 2u && value(pos - 1) == a - 1u)
        middle = pos - 1;
    else if (a >= 2 && value(pos - 1) == a - 1u && value(pos + 1) == uint64_t{a} + 1)
        middle = pos;
    else if (value(pos + 1) == uint64_t{a} + 1 && value(pos + 2) == uint64_t{a} + 2)
        middle = pos + 1;
    if (middle < 0) return;
    e[middle] = 0;
    merge_forward(e, n, middle + 1);
    merge_backward(e, n, middle - 1);
}

void insert_range(Entry* e, int32_t* n, Entry first, Entry second) {
    if (*n < 0) *n = 0;
    const Entry lo = first < second ? first : second;
    const Entry hi = first < second ? second : first;
    if (hi - lo <= 1) {
        insert_number(e, n, lo);
        insert_number(e, n, hi);
        return;
    }
    const int32_t pos = *n > 0 ? locate(e, *n, 0, lo) : 0;
    // The high bound of a range that holds lo, or that lo directly follows; -1 for none.
    int32_t owner = -1;
    if (pos < *n && e[pos] == 0)
        owner = pos + 1;
    else if (pos < *n && e[pos] == lo && is_range_lo(e, *n, pos))
        owner = hi_of(pos);
    else if (pos < *n && e[pos] == lo && is_range_hi(e, *n, pos))
        owner = pos;
    else if (pos >= 1 && is_range_hi(e, *n, pos - 1) && e[pos - 1] + 1u == lo)
        owner = pos - 1;
    if (owner >= 0) {
        if (e[owner] < hi) e[owner] = hi;
        merge_forward(e, n, owner);
        return;
    }
    open_gap(e, n, pos, 3);
    e[pos] = lo;
    e[pos + 1] = 0;
    e[pos + 2] = hi;
    merge_forward(e, n, pos + 2);
    if (pos > 0) merge_backward(e, n, pos);
}

// ---- Sorting and trimming ----

int compare_entries(const void* a, const void* b, void*) {
    Entry x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x < y ? -1 : x > y ? 1 : 0;
}

// Keeps the members m with lower < m < upper (0: no limit) of a sorted set.
void trim(Entry* e, int32_t* n, Entry lower, Entry upper) {
    if (lower != 0) {
        int32_t drop = 0;
        while (drop < *n) {
            if (is_range_lo(e, *n, drop) && drop + 2 < *n) {
                const Entry lo = e[drop], hi = e[drop + 2];
                if (hi <= lower) {
                    drop += 3;
                    continue;
                }
                if (lo <= lower) {
                    if (hi == lower + 1u)
                        drop += 2;  // only hi is left, as a plain entry
                    else
                        e[drop] = lower + 1;
                }
                break;
            }
            if (e[drop] > lower) break;
            ++drop;
        }
        remove_entries(e, n, 0, drop);
    }
    if (upper != 0) {
        while (*n > 0) {
            const int32_t last = *n - 1;
            if (last >= 2 && is_range_hi(e, *n, last)) {
                const Entry lo = e[last - 2], hi = e[last];
                if (lo >= upper) {
                    *n -= 3;
                    continue;
                }
                if (hi >= upper) {
                    if (lo == upper - 1u)
                        *n -= 2;  // only lo is left, as a plain entry
                    else
                        e[last] = upper - 1;
                }
                break;
            }
            if (e[last] < upper) break;
            --*n;
        }
    }
}

uint64_t members_of(const Entry* e, int32_t n) {
    uint64_t total = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (e[i] != 0)
            ++total;
        else if (i >= 1 && i + 1 < n && e[i + 1] > e[i - 1])
            total += e[i + 1] - e[i - 1] - 1u;
    }
    return total;
}

// Plain numbers only: sorted, repeats dropped.
void sort_plain(Entry* e, int32_t* n) {
    bool ascending = true;
    for (int32_t i = 1; i < *n && ascending; ++i) ascending = e[i - 1] < e[i];
    if (ascending) return;
    T_QuickSort(e, static_cast<uint32_t>(*n), sizeof(Entry), compare_entries, nullptr);
    int32_t kept = 1;
    for (int32_t i = 1; i < *n; ++i)
        if (e[i] != e[kept - 1]) e[kept++] = e[i];
    *n = kept;
}

// Any form: rebuilt in place in compact form. The rebuilt part never reaches past the entries
// already read: a number read is inserted as a number (one entry more at most), a range or chain
// of at least three entries as one range (three entries more at most).
void rebuild(Entry* e, int32_t* n) {
    const int32_t old = *n;
    *n = 0;
    int32_t r = 0;
    while (r < old) {
        const Entry x = e[r++];
        if (x == 0) continue;  // a marker that follows no number
        // A chain x, 0, y, 0, z ... holds every number between its smallest and largest bound.
        Entry lo = x, hi = x;
        bool chained = false;
        while (r < old && e[r] == 0) {
            while (r < old && e[r] == 0) ++r;
            if (r >= old) break;
            const Entry y = e[r++];
            if (y < lo) lo = y;
            if (y > hi) hi = y;
            chained = true;
        }
        if (chained)
            insert_range(e, n, lo, hi);
        else
            insert_number(e, n, x);
    }
}

}  // namespace
}  // namespace kit

extern "C" {

QAV_API uint32_t* T_MakeRangeSet(char* text, int32_t* count, uint32_t lowest, uint32_t highest) {
    using namespace kit;
    if (text == nullptr || count == nullptr || *text == '\0') {
        KIT_MARK_ERROR(17400, 500);
        return nullptr;
    }
    const Normalised form = normalise(text);
    if (!form.ok) {
        KIT_SET_ERROR(17424, text);
        return nullptr;
    }
    auto* entries =
        static_cast<Entry*>(T_MemAlloc(sizeof(Entry) * (static_cast<uint64_t>(form.estimate) + 8), 0));
    if (entries == nullptr) {
        *count = 0;
        return nullptr;
    }
    int32_t n = 0;
    const char* digits = text;
    for (const char* p = text;; ++p) {
        if (*p != kListSeparator && *p != kRangeSeparator && *p != '\0') continue;
        uint32_t value = 0;
        const bool ok = read_number(digits, static_cast<int32_t>(p - digits), &value) && value != 0 &&
                        (highest == 0 || value <= highest) && (lowest == 0 || value >= lowest);
        if (!ok) {
            T_MemFree(entries);
            *count = 0;
            KIT_SET_ERROR(17425, digits);
            return nullptr;
        }
        entries[n++] = value;
        if (*p == kRangeSeparator) entries[n++] = 0;
        if (*p == '\0') break;
        digits = p + 1;
    }
    *count = n;
    return entries;
}

QAV_API uint32_t T_SortRangeSet(uint32_t* entries, int32_t* count, uint32_t lower, uint32_t upper) {
    using namespace kit;
    if (entries == nullptr || count == nullptr) return 0;
    if (*count < 1 || upper < lower || (lower == upper && lower != 0)) {
        *count = 0;
        return 0;
    }
    bool plain = true;
    for (int32_t i = 0; i < *count && plain; ++i) plain = entries[i] != 0;
    if (plain) {
        sort_plain(entries, count);
        trim(entries, count, lower, upper);
        return static_cast<uint32_t>(*count);
    }
    rebuild(entries, count);
    trim(entries, count, lower, upper);
    return static_cast<uint32_t>(members_of(entries, *count));
}

QAV_API void T_InsertRangeNo(uint32_t* entries, int32_t* count, uint32_t number) {
    if (entries == nullptr || count == nullptr || number == 0) return;
    kit::insert_number(entries, count, number);
}

QAV_API void T_InsertRangeSet(uint32_t* entries, int32_t* count, uint32_t first, uint32_t second) {
    if (entries == nullptr || count == nullptr || first == 0 || second == 0) return;
    kit::insert_range(entries, count, first, second);
}

QAV_API int T_CheckRangeNo(const uint32_t* entries, int32_t count, uint32_t number, int empty_result) {
    if (number == 0) return 0;
    if (entries == nullptr || count < 1) return empty_result;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t x = entries[i];
        if (x == number) return 1;
        if (x != 0 || i == 0 || i + 1 >= count) continue;
        const uint32_t p = entries[i - 1], q = entries[i + 1];
        if (q == number || (p < number && number < q) || (q < number && number < p)) return 1;
    }
    return 0;
}

QAV_API int T_CheckSortedRangeNo(const uint32_t* entries, int32_t count, uint32_t number, int empty_result) {
    if (number == 0) return 0;
    if (entries == nullptr || count < 1) return empty_result;
    if (number == entries[0] || number == entries[count - 1]) return 1;
    if (number < entries[0] || number > entries[count - 1]) return 0;
    if (count > 7) {
        const int32_t at = kit::locate(entries, count, 0, number);
        return at < count && (entries[at] == number || entries[at] == 0) ? 1 : 0;
    }
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t x = entries[i];
        if (x == 0) {
            if (i + 1 < count && number <= entries[i + 1]) return 1;
            continue;
        }
        if (x == number) return 1;
        if (x > number) return 0;
    }
    return 0;
}

QAV_API int32_t T_LocateRangeNo(const uint32_t* entries, int32_t count, int32_t start, uint32_t number) {
    if (number == 0 || entries == nullptr) return 0;
    if (count < 0) count = 0;
    if (start < 0) start = 0;
    if (start >= count) return count;
    return kit::locate(entries, count, start, number);
}

QAV_API uint32_t T_GetNextRangeNo(const uint32_t* entries, int32_t count, uint32_t* current,
                                  int32_t* position) {
    if (current == nullptr) return 0;
    if (entries == nullptr || position == nullptr || count < 1 || *position >= count) {
        *current = 0;
        return 0;
    }
    int32_t p = *position;
    if (p <= 0) {
        *position = 1;
        return *current = entries[0];
    }
    if (entries[p] != 0 || p + 1 >= count) {
        *position = p + 1;
        return *current = entries[p];
    }
    const uint32_t hi = entries[p + 1];
    const uint32_t c = (*current == 0 ? entries[p - 1] : *current) + 1;
    if (c >= hi) *position = p + 2;
    return *current = c;
}

QAV_API uint32_t T_GetBackRangeNo(const uint32_t* entries, int32_t count, uint32_t* current,
                                  int32_t* position) {
    if (current == nullptr) return 0;
    if (entries == nullptr || position == nullptr || count < 1) {
        *current = 0;
        return 0;
    }
    int32_t p = *position;
    if (p >= count - 1) {
        p = count - 1;
        while (p > 0 && entries[p] == 0) --p;
        *position = p - 1;
        return *current = entries[p];
    }
    if (p < 0) {
        *current = 0;
        return 0;
    }
    if (entries[p] != 0 || p == 0) {
        *position = p - 1;
        return *current = entries[p];
    }
    const uint32_t lo = entries[p - 1];
    const uint32_t c = (*current == 0 ? entries[p + 1] : *current) - 1;
    if (c <= lo) *position = p - 2;
    return *current = c;
}

QAV_API uint32_t T_SeekRangeNo(const uint32_t* entries, int32_t count, uint32_t* current, int32_t* position,
                               uint32_t skip) {
    if (current == nullptr || position == nullptr) return 0;
    if (entries == nullptr || count < 1) {
        *current = 0;
        return 0;
    }
    uint64_t left = skip;
    int32_t p = *position;
    for (;;) {
        if (p >= count) {
            *position = count;
            *current = 0;
            return 0;
        }
        if (p <= 0 || entries[p] != 0 || p + 1 >= count) {
            const uint32_t member = entries[p <= 0 ? 0 : p];
            p = p <= 0 ? 1 : p + 1;
            *current = member;
            if (left == 0) {
                *position = p;
                return member;
            }
            --left;
            continue;
        }
        // Inside a range the walk moves by arithmetic.
        const uint32_t hi = entries[p + 1];
        const uint64_t from = *current == 0 ? entries[p - 1] : *current;
        const uint64_t target = from + left + 1;
        if (target < hi) {
            *position = p;
            return *current = static_cast<uint32_t>(target);
        }
        *current = hi;
        p += 2;
        if (target == hi) {
            *position = p;
            return hi;
        }
        left -= hi > from ? hi - from : 0;
    }
}

QAV_API int T_EnumRangeNo(const uint32_t* entries, int32_t count, PFN_RangeVisit callback, void* user_data) {
    if (entries == nullptr || count < 1 || callback == nullptr) {
        KIT_MARK_ERROR(17400, 501);
        return 0;
    }
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t x = entries[i];
        if (x != 0) {
            if (callback(user_data, x) != 0) return 1;
            continue;
        }
        // A marker: the numbers strictly between its neighbours (the bounds are entries).
        if (i == 0 || i + 1 >= count) continue;
        for (uint64_t m = uint64_t{entries[i - 1]} + 1; m < entries[i + 1]; ++m)
            if (callback(user_data, static_cast<uint32_t>(m)) != 0) return 1;
    }
    return 0;
}

QAV_API int T_GetMaxMinRangeNo(const uint32_t* entries, int32_t count, uint32_t* largest,
                               uint32_t* smallest) {
    if (entries == nullptr || count < 1) {
        KIT_MARK_ERROR(17400, 502);
        return 0;
    }
    // Every member of a range lies between its bounds, so the extremes are among the entries.
    uint32_t most = 0, least = 0xFFFFFFFFu;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t x = entries[i];
        if (x == 0) continue;
        if (x > most) most = x;
        if (x < least) least = x;
    }
    if (largest != nullptr) *largest = most;
    if (smallest != nullptr) *smallest = least;
    return 1;
}

QAV_API uint32_t T_GetMaxRangeNo(const uint32_t* entries, int32_t count) {
    uint32_t most = 0;
    if (entries == nullptr || count < 1) {
        KIT_MARK_ERROR(17400, 501);
        return 0;
    }
    T_GetMaxMinRangeNo(entries, count, &most, nullptr);
    return most;
}

QAV_API uint32_t T_GetMinRangeNo(const uint32_t* entries, int32_t count) {
    uint32_t least = 0xFFFFFFFFu;
    if (entries == nullptr || count < 1) {
        KIT_MARK_ERROR(17400, 501);
        return 0xFFFFFFFFu;
    }
    T_GetMaxMinRangeNo(entries, count, nullptr, &least);
    return least;
}

}  // extern "C"
