// Whole-text translation: one character with its context, whole texts, streams, in-place and code
// page conversions, surrogate repair, prompt translation, and agreement with outside texts and iconv.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "guarded_page.h"
#include "qavkit.h"

namespace {

constexpr uint32_t kGB = 1, kBIG5 = 2, kUTF8 = 3;

// The text of code points cps in charset cs (every one must have a form).
std::string enc(std::u32string_view cps, uint32_t cs) {
    std::string out;
    for (char32_t c : cps) {
        char b[8];
        EXPECT_NE(T_UnicodeToLocal(static_cast<uint32_t>(c), b, cs), 0u)
            << std::hex << static_cast<uint32_t>(c);
        out += b;
    }
    return out;
}

std::u32string dec(const std::string& s, uint32_t cs) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        uint32_t n = 0;
        const uint32_t c = T_LocalToUnicode(s.c_str() + i, &n, cs);
        if (c == 0 || n == 0) return out + U"\uFFFD";
        out += static_cast<char32_t>(c);
        i += n;
    }
    return out;
}

// Whole-text translation into a string (capacity 0: generous).
int32_t translate(const std::string& src, uint32_t from, uint32_t to, uint32_t flags, std::string* out,
                  int32_t capacity = 0) {
    std::vector<char> buf(capacity > 0 ? static_cast<size_t>(capacity) + 8 : src.size() * 12 + 16, '\x7f');
    const int32_t r = T_TranslateText(src.c_str(), from, buf.data(), to, flags,
                                      capacity > 0 ? capacity : static_cast<int32_t>(buf.size()));
    *out = buf.data();
    return r;
}

std::string prompt() { return T_GetLastErrorPrompt(nullptr, 0); }

bool read_file(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *out = s.str();
    return true;
}

