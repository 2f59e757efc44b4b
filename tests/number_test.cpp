// Number parsing and formatting: Chinese numerals and script digits in GB18030, BIG5 and UTF-8,
// the limit, fractions, bounded integers, key = value lines and 64-bit text.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "guarded_page.h"
#include "qavkit.h"

namespace {

// Checks number parsing and formatting with tables of expected results, a sweep over Unicode and
// seeded random texts. Chinese and script texts are mostly written once in UTF-8; encode()
// rewrites them in the charset under test and records where each character starts, so a row that
// counts its end in characters serves charsets of different byte widths. Outputs are usually
// preset to odd values such as 99, so one left unwritten shows up in the comparison. Texts placed
// against the end of a GuardedPage turn a read past the given length into a fault. The tests share
// constant tables and helpers but no mutable state, so they can run in any order.
constexpr uint32_t kGb = 1, kBig5 = 2, kUtf8 = 3;

// A UTF-8 text rewritten in another charset, with the byte offset of every character boundary.
struct Encoded {
    std::string bytes;
    std::vector<int32_t> offsets;  // offsets[k]: where character k starts (offsets.back(): the end)
    bool ok = true;                // every character has a form in the charset
};

// Decodes one UTF-8 character at a time and writes its form in the target charset; ASCII is copied
// as it is. The offset is stored before the bytes are appended and the total size is added after
// the loop, so offsets has one entry more than there are characters. For "十二abc" it is 0, 3, 6, 7,
// 8, 9 in UTF-8 and 0, 2, 4, 5, 6, 7 in GB18030. The input must be valid UTF-8 ending in NUL.
Encoded encode(const char* utf8, uint32_t charset) {
    Encoded e;
    const char* p = utf8;
    while (*p != '\0') {
        uint32_t length = 0;
        const uint32_t c = T_LocalToUnicode(p, &length, kUtf8);
        e.offsets.push_back(static_cast<int32_t>(e.bytes.size()));
        // The zeros end the form for the strlen below, whatever number of bytes the conversion
        // writes.
        char form[8] = {};
        const uint32_t n = c < 0x80 ? 1 : T_UnicodeToLocal(c, form, charset);
        if (c < 0x80) form[0] = static_cast<char>(c);
        // The loop goes on after a character without a form, so callers must look at ok before
        // they use bytes or offsets.
        if (n == 0) e.ok = false;
        e.bytes.append(form, std::strlen(form));
        p += length;
    }
    e.offsets.push_back(static_cast<int32_t>(e.bytes.size()));
    return e;
}

// The form of a single code point, or an empty string when the charset has none; callers test for
// that with empty().
std::string form_of(uint32_t code_point, uint32_t charset) {
    char form[8] = {};
    return T_UnicodeToLocal(code_point, form, charset) != 0 ? std::string(form) : std::string();
}

// ---- numeral symbols ----

struct NumeralRow {
    // Several code points share one symbol, as plain, formal and variant ways of writing the same
    // numeral.
    uint32_t code_point;
    // '0' to '9' stand for the digits, and the units go on with the ASCII characters after '9':
    // ':' is ten, ';' hundred, '<' thousand, '=' ten thousand and '>' hundred million.
    char symbol;
};
// The 37 rows are meant to be the complete set: one test expects a symbol for each of them, the
// next expects none for other characters. A new row also changes the counts at the end of that
// second test.
const NumeralRow kNumeralRows[] = {
    {0x25CB, '0'}, {0x96F6, '0'}, {0x4E00, '1'}, {0x58F9, '1'}, {0x5F0C, '1'}, {0x4E8C, '2'}, {0x8D30, '2'},
    {0x5F0D, '2'}, {0x5F10, '2'}, {0x8CB3, '2'}, {0x8CAE, '2'}, {0x4E09, '3'}, {0x53C1, '3'}, {0x5F0E, '3'},
    {0x56DB, '4'}, {0x8086, '4'}, {0x4E94, '5'}, {0x4F0D, '5'}, {0x516D, '6'}, {0x9646, '6'}, {0x9678, '6'},
    {0x4E03, '7'}, {0x67D2, '7'}, {0x516B, '8'}, {0x634C, '8'}, {0x4E5D, '9'}, {0x7396, '9'}, {0x5341, ':'},
    {0x62FE, ':'}, {0x767E, ';'}, {0x4F70, ';'}, {0x5343, '<'}, {0x4EDF, '<'}, {0x4E07, '='}, {0x842C, '='},
    {0x4EBF, '>'}, {0x5104, '>'},
};

// The four numerals of the table without a BIG5 form. The test expects their conversion to fail,
// so this list has to agree with the BIG5 tables in both directions.
bool big5_lacks(uint32_t code_point) {
    return code_point == 0x8D30 || code_point == 0x9646 || code_point == 0x5F10 || code_point == 0x8CAE;
}

TEST(ChineseToDigit, EveryNumeralInEveryCharset) {
    for (const uint32_t charset : {kGb, kBig5, kUtf8}) {
        for (const NumeralRow& row : kNumeralRows) {
            const std::string form = form_of(row.code_point, charset);
            if (charset == kBig5 && big5_lacks(row.code_point)) {
                EXPECT_TRUE(form.empty()) << std::hex << row.code_point;
                continue;
            }
            // Stops the test here, since an empty form would only show that an empty string is no
            // numeral.
            ASSERT_FALSE(form.empty()) << std::hex << row.code_point << " in " << charset;
            EXPECT_EQ(T_ChineseToDigit(form.c_str(), charset), row.symbol)
                << std::hex << row.code_point << " in " << charset;
            // Script digits and numerals are distinct classes.
            EXPECT_EQ(T_IsDigital(form.c_str(), charset, nullptr, nullptr), 0u);
        }
    }
}

TEST(ChineseToDigit, NoOtherCharacterOfUnicodeIsANumeral) {
    // One flag per code point up to U+10FFFF, so the sweep can look a character up directly
    // instead of searching the rows.
    std::vector<bool> numeral(0x110000, false);
    for (const NumeralRow& row : kNumeralRows) numeral[row.code_point] = true;
    for (const uint32_t charset : {kGb, kBig5, kUtf8}) {
        int32_t found = 0;
        for (uint32_t c = 0x80; c < 0x110000; ++c) {
            // Surrogates are not characters and have no form of their own to test.
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            char form[8] = {};
            // Characters the charset cannot write are passed over; the count after the loop makes
            // sure that no numeral is lost this way.
            if (T_UnicodeToLocal(c, form, charset) == 0) continue;
            const char symbol = T_ChineseToDigit(form, charset);
            // Numerals are just counted here, because the test above already compares their
            // symbols.
            if (numeral[c]) {
                ++found;
                continue;
            }
            ASSERT_EQ(symbol, '\0') << std::hex << c << " in " << charset;
        }
        // BIG5 has 33 because 4 of the 37 rows have no form there.
        EXPECT_EQ(found, charset == kBig5 ? 33 : 37);
    }
}

// Inputs that must give the NUL character instead of a symbol: ASCII digits, a null pointer,
// charset codes other than the three multi-byte ones, and forms cut short. In the cut forms the
// terminating NUL stands where a trail byte should be and must not be taken for one.
TEST(ChineseToDigit, RejectsAsciiOtherCharsetsAndBrokenForms) {
    EXPECT_EQ(T_ChineseToDigit("5", kUtf8), '\0');
    EXPECT_EQ(T_ChineseToDigit(nullptr, kUtf8), '\0');
    EXPECT_EQ(T_ChineseToDigit("\xE8\x90\xAC", kUtf8), '=');  // U+842C
    for (const uint32_t other : {0u, 4u, 1001u, 1252u})
        EXPECT_EQ(T_ChineseToDigit("\xE4\xB8\x80", other), '\0') << other;
    EXPECT_EQ(T_ChineseToDigit("\xE4\xB8", kUtf8), '\0');  // cut by the NUL
    EXPECT_EQ(T_ChineseToDigit("\xD2", kGb), '\0');
}

// ---- general values ----

struct GeneralCase {
    const char* text;  // UTF-8; rewritten in each charset that holds all its characters
    // 1 when a number was read, 0 when the text was refused; integer is compared only for 1, and
    // for 0 the end must be 0.
    int32_t result;
    uint64_t integer;
    int32_t end;  // in characters
};

// Accepted rows show how values are built: digits in a row are positional (一二三 is 123), a digit
// multiplies the unit after it, and 万 and 亿 multiply the group before them, so 三亿五千万 is 3 * 10^8 +
// 5000 * 10^4 = 350000000. A leading 十 counts as 10, but 百 or 万 without a digit is refused. Units
// in a wrong order or repeated, as in 一百千 or 一万二万, refuse the whole text. The two longest rows sit
// on either side of the limit: 2^50 - 1 is accepted and 2^50 is not. Trailing blanks belong to the
// end, the ideographic space included.
const GeneralCase kGeneralCases[] = {
    {"一万二千", 1, 12000, 4},
    {"三百零五万", 1, 3050000, 5},
    {"十二", 1, 12, 2},
    {"十", 1, 10, 1},
    {"十万", 1, 100000, 2},
    {"二十三", 1, 23, 3},
    {"一二三", 1, 123, 3},
    {"一○", 1, 10, 2},
    {"一千零五", 1, 1005, 4},
    {"一百零五", 1, 105, 4},
    {"三亿五千万", 1, 350000000, 5},
    {"一万亿", 1, 1000000000000ULL, 3},
    {"一万万", 1, 100000000, 3},
    {"壹仟貳佰陸拾", 1, 1260, 6},
    {"两千", 0, 0, 0},  // U+4E24 is not a numeral
    {"百", 0, 0, 0},
    {"一百十", 0, 0, 0},
    {"十零", 0, 0, 0},
    {"十二三", 0, 0, 0},
    {"一千零十", 0, 0, 0},
    {"二十百", 0, 0, 0},
    {"一百千", 0, 0, 0},
    {"十二百", 0, 0, 0},
    {"一万二万", 0, 0, 0},
    {"一亿万", 0, 0, 0},
    {"一亿二亿", 0, 0, 0},
    {"万", 0, 0, 0},
    {"一亿亿", 0, 0, 0},  // 10^16, over the limit
    {"一千一百二十五万八千九百九十九亿零六百八十四万二千六百二十三", 1, 1125899906842623ULL, 30},
    {"一千一百二十五万八千九百九十九亿零六百八十四万二千六百二十四", 0, 0, 0},
    {"十二abc", 1, 12, 2},
    {"　一万　x", 1, 10000, 4},
    {"x12", 0, 0, 0},
};

TEST(GetGeneralValue, NumeralTablesInEachCharset) {
    for (const GeneralCase& c : kGeneralCases) {
        for (const uint32_t charset : {kGb, kBig5, kUtf8}) {
            const Encoded e = encode(c.text, charset);
            // A row is left out for a charset that lacks one of its characters; formal forms
            // missing from BIG5 have a test of their own below.
            if (!e.ok) continue;
            uint64_t integer = 99;
            int32_t end = 99;
            const int32_t r = T_GetGeneralValue(e.bytes.c_str(), -1, &integer, nullptr, &end, charset);
            EXPECT_EQ(r, c.result) << c.text << " in " << charset;
            if (c.result == 1) {
                EXPECT_EQ(integer, c.integer) << c.text << " in " << charset;
                // Converts the end from characters to bytes: for 十二abc it is character 2, which is
                // byte 4 in GB18030 and byte 6 in UTF-8.
                EXPECT_EQ(end, e.offsets[static_cast<size_t>(c.end)]) << c.text << " in " << charset;
            } else {
                EXPECT_EQ(end, 0) << c.text;
            }
            // The same text with its exact length, at the end of a readable page.
            GuardedPage page;
            ASSERT_TRUE(page.ok());
            // With false the text is placed without a NUL, so the length is the one thing that
            // tells the parser where to stop.
            const char* at = page.place(e.bytes, false);
            EXPECT_EQ(
                T_GetGeneralValue(at, static_cast<int32_t>(e.bytes.size()), &integer, nullptr, &end, charset),
                c.result)
                << c.text << " in " << charset;
        }
    }
}

// The simplified formal digits 贰 and 陆, which the table above replaces by 貳 and 陸 so that its row
// also runs in BIG5: 2 * 100 + 6 * 10 = 260.
TEST(GetGeneralValue, FormalFormsOutsideBig5) {
    uint64_t v = 0;
    const Encoded gb = encode("贰佰陆拾", kGb);
    ASSERT_TRUE(gb.ok);
    EXPECT_EQ(T_GetGeneralValue(gb.bytes.c_str(), -1, &v, nullptr, nullptr, kGb), 1);
    EXPECT_EQ(v, 260u);
    EXPECT_FALSE(encode("贰", kBig5).ok);
}

// ASCII texts, mostly with charset 0. The largest accepted value is 2^50 - 1, and a refused text
// sets the integer to 0, which the 7 or the earlier result in v would reveal. Signs are not part
// of a number here. In " \t 42 \n" the blanks on both sides are consumed, so the end is 7, the
// length of the whole text.
TEST(GetGeneralValue, AsciiLimitAndSigns) {
    uint64_t v = 7;
    int32_t end = -1;
    EXPECT_EQ(T_GetGeneralValue("1125899906842623", -1, &v, nullptr, &end, 0), 1);
    EXPECT_EQ(v, 1125899906842623ULL);
    EXPECT_EQ(end, 16);
    EXPECT_EQ(T_GetGeneralValue("1125899906842624", -1, &v, nullptr, &end, 0), 0);
    EXPECT_EQ(v, 0u);
    // Larger than 64 bits can hold, so the limit has to be applied while digits are added; a sum
    // that wrapped around could fall below it again.
    EXPECT_EQ(T_GetGeneralValue("99999999999999999999999", -1, &v, nullptr, &end, 3), 0);
    EXPECT_EQ(T_GetGeneralValue("-5", -1, &v, nullptr, &end, 0), 0);
    EXPECT_EQ(T_GetGeneralValue("+5", -1, &v, nullptr, &end, 0), 0);
    EXPECT_EQ(T_GetGeneralValue(" \t 42 \n", -1, &v, nullptr, &end, 0), 1);
    EXPECT_EQ(v, 42u);
    EXPECT_EQ(end, 7);
    // An explicit length cuts the number in the middle: three of the five digits are read.
    EXPECT_EQ(T_GetGeneralValue("12345", 3, &v, nullptr, &end, 0), 1);
    EXPECT_EQ(v, 123u);
    EXPECT_EQ(end, 3);
    EXPECT_EQ(T_GetGeneralValue(nullptr, -1, &v, nullptr, &end, 0), 0);
    EXPECT_EQ(T_GetGeneralValue("   ", -1, &v, nullptr, &end, 0), 0);
    EXPECT_EQ(T_GetGeneralValue("0", -1, nullptr, nullptr, nullptr, 0), 1);
    // Without a multi-byte charset only ASCII digits count.
    EXPECT_EQ(T_GetGeneralValue("\xE4\xB8\x80", -1, &v, nullptr, &end, 0), 0);
    EXPECT_EQ(T_GetGeneralValue("\xEF\xBC\x91", -1, &v, nullptr, &end, 1001), 0);
}

struct FractionCase {
    const char* text;
    // Whether the call gets a pointer for the fraction. Without one the parser stops before the
    // point, so "3.14" ends at 1 instead of 4.
    bool with_fraction;
    int32_t result;
    // Compared for refused texts too: 三点一十 fails after the point, yet the integer part 3 is
    // already stored.
    uint64_t integer;
    double fraction;
    int32_t end;  // in characters
};

// A point needs a digit on at least one side: ".5" and "12." are numbers, "." is not. A blank ends
// the number, so "3 .5" is 3 with the end after the blank. A unit after the point refuses the
// text. The long rows check precision: 30 decimals must still give 1e-30, and the row of nines
// expects the double just below 1.
const FractionCase kFractionCases[] = {
    {"3.14", true, 1, 3, 0.14, 4},
    {"3.14", false, 1, 3, 0.0, 1},
    {"3 .5", true, 1, 3, 0.0, 2},
    {".5", true, 1, 0, 0.5, 2},
    {".5", false, 0, 0, 0.0, 0},
    {".", true, 0, 0, 0.0, 0},
    {"12.", true, 1, 12, 0.0, 3},
    {"0.000000000000000000000000000001", true, 1, 0, 1e-30, 32},
    {"0.99999999999999999999999", true, 1, 0, 0.99999999999999989, 25},
    {"7.25  x", true, 1, 7, 0.25, 6},
    {"三点一四", true, 1, 3, 0.14, 4},
    {"三．五", true, 1, 3, 0.5, 3},
    {"三﹒五", true, 1, 3, 0.5, 3},
    {"三点一十", true, 0, 3, 0.0, 0},  // a unit inside the fraction
    {"3.5万", true, 0, 3, 0.0, 0},
    {"点五", true, 1, 0, 0.5, 2},
};

TEST(GetGeneralValue, Fractions) {
    for (const FractionCase& c : kFractionCases) {
        for (const uint32_t charset : {kGb, kBig5, kUtf8}) {
            std::string text = c.text;
            if (charset == kBig5) {  // BIG5 writes the point as U+9EDE
                // Both characters take three bytes in UTF-8, hence the 3; the loop ends because
                // the replacement does not contain the character searched for.
                for (size_t at; (at = text.find("点")) != std::string::npos;) text.replace(at, 3, "點");
            }
            const Encoded e = encode(text.c_str(), charset);
            // Unlike the integer table, each of these rows must be writable in all three charsets;
            // none is skipped.
            ASSERT_TRUE(e.ok) << c.text;
            uint64_t integer = 99;
            double fraction = 99.0;
            int32_t end = 99;
            const int32_t r = T_GetGeneralValue(e.bytes.c_str(), -1, &integer,
                                                c.with_fraction ? &fraction : nullptr, &end, charset);
            EXPECT_EQ(r, c.result) << c.text << " in " << charset;
            EXPECT_EQ(integer, c.integer) << c.text << " in " << charset;
            // Without a pointer the variable keeps its 99.0, so there is nothing to compare.
            if (c.with_fraction) {
                // Compares within a few units in the last place, as decimals like 0.14 have no
                // exact binary form.
                EXPECT_DOUBLE_EQ(fraction, c.fraction) << c.text << " in " << charset;
            }
            EXPECT_EQ(end, e.offsets[static_cast<size_t>(c.end)]) << c.text << " in " << charset;
        }
    }
}

// Script digits are those of T_IsDigital: the full-width digits count in GB18030 and BIG5 text, not
// in UTF-8 text; the other scripts' digits in GB18030 and UTF-8.
TEST(GetGeneralValue, ScriptDigitsAreThoseOfTheClassification) {
    struct Case {
        const char* text;
        uint32_t charset;
        int32_t result;
        uint64_t integer;
        double fraction;
        int32_t end;  // in characters
    };
    // Script digits also combine with Chinese units, as in ４十２ = 4 * 10 + 2, and may follow an
    // ASCII point. For "2.５" in UTF-8 the full-width digit ends the number, which leaves 2 with
    // the point consumed: end 2, fraction 0.
    const Case cases[] = {
        {"１２３", kGb, 1, 123, 0.0, 3}, {"１２３", kBig5, 1, 123, 0.0, 3}, {"１２３", kUtf8, 0, 0, 0.0, 0},
        {"４十２", kGb, 1, 42, 0.0, 3},  {"４十２", kBig5, 1, 42, 0.0, 3},  {"2.５", kGb, 1, 2, 0.5, 3},
        {"2.５", kUtf8, 1, 2, 0.0, 2},   {"٤٢", kUtf8, 1, 42, 0.0, 2},      {"٤٢", kGb, 1, 42, 0.0, 2},
        {"३.१४", kUtf8, 1, 3, 0.14, 4},  {"๑๒", kGb, 1, 12, 0.0, 2},
    };
    for (const Case& c : cases) {
        const Encoded e = encode(c.text, c.charset);
        ASSERT_TRUE(e.ok) << c.text;
        uint64_t integer = 99;
        double fraction = 99.0;
        int32_t end = 99;
        EXPECT_EQ(T_GetGeneralValue(e.bytes.c_str(), -1, &integer, &fraction, &end, c.charset), c.result)
            << c.text << " in " << c.charset;
        EXPECT_EQ(integer, c.integer) << c.text << " in " << c.charset;
        EXPECT_DOUBLE_EQ(fraction, c.fraction) << c.text << " in " << c.charset;
        EXPECT_EQ(end, e.offsets[static_cast<size_t>(c.end)]) << c.text << " in " << c.charset;
    }
}

TEST(GetGeneralValue, ChinesePointBelongsToItsCharset) {
    double fraction = 0;
    uint64_t v = 0;
    // U+9EDE is the point of BIG5 text only; U+70B9 of GB18030 and UTF-8 text.
    EXPECT_EQ(T_GetGeneralValue("3\xE9\xBB\x9E"
                                "5",
                                -1, &v, &fraction, nullptr, kUtf8),
              1);
    EXPECT_EQ(fraction, 0.0);
    const std::string big5 = "3" + form_of(0x70B9, kBig5) + "5";
    int32_t end = 0;
    EXPECT_EQ(T_GetGeneralValue(big5.c_str(), -1, &v, &fraction, &end, kBig5), 1);
    EXPECT_EQ(fraction, 0.0);
    // The end is 1 because the character after the 3 is no point in BIG5. It also shows that the
    // character has a BIG5 form: without one the text would be "35" and end at 2.
    EXPECT_EQ(end, 1);
}

// Texts that end at an inaccessible page: a read past the length faults. Random bytes of every
// charset's lead and trail ranges, and a lone high surrogate followed by a cut four-byte form.
TEST(GetGeneralValue, ReadsNothingPastTheLength) {
    GuardedPage page;
    ASSERT_TRUE(page.ok());
    // Chosen texts that stop inside a multi-byte form, also right after a digit or a point, where
    // the parser looks ahead for more.
    std::vector<std::string> texts = {"\xED\xA0\xA0\xF2\x9B\xA0",
                                      "\xED\xA0\x80\xED",
                                      "\xE4\xB8",
                                      "\x81\x30\x81",
                                      "1\xEF\xBC",
                                      "3.\xE4\xB8"};
    // A fixed seed makes each run build the same texts, so a failure can be repeated.
    uint32_t seed = 99;
    const unsigned char alphabet[] = {'1',  '.',  ' ',  0x30, 0x5C, 0x80, 0x81, 0xA4,
                                      0xB8, 0xBC, 0xE4, 0xED, 0xEF, 0xF2, 0xA0};
    for (int k = 0; k < 3000; ++k) {
        std::string t;
        // Lengths from 1 to 10 bytes.
        const uint32_t n = 1 + t_rand(&seed) % 10;
        for (uint32_t i = 0; i < n; ++i) t += static_cast<char>(alphabet[t_rand(&seed) % sizeof alphabet]);
        texts.push_back(t);
    }
    for (const std::string& t : texts) {
        for (const uint32_t charset : {0u, kGb, kBig5, kUtf8}) {
            const char* at = page.place(t, false);
            const auto n = static_cast<int32_t>(t.size());
            uint64_t integer = 0;
            double fraction = 0;
            int32_t end = 0;
            if (T_GetGeneralValue(at, n, &integer, &fraction, &end, charset) == 1) {
                // A number takes at least one byte, and its end may reach the length but not pass
                // it.
                EXPECT_GT(end, 0);
                EXPECT_LE(end, n);
            }
            int32_t length = 0;
            // The results of this and the following calls are ignored; they run on the same text
            // to show that they stay within the page.
            T_GetValueStrOffset(at, n, "1", &length, charset);
            T_GetDigitalValue(at, n, 0, 100, nullptr, nullptr);
            T_GetDigitalStrOffset(at, n, &length);
            // This function takes no length, so the text is placed again with a NUL. That rewrites
            // the page at points into, which is why it comes last.
            T_ChineseToDigit(page.place(t, true), charset);
        }
    }
}

// ---- bounded integers ----

TEST(GetDigitalValue, BoundsAndEnds) {
    struct Case {
        const char* text;
        int32_t length;
        // Both bounds are inclusive: "42" is accepted with a maximum of 42 and refused with 40 or
        // with a minimum of 43.
        uint32_t minimum, maximum;
        int32_t result;
        uint32_t value;
        int32_t end;
    };
    // 4294967295 is the largest value that fits; 4294967296 must be refused rather than wrap to 0.
    // In "  7 \t x" the end is 6, past the blanks after the digit. Full-width digits are not read,
    // so they refuse a text they begin and end a number they follow.
    const Case cases[] = {
        {"42", -1, 1, 40, 0, 0, 0},
        {"42", -1, 1, 42, 1, 42, 2},
        {"42", -1, 43, 100, 0, 0, 0},
        {"  7 \t x", -1, 0, 100, 1, 7, 6},
        {"4294967295", -1, 0, 0xFFFFFFFF, 1, 0xFFFFFFFF, 10},
        {"4294967296", -1, 0, 0xFFFFFFFF, 0, 0, 0},
        {"99999999999999999999999", -1, 0, 0xFFFFFFFF, 0, 0, 0},
        {"007", -1, 0, 10, 1, 7, 3},
        {"123", 2, 0, 1000, 1, 12, 2},
        {"  ", -1, 0, 10, 0, 0, 0},
        {"", -1, 0, 10, 0, 0, 0},
        {"x1", -1, 0, 10, 0, 0, 0},
        {"-1", -1, 0, 10, 0, 0, 0},
        {"\xEF\xBC\x91", -1, 0, 10, 0, 0, 0},
        {"5\xEF\xBC\x91", -1, 0, 10, 1, 5, 1},
    };
    for (const Case& c : cases) {
        uint32_t value = 12345;
        int32_t end = -7;
        EXPECT_EQ(T_GetDigitalValue(c.text, c.length, c.minimum, c.maximum, &value, &end), c.result)
            << c.text;
        // After a refusal this test makes no demand on the two outputs.
        if (c.result == 1) {
            EXPECT_EQ(value, c.value) << c.text;
            EXPECT_EQ(end, c.end) << c.text;
        }
    }
    EXPECT_EQ(T_GetDigitalValue(nullptr, -1, 0, 10, nullptr, nullptr), 0);
    EXPECT_EQ(T_GetDigitalValue("5", -1, 0, 10, nullptr, nullptr), 1);
}

// Compares both parsers with the C library on random digit strings, leading zeros included.
TEST(GetDigitalValue, AgreesWithStrtoull) {
    uint32_t seed = 12345;
    for (int k = 0; k < 20000; ++k) {
        char text[24];
        // With 1 to 12 digits some values exceed 32 bits, so both results of T_GetDigitalValue
        // occur, while the largest, 999999999999, stays below 2^50 and T_GetGeneralValue has to
        // accept each one.
        const int digits = 1 + static_cast<int>(t_rand(&seed) % 12);
        for (int i = 0; i < digits; ++i) text[i] = static_cast<char>('0' + t_rand(&seed) % 10);
        text[digits] = '\0';
        const unsigned long long expected = std::strtoull(text, nullptr, 10);
        uint32_t value = 0;
        const int32_t r = T_GetDigitalValue(text, -1, 0, 0xFFFFFFFF, &value, nullptr);
        ASSERT_EQ(r, expected <= 0xFFFFFFFFull ? 1 : 0) << text;
        if (r == 1) {
            ASSERT_EQ(value, expected) << text;
        }
        uint64_t general = 0;
        ASSERT_EQ(T_GetGeneralValue(text, -1, &general, nullptr, nullptr, kUtf8), 1) << text;
        ASSERT_EQ(general, expected) << text;
    }
}

// ---- plain integers and text ----

TEST(DigitizeStr, SignsBlanksAndEnds) {
    EXPECT_EQ(T_DigitizeStr(nullptr), 0);
    EXPECT_EQ(T_DigitizeStr(""), 0);
    EXPECT_EQ(T_DigitizeStr(" \t-12x"), -12);
    EXPECT_EQ(T_DigitizeStr("+7"), 7);
    EXPECT_EQ(T_DigitizeStr("--7"), 0);
    EXPECT_EQ(T_DigitizeStr("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(T_DigitizeStr("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(T_DigitizeStr("12 34"), 12);
}

// The longest texts, INT64_MIN and UINT64_MAX, have 20 characters, so 21 bytes hold them with
// their NUL. Byte 21 of the 22-byte buffer is a marker that must keep its 0x5A. Both functions
// return the buffer they were given, or null for a null buffer.
TEST(SignedAndUnsignedStr, WriteWithinTwentyOneBytes) {
    const int64_t signed_values[] = {0, 1, -1, 42, INT64_MAX, INT64_MIN, -1000000007};
    for (const int64_t v : signed_values) {
        char buffer[22];
        std::memset(buffer, 0x5A, sizeof buffer);
        char expected[32];
        std::snprintf(expected, sizeof expected, "%" PRId64, v);
        EXPECT_EQ(T_SignedStr(buffer, v), buffer);
        EXPECT_STREQ(buffer, expected);
        EXPECT_EQ(buffer[21], 0x5A);
    }
    const uint64_t unsigned_values[] = {0, 9, 10, UINT64_MAX, 1ULL << 63};
    for (const uint64_t v : unsigned_values) {
        char buffer[22];
        std::memset(buffer, 0x5A, sizeof buffer);
        char expected[32];
        std::snprintf(expected, sizeof expected, "%" PRIu64, v);
        EXPECT_EQ(T_UnsignedStr(buffer, v), buffer);
        EXPECT_STREQ(buffer, expected);
        EXPECT_EQ(buffer[21], 0x5A);
    }
    EXPECT_EQ(T_SignedStr(nullptr, 5), nullptr);
    EXPECT_EQ(T_UnsignedStr(nullptr, 5), nullptr);
}

// The count pointer changes the question. With it the first non-blank must be a digit and the run
// of digits is counted; without it the offset of any first non-blank is returned, so "  abc" gives
// -1 in one form and 2 in the other. A text with nothing but blanks within the length gives -1
// either way.
TEST(GetDigitalStrOffset, FirstNonBlankAndDigitCount) {
    int32_t count = -5;
    EXPECT_EQ(T_GetDigitalStrOffset("  123a", -1, &count), 2);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(T_GetDigitalStrOffset("  abc", -1, nullptr), 2);
    EXPECT_EQ(T_GetDigitalStrOffset("  abc", -1, &count), -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(T_GetDigitalStrOffset("   ", -1, nullptr), -1);
    EXPECT_EQ(T_GetDigitalStrOffset("", -1, &count), -1);
    EXPECT_EQ(T_GetDigitalStrOffset(nullptr, -1, &count), -1);
    EXPECT_EQ(T_GetDigitalStrOffset("12345", 3, &count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(T_GetDigitalStrOffset(" 12", 1, &count), -1);
}

TEST(GetValueStrOffset, KeysValuesAndTheirErrors) {
    struct Case {
        const char* text;
        int32_t length;
        const char* key;
        uint32_t charset;
        // The byte offset of the value, -1 when the key does not match or no '=' follows it, or -2
        // when the key is there but its value is empty.
        int32_t result;
        int32_t value_length;
    };
    // The key has to match as a whole, so "name" does not find "Names". Blanks around the key and
    // the '=' are skipped and trailing ones are left out of the value: in the KEY row it starts at
    // byte 8 and "v  x" keeps its inner blanks, length 4. Letter case is ignored, beyond ASCII
    // only when the charset is given. The length can cut a line anywhere: 6 bytes of "key=1234"
    // leave the value "12", 4 leave it empty and 2 cut the key.
    const Case cases[] = {
        {"Name = value", -1, "name", 0, 7, 5},
        {"Name=   ", -1, "name", 0, -2, 0},
        {"Names=1", -1, "name", 0, -1, 0},
        {"  KEY\t=\tv  x \r\n", -1, "key", 0, 8, 4},
        {"key value", -1, "key", 0, -1, 0},
        {"   ", -1, "key", 0, -1, 0},
        {"ke", -1, "key", 0, -1, 0},
        {"key=1234", 6, "key", 0, 4, 2},
        {"key=1234", 4, "key", 3, -2, 0},
        {"key=1234", 2, "key", 0, -1, 0},
        {"\xC3\x84"
         "bc = 1",
         -1,
         "\xC3\xA4"
         "bc",
         kUtf8, 7, 1},  // Äbc and äbc
        {"\xC3\x84"
         "bc = 1",
         -1,
         "\xC3\xA4"
         "bc",
         0, -1, 0},  // bytes compared, ASCII folded
        {"=1", -1, "", 0, 1, 1},
    };
    for (const Case& c : cases) {
        int32_t length = -9;
        EXPECT_EQ(T_GetValueStrOffset(c.text, c.length, c.key, &length, c.charset), c.result) << c.text;
        // The length is written on failure as well, as 0, so a caller does not see an old value.
        EXPECT_EQ(length, c.value_length) << c.text;
    }
    EXPECT_EQ(T_GetValueStrOffset(nullptr, -1, "k", nullptr, 0), -1);
    EXPECT_EQ(T_GetValueStrOffset("k=1", -1, nullptr, nullptr, 0), -1);
    EXPECT_EQ(T_GetValueStrOffset("k=1", -1, "K", nullptr, 0), 2);
}

TEST(GetValueStrOffset, ReadsNothingPastTheLength) {
    GuardedPage page;
    ASSERT_TRUE(page.ok());
    const std::string line = "  key =  v";
    // Tries each prefix of the line, from the empty one to the full text, so the cut falls once at
    // every step of the parser.
    for (size_t n = 0; n <= line.size(); ++n) {
        const char* at = page.place(line.substr(0, n), false);
        int32_t length = 0;
        const int32_t r = T_GetValueStrOffset(at, static_cast<int32_t>(n), "key", &length, kUtf8);
        // The '=' is byte 6, so prefixes shorter than 7 bytes give -1. From 7 to 9 bytes the value
        // is still empty, and the full 10 bytes reach the "v" at offset 9.
        EXPECT_EQ(r, n == line.size() ? 9 : n >= 7 ? -2 : -1) << n;
    }
}

}  // namespace
