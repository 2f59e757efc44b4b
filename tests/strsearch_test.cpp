// Search and comparison: matches start only at character starts, in GB18030, BIG5 and UTF-8
// text whose trail bytes equal ASCII letters, digits, '\' and punctuation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "guarded_page.h"
#include "qavkit.h"

namespace {

// GB18030: 乗 81 5C (trail '\'), 丄 81 41 (trail 'A'), 乤 81 61 (trail 'a'), 亅 81 7C (trail '|'),
// 中 D6 D0, 文 CE C4, 啊 B0 A1, À 81 30 86 38 (digits inside a four-byte form).
// BIG5: 么 A4 5C (trail '\'), 乙 A4 41 (trail 'A'), full-width comma A1 41.
// UTF-8: é C3 A9, 中 E4 B8 AD, a surrogate pair ED A0 80 ED B0 80.
constexpr uint32_t kSingle = 0, kGb = 1, kBig5 = 2, kUtf8 = 3;

int sign(int32_t v) { return (v > 0) - (v < 0); }

struct SubCase {
    const char* text;
    int32_t text_length;
    const char* sub;
    uint32_t charset;
    int32_t expected;
};

const SubCase kSubCases[] = {
    {"a\x81\x5C", -1, "\\", kGb, -1},  // the only '\' is a trail byte
    {"a\x81\x5C", -1, "\\", kSingle, 2},
    {"\x81\x5C\\", -1, "\\", kGb, 2},
    {"\x81\x41"
     "A",
     -1, "A", kGb, 2},
    {"\x81\x41\x81\x41", -1, "\x41\x81", kGb, -1},
    {"\x81\x41\x81\x41", -1, "\x41\x81", kSingle, 1},
    {"\x81\x30\x86\x38"
     "08",
     -1, "0", kGb, 4},
    {"\x81\x30\x86\x38"
     "08",
     -1, "0", kSingle, 1},
    {"\x81\x30\x86\x38", -1, "\x86\x38", kGb, -1},
    {"\xB0\xA1\xB0\xA1", -1, "\xA1\xB0", kGb, -1},
    {"\xB0\xA1\xB0\xA1", -1, "\xA1\xB0", kSingle, 1},
    {"\xD6\xD0\xCE\xC4", -1, "\xCE\xC4", kGb, 2},
    {"x\xD6\xD0|\x81\x7C|", -1, "|", kGb, 3},
    {"\x81\x7C\x81\x7C|", -1, "|", kGb, 4},
    {"\x81\x30\x86\x38\xB0\xA1", -1, "\x38\xB0", kGb, -1},  // a digit inside a four-byte form
    {"\x81\x30\xB0\xA1\xB0\xA1", -1, "\xA1\xB0", kGb, -1},  // 81 30 is no form: two bytes
    {"\x81\x30\xB0\xA1\xB0\xA1", -1, "\xB0\xA1", kGb, 2},
    {"x\xB0\xB0\xA1", -1, "\xB0\xA1", kGb, -1},
    {"x\xB0"
     "A\xB0\xA1",
     -1, "\xB0\xA1", kGb, 3},
    {"ab\xD6\xD0", 3, "\xD6", kGb, 2},  // a form cut by the length is a byte of its own
    {"ab\xD6\xD0", 3, "\xD6\xD0", kGb, -1},
    {"\xA4\x5C"
     "x\\",
     -1, "\\", kBig5, 3},
    {"\xA4\x5C"
     "x\\",
     -1, "\\", kSingle, 1},
    {"\xA1\x41"
     "A",
     -1, "A", kBig5, 2},
    {"\xA4\x41\xA4\x41", -1, "\x41\xA4", kBig5, -1},
    {"\xC3\xA9\xA9", -1, "\xA9", kUtf8, 2},  // a stray continuation byte is a character
    {"\xC3\xA9", -1, "\xA9", kSingle, 1},
    {"\xED\xA0\x80\xED\xB0\x80", -1, "\xED\xB0\x80", kUtf8, -1},
    {"\xED\xA0\x80\xED\xA0\x80\xED\xB0\x80", -1, "\xED\xA0\x80\xED\xB0\x80", kUtf8, 3},
    {"abcabc", 4, "bc", kSingle, 1},
    {"abcabc", 3, "ca", kSingle, -1},
    {"abc", -1, "abcd", kUtf8, -1},
    {"abc", -1, "", kUtf8, -1},
    {"", -1, "a", kGb, -1},
};

TEST(StrSearchTest, FirstSubStringStartsAtACharacter) {
    for (const auto& c : kSubCases) {
        SCOPED_TRACE(testing::Message()
                     << "text=" << testing::PrintToString(std::string(c.text))
                     << " sub=" << testing::PrintToString(std::string(c.sub)) << " charset=" << c.charset);
        EXPECT_EQ(T_GetFirstSubStrOffset(c.text, c.text_length, c.sub, -1, c.charset), c.expected);
        char* p = T_GetFirstSubStr(c.text, c.text_length, c.sub, -1, c.charset);
        EXPECT_EQ(p, c.expected < 0 ? nullptr : c.text + c.expected);
    }
    EXPECT_EQ(T_GetFirstSubStrOffset(nullptr, -1, "a", -1, kGb), -1);
    EXPECT_EQ(T_GetFirstSubStrOffset("a", -1, nullptr, -1, kGb), -1);
    EXPECT_EQ(T_GetFirstSubStrOffset("xabz", -1, "abc", 2, kGb), 1);  // sub length counts
}

TEST(StrSearchTest, LongDoubleByteRunsAreWalkedCorrectly) {
    // No byte in the run tells where characters start; the answer depends on its parity.
    std::string run;
    for (int i = 0; i < 3000; ++i) run += "\xB0\xA1";
    EXPECT_EQ(T_GetFirstSubStrOffset((run + "x").c_str(), -1, "x", -1, kGb), 6000);
    EXPECT_EQ(T_GetFirstSubStrOffset(run.c_str(), -1, "\xA1\xB0", -1, kGb), -1);
    EXPECT_EQ(T_GetFirstSubStrOffset(("a" + run).c_str(), -1, "\xA1\xB0", -1, kGb), -1);
    const std::string odd = "\xB0" + run;  // B0 B0, then A1 B0 pairs: the shifted pairs are characters
    EXPECT_EQ(T_GetFirstSubStrOffset(odd.c_str(), -1, "\xA1\xB0", -1, kGb), 2);
    EXPECT_EQ(T_GetLastSubStr(run.c_str(), -1, "\xB0\xA1", -1, kGb), run.c_str() + 5998);
}

TEST(StrSearchTest, LastAndNextOccurrences) {
    const char* aaa = "aaa";
    EXPECT_EQ(T_GetLastSubStr(aaa, -1, "aa", -1, kSingle), aaa + 1);  // occurrences overlap
    const char* gb =
        "\x81\x41"
        "A\x81\x41"
        "A\x81\x41";
    EXPECT_EQ(T_GetLastSubStr(gb, -1, "A", -1, kGb), gb + 5);
    EXPECT_EQ(T_GetLastSubStr(gb, -1, "A", -1, kSingle), gb + 7);
    EXPECT_EQ(T_GetLastSubStr(gb, 5, "A", -1, kGb), gb + 2);
    EXPECT_EQ(T_GetLastSubStr(gb, -1, "B", -1, kGb), nullptr);

    const char* text = "abab";
    EXPECT_EQ(T_GetNextSubStr(text, -1, "ab", -1, kSingle), text + 2);
    EXPECT_EQ(T_GetNextSubStr(text + 2, -1, "ab", -1, kSingle), nullptr);
    EXPECT_EQ(T_GetNextSubStr(text, 3, "ab", -1, kSingle), nullptr);  // the length counts from position
    // The step over the first character takes the whole double-byte character.
    EXPECT_EQ(T_GetNextSubStr(gb, -1, "A", -1, kGb), gb + 2);
    EXPECT_EQ(T_GetNextSubStr(gb, -1, "\x41\x81", -1, kGb), gb + 2);
    EXPECT_EQ(T_GetNextSubStr(gb + 2, -1, "\x41\x81", -1, kGb), gb + 5);
    EXPECT_EQ(T_GetNextSubStr(gb + 5, -1, "\x41\x81", -1, kGb), nullptr);
    EXPECT_EQ(T_GetNextSubStr("", -1, "a", -1, kGb), nullptr);
}

TEST(StrSearchTest, ByteSearchesSkipTrailBytes) {
    EXPECT_EQ(T_GetFirstCharOffset("a\x81\x5C", -1, '\\', kGb), -1);
    EXPECT_EQ(T_GetFirstCharOffset("a\x81\x5C", -1, '\\', kSingle), 2);
    EXPECT_EQ(T_GetFirstCharOffset("\x81\x5C\\", -1, '\\', kGb), 2);
    EXPECT_EQ(T_GetFirstCharOffset("\xA4\x5C\xB3\x5C", -1, '\\', kBig5), -1);
    EXPECT_EQ(T_GetFirstCharOffset("\xA4\x5C\xB3\x5C", -1, '\xB3', kBig5), 2);
    EXPECT_EQ(T_GetFirstCharOffset("ab/c", 2, '/', kSingle), -1);
    EXPECT_EQ(T_GetFirstCharOffset(nullptr, -1, 'a', kGb), -1);
    EXPECT_EQ(T_GetFirstAnyCharOffset("\x81\x41\x81\x61\x81\x7C,", -1, "Aa|,", kGb), 6);
    EXPECT_EQ(T_GetFirstAnyCharOffset("\x81\x41\x81\x61\x81\x7C,", -1, "Aa|,", kSingle), 1);
    EXPECT_EQ(T_GetFirstAnyCharOffset("\xA1\x41x", -1, "A", kBig5), -1);
    EXPECT_EQ(T_GetFirstAnyCharOffset("abc", -1, "", kGb), -1);
    EXPECT_EQ(T_GetFirstAnyCharOffset("abc", -1, nullptr, kGb), -1);
}

TEST(StrSearchTest, TrimmingOffsets) {
    struct Case {
        const char* text;
        int32_t length;
        int32_t offset, trimmed;    // T_GetValidStrOffset
        int32_t line, line_length;  // T_GetValidLineOffset
    };
    const Case cases[] = {
        {"  x  ", -1, 2, 1, 0, 3},        {"     ", -1, -1, 0, -1, 0},
        {"", -1, -1, 0, -1, 0},           {"\t\r\nab c \n", -1, 3, 4, 3, 4},
        {"  \n  x y \n", -1, 5, 3, 3, 5}, {" a\rb \n", -1, 1, 3, 0, 4},
        {"  ab", 3, 2, 1, 0, 3},          {"  ab", 2, -1, 0, -1, 0},
        {"\xA1\xA1x", -1, 0, 3, 0, 3},  // bytes of 0x80 and above are never blank
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        int32_t n = 99;
        EXPECT_EQ(T_GetValidStrOffset(c.text, c.length, &n), c.offset);
        EXPECT_EQ(n, c.trimmed);
        n = 99;
        EXPECT_EQ(T_GetValidLineOffset(c.text, c.length, &n), c.line);
        EXPECT_EQ(n, c.line_length);
    }
    EXPECT_EQ(T_GetValidStrOffset("  x", -1, nullptr), 2);
    EXPECT_EQ(T_GetValidLineOffset(nullptr, -1, nullptr), -1);
}

std::string segments(const char* text, int32_t count) {
    std::string out;
    const char* p = text;
    for (int32_t i = 0; i < count; ++i, p += std::strlen(p) + 1) out += std::string(p) + "|";
    return out;
}

TEST(StrSearchTest, MultiStrings) {
    struct Case {
        const char* text;
        const char* separators;
        uint32_t charset;
        int32_t count;
        const char* pieces;
    };
    const Case cases[] = {
        {"a,, b", ",", kSingle, 2, "a|b|"},
        {" one ; two;;three ", ";", kUtf8, 3, "one|two|three|"},
        {"x\xA1\x41y"
         "Az",
         "A", kBig5, 2, "x\xA1\x41y|z|"},
        {"x\xA1\x41y"
         "Az",
         "A", kSingle, 3, "x\xA1|y|z|"},
        {"a\xA1\x41"
         "b",
         "\xA1", kBig5, 2, "a|b|"},  // a separator's whole character goes
        {" , ,", ",", kGb, 0, ""},
        {"", ",", kGb, 0, ""},
        {"solo", nullptr, kGb, 1, "solo|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        char buffer[64];
        std::strcpy(buffer, c.text);
        const int32_t n = T_SegmentMultiStr(buffer, c.separators, c.charset);
        EXPECT_EQ(n, c.count);
        EXPECT_EQ(segments(buffer, n), c.pieces);
        if (n == 0) {
            EXPECT_EQ(buffer[0], 0);
        }
    }
    char joined[32] = "a,, b , c";
    const int32_t n = T_SegmentMultiStr(joined, ",", kSingle);
    T_UnSegmentMultiStr(joined, n, ';');
    EXPECT_STREQ(joined, "a;b;c");
    T_UnSegmentMultiStr(joined, 1, '#');
    EXPECT_STREQ(joined, "a;b;c");
    EXPECT_EQ(T_SegmentMultiStr(nullptr, ",", kSingle), 0);
}

TEST(StrSearchTest, FindInSeparatedList) {
    struct Case {
        const char* list;
        const char* item;
        uint32_t charset;
        int32_t expected;
    };
    const Case cases[] = {
        {"alpha;Beta;gamma", "beta", kUtf8, 6},
        {"alpha;Beta;gamma", "GAMMA", kUtf8, 11},
        {"alpha;Beta;gamma", "bet", kUtf8, -1},
        {"alpha;Beta;gamma", "alphabet", kUtf8, -1},
        {"alpha;;gamma", "", kUtf8, 6},
        {"\x81\x7C|x", "x", kGb, 3},
        {"\x81\x7C|x", "\x81\x7C", kGb, 0},
        {"\x81\x7C|x", "\x81\x7C", kSingle, -1},
        {"\xEF\xBC\xA1;b", "\xEF\xBD\x81", kUtf8, 0},  // full-width A and a
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.list)) + " " + c.item);
        EXPECT_EQ(T_FindFromMultiStr(c.list, c.item, ";|", c.charset), c.expected);
    }
    EXPECT_EQ(T_FindFromMultiStr(nullptr, "a", ";", kUtf8), -1);
    EXPECT_EQ(T_FindFromMultiStr("a", nullptr, ";", kUtf8), -1);
}