std::string iconv_convert(const std::string& src, const char* from, const char* to, bool* ok) {
    iconv_t cd = iconv_open(to, from);
    *ok = cd != reinterpret_cast<iconv_t>(-1);
    if (!*ok) return {};
    std::string out(src.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(src.data());
    size_t in_left = src.size();
    char* o = out.data();
    size_t out_left = out.size();
    *ok = iconv(cd, &in, &in_left, &o, &out_left) != static_cast<size_t>(-1);
    iconv_close(cd);
    out.resize(out.size() - out_left);
    return out;
}

class TranslateTest : public ::testing::Test {
  protected:
    void SetUp() override { T_ClearError(); }
};

// Simplified/Traditional conversion as the charsets and flags choose it, one table row per case.
TEST_F(TranslateTest, DirectionsAndContextRules) {
    struct Case {
        const char* name;
        std::u32string source;
        uint32_t from, to, flags;
        std::u32string want;
    } cases[] = {
        {"rule keeps 万 before 俟", U"万俟", kGB, kBIG5, 0, U"万俟"},
        {"lone 万 becomes 萬", U"万", kGB, kBIG5, 0, U"萬"},
        {"万 then other text", U"一万人", kUTF8, kBIG5, 0, U"一萬人"},
        {"one-to-one rows", U"与专业", kGB, kBIG5, 0, U"與專業"},
        {"丑 default", U"丑", kUTF8, kBIG5, 0, U"醜"},
        {"丑 kept before 角 and after 子", U"丑角子丑", kUTF8, kBIG5, 0, U"丑角子丑"},
        {"乾 to Simplified default", U"乾", kBIG5, kUTF8, 0, U"干"},
        {"乾 kept before 坤", U"乾坤", kBIG5, kGB, 0, U"乾坤"},
        {"no direction GB to UTF-8", U"与专业万", kGB, kUTF8, 0, U"与专业万"},
        {"no direction BIG5 with 0x1000", U"萬與", kBIG5, kUTF8, QAV_TRANS_NO_CHINESE, U"萬與"},
        {"0x1000 keeps a Simplified form BIG5 holds", U"万", kGB, kBIG5, QAV_TRANS_NO_CHINESE, U"万"},
        {"forced Traditional UTF-8 to UTF-8", U"与专业", kUTF8, kUTF8, QAV_TRANS_TRADITIONAL, U"與專業"},
        {"forced Simplified UTF-8 to UTF-8", U"與專業", kUTF8, kUTF8, QAV_TRANS_SIMPLIFIED, U"与专业"},
        {"0x4000 ignored for a BIG5 target", U"與", kUTF8, kBIG5, QAV_TRANS_SIMPLIFIED, U"與"},
        {"digit rule after an ASCII digit", U"3只", kUTF8, kBIG5, 0, U"3隻"},
        {"digit rule after a Chinese numeral", U"三只", kUTF8, kBIG5, 0, U"三隻"},
        {"no digit, no rule", U"只有", kUTF8, kBIG5, 0, U"只有"},
        {"斗 kept after a full-width digit", U"５斗", kUTF8, kBIG5, 0, U"５斗"},
        {"斗 default", U"斗争", kUTF8, kBIG5, 0, U"鬥爭"},
        {"Hong Kong form to Simplified", U"㑺", kBIG5, kUTF8, 0, U"俊"},
        {"BIG5 variant for a BIG5 target", U"∶丢", kUTF8, kBIG5, 0, U"︰丟"},
        {"BIG5 variants forced into UTF-8", U"∶", kUTF8, kUTF8, QAV_TRANS_TRADITIONAL | QAV_TRANS_BIG5_FORMS,
         U"︰"},
        {"BIG5 variants not without 0x10000", U"∶", kUTF8, kUTF8, QAV_TRANS_TRADITIONAL, U"∶"},
        {"GB variant table", U"═", kBIG5, kGB, 0, U"〓"},
        {"mixed ASCII", U"a万b俟 c", kUTF8, kBIG5, 0, U"a萬b俟 c"},
    };
    for (const Case& c : cases) {
        std::string out;
        const std::string src = enc(c.source, c.from);
        const int32_t r = translate(src, c.from, c.to, c.flags, &out);
        EXPECT_EQ(r, static_cast<int32_t>(out.size()) + 1) << c.name;
        EXPECT_EQ(dec(out, c.to), c.want) << c.name;
    }
}

// Common words whose characters have several counterparts convert as longest phrase matching
// does, in both directions and whatever the charsets.
TEST_F(TranslateTest, CommonWordsInContext) {
    struct Case {
        std::u32string simplified, traditional;
        bool both_ways;  // false: only Simplified to Traditional is meant
    } cases[] = {
        {U"头发", U"頭髮", true},     {U"理发", U"理髮", true},
        {U"太后", U"太后", false},    {U"一百里", U"一百里", false},
        {U"单于", U"單于", false},    {U"太后的头发很干燥", U"太后的頭髮很乾燥", true},
        {U"画家", U"畫家", true},     {U"国画", U"國畫", true},
        {U"俱乐部", U"俱樂部", true}, {U"特征", U"特徵", true},
        {U"发展", U"發展", true},     {U"出发", U"出發", true},
        {U"后来", U"後來", true},     {U"里面", U"裏面", true},
        {U"乾坤", U"乾坤", false},
    };
    for (const Case& c : cases) {
        std::string out;
        const std::string s8 = enc(c.simplified, kUTF8);
        translate(s8, kUTF8, kUTF8, QAV_TRANS_TRADITIONAL, &out);
        EXPECT_EQ(dec(out, kUTF8), c.traditional) << out;
        translate(enc(c.simplified, kGB), kGB, kBIG5, 0, &out);
        EXPECT_EQ(dec(out, kBIG5), c.traditional) << "GB18030 to BIG5";
        if (!c.both_ways) continue;
        translate(enc(c.traditional, kUTF8), kUTF8, kUTF8, QAV_TRANS_SIMPLIFIED, &out);
        EXPECT_EQ(dec(out, kUTF8), c.simplified) << out;
        translate(enc(c.traditional, kBIG5), kBIG5, kGB, 0, &out);
        EXPECT_EQ(dec(out, kGB), c.simplified) << "BIG5 to GB18030";
    }
    // A character with candidates keeps its default when no phrase stands around it, also right
    // after a phrase that holds it elsewhere.
    std::string out;
    translate(enc(U"发", kUTF8), kUTF8, kUTF8, QAV_TRANS_TRADITIONAL, &out);
    EXPECT_EQ(dec(out, kUTF8), U"發");
    translate(enc(U"头发发", kUTF8), kUTF8, kUTF8, QAV_TRANS_TRADITIONAL, &out);
    EXPECT_EQ(dec(out, kUTF8), U"頭髮發");
}

// The trace carries the context from one T_TranslateCode call to the next.
TEST_F(TranslateTest, TraceAcrossCalls) {
    const std::string src = enc(U"万俟万", kGB);
    tagS_TransTrace trace;
    std::memset(&trace, 0, sizeof trace);
    std::u32string got;
    for (size_t i = 0; i < src.size();) {
        char out[16];
        const uint32_t n = T_TranslateCode(src.c_str() + i, kGB, out, kBIG5, 0, &trace);
        ASSERT_GT(n, 0u);
        got += dec(out, kBIG5);
        i += n;
    }
    EXPECT_EQ(got, U"万俟萬");
    EXPECT_EQ(sizeof(tagS_TransTrace), 56u);

    // Without a trace the default candidate wins; a null output uses a scratch buffer.
    char out[16];
    EXPECT_EQ(T_TranslateCode(src.c_str(), kGB, out, kBIG5, 0, nullptr), 2u);
    EXPECT_EQ(dec(out, kBIG5), U"萬");
    EXPECT_EQ(T_TranslateCode(src.c_str(), kGB, nullptr, kBIG5, 0, nullptr), 2u);
}

// Characters without a form and bytes without a character, under each flag.
TEST_F(TranslateTest, UnconvertibleAndInvalid) {
    const std::string square_big5 = enc(U"\u25A1", kBIG5);
    const std::string square_utf8 = enc(U"\u25A1", kUTF8);
    struct Case {
        const char* name;
        std::string source;
        uint32_t from, to, flags;
        uint32_t consumed;
        std::string want;
    } cases[] = {
        {"GB lead 0x80 with references", "\x80z", kGB, kUTF8, QAV_TRANS_REFERENCE, 1, "&#x80;"},
        {"GB lead 0x80 plain", "\x80z", kGB, kUTF8, 0, 1, square_utf8},
        {"GB lead 0x80 strict", "\x80z", kGB, kUTF8, QAV_TRANS_STRICT, 0, ""},
        {"Thai to BIG5 plain", enc(U"\u0E01", kUTF8), kUTF8, kBIG5, 0, 3, square_big5},
        {"Thai to BIG5 reference", enc(U"\u0E01", kUTF8), kUTF8, kBIG5, QAV_TRANS_REFERENCE, 3, "&#3585;"},
        {"Thai to BIG5 strict", enc(U"\u0E01", kUTF8), kUTF8, kBIG5, QAV_TRANS_STRICT, 0, ""},
        {"unmapped BIG5 form counts whole", "\x81\x40", kBIG5, kUTF8, QAV_TRANS_REFERENCE, 2,
         // 0x8140 is a user-defined position: it decodes, so it converts
         enc(U"\uEEB8", kUTF8)},
        {"bad UTF-8 byte", "\xC0\x80", kUTF8, kGB, QAV_TRANS_REFERENCE, 1, "&#xc0;"},
        {"charset 0 to UTF-8: every byte invalid", "ab", 0, kUTF8, QAV_TRANS_REFERENCE, 1, "&#x61;"},
        {"charset 0 same target: copied", "\xE9x", 0, 0, 0, 1, "\xE9"},
        {"code page source is charset-less", "a", 1252, kUTF8, 0, 1, square_utf8},
        {"one character required", "ab", kUTF8, kGB, QAV_TRANS_ONE_CHAR, 2, enc(U"\u25A1", kGB)},
        {"one character given", "a", kUTF8, kGB, QAV_TRANS_ONE_CHAR, 1, "a"},
        {"verified BIG5 rejects a fallback", enc(U"\u00A1", kUTF8), kUTF8, kBIG5, QAV_TRANS_VERIFY_BIG5, 0,
         ""},
        {"BIG5 fallback without verification", enc(U"\u00A1", kUTF8), kUTF8, kBIG5, 0, 2, "!"},
        {"single-byte target has no encoder", enc(U"\u00E9", kUTF8), kUTF8, 0, QAV_TRANS_REFERENCE, 2,
         "&#233;"},
        {"supplementary character to GB18030", enc(U"\U0001F600", kUTF8), kUTF8, kGB, 0, 4,
         enc(U"\U0001F600", kGB)},
    };
    for (const Case& c : cases) {
        char out[32];
        std::memset(out, 'X', sizeof out);
        EXPECT_EQ(T_TranslateCode(c.source.c_str(), c.from, out, c.to, c.flags, nullptr), c.consumed)
            << c.name;
        EXPECT_EQ(std::string(out), c.want) << c.name;
    }
}

TEST_F(TranslateTest, WholeTextResults) {
    std::string out;
    // Room for the output and its NUL, or 0 with what fitted.
    EXPECT_EQ(translate("abcde", kUTF8, kGB, 0, &out, 3), 0);
    EXPECT_EQ(out, "ab");
    EXPECT_EQ(translate("abcde", kUTF8, kGB, 0, &out, 6), 6);
    EXPECT_EQ(out, "abcde");
    // A character that does not fit whole is not cut.
    EXPECT_EQ(translate(enc(U"a中", kUTF8), kUTF8, kGB, 0, &out, 3), 0);
    EXPECT_EQ(out, "a");
    // -(p + 1) for the character at byte offset p.
    const std::string thai = "ab" + enc(U"\u0E01", kUTF8) + "c";
    EXPECT_EQ(translate(thai, kUTF8, kBIG5, QAV_TRANS_STRICT, &out), -3);
    EXPECT_EQ(out, "ab");
    // Keep-going: strict first, then a reference, and the rest follows.
    EXPECT_EQ(translate(thai + "\x80", kUTF8, kBIG5, QAV_TRANS_REFERENCE, &out), 17);
    EXPECT_EQ(out, "ab&#3585;c&#x80;");
    // An empty output stops even without the strict flag (a single-byte target has no square).
    EXPECT_EQ(translate(thai, kUTF8, 0, 0, &out), -3);
    // Empty and null sources, null output.
    EXPECT_EQ(translate("", kUTF8, kGB, 0, &out), 1);
    EXPECT_EQ(out, "");
    char buf[4] = "zz";
    EXPECT_EQ(T_TranslateText(nullptr, kUTF8, buf, kGB, 0, 4), 1);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(T_TranslateText("a", kUTF8, nullptr, kGB, 0, 4), 0);
    // Capacity 0 means 2 * length + 1.
    char small[8];
    EXPECT_EQ(T_TranslateText("abc", kUTF8, small, kGB, 0, 0), 4);
    EXPECT_STREQ(small, "abc");
}

TEST_F(TranslateTest, StreamErrors) {
    char out[64];
    EXPECT_EQ(T_ConvertStream("abcde", kUTF8, out, kGB, 3, 0), -1);
    EXPECT_EQ(T_GetLastError(), QAV_ERR_TRANS_NO_ROOM);
    EXPECT_NE(prompt().find("}abcde"), std::string::npos) << prompt();

    const std::string thai = "ab" + enc(U"\u0E01", kUTF8) + "cd";
    EXPECT_EQ(T_ConvertStream(thai.c_str(), kUTF8, out, kBIG5, 64, QAV_TRANS_STRICT), -1);
    EXPECT_EQ(T_GetLastError(), QAV_ERR_TRANS_UNCONVERTED);
    EXPECT_NE(prompt().find("}" + enc(U"\u0E01", kUTF8) + "cd"), std::string::npos) << prompt();

    T_ClearError();
    EXPECT_EQ(T_ConvertStream("", kUTF8, out, kGB, 64, 0), 0);
    EXPECT_EQ(T_ConvertStream("xy", kUTF8, out, kGB, 64, 0), 2);
    EXPECT_EQ(T_GetLastError(), 0u);
}

TEST_F(TranslateTest, TransformAllocates) {
    char* result = reinterpret_cast<char*>(1);
    EXPECT_EQ(T_TransformText("", kUTF8, kGB, &result, 0), 0);
    EXPECT_EQ(result, nullptr);
    const std::string src = enc(U"汉字 text", kUTF8);
    ASSERT_EQ(T_TransformText(src.c_str(), kUTF8, kGB, &result, 0), 9);
    EXPECT_EQ(std::string(result), enc(U"汉字 text", kGB));
    result = static_cast<char*>(T_MemFree(result));
    // Every invalid byte as a six-byte reference still fits.
    ASSERT_EQ(T_TransformText("\xFF\xFF", kUTF8, kGB, &result, QAV_TRANS_REFERENCE), 12);
    EXPECT_STREQ(result, "&#xff;&#xff;");
    result = static_cast<char*>(T_MemFree(result));
    EXPECT_EQ(T_TransformText("\xFF", kUTF8, kGB, &result, QAV_TRANS_STRICT), -1);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(T_GetLastError(), QAV_ERR_TRANS_UNCONVERTED);
    EXPECT_EQ(T_TransformText("a", kUTF8, kGB, nullptr, 0), -1);
    EXPECT_EQ(T_GetLastError(), QAV_ERR_ARGUMENT);
}

TEST_F(TranslateTest, ChangeCharsetInPlace) {
    for (int32_t capacity : {64, 8192}) {
        std::vector<char> text(static_cast<size_t>(capacity), '\0');
        const std::string src = enc(U"中文与abc", kGB);
        std::memcpy(text.data(), src.c_str(), src.size() + 1);
        ASSERT_EQ(T_ChangeCharset(text.data(), kGB, kUTF8, capacity, 0), 12) << capacity;
        EXPECT_EQ(std::string(text.data()), enc(U"中文与abc", kUTF8));
    }
    // Too small: the text is unchanged and 17489 names it.
    char text[16];
    const std::string src = enc(U"中文", kGB);
    std::memcpy(text, src.c_str(), src.size() + 1);
    EXPECT_EQ(T_ChangeCharset(text, kGB, kUTF8, 6, 0), -1);
    EXPECT_EQ(T_GetLastError(), QAV_ERR_TRANS_NO_ROOM);
    EXPECT_EQ(std::string(text), src);
    // Without a capacity the buffer holds 5 x the text's length + 1 bytes: a growing conversion
    // fits, and nothing is written beyond that (the block ends at an inaccessible page).
    GuardedPage page;
    ASSERT_TRUE(page.ok());
    char* block = page.place(std::string("\xD6\xD0") + std::string(9, 'x'), false);
    block[2] = '\0';
    EXPECT_EQ(T_ChangeCharset(block, kGB, kUTF8, 0, 0), 3);
    EXPECT_EQ(dec(block, kUTF8), U"中");
    const std::string four = enc(U"中文", kGB);
    block = page.place(four + std::string(4 * four.size(), 'x'), true);
    block[four.size()] = '\0';
    EXPECT_EQ(T_ChangeCharset(block, kGB, kUTF8, 0, 0), 6);
    EXPECT_EQ(dec(block, kUTF8), U"中文");
    // The same default for the code-page conversions: one byte of Windows-1252 grows to two of
    // UTF-8 in a 6-byte block; a reference for an unmapped character fits 5 x 3 + 1 bytes.
    block = page.place("\xE9xxxx", true);
    block[1] = '\0';
    EXPECT_EQ(T_ChangeCharsub(block, 1252, kUTF8, 0, 0), 2);
    EXPECT_EQ(std::string(block), "\xC3\xA9");
    block = page.place(enc(U"中", kUTF8) + std::string(12, 'x'), true);
    block[3] = '\0';
    EXPECT_EQ(T_RevertCharsub(block, kUTF8, 1252, 0, QAV_TRANS_REFERENCE), 8);
    EXPECT_EQ(std::string(block), "&#20013;");
    // The large path also refuses an output that reaches the capacity.
    std::vector<char> big(4300, '\0');
    const std::string many = enc(std::u32string(1400, U'中'), kGB);
    std::memcpy(big.data(), many.c_str(), many.size() + 1);
    EXPECT_EQ(T_ChangeCharset(big.data(), kGB, kUTF8, 4096, 0), -1);
    EXPECT_EQ(T_GetLastError(), QAV_ERR_TRANS_NO_ROOM);
    EXPECT_TRUE(std::string(big.data()) == many);
    EXPECT_EQ(T_ChangeCharset(big.data(), kGB, kUTF8, 4201, 0), 4200);
    EXPECT_EQ(T_ChangeCharset(nullptr, kGB, kUTF8, 16, 0), 0);
    EXPECT_EQ(T_ChangeCharset(text + std::strlen(text), kGB, kUTF8, 16, 0), 0);
}

TEST_F(TranslateTest, CodePages) {
    struct Case {
        const char* name;
        std::string source;
        uint32_t charsub, target, flags;
        int32_t result;
        std::string want;
    } cases[] = {
        {"euro from 1252", "a\x80", 1252, kUTF8, 0, 4, "a" + enc(U"€", kUTF8)},
        {"Thai to BIG5 reference", "\xA1", 1011, kBIG5, QAV_TRANS_REFERENCE, 7, "&#3585;"},
        {"Thai to BIG5 square", "\xA1", 1011, kBIG5, 0, 2, enc(U"\u25A1", kBIG5)},
        {"unmapped byte reference", "\xD7", 1008, kUTF8, QAV_TRANS_REFERENCE, 6, "&#xd7;"},
        {"Cyrillic to GB18030", "\xC0\xE1", 1251, kGB, 0, 4, enc(U"Аб", kGB)},
        {"strict failure", "x\xA1", 1011, kBIG5, QAV_TRANS_STRICT, -1, "x\xA1"},
    };
    for (const Case& c : cases) {
        char text[64];
        std::memcpy(text, c.source.c_str(), c.source.size() + 1);
        EXPECT_EQ(T_ChangeCharsub(text, c.charsub, c.target, sizeof text, c.flags), c.result) << c.name;
        EXPECT_EQ(std::string(text), c.want) << c.name;
    }
    char text[8] = "\xA1";
    EXPECT_EQ(T_ChangeCharsub(text, 1011, kBIG5, 0, QAV_TRANS_STRICT), -1);
    EXPECT_EQ(T_GetLastError(), QAV_ERR_TRANS_UNCONVERTED);
    std::strcpy(text, "\xC0");
    EXPECT_EQ(T_ChangeCharsub(text, 1251, kUTF8, 2, 0), -1);  // two bytes and a NUL do not fit
    EXPECT_EQ(T_GetLastError(), QAV_ERR_TRANS_NO_ROOM);
    EXPECT_STREQ(text, "\xC0");

    struct Back {
        const char* name;
        std::string source;
        uint32_t from, charsub, flags;
        int32_t result;
        std::string want;
    } backs[] = {
        {"é anywhere", enc(U"é-é x é", kUTF8), kUTF8, 1252, 0, 7, "\xE9-\xE9 x \xE9"},
        {"euro from GB18030", enc(U"€1", kGB), kGB, 1252, 0, 2,
         "\x80"
         "1"},
        {"unmapped above 255", enc(U"a\u0E01", kUTF8), kUTF8, 1252, QAV_TRANS_REFERENCE, 8, "a&#3585;"},
        {"unmapped up to 255", enc(U"\u00E9", kUTF8), kUTF8, 1251, QAV_TRANS_REFERENCE, 6, "&#xe9;"},
        {"no character", "\xFFz", kUTF8, 1252, QAV_TRANS_REFERENCE, 7, "&#xff;z"},
        {"unmapped stops", enc(U"a\u0E01", kUTF8), kUTF8, 1252, 0, -1, enc(U"a\u0E01", kUTF8)},
    };
    for (const Back& c : backs) {
        char buf[64];
        std::memcpy(buf, c.source.c_str(), c.source.size() + 1);
        EXPECT_EQ(T_RevertCharsub(buf, c.from, c.charsub, sizeof buf, c.flags), c.result) << c.name;
        EXPECT_EQ(std::string(buf), c.want) << c.name;
    }
    EXPECT_EQ(T_GetLastError(), QAV_ERR_TRANS_UNCONVERTED);
    EXPECT_NE(prompt().find("}" + enc(U"\u0E01", kUTF8)), std::string::npos);
    // A reference that does not fit stops with 17489.
    char buf[16];
    const std::string thai = enc(U"\u0E01", kUTF8);
    std::memcpy(buf, thai.c_str(), thai.size() + 1);
    EXPECT_EQ(T_RevertCharsub(buf, kUTF8, 1252, 7, QAV_TRANS_REFERENCE), -1);
    EXPECT_EQ(T_GetLastError(), QAV_ERR_TRANS_NO_ROOM);
    EXPECT_EQ(std::string(buf), thai);

    char empty[4] = "";
    EXPECT_EQ(T_ChangeCharsub(empty, 1252, kUTF8, 4, 0), 0);
    EXPECT_EQ(T_RevertCharsub(empty, kUTF8, 1252, 4, 0), 0);
    // A large capacity takes one allocation and works the same.
    std::vector<char> large(8192, '\0');
    std::memset(large.data(), '\xE9', 4000);
    EXPECT_EQ(T_ChangeCharsub(large.data(), 1252, kUTF8, 8192, 0), 8000);
    EXPECT_EQ(T_RevertCharsub(large.data(), kUTF8, 1252, 8192, 0), 4000);
    EXPECT_EQ(large[3999], '\xE9');
}

TEST_F(TranslateTest, SurrogateRepair) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80"},
        {"a\xED\xA0\xBD\xED\xB8\x80z\xED\xA0\x80\xED\xBF\xBF", "a\xF0\x9F\x98\x80z\xF0\x90\x8F\xBF"},
        {"\xED\xA0\xBD"
         "A",
         "\xED\xA0\xBD"
         "A"},
        {"\xED\xB8\x80\xED\xA0\xBD", "\xED\xB8\x80\xED\xA0\xBD"},  // low then high: not a pair
        {"\xE4\xB8\xAD\xF0\x9F\x98\x80\xC3\xA9", "\xE4\xB8\xAD\xF0\x9F\x98\x80\xC3\xA9"},
        {"\xFF\xC0\x80\xED\xA0", "\xFF\xC0\x80\xED\xA0"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string buf = c.in;
        EXPECT_EQ(T_DesurrogateUTF8(buf.data()), c.out.size());
        EXPECT_EQ(std::string(buf.c_str()), c.out);
    }
    EXPECT_EQ(T_DesurrogateUTF8(nullptr), 0u);
}

