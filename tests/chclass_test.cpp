// Character classification at a position and the string predicates, in GB18030, BIG5, UTF-8 and
// single-byte text.
#include <gtest/gtest.h>

#include <string>

#include "guarded_page.h"
#include "qavkit.h"

namespace {

// Tests the classifiers of one character and the predicates over a whole string against tables of
// expected results. A row names a code point, which form or text_of turns into bytes of the row's
// charset through T_UnicodeToLocal, or it gives the raw bytes. The character classifiers answer
// with the byte length of the form they accept and 0 for any other, while the string predicates
// answer 1 or 0. The last test sets texts against a guarded page, so a read past the given length
// faults instead of going unnoticed.
constexpr uint32_t kSingle = 0, kGb = 1, kBig5 = 2, kUtf8 = 3;

// The form of a code point in a charset, through the codecs.
std::string form(uint32_t code_point, uint32_t charset) {
    // The string is built up to the first NUL, so the conversion has to end its output with one;
    // four-byte forms, the longest used here, fit with room to spare.
    char out[8];
    T_UnicodeToLocal(code_point, out, charset);
    return out;
}

// Result is the expected byte length of the form. Value is what the out parameter must hold, also
// when result is 0; the Blanks test does not compare it.
struct CharCase {
    uint32_t code_point;  // encoded in charset (below 0x80: the byte itself)
    uint32_t charset;
    uint32_t result;
    uint32_t value;  // class out, block out
};

std::string text_of(const CharCase& c) {
    // A single-byte row skips the codec and keeps only the low byte: 0x00E9 becomes the byte E9,
    // and 0x3002 becomes 02, which is no punctuation.
    if (c.code_point < 0x80 || c.charset == kSingle) return std::string(1, static_cast<char>(c.code_point));
    return form(c.code_point, c.charset);
}

// The same blank has a different length in each encoding: U+00A0 gives 2 in UTF-8, 4 in GB18030
// and 0 as the single byte A0. A tab gives 0 here, although T_IsBlankStr accepts one inside a
// string.
TEST(ChClassTest, Blanks) {
    const CharCase cases[] = {
        {' ', kGb, 1, 0},      {'\t', kUtf8, 0, 0},   {0x3000, kGb, 2, 0},   {0x3000, kBig5, 2, 0},
        {0x3000, kUtf8, 3, 0}, {0x00A0, kUtf8, 2, 0}, {0x00A0, kGb, 4, 0},   {0x00A0, kSingle, 0, 0},
        {0xE5E5, kGb, 2, 0},   {0xE5E5, kBig5, 2, 0}, {0xFEFF, kUtf8, 3, 0}, {0x200B, kUtf8, 3, 0},
        {0x200C, kUtf8, 0, 0}, {0x2002, kGb, 4, 0},   {0x4E2D, kUtf8, 0, 0}, {0x4E2D, kGb, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code_point << " charset " << c.charset);
        EXPECT_EQ(T_IsBlank(text_of(c).c_str(), c.charset), c.result);
    }
    EXPECT_EQ(T_IsBlank(nullptr, kGb), 0u);
}

// The mark narrows down the punctuation: an ASCII counterpart such as '.' for U+3002, 255 for
// U+300A and U+FE41, and 0 for the rest. As 0 also goes with a rejected character, only the result
// tells '-' (1, mark 0) from '$' (0, mark 0).
TEST(ChClassTest, Punctuation) {
    const CharCase cases[] = {
        {'!', kSingle, 1, '!'},  {',', kGb, 1, ','},    {'-', kUtf8, 1, 0},      {'$', kUtf8, 0, 0},
        {'%', kGb, 0, 0},        {'a', kGb, 0, 0},      {0x3002, kUtf8, 3, '.'}, {0x300A, kUtf8, 3, 255},
        {0x3001, kUtf8, 3, 0},   {0x3002, kGb, 2, '.'}, {0xFF0C, kBig5, 2, ','}, {0xFF1F, kGb, 2, '?'},
        {0x00A1, kUtf8, 2, '!'}, {0x00BF, kGb, 4, '?'}, {0x2015, kUtf8, 3, 0},   {0x2500, kBig5, 2, 0},
        {0x2500, kUtf8, 0, 0},   {0x2500, kGb, 0, 0},   {0xFE40, kUtf8, 3, 0},   {0xFE41, kUtf8, 3, 255},
        {0xFF06, kGb, 2, 0},     {0xFF21, kGb, 0, 0},   {0x061F, kUtf8, 2, '?'}, {0x3002, kSingle, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code_point << " charset " << c.charset);
        // No row expects 'Z', so a call that leaves the mark unwritten fails, even where the
        // result is 0.
        char mark = 'Z';
        EXPECT_EQ(T_IsPunct(text_of(c).c_str(), c.charset, &mark), c.result);
        // Where char is signed, a mark of 255 would compare as -1 without the cast.
        EXPECT_EQ(static_cast<unsigned char>(mark), c.value);
        EXPECT_EQ(T_IsPunct(text_of(c).c_str(), c.charset, nullptr), c.result);
    }
}

// Rows are raw bytes because some forms here are cut short or have no character, which a code
// point could not express.
TEST(ChClassTest, Ideographs) {
    struct Case {
        const char* text;
        uint32_t charset;
        uint32_t result;
        // Independent of result: full-width A gives 0 with the flag set, U+4E02 gives 3 with it
        // clear. The BIG5 row for U+4E2D expects 0, though the same character in UTF-8 expects 1.
        int32_t gb2312;
    };
    const Case cases[] = {
        {"\xB0\xA1", kGb, 2, 1},          // the first GB2312 ideograph
        {"\xD7\xFA", kGb, 2, 1},          // unassigned, inside the area
        {"\x81\x40", kGb, 2, 0},          // GBK area with an ASCII trail
        {"\xA4\xA2", kGb, 2, 1},          // hiragana, from the table
        {"\xA3\xC1", kGb, 0, 1},          // full-width A: GB2312 area, no ideograph
        {"\x81\x39\xEE\x39", kGb, 4, 0},  // U+3400
        {"\x86\x30\x81\x30", kGb, 4, 0},  // first byte 0x86..0x8F
        {"\x95\x32\x82\x36", kGb, 4, 0},  // U+20000
        {"\x90\x30\x81\x30", kGb, 0, 0},  // U+10000
        {"\xD6", kGb, 0, 0},
        {"\xE4\xB8\xAD", kUtf8, 3, 1},      // U+4E2D, GB18030 D6 D0
        {"\xE4\xB8\x82", kUtf8, 3, 0},      // U+4E02, GB18030 81 40
        {"\xF0\xA0\x80\x80", kUtf8, 4, 0},  // U+20000
        {"\xEA\xB0\x80", kUtf8, 3, 0},      // Hangul U+AC00
        {"\xEF\xBD\xB1", kUtf8, 3, 0},      // half-width katakana U+FF71
        {"\xEF\xBC\xA1", kUtf8, 0, 1},      // full-width A
        {"A", kUtf8, 0, 0},
        {"\xA4\xA4", kBig5, 2, 0},  // U+4E2D
        {"\xA1\x41", kBig5, 0, 0},  // full-width comma
        {"\xD6\xD0", kSingle, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)) + " charset " + std::to_string(c.charset));
        // Neither 0 nor 1, so the flag has to be written on rejection too.
        int32_t flag = 7;
        EXPECT_EQ(T_IsIdeograph(c.text, c.charset, &flag), c.result);
        EXPECT_EQ(flag, c.gb2312);
    }
    EXPECT_EQ(T_IsIdeograph(form(0x3042, kBig5).c_str(), kBig5, nullptr), 2u);  // kana decoded
}

