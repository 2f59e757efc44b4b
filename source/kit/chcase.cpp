// Case, width and character counting: upper and lower case through the Unicode case table, in
// single characters and in place in whole strings, ASCII and full-width forms, counting
// characters and cutting a text on a character boundary.
//
// Multi-byte characters are decoded and encoded through the charset module's codecs; ASCII is
// decided before any table. The Unicode case mapping here serves the other text modules too
// (chcase_internal.h). The string case functions may grow a character (in GB18030 a
// two-byte small letter can have a four-byte capital): the unread rest of the text is then moved
// once to the end of the caller's buffer, so that the spare room serves every later growth.
#include <cstring>

#include "case_tables.h"
#include "charset_internal.h"
#include "chcase_internal.h"
#include "kit_error.h"
#include "qavkit.h"

// Maps letters between upper and lower case, converts between ASCII and full-width forms, and
// counts or cuts text by whole characters. Both Unicode case functions rest on one table lookup,
// and the character and string conversions each share one worker that takes the direction as a
// flag. Multi-byte text is walked by asking for the step of the character at hand, decoding it if
// needed and encoding the result in the same charset. Outside the multi-byte charsets each byte is
// one character, and only ASCII letters change case. No state is kept between calls, so what a
// conversion could not do shows only in its return value or output.
KIT_MODULE("chcase")

namespace kit {

using cs::bytes_left, cs::char_step, cs::decode_form, cs::encode_char, cs::in, cs::is_digit, cs::is_multibyte,
    cs::kUnbounded;

namespace {

// (lower, upper) of a code point through the case table.
struct CasePair {
    uint32_t lower;
    uint32_t upper;
};

// Searches the single entries first and the ranges second, so a single entry overrides a range
// that covers the same code point. Both searches halve a half-open interval and need tables sorted
// by code point, with ranges that do not overlap. Anything above 0xFFFF, or found in neither
// table, comes back as its own lower and upper case.
CasePair map_case(uint32_t c) {
    if (c > 0xFFFF) return {c, c};
    uint32_t lo = 0, hi = kCaseSingleCount;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (kCaseSingles[mid].code == c) return {kCaseSingles[mid].lower, kCaseSingles[mid].upper};
        if (kCaseSingles[mid].code < c)
            lo = mid + 1;
        else
            hi = mid;
    }
    lo = 0, hi = kCaseRangeCount;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        const CaseRange& r = kCaseRanges[mid];
        if (c > r.last) {
            lo = mid + 1;
        } else if (c < r.first) {
            hi = mid;
        } else {
            // The kind says how the partner is computed. Kinds 1, 3 and 5 mark capitals whose
            // small letter lies 32, 48 or 80 higher, and kinds 2, 4 and 6 the matching small
            // letters. Under kind 1, for example, 0x410 gives lower 0x430 and keeps itself as
            // upper.
            switch (r.kind) {
                case 1: return {c + 32, c};
                case 2: return {c, c - 32};
                case 3: return {c + 48, c};
                case 4: return {c, c - 48};
                case 5: return {c + 80, c};
                case 6: return {c, c - 80};
                // In kinds 7 and 8 capitals and small letters alternate, so parity decides. Kind 7
                // has odd capitals (0x139 pairs with 0x13A), kind 8 even ones (0x100 pairs with
                // 0x101).
                case 7: return (c & 1) != 0 ? CasePair{c + 1, c} : CasePair{c, c - 1};
                case 8: return (c & 1) != 0 ? CasePair{c, c - 1} : CasePair{c + 1, c};
                case 9: {
                    // Kind 9 holds groups of three: capital, title case, small letter. The
                    // remainder from the start of the range finds the group's capital, so first
                    // must lie on a group boundary. With first at 0x1C4, 0x1C5 has remainder 1 and
                    // gives base 0x1C4, hence upper 0x1C4 and lower 0x1C6.
                    const uint32_t base = c - (c - r.first) % 3;
                    return {c == base + 2 ? c : base + 2, c == base ? c : base};
                }
                case 10: {
                    // In kind 10 bit 3 tells the capital from the small letter 8 below it, as with
                    // 0x1F08 and 0x1F00. The listed code points have no single partner at that
                    // distance and must stay unchanged.
                    switch (c) {
                        case 0x1F16:
                        case 0x1F17:
                        case 0x1F1E:
                        case 0x1F1F:
                        case 0x1F46:
                        case 0x1F47:
                        case 0x1F4E:
                        case 0x1F4F:
                        case 0x1F50:
                        case 0x1F52:
                        case 0x1F54:
                        case 0x1F56:
                        case 0x1F58:
                        case 0x1F5A:
                        case 0x1F5C:
                        case 0x1F5E: return {c, c};
                        default: return (c & 8) != 0 ? CasePair{c - 8, c} : CasePair{c, c + 8};
                    }
                }
                default: return {c, c};
            }
        }
    }
    return {c, c};
}

