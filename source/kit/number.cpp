// Number parsing and formatting: ASCII integers, numbers written with script digits or Chinese
// numerals (with the units ten to hundred million and a decimal point), key = value pairs of a
// line, and 64-bit integers written as text.
//
// Every scan is bounded by the caller's length (a negative length is measured once with strlen);
// a multi-byte character near the end of the length is looked at through a NUL-padded copy, so
// neither the character step, the decoder nor the classification reads past the length. Numerals are
// identified by their sequence number in the charset, looked up in a small hash table per charset
// that is built at compile time. Nothing here allocates or records an error: a 0, -1 or -2 result
// is the whole report, and every function is reentrant.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "charset_internal.h"
#include "qavkit.h"

namespace kit {

// The character step and byte classes of the charset module.
using cs::bytes_left;
using cs::char_step;
using cs::is_ascii_blank;
using cs::is_digit;
using cs::kUnbounded;
namespace {

using Byte = unsigned char;

const Byte* bytes(const char* p) { return reinterpret_cast<const Byte*>(p); }

// The largest number T_GetGeneralValue reads: 2^50 - 1 is exact in a double together with a
// fraction of a few digits. Parts saturate just above it, so that no sum or product overflows and
// a saturated part still reads as over the limit.
constexpr uint64_t kLimit = (uint64_t{1} << 50) - 1;
constexpr uint64_t kOver = kLimit + 1;

uint64_t add_sat(uint64_t a, uint64_t b) { return std::min(a + b, kOver); }  // both <= kOver
uint64_t mul_sat(uint64_t a, uint64_t b) { return b != 0 && a > kOver / b ? kOver : std::min(a * b, kOver); }

// ---- numeral symbols ----
// A numeral is reported as "0" plus its value for the digits, and the ASCII characters after "9"
// for the units, in the order of their size.
constexpr char kTen = ':';
constexpr char kHundred = ';';
constexpr char kThousand = '<';
constexpr char kTenThousand = '=';
constexpr char kHundredMillion = '>';

bool is_unit(char symbol) { return symbol >= kTen && symbol <= kHundredMillion; }

// One row per numeral character: its code point and symbol, and its sequence numbers in GB18030
// and BIG5 (0 where BIG5 has no form). In UTF-8 a sequence number is the code point plus 128. The
// first thirty rows are the common and the formal forms of every symbol, the last seven their
// variants. numbers_test checks every row against the codecs.
struct Numeral {
    uint32_t code_point;
    char symbol;
    uint32_t gb18030;
    uint32_t big5;
};
constexpr Numeral kNumerals[] = {
    {0x25CB, '0', 6511, 6417},
    {0x96F6, '0', 12578, 10891},
    {0x4E00, '1', 15768, 6871},
    {0x58F9, '1', 15769, 9892},
    {0x4E8C, '2', 10515, 6878},
    {0x8D30, '2', 10612, 0},
    {0x4E09, '3', 13934, 6891},
    {0x53C1, '3', 13935, 23285},
    {0x56DB, '4', 14447, 7120},
    {0x8086, '4', 14444, 10705},
    {0x4E94, '5', 15050, 6978},
    {0x4F0D, '5', 15054, 7232},
    {0x516D, '6', 12600, 6992},
    {0x9646, '6', 12730, 0},
    {0x4E03, '7', 13524, 6874},
    {0x67D2, '7', 13527, 8428},
    {0x516B, '8', 9324, 6882},
    {0x634C, '8', 9319, 8890},
    {0x4E5D, '9', 11978, 6876},
    {0x7396, '9', 11974, 7667},
    {0x5341, kTen, 14235, 6888},
    {0x62FE, kTen, 14237, 8385},
    {0x767E, kHundred, 9338, 7385},
    {0x4F70, kHundred, 9340, 7774},
    {0x5343, kThousand, 13658, 6907},
    {0x4EDF, kThousand, 13661, 7093},
    {0x4E07, kTenThousand, 14873, 13869},
    {0x842C, kTenThousand, 13784, 10672},
    {0x4EBF, kHundredMillion, 15799, 1912},
    {0x5104, kHundredMillion, 696, 11397},
    {0x5F0C, '1', 2963, 3691},
    {0x5F0D, '2', 2964, 23509},
    {0x5F10, '2', 2966, 0},
    {0x8CB3, '2', 16981, 10285},
    {0x8CAE, '2', 16976, 0},
    {0x5F0E, '3', 2965, 3692},
    {0x9678, '6', 20286, 9816},
};
constexpr size_t kNumeralCount = sizeof kNumerals / sizeof kNumerals[0];

// The Chinese decimal point: U+70B9 in GB18030 and UTF-8 text, U+9EDE in BIG5 text.
constexpr uint32_t kPointSequence[3] = {10298, 12550, 0x70B9 + 128};

constexpr uint32_t sequence_in(const Numeral& n, uint32_t charset) {
    return charset == cs::kGB18030 ? n.gb18030 : charset == cs::kBIG5 ? n.big5 : n.code_point + 128;
}

// Each charset's numerals in a small open-addressed hash table of their sequence numbers, built at
// compile time: a lookup is one multiplication and, for nearly every character, one probe.
constexpr uint32_t kSlotBits = 7;
constexpr uint32_t kSlots = 1u << kSlotBits;
static_assert(kNumeralCount * 2 < kSlots);

struct Slot {
    uint32_t sequence;  // 0: empty (no numeral has sequence number 0)
    char symbol;
};
struct NumeralTable {
    Slot slots[kSlots];
};

constexpr uint32_t slot_of(uint32_t sequence) { return (sequence * 0x9E3779B1u) >> (32 - kSlotBits); }

constexpr NumeralTable make_table(uint32_t charset) {
    NumeralTable t{};
    for (const Numeral& n : kNumerals) {
        const uint32_t s = sequence_in(n, charset);
        if (s == 0) continue;
        uint32_t i = slot_of(s);
        while (t.slots[i].sequence != 0) i = (i + 1) % kSlots;
        t.slots[i] = {s, n.symbol};
    }
    return t;
}
constexpr NumeralTable kTables[3] = {make_table(cs::kGB18030), make_table(cs::kBIG5), make_table(cs::kUTF8)};

inline char numeral_symbol(uint32_t sequence, uint32_t charset) {
    const Slot* slots = kTables[charset - 1].slots;
    for (uint32_t i = slot_of(sequence);; i = (i + 1) % kSlots) {
        if (slots[i].sequence == sequence) return slots[i].symbol;
        if (slots[i].sequence == 0) return '\0';
    }
}

// ---- characters of the text ----
// A multi-byte character is looked at where it stands when eight bytes remain before the length
// (the codecs read at most seven: a high surrogate and the form after it, to see whether they
// pair); nearer the end it is copied with NUL padding, so that neither the step, the decoder nor
// the classification functions (which read to a NUL) see a byte past the length.
constexpr size_t kDirectBytes = 8;

// The character's sequence number and byte length come from one call into the charset module;
// a length of 1 is a byte that begins no well-formed multi-byte character.
struct Char {
    const Byte* at;
    uint32_t step;      // 0: not a well-formed multi-byte character
    uint32_t sequence;  // the character's sequence number in its charset
    Byte padded[kDirectBytes + 1];