// The block is the start of a script's main range, not always of the range holding the character:
// U+1D2B reports 0x400 and U+0750 reports 0x600. Basic, accented and full-width Latin letters
// report 0, as rejected characters do, so test the result first.
TEST(ChClassTest, Letters) {
    const CharCase cases[] = {
        {'a', kSingle, 1, 0},       {'Z', kBig5, 1, 0},         {'1', kUtf8, 0, 0},
        {0x00E9, kUtf8, 2, 0},      {0x00E9, kGb, 2, 0},        {0x00E9, kBig5, 2, 0},
        {0x00E9, kSingle, 0, 0},    {0x03A9, kUtf8, 2, 0x370},  {0x03A9, kGb, 2, 0x370},
        {0x03A9, kBig5, 2, 0x370},  {0x0416, kBig5, 2, 0x400},  {0x0416, kGb, 2, 0x400},
        {0x0386, kUtf8, 2, 0x370},  {0x0387, kUtf8, 0, 0},      {0x05D0, kGb, 4, 0x590},
        {0x0750, kUtf8, 2, 0x600},  {0x1040, kUtf8, 3, 0x1000}, {0x1D2B, kUtf8, 3, 0x400},
        {0xF0000, kUtf8, 4, 0xF00}, {0xF1645, kGb, 4, 0xF00},   {0xF1646, kUtf8, 0, 0},
        {0xFF21, kGb, 2, 0},        {0xFF21, kBig5, 2, 0},      {0x0E01, kUtf8, 3, 0xE00},
        {0x4E2D, kUtf8, 0, 0},      {0x00AF, kBig5, 2, 0},      {0x00AF, kUtf8, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code_point << " charset " << c.charset);
        uint32_t block = 99;
        EXPECT_EQ(T_IsAlphabet(text_of(c).c_str(), c.charset, &block), c.result);
        EXPECT_EQ(block, c.value);
    }
}