// Bytes of 0x80 and above pass through unchanged, so accented letters of single-byte code pages
// keep their case.
constexpr unsigned char ascii_upper(unsigned char b) { return in(b, 'a', 'z') ? b - 32 : b; }
constexpr unsigned char ascii_lower(unsigned char b) { return in(b, 'A', 'Z') ? b + 32 : b; }

// The result is a Unicode code point, not bytes of the charset. A one-byte step is answered
// without decoding, so a stray high byte comes back as its own value. When a longer form does not
// decode the result is 0, but length_out already holds its step and the caller can still move on.
uint32_t case_of_char(const char* text, int32_t length, uint32_t charset, uint32_t* length_out, bool upper) {
    if (length_out != nullptr) *length_out = 0;
    if (text == nullptr || length == 0) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const uint32_t step = is_multibyte(charset) ? char_step(p, bytes_left(length), charset) : 1;
    if (length_out != nullptr) *length_out = step;
    if (step == 1) return upper ? ascii_upper(p[0]) : ascii_lower(p[0]);
    const uint32_t c = decode_form(p, step, charset);
    if (c == 0) return 0;
    return upper ? unicode_upper(c) : unicode_lower(c);
}

// Returns the new length in bytes, negated when at least one character had another case but kept
// its old form, for want of an encoding or of room.
int32_t case_string(char* text, int32_t size, uint32_t charset, bool upper) {
    if (text == nullptr) return 0;
    auto* t = reinterpret_cast<unsigned char*>(text);
    if (!is_multibyte(charset)) {
        // Here size bounds the bytes converted, and a negative size is expected to run to the NUL.
        // In the multi-byte part below, size is instead the capacity of the buffer, and the text
        // must end in a NUL.
        const size_t limit = bytes_left(size);
        size_t i = 0;
        for (; i < limit && t[i] != 0; ++i) t[i] = upper ? ascii_upper(t[i]) : ascii_lower(t[i]);
        return static_cast<int32_t>(i);
    }
    const size_t length = std::strlen(text);
    // A negative size, or one too small for the text and its NUL, counts as an exact fit. No spare
    // room is then assumed, and nothing is written past the existing NUL.
    const size_t capacity = size < 0 || static_cast<size_t>(size) < length + 1 ? length + 1 : size;
    const size_t spare = capacity - length - 1;
    bool moved = false;
    bool unconverted = false;
    // r reads and w writes in the same buffer, and w never passes r. That keeps unread text intact
    // and guarantees that an unchanged character always fits.
    size_t r = 0, w = 0;
    while (t[r] != 0) {
        const unsigned char b = t[r];
        if (b < 0x80) {
            t[w++] = upper ? ascii_upper(b) : ascii_lower(b);
            ++r;
            continue;
        }
        const uint32_t k = char_step(t + r, kUnbounded, charset);
        unsigned char old_form[8];
        std::memcpy(old_form, t + r, k);
        size_t next = r + k;
        unsigned char new_form[8];
        uint32_t m = 0;
        if (k > 1) {
            const uint32_t c = decode_form(old_form, k, charset);
            // A form that does not decode gives 0 for both values, so it is copied as it stands
            // and does not make the result negative.
            const uint32_t mapped = c == 0 ? 0 : upper ? unicode_upper(c) : unicode_lower(c);
            if (mapped != c) {
                m = encode_char(mapped, new_form, charset);
                if (m == 0) unconverted = true;
            }
        }
        if (m != 0 && w + m > next && !moved && spare != 0) {
            // The growth would overwrite unread text: move the rest with its NUL to the end.
            const size_t rest = std::strlen(text + next) + 1;
            // With 4 bytes of text in a buffer of 10, a first letter growing from 2 to 4 bytes
            // leaves a rest of 3 with its NUL, which moves to offset 7. The new form fills 0 to 3,
            // and the second letter, read from 7, can grow as well, ending at 8. One move is
            // enough because it opens the whole spare room at once.
            const size_t to = capacity - rest;
            std::memmove(t + to, t + next, rest);
            next = to;
            moved = true;
        }
        // The new form may reach up to the next unread byte but not over it. Otherwise the old
        // form stays, even after a move, when the spare room is used up.
        if (m != 0 && w + m <= next) {
            std::memcpy(t + w, new_form, m);
            w += m;
        } else {
            if (m != 0) unconverted = true;
            std::memmove(t + w, old_form, k);
            w += k;
        }
        r = next;
    }
    t[w] = 0;
    return unconverted ? -static_cast<int32_t>(w) : static_cast<int32_t>(w);
}