// Prompts recorded in one charset are read in another.
TEST_F(TranslateTest, PromptTranslation) {
    const std::string gb = enc(U"文件与目录", kGB);
    T_SetLastErrorEx(17490, gb.c_str(), kGB, "where.cpp", 3);
    char buf[256];
    EXPECT_EQ(std::string(T_GetLastErrorPromptEx(buf, sizeof buf, kUTF8)),
              "{3@where.cpp}" + enc(U"文件与目录", kUTF8));
    EXPECT_EQ(std::string(T_GetLastErrorPromptEx(buf, sizeof buf, kBIG5)),
              "{3@where.cpp}" + enc(U"文件與目錄", kBIG5));
    // A prompt longer than the work room is cut and marked.
    const std::string long_gb = enc(std::u32string(120, U'字'), kGB);
    T_SetLastErrorEx(17489, long_gb.c_str(), kGB, "w.cpp", 1);
    const std::string got = T_GetLastErrorPromptEx(buf, sizeof buf, kUTF8);
    EXPECT_LE(got.size(), 255u);
    EXPECT_EQ(got.substr(got.size() - 3), "...");
    ASSERT_EQ(got.rfind("{1@w.cpp}", 0), 0u);
    EXPECT_EQ(dec(got.substr(9, got.size() - 12), kUTF8), std::u32string((got.size() - 12) / 3, U'字'));
    // A prompt in a single-byte code page passes unchanged.
    T_SetLastErrorEx(17490, "caf\xE9", 1252, nullptr, 0);
    EXPECT_STREQ(T_GetLastErrorPromptEx(buf, sizeof buf, kUTF8), "caf\xE9");
}