TEST(StrSearchTest, CaseInsensitiveComparisonAcrossScripts) {
    struct Case {
        const char* a;
        const char* b;
        int32_t length;
        uint32_t charset;
        int expected;  // sign
    };
    const std::string long_a = "The Quick Brown Fox Jumps Over The Lazy Dog 0123456789";
    const std::string long_b = "the quick brown fox jumps over the lazy dog 0123456789";
    const std::string long_c = "the quick brown fox jumps over the lazy dog 0123456788";
    const Case cases[] = {
        {"ABC", "abc", -1, kUtf8, 0},
        {"ABC", "abc", -1, kSingle, 0},
        {"ab", "abc", -1, kUtf8, -1},
        {"abc", "ab", -1, kGb, 1},
        {"abcX", "ABCy", 3, kUtf8, 0},
        {"abcX", "ABCy", 4, kUtf8, -1},
        {"abc", "xyz", 0, kUtf8, 0},
        {"[", "a", -1, kUtf8, -1},
        {"\xEF\xBC\xA1", "\xEF\xBD\x81", -1, kUtf8, 0},  // full-width A, a
        {"\xEF\xBC\xA1", "\xEF\xBD\x81", -1, kSingle, -1},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", -1, kUtf8, 0},  // Été, éTÉ
        {"\xD3\x80", "\xD3\x8F", -1, kUtf8, 0},                    // Cyrillic palochka and its small letter
        {"\xD3\x81", "\xD3\x82", -1, kUtf8, 0},
        {"\xD3\x80", "\xD3\x81", -1, kUtf8, -1},         // different letters
        {"\xE1\xBF\x9A", "\xE1\xBD\xB6", -1, kUtf8, 0},  // U+1FDA and U+1F76
        {"\xE1\xBF\x9A", "\xE1\xBF\x92", -1, kUtf8, 1},  // U+1FDA is not U+1FD2's capital
        {"\xA3\xC1", "\xA3\xE1", -1, kGb, 0},            // full-width A, a
        {"\xA6\xB8", "\xA6\xD8", -1, kGb, 0},            // Omega, omega
        {"\x81\x41", "\x81\x61", -1, kGb, -1},           // two ideographs whose trails are A and a
        {"\x81\x41", "\x81\x61", -1, kSingle, 0},
        {"\xA8\xA4", "\x81\x30\x86\x38", -1, kGb, 1},  // a and A grave differ in length
        {"\xA3\x5B", "\xA3\x73", -1, kBig5, 0},        // Omega, omega
        {"\xC7\xFA", "\xC8\x5C", -1, kBig5, 0},        // Zhe, zhe (its trail byte is '\')
        {"\xA4\x41", "\xA4\x61", -1, kBig5, -1},
        {long_a.c_str(), long_b.c_str(), -1, kUtf8, 0},
        {long_a.c_str(), long_c.c_str(), -1, kUtf8, 1},
        {long_a.c_str(), long_c.c_str(), 53, kUtf8, 0},
        {"0123456789abcdef\x81\x41", "0123456789ABCDEF\x81\x61", -1, kGb, -1},
        {"0123456789abcdef\x81\x41", "0123456789ABCDEF\x81\x61", -1, kUtf8, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.a)) + " vs " +
                     testing::PrintToString(std::string(c.b)));
        EXPECT_EQ(sign(T_CompareCaseStr(c.a, c.b, c.length, c.charset)), c.expected);
        EXPECT_EQ(sign(T_CompareCaseStr(c.b, c.a, c.length, c.charset)), -c.expected);
    }
}