// These are exactly the characters with a full-width counterpart, so control characters and 0x7F
// are left out of both conversions.
bool printable_ascii(unsigned char b) { return in(b, 0x20, 0x7E); }

// The ASCII form of the character at p (step bytes), 0 when it has none.
char ascii_of(const unsigned char* p, uint32_t step, uint32_t charset) {
    if (step == 1) return printable_ascii(p[0]) ? static_cast<char>(p[0]) : '\0';
    const uint32_t c = decode_form(p, step, charset);
    if (c == 0x3000) return ' ';
    // The full-width forms lie 0xFEE0 above their ASCII characters: 0xFF21 gives 0x41, 'A'. The
    // space does not follow this offset and is handled before.
    if (c >= 0xFF01 && c <= 0xFF5E) return static_cast<char>(c - 0xFEE0);
    return 0;
}

// In UTF-8, 0xC0 and 0xC1 could only begin overlong forms, and bytes above 0xF4 only code points
// beyond 0x10FFFF, so none of them counts as the start of a cut character.
bool lead_byte(unsigned char b, uint32_t charset) {
    return charset == cs::kUTF8 ? in(b, 0xC2, 0xF4) : in(b, 0x81, 0xFE);
}

// True when the r bytes at p (fewer than a whole form) begin a form that the limit cuts.
bool cut_form(const unsigned char* p, size_t r, uint32_t charset) {
    if (r == 1) return true;
    if (charset == cs::kGB18030) return is_digit(p[1]) && (r == 2 || in(p[2], 0x81, 0xFE));
    if (charset == cs::kBIG5) return false;
    const unsigned char b = p[0];
    // The lead byte gives the full length. If that many bytes are present and still make no
    // character, the form is malformed rather than cut. With E4 BD at the end, need is 3, r is 2
    // and BD is a valid second byte, so the form is cut.
    const size_t need = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (r >= need) return false;
    const unsigned char c = p[1];
    // The narrower second-byte ranges exclude overlong forms after E0 and F0 and code points above
    // 0x10FFFF after F4. Surrogates after ED are let through.
    const bool second = b == 0xE0   ? in(c, 0xA0, 0xBF)
                        : b == 0xF0 ? in(c, 0x90, 0xBF)
                        : b == 0xF4 ? in(c, 0x80, 0x8F)
                                    : in(c, 0x80, 0xBF);
    return second && (r < 3 || in(p[2], 0x80, 0xBF));
}

}  // namespace

uint32_t unicode_lower(uint32_t code_point) { return map_case(code_point).lower; }
uint32_t unicode_upper(uint32_t code_point) { return map_case(code_point).upper; }

}  // namespace kit

using kit::in;