// Texts that the project did not write: the CPython CJK codec samples, when installed.
TEST_F(TranslateTest, OutsideSamples) {
    const std::string dir = "/usr/lib/python3.11/test/cjkencodings/";
    struct Sample {
        const char* file;
        uint32_t charset;
    } samples[] = {{"gb18030", kGB}, {"gbk", kGB}, {"gb2312", kGB}, {"big5", kBIG5}};
    int found = 0;
    for (const Sample& s : samples) {
        std::string native, utf8;
        if (!read_file(dir + s.file + ".txt", &native) || !read_file(dir + s.file + "-utf8.txt", &utf8))
            continue;
        ++found;
        std::string out;
        EXPECT_EQ(translate(native, s.charset, kUTF8, QAV_TRANS_NO_CHINESE | QAV_TRANS_STRICT, &out),
                  static_cast<int32_t>(utf8.size()) + 1)
            << s.file;
        EXPECT_EQ(out, utf8) << s.file;
        EXPECT_EQ(translate(utf8, kUTF8, s.charset, QAV_TRANS_NO_CHINESE | QAV_TRANS_STRICT, &out),
                  static_cast<int32_t>(native.size()) + 1)
            << s.file;
        EXPECT_EQ(out, native) << s.file;
    }
    if (found == 0) GTEST_SKIP() << "CPython CJK samples not installed (libpython3.11-testsuite)";
}