int ascii_fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// The expected sign of comparing ASCII texts without regard to case over at most n bytes.
int ascii_case_sign(const std::string& a, const std::string& b, size_t n = std::string::npos) {
    for (size_t i = 0; i < n; ++i) {
        const int x = i < a.size() ? ascii_fold(static_cast<unsigned char>(a[i])) : 0;
        const int y = i < b.size() ? ascii_fold(static_cast<unsigned char>(b[i])) : 0;
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
    return 0;
}

// Letters of mixed case, the same text with every case flipped.
std::string letters(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>((i % 3 == 0 ? 'A' : 'a') + (i * 7) % 26);
    return s;
}
std::string flipped(std::string s) {
    for (auto& c : s)
        if (std::isalpha(static_cast<unsigned char>(c))) c = static_cast<char>(c ^ 0x20);
    return s;
}

// Single-byte search of every needle length around the block and probe widths, placed at every
// offset across several pages, with NULs and lengths that end the text before it: the answer is
// the naive scan's.
int32_t naive_find(const std::string& text, size_t limit, const std::string& sub) {
    const size_t end = std::min(limit, std::strlen(text.c_str()));
    for (size_t i = 0; i + sub.size() <= end; ++i)
        if (text.compare(i, sub.size(), sub) == 0) return static_cast<int32_t>(i);
    return -1;
}

TEST(StrSearchTest, SearchFindsNeedlesAcrossBlocksAndPages) {
    const std::string base = letters(5 * 4096);
    for (size_t m : {1, 2, 3, 6, 31, 32, 33, 34, 64, 100}) {
        const std::string sub = std::string(m - 1, '1') + "9";  // no digit in the letters
        for (size_t at : {0, 1, 31, 32, 63, 4030, 4059, 4064, 4090, 4095, 4096, 8191, 12200}) {
            std::string text = base;
            text.replace(at, m, sub);
            SCOPED_TRACE("m " + std::to_string(m) + " at " + std::to_string(at));
            EXPECT_EQ(T_GetFirstSubStrOffset(text.c_str(), -1, sub.c_str(), -1, kSingle),
                      naive_find(text, ~0u, sub));
            // A length or a NUL that ends the text inside the needle hides it.
            const auto cut = static_cast<int32_t>(at + m - 1);
            EXPECT_EQ(T_GetFirstSubStrOffset(text.c_str(), cut, sub.c_str(), -1, kSingle), -1);
            text[at + m - 1] = '\0';
            EXPECT_EQ(T_GetFirstSubStrOffset(text.c_str(), -1, sub.c_str(), -1, kSingle), -1);
            text[at + m - 1] = '9';
            text[at] = 'y';  // a prefix of the needle only, then an occurrence in the next page
            text.replace(at + 5000, m, sub);
            EXPECT_EQ(T_GetFirstSubStrOffset(text.c_str(), -1, sub.c_str(), -1, kSingle),
                      naive_find(text, ~0u, sub));
        }
    }
}

TEST(StrSearchTest, SearchStopsAtThePageEnd) {
    GuardedPage page;
    ASSERT_TRUE(page.ok());
    for (size_t n = 0; n <= 200; ++n) {
        for (const std::string& sub : {std::string("Z"), std::string("qZ"), std::string(40, 'q') + "Z"}) {
            SCOPED_TRACE("length " + std::to_string(n) + " needle " + std::to_string(sub.size()));
            std::string text = letters(n);
            if (n >= sub.size()) text.replace(n - sub.size(), sub.size(), sub);
            const int32_t expected = naive_find(text, n, sub);
            for (uint32_t charset : {kSingle, kUtf8}) {
                EXPECT_EQ(T_GetFirstSubStrOffset(page.place(text, true), -1, sub.c_str(), -1, charset),
                          expected);
                EXPECT_EQ(T_GetFirstSubStrOffset(page.place(text, false), static_cast<int32_t>(n),
                                                 sub.c_str(), -1, charset),
                          expected);
                // Only a prefix of the needle before the end.
                const std::string cut = text.substr(0, n - (n > 0 ? 1 : 0));
                const int32_t cut_expected = naive_find(cut, cut.size(), sub);
                EXPECT_EQ(T_GetFirstSubStrOffset(page.place(cut, true), -1, sub.c_str(), -1, charset),
                          cut_expected);
                EXPECT_EQ(T_GetFirstSubStrOffset(page.place(cut, false), static_cast<int32_t>(cut.size()),
                                                 sub.c_str(), -1, charset),
                          cut_expected);
            }
        }
    }
}

// Texts of every length up to past four 32-byte blocks, differing (or ending) at every position:
// the comparison decides at the first difference after folding, wherever it falls in a block.
TEST(StrSearchTest, CaseComparisonDecidesAtEveryPosition) {
    for (uint32_t charset : {kGb, kBig5, kUtf8}) {
        for (size_t n = 0; n <= 140; ++n) {
            const std::string a = letters(n);
            const std::string b = flipped(a);
            ASSERT_EQ(T_CompareCaseStr(a.c_str(), b.c_str(), -1, charset), 0) << n;
            for (size_t p = 0; p < n; ++p) {
                SCOPED_TRACE("charset " + std::to_string(charset) + " length " + std::to_string(n) + " at " +
                             std::to_string(p));
                const char next =
                    static_cast<char>('a' + (ascii_fold(static_cast<unsigned char>(a[p])) - 'a' + 1) % 26);
                for (char other : {'#', next, static_cast<char>(next - 32), '\x7F', '\xC3'}) {
                    std::string c = b;
                    c[p] = other;
                    const int expected = other == '\xC3' ? -1 : ascii_case_sign(a, c);
                    EXPECT_EQ(sign(T_CompareCaseStr(a.c_str(), c.c_str(), -1, charset)), expected);
                    EXPECT_EQ(sign(T_CompareCaseStr(c.c_str(), a.c_str(), -1, charset)), -expected);
                    // A length that stops before the difference hides it.
                    EXPECT_EQ(T_CompareCaseStr(a.c_str(), c.c_str(), static_cast<int32_t>(p), charset), 0);
                    EXPECT_NE(T_CompareCaseStr(a.c_str(), c.c_str(), static_cast<int32_t>(p + 1), charset),
                              0);
                }
                const std::string shorter = b.substr(0, p);  // the NUL at p
                EXPECT_EQ(sign(T_CompareCaseStr(a.c_str(), shorter.c_str(), -1, charset)), 1);
                EXPECT_EQ(sign(T_CompareCaseStr(shorter.c_str(), a.c_str(), -1, charset)), -1);
            }
        }
    }
}

// Every pair of ASCII bytes, at the start of a block, inside it and at its last byte: only the
// letters 'A'..'Z' fold, so '@' and '`', '[' and '{', '^' and '~' stay different.
TEST(StrSearchTest, CaseComparisonFoldsOnlyLetters) {
    const std::string prefix = letters(140);
    for (size_t at : {0, 1, 15, 16, 31, 32, 63, 100, 127, 128}) {
        for (int x = 1; x < 128; ++x) {
            for (int y = 1; y < 128; ++y) {
                std::string a = prefix.substr(0, at) + static_cast<char>(x) + "tail";
                std::string b = flipped(prefix.substr(0, at)) + static_cast<char>(y) + "TAIL";
                const int expected =
                    ascii_fold(static_cast<unsigned char>(x)) < ascii_fold(static_cast<unsigned char>(y))
                        ? -1
                        : ascii_fold(static_cast<unsigned char>(x)) >
                              ascii_fold(static_cast<unsigned char>(y));
                ASSERT_EQ(sign(T_CompareCaseStr(a.c_str(), b.c_str(), -1, kUtf8)), expected)
                    << "at " << at << " bytes " << x << ", " << y;
            }
        }
    }
}

// Double-byte characters whose trail bytes are ASCII letters that differ only in case, and
// full-width letters, placed so that the character starts or crosses a block boundary: a trail
// byte is never folded as a letter of its own, and cased letters of other scripts still fold.
TEST(StrSearchTest, CaseComparisonAroundMultiByteCharacters) {
    struct Case {
        const char* a;
        const char* b;
        uint32_t charset;
        int expected;
    };
    const Case cases[] = {
        {"\x81\x41", "\x81\x61", kGb, -1},           // trails 'A' and 'a'
        {"\xA4\x41", "\xA4\x61", kBig5, -1},         // trails 'A' and 'a'
        {"\x81\x41z", "\x81\x41Z", kGb, 0},          // equal characters, then a letter
        {"\xA3\xC1", "\xA3\xE1", kGb, 0},            // full-width A, a
        {"\xEF\xBC\xA1", "\xEF\xBD\x81", kUtf8, 0},  // full-width A, a
        {"\xC3\x89x", "\xC3\xA9X", kUtf8, 0},        // É, é
        {"\xC3\xA9", "\xC3\xA8", kUtf8, 1},          // é, è
        {"A", "\xC1", kUtf8, -1},                    // an ASCII byte against a high byte
    };
    for (size_t at : {0, 1, 15, 16, 30, 31, 32, 33, 63, 64, 95, 127, 128, 129}) {
        const std::string lead = letters(at);
        for (const auto& c : cases) {
            const std::string a = lead + c.a + "end";
            const std::string b = flipped(lead) + c.b + "END";
            SCOPED_TRACE(testing::PrintToString(a) + " vs " + testing::PrintToString(b));
            EXPECT_EQ(sign(T_CompareCaseStr(a.c_str(), b.c_str(), -1, c.charset)), c.expected);
            EXPECT_EQ(sign(T_CompareCaseStr(b.c_str(), a.c_str(), -1, c.charset)), -c.expected);
        }
    }
}

TEST(StrSearchTest, CaseComparisonStopsAtThePageEnd) {
    GuardedPage first, second;
    ASSERT_TRUE(first.ok() && second.ok());
    for (uint32_t charset : {kGb, kUtf8}) {
        for (size_t n = 0; n <= 200; ++n) {
            SCOPED_TRACE("charset " + std::to_string(charset) + " length " + std::to_string(n));
            const std::string a = letters(n);
            const std::string b = flipped(a);
            const std::string away = b + std::string("\0padding", 8) + std::string(64, 'q');
            // Both texts end at a page end, at the NUL or at the length.
            EXPECT_EQ(T_CompareCaseStr(first.place(a, true), second.place(b, true), -1, charset), 0);
            EXPECT_EQ(T_CompareCaseStr(first.place(a, false), second.place(b, false), static_cast<int32_t>(n),
                                       charset),
                      0);
            // One text ends at a page end, the other lies well inside its memory.
            EXPECT_EQ(T_CompareCaseStr(first.place(a, true), away.c_str(), -1, charset), 0);
            EXPECT_EQ(T_CompareCaseStr(away.c_str(), first.place(a, false), static_cast<int32_t>(n), charset),
                      0);
            if (n > 0) {
                std::string c = b;
                c[n - 1] = '#';
                EXPECT_EQ(sign(T_CompareCaseStr(first.place(a, false), second.place(c, false),
                                                static_cast<int32_t>(n), charset)),
                          ascii_case_sign(a, c));
            }
        }
    }
}

TEST(StrSearchTest, WildcardPatterns) {
    struct Case {
        const char* text;
        const char* pattern;
        char many;
        int32_t escapes;
        uint32_t charset;
        int expected;  // sign of the result
    };
    const Case cases[] = {
        {"a.txt", "*.txt", 0, 0, kSingle, 0},
        {".txt", "*.txt", 0, 0, kSingle, 0},
        {"a.txt.bak", "*.txt", 0, 0, kSingle, -1},
        {"a.txt.txt", "*.txt", 0, 0, kSingle, 0},
        {"abc", "a?c", 0, 0, kSingle, 0},
        {"ac", "a?c", 0, 0, kSingle, -1},
        {"", "*?", 0, 0, kSingle, -1},
        {"a", "*?", 0, 0, kSingle, 0},
        {"abc", "*?", 0, 0, kSingle, 0},
        {"abx", "*?x", 0, 0, kSingle, -1},  // no backtracking after *?
        {"ax", "*?x", 0, 0, kSingle, 0},
        {"abc", "abc", 0, 0, kSingle, 0},
        {"abcd", "abc", 0, 0, kSingle, 1},
        {"abd", "abc", 0, 0, kSingle, 1},
        {"abb", "abc", 0, 0, kSingle, -1},
        {"abc", "a?", 0, 0, kSingle, -1},
        {"", "", 0, 0, kSingle, 0},
        {"", "**", 0, 0, kSingle, 0},
        {"a", "", 0, 0, kSingle, 1},
        {"abcde", "a*c*e", 0, 0, kSingle, 0},
        {"abcdf", "a*c*e", 0, 0, kSingle, -1},
        {"a*b", "a\\*b", 0, 1, kSingle, 0},
        {"axb", "a\\*b", 0, 1, kSingle, 1},
        {"a\\xb", "a\\*b", 0, 0, kSingle, 0},
        {"xx?y", "*\\?y", 0, 1, kSingle, 0},
        {"xxzy", "*\\?y", 0, 1, kSingle, -1},
        {"abc", "a%", '%', 0, kSingle, 0},
        {"abc", "a*", '%', 0, kSingle, 1},
        {"\xD6\xD0", "?", 0, 0, kGb, 0},
        {"\xD6\xD0", "?", 0, 0, kSingle, -1},
        {"\xE4\xB8\xAD\xE6\x96\x87.txt", "??.txt", 0, 0, kUtf8, 0},
        {"\x81\x5C"
         "x",
         "\x81\x5C"
         "x",
         0, 1, kGb, 0},  // a trail '\' is no escape
        {"\x81\x5C"
         "x",
         "\x81\x5C"
         "x",
         0, 1, kSingle, -1},  // '\' escapes x
        {"ab\xB3\x5C", "*\xB3\x5C", 0, 1, kBig5, 0},
        {"\x81\x41.txt", "*A.txt", 0, 0, kGb, -1},  // 'A' only as a trail byte
        {"\x81\x41.txt", "*A.txt", 0, 0, kSingle, 0},
        {"\x81\x41"
         "A.txt",
         "*A.txt", 0, 0, kGb, 0},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "*a*a*a*a*a*a*a*a*a*a*b", 0, 0, kSingle, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)) + " ~ " +
                     testing::PrintToString(std::string(c.pattern)));
        EXPECT_EQ(sign(T_CompareWildcardStr(c.text, c.pattern, c.many, c.escapes, c.charset)), c.expected);
    }
    EXPECT_EQ(T_CompareWildcardStr(nullptr, nullptr, 0, 0, kSingle), 0);
    EXPECT_EQ(T_CompareWildcardStr(nullptr, "*", 0, 0, kSingle), -1);
}