    [[gnu::always_inline]] Char(const Byte* p, size_t left, uint32_t charset) : at(p) {
        if (left < kDirectBytes) {
            std::memset(padded, 0, sizeof padded);
            std::memcpy(padded, p, left);
            at = padded;
        }
        uint32_t length = 0;
        sequence = cs::code_to_sequence(at, &length, charset);
        step = length >= 2 ? length : 0;
    }
    Char(const Char&) = delete;
    Char& operator=(const Char&) = delete;
    const char* text() const { return reinterpret_cast<const char*>(at); }
};

// The byte length of the blank at p, 0 for none: ASCII white space, and with a multi-byte charset
// the characters that T_IsBlank accepts. The classification functions give the length of what
// they accept, as a numeral's comes from its sequence number.
uint32_t blank_at(const Byte* p, size_t left, uint32_t charset, bool multi) {
    if (p[0] < 0x80) return is_ascii_blank(p[0]) ? 1 : 0;
    if (!multi) return 0;
    const Char c(p, left, charset);
    return T_IsBlank(c.text(), charset);
}

size_t skip_blanks(const Byte* t, size_t i, size_t n, uint32_t charset, bool multi) {
    while (i < n) {
        const uint32_t k = blank_at(t + i, n - i, charset, multi);
        if (k == 0) break;
        i += k;
    }
    return i;
}

// The numeral symbol of the character at p ("0".."9" for a digit, ":"..">" for a unit), 0 for none;
// *step receives its byte length.
[[gnu::always_inline]] inline char symbol_at(const Byte* p, size_t left, uint32_t charset, bool multi,
                                             uint32_t* step) {
    *step = 1;
    if (p[0] < 0x80) return is_digit(p[0]) ? static_cast<char>(p[0]) : '\0';
    if (!multi) return '\0';
    const Char c(p, left, charset);
    if (c.step != 0) {
        const char symbol = numeral_symbol(c.sequence, charset);
        if (symbol != '\0') {
            *step = c.step;
            return symbol;
        }
    }
    char digit = '\0';
    const uint32_t n = T_IsDigital(c.text(), charset, &digit, nullptr);
    if (n == 0) return '\0';
    *step = n;
    return digit;
}

// The byte length of a decimal point at p, 0 for none.
uint32_t point_at(const Byte* p, size_t left, uint32_t charset, bool multi) {
    if (p[0] < 0x80) return p[0] == '.' ? 1 : 0;
    if (!multi) return 0;
    const Char c(p, left, charset);
    const uint32_t dot = T_IsDigitDot(c.text(), charset, nullptr);
    if (dot != 0) return dot;
    return c.step != 0 && c.sequence == kPointSequence[charset - 1] ? c.step : 0;
}

// ---- the integer part ----
// The parts of a number being read: the digit run, the tens, hundreds and thousands of the current
// group, and the ten-thousands and hundred-millions parts. A digit string without units reads as
// its decimal value (一二三 is 123), the units multiply the run before them (三百 is 300, a lone
// ten is 10), and ten thousand and hundred million close a group.
struct Integer {
    uint64_t run = 0, tens = 0, hundreds = 0, thousands = 0, ten_thousands = 0, hundred_millions = 0;
    char previous = '\0';
    bool digit = false;  // a digit or a ten (which stands for one ten) was read

