// Case, width and counting: the Unicode case table, in-place growth of the string forms, full-width
// conversion, counting and cutting on character boundaries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qavkit.h"

namespace {

// The charset argument of the functions under test. kSingle takes each byte as a character and
// changes the case of ASCII only; kGb includes the four-byte GB18030 forms.
constexpr uint32_t kSingle = 0, kGb = 1, kBig5 = 2, kUtf8 = 3;

std::string form(uint32_t code_point, uint32_t charset) {
    char out[8];
    T_UnicodeToLocal(code_point, out, charset);
    return out;
}

TEST(ChCaseTest, SingleCharacters) {
    // A character without a partner has itself in both columns. The title-case letter U+01C5 is
    // neither of its own forms and goes to U+01C4 and U+01C6.
    struct Case {
        uint32_t code_point;
        uint32_t upper;
        uint32_t lower;
    };
    // Includes the rows where Unicode pairs letters differently from a plain +1/+8 rule: the
    // palochka U+04C0/U+04CF, U+04C1..U+04CE with the capital at the odd point, and the Greek
    // letters U+1FD2/U+1FD3/U+1FE2..U+1FE4 (no capital) and U+1FDA/U+1FDB/U+1FEA..U+1FEC.
    const Case cases[] = {
        {0x00E9, 0x00C9, 0x00E9}, {0x00C9, 0x00C9, 0x00E9}, {0x0101, 0x0100, 0x0101},
        {0x01C6, 0x01C4, 0x01C6}, {0x01C5, 0x01C4, 0x01C6}, {0x01C4, 0x01C4, 0x01C6},
        {0x00FF, 0x00FF, 0x00FF}, {0x0130, 0x0130, 0x0130}, {0x1F08, 0x1F08, 0x1F00},
        {0x1F00, 0x1F08, 0x1F00}, {0x1F50, 0x1F50, 0x1F50}, {0x1F51, 0x1F59, 0x1F51},
        {0x03C9, 0x03A9, 0x03C9}, {0x0416, 0x0416, 0x0436}, {0x0401, 0x0401, 0x0451},
        {0x0561, 0x0531, 0x0561}, {0xFF41, 0xFF21, 0xFF41}, {0x1E00, 0x1E00, 0x1E01},
        {0xA640, 0xA640, 0xA641}, {0x2C67, 0x2C67, 0x2C68}, {0x04C0, 0x04C0, 0x04CF},
        {0x04CF, 0x04C0, 0x04CF}, {0x04C1, 0x04C1, 0x04C2}, {0x04C2, 0x04C1, 0x04C2},
        {0x04CD, 0x04CD, 0x04CE}, {0x04BF, 0x04BE, 0x04BF}, {0x1FD2, 0x1FD2, 0x1FD2},
        {0x1FD3, 0x1FD3, 0x1FD3}, {0x1FE2, 0x1FE2, 0x1FE2}, {0x1FE4, 0x1FE4, 0x1FE4},
        {0x1FDA, 0x1FDA, 0x1F76}, {0x1FDB, 0x1FDB, 0x1F77}, {0x1FEA, 0x1FEA, 0x1F7A},
        {0x1FEB, 0x1FEB, 0x1F7B}, {0x1FEC, 0x1FEC, 0x1FE5}, {0x1F76, 0x1FDA, 0x1F76},
        {0x1FE5, 0x1FEC, 0x1FE5}, {0x1FD0, 0x1FD8, 0x1FD0}, {0x1FE9, 0x1FE9, 0x1FE1},
        {0x4E2D, 0x4E2D, 0x4E2D},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code_point);
        const std::string text = form(c.code_point, kUtf8);
        uint32_t n = 0;
        EXPECT_EQ(T_ToUpperUnicode(text.c_str(), -1, kUtf8, &n), c.upper);
        EXPECT_EQ(n, text.size());
        EXPECT_EQ(T_ToLowerUnicode(text.c_str(), -1, kUtf8, &n), c.lower);
        // The answer is a code point, not text, so GB18030 input must give the same one; only the
        // byte count may differ.
        const std::string gb = form(c.code_point, kGb);
        EXPECT_EQ(T_ToUpperUnicode(gb.c_str(), -1, kGb, &n), c.upper);
        EXPECT_EQ(n, gb.size());
    }
    uint32_t n = 9;
    EXPECT_EQ(T_ToUpperUnicode("\xA8\xA4", -1, kGb, &n), 0xC0u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(T_ToUpperUnicode("\xA3\x73", -1, kBig5, &n), 0x3A9u);
    EXPECT_EQ(T_ToUpperUnicode("a", -1, kSingle, &n), static_cast<uint32_t>('A'));
    EXPECT_EQ(T_ToUpperUnicode("\xE9", -1, kSingle, &n), 0xE9u);   // single-byte text: ASCII only
    EXPECT_EQ(T_ToUpperUnicode("\xC3\xA9", 1, kUtf8, &n), 0xC3u);  // cut by the length: one byte
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(T_ToUpperUnicode("abc", 0, kUtf8, &n), 0u);
    EXPECT_EQ(T_ToUpperUnicode(nullptr, -1, kUtf8, &n), 0u);
    EXPECT_EQ(T_ToLowerUnicode("\x85\x30\x81\x30", -1, kGb, &n), 0u);  // a form without a character
}

// Over the whole BMP the table is consistent: a letter and its other case agree on both forms.
TEST(ChCaseTest, CaseFormsAreConsistent) {
    for (uint32_t c = 0x80; c < 0x10000; ++c) {
        // Surrogates are not characters and have no valid UTF-8 form to look up.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::string t = form(c, kUtf8);
        const uint32_t up = T_ToUpperUnicode(t.c_str(), -1, kUtf8, nullptr);
        const uint32_t lo = T_ToLowerUnicode(t.c_str(), -1, kUtf8, nullptr);
        const std::string ut = form(up, kUtf8), lt = form(lo, kUtf8);
        // A detour through the other case must not change the answer. U+01C5 gives up = U+01C4 and
        // lo = U+01C6, and the lower case of U+01C4 is U+01C6 again. A pair entered in one
        // direction only would fail here.
        ASSERT_EQ(T_ToLowerUnicode(ut.c_str(), -1, kUtf8, nullptr), lo) << std::hex << c;
        ASSERT_EQ(T_ToUpperUnicode(lt.c_str(), -1, kUtf8, nullptr), up) << std::hex << c;
    }
}

TEST(ChCaseTest, StringsGrowIntoSpareRoom) {
    // result is the byte length of the final text, negated when a letter could not be changed
    // because its other case did not fit or has no form in the charset. That letter stays as it
    // was, and the letters after it are still converted.
    struct Case {
        std::string text;
        int32_t spare;  // bytes of room after the NUL; -1 passes a negative size
        uint32_t charset;
        bool upper;
        std::string expected;
        int32_t result;
    };
    // Upper case grows this letter from 2 bytes to 4. The text with two of them has 7 bytes: 4
    // spare bytes let both grow, giving 11, while 2 let only the first grow, giving 9 and so -9.
    const std::string a = "\xA8\xA4", A = "\x81\x30\x86\x38";  // U+00E0, U+00C0 in GB18030
    const Case cases[] = {
        {a, -1, kGb, true, a, -2},
        {a, 0, kGb, true, a, -2},
        {a, 2, kGb, true, A, 4},
        {"x" + a + "y" + a + "z", 4, kGb, true, "X" + A + "Y" + A + "Z", 11},
        {"x" + a + "y" + a + "z", 2, kGb, true, "X" + A + "Y" + a + "Z", -9},  // room for one growth
        {A + "x", -1, kGb, false, a + "x", 3},
        {"Stra\xC3\x9F"
         "e \xC3\x89"
         "COLE",
         -1, kUtf8, false,
         "stra\xC3\x9F"
         "e \xC3\xA9"
         "cole",
         14},
        {"\xC3\xA9t\xC3\xA9", -1, kUtf8, true, "\xC3\x89T\xC3\x89", 5},
        {"\xA3\x73\xC8\x5C", -1, kBig5, true, "\xA3\x5B\xC7\xFA", 4},  // omega, zhe
        {"\x88\x6A", -1, kBig5, true, "\x88\x6A", -2},  // a grave: its capital has no BIG5 form of its own
        {"\x81\x61", -1, kGb, true, "\x81\x61", 2},     // an ideograph with trail 'a' stays
        {"ab\xE9", -1, kSingle, true, "AB\xE9", 3},
        {"\x81\x61", -1, kSingle, true, "\x81\x41", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        char buffer[64] = {};
        std::memcpy(buffer, c.text.data(), c.text.size());
        // The size is that of the whole buffer, NUL included: 7 + 1 + 4 = 12 for the row that
        // grows twice. A negative size grants no room for growth, but text may still shrink, as A
        // + "x" does from 5 bytes to 3.
        const int32_t size = c.spare < 0 ? -1 : static_cast<int32_t>(c.text.size() + 1 + c.spare);
        const int32_t r =
            c.upper ? T_ToUpperStr(buffer, size, c.charset) : T_ToLowerStr(buffer, size, c.charset);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(std::string(buffer), c.expected);
    }
    EXPECT_EQ(T_ToUpperStr(nullptr, 10, kGb), 0);
}

TEST(ChCaseTest, FullWidthForms) {
    char out[8];
    EXPECT_EQ(T_AsciiToChinese('A', out, kUtf8), 3u);
    EXPECT_STREQ(out, "\xEF\xBC\xA1");
    // 0 with an empty output means no full-width form, as for single-byte text and, below, for a
    // control character.
    EXPECT_EQ(T_AsciiToChinese('A', out, kSingle), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(T_AsciiToChinese(' ', out, kGb), 2u);
    EXPECT_STREQ(out, "\xA1\xA1");
    EXPECT_EQ(T_AsciiToChinese('\n', out, kGb), 0u);
    EXPECT_EQ(T_AsciiToChinese('x', nullptr, kBig5), 2u);
    for (uint32_t cs : {kGb, kBig5, kUtf8}) {
        for (int c = 0x20; c < 0x7F; ++c) {
            SCOPED_TRACE(testing::Message() << "charset " << cs << " char " << c);
            const uint32_t n = T_AsciiToChinese(static_cast<char>(c), out, cs);
            if (n == 0 && cs == kBig5) continue;  // BIG5 lacks a few full-width forms
            ASSERT_GT(n, 0u);
            EXPECT_EQ(T_ChineseToAscii(out, cs), static_cast<char>(c));
        }
    }
    EXPECT_EQ(T_ChineseToAscii("\xE3\x80\x80", kUtf8), ' ');
    EXPECT_EQ(T_ChineseToAscii("\xEF\xBC\x90", kUtf8), '0');
    EXPECT_EQ(T_ChineseToAscii("x", kGb), 'x');
    // '\0' means no printable ASCII equivalent: a control character, an ideograph, and in
    // single-byte text even 'x'.
    EXPECT_EQ(T_ChineseToAscii("\n", kGb), '\0');
    EXPECT_EQ(T_ChineseToAscii("\xD6\xD0", kGb), '\0');
    EXPECT_EQ(T_ChineseToAscii("x", kSingle), '\0');

    char wide[64];
    // Widening a string keeps what it cannot convert, here the ideograph and the newline, and
    // still returns 1.
    EXPECT_EQ(T_AsciiToChineseStr("a \xE4\xB8\xAD"
                                  "1\n",
                                  -1, wide, kUtf8),
              1);
    EXPECT_STREQ(wide, "\xEF\xBD\x81\xE3\x80\x80\xE4\xB8\xAD\xEF\xBC\x91\n");
    EXPECT_EQ(T_AsciiToChineseStr("abc", 2, wide, kGb), 1);
    EXPECT_STREQ(wide, "\xA3\xE1\xA3\xE2");
    EXPECT_EQ(T_AsciiToChineseStr("ab\x81\x41", -1, wide, kGb), 1);  // 81 41 is a character, kept
    EXPECT_STREQ(wide, "\xA3\xE1\xA3\xE2\x81\x41");
    // T_AsciiToChinese gives 0 for kSingle, but the string form copies the text and succeeds.
    EXPECT_EQ(T_AsciiToChineseStr("ab", -1, wide, kSingle), 1);
    EXPECT_STREQ(wide, "ab");

    char narrow[32];
    EXPECT_EQ(T_ChineseToAsciiStr("\xA3\xC1\xA3\xC2\xA1\xA1\xA3\xB1", -1, narrow, kGb), 1);
    EXPECT_STREQ(narrow, "AB 1");
    // Narrowing is stricter than widening: it stops at the first character without an ASCII form,
    // returns 0 and leaves the part already converted, so the last letter is not reached. A
    // newline stops it too.
    EXPECT_EQ(T_ChineseToAsciiStr("\xA3\xC1\xD6\xD0\xA3\xC2", -1, narrow, kGb), 0);
    EXPECT_STREQ(narrow, "A");
    EXPECT_EQ(T_ChineseToAsciiStr("a\nb", -1, narrow, kUtf8), 0);
    EXPECT_STREQ(narrow, "a");
    EXPECT_EQ(T_ChineseToAsciiStr("\xA3\xC1\xA3\xC2", 2, narrow, kGb), 1);
    EXPECT_STREQ(narrow, "A");
    EXPECT_EQ(T_ChineseToAsciiStr(nullptr, -1, narrow, kGb), 1);
    EXPECT_STREQ(narrow, "");
}

TEST(ChCaseTest, CountingAndCutting) {
    EXPECT_EQ(T_NumerateStr("a\xE4\xB8\xAD"
                            "b",
                            -1, 0, kUtf8),
              3u);
    EXPECT_EQ(T_NumerateStr("a\xE4\xB8\xAD"
                            "b",
                            -1, 0, kSingle),
              5u);
    // The third argument leaves out single bytes up to and including its value: space (0x20) and
    // tab (0x09) drop out, and a and b remain.
    EXPECT_EQ(T_NumerateStr(" a\tb", -1, 0x20, kGb), 2u);
    // A character cut by the length still counts as one here, whereas T_TruncateStr drops it and
    // gives 2 for the same input.
    EXPECT_EQ(T_NumerateStr("ab\xD6\xD0", 3, 0, kGb), 3u);
    EXPECT_EQ(T_NumerateStr("\xD6\xD0\xFF", -1, static_cast<char>(0xFE), kGb), 2u);
    EXPECT_EQ(T_NumerateStr("", -1, 0, kGb), 0u);
    EXPECT_EQ(T_NumerateStr(nullptr, -1, 0, kGb), 0u);

    // expected is the number of leading bytes to keep. An incomplete character at the end is
    // dropped, even when the NUL ends the text: a and a lone 0xC3 give 1. A lead before a byte
    // that cannot belong to it is not taken as cut, so with ( after the 0xC3 all 3 bytes stay.
    struct Case {
        const char* text;
        int32_t length;
        uint32_t charset;
        uint32_t expected;
    };
    const Case cases[] = {
        {"ab\xD6\xD0", 3, kGb, 2},
        {"ab\xD6\xD0", 4, kGb, 4},
        {"ab\xD6\xD0", 3, kSingle, 3},
        {"a\x81\x30", 3, kGb, 1},
        {"a\x81\x30\x86", 4, kGb, 1},
        {"a\x81\x30\x86\x38", -1, kGb, 5},
        {"a\x81\x20", 3, kGb, 3},  // a lead before a byte that cannot follow it counts as one
        {"a\xA4", 2, kBig5, 1},
        {"a\xA4\x5C", -1, kBig5, 3},
        {"a\xE4\xB8", 3, kUtf8, 1},
        {"a\xE4\xB8\xAD", -1, kUtf8, 4},
        {"a\xC3", -1, kUtf8, 1},
        {"a\xC3(", -1, kUtf8, 3},
        {"\xED\xA0\x80\xED\xB0", 5, kUtf8, 0},  // a surrogate pair is not split
        {"ab", 10, kGb, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)) + " length " + std::to_string(c.length));
        // A partial four-byte GB form goes as a whole, leaving just the a. In the surrogate row
        // the first 3 bytes are complete in themselves, yet the cut at 5 moves back to 0 to keep
        // both halves together. A length past the end stops at the NUL, so 10 gives 2 for "ab".
        EXPECT_EQ(T_TruncateStr(c.text, c.length, c.charset), c.expected);
    }
}

}  // namespace