// Names of every length up to past two 16-byte blocks, with the searched byte, the pattern's
// specials and the end of the text falling at every position of a block.
TEST(StrSearchTest, WildcardsAtEveryLength) {
    for (uint32_t charset : {kSingle, kGb, kUtf8}) {
        for (size_t n = 0; n <= 40; ++n) {
            SCOPED_TRACE("charset " + std::to_string(charset) + " length " + std::to_string(n));
            const std::string stem(n, 'x');
            const auto match = [charset](const std::string& text, const std::string& pattern,
                                         int32_t escapes = 0) {
                return sign(T_CompareWildcardStr(text.c_str(), pattern.c_str(), '*', escapes, charset));
            };
            EXPECT_EQ(match(stem + ".txt", "*.txt"), 0);
            EXPECT_EQ(match(stem + ".txt", "*.txt.bak"), -1);
            EXPECT_EQ(match(stem + ".txt", stem + ".txt"), 0);
            EXPECT_EQ(match(stem + ".txt", stem + ".tx"), 1);
            EXPECT_EQ(match(stem + ".txt", stem + ".txu"), -1);
            EXPECT_EQ(match(stem + ".txt", "*" + stem + ".txt"), 0);
            EXPECT_EQ(match(stem + ".txt", "*x.txt"), n > 0 ? 0 : -1);
            EXPECT_EQ(match(stem + ".txt", "*.t*t"), 0);
            EXPECT_EQ(match(stem + ".txt", "*.t*q"), -1);
            EXPECT_EQ(match(stem + "y", "*y"), 0);
            EXPECT_EQ(match(stem + "y" + stem, "*y*"), 0);
            EXPECT_EQ(match(stem + "y" + stem, "*y?*"), n > 0 ? 0 : -1);
            EXPECT_EQ(match(stem, "*y*"), -1);
            EXPECT_EQ(match(stem, "*y"), -1);
            EXPECT_EQ(match(stem, std::string(n, '?')), 0);
            EXPECT_EQ(match(stem, std::string(n + 1, '?')), -1);
            EXPECT_EQ(match(stem + "*", stem + "\\*", 1), 0);
            EXPECT_EQ(match(stem + "*z", "*\\*z", 1), 0);
            EXPECT_EQ(match(stem + "?z", "*\\*z", 1), -1);
            // A mismatch before any wildcard orders the text against the pattern, wherever the
            // literal run from the mismatch ends.
            for (size_t p = 0; p < n; ++p) {
                const std::string text = letters(n);
                std::string lower = text, higher = text;
                lower[p] = '#';
                higher[p] = '~';
                EXPECT_EQ(match(text, lower + "*"), 1) << p;
                EXPECT_EQ(match(text, higher.substr(0, p + 1) + "*" + higher.substr(p + 1)), -1) << p;
                EXPECT_EQ(match(text, higher + "?"), -1) << p;
            }
        }
    }
}

