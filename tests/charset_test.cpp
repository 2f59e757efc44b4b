// Charset codecs: GB18030, BIG5 and UTF-8 against glibc iconv and published rows, the local
// dispatchers, sequence numbers, and the locale and path charset settings.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qavkit.h"

namespace {

// One conversion through glibc iconv; false when iconv refuses the input.
class Iconv {
  public:
    // iconv_open reports failure by the value -1 cast to iconv_t, so ok() has to be checked before
    // the first run(), and the destructor closes only a descriptor that was opened.
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    bool run(const std::string& in, std::string* out) {
        // A call with null buffers puts the descriptor back in its initial state. One object
        // serves thousands of conversions, and a refused input must not affect the next one.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char buffer[64];
        char* src = const_cast<char*>(in.data());
        size_t src_left = in.size();
        char* dst = buffer;
        size_t dst_left = sizeof buffer;
        // iconv gives -1 for an invalid sequence, for an incomplete one and for output that does
        // not fit the 64 bytes, so false covers all three. The caller's string is left as it was
        // in that case.
        if (iconv(cd_, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) return false;
        // A converter may hold back a character until it sees what follows. The call without input
        // writes out whatever is still pending.
        if (iconv(cd_, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1)) return false;
        out->assign(buffer, static_cast<size_t>(dst - buffer));
        return true;
    }

  private:
    iconv_t cd_;
};

// Copies the value in the machine's own byte order, which agrees with the "UTF-32LE" name given to
// iconv on a little-endian host.
std::string utf32(uint32_t c) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &c, 4);
    return s;
}

// A result that is not exactly four bytes gives 0xFFFFFFFF, which is no code point. An empty
// result or a pair of code points therefore cannot pass for a single character.
uint32_t from_utf32(const std::string& s) {
    uint32_t c = 0;
    if (s.size() == 4) std::memcpy(&c, s.data(), 4);
    return s.size() == 4 ? c : 0xFFFFFFFF;
}

// Packs the bytes with the first one highest, the layout the encoders return: "\xD6\xD0" becomes
// 0xD6D0, and an empty string becomes 0. The unsigned loop variable keeps bytes from 0x80 up from
// being sign-extended.
uint32_t packed(const std::string& bytes) {
    uint32_t v = 0;
    for (unsigned char b : bytes) v = (v << 8) | b;
    return v;
}

// A heap copy that ends with its NUL, so that a read past the NUL is caught by the address sanitizer.
class Exact {
  public:
    explicit Exact(const std::string& bytes) : p_(static_cast<char*>(std::malloc(bytes.size() + 1))) {
        std::memcpy(p_, bytes.data(), bytes.size());
        p_[bytes.size()] = '\0';
    }
    ~Exact() { std::free(p_); }
    // The object owns its buffer, and a copy would free the same pointer twice.
    Exact(const Exact&) = delete;
    Exact& operator=(const Exact&) = delete;
    const char* get() const { return p_; }

  private:
    char* p_;
};

using Encoder = uint32_t (*)(uint32_t, char*);
using Decoder = uint32_t (*)(const char*, uint32_t*);

// Runs an encoder and checks that its return value equals the packed bytes it wrote. A code point
// without a form must therefore give both an empty string and 0.
std::string encoded(Encoder encode, uint32_t c) {
    char out[8];
    // With no zero bytes in the buffer beforehand, the end of the string read below has to come
    // from the NUL the encoder writes.
    std::memset(out, 'x', sizeof out);
    const uint32_t v = encode(c, out);
    std::string s(out);
    EXPECT_EQ(v, packed(s)) << std::hex << c;
    return s;
}

// Covers the Private Use Area of the basic plane alone; the private planes above it are not
// counted.
bool is_pua(uint32_t c) { return c >= 0xE000 && c <= 0xF8FF; }

// Code points where glibc's GB18030 (later editions) differs from the 2000 edition.
bool gb_known_difference(uint32_t c) {
    // These 13 single values and the ranges of 8, 10, 3 and 10 code points below add up to the 44
    // differences that the round-trip test expects.
    static const std::set<uint32_t> singles = {0x1E3F, 0xE7C7, 0xE81E, 0xE826, 0xE82B, 0xE82C, 0xE831,
                                               0xE832, 0xE83B, 0xE843, 0xE854, 0xE855, 0xE864};
    return singles.count(c) != 0 || (c >= 0x9FB4 && c <= 0x9FBB) || (c >= 0xE78D && c <= 0xE796) ||
           (c >= 0xE816 && c <= 0xE818) || (c >= 0xFE10 && c <= 0xFE19);
}

