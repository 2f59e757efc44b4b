// The string comparison table: byte-exact above 0x7F, ASCII-only folding, caller's pointers kept.
#include <gtest/gtest.h>

#include <cstring>

#include "qavkit.h"

namespace {

int sign(int32_t v) { return (v > 0) - (v < 0); }

struct CmpCase {
    const char* a;
    const char* b;
    int exact;   // sign of TSTRCMP
    int folded;  // sign of TSTRCMPI
};

// Latin-1 and double-byte bytes must never fold or equal ASCII letters.
const CmpCase kCmpCases[] = {
    {"", "", 0, 0},
    {"abc", "abc", 0, 0},
    {"Ab", "aB", -1, 0},
    {"abc", "abd", -1, -1},
    {"abc", "ab", 1, 1},
    {"\xC1", "\xE1", -1, -1},            // Latin-1 capital and small A acute
    {"\xC1\xDA\xE1\xFA", "AZaz", 1, 1},  // high bytes are not letters
    {"\xE1\xFA\xC1\xDA", "\xC1\xDA\xE1\xFA", 1, 1},
    {"\xB0\xA1\xA1\xF0\x01", "\xB0\xA1\xA1\xF0", 1, 1},
    {"\x81"
     "A",
     "\x81"
     "a",
     -1, 0},                 // trail bytes that are ASCII letters fold as ASCII
    {"\xFF", "\x7F", 1, 1},  // unsigned order
    {"[", "a", -1, -1},      // '[' lies between 'Z' and 'a': folding to small letters
};

TEST(StrFuncTest, WholeStringComparisons) {
    for (const auto& c : kCmpCases) {
        SCOPED_TRACE(testing::Message() << "a=" << c.a << " b=" << c.b);
        EXPECT_EQ(sign(TSTRCMP(c.a, c.b)), c.exact);
        EXPECT_EQ(sign(TSTRCMP(c.b, c.a)), -c.exact);
        EXPECT_EQ(sign(TSTRCMPI(c.a, c.b)), c.folded);
        EXPECT_EQ(sign(TSTRCMPI(c.b, c.a)), -c.folded);
        const uint64_t n = std::strlen(c.a) + 1;
        EXPECT_EQ(sign(TSTRNCMP(c.a, c.b, n)), c.exact);
        EXPECT_EQ(sign(TSTRNCMPI(c.a, c.b, n)), c.folded);
    }
}

TEST(StrFuncTest, BoundedComparisonsStopAfterN) {
    EXPECT_EQ(TSTRNCMP("abcdefghX", "abcdefghY", 8), 0);
    EXPECT_NE(TSTRNCMP("abcdefghX", "abcdefghY", 9), 0);
    EXPECT_EQ(TSTRNCMPI("ABCDEFGHX", "abcdefghY", 8), 0);
    EXPECT_NE(TSTRNCMPI("ABCDEFGHX", "abcdefghY", 9), 0);
    EXPECT_EQ(TSTRNCMP("abc", "abd", 0), 0);
    EXPECT_EQ(TSTRNCMP("ab", "ab", 100), 0);  // the NUL ends both
    EXPECT_EQ(TSTRNCMPI("aB", "Ab", 100), 0);
    // The 8-byte probe strings of the table: X and Y differ in their fifth byte.
    const char x[8] = {'\xB0', '\xA1', '\xA1', '\xF0', 1, 0, 0, 0};
    const char y[8] = {'\xB0', '\xA1', '\xA1', '\xF0', 0, 0, 0, 0};
    EXPECT_GT(TSTRNCMP(x, y, 8), 0);
    EXPECT_LT(TSTRNCMP(y, x, 8), 0);
}

int32_t counting_cmp(const char* a, const char* b);
int g_calls = 0;
int32_t counting_cmp(const char* a, const char* b) {
    ++g_calls;
    return std::strcmp(a, b);
}

TEST(StrFuncTest, ResolutionKeepsCallersPointer) {
    T_SetStringFunc();
    const PFN_StrCmp resolved = TSTRCMPI;
    T_SetStringFunc();
    EXPECT_EQ(TSTRCMPI, resolved);  // resolution happens once

    TSTRCMPI = counting_cmp;
    T_SetStringFunc();
    EXPECT_EQ(TSTRCMPI, &counting_cmp);
    g_calls = 0;
    // The library's own comparisons go through the table.
    EXPECT_NE(T_CompareCaseStr("ABC", "abc", -1, 0), 0);
    EXPECT_EQ(g_calls, 1);
    TSTRCMPI = resolved;
    EXPECT_EQ(T_CompareCaseStr("ABC", "abc", -1, 0), 0);
}

}  // namespace