// The text and the pattern both end at a page end: no scan reads beyond their NULs.
TEST(StrSearchTest, WildcardsStopAtThePageEnd) {
    GuardedPage text_page, pattern_page;
    ASSERT_TRUE(text_page.ok() && pattern_page.ok());
    for (uint32_t charset : {kSingle, kGb}) {
        for (size_t n = 0; n <= 40; ++n) {
            SCOPED_TRACE("charset " + std::to_string(charset) + " length " + std::to_string(n));
            const char* text = text_page.place(std::string(n, 'x') + ".txt", true);
            const auto match = [&](const std::string& pattern) {
                return sign(T_CompareWildcardStr(text, pattern_page.place(pattern, true), '*', 1, charset));
            };
            EXPECT_EQ(match("*.txt"), 0);
            EXPECT_EQ(match("*.txt?"), -1);
            EXPECT_EQ(match("*t"), 0);
            EXPECT_EQ(match("*q*"), -1);
            EXPECT_EQ(match("*q"), -1);
            EXPECT_EQ(match("*\\q"), -1);
            EXPECT_EQ(match(std::string(n, 'x') + ".txt"), 0);
            EXPECT_EQ(match(std::string(n, 'x') + ".txtz"), -1);
            EXPECT_EQ(match(std::string(n, 'x') + ".tx"), 1);
            EXPECT_EQ(match(std::string(n, 'x') + "/txt"), -1);
            EXPECT_EQ(match(std::string(n + 4, '?')), 0);
        }
    }
}