TEST(Gb18030, EveryBmpCodePointRoundTripsAndAgreesWithIconv) {
    Iconv to_gb("GB18030", "UTF-32LE");
    ASSERT_TRUE(to_gb.ok());
    std::set<uint32_t> forms;
    int differences = 0;
    for (uint32_t c = 0x80; c <= 0xFFFF; ++c) {
        // Surrogates are left out because iconv refuses them as UTF-32 input. The linear-form test
        // below covers them.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::string form = encoded(T_UnicodeToGB18030, c);
        ASSERT_TRUE(form.size() == 2 || form.size() == 4) << std::hex << c;
        forms.insert(packed(form));
        Exact text(form);
        uint32_t length = 0;
        ASSERT_EQ(T_GB18030ToUnicode(text.get(), &length), c);
        ASSERT_EQ(length, form.size());
        std::string theirs;
        const bool known = gb_known_difference(c);
        // A refusal by iconv counts as a difference too. Both branches check the list, so it has
        // to be exact: a difference that is not listed fails, and so does a listed code point on
        // which the two agree.
        if (!to_gb.run(utf32(c), &theirs) || theirs != form) {
            ++differences;
            EXPECT_TRUE(known) << std::hex << c;
        } else {
            EXPECT_FALSE(known) << std::hex << c;
        }
    }
    // From 0x80 to 0xFFFF there are 65408 values, less 2048 surrogates, which leaves 63360. A set
    // of that size means that no two code points share a form.
    EXPECT_EQ(forms.size(), 63360u);
    EXPECT_EQ(differences, 44);
}

TEST(Gb18030, PublishedRowsAndEdges) {
    // Each row is checked in both directions. The surrogates are numbered straight after U+FFFF:
    // 84 31 A4 39 is followed by 84 31 A5 30 for 0xD800, and 2047 steps later comes 84 32 F3 37
    // for 0xDFFF.
    struct Row {
        uint32_t code_point;
        const char* form;
    } rows[] = {
        {0x1E3F, "\x81\x35\xF4\x37"},
        {0xE7C7, "\xA8\xBC"},
        {0x20AC, "\xA2\xE3"},
        {0x0080, "\x81\x30\x81\x30"},
        {0xFFFF, "\x84\x31\xA4\x39"},
        {0xE5E5, "\xA3\xA0"},
        {0x00E0, "\xA8\xA4"},
        {0x00A4, "\xA1\xE8"},
        {0x10000, "\x90\x30\x81\x30"},
        {0x10FFFF, "\xE3\x32\x9A\x35"},
        {0xD800, "\x84\x31\xA5\x30"},
        {0xDFFF, "\x84\x32\xF3\x37"},
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x4E2D, "\xD6\xD0"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(encoded(T_UnicodeToGB18030, row.code_point), row.form) << std::hex << row.code_point;
        uint32_t length = 0;
        EXPECT_EQ(T_GB18030ToUnicode(row.form, &length), row.code_point);
        EXPECT_EQ(length, std::strlen(row.form));
    }
    for (uint32_t c : {0x0u, 0x110000u, 0xFFFFFFFFu}) EXPECT_EQ(encoded(T_UnicodeToGB18030, c), "");
    // The output pointer may be null; the packed form is still returned.
    EXPECT_EQ(T_UnicodeToGB18030(0x4E2D, nullptr), 0xD6D0u);
}

// Inputs that form no character, each in an exact heap buffer: the decoders must stop at the NUL.
TEST(Gb18030, MalformedFormsGiveNothingWithoutReadingPastTheNul) {
    // The list has lone and invalid leads, forms cut short after two or three bytes, trail bytes
    // just outside their ranges, and well-formed four-byte values with no character. 84 32 F3 38
    // is one past the form of 0xDFFF, and E3 32 9A 36 one past that of 0x10FFFF.
    const char* bad[] = {"\x80",
                         "\xFF",
                         "\x81",
                         "\x81\x7F",
                         "\x81\xFF",
                         "\x81\x30",
                         "\x81\x30\x81",
                         "\x81\x30\x80\x30",
                         "\x81\x30\x81\x3A",
                         "\x84\x32\xF3\x38",
                         "\x84\x33\x81\x30",
                         "\x85\x30\x81\x30",
                         "\x8F\x39\xFE\x39",
                         "\xE3\x32\x9A\x36",
                         "\xE4\x30\x81\x30",
                         "\xFE\x39\xFE\x39",
                         "\x90\x30\x81"};
    for (const char* form : bad) {
        Exact text(form);
        EXPECT_EQ(T_GB18030ToUnicode(text.get(), nullptr), 0u) << form;
    }
    uint32_t length = 7;
    // The empty string gives 0 as malformed input does, but its length is set to 1, for the NUL
    // itself.
    EXPECT_EQ(T_GB18030ToUnicode("", &length), 0u);
    EXPECT_EQ(length, 1u);
}

TEST(Gb18030, SupplementaryAndSurrogateFormsAreLinear) {
    // Visits each surrogate, then moves in steps of 97. The steps that fall between 0xE000 and
    // 0xFFFF are skipped in the body, as the first test has covered that range.
    for (uint32_t c = 0xD800; c <= 0x10FFFF; c += (c < 0xE000 ? 1 : 97)) {
        if (c >= 0xE000 && c < 0x10000) continue;
        const std::string form = encoded(T_UnicodeToGB18030, c);
        ASSERT_EQ(form.size(), 4u) << std::hex << c;
        Exact text(form);
        uint32_t length = 0;
        ASSERT_EQ(T_GB18030ToUnicode(text.get(), &length), c);
        ASSERT_EQ(length, 4u);
    }
    Iconv to_gb("GB18030", "UTF-32LE");
    for (uint32_t c : {0x10000u, 0x20000u, 0x2A6D6u, 0x10FFFFu}) {
        std::string theirs;
        ASSERT_TRUE(to_gb.run(utf32(c), &theirs));
        EXPECT_EQ(encoded(T_UnicodeToGB18030, c), theirs) << std::hex << c;
    }
}

