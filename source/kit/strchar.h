// Characters of multi-byte text: the character step, and decoding and encoding of one character.
//
// The step is the byte length of the well-formed form at a position, limited to the bytes left
// before the text's length: GB18030 two- and four-byte forms, BIG5 two-byte forms, UTF-8 forms of
// two to four bytes and a surrogate pair written as two three-byte forms (six bytes). Anything
// else, and any form that would cross the length, is one byte. Each byte after the first is
// checked before the next is read, and a NUL fails every check, so a step never reads past a NUL.
// Only charsets 1 (GB18030), 2 (BIG5) and 3 (UTF-8) have multi-byte forms.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kit {

constexpr uint32_t kCharsetGB18030 = 1;
constexpr uint32_t kCharsetBIG5 = 2;
constexpr uint32_t kCharsetUTF8 = 3;
// Bytes left when a text runs to its NUL.
constexpr size_t kUnbounded = ~static_cast<size_t>(0);

constexpr bool is_multibyte(uint32_t charset) { return charset - 1 < 3; }

constexpr bool in(unsigned char c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; }
constexpr bool is_digit(unsigned char c) { return in(c, '0', '9'); }
constexpr bool is_ascii_blank(unsigned char c) { return c == ' ' || in(c, '\t', '\r'); }

inline uint32_t gb18030_step(const unsigned char* p, size_t left) {
    if (!in(p[0], 0x81, 0xFE) || left < 2) return 1;
    const unsigned char t = p[1];
    if (in(t, 0x40, 0xFE) && t != 0x7F) return 2;
    if (is_digit(t) && left >= 4 && in(p[2], 0x81, 0xFE) && is_digit(p[3])) return 4;
    return 1;
}

inline uint32_t big5_step(const unsigned char* p, size_t left) {
    if (!in(p[0], 0x81, 0xFE) || left < 2) return 1;
    const unsigned char t = p[1];
    return in(t, 0x40, 0x7E) || in(t, 0x81, 0xFE) ? 2 : 1;
}

// Length of the UTF-8 form at p ignoring surrogate pairs (0 when malformed or cut by left).
inline uint32_t utf8_form(const unsigned char* p, size_t left) {
    const unsigned char b = p[0];
    if (b < 0x80) return 1;
    if (b < 0xC2 || b > 0xF4 || left < 2) return 0;
    const unsigned char c = p[1];
    if (b < 0xE0) return in(c, 0x80, 0xBF) ? 2 : 0;
    if (b < 0xF0) {
        if (!(b == 0xE0 ? in(c, 0xA0, 0xBF) : in(c, 0x80, 0xBF))) return 0;
        return left >= 3 && in(p[2], 0x80, 0xBF) ? 3 : 0;
    }
    if (!(b == 0xF0 ? in(c, 0x90, 0xBF) : b == 0xF4 ? in(c, 0x80, 0x8F) : in(c, 0x80, 0xBF))) return 0;
    if (left < 3 || !in(p[2], 0x80, 0xBF)) return 0;
    return left >= 4 && in(p[3], 0x80, 0xBF) ? 4 : 0;
}

inline uint32_t utf8_step(const unsigned char* p, size_t left) {
    const uint32_t n = utf8_form(p, left);
    if (n == 0) return 1;
    // A high surrogate followed by a low surrogate is one character.
    if (n == 3 && p[0] == 0xED && in(p[1], 0xA0, 0xAF) && left >= 6 && p[3] == 0xED && in(p[4], 0xB0, 0xBF) &&
        in(p[5], 0x80, 0xBF))
        return 6;
    return n;
}

inline uint32_t char_step(const unsigned char* p, size_t left, uint32_t charset) {
    if (p[0] < 0x80) return 1;
    switch (charset) {
        case kCharsetGB18030: return gb18030_step(p, left);
        case kCharsetBIG5: return big5_step(p, left);
        case kCharsetUTF8: return utf8_step(p, left);
        default: return 1;
    }
}

inline uint32_t char_step(const char* p, size_t left, uint32_t charset) {
    return char_step(reinterpret_cast<const unsigned char*>(p), left, charset);
}

// Bytes left before a length (negative: the text runs to its NUL).
inline size_t bytes_left(int32_t length) { return length < 0 ? kUnbounded : static_cast<size_t>(length); }

// The code point of a multi-byte form whose step is given, 0 when it has none.
uint32_t decode_form(const unsigned char* p, uint32_t step, uint32_t charset);
// Writes the form of code point in charset to out (at least 5 bytes, NUL added) and returns its
// byte length, 0 when the charset has no form for it.
uint32_t encode_char(uint32_t code_point, unsigned char* out, uint32_t charset);

// Unicode case mapping of one code point (a code point without another case maps to itself).
uint32_t unicode_lower(uint32_t code_point);
uint32_t unicode_upper(uint32_t code_point);

}  // namespace kit