// Trail bytes that equal the searched byte or a special byte of the pattern, at every position of
// a block: in double-byte text they are never taken for characters of their own.
TEST(StrSearchTest, WildcardsSkipTrailBytesAtEveryPosition) {
    for (size_t n = 0; n <= 36; ++n) {
        SCOPED_TRACE("lead " + std::to_string(n));
        const std::string lead(n, 'x');
        const auto match = [](const std::string& text, const char* pattern, uint32_t charset) {
            return sign(T_CompareWildcardStr(text.c_str(), pattern, '*', 1, charset));
        };
        EXPECT_EQ(match(lead + "\x81\x41.txt", "*A.txt", kGb), -1);
        EXPECT_EQ(match(lead + "\x81\x41.txt", "*A.txt", kSingle), 0);
        EXPECT_EQ(match(lead + "\x81\x41"
                               "A.txt",
                        "*A.txt", kGb),
                  0);
        EXPECT_EQ(match(lead + "\x81\x41"
                               "A.txt",
                        "*A*", kGb),
                  0);
        EXPECT_EQ(match(lead + "\x81\x41.txt", "*A*", kGb), -1);
        EXPECT_EQ(match(lead + "\xA4\x5Cy", "*\\\\y", kBig5), -1);  // the only '\' is a trail byte
        EXPECT_EQ(match(lead + "\xA4\x5Cy", "*\\\\y", kSingle), 0);
        // A trail byte equal to '\' in the pattern escapes nothing.
        const std::string text = lead + "\x81\x5Cz";
        EXPECT_EQ(match(text, text.c_str(), kGb), 0);
        EXPECT_NE(match(text, text.c_str(), kSingle), 0);
        EXPECT_EQ(match(text, ("*" + text.substr(n)).c_str(), kGb), 0);
    }
}