// Positions that glibc's BIG5-HKSCS decodes differently from ours (non-PUA positions only);
// 0 means glibc has no character there.
struct Big5Difference {
    // Both bytes of the position with the lead byte high, so A1 45 is 0xA145.
    uint32_t form;
    uint32_t ours;
    uint32_t theirs;
};
constexpr Big5Difference kHkscsDifferences[] = {
    {0x9EE5, 0x47B6, 0x27F2E}, {0xA145, 0x2027, 0x2022}, {0xA14E, 0xFE51, 0xFF64}, {0xA15A, 0x2574, 0},
    {0xA1C2, 0x00AF, 0x203E},  {0xA1C3, 0xFFE3, 0},      {0xA1C5, 0x02CD, 0},      {0xA1E3, 0xFF5E, 0x223C},
    {0xA1F2, 0x2295, 0x2641},  {0xA1F3, 0x2299, 0x2609}, {0xA1FE, 0xFF0F, 0},      {0xA240, 0xFF3C, 0},
    {0xA241, 0x2215, 0xFF0F},  {0xA242, 0xFE68, 0xFF3C}, {0xA244, 0xFFE5, 0x00A5}, {0xA246, 0xFFE0, 0x00A2},
    {0xA247, 0xFFE1, 0x00A3},  {0xA2CC, 0x5341, 0},      {0xA2CE, 0x5345, 0},      {0xA3E1, 0x20AC, 0},
};

TEST(Big5, EveryTwoByteFormDecodesAsTheOracles) {
    Iconv plain("UTF-32LE", "BIG5");
    Iconv hkscs("UTF-32LE", "BIG5-HKSCS");
    ASSERT_TRUE(plain.ok() && hkscs.ok());
    int mapped = 0, pua = 0, plain_checked = 0, hkscs_checked = 0, differences = 0;
    for (uint32_t lead = 0x81; lead <= 0xFE; ++lead) {
        // Trail bytes start at 1 because a 0 would end the string, which is the lone-lead case
        // tested further down.
        for (uint32_t trail = 0x01; trail <= 0xFF; ++trail) {
            const char form[3] = {static_cast<char>(lead), static_cast<char>(trail), 0};
            const bool well_formed = (trail >= 0x40 && trail <= 0x7E) || (trail >= 0x81 && trail <= 0xFE);
            Exact text(form);
            uint32_t length = 0;
            const uint32_t c = T_BIG5ToUnicode(text.get(), &length);
            if (!well_formed) {
                ASSERT_EQ(c, 0u) << std::hex << lead << ' ' << trail;
                continue;
            }
            // The length is checked before the test for 0: a well-formed pair with no character
            // assigned still has to report two bytes.
            ASSERT_EQ(length, 2u);
            if (c == 0) continue;
            ++mapped;
            // Private-use results are counted but not compared, since the two iconv tables can
            // hold real characters at those positions.
            if (is_pua(c)) {
                ++pua;
                continue;
            }
            std::string theirs;
            // Plain code page 950 has the Private Use Area where the supplementary set has characters,
            // and U+2593 where the set moved it for U+FFED.
            if (plain.run(form, &theirs) && !is_pua(from_utf32(theirs))) {
                ++plain_checked;
                // Our decoder gives U+FFED at F9 FE, so this one position checks only that the
                // plain table has the expected U+2593.
                if (lead == 0xF9 && trail == 0xFE) {
                    EXPECT_EQ(from_utf32(theirs), 0x2593u);
                } else {
                    EXPECT_EQ(c, from_utf32(theirs)) << std::hex << lead << trail;
                }
            }
            const uint32_t code = lead << 8 | trail;
            // A position that iconv refuses is expected as 0, the same value that marks it in the
            // difference table.
            uint32_t expected = hkscs.run(form, &theirs) ? from_utf32(theirs) : 0;
            if (theirs.size() > 4) expected = 0xFFFFFFFF;  // two code points
            bool listed = false;
            for (const Big5Difference& d : kHkscsDifferences) {
                if (d.form == code) {
                    listed = true;
                    EXPECT_EQ(c, d.ours);
                    EXPECT_EQ(expected, d.theirs) << std::hex << code;
                }
            }
            // A listed position has already had both of its values checked in the loop above. The
            // final count of 20 equals the number of table rows, so a row that is never reached
            // makes the test fail.
            if (listed) {
                ++differences;
            } else if (expected != 0xFFFFFFFF) {
                ++hkscs_checked;
                EXPECT_EQ(c, expected) << std::hex << code;
            }
        }
    }
    // There are 126 leads with 189 trails each, or 23814 well-formed pairs, and 19720 of them
    // decode to a character. The private-use count is part of that number.
    EXPECT_EQ(mapped, 19720);
    EXPECT_EQ(pua, 3126);
    EXPECT_EQ(differences, 20);
    EXPECT_GT(plain_checked, 13000);
    EXPECT_GT(hkscs_checked, 16000);
}