// Acceptance and block depend on the charset as well as the character: U+0665 reports block 0 in
// UTF-8 but 0x600 in GB18030, and full-width 5 is a digit in GB18030 but not in UTF-8.
TEST(ChClassTest, DigitsCommasAndDots) {
    struct Case {
        uint32_t code_point;
        uint32_t charset;
        uint32_t result;
        char digit;
        uint32_t block;
    };
    const Case cases[] = {
        {'5', kSingle, 1, '5', 0},     {0x0665, kUtf8, 2, '5', 0},      {0x06F5, kUtf8, 2, '5', 0x600},
        {0xFF15, kUtf8, 0, 'x', 0},    {0xFF15, kGb, 2, '5', 0},        {0xFF10, kBig5, 2, '0', 0},
        {0x0665, kGb, 4, '5', 0x600},  {0x06F5, kGb, 0, 'x', 0},        {0x0969, kUtf8, 3, '3', 0x900},
        {0x1045, kGb, 4, '5', 0x1000}, {0x1045, kUtf8, 3, '5', 0x1000}, {0x1055, kGb, 0, 'x', 0},
        {0x1949, kGb, 4, '3', 0x1900}, {0x0665, kBig5, 0, 'x', 0},      {'a', kGb, 0, 'x', 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code_point << " charset " << c.charset);
        const std::string text = c.code_point < 0x80 ? std::string(1, static_cast<char>(c.code_point))
                                                     : form(c.code_point, c.charset);
        // The two start values check opposite rules: on failure the digit must keep its 'x', while
        // the block must change from 99 to 0.
        char digit = 'x';
        uint32_t block = 99;
        EXPECT_EQ(T_IsDigital(text.c_str(), c.charset, &digit, &block), c.result);
        EXPECT_EQ(digit, c.digit);  // written only on success
        EXPECT_EQ(block, c.block);
    }
    uint32_t block = 99;
    EXPECT_EQ(T_IsDigitComma(",", kSingle, &block), 1u);
    EXPECT_EQ(block, 0u);
    EXPECT_EQ(T_IsDigitComma(form(0xFF0C, kBig5).c_str(), kBig5, &block), 2u);
    EXPECT_EQ(block, 0xFF00u);
    EXPECT_EQ(T_IsDigitComma(form(0xFE50, kUtf8).c_str(), kUtf8, &block), 3u);
    EXPECT_EQ(block, 0xFF00u);
    // The ideographic comma is punctuation but does not separate digits, and the block left at
    // 0xFF00 by the call before must return to 0.
    EXPECT_EQ(T_IsDigitComma(form(0x3001, kUtf8).c_str(), kUtf8, &block), 0u);
    EXPECT_EQ(block, 0u);
    EXPECT_EQ(T_IsDigitDot(".", kGb, &block), 1u);
    EXPECT_EQ(T_IsDigitDot(form(0xFF0E, kGb).c_str(), kGb, &block), 2u);
    EXPECT_EQ(block, 0xFF00u);
    EXPECT_EQ(T_IsDigitDot(form(0xFE52, kBig5).c_str(), kBig5, &block), 2u);
    EXPECT_EQ(T_IsDigitDot(form(0x3002, kUtf8).c_str(), kUtf8, &block), 0u);
    // These bytes are U+FF0E in UTF-8, but in single-byte text the byte EF stands alone and is no
    // dot.
    EXPECT_EQ(T_IsDigitDot("\xEF\xBC\x8E", kSingle, &block), 0u);
}