extern "C" {

QAV_API uint32_t T_ToUpperUnicode(const char* text, int32_t length, uint32_t charset, uint32_t* length_out) {
    return kit::case_of_char(text, length, charset, length_out, true);
}

QAV_API uint32_t T_ToLowerUnicode(const char* text, int32_t length, uint32_t charset, uint32_t* length_out) {
    return kit::case_of_char(text, length, charset, length_out, false);
}

QAV_API int32_t T_ToUpperStr(char* text, int32_t size, uint32_t charset) {
    return kit::case_string(text, size, charset, true);
}

QAV_API int32_t T_ToLowerStr(char* text, int32_t size, uint32_t charset) {
    return kit::case_string(text, size, charset, false);
}

// Returns the byte length of the full-width form, or 0 with out left empty when there is none. A
// null out just asks for the length.
QAV_API uint32_t T_AsciiToChinese(char ascii, char* out, uint32_t charset) {
    if (out != nullptr) out[0] = '\0';
    const auto b = static_cast<unsigned char>(ascii);
    if (!kit::is_multibyte(charset) || !kit::printable_ascii(b)) return 0;
    unsigned char form[8];
    // The space needs its own code point, since adding 0xFEE0 to 0x20 would give 0xFF00 instead of
    // the ideographic space 0x3000.
    const uint32_t n = kit::encode_char(b == ' ' ? 0x3000u : b + 0xFEE0u, form, charset);
    if (n != 0 && out != nullptr) std::memcpy(out, form, n + 1);
    return n;
}

QAV_API char T_ChineseToAscii(const char* text, uint32_t charset) {
    if (text == nullptr || !kit::is_multibyte(charset)) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    return kit::ascii_of(p, kit::char_step(p, kit::kUnbounded, charset), charset);
}

// There is no capacity parameter, so the caller must provide for growth: in UTF-8 'A' becomes the
// three bytes EF BC A1. The result is 0 only for a null out; a null source gives an empty string
// and 1.
QAV_API int32_t T_AsciiToChineseStr(const char* source, int32_t length, char* out, uint32_t charset) {
    if (out == nullptr) return 0;
    out[0] = '\0';
    if (source == nullptr) return 1;
    const size_t n = length < 0 ? std::strlen(source) : strnlen(source, static_cast<size_t>(length));
    if (!kit::is_multibyte(charset)) {
        std::memmove(out, source, n);
        out[n] = '\0';
        return 1;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(source);
    auto* o = reinterpret_cast<unsigned char*>(out);
    size_t i = 0, w = 0;
    while (i < n) {
        const uint32_t step = kit::char_step(p + i, n - i, charset);
        uint32_t m = 0;
        if (step == 1 && kit::printable_ascii(p[i]))
            m = kit::encode_char(p[i] == ' ' ? 0x3000u : p[i] + 0xFEE0u, o + w, charset);
        // Control characters, characters that are already multi-byte and those the charset cannot
        // encode are copied unchanged, so nothing is dropped.
        if (m == 0) {
            std::memcpy(o + w, p + i, step);
            m = step;
        }
        w += m;
        i += step;
    }
    o[w] = 0;
    return 1;
}

// All or nothing in its result, but not in its output: at the first character without an ASCII
// form it returns 0 and out keeps the part converted so far. A tab is enough to stop it. Each
// character yields one byte, so out never needs more than the source's length plus a NUL.
QAV_API int32_t T_ChineseToAsciiStr(const char* source, int32_t length, char* out, uint32_t charset) {
    if (out == nullptr) return 0;
    out[0] = '\0';
    if (source == nullptr) return 1;
    // Outside the multi-byte charsets only an empty text succeeds, even if the source is plain
    // ASCII.
    if (!kit::is_multibyte(charset)) return length == 0 || source[0] == '\0' ? 1 : 0;
    const auto* p = reinterpret_cast<const unsigned char*>(source);
    const size_t limit = kit::bytes_left(length);
    size_t i = 0, w = 0;
    while (i < limit && p[i] != 0) {
        const uint32_t step = kit::char_step(p + i, limit - i, charset);
        const char c = kit::ascii_of(p + i, step, charset);
        if (c == 0) {
            out[w] = '\0';
            return 0;
        }
        out[w++] = c;
        i += step;
    }
    out[w] = '\0';
    return 1;
}

QAV_API uint32_t T_NumerateStr(const char* text, int32_t length, char threshold, uint32_t charset) {
    if (text == nullptr) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    // Compared as unsigned, so bytes of 0x80 and above rank over an ASCII threshold whether or not
    // char is signed.
    const auto floor = static_cast<unsigned char>(threshold);
    const size_t limit = kit::bytes_left(length);
    uint32_t count = 0;
    for (size_t i = 0; i < limit && p[i] != 0;) {
        const uint32_t step = kit::is_multibyte(charset) ? kit::char_step(p + i, limit - i, charset) : 1;
        // Multi-byte characters count whatever the threshold. With ' ' as threshold, "a b" counts
        // 2; with 0, every character counts.
        if (step > 1 || p[i] > floor) ++count;
        i += step;
    }
    return count;
}

// Returns how many bytes to keep and leaves the text itself alone. In UTF-8, 'a' followed by E4 BD
// A0 and a length of 3 gives 1, because the second character would lose its last byte. Malformed
// bytes that are not a cut form are kept and passed one at a time.
QAV_API uint32_t T_TruncateStr(const char* text, int32_t length, uint32_t charset) {
    if (text == nullptr) return 0;
    const size_t n = length < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(length));
    if (!kit::is_multibyte(charset)) return static_cast<uint32_t>(n);
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < n) {
        const uint32_t step = kit::char_step(p + i, n - i, charset);
        if (step == 1 && kit::lead_byte(p[i], charset) && kit::cut_form(p + i, n - i, charset)) break;
        // A high surrogate whose low half the limit cuts goes with it.
        if (step == 3 && charset == kit::cs::kUTF8 && p[i] == 0xED && in(p[i + 1], 0xA0, 0xAF) && i + 3 < n &&
            p[i + 3] == 0xED && (i + 4 == n || (in(p[i + 4], 0xB0, 0xBF) && i + 5 == n)))
            break;
        i += step;
    }
    return static_cast<uint32_t>(i);
}

}  // extern "C"