TEST(Big5, EncodingsDecodeBackExceptTheFallbacks) {
    // These 14 code points are encoded as a similar character, so decoding gives that character
    // instead. U+00A2 becomes A2 46, which decodes to U+FFE0.
    const std::set<uint32_t> fallbacks = {0xA1, 0xA6, 0xA9, 0xAA, 0xAE, 0xC0, 0xC1,
                                          0xC2, 0xC3, 0xC4, 0xC5, 0xA2, 0xA3, 0xA5};
    int encoded_bmp = 0, plane2 = 0;
    for (uint32_t c = 0x80; c <= 0x2FFFF; ++c) {
        const std::string form = encoded(T_UnicodeToBIG5, c);
        // An empty form means that BIG5 has no place for the code point. The totals after the loop
        // keep such gaps from growing unnoticed.
        if (form.empty()) continue;
        Exact text(form);
        uint32_t length = 0;
        const uint32_t back = T_BIG5ToUnicode(text.get(), &length);
        EXPECT_EQ(length, form.size());
        if (c >= 0x20000) {
            ++plane2;
            // A plane 2 character can be encoded, but its position decodes to a private-use code
            // point, so these never make a round trip.
            EXPECT_TRUE(is_pua(back)) << std::hex << c;
        } else {
            ++encoded_bmp;
            // The comparison works both ways: an ordinary code point must come back, and a
            // fallback must not.
            EXPECT_EQ(back == c, fallbacks.count(c) == 0) << std::hex << c;
        }
    }
    EXPECT_EQ(encoded_bmp, 19724);
    EXPECT_EQ(plane2, 1651);
}

