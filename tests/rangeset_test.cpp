// Range-number sets: texts and their errors (a table), sorting and trimming, insertion, search and
// walks, checked on fixed cases and against a std::set model whose compact form is canonical.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qavkit.h"

namespace {

using Set = std::vector<uint32_t>;

std::string prompt() { return T_GetLastErrorPrompt(nullptr, 0); }

// The text after the location of the prompt.
std::string prompt_text() {
    // The prompt is read once into a local, so the search and the cut work on the same text.
    const std::string p = prompt();
    const size_t close = p.find('}');
    // A prompt without a closing brace comes back whole, so this helper does not show whether a
    // location was present; the table of bad texts checks for "@rangeset}" separately.
    return close == std::string::npos ? p : p.substr(close + 1);
}

// Result of one T_MakeRangeSet call. On success entries belongs to the test, which must release it
// with T_MemFree; on failure it is null and count holds whatever the call left there.
struct Made {
    uint32_t* entries;
    int32_t count;
    std::string text;  // the text after the call
};

Made make(const std::string& input, uint32_t lowest = 0, uint32_t highest = 0) {
    // The call rewrites its text in place, so it gets a writable, NUL-terminated copy instead of
    // the caller's string.
    std::vector<char> buffer(input.begin(), input.end());
    buffer.push_back('\0');
    // -5 is a sentinel: it lets a test tell a count that the call left alone from one that it set
    // to 0.
    int32_t count = -5;
    uint32_t* entries = T_MakeRangeSet(buffer.data(), &count, lowest, highest);
    // Building the string from the pointer stops at the first NUL, so a text that the call
    // shortened is read at its new length.
    return {entries, count, std::string(buffer.data())};
}

// Copies the entries without releasing them. A null pointer gives an empty set, so a failed call
// is not read through.
Set to_set(const Made& m) { return m.entries ? Set(m.entries, m.entries + m.count) : Set{}; }

// An entry of 0 is a marker that joins the numbers on both sides into a range. "3-5, 8 10 TO 12"
// therefore becomes the seven entries 3 0 5 8 10 0 12. Making a set does not reorder it: "7 till
// 2" stays 7 0 2.
TEST(RangeSetTest, TextsMakeUnsortedSets) {
    struct Case {
        const char* text;
        uint32_t lowest, highest;
        Set expected;
        const char* normal;
    };
    // Bytes 1 and 2 act as the comma and the tilde. Their literal is split into pieces because a
    // hex escape takes in all the hex digits that follow, so "\x012" would be a single character.
    // Leading zeros stay in the rewritten text but not in the value, and limits of 5 and 5 accept
    // 5, so both limits are inclusive here.
    const Case cases[] = {
        {"3-5, 8 10 TO 12", 0, 0, {3, 0, 5, 8, 10, 0, 12}, "3~5,8,10~12"},
        {"7 till 2", 0, 0, {7, 0, 2}, "7~2"},
        {"7TiLl2", 0, 0, {7, 0, 2}, "7~2"},
        {"12 ~ 10", 0, 0, {12, 0, 10}, "12~10"},
        {"1 2", 0, 0, {1, 2}, "1,2"},
        {"  1\t2\n3  ", 0, 0, {1, 2, 3}, "1,2,3"},
        {"1~5~9", 0, 0, {1, 0, 5, 0, 9}, "1~5~9"},
        {"4to9", 0, 0, {4, 0, 9}, "4~9"},
        {"1\x01"
         "2\x02"
         "3",
         0,
         0,
         {1, 2, 0, 3},
         "1,2~3"},
        {"4294967295", 0, 0, {4294967295u}, "4294967295"},
        {"0007", 0, 0, {7}, "0007"},
        {"5", 5, 5, {5}, "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Made m = make(c.text, c.lowest, c.highest);
        ASSERT_NE(m.entries, nullptr) << prompt();
        EXPECT_EQ(to_set(m), c.expected);
        EXPECT_EQ(m.text, c.normal);
        // The entries were copied for the comparison above, so they can go back to the library's
        // allocator now.
        T_MemFree(m.entries);
    }
}

// Code 17424 reports a syntax error and its prompt shows the rewritten text up to the fault: "1-"
// gives "1~". Code 17425 reports a number that is 0, outside the limits or too large for 32 bits,
// and its prompt shows the text from that number on: "1,0,3" gives "0,3". A highest of 0 sets no
// upper limit, as in the case with limits 3 and 0.
TEST(RangeSetTest, BadTextsGiveTheirErrors) {
    struct Case {
        const char* text;
        uint32_t lowest, highest;
        uint32_t code;
        const char* prompt_text;  // after the location
    };
    const Case cases[] = {
        {"1,,2", 0, 0, 17424, "1,"},
        {",1", 0, 0, 17424, ""},
        {"1-", 0, 0, 17424, "1~"},
        {"1;2", 0, 0, 17424, "1"},
        {"1~~2", 0, 0, 17424, "1~"},
        {"   ", 0, 0, 17424, ""},
        {"1 TO", 0, 0, 17424, "1~"},
        {"1 TOO 2", 0, 0, 17424, "1~"},
        {"abc", 0, 0, 17424, ""},
        {"0", 0, 0, 17425, "0"},
        {"1,0,3", 0, 0, 17425, "0,3"},
        {"5", 0, 4, 17425, "5"},
        {"2,3~9", 3, 0, 17425, "2,3~9"},
        {"4294967296", 0, 0, 17425, "4294967296"},
        {"1,99999999999999999999", 0, 0, 17425, "99999999999999999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Cleared for each case, so that a code left by the previous case cannot satisfy the
        // check.
        T_ClearError();
        Made m = make(c.text, c.lowest, c.highest);
        EXPECT_EQ(m.entries, nullptr);
        EXPECT_EQ(T_GetLastError(), c.code);
        EXPECT_EQ(prompt_text(), c.prompt_text);
        EXPECT_NE(prompt().find("@rangeset}"), std::string::npos) << prompt();
        // A range error resets the count to 0, unlike a syntax error.
        if (c.code == 17425) {
            EXPECT_EQ(m.count, 0);
        } else {
            EXPECT_EQ(m.count, -5);  // a syntax error leaves the caller's count alone
        }
    }
    // An empty text, a null text and a null count are refused with the same mark, #500.
    int32_t count = 3;
    char empty[] = "";
    EXPECT_EQ(T_MakeRangeSet(empty, &count, 0, 0), nullptr);
    EXPECT_EQ(T_GetLastError(), 17400u);
    EXPECT_EQ(prompt_text(), "#500");
    EXPECT_EQ(T_MakeRangeSet(nullptr, &count, 0, 0), nullptr);
    EXPECT_EQ(prompt_text(), "#500");
    char text[] = "1";
    EXPECT_EQ(T_MakeRangeSet(text, nullptr, 0, 0), nullptr);
    EXPECT_EQ(prompt_text(), "#500");
}

// A made set can grow in place by seven entries: two from the text plus seven inserted make the
// nine expected below.
TEST(RangeSetTest, MadeSetsHaveRoomForSevenMore) {
    Made m = make("5,1");
    ASSERT_NE(m.entries, nullptr);
    int32_t count = m.count;
    // Insertion works on a sorted set, and the text gave 5 before 1.
    T_SortRangeSet(m.entries, &count, 0, 0);
    // The step of 2 keeps the numbers from touching, so none merge and each of 10, 12 up to 22
    // takes an entry of its own.
    for (uint32_t x = 10; x < 24; x += 2) T_InsertRangeNo(m.entries, &count, x);  // 7 plain entries
    EXPECT_EQ(count, 9);
    EXPECT_EQ(Set(m.entries, m.entries + count), (Set{1, 5, 10, 12, 14, 16, 18, 20, 22}));
    T_MemFree(m.entries);  // under ASan an overflow would show here
}

// Sorts a copy and returns it cut to the new count; the member total goes out through members,
// since one range entry triple can stand for many members.
Set sorted(Set s, uint32_t lower, uint32_t upper, uint32_t* members) {
    int32_t count = static_cast<int32_t>(s.size());
    // The count was taken before this, so the three spare entries lie outside the set.
    s.resize(s.size() + 3);
    *members = T_SortRangeSet(s.data(), &count, lower, upper);
    // Without this cut the spare zeros would stay in the result and read as range markers.
    s.resize(static_cast<size_t>(count));
    return s;
}

// The limits of sorting are exclusive: 1 to 10 with limits 3 and 8 keeps 4 to 7, four members. The
// pair 0, 0 means no trimming, but 5, 0 leaves nothing because the upper limit is not above the
// lower one.
TEST(RangeSetTest, SortingAndTrimming) {
    struct Case {
        Set input;
        uint32_t lower, upper;
        Set expected;
        uint32_t members;
    };
    // Neighbours are folded into ranges just when the input holds a range. {4, 3, 2, 1} is only
    // sorted, while {9, 0, 7, 1, 2, 3} becomes {1, 0, 3, 7, 0, 9}. Repeats are dropped in both
    // forms, and a range given backwards is turned round.
    const Case cases[] = {
        {{12, 0, 10, 3, 3, 11}, 0, 0, {3, 10, 0, 12}, 4},
        {{5, 3, 5, 1}, 0, 0, {1, 3, 5}, 3},
        {{1, 2, 3, 4}, 0, 0, {1, 2, 3, 4}, 4},  // plain runs stay as they are
        {{4, 3, 2, 1}, 0, 0, {1, 2, 3, 4}, 4},
        {{1, 0, 10}, 3, 8, {4, 0, 7}, 4},
        {{1, 0, 10}, 4, 4, {}, 0},
        {{1, 0, 10}, 5, 0, {}, 0},
        {{1, 0, 10}, 8, 3, {}, 0},
        {{1, 0, 10}, 8, 20, {9, 0, 10}, 2},  // a range cut to two members keeps its marker
        {{1, 0, 10}, 9, 20, {10}, 1},        // hi = lower + 1 keeps hi alone
        {{1, 0, 10}, 0, 3, {1, 0, 2}, 2},
        {{1, 0, 10}, 0, 2, {1}, 1},  // lo = upper - 1 keeps lo alone
        {{1, 0, 10}, 7, 0xFFFFFFFFu, {8, 0, 10}, 3},
        {{1, 0, 10}, 0, 4, {1, 0, 3}, 3},
        {{1, 0, 10}, 1, 4, {2, 0, 3}, 2},
        {{1, 0, 10}, 1, 5, {2, 0, 4}, 3},
        {{1, 0, 10}, 7, 10, {8, 0, 9}, 2},
        {{1, 0, 10}, 0, 10, {1, 0, 9}, 9},
        {{1, 0, 10}, 10, 20, {}, 0},
        {{1, 0, 5, 0, 9}, 0, 0, {1, 0, 9}, 9},  // a chain
        {{12, 0, 3, 0, 5}, 0, 0, {3, 0, 12}, 10},
        {{0, 4, 0, 6, 0}, 0, 0, {4, 0, 6}, 3},  // markers that follow no number are skipped
        {{9, 0, 7, 1, 2, 3}, 0, 0, {1, 0, 3, 7, 0, 9}, 6},
        {{5, 6, 0, 8}, 0, 0, {5, 0, 8}, 4},
        {{3, 1, 0, 2}, 0, 0, {1, 0, 3}, 3},
        {{1, 4, 0, 5}, 0, 0, {1, 4, 5}, 3},
        {{1, 3, 5, 6, 8, 7, 0, 4}, 0, 0, {1, 3, 0, 8}, 7},
        {{1, 2, 3, 5, 6, 20, 0, 30}, 2, 25, {3, 5, 6, 20, 0, 24}, 8},
        {{1, 0, 4294967295u}, 0, 0, {1, 0, 4294967295u}, 4294967295u},
    };
    for (const Case& c : cases) {
        std::string name;
        for (uint32_t x : c.input) name += std::to_string(x) + " ";
        SCOPED_TRACE(name + "limits " + std::to_string(c.lower) + " " + std::to_string(c.upper));
        uint32_t members = 0;
        EXPECT_EQ(sorted(c.input, c.lower, c.upper, &members), c.expected);
        EXPECT_EQ(members, c.members);
    }
    // A count of zero or less and null pointers give no members; a negative count is also reset to
    // 0.
    int32_t count = 0;
    uint32_t one = 5;
    EXPECT_EQ(T_SortRangeSet(&one, &count, 0, 0), 0u);
    count = -3;
    EXPECT_EQ(T_SortRangeSet(&one, &count, 0, 0), 0u);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(T_SortRangeSet(nullptr, &count, 0, 0), 0u);
    EXPECT_EQ(T_SortRangeSet(&one, nullptr, 0, 0), 0u);
}

Set inserted(Set s, uint32_t a) {
    int32_t count = static_cast<int32_t>(s.size());
    // A single number adds at most one entry: 5 put into {1, 0, 3, 7, 0, 9} touches neither range
    // and makes six entries seven. The set can also shrink, so the result is cut to the returned
    // count.
    s.resize(s.size() + 1);
    T_InsertRangeNo(s.data(), &count, a);
    s.resize(static_cast<size_t>(count));
    return s;
}

Set inserted(Set s, uint32_t a, uint32_t b) {
    int32_t count = static_cast<int32_t>(s.size());
    // A range that touches nothing adds three entries, lo, marker and hi: 9 to 3 put into an empty
    // set gives {3, 0, 9}.
    s.resize(s.size() + 3);
    T_InsertRangeSet(s.data(), &count, a, b);
    s.resize(static_cast<size_t>(count));
    return s;
}

// Inserted numbers merge with neighbours that differ by one. Three members in a row are written as
// a range and two stay plain: 4 put into {3, 5} gives {3, 0, 5}, but 4 put into {3} gives {3, 4}.
// The number 0 is the marker, so inserting it changes nothing.
TEST(RangeSetTest, InsertingNumbersAndRanges) {
    EXPECT_EQ(inserted({1, 0, 5, 7}, 6), (Set{1, 0, 7}));
    EXPECT_EQ(inserted({3, 5}, 4), (Set{3, 0, 5}));
    EXPECT_EQ(inserted({3}, 4), (Set{3, 4}));
    EXPECT_EQ(inserted({1, 2}, 3), (Set{1, 0, 3}));
    EXPECT_EQ(inserted({2, 3}, 1), (Set{1, 0, 3}));
    EXPECT_EQ(inserted({}, 9), (Set{9}));
    EXPECT_EQ(inserted({1, 0, 5}, 3), (Set{1, 0, 5}));
    EXPECT_EQ(inserted({1, 0, 5}, 0), (Set{1, 0, 5}));
    EXPECT_EQ(inserted({1, 0, 5}, 6), (Set{1, 0, 6}));
    EXPECT_EQ(inserted({3, 5, 0, 9}, 4), (Set{3, 0, 9}));
    EXPECT_EQ(inserted({1, 0, 3, 5, 0, 9}, 4), (Set{1, 0, 9}));
    EXPECT_EQ(inserted({1, 0, 3, 7, 0, 9}, 5), (Set{1, 0, 3, 5, 7, 0, 9}));
    EXPECT_EQ(inserted({1, 0, 5, 6}, 7), (Set{1, 0, 7}));  // sorted but not compact
    // The largest 32-bit value has no successor; adding 1 to it would wrap to 0, the marker.
    EXPECT_EQ(inserted({4294967294u}, 4294967295u), (Set{4294967294u, 4294967295u}));

    // The range swallows the entries from 16 to 49, the inner range included, so 19 entries become
    // 7. 11 stays apart because 12 is missing.
    EXPECT_EQ(inserted({1, 6, 8, 11, 16, 17, 22, 23, 25, 28, 33, 34, 37, 0, 39, 42, 45, 47, 49}, 13, 49),
              (Set{1, 6, 8, 11, 13, 0, 49}));
    EXPECT_EQ(inserted({}, 9, 3), (Set{3, 0, 9}));
    EXPECT_EQ(inserted({5}, 5, 6), (Set{5, 6}));
    EXPECT_EQ(inserted({4}, 5, 6), (Set{4, 0, 6}));
    EXPECT_EQ(inserted({2, 0, 8}, 4, 12), (Set{2, 0, 12}));
    EXPECT_EQ(inserted({2, 0, 8}, 9, 12), (Set{2, 0, 12}));
    EXPECT_EQ(inserted({2, 0, 8}, 2, 5), (Set{2, 0, 8}));
    EXPECT_EQ(inserted({2, 0, 8, 20}, 8, 19), (Set{2, 0, 20}));
    EXPECT_EQ(inserted({5, 7, 20, 0, 30}, 3, 25), (Set{3, 0, 30}));
    EXPECT_EQ(inserted({1, 5, 0, 9}, 2, 4), (Set{1, 0, 9}));
    // 12 to 18 leaves 11 and 19 missing, so it stands alone between 10 and 20. The next case, 11
    // to 19, touches both ends and joins them into one range.
    EXPECT_EQ(inserted({1, 10, 20}, 12, 18), (Set{1, 10, 12, 0, 18, 20}));
    EXPECT_EQ(inserted({1, 10, 20}, 11, 19), (Set{1, 10, 0, 20}));
    // A range with 0 as an end is ignored as a whole, even though 9 is a valid number.
    EXPECT_EQ(inserted({1, 0, 5}, 0, 9), (Set{1, 0, 5}));
}

// The last argument is the answer for a null or empty set. It has no effect on a set with entries,
// and the number 0 is no member even when it is 1. The first search accepts unsorted sets with
// backward ranges and chains.
TEST(RangeSetTest, MembershipAndLocation) {
    const Set a = {1, 0, 5, 7};
    EXPECT_EQ(T_CheckRangeNo(Set{9, 0, 3}.data(), 3, 7, 0), 1);
    EXPECT_EQ(T_CheckRangeNo(Set{9, 0, 3}.data(), 3, 3, 0), 1);
    EXPECT_EQ(T_CheckRangeNo(Set{9, 0, 3}.data(), 3, 10, 0), 0);
    EXPECT_EQ(T_CheckRangeNo(Set{1, 0, 5, 0, 9}.data(), 5, 8, 0), 1);
    EXPECT_EQ(T_CheckRangeNo(a.data(), 4, 0, 1), 0);
    EXPECT_EQ(T_CheckRangeNo(nullptr, 0, 4, 1), 1);
    EXPECT_EQ(T_CheckRangeNo(a.data(), 0, 4, 0), 0);
    EXPECT_EQ(T_CheckSortedRangeNo(a.data(), 4, 6, 1), 0);
    EXPECT_EQ(T_CheckSortedRangeNo(a.data(), 4, 4, 0), 1);
    EXPECT_EQ(T_CheckSortedRangeNo(a.data(), 4, 7, 0), 1);
    EXPECT_EQ(T_CheckSortedRangeNo(a.data(), 4, 8, 0), 0);
    EXPECT_EQ(T_CheckSortedRangeNo(nullptr, 4, 8, 1), 1);
    EXPECT_EQ(T_CheckSortedRangeNo(a.data(), 4, 0, 1), 0);

    // Locating gives the index of the first entry not below the number, or of the marker when the
    // number lies strictly inside a range. In {1, 0, 5, 7}, 3 gives 1 (the marker), 5 gives 2, 6
    // gives 3, and 8 gives 4, the count.
    EXPECT_EQ(T_LocateRangeNo(a.data(), 4, 0, 3), 1);
    EXPECT_EQ(T_LocateRangeNo(a.data(), 4, 0, 6), 3);
    EXPECT_EQ(T_LocateRangeNo(a.data(), 4, 0, 5), 2);
    EXPECT_EQ(T_LocateRangeNo(a.data(), 4, 0, 8), 4);
    EXPECT_EQ(T_LocateRangeNo(a.data(), 4, 0, 1), 0);
    EXPECT_EQ(T_LocateRangeNo(a.data(), 4, 0, 0), 0);
    EXPECT_EQ(T_LocateRangeNo(a.data(), 4, 3, 2), 3);   // the entry at the start is at least 2
    EXPECT_EQ(T_LocateRangeNo(a.data(), 4, 9, 2), 4);   // a start past the end
    EXPECT_EQ(T_LocateRangeNo(a.data(), 4, -2, 4), 1);  // a negative start counts as 0
    EXPECT_EQ(T_LocateRangeNo(a.data(), -1, 0, 4), 0);
}

std::vector<uint32_t> walk_forward(const Set& s) {
    std::vector<uint32_t> out;
    // A current of 0 with position 0 starts a forward walk. The walk ends on a returned 0, which
    // cannot be mistaken for a member because 0 is the marker.
    uint32_t current = 0;
    int32_t position = 0;
    for (uint32_t m;
         (m = T_GetNextRangeNo(s.data(), static_cast<int32_t>(s.size()), &current, &position)) != 0;)
        out.push_back(m);
    return out;
}

std::vector<uint32_t> walk_back(const Set& s) {
    std::vector<uint32_t> out;
    uint32_t current = 0;
    // A backward walk starts one past the last entry, not on it.
    auto position = static_cast<int32_t>(s.size());
    for (uint32_t m;
         (m = T_GetBackRangeNo(s.data(), static_cast<int32_t>(s.size()), &current, &position)) != 0;)
        out.push_back(m);
    return out;
}

TEST(RangeSetTest, Walks) {
    const Set a = {1, 0, 5, 7};
    EXPECT_EQ(walk_forward(a), (std::vector<uint32_t>{1, 2, 3, 4, 5, 7}));
    EXPECT_EQ(walk_back(a), (std::vector<uint32_t>{7, 5, 4, 3, 2, 1}));
    EXPECT_EQ(walk_forward({3, 9, 0, 11}), (std::vector<uint32_t>{3, 9, 10, 11}));
    EXPECT_EQ(walk_back({3, 9, 0, 11}), (std::vector<uint32_t>{11, 10, 9, 3}));
    EXPECT_EQ(walk_forward({4, 0, 5}), (std::vector<uint32_t>{4, 5}));

    uint32_t current = 0;
    int32_t position = 0;
    // Two members are skipped and the third is returned. 3 lies inside the range 1 to 5, so the
    // position is that of the marker and current holds the member.
    EXPECT_EQ(T_SeekRangeNo(a.data(), 4, &current, &position, 2), 3u);
    EXPECT_EQ(position, 1);
    EXPECT_EQ(T_GetNextRangeNo(a.data(), 4, &current, &position), 4u);
    // The seek continues from the cursor at 4: it skips 5 and returns 7. The one after it finds
    // nothing left and moves the position to the count.
    EXPECT_EQ(T_SeekRangeNo(a.data(), 4, &current, &position, 1), 7u);
    EXPECT_EQ(T_SeekRangeNo(a.data(), 4, &current, &position, 0), 0u);
    EXPECT_EQ(position, 4);
    current = 0;
    position = 0;
    // The set has six members, so skipping six runs off the end, which also leaves current at 0.
    EXPECT_EQ(T_SeekRangeNo(a.data(), 4, &current, &position, 6), 0u);
    EXPECT_EQ(position, 4);
    EXPECT_EQ(current, 0u);

    // Bad cursors.
    EXPECT_EQ(T_GetNextRangeNo(a.data(), 4, nullptr, &position), 0u);
    // The 9 shows which bad calls reset the cursor. A null set, a position past the end and an
    // empty set clear current, while a seek with a missing cursor pointer leaves the other one
    // unchanged.
    current = 9;
    EXPECT_EQ(T_GetNextRangeNo(nullptr, 4, &current, &position), 0u);
    EXPECT_EQ(current, 0u);
    current = 9;
    position = 7;
    EXPECT_EQ(T_GetNextRangeNo(a.data(), 4, &current, &position), 0u);
    EXPECT_EQ(current, 0u);
    EXPECT_EQ(position, 7);
    current = 9;
    EXPECT_EQ(T_GetBackRangeNo(a.data(), 0, &current, &position), 0u);
    EXPECT_EQ(current, 0u);
    current = 9;
    position = 2;
    EXPECT_EQ(T_SeekRangeNo(a.data(), 4, &current, nullptr, 1), 0u);
    EXPECT_EQ(T_SeekRangeNo(a.data(), 4, nullptr, &position, 1), 0u);
    EXPECT_EQ(current, 9u);
    EXPECT_EQ(position, 2);
}

// A nonzero return stops the enumeration. The member is stored before the test, so a stopped run
// holds exactly 100 members when it starts with an empty vector.
int collect(void* user, uint32_t member) {
    auto* out = static_cast<std::vector<uint32_t>*>(user);
    out->push_back(member);
    return out->size() >= 100 ? 1 : 0;
}

TEST(RangeSetTest, EnumerationAndExtremes) {
    std::vector<uint32_t> got;
    // The chain 1 0 4 0 6 gives its shared end 4 once, and the unsorted order of the entries is
    // kept.
    EXPECT_EQ(T_EnumRangeNo(Set{9, 1, 0, 4, 0, 6}.data(), 6, collect, &got), 0);
    EXPECT_EQ(got, (std::vector<uint32_t>{9, 1, 2, 3, 4, 5, 6}));
    // The callback decides by the size of this vector, so members left from the run before would
    // stop it early.
    got.clear();
    EXPECT_EQ(T_EnumRangeNo(Set{1, 0, 1000}.data(), 3, collect, &got), 1);  // stopped
    EXPECT_EQ(got.size(), 100u);
    T_ClearError();
    // Refused arguments return 0, as a completed run does; the prompt is what tells them apart.
    EXPECT_EQ(T_EnumRangeNo(nullptr, 3, collect, &got), 0);
    EXPECT_EQ(prompt_text(), "#501");
    EXPECT_EQ(T_EnumRangeNo(Set{1}.data(), 1, nullptr, &got), 0);
    EXPECT_EQ(prompt_text(), "#501");

    uint32_t most = 0, least = 0;
    EXPECT_EQ(T_GetMaxMinRangeNo(Set{9, 0, 2}.data(), 3, &most, &least), 1);
    EXPECT_EQ(most, 9u);
    EXPECT_EQ(least, 2u);
    EXPECT_EQ(T_GetMaxMinRangeNo(Set{5, 1, 0, 3, 40}.data(), 5, &most, nullptr), 1);
    EXPECT_EQ(most, 40u);
    // 4000000000 does not fit a signed 32-bit integer; a signed comparison would see it as
    // negative and pick 7.
    EXPECT_EQ(T_GetMaxRangeNo(Set{3, 0, 4000000000u, 7}.data(), 4), 4000000000u);
    EXPECT_EQ(T_GetMinRangeNo(Set{30, 0, 40, 7}.data(), 4), 7u);
    T_ClearError();
    EXPECT_EQ(T_GetMaxMinRangeNo(nullptr, 3, &most, &least), 0);
    EXPECT_EQ(prompt_text(), "#502");
    T_ClearError();
    // With nothing to look at, the maximum is 0 and the minimum 4294967295. The latter can also be
    // a real member, so the prompt has to show the error.
    EXPECT_EQ(T_GetMaxRangeNo(nullptr, 0), 0u);
    EXPECT_EQ(prompt_text(), "#501");
    T_ClearError();
    EXPECT_EQ(T_GetMinRangeNo(Set{1}.data(), 0), 4294967295u);
    EXPECT_EQ(prompt_text(), "#501");
}

// ---- Against a model ----

// The canonical compact form of a set of members.
Set compact(const std::set<uint32_t>& members) {
    Set out;
    auto it = members.begin();
    while (it != members.end()) {
        const uint32_t lo = *it;
        uint32_t hi = lo;
        auto next = std::next(it);
        // At the largest value hi + 1u wraps to 0, which is no member, so the run ends there.
        while (next != members.end() && *next == hi + 1u) {
            hi = *next;
            ++next;
        }
        // A difference of 2 means three members, the shortest run written as a range: 4, 5, 6
        // gives 4 0 6, while 4, 5 stays two plain entries.
        if (hi - lo >= 2) {
            out.insert(out.end(), {lo, 0, hi});
        } else {
            out.push_back(lo);
            if (hi != lo) out.push_back(hi);
        }
        // Continues at the first member after the run, so each member is used once.
        it = next;
    }
    return out;
}

TEST(RangeSetTest, RandomOperationsMatchTheModel) {
    // A fixed seed repeats the same sequence on each run, so a reported round and op can be
    // reproduced.
    std::mt19937 rng(77);
    for (int round = 0; round < 300; ++round) {
        // The small span makes numbers collide, touch and merge often.
        const uint32_t span = 20 + rng() % 200;
        std::set<uint32_t> model;
        // An unsorted set: plain numbers, ranges both ways, chains and repeats.
        Set raw;
        const int pieces = 1 + static_cast<int>(rng() % 12);
        for (int i = 0; i < pieces; ++i) {
            uint32_t x = 1 + rng() % span;
            raw.push_back(x);
            model.insert(x);
            // About one piece in three becomes a range or a chain of two ranges; the others stay
            // plain numbers.
            int links = rng() % 3 == 0 ? 1 + static_cast<int>(rng() % 2) : 0;
            for (int l = 0; l < links; ++l) {
                const uint32_t y = 1 + rng() % span;
                raw.insert(raw.end(), {0, y});
                for (uint32_t m = std::min(x, y); m <= std::max(x, y); ++m) model.insert(m);
                // The next link starts at this end, so x 0 y 0 z covers x to y and y to z, and the
                // model gets both.
                x = y;
            }
        }
        uint32_t members = 0;
        // Taken from the raw input because sorting folds neighbours only if a range was present;
        // without one the result may differ from the compact form although the member total
        // agrees.
        const bool has_range = std::find(raw.begin(), raw.end(), 0u) != raw.end();
        Set s = sorted(raw, 0, 0, &members);
        ASSERT_EQ(members, model.size());
        if (has_range) {
            ASSERT_EQ(s, compact(model));
        }

        // Make it compact, then insert numbers and ranges one by one.
        int32_t count = static_cast<int32_t>(s.size());
        // The loop below compares with the compact form after each step, so a plain set is
        // replaced by it first.
        if (!has_range) {
            s = compact(model);
            count = static_cast<int32_t>(s.size());
        }
        // Three spare entries cover the worst case of one insertion, a range that touches nothing.
        // The room is restored after each step because the count moves.
        s.resize(static_cast<size_t>(count) + 3);
        for (int op = 0; op < 20; ++op) {
            if (rng() % 2 == 0) {
                // Numbers up to span + 5 also reach past the highest member, so appending at the
                // end is covered.
                const uint32_t a = 1 + rng() % (span + 5);
                T_InsertRangeNo(s.data(), &count, a);
                model.insert(a);
            } else {
                const uint32_t a = 1 + rng() % (span + 5), b = 1 + rng() % (span + 5);
                T_InsertRangeSet(s.data(), &count, a, b);
                for (uint32_t m = std::min(a, b); m <= std::max(a, b); ++m) model.insert(m);
            }
            // Only the first count entries belong to the set; what lies behind them may be left
            // over from before a merge.
            const Set now(s.begin(), s.begin() + count);
            ASSERT_EQ(now, compact(model)) << "round " << round << " op " << op;
            s.resize(static_cast<size_t>(count) + 3);
        }
        const Set final_set(s.begin(), s.begin() + count);
        const std::vector<uint32_t> all(model.begin(), model.end());
        ASSERT_EQ(walk_forward(final_set), all);
        ASSERT_EQ(walk_back(final_set), std::vector<uint32_t>(all.rbegin(), all.rend()));
        // Runs past span + 5, the largest number that can be inserted, so misses beyond the last
        // entry are checked too.
        for (uint32_t x = 0; x <= span + 8; ++x) {
            const int member = x != 0 && model.count(x) != 0 ? 1 : 0;
            ASSERT_EQ(T_CheckRangeNo(final_set.data(), count, x, 0), member) << x;
            ASSERT_EQ(T_CheckSortedRangeNo(final_set.data(), count, x, 0), member) << x;
            if (x == 0) continue;
            const int32_t at = T_LocateRangeNo(final_set.data(), count, 0, x);
            // A member is found either as an entry of its own or at the marker of the range that
            // holds it.
            if (member != 0) {
                ASSERT_TRUE(final_set[at] == x ||
                            (final_set[at] == 0 && final_set[at - 1] < x && x < final_set[at + 1]));
            } else {
                // For a missing number the index is where it would go: the entry there is larger,
                // and the one before is a smaller number and not a marker, so the gap lies outside
                // a range.
                ASSERT_TRUE(at == count || final_set[at] > x);
                ASSERT_TRUE(at == 0 || (final_set[at - 1] != 0 && final_set[at - 1] < x));
            }
        }
        // Seeking from the start lands on the member after the skipped ones.
        for (uint32_t skip = 0; skip < all.size() + 2; ++skip) {
            uint32_t current = 0;
            int32_t position = 0;
            const uint32_t got = T_SeekRangeNo(final_set.data(), count, &current, &position, skip);
            ASSERT_EQ(got, skip < all.size() ? all[skip] : 0u) << skip;
            // The cursor left by a seek must also serve the plain walk, so the next call has to
            // give the following member.
            if (skip + 1 < all.size()) {
                ASSERT_EQ(T_GetNextRangeNo(final_set.data(), count, &current, &position), all[skip + 1]);
            }
        }
        uint32_t most = 0, least = 0;
        ASSERT_EQ(T_GetMaxMinRangeNo(final_set.data(), count, &most, &least), 1);
        ASSERT_EQ(most, *model.rbegin());
        ASSERT_EQ(least, *model.begin());

        // Trimming keeps the members strictly between the limits.
        const uint32_t lower = rng() % (span + 2), upper = lower + 1 + rng() % (span + 2);
        Set trimmed = sorted(final_set, lower, upper, &members);
        std::set<uint32_t> kept;
        for (uint32_t m : model)
            if (m > lower && m < upper) kept.insert(m);
        ASSERT_EQ(members, kept.size());
        // Compared by membership and not by form, because trimming may leave a range of two
        // members with its marker: 1 to 10 cut to 9 and 10 gives 9 0 10, which the compact form
        // writes as 9, 10.
        for (uint32_t x = 1; x <= span + 8; ++x)
            ASSERT_EQ(T_CheckSortedRangeNo(trimmed.data(), static_cast<int32_t>(trimmed.size()), x, 0),
                      kept.count(x) != 0 ? 1 : 0);
    }
}

TEST(RangeSetTest, LargeSetsAreSearchedLikeTheLinearScan) {
    // Thousands of entries with ranges of every length: the binary searches against a scan.
    std::mt19937 rng(31);
    for (int round = 0; round < 20; ++round) {
        std::set<uint32_t> model;
        uint32_t at = 1 + rng() % 10;
        const int pieces = 1 + static_cast<int>(rng() % 5000);
        for (int i = 0; i < pieces; ++i) {
            const uint32_t length = rng() % 4 == 0 ? 1 + rng() % 40 : 1;
            for (uint32_t m = 0; m < length; ++m) model.insert(at + m);
            // The extra 1 leaves at least one number missing between pieces, so each piece stays a
            // run of its own.
            at += length + 1 + rng() % 30;
        }
        const Set s = compact(model);
        const auto n = static_cast<int32_t>(s.size());
        for (int q = 0; q < 5000; ++q) {
            // The range ends 49 above the next free start, so some queries fall behind the last
            // entry.
            const uint32_t x = rng() % (at + 50);
            const int member = x != 0 && model.count(x) != 0 ? 1 : 0;
            ASSERT_EQ(T_CheckSortedRangeNo(s.data(), n, x, 0), member) << x;
            if (x == 0) continue;
            const int32_t found = T_LocateRangeNo(s.data(), n, 0, x);
            // The scan passes plain entries below x and stops at a marker or at an entry not below
            // x.
            int32_t expected = 0;  // by a forward scan
            while (expected < n && s[expected] != 0 && s[expected] < x) ++expected;
            // A range whose hi is below x is stepped over whole. In {1, 0, 5, 7} with x = 6 the
            // scan stops at the marker, index 1, sees hi 5 and moves to index 3, where 7 ends it.
            while (expected < n && s[expected] == 0 && s[expected + 1] < x) {
                expected += 2;
                while (expected < n && s[expected] != 0 && s[expected] < x) ++expected;
            }
            // For x = 5 in the same set the scan rests on the marker and moves on to index 2, the
            // entry that equals x; for x = 3 it stays on the marker.
            if (expected < n && s[expected] == 0) {
                // x lies in the range of this marker, or equals its hi
                if (s[expected + 1] == x) ++expected;
            }
            ASSERT_EQ(found, expected) << x;
        }
    }
}

TEST(RangeSetTest, TextsRoundTripThroughSorting) {
    Made m = make("9~10,1~5,7,3");
    ASSERT_NE(m.entries, nullptr);
    int32_t count = m.count;
    // The ranges give 2 and 5 members and 7 adds one; 3 already lies in 1 to 5, so the total is 8.
    // The range 9 to 10 has two members and comes out as plain entries.
    EXPECT_EQ(T_SortRangeSet(m.entries, &count, 0, 0), 8u);
    EXPECT_EQ(Set(m.entries, m.entries + count), (Set{1, 0, 5, 7, 9, 10}));
    T_MemFree(m.entries);
}

}  // namespace