// An empty text fails each predicate it is tried on. A number may hold one dot of either width and
// no sign; an identifier may hold letters, digits, underscores and multi-byte characters, but may
// not start with a digit.
TEST(ChClassTest, StringPredicates) {
    enum Fn { Blank, Digital, Number, Normal, Hex };
    struct Case {
        Fn fn;
        std::string text;
        // Counted in bytes, with -1 meaning up to the NUL. With length 2 the x in "  x" is never
        // looked at, so the text is blank.
        int32_t length;
        uint32_t charset;
        int32_t expected;
    };
    const std::string fw_one = form(0xFF11, kGb), fw_dot = form(0xFF0E, kGb), ideo = form(0x3000, kGb);
    const Case cases[] = {
        {Blank, "\t ", -1, kSingle, 1},
        {Blank, "", -1, kGb, 0},
        {Blank, " a", -1, kGb, 0},
        {Blank, " " + ideo + "\n", -1, kGb, 1},
        {Blank, " " + ideo, -1, kSingle, 0},
        {Blank, " \xA1", -1, kGb, 0},  // a lead byte without its trail
        {Blank, "  x", 2, kUtf8, 1},
        {Digital, "123", 2, kSingle, 1},
        {Digital, "12a", -1, kSingle, 0},
        {Digital, "1" + fw_one, -1, kGb, 1},
        {Digital, "1" + fw_one, -1, kSingle, 0},
        {Digital, "1" + fw_one, 2, kGb, 0},  // the full-width one is cut by the length
        {Digital, form(0x0663, kUtf8) + "4", -1, kUtf8, 1},
        {Number, "3.14", -1, kSingle, 1},
        {Number, "1.2.3", -1, kSingle, 0},
        {Number, "-1", -1, kSingle, 0},
        {Number, "1" + fw_dot + "5", -1, kGb, 1},
        {Number, "1" + fw_dot + "5.", -1, kGb, 0},
        {Number, fw_one + fw_dot + fw_one, -1, kGb, 1},
        {Normal, "9a", -1, kSingle, 0},
        {Normal, "a_9", -1, kSingle, 1},
        {Normal, "a-b", -1, kSingle, 0},
        {Normal,
         "\xE5\x90\x8D\xE5\xAD\x97"
         "1",
         -1, kUtf8, 1},
        {Normal, "\xD6\xD0_", -1, kGb, 1},
        {Normal, "\x85\x30\x81\x30", -1, kGb, 0},  // a four-byte form without a character
        {Normal, "x\xC3", -1, kUtf8, 0},
        {Normal, "\xE9t\xE9", -1, kSingle, 1},
        {Hex, "1fA", -1, kSingle, 1},
        {Hex, "0x1f", -1, kSingle, 0},
        {Hex, "", -1, kSingle, 0},
        {Hex, "abg", 2, kSingle, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " fn " + std::to_string(c.fn));
        const char* t = c.text.c_str();
        // No row expects -9, so an Fn value without a case in the switch shows up as a failure.
        int32_t r = -9;
        switch (c.fn) {
            case Blank: r = T_IsBlankStr(t, c.length, c.charset); break;
            case Digital: r = T_IsDigitalStr(t, c.length, c.charset); break;
            case Number: r = T_IsNumberStr(t, c.length, c.charset); break;
            case Normal: r = T_IsNormalStr(t, c.length, c.charset); break;
            case Hex: r = T_IsHexDigitStr(t, c.length); break;
        }
        EXPECT_EQ(r, c.expected);
    }
    EXPECT_EQ(T_IsDigitalStr(nullptr, -1, kGb), 0);
    // A length of 0 makes the text empty, whatever the pointer holds.
    EXPECT_EQ(T_IsNumberStr("1", 0, kGb), 0);
}