TEST(Big5, PublishedRowsAndEdges) {
    // For a row with decodes_back false the decoder must still consume the whole form. U+00C3 is
    // written as the single byte 0x41 and reads back as "A".
    struct Row {
        uint32_t code_point;
        const char* form;
        bool decodes_back;
    } rows[] = {
        {0xEEB8, "\x81\x40", true},  {0xE000, "\xFA\x40", true},  {0x2460, "\xC6\xA1", true},
        {0x0080, "\x80", true},      {0xF8F8, "\xFF", true},      {0xE5E5, "\x92\xC2", true},
        {0x25A1, "\xA1\xBC", true},  {0x3000, "\xA1\x40", true},  {0x5341, "\xA4\x51", true},
        {0x5345, "\xA4\xCA", true},  {0x2550, "\xF9\xF9", true},  {0xFFED, "\xF9\xFE", true},
        {0x00A1, "\x21", false},     {0x00A6, "\x7C", false},     {0x00C3, "\x41", false},
        {0x00A2, "\xA2\x46", false}, {0x00A3, "\xA2\x47", false}, {0x00A5, "\xA2\x44", false},
        {0x4E2D, "\xA4\xA4", true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(encoded(T_UnicodeToBIG5, row.code_point), row.form) << std::hex << row.code_point;
        uint32_t length = 0;
        EXPECT_EQ(T_BIG5ToUnicode(row.form, &length) == row.code_point, row.decodes_back);
        EXPECT_EQ(length, std::strlen(row.form));
    }
    // U+2593 has no form here because the position F9 FE belongs to U+FFED.
    for (uint32_t c : {0x0u, 0x0E01u, 0x10000u, 0xD800u, 0xDFFFu, 0x2593u, 0x30000u, 0x110000u}) {
        EXPECT_EQ(encoded(T_UnicodeToBIG5, c), "") << std::hex << c;
    }
    // A lone lead byte, then a trail on each outer side of the two valid ranges 0x40 to 0x7E and
    // 0x81 to 0xFE, including both values in the gap between them.
    for (const char* form : {"\x81", "\xA4", "\xA4\x3F", "\xA4\x7F", "\xA4\x80", "\xA4\xFF"}) {
        Exact text(form);
        EXPECT_EQ(T_BIG5ToUnicode(text.get(), nullptr), 0u);
    }
}

TEST(Utf8, EveryCodePointAgreesWithIconv) {
    Iconv to_utf8("UTF-8", "UTF-32LE");
    ASSERT_TRUE(to_utf8.ok());
    for (uint32_t c = 1; c <= 0x10FFFF; ++c) {
        const std::string form = encoded(T_UnicodeToUTF8, c);
        // iconv refuses surrogates, while this encoder writes each as an ordinary three-byte
        // sequence. For them the size and the decoding back are checked instead.
        if (c < 0xD800 || c > 0xDFFF) {
            std::string theirs;
            ASSERT_TRUE(to_utf8.run(utf32(c), &theirs));
            ASSERT_EQ(form, theirs) << std::hex << c;
        } else {
            ASSERT_EQ(form.size(), 3u);
        }
        uint32_t length = 0;
        ASSERT_EQ(T_UTF8ToUnicode(form.c_str(), &length), c);
        ASSERT_EQ(length, form.size());
    }
    EXPECT_EQ(encoded(T_UnicodeToUTF8, 0xD800), "\xED\xA0\x80");
    EXPECT_EQ(encoded(T_UnicodeToUTF8, 0x110000), "");
}

TEST(Utf8, EveryTwoByteInputDecodesAsIconv) {
    Iconv from_utf8("UTF-32LE", "UTF-8");
    for (uint32_t b1 = 0x80; b1 <= 0xFF; ++b1) {
        for (uint32_t b2 = 0x01; b2 <= 0xFF; ++b2) {
            const char form[3] = {static_cast<char>(b1), static_cast<char>(b2), 0};
            std::string theirs;
            // Input refused by iconv is expected to decode to 0. That covers stray continuation
            // bytes, overlong leads and longer sequences cut short after two bytes.
            const uint32_t want = from_utf8.run(form, &theirs) ? from_utf32(theirs) : 0;
            Exact text(form);
            uint32_t length = 0;
            const uint32_t c = T_UTF8ToUnicode(text.get(), &length);
            ASSERT_EQ(c, want) << std::hex << b1 << ' ' << b2;
            if (c != 0) {
                ASSERT_EQ(length, 2u);
            }
        }
    }
}

TEST(Utf8, SurrogatesOverlongsAndBounds) {
    // The rows include overlong forms just under each length's minimum, such as E0 9F BF for
    // 0x7FF, and values above 0x10FFFF. A high surrogate followed by a low one is joined into a
    // single character of six bytes: 0xDBFF with 0xDFFF gives 0x10000 + (0x3FF << 10) + 0x3FF =
    // 0x10FFFF. If the second half is missing, cut short or another high surrogate, the first is
    // returned alone with length 3.
    struct Case {
        const char* text;
        uint32_t code_point;
        uint32_t length;  // checked when a character results
    } cases[] = {
        {"\xC0\x80", 0, 0},
        {"\xC1\xBF", 0, 0},
        {"\xE0\x80\x80", 0, 0},
        {"\xE0\x9F\xBF", 0, 0},
        {"\xE0\xA0\x80", 0x800, 3},
        {"\xF0\x8F\xBF\xBF", 0, 0},
        {"\xF0\x90\x80\x80", 0x10000, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"\xF4\x90\x80\x80", 0, 0},
        {"\xF5\x80\x80\x80", 0, 0},
        {"\xFF", 0, 0},
        {"\x80", 0, 0},
        {"\xED\xA0\x80\xED\xB0\x80", 0x10000, 6},
        {"\xED\xAF\xBF\xED\xBF\xBF", 0x10FFFF, 6},
        {"\xED\xA0\x80\x41", 0xD800, 3},
        {"\xED\xA0\x80\xED\xA0\x80", 0xD800, 3},
        {"\xED\xA0\x80\xED\xB0", 0xD800, 3},
        {"\xED\xB0\x80", 0xDC00, 3},
        {"\xED\xA0\x80", 0xD800, 3},
        {"\xE4\xB8\xAD", 0x4E2D, 3},
        {"\xE4\xB8", 0, 0},
        {"\xF0\x90\x80", 0, 0},
        {"\xC3", 0, 0},
        {"A", 0x41, 1},
    };
    for (const Case& c : cases) {
        Exact text(c.text);
        uint32_t length = 99;
        EXPECT_EQ(T_UTF8ToUnicode(text.get(), &length), c.code_point) << c.text;
        if (c.code_point != 0) {
            EXPECT_EQ(length, c.length) << c.text;
        }
    }
}

TEST(Local, DispatchesByCharset) {
    // Charset 0 maps a code point to the byte of the same value, so 0xFF works and 0x100 has no
    // form. The values 4, 1001 and 1252 have no codec here and give nothing even for "A".
    struct Case {
        uint32_t code_point;
        uint32_t charset;
        const char* form;
    } cases[] = {
        {0x41, 0, "A"},
        {0xFF, 0, "\xFF"},
        {0x100, 0, ""},
        {0, 0, ""},
        {0x4E2D, 1, "\xD6\xD0"},
        {0x4E2D, 2, "\xA4\xA4"},
        {0x4E2D, 3, "\xE4\xB8\xAD"},
        {0x41, 4, ""},
        {0x41, 1001, ""},
        {0x41, 1252, ""},
    };
    for (const Case& c : cases) {
        // The buffer starts non-empty, so the comparison with "" shows that a refusal also writes
        // the NUL.
        char out[8] = "zzzz";
        EXPECT_EQ(T_UnicodeToLocal(c.code_point, out, c.charset), packed(c.form));
        EXPECT_STREQ(out, c.form);
    }
    // An unsupported charset sets the length to 0, while an empty string sets it to 1. A caller
    // that advances by the length would not move in the first case.
    struct Back {
        const char* text;
        uint32_t charset;
        uint32_t code_point;
        uint32_t length;
    } backs[] = {
        {"\xD6\xD0", 1, 0x4E2D, 2},
        {"\xA4\xA4", 2, 0x4E2D, 2},
        {"\xE4\xB8\xAD", 3, 0x4E2D, 3},
        {"\xE4\xB8\xAD", 0, 0xE4, 1},
        {"", 0, 0, 1},
        {"A", 1252, 0, 0},
        {"A", 7, 0, 0},
    };
    for (const Back& b : backs) {
        uint32_t length = 99;
        EXPECT_EQ(T_LocalToUnicode(b.text, &length, b.charset), b.code_point);
        EXPECT_EQ(length, b.length);
    }
}

TEST(Sequence, EveryGbAndBig5FormIsNumberedDenselyAndBack) {
    char out[8];
    // Numbers below 256 stand for single bytes, so the first two-byte form gets 256.
    uint32_t expected = 256, length = 0;
    for (uint32_t lead = 0x81; lead <= 0xFE; ++lead) {
        for (uint32_t trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail == 0x7F) continue;
            const char form[3] = {static_cast<char>(lead), static_cast<char>(trail), 0};
            ASSERT_EQ(T_CodeToSequence(form, &length, 1), expected);
            ASSERT_EQ(length, 2u);
            ASSERT_EQ(T_SequenceToCode(expected, out, 1), lead << 8 | trail);
            ++expected;
        }
    }
    // 126 leads with 190 trails make 23940 two-byte forms, and 256 + 23940 = 24196, where the
    // four-byte forms begin. Numbers depend on the bytes alone, so forms without a character are
    // numbered as well.
    ASSERT_EQ(expected, 24196u);
    for (uint32_t b1 = 0x81; b1 <= 0xFE; ++b1) {
        for (uint32_t b2 = '0'; b2 <= '9'; ++b2) {
            for (uint32_t b3 = 0x81; b3 <= 0xFE; ++b3) {
                for (uint32_t b4 = '0'; b4 <= '9'; ++b4) {
                    const char form[5] = {static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(b3),
                                          static_cast<char>(b4), 0};
                    ASSERT_EQ(T_CodeToSequence(form, &length, 1), expected);
                    ASSERT_EQ(T_SequenceToCode(expected, out, 1), b1 << 24 | b2 << 16 | b3 << 8 | b4);
                    ++expected;
                }
            }
        }
    }
    // The counter is now one past the last four-byte form, and that number must give 0 and an
    // empty string.
    EXPECT_EQ(T_SequenceToCode(expected, out, 1), 0u);
    EXPECT_STREQ(out, "");
    expected = 256;
    for (uint32_t lead = 0x81; lead <= 0xFE; ++lead) {
        for (uint32_t trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail > 0x7E && trail < 0x81) continue;
            const char form[3] = {static_cast<char>(lead), static_cast<char>(trail), 0};
            ASSERT_EQ(T_CodeToSequence(form, &length, 2), expected);
            ASSERT_EQ(length, 2u);
            ASSERT_EQ(T_SequenceToCode(expected, out, 2), lead << 8 | trail);
            ++expected;
        }
    }
    // BIG5 has 189 trails for each lead because 0x7F and 0x80 are both skipped: 126 * 189 + 256 =
    // 24070.
    EXPECT_EQ(expected, 24070u);
    EXPECT_EQ(T_SequenceToCode(expected, out, 2), 0u);
}

