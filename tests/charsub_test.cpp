// Single-byte code pages: every byte of every page both ways against glibc iconv and the published
// rows, conversion to and from the multi-byte charsets, substitutes, and name recognition.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>

#include "qavkit.h"

namespace {

// An ISO-8859 page carries 1000 plus its part number, a Windows page its own number. 1012 has no
// row, and the tests below treat it as unknown.
struct Page {
    uint32_t charsub;
    const char* iconv_name;
};

constexpr Page kPages[] = {
    {1001, "ISO-8859-1"},  {1002, "ISO-8859-2"},  {1003, "ISO-8859-3"},  {1004, "ISO-8859-4"},
    {1005, "ISO-8859-5"},  {1006, "ISO-8859-6"},  {1007, "ISO-8859-7"},  {1008, "ISO-8859-8"},
    {1009, "ISO-8859-9"},  {1010, "ISO-8859-10"}, {1011, "ISO-8859-11"}, {1013, "ISO-8859-13"},
    {1014, "ISO-8859-14"}, {1015, "ISO-8859-15"}, {1016, "ISO-8859-16"}, {1250, "CP1250"},
    {1251, "CP1251"},      {1252, "CP1252"},      {1253, "CP1253"},      {1254, "CP1254"},
    {1255, "CP1255"},      {1256, "CP1256"},      {1257, "CP1257"},      {1258, "CP1258"},
};

// The code point glibc gives for one byte, 0 when it has none. A following space flushes the
// letters that CP1255 and CP1258 hold back for composition.
uint32_t iconv_decode(const char* page, uint32_t byte) {
    iconv_t cd = iconv_open("UTF-32LE", page);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << page;
    char in[2] = {static_cast<char>(byte), ' '};
    uint32_t out[4] = {};
    char* src = in;
    size_t src_left = 2;
    char* dst = reinterpret_cast<char*>(out);
    size_t dst_left = sizeof out;
    const size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    // Both characters must come through: an undefined byte makes iconv fail, and a byte that did
    // not decode to exactly one character leaves no space in out[1].
    if (r == static_cast<size_t>(-1) || out[1] != ' ') return 0;
    return out[0];
}

// The house rules on top of the published tables.
uint32_t expected_upper(uint32_t charsub, uint32_t byte, uint32_t theirs) {
    if (charsub == 1001) return byte;
    if (charsub == 1007 && (byte == 0xA4 || byte == 0xA5 || byte == 0xAA)) return byte;
    // Byte 0xAA of this page already decodes to U+00D7. Letting the undefined byte 0xD7 fall
    // through to its own number would give two bytes one code point, and the reverse could no
    // longer be an exact inverse.
    if (charsub == 1008 && byte == 0xD7) return 0;
    return theirs != 0 ? theirs : byte;  // undefined: the code point of the same number
}

TEST(Charsub, EveryByteOfEveryPageBothWays) {
    for (const Page& page : kPages) {
        // Marks the code points this page has produced. It is indexed by the code point itself, so
        // decoded values must stay below 0x10000.
        bool seen[0x10000] = {};
        for (uint32_t byte = 0; byte <= 0xFF; ++byte) {
            const uint32_t want =
                byte < 0x80 ? byte : expected_upper(page.charsub, byte, iconv_decode(page.iconv_name, byte));
            const uint32_t c = T_CharsubToUnicode(byte, page.charsub);
            ASSERT_EQ(c, want) << page.iconv_name << ' ' << std::hex << byte;
            // A sign-extended char gives the same.
            if (byte >= 0x80) {
                ASSERT_EQ(T_CharsubToUnicode(0xFFFFFF00u | byte, page.charsub), want);
            }
            // 0 means no character. Byte 0 and byte 0xD7 of 1008 stop here, as they leave no code
            // point to send back.
            if (c == 0) continue;
            ASSERT_FALSE(seen[c]) << page.iconv_name << ' ' << std::hex << c;
            seen[c] = true;
            ASSERT_EQ(T_UnicodeToCharsub(c, page.charsub), byte) << page.iconv_name << ' ' << std::hex << c;
        }
        // The reverse is the exact inverse: no other code point maps to a byte.
        for (uint32_t c = 0x80; c <= 0xFFFF; ++c) {
            if (!seen[c]) {
                ASSERT_EQ(T_UnicodeToCharsub(c, page.charsub), 0) << page.iconv_name << ' ' << std::hex << c;
            }
        }
        EXPECT_EQ(T_CharsubToUnicode(0x100, page.charsub), 0);
        // 0x10041 must not be cut to 16 bits, which would leave 0x41 and answer 'A'.
        EXPECT_EQ(T_UnicodeToCharsub(0x10000 + 0x41, page.charsub), 0);
    }
}

TEST(Charsub, PublishedRowsAndEdges) {
    struct Row {
        uint32_t charsub;
        uint32_t byte;
        uint32_t code_point;
    } rows[] = {
        {1002, 0xA1, 0x0104}, {1002, 0xB1, 0x0105}, {1002, 0xB7, 0x02C7}, {1005, 0xA1, 0x0401},
        {1005, 0xF0, 0x2116}, {1005, 0xFD, 0x00A7}, {1015, 0xA4, 0x20AC}, {1252, 0x80, 0x20AC},
        {1252, 0x8A, 0x0160}, {1252, 0x9F, 0x0178}, {1256, 0xC1, 0x0621}, {1256, 0xFF, 0x06D2},
        {1001, 0x80, 0x0080}, {1007, 0xA4, 0x00A4}, {1003, 0xA5, 0x00A5}, {1252, 0x81, 0x0081},
        {1255, 0xCA, 0x00CA}, {1011, 0xA1, 0x0E01},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(T_CharsubToUnicode(row.byte, row.charsub), row.code_point) << row.charsub;
        EXPECT_EQ(T_UnicodeToCharsub(row.code_point, row.charsub), row.byte) << row.charsub;
    }
    // Arguments wider than a byte. With 0xFF on top the low byte decides: 0xFF000041 gives 0x41,
    // and 0xFFFF8A00 gives 0 because its low byte is 0. The rows 0xFEFFFF8A and 0x100 lack that
    // top byte and give 0.
    struct Narrow {
        uint32_t argument;
        uint32_t charsub;
        uint32_t code_point;
    } narrows[] = {
        {0xFFFFFF8Au, 1252, 0x0160},
        {0xFFFF0041u, 1252, 0x41},
        {0xFF000041u, 1252, 0x41},
        {0xFFFF8A00u, 1252, 0},
        {0xFEFFFF8Au, 1252, 0},
        {0x100, 1001, 0},
        {0xD7, 1008, 0},
    };
    for (const Narrow& n : narrows) EXPECT_EQ(T_CharsubToUnicode(n.argument, n.charsub), n.code_point);
    EXPECT_EQ(T_UnicodeToCharsub(0xD7, 1008), 0xAA);
    // Byte 0xA4 of 1015 is the euro sign, so U+00A4 has no byte there, and encoding does not fall
    // back to the byte of the same number.
    EXPECT_EQ(T_UnicodeToCharsub(0xA4, 1015), 0);
    EXPECT_EQ(T_UnicodeToCharsub(0x20AC, 1015), 0xA4);
    // An unknown page still passes ASCII, but its upper half gives 0, not the byte's own number as
    // for an undefined byte of 1252. The values include the gap at 1012 and the neighbours of both
    // ranges.
    for (uint32_t unknown : {0u, 1u, 1012u, 1017u, 1249u, 1259u}) {
        EXPECT_EQ(T_CharsubToUnicode(0x41, unknown), 0x41);
        EXPECT_EQ(T_CharsubToUnicode(0x8A, unknown), 0);
        EXPECT_EQ(T_UnicodeToCharsub(0x41, unknown), 0x41);
        EXPECT_EQ(T_UnicodeToCharsub(0xE9, unknown), 0);
    }
}

TEST(Charsub, ToAndFromMultibyteCharsets) {
    struct Case {
        uint32_t byte;
        uint32_t charsub;
        uint32_t charset;
        const char* form;  // "" when not converted
    } cases[] = {
        {0xE9, 1252, 3, "\xC3\xA9"},
        {0xE9, 1252, 1, "\xA8\xA6"},
        {0x80, 1252, 3, "\xE2\x82\xAC"},
        {0xA1, 1011, 2, ""},
        {0xA1, 1011, 1, "\x81\x32\xCE\x39"},
        {0x41, 1251, 2, "A"},
        {0xD7, 1008, 3, ""},
        {0xE9, 1252, 0, ""},
        {0xE9, 1252, 1252, ""},
        {0xE9, 1012, 3, ""},
        {0, 1252, 3, ""},
        {0xFFFFFFE9u, 1252, 3, "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        // Prefilled so that an empty result proves the terminator is written even when nothing is
        // converted.
        char out[8] = "zzzz";
        EXPECT_EQ(T_CharsubToCharset(c.byte, c.charsub, out, c.charset), c.form[0] != '\0' ? 1 : 0);
        EXPECT_STREQ(out, c.form);
        if (c.form[0] == '\0' || c.charsub == 1012) continue;
        uint32_t length = 0;
        // The mask serves the sign-extended row: 0xFFFFFFE9 goes out as U+00E9 and comes back as
        // 0xE9.
        EXPECT_EQ(T_CharsetToCharsub(c.form, c.charset, &length, c.charsub), c.byte & 0xFF);
        EXPECT_EQ(length, std::strlen(c.form));
    }
    uint32_t length = 9;
    EXPECT_EQ(T_CharsetToCharsub("\xC3\xA9", 1252, &length, 1252), 0);
    EXPECT_EQ(length, 0u);
    // A complete character that the page lacks gives 0 as well, yet its 3 bytes are reported. The
    // length tells it from the refused charset above, where it is 0.
    EXPECT_EQ(T_CharsetToCharsub("\xE4\xB8\xAD", 3, &length, 1252), 0);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(T_CharsetToCharsub("\xC3", 3, &length, 1252), 0);
}

TEST(Charsub, TranslateWritesTheChosenSubstitute) {
    struct Case {
        uint32_t byte;
        uint32_t charsub;
        uint32_t charset;
        // The flags matter only when the byte has no form in the target. 0x200 writes a numeric
        // reference; 0x100 writes nothing and makes the result 0, and wins when both are set. With
        // neither, a fixed substitute is written, or an empty string for charset 0, and the result
        // is 1.
        uint32_t flags;
        int32_t result;
        const char* out;
    } cases[] = {
        {0xA1, 1011, 2, 0x200, 1, "&#3585;"},
        {0xA1, 1011, 2, 0x100, 0, ""},
        {0xA1, 1011, 2, 0x300, 0, ""},
        {0xA1, 1011, 2, 0, 1, "\xA1\xBC"},
        {0xA1, 1011, 3, 0, 1, "\xE0\xB8\x81"},
        {0xD7, 1008, 3, 0x200, 1, "&#xd7;"},
        {0xD7, 1008, 1, 0, 1, "\xA1\xF5"},
        {0xE9, 1252, 0, 0, 1, ""},
        {0xE9, 1252, 1001, 0x200, 1, "&#233;"},
        {0x9A, 1012, 3, 0x200, 1, "&#x9a;"},
        {0x12345678, 1252, 3, 0x200, 1, "&#x12345678;"},
        {0xE9, 1252, 3, 0x100, 1, "\xC3\xA9"},
    };
    // A reference is decimal when the byte has a code point and hexadecimal when it has none. 0xA1
    // of 1011 is U+0E01, so it gives &#3585;, while 0xD7 of 1008 gives &#xd7; from the argument
    // itself, which is printed in full even when wider than a byte.
    for (const Case& c : cases) {
        char out[16] = "zzzz";
        EXPECT_EQ(T_TranslateCharsub(c.byte, c.charsub, out, c.charset, c.flags), c.result) << c.out;
        EXPECT_STREQ(out, c.out);
    }
    EXPECT_EQ(T_TranslateCharsub(0xE9, 1252, nullptr, 3, 0), 0);
}

TEST(Charsub, RecognisesNames) {
    // A single-byte page sets charsub, a multi-byte charset sets charset, and an unrecognised name
    // leaves both 0. The whole name must match, ignoring case: the hyphen after the prefix may be
    // missing, but an underscore, a leading zero, a trailing space or an extra digit fails.
    struct Case {
        const char* name;
        uint32_t charsub;
        uint32_t charset;          // with a charset output
        uint32_t charsub_without;  // without one
    } cases[] = {
        {"ISO-8859-1", 1001, 0, 1001},
        {"iso8859-1", 1001, 0, 1001},
        {"iso-8859-16", 1016, 0, 1016},
        {"ISO-8859-11", 1011, 0, 1011},
        {"ISO-8859-12", 0, 0, 0},
        {"ISO-8859-17", 0, 0, 0},
        {"ISO_8859-1", 0, 0, 0},
        {"ISO-8859-01", 0, 0, 0},
        {"ISO-8859-1 ", 0, 0, 0},
        {"iso-8859-1", 1001, 0, 1001},
        {"windows-1252", 1252, 0, 1252},
        {"CP1252", 1252, 0, 1252},
        {"cp-1252", 1252, 0, 1252},
        {"Windows1250", 1250, 0, 1250},
        {"CP1259", 0, 0, 0},
        {"CP12520", 0, 0, 0},
        {"cp125", 0, 0, 0},
        {"GBK", 0, 1, 0},
        {"gb2312", 0, 1, 0},
        {"GB-18030", 0, 1, 0},
        {"gbk", 0, 1, 0},
        {"GB18031", 0, 0, 0},
        {"CP936", 0, 1, 0},
        {"windows-936", 0, 1, 0},
        {"cp950", 0, 2, 0},
        {"Big5", 0, 2, 0},
        {"BIG-5", 0, 2, 0},
        {"Big5-HKSCS", 0, 0, 0},
        {"utf-8", 0, 3, 0},
        {"UTF8", 0, 3, 0},
        {"UTF-16", 0, 0, 0},
        {"", 0, 0, 0},
        {"W", 0, 0, 0},
        {"C", 0, 0, 0},
        {"Latin1", 0, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t charset = 99;
        EXPECT_EQ(T_RecogniseCharsub(c.name, &charset), c.charsub) << c.name;
        EXPECT_EQ(charset, c.charset) << c.name;
        // Without the output a multi-byte name such as GBK cannot be told from an unknown one,
        // since both give 0.
        EXPECT_EQ(T_RecogniseCharsub(c.name, nullptr), c.charsub_without) << c.name;
    }
    uint32_t charset = 99;
    EXPECT_EQ(T_RecogniseCharsub(nullptr, &charset), 0u);
    EXPECT_EQ(charset, 0u);
}

int g_calls = 0;
PFN_StrNCmp g_saved_ncmpi = nullptr;
int32_t counting_ncmpi(const char* a, const char* b, uint64_t n) {
    ++g_calls;
    return g_saved_ncmpi(a, b, n);
}

// Names are compared through the string function table, so a caller's replacement is honoured.
TEST(Charsub, RecognitionComparesThroughTheStringTable) {
    EXPECT_EQ(TSTRNCMPI("ISO", "iso", 3), 0);  // resolves the table
    // Taken after the call above, so it holds the resolved function, and before the swap, or
    // counting_ncmpi would call itself without end.
    g_saved_ncmpi = TSTRNCMPI;
    TSTRNCMPI = counting_ncmpi;
    g_calls = 0;
    const uint32_t result = T_RecogniseCharsub("iso-8859-2", nullptr);
    // Put back before the checks, so tests that run later in this process compare through the
    // original again.
    TSTRNCMPI = g_saved_ncmpi;
    EXPECT_EQ(result, 1002u);
    EXPECT_GT(g_calls, 0);
}

}  // namespace