    uint64_t group() const { return add_sat(add_sat(run, tens), add_sat(hundreds, thousands)); }
    uint64_t total() const { return add_sat(add_sat(group(), ten_thousands), hundred_millions); }
    bool after_digit_1_to_9() const { return previous >= '1' && previous <= '9'; }

    // Takes one symbol; false when the numeral is malformed.
    bool take(char symbol) {
        if (!step(symbol)) return false;
        previous = symbol;
        return run <= kLimit;
    }

  private:
    bool step(char symbol) {
        switch (symbol) {
            case kTen:
                if (previous == '0' || is_unit(previous) || run > 9) return false;
                tens = add_sat(tens, 10 * (run != 0 ? run : 1));
                run = 0;
                digit = true;
                return true;
            case kHundred:
                if (tens != 0 || !after_digit_1_to_9() || run > 9) return false;
                hundreds = add_sat(hundreds, 100 * run);
                run = 0;
                return true;
            case kThousand:
                if (hundreds != 0 || tens != 0 || !after_digit_1_to_9() || run > 9) return false;
                thousands = add_sat(thousands, 1000 * run);
                run = 0;
                return true;
            case kTenThousand: {
                uint64_t value = group();
                if (previous == kTenThousand)
                    value = add_sat(value, ten_thousands);  // a doubled ten thousand multiplies again
                else if (ten_thousands != 0 || previous == kHundredMillion)
                    return false;
                ten_thousands = mul_sat(value, 10000);
                run = tens = hundreds = thousands = 0;
                return true;
            }
            case kHundredMillion: {
                uint64_t value = add_sat(group(), ten_thousands);
                if (previous == kHundredMillion)
                    value = add_sat(value, hundred_millions);
                else if (hundred_millions != 0)
                    return false;
                hundred_millions = mul_sat(value, 100000000);
                run = tens = hundreds = thousands = ten_thousands = 0;
                return true;
            }
            default: {
                const auto d = static_cast<uint64_t>(symbol - '0');
                if ((tens != 0 && run != 0) || (d == 0 && previous == kTen)) return false;
                run = add_sat(mul_sat(run, 10), d);
                digit = true;
                return true;
            }
        }
    }
};

// ---- the fraction ----
// Digits after the point: up to 19 significant digits are kept exactly, later ones cannot change
// a double. The value is formed once at the end, so that 0.14 reads as the double nearest 0.14.
struct Fraction {
    uint64_t digits = 0;
    int32_t scale = 0;  // decimal places of digits
    int32_t significant = 0;
    bool digit = false;