// Texts with a length and no NUL, ending where an inaccessible page begins: the predicates read
// nothing past the length, whatever the last form inside it (a UTF-8 high surrogate would pair
// with a low one after it; lead bytes would take trails), after every number of leading bytes.
TEST(ChClassTest, StringPredicatesStopAtTheLength) {
    GuardedPage page;
    ASSERT_TRUE(page.ok());
    const std::string digit_utf8 = form(0x0663, kUtf8), fw_dot_utf8 = form(0xFF0E, kUtf8);
    const std::string fw_one_gb = form(0xFF11, kGb), ideo_gb = form(0x3000, kGb),
                      ideo_utf8 = form(0x3000, kUtf8);
    struct Last {
        std::string bytes;
        uint32_t charset;
        // Blank is checked after spaces, the other two after digits. A full-width dot is therefore
        // no digit string, but still a number, as it is the only dot.
        int32_t blank, digital, number;  // results with a blank, digit or number prefix
    };
    const Last lasts[] = {
        {"\xED\xA0\x80", kUtf8, 0, 0, 0},  // a high surrogate alone
        {"\xED\xA0", kUtf8, 0, 0, 0},     {"\xE3", kUtf8, 0, 0, 0},       {"\xF0\x9F\x98", kUtf8, 0, 0, 0},
        {digit_utf8, kUtf8, 0, 1, 1},     {fw_dot_utf8, kUtf8, 0, 0, 1},  {ideo_utf8, kUtf8, 1, 0, 0},
        {fw_one_gb, kGb, 0, 1, 1},        {ideo_gb, kGb, 1, 0, 0},        {"\x81", kGb, 0, 0, 0},
        {"\x81\x30", kGb, 0, 0, 0},       {"\x81\x30\x81", kGb, 0, 0, 0}, {"\xA4", kBig5, 0, 0, 0},
    };
    for (const auto& last : lasts) {
        // With n = 0 the last form is the whole text, so a lone full-width dot has to pass as a
        // number. Larger n moves the form across offsets 8 and 16, where code reading in blocks
        // would switch paths.
        for (size_t n = 0; n <= 17; ++n) {
            SCOPED_TRACE(testing::PrintToString(last.bytes) + " after " + std::to_string(n));
            const std::string blanks = std::string(n, ' ') + last.bytes;
            const std::string digits = std::string(n, '4') + last.bytes;
            const auto length = [](const std::string& t) { return static_cast<int32_t>(t.size()); };
            EXPECT_EQ(T_IsBlankStr(page.place(blanks, false), length(blanks), last.charset), last.blank);
            EXPECT_EQ(T_IsDigitalStr(page.place(digits, false), length(digits), last.charset), last.digital);
            EXPECT_EQ(T_IsNumberStr(page.place(digits, false), length(digits), last.charset), last.number);
            // The identifier test answers as it does for the same bytes with a NUL after them.
            const std::string name = "a" + digits;
            // The leading letter is needed because an identifier starting with a digit fails at
            // once, which would hide how the last form is handled.
            EXPECT_EQ(T_IsNormalStr(page.place(name, false), length(name), last.charset),
                      T_IsNormalStr(name.c_str(), length(name), last.charset));
        }
    }
}

}  // namespace