// Whole texts of every character against glibc iconv, outside the known table differences.
TEST_F(TranslateTest, AgreesWithIconv) {
    // GB18030: every BMP character but the surrogates and the code points glibc maps otherwise
    // (its later edition moved the PUA ones and swapped U+1E3F with U+E7C7).
    std::u32string all;
    for (char32_t c = 0x80; c < 0x10000; ++c) {
        if ((c >= 0xD800 && c < 0xE000) || c == 0x1E3F || c == 0xE7C7 || (c >= 0x9FB4 && c <= 0x9FBB) ||
            (c >= 0xE78D && c <= 0xE796) || (c >= 0xE816 && c <= 0xE864) || (c >= 0xFE10 && c <= 0xFE19))
            continue;
        all += c;
        if (c % 64 == 0) all += U'\n';
    }
    const std::string utf8 = enc(all, kUTF8);
    bool ok = false;
    const std::string want = iconv_convert(utf8, "UTF-8", "GB18030", &ok);
    ASSERT_TRUE(ok);
    std::string got;
    ASSERT_GT(translate(utf8, kUTF8, kGB, QAV_TRANS_STRICT, &got), 0);
    EXPECT_TRUE(got == want);
    std::string back;
    ASSERT_GT(translate(want, kGB, kUTF8, QAV_TRANS_STRICT, &back), 0);
    EXPECT_TRUE(back == utf8);

    // BIG5: every standard-area character glibc decodes and encodes back to the same form, apart
    // from the box-drawing forms A2A4-A2A7, which are held twice (the encoder writes F9F9, F9E9,
    // F9EA and F9EB for them), the area C6A1-C8FE that glibc reads as private use and the
    // supplementary set fills, and F9FE, where the supplementary set puts U+FFED.
    std::string big5;
    for (int lead = 0xA1; lead <= 0xF9; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if ((trail > 0x7E && trail < 0xA1) || (lead == 0xA2 && trail >= 0xA4 && trail <= 0xA7) ||
                (lead >= 0xC6 && lead <= 0xC8 && (lead > 0xC6 || trail >= 0xA1)) ||
                (lead == 0xF9 && trail == 0xFE))
                continue;
            const std::string form{static_cast<char>(lead), static_cast<char>(trail)};
            const std::string u = iconv_convert(form, "BIG5", "UTF-8", &ok);
            if (!ok || iconv_convert(u, "UTF-8", "BIG5", &ok) != form || !ok) continue;
            big5 += form;
        }
    }
    ASSERT_GT(big5.size(), 2u * 13000);
    const std::string want8 = iconv_convert(big5, "BIG5", "UTF-8", &ok);
    ASSERT_TRUE(ok);
    ASSERT_GT(translate(big5, kBIG5, kUTF8, QAV_TRANS_NO_CHINESE | QAV_TRANS_STRICT, &got), 0);
    EXPECT_TRUE(got == want8);
    ASSERT_GT(translate(want8, kUTF8, kBIG5, QAV_TRANS_NO_CHINESE | QAV_TRANS_STRICT, &back), 0);
    EXPECT_TRUE(back == big5);
}