    void take(uint32_t d) {
        digit = true;
        if (significant >= 19) return;
        if (digits != 0 || d != 0) ++significant;
        digits = digits * 10 + d;
        ++scale;
    }
    double value() const;
};

// The exact powers of ten up to 22 places give the nearest double for the common short fractions.
double Fraction::value() const {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    double v = static_cast<double>(digits) / kPowers[std::min(scale, 22)];
    for (int32_t i = 22; i < scale && v != 0.0; ++i) v /= 10.0;
    // 0.99999999999999999999 rounds to 1.0: the fraction stays below 1.
    return v < 1.0 ? v : 0.99999999999999989;
}

struct Scan {
    const Byte* t;
    size_t n;
    uint32_t charset;
    bool multi;
};

// Reads the fraction after a point at i; false when a unit appears in it. *i moves past it.
bool read_fraction(const Scan& s, size_t* i, Fraction* f) {
    while (*i < s.n) {
        uint32_t step = 1;
        const char symbol = symbol_at(s.t + *i, s.n - *i, s.charset, s.multi, &step);
        if (symbol == '\0') break;
        if (is_unit(symbol)) return false;
        f->take(static_cast<uint32_t>(symbol - '0'));
        *i += step;
    }
    return true;
}

// Writes the decimal digits of v before end and returns where they begin.
char* put_digits(char* end, uint64_t v) {
    do {
        *--end = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return end;
}

}  // namespace
}  // namespace kit

using kit::Byte;
using kit::bytes;

extern "C" {

QAV_API int32_t T_GetGeneralValue(const char* text, int32_t length, uint64_t* integer, double* fraction,
                                  int32_t* end, uint32_t charset) {
    if (end != nullptr) *end = 0;
    if (integer != nullptr) *integer = 0;
    if (fraction != nullptr) *fraction = 0.0;
    const Byte* t = bytes(text != nullptr ? text : "");
    const size_t n = length < 0 ? std::strlen(text != nullptr ? text : "") : static_cast<size_t>(length);
    const bool multi = kit::cs::is_multibyte(charset);
    const kit::Scan s{t, n, charset, multi};
    size_t i = kit::skip_blanks(t, 0, n, charset, multi);
    if (i == n) return 0;

    kit::Integer whole;
    while (i < n) {
        uint32_t step = 1;
        const char symbol = kit::symbol_at(t + i, n - i, charset, multi, &step);
        if (symbol == '\0') break;
        if (!whole.take(symbol)) return 0;
        i += step;
    }
    const uint64_t value = whole.total();
    if (value > kit::kLimit) return 0;
    if (integer != nullptr) *integer = value;

    const size_t after = i;
    i = kit::skip_blanks(t, i, n, charset, multi);
    kit::Fraction part;
    if (fraction != nullptr && i < n && i == after) {
        const uint32_t point = kit::point_at(t + i, n - i, charset, multi);
        if (point != 0) {
            i += point;
            if (!kit::read_fraction(s, &i, &part)) return 0;
            i = kit::skip_blanks(t, i, n, charset, multi);
        }
    }
    if (!whole.digit && !part.digit) return 0;
    if (part.digit) *fraction = part.value();
    if (end != nullptr) *end = static_cast<int32_t>(i);
    return 1;
}

QAV_API int32_t T_GetDigitalValue(const char* text, int32_t length, uint32_t minimum, uint32_t maximum,
                                  uint32_t* value, int32_t* end) {
    if (text == nullptr) return 0;
    const Byte* t = bytes(text);
    const size_t n = length < 0 ? SIZE_MAX : static_cast<size_t>(length);
    size_t i = 0;
    while (i < n && kit::is_ascii_blank(t[i])) ++i;
    if (i == n || !kit::is_digit(t[i])) return 0;
    uint64_t v = 0;
    do {
        v = v * 10 + (t[i] - '0');
        if (v > maximum) return 0;
        ++i;
    } while (i < n && kit::is_digit(t[i]));
    if (v < minimum) return 0;
    while (i < n && kit::is_ascii_blank(t[i])) ++i;
    if (value != nullptr) *value = static_cast<uint32_t>(v);
    if (end != nullptr) *end = static_cast<int32_t>(i);
    return 1;
}

QAV_API int64_t T_DigitizeStr(const char* text) {
    if (text == nullptr) return 0;
    const Byte* t = bytes(text);
    while (kit::is_ascii_blank(*t)) ++t;
    const bool negative = *t == '-';
    if (*t == '-' || *t == '+') ++t;
    uint64_t v = 0;  // unsigned: more digits than 64 bits hold wrap instead of overflowing
    for (; kit::is_digit(*t); ++t) v = v * 10 + (*t - '0');
    return static_cast<int64_t>(negative ? 0 - v : v);
}

QAV_API char* T_SignedStr(void* buffer, int64_t value) {
    if (buffer == nullptr) return nullptr;
    char digits[21];
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    char* first = kit::put_digits(digits + sizeof digits, magnitude);
    if (value < 0) *--first = '-';
    const auto count = static_cast<size_t>(digits + sizeof digits - first);
    auto* out = static_cast<char*>(buffer);
    std::memcpy(out, first, count);
    out[count] = '\0';
    return out;
}

QAV_API char* T_UnsignedStr(void* buffer, uint64_t value) {
    if (buffer == nullptr) return nullptr;
    char digits[20];
    const char* first = kit::put_digits(digits + sizeof digits, value);
    const auto count = static_cast<size_t>(digits + sizeof digits - first);
    auto* out = static_cast<char*>(buffer);
    std::memcpy(out, first, count);
    out[count] = '\0';
    return out;
}

QAV_API int32_t T_GetDigitalStrOffset(const char* text, int32_t length, int32_t* digit_count) {
    if (digit_count != nullptr) *digit_count = 0;
    if (text == nullptr || length == 0 || text[0] == '\0') return -1;
    const int32_t offset = T_GetValidStrOffset(text, length, nullptr);
    if (offset < 0 || digit_count == nullptr) return offset;
    const Byte* t = bytes(text);
    const size_t n = length < 0 ? SIZE_MAX : static_cast<size_t>(length);
    size_t i = static_cast<size_t>(offset);
    while (i < n && kit::is_digit(t[i])) ++i;
    const auto count = static_cast<int32_t>(i - static_cast<size_t>(offset));
    if (count == 0) return -1;
    *digit_count = count;
    return offset;
}

QAV_API int32_t T_GetValueStrOffset(const char* text, int32_t length, const char* key, int32_t* value_length,
                                    uint32_t charset) {
    if (value_length != nullptr) *value_length = 0;
    if (text == nullptr || key == nullptr) return -1;
    const Byte* t = bytes(text);
    const size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    size_t i = 0;
    while (i < n && kit::is_ascii_blank(t[i])) ++i;
    if (i == n || t[i] == 0) return -1;
    const size_t key_length = std::strlen(key);
    if (n - i < key_length || key_length > INT32_MAX) return -1;
    const auto k = static_cast<int32_t>(key_length);
    const int32_t differs =
        charset == 0 ? TSTRNCMPI(text + i, key, key_length) : T_CompareCaseStr(text + i, key, k, charset);
    if (key_length != 0 && differs != 0) return -1;
    i += key_length;
    while (i < n && kit::is_ascii_blank(t[i])) ++i;
    if (i == n || t[i] != '=') return -1;
    ++i;
    while (i < n && kit::is_ascii_blank(t[i])) ++i;
    int32_t trimmed = 0;
    const int32_t at = T_GetValidStrOffset(text + i, static_cast<int32_t>(n - i), &trimmed);
    if (at < 0) return -2;
    if (value_length != nullptr) *value_length = trimmed;
    return static_cast<int32_t>(i) + at;
}

QAV_API char T_ChineseToDigit(const char* text, uint32_t charset) {
    if (text == nullptr || !kit::cs::is_multibyte(charset)) return '\0';
    const Byte* t = bytes(text);
    if (t[0] < 0x80) return '\0';
    const kit::Char c(t, strnlen(text, kit::kDirectBytes), charset);
    return c.step != 0 ? kit::numeral_symbol(c.sequence, charset) : '\0';
}

}  // extern "C"