TEST(StrSearchTest, OmittedCopyCutsOnCharacters) {
    struct Case {
        const char* text;
        int32_t size;
        uint32_t charset;
        const char* expected;
    };
    const Case cases[] = {
        {"0123456789", 8, kSingle, "0123..."},
        {"0123456789", 4, kSingle, ""},
        {"0123456789", 11, kSingle, "0123456789"},
        {"0123456789", 10, kSingle, "012345..."},
        {"short", 8, kGb, "short"},
        {"ab\xD6\xD0\xCE\xC4xyz", 8, kGb, "ab\xD6\xD0..."},
        {"ab\xD6\xD0\xCE\xC4xyz", 7, kGb, "ab..."},
        {"ab\xD6\xD0\xCE\xC4xyz", 7, kSingle, "ab\xD6..."},
        {"a\x81\x30\x86\x38"
         "bcdef",
         8, kGb, "a..."},
        {"a\xE4\xB8\xAD\xE6\x96\x87", 7, kUtf8, "a..."},
        {"a\xE4\xB8\xAD\xE6\x96\x87", 8, kUtf8, "a\xE4\xB8\xAD\xE6\x96\x87"},
        {"a\xE4\xB8\xAD\xE6\x96\x87x", 8, kUtf8, "a\xE4\xB8\xAD..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)) + " size " + std::to_string(c.size));
        char out[32];
        std::memset(out, 'Z', sizeof out);
        T_CopyOmittedStr(out, c.text, c.size, c.charset);
        EXPECT_STREQ(out, c.expected);
        EXPECT_LE(std::strlen(out) + 1, static_cast<size_t>(c.size > 0 ? c.size : 1));
    }
    char untouched[4] = "abc";
    T_CopyOmittedStr(untouched, "xyz", 0, kGb);
    EXPECT_STREQ(untouched, "abc");
}

// Error prompts carrying double-byte text are cut on character boundaries: whatever the length
// of the location in front, the text before the omission mark holds whole characters only.
TEST(StrSearchTest, ErrorPromptsAreCutOnCharacterBoundaries) {
    for (const char* lead : {"", "x"}) {
        std::string text = lead;
        for (int i = 0; i < 200; ++i) text += "\xD6\xD0";
        T_SetLastErrorEx(17450, text.c_str(), kGb, "strsearch_test.cpp", 12);
        const std::string prompt = T_GetLastErrorPrompt(nullptr, 0);
        ASSERT_GE(prompt.size(), 4u);
        EXPECT_LE(prompt.size(), 255u);
        EXPECT_EQ(prompt.substr(prompt.size() - 3), "...");
        const size_t body = prompt.find('}') + 1 + std::strlen(lead);
        const size_t bytes = prompt.size() - 3 - body;
        EXPECT_EQ(bytes % 2, 0u) << prompt;
        EXPECT_EQ(T_TruncateStr(prompt.c_str(), static_cast<int32_t>(prompt.size() - 3), kGb),
                  prompt.size() - 3);
        for (int32_t size : {40, 41}) {
            char buffer[64];
            T_GetLastErrorPrompt(buffer, size);
            const std::string cut = buffer;
            ASSERT_GE(cut.size(), 3u);
            EXPECT_EQ(cut.substr(cut.size() - 3), "...");
            EXPECT_EQ(T_TruncateStr(buffer, static_cast<int32_t>(cut.size() - 3), kGb), cut.size() - 3);
            EXPECT_EQ((cut.size() - 3 - body) % 2, 0u) << cut;
        }
    }
}

}  // namespace