// The translation of a text step by step through T_TranslateCode: the pieces of its characters.
std::vector<std::string> pieces(const char* src, uint32_t from, uint32_t to) {
    std::vector<std::string> out;
    tagS_TransTrace trace{};
    while (*src != '\0') {
        char piece[64];
        const uint32_t n = T_TranslateCode(src, from, piece, to, 0, &trace);
        if (n == 0) break;
        out.emplace_back(piece);
        src += n;
    }
    return out;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string s;
    for (const auto& p : parts) s += p;
    return s;
}

// Every two-byte GB18030 position, invalid and cut forms, four-byte forms and ASCII runs of every
// length up to past two 8-byte words, in texts converted whole: the result is the text of the
// one-character steps.
std::string mixed_gb_text(int lead) {
    std::string s;
    int run = 0;
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
        if (trail == 0x7F) continue;
        s += static_cast<char>(lead);
        s += static_cast<char>(trail);
        s += std::string(static_cast<size_t>(run), static_cast<char>('a' + run));
        run = (run + 1) % 18;
    }
    s += "\x80z\xFFz\x81z\x81\x7F\x81\x30\x81\x30\x90\x30\x81\x30\x81\x30z";
    s += static_cast<char>(lead);
    return s;
}

TEST_F(TranslateTest, WholeTextsMatchCharacterSteps) {
    struct Pair {
        uint32_t from, to, verify;
    };
    // Verified BIG5 output also takes the whole-text path; its lookalike forms then stop a run.
    for (const Pair pair :
         {Pair{kGB, kUTF8, 0}, Pair{kGB, kBIG5, 0}, Pair{kUTF8, kGB, 0}, Pair{kBIG5, kUTF8, 0},
          Pair{kGB, kBIG5, QAV_TRANS_VERIFY_BIG5}, Pair{kUTF8, kBIG5, QAV_TRANS_VERIFY_BIG5}}) {
        for (int lead = 0x81; lead <= 0xFE; ++lead) {
            std::string src = mixed_gb_text(lead);
            if (pair.from != kGB) {
                // The same characters in the source charset, with its own invalid bytes.
                std::string converted;
                ASSERT_GT(translate(src, kGB, pair.from, QAV_TRANS_NO_CHINESE, &converted), 0);
                src = converted + (pair.from == kUTF8 ? "\xE4\xB8z\xC3" : "\xA4z\xA4");
            }
            // A character that BIG5 writes as a lookalike ('!' for U+00A1) after the mixed text.
            if (pair.verify != 0) src += enc(U"a\u00A1b", pair.from);
            SCOPED_TRACE("charsets " + std::to_string(pair.from) + " to " + std::to_string(pair.to) +
                         (pair.verify != 0 ? " verified" : "") + ", lead " + std::to_string(lead));
            const uint32_t flags =
                (pair.to == kBIG5 || pair.from == kBIG5 ? QAV_TRANS_NO_CHINESE : 0) | pair.verify;
            std::string want;
            int32_t result = 0;  // a whole text stops where a character step refuses a form
            tagS_TransTrace trace{};
            for (const char* p = src.c_str(); *p != '\0';) {
                char piece[64];
                const uint32_t n = T_TranslateCode(p, pair.from, piece, pair.to, flags, &trace);
                if (n == 0 && pair.verify != 0) {
                    result = -static_cast<int32_t>(p - src.c_str()) - 1;
                    break;
                }
                ASSERT_GT(n, 0u);
                want += piece;
                p += n;
            }
            if (result == 0) result = static_cast<int32_t>(want.size() + 1);
            if (pair.verify != 0) {
                EXPECT_LT(result, 0);
            }
            std::string got;
            EXPECT_EQ(translate(src, pair.from, pair.to, flags, &got), result);
            EXPECT_TRUE(got == want);
        }
    }
}