TEST(Sequence, UnicodeNumbersAndEdges) {
    char out[8];
    uint32_t length = 0;
    for (uint32_t c = 0x80; c <= 0x10FFFF; c += 7) {
        const std::string form = encoded(T_UnicodeToUTF8, c);
        // In UTF-8 the number is the code point plus 128, which puts 0x80 at 256, directly after
        // the single bytes.
        ASSERT_EQ(T_CodeToSequence(form.c_str(), &length, 3), c + 128);
        ASSERT_EQ(T_SequenceToCode(c + 128, out, 3), packed(form));
    }
    // Bytes that do not begin a well-formed character count as one byte with its own value, so C0
    // 80 gives 0xC0 with length 1. For A1 40 in BIG5 the lead is 32 places after 0x81, which gives
    // 256 + 32 * 189. Charsets 0 and 1252 go byte by byte.
    struct Case {
        const char* text;
        uint32_t charset;
        uint32_t sequence;
        uint32_t length;
    } cases[] = {
        {"\xFF", 3, 255, 1},
        {"\xE4\xB8\xAD", 3, 0x4E2D + 128, 3},
        {"\xC0\x80", 3, 0xC0, 1},
        {"\xED\xA0\x80\xED\xB0\x80", 3, 0x10000 + 128, 6},
        {"A", 3, 0x41, 1},
        {"\x81\x40", 1, 256, 2},
        {"\xFE\xFE", 1, 24195, 2},
        {"\x81\x30\x81\x30", 1, 24196, 4},
        {"\x81\x7F", 1, 0x81, 1},
        {"\x81", 1, 0x81, 1},
        {"\x80\x40", 1, 0x80, 1},
        {"\xA1\x40", 2, 256 + 32 * 189, 2},
        {"\xA1\x80", 2, 0xA1, 1},
        {"\xFF", 2, 0xFF, 1},
        {"\xD6\xD0", 0, 0xD6, 1},
        {"\xD6\xD0", 1252, 0xD6, 1},
        {"", 1, 0, 1},
    };
    for (const Case& c : cases) {
        Exact text(c.text);
        EXPECT_EQ(T_CodeToSequence(text.get(), &length, c.charset), c.sequence) << c.text;
        EXPECT_EQ(length, c.length) << c.text;
    }
    // Numbers 1 to 255 map to the same byte whatever the charset, even for values such as 99 that
    // have no codec.
    for (uint32_t charset : {0u, 1u, 2u, 3u, 1252u, 99u}) {
        for (uint32_t n = 1; n < 256; ++n) {
            ASSERT_EQ(T_SequenceToCode(n, out, charset), n);
            ASSERT_EQ(static_cast<unsigned char>(out[0]), n);
            ASSERT_EQ(out[1], '\0');
        }
    }
    EXPECT_EQ(T_SequenceToCode(300, out, 0), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(T_SequenceToCode(0x110000 + 128, out, 3), 0u);
}

std::string last_prompt() { return T_GetLastErrorPrompt(nullptr, 0); }

TEST(Settings, LocaleCharsetProcessWideAndPerThread) {
    // The second argument 1 sets the value for the process, and 0 sets it for the calling thread.
    // With 0 stored, T_LocaleCharset(0) answers 1 while T_LocaleCharset(1) shows the stored 0.
    ASSERT_EQ(T_AssignCharset(0, 1), 1);
    EXPECT_EQ(T_LocaleCharset(0), 1u);
    EXPECT_EQ(T_LocaleCharset(1), 0u);
    ASSERT_EQ(T_AssignCharset(2, 1), 1);
    EXPECT_EQ(T_LocaleCharset(0), 2u);

    uint32_t seen_override = 0, seen_after_reset = 0;
    std::thread other([&] {
        EXPECT_EQ(T_AssignCharset(3, 0), 1);
        seen_override = T_LocaleCharset(1);
        // Assigning 0 for the thread removes its override, so the next read gives the process-wide
        // 2 again.
        EXPECT_EQ(T_AssignCharset(0, 0), 1);
        seen_after_reset = T_LocaleCharset(1);
    });
    other.join();
    EXPECT_EQ(seen_override, 3u);
    EXPECT_EQ(seen_after_reset, 2u);
    EXPECT_EQ(T_LocaleCharset(1), 2u);
    // An override left in place ends with its thread; later threads read the process-wide value.
    for (int round = 0; round < 8; ++round) {
        uint32_t seen_by_next = 0;
        // The first thread is joined before the second starts, so the later one may reuse its
        // resources and would then show an override that had been left behind.
        std::thread([] { EXPECT_EQ(T_AssignCharset(3, 0), 1); }).join();
        std::thread([&] { seen_by_next = T_LocaleCharset(1); }).join();
        EXPECT_EQ(seen_by_next, 2u);
    }

    ASSERT_EQ(T_AssignCharset(1, 0), 1);
    EXPECT_EQ(T_LocaleCharset(1), 1u);
    ASSERT_EQ(T_AssignCharset(3, 1), 1);
    EXPECT_EQ(T_LocaleCharset(1), 1u);  // the override still wins
    ASSERT_EQ(T_AssignCharset(0, 0), 1);
    EXPECT_EQ(T_LocaleCharset(1), 3u);
    // Puts the process-wide value back to 0, because the setting outlives this test.
    ASSERT_EQ(T_AssignCharset(0, 1), 1);
}

TEST(Settings, RefusedValuesRecordMarkErrors) {
    struct Case {
        bool path;
        uint32_t charset;
        const char* mark;
    } cases[] = {
        {false, 4, "#300"},   {false, 1001, "#300"}, {false, 0xFFFFFFFF, "#300"},
        {true, 0, "#301"},    {true, 4, "#301"},     {true, 1012, "#301"},
        {true, 1017, "#301"}, {true, 1249, "#301"},  {true, 1259, "#301"},
    };
    // Both settings get known values first, so that the checks after the loop can show that a
    // refused call changes neither.
    ASSERT_EQ(T_AssignCharset(3, 1), 1);
    ASSERT_EQ(T_SetPathPanCharset(1252, 1), 1);
    for (const Case& c : cases) {
        T_ClearError();
        EXPECT_EQ(c.path ? T_SetPathPanCharset(c.charset, 1) : T_AssignCharset(c.charset, 1), 0);
        EXPECT_EQ(T_GetLastError(), 17400u);
        const std::string prompt = last_prompt();
        EXPECT_NE(prompt.find(c.mark), std::string::npos) << prompt;
        EXPECT_NE(prompt.find("@charset}"), std::string::npos) << prompt;
    }
    EXPECT_EQ(T_LocaleCharset(1), 3u);
    EXPECT_EQ(T_GetPathPanCharset(0), 1252u);
    // These are the accepted values and range ends for the path charset. 1012 lies in a gap
    // between 1011 and 1013, and 0 is refused here although T_AssignCharset takes it as a reset.
    for (uint32_t charset : {1u, 2u, 3u, 1001u, 1011u, 1013u, 1016u, 1250u, 1258u}) {
        EXPECT_EQ(T_SetPathPanCharset(charset, 1), 1);
        EXPECT_EQ(T_GetPathPanCharset(0), charset);
    }
    ASSERT_EQ(T_AssignCharset(0, 1), 1);
}

// The path charset comes from the locale's codeset first, then from its language.
TEST(Settings, PathCharsetFromTheEnvironment) {
    // A null pointer means the variable is unset, while "" sets it to an empty value. The "ar_EG"
    // row shows that an empty LC_ALL is passed over in favour of LANG.
    struct Case {
        const char* lc_all;
        const char* lang;
        uint32_t fresh;  // 0: an unlisted language
    } cases[] = {
        {"zh_CN.UTF-8", nullptr, 3},
        {"zh_CN.GB18030", nullptr, 1},
        {"zh_CN.gbk", nullptr, 1},
        {"zh_CN", nullptr, 1},
        {"zh_SG", nullptr, 1},
        {"zh_TW.Big5", nullptr, 2},
        {"zh_HK.BIG5-HKSCS", nullptr, 2},
        {"zh_HK", nullptr, 2},
        {"de_DE@euro", nullptr, 1001},
        {"de_DE.ISO-8859-15@euro", nullptr, 1015},
        {"pl_PL.ISO8859-2", nullptr, 1002},
        {"ru_RU.CP1251", nullptr, 1251},
        {"ru_RU", nullptr, 1251},
        {"en_US", nullptr, 1252},
        {"en_GB.utf8", nullptr, 3},
        {"es_AR", nullptr, 1001},
        {"es_XX", nullptr, 1001},
        {"sr_RS@latin", nullptr, 1005},
        {"th_TH", nullptr, 1011},
        {"vi_VN", nullptr, 1258},
        {"ja_JP", nullptr, 0},
        {"ja_JP.eucJP", nullptr, 0},
        {"C", nullptr, 0},
        {"", "ar_EG", 1256},
        {nullptr, "he_IL", 1255},
        {nullptr, nullptr, 0},
    };
    const char* saved_ctype = std::getenv("LC_CTYPE");
    // The value is copied because the pointer from getenv may no longer be valid once the
    // environment changes.
    const std::string ctype = saved_ctype != nullptr ? saved_ctype : "";
    // LC_CTYPE ranks between LC_ALL and LANG, so a value from the caller's environment would
    // decide the rows that rely on LANG.
    unsetenv("LC_CTYPE");
    for (const Case& c : cases) {
        if (c.lc_all != nullptr) {
            setenv("LC_ALL", c.lc_all, 1);
        } else {
            unsetenv("LC_ALL");
        }
        if (c.lang != nullptr) {
            setenv("LANG", c.lang, 1);
        } else {
            unsetenv("LANG");
        }
        EXPECT_EQ(T_GetPathPanCharset(1), c.fresh) << (c.lc_all ? c.lc_all : "") << (c.lang ? c.lang : "");
        // No row expects 1250, so reading it back can only come from the stored value and not from
        // the environment.
        ASSERT_EQ(T_SetPathPanCharset(1250, 1), 1);
        EXPECT_EQ(T_GetPathPanCharset(0), 1250u);  // a stored value is not worked out again
        if (c.fresh != 0) {
            EXPECT_EQ(T_GetPathPanCharset(1), c.fresh);
        }
        // A fresh read that finds a charset also replaces the stored one. For an unlisted language
        // no fresh read has followed the assignment, so 1250 is still there.
        EXPECT_EQ(T_GetPathPanCharset(0), c.fresh != 0 ? c.fresh : 1250u);
    }
    if (saved_ctype != nullptr) setenv("LC_CTYPE", ctype.c_str(), 1);
}

TEST(Settings, PathCharsetOverridesArePerThread) {
    ASSERT_EQ(T_SetPathPanCharset(1252, 1), 1);
    uint32_t seen = 0, seen_fresh = 0;
    std::thread other([&] {
        EXPECT_EQ(T_SetPathPanCharset(1005, 0), 1);
        seen = T_GetPathPanCharset(0);
    });
    // The join comes before the reads of the captured variable, so the thread's write is complete
    // and visible here.
    other.join();
    EXPECT_EQ(seen, 1005u);
    EXPECT_EQ(T_GetPathPanCharset(0), 1252u);
    std::thread fresh([&] {
        EXPECT_EQ(T_SetPathPanCharset(1005, 0), 1);
        // The environment belongs to the whole process, and the main thread is waiting in join
        // while it is changed.
        setenv("LC_ALL", "zh_CN.UTF-8", 1);
        seen_fresh = T_GetPathPanCharset(1);  // a fresh read gives the process-wide value
    });
    fresh.join();
    EXPECT_EQ(seen_fresh, 3u);
}

}  // namespace