// For every capacity the output holds the whole characters that fit with the NUL, and nothing is
// written past the NUL.
TEST_F(TranslateTest, EveryCapacityCutsOnWholeCharacters) {
    std::string gb;
    for (int k = 0; k < 12; ++k) {
        gb += std::string(static_cast<size_t>(k), 'x');
        gb += "\xB0\xA1\xA1\xA4\xAA\xA1\x81\x30\x81\x30";  // 3-, 2- and 3-byte UTF-8, then U+0080
    }
    for (uint32_t to : {kUTF8, kBIG5}) {
        const std::vector<std::string> parts = pieces(gb.c_str(), kGB, to);
        const std::string whole = joined(parts);
        for (int32_t capacity = 1; capacity <= static_cast<int32_t>(whole.size()) + 2; ++capacity) {
            SCOPED_TRACE("target " + std::to_string(to) + " capacity " + std::to_string(capacity));
            std::string want;
            for (const auto& p : parts) {
                if (want.size() + p.size() + 1 > static_cast<size_t>(capacity)) break;
                want += p;
            }
            std::vector<char> buf(static_cast<size_t>(capacity) + 16, '\x7F');
            const int32_t r =
                T_TranslateText(gb.c_str(), kGB, buf.data(), to, QAV_TRANS_NO_CHINESE, capacity);
            EXPECT_EQ(r, want == whole ? static_cast<int32_t>(whole.size() + 1) : 0);
            ASSERT_EQ(std::string(buf.data()), want);
            for (size_t i = want.size() + 1; i < buf.size(); ++i) ASSERT_EQ(buf[i], '\x7F') << i;
        }
    }
}

// Texts ending at a page end, in every position of an 8-byte word, with every kind of last
// character: nothing is read past the NUL, by any function that converts whole texts or a text
// character by character. A last character with Simplified/Traditional rules makes the rules look
// ahead, which must stop at the NUL too.
TEST_F(TranslateTest, WholeTextsStopAtThePageEnd) {
    GuardedPage page;
    ASSERT_TRUE(page.ok());
    struct Tail {
        uint32_t from, to;
        const char* bytes;
    };
    const Tail tails[] = {
        {kGB, kUTF8, ""},
        {kGB, kUTF8, "\xB0\xA1"},
        {kGB, kUTF8, "\xA1\xA4"},
        {kGB, kUTF8, "\x81"},
        {kGB, kUTF8, "\x81\x30"},
        {kGB, kUTF8, "\x81\x30\x81"},
        {kGB, kUTF8, "\x81\x30\x81\x30"},
        {kUTF8, kGB, "\xE4\xB8\xAD"},
        {kUTF8, kGB, "\xE4\xB8"},
        {kUTF8, kGB, "\xC3"},
        {kBIG5, kUTF8, "\xA4"},
        {kGB, kBIG5, "\xCD\xF2"},  // characters with rules
        {kGB, kBIG5, "\xB3\xF3"},
        {kBIG5, kUTF8, "\xB0\xAE"},
        {kBIG5, kGB, "\xB0\xAE"},
        {kUTF8, kBIG5, "\xE4\xB8\x87"},
    };
    for (const auto& tail : tails) {
        for (size_t n = 0; n <= 20; ++n) {
            const std::string src = std::string(n, n % 2 == 0 ? 'q' : '7') + tail.bytes;
            SCOPED_TRACE(testing::PrintToString(src) + " from " + std::to_string(tail.from));
            const std::string want = joined(pieces(src.c_str(), tail.from, tail.to));
            char out[128];
            const int32_t r = T_TranslateText(page.place(src, true), tail.from, out, tail.to, 0, sizeof out);
            EXPECT_EQ(r, static_cast<int32_t>(want.size() + 1));
            EXPECT_EQ(std::string(out), want);
            EXPECT_EQ(T_ConvertStream(page.place(src, true), tail.from, out, tail.to, sizeof out, 0),
                      static_cast<int32_t>(want.size()));
            char* result = nullptr;
            EXPECT_EQ(T_TransformText(page.place(src, true), tail.from, tail.to, &result, 0),
                      static_cast<int32_t>(want.size()));
            T_MemFree(result);
            tagS_TransTrace trace{};
            std::string stepped;
            for (const char* p = page.place(src, true); *p != '\0';) {
                char piece[64];
                const uint32_t k = T_TranslateCode(p, tail.from, piece, tail.to, 0, &trace);
                ASSERT_GT(k, 0u);
                stepped += piece;
                p += k;
            }
            EXPECT_EQ(stepped, want);
            if (want.size() <= src.size()) {
                // In place, with the block itself as the capacity.
                char* text = page.place(src, true);
                EXPECT_EQ(T_ChangeCharset(text, tail.from, tail.to, static_cast<int32_t>(src.size() + 1), 0),
                          static_cast<int32_t>(want.size()));
                EXPECT_EQ(std::string(text), want);
            }
        }
    }
}

// A golden pair of texts in both scripts, and round trips through BIG5 and GB18030.
TEST_F(TranslateTest, GoldenPair) {
    std::string simplified, traditional;
    ASSERT_TRUE(read_file(std::string(QAV_TEST_DATA_DIR) + "/st-simplified.txt", &simplified));
    ASSERT_TRUE(read_file(std::string(QAV_TEST_DATA_DIR) + "/st-traditional.txt", &traditional));
    std::string big5, back;
    ASSERT_GT(translate(simplified, kUTF8, kBIG5, QAV_TRANS_STRICT, &big5), 0);
    ASSERT_GT(translate(big5, kBIG5, kUTF8, QAV_TRANS_NO_CHINESE, &back), 0);
    EXPECT_EQ(back, traditional);
    ASSERT_GT(translate(traditional, kUTF8, kUTF8, QAV_TRANS_SIMPLIFIED, &back), 0);
    EXPECT_EQ(back, simplified);
    std::string gb;
    ASSERT_GT(translate(simplified, kUTF8, kGB, QAV_TRANS_STRICT, &gb), 0);
    ASSERT_GT(translate(gb, kGB, kUTF8, QAV_TRANS_STRICT, &back), 0);
    EXPECT_EQ(back, simplified);
}

}  // namespace
