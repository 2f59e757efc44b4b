// Internal entry points of the charset codecs and the character step, for the text modules
// (search and comparison, translation, classification, case).
//
// These are the same codecs as the exported T_ functions, without the NUL-terminated out string
// and with byte pointers, so that a scan can call them per character at no extra cost. The step
// functions are inline. All of them are pure and reentrant; none records an error.
//
// Charsets (the public header's identifiers): 0 single-byte text, 1 GB18030, 2 BIG5, 3 UTF-8;
// every other value is treated as single-byte text by the step and decoded by nothing. Code pages
// (1001.. / 1250..) are reached through the charsub functions at the end. Every text module takes
// its character step and codecs from here.
//
// Decoders read a NUL-terminated byte string and never read past its NUL: each following byte is
// checked before the next one is read, and NUL fails every check. They return the code point (0 for
// no character) and store in *length (never null here):
//   - the bytes of the character on success (NUL itself: result 0, length 1);
//   - the length of a well-formed form that maps to nothing (GB18030 four-byte forms without a
//     character, BIG5 two-byte forms that are unmapped), so a caller may skip it whole;
//   - 1 for a malformed form.
// Encoders write 1 to 4 bytes to out (no NUL) and return the count, 0 when there is no form.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "charset_tables.h"
#include "qavkit.h"

namespace kit::cs {

constexpr uint32_t kSingleByte = QAV_CHARSET_SINGLE;
constexpr uint32_t kGB18030 = QAV_CHARSET_GB18030;
constexpr uint32_t kBIG5 = QAV_CHARSET_BIG5;
constexpr uint32_t kUTF8 = QAV_CHARSET_UTF8;

constexpr bool is_multibyte(uint32_t charset) { return charset - kGB18030 <= kUTF8 - kGB18030; }

// ---- dispatch (the codecs themselves are inline, below) ----
// Dispatch as T_LocalToUnicode: charset 0 gives the first byte (length 1, NUL included); a charset
// other than 0 to 3 gives 0 with length 0.
uint32_t decode(const unsigned char* p, uint32_t* length, uint32_t charset);

// The packed form (first byte most significant, 0 for none), as T_UnicodeToLocal returns it.
uint32_t pack(uint32_t code_point, uint32_t charset);
// Writes the byte form (no NUL) to out and returns the count, 0 when none; as T_UnicodeToLocal, so
// charset 0 writes code points 1 to 255 as one byte.
uint32_t encode(uint32_t code_point, unsigned char* out, uint32_t charset);

// ---- packed forms ----
// The byte count of a packed form (0 for 0).
inline uint32_t packed_length(uint32_t packed) {
    return packed > 0xFFFFFF ? 4 : packed > 0xFFFF ? 3 : packed > 0xFF ? 2 : packed != 0 ? 1 : 0;
}
// Writes the bytes of a packed form (no NUL) and returns their count.
inline uint32_t put_packed(uint32_t packed, unsigned char* out) {
    const uint32_t n = packed_length(packed);
    if constexpr (std::endian::native == std::endian::little) {
        if (n == 4) {
            const uint32_t big = __builtin_bswap32(packed);
            __builtin_memcpy(out, &big, 4);
            return 4;
        }
        if (n == 2) {
            const uint16_t big = __builtin_bswap16(static_cast<uint16_t>(packed));
            __builtin_memcpy(out, &big, 2);
            return 2;
        }
    }
    if (n == 4) {
        out[0] = static_cast<unsigned char>(packed >> 24);
        out[1] = static_cast<unsigned char>(packed >> 16);
        out[2] = static_cast<unsigned char>(packed >> 8);
        out[3] = static_cast<unsigned char>(packed);
    } else if (n == 2) {
        out[0] = static_cast<unsigned char>(packed >> 8);
        out[1] = static_cast<unsigned char>(packed);
    } else if (n == 1) {
        out[0] = static_cast<unsigned char>(packed);
    } else if (n == 3) {
        out[0] = static_cast<unsigned char>(packed >> 16);
        out[1] = static_cast<unsigned char>(packed >> 8);
        out[2] = static_cast<unsigned char>(packed);
    }
    return n;
}
// ---- the codecs, inline for the scans of the text modules ----
// Decoders give the code point and the length in one value, so that the length is stored once;
// the *_decode forms store the length (see above). Packers give the packed form, 0 for none; the
// *_encode forms write it (see above).
struct Decoded {
    uint32_t code_point;
    uint32_t length;
};

// GB18030 structure: the first four-byte index, the linear values of the four-byte forms from
// 81 30 81 30 at U+FFFF and at the surrogates, and that of 90 30 81 30 (U+10000).
constexpr uint32_t kGbFourByteBase = 23940;
constexpr uint32_t kGbLastBmpLinear = 39419;       // 84 31 A4 39
constexpr uint32_t kGbFirstSurrogate = 39420;      // 84 31 A5 30, U+D800
constexpr uint32_t kGbLastSurrogate = 41467;       // 84 32 F3 37, U+DFFF
constexpr uint32_t kGbSupplementaryBase = 189000;  // 90 30 81 30

// The offset of a GB18030 trail byte within its lead's row of two-byte forms; kNoTrail if none.
constexpr uint8_t kNoTrail = 0xFF;
struct TrailTable {
    uint8_t offset[256];
};
constexpr TrailTable make_gb_trails() {
    TrailTable t{};
    uint32_t next = 0;
    for (uint32_t b = 0; b < 256; ++b) t.offset[b] = b >= 0x40 && b <= 0xFE && b != 0x7F ? next++ : kNoTrail;
    return t;
}
inline constexpr TrailTable kGbTrails = make_gb_trails();
static_assert(kGbTrails.offset[0xFE] == 189);

// The rarer cases, out of line: the forms other than ASCII and the commonest ones.
Decoded gb18030_decoded_rest(const unsigned char* p);
Decoded utf8_decoded_rest(const unsigned char* p);
uint32_t gb18030_encode_rest(uint32_t code_point, unsigned char* out);
uint32_t gb18030_pack_supplementary(uint32_t code_point);  // above U+FFFF
uint32_t big5_pack_plane2(uint32_t code_point);            // U+20000..U+2FFFF
uint32_t big5_byte_special(uint32_t byte);                 // 0x80 and 0xFF alone

[[gnu::always_inline]] inline Decoded gb18030_decoded(const unsigned char* p) {
    const uint32_t b1 = p[0];
    if (b1 < 0x80) return {b1, 1};
    if (b1 - 0x81 <= 0xFE - 0x81) {
        const uint32_t t = kGbTrails.offset[p[1]];
        if (t != kNoTrail) return {data::kGbDirect.decode[(b1 - 0x81) * 190 + t], 2};
    }
    return gb18030_decoded_rest(p);
}

[[gnu::always_inline]] inline uint32_t gb18030_pack(uint32_t c) {
    return c <= 0xFFFF ? data::kGbForms.form[c] : gb18030_pack_supplementary(c);
}

[[gnu::always_inline]] inline Decoded big5_decoded(const unsigned char* p) {
    const uint32_t b1 = p[0];
    if (b1 < 0x80) return {b1, 1};
    if (b1 - 0x81 <= 0xFE - 0x81) [[likely]] {
        const uint32_t c = data::kBig5Pairs.code_point[(b1 - 0x81) << 8 | p[1]];
        if (c == data::kBadTrail) [[unlikely]]
            return {0, 1};
        return {c, 2};
    }
    return {big5_byte_special(b1), 1};
}

// The packed form of a BIG5 code value (below 256 a byte, else 256 + two-byte index).
inline uint32_t big5_two(uint32_t index) {
    const uint32_t t = index % 189;
    return (0x81 + index / 189) << 8 | (t < 63 ? 0x40 + t : 0x42 + t);
}
inline uint32_t big5_value(uint32_t value) { return value < 256 ? value : big5_two(value - 256); }

[[gnu::always_inline]] inline uint32_t big5_pack(uint32_t c) {
    if (c < 0x80) return c;
    if (c <= 0xFFFF) return data::kBig5Direct.form[c];
    return c >= 0x20000 && c <= 0x2FFFF ? big5_pack_plane2(c) : 0;
}

// A form, a high surrogate followed by a low one taken as one character of six bytes.
[[gnu::always_inline]] inline Decoded utf8_decoded(const unsigned char* p) {
    const uint32_t b1 = p[0];
    if (b1 < 0x80) return {b1, 1};
    if (b1 - 0xE1 <= 0xEC - 0xE1) {
        // The commonest three-byte forms (U+1000..U+CFFF): any continuation bytes, no surrogates.
        const uint32_t b2 = p[1];
        if ((b2 & 0xC0) == 0x80) {
            const uint32_t b3 = p[2];
            if ((b3 & 0xC0) == 0x80) return {(b1 & 0x0F) << 12 | (b2 & 0x3F) << 6 | (b3 & 0x3F), 3};
        }
        return {0, 1};
    }
    return utf8_decoded_rest(p);
}

// The packed form of a code point (surrogates too, as three bytes); 0 above U+10FFFF.
[[gnu::always_inline]] inline uint32_t utf8_pack(uint32_t c) {
    if (c < 0x80) return c;
    if (c < 0x800) return (0xC0 | c >> 6) << 8 | (0x80 | (c & 0x3F));
    if (c < 0x10000) return (0xE0 | c >> 12) << 16 | (0x80 | (c >> 6 & 0x3F)) << 8 | (0x80 | (c & 0x3F));
    if (c > 0x10FFFF) return 0;
    return (0xF0 | c >> 18) << 24 | (0x80 | (c >> 12 & 0x3F)) << 16 | (0x80 | (c >> 6 & 0x3F)) << 8 |
           (0x80 | (c & 0x3F));
}

inline uint32_t gb18030_decode(const unsigned char* p, uint32_t* length) {
    const Decoded d = gb18030_decoded(p);
    *length = d.length;
    return d.code_point;
}
inline uint32_t big5_decode(const unsigned char* p, uint32_t* length) {
    const Decoded d = big5_decoded(p);
    *length = d.length;
    return d.code_point;
}
inline uint32_t utf8_decode(const unsigned char* p, uint32_t* length) {
    const Decoded d = utf8_decoded(p);
    *length = d.length;
    return d.code_point;
}
// Two-byte forms are written from their index, which keeps the scans on the smaller index table.
inline uint32_t gb18030_encode(uint32_t c, unsigned char* out) {
    if (c >= 0x80 && c < 0xD800) {
        const uint32_t index = data::kGbDirect.encode[c];
        if (index < data::kGbTwoByteCount) {
            const uint32_t t = index % 190;
            out[0] = static_cast<unsigned char>(0x81 + index / 190);
            out[1] = static_cast<unsigned char>(t < 63 ? 0x40 + t : 0x41 + t);
            return 2;
        }
    }
    return gb18030_encode_rest(c, out);
}
inline uint32_t big5_encode(uint32_t c, unsigned char* out) { return put_packed(big5_pack(c), out); }
inline uint32_t utf8_encode(uint32_t c, unsigned char* out) { return put_packed(utf8_pack(c), out); }

// ---- sequence numbers (as T_CodeToSequence / T_SequenceToCode) ----
uint32_t code_to_sequence(const unsigned char* p, uint32_t* length, uint32_t charset);
// The packed byte form of a sequence number, 0 when none.
uint32_t sequence_pack(uint32_t sequence, uint32_t charset);
// Writes the byte form of a sequence number to out (no NUL); returns the count, 0 when none.
uint32_t sequence_to_code(uint32_t sequence, unsigned char* out, uint32_t charset);

// ---- character step ----
// The byte length of the well-formed form at p, limited to the left bytes before a text's length
// (kUnbounded: the text runs to its NUL): GB18030 2 (lead 0x81..0xFE, trail 0x40..0xFE but not
// 0x7F) or 4 (lead, digit, 0x81..0xFE, digit); BIG5 2 (lead 0x81..0xFE, trail 0x40..0x7E or
// 0x81..0xFE); UTF-8 the 2- to 4-byte forms the decoder accepts and 6 for a surrogate pair written
// as two three-byte forms; 1 otherwise, NUL included, and for any form the limit cuts. Each byte
// after the first is read only inside the limit and after the one before it passed its check, and
// NUL fails every check, so a step never reads past a NUL or the limit. Only charsets 1 to 3 have
// multi-byte forms.
constexpr size_t kUnbounded = ~static_cast<size_t>(0);

// Bytes left before a length (negative: the text runs to its NUL).
inline size_t bytes_left(int32_t length) { return length < 0 ? kUnbounded : static_cast<size_t>(length); }

constexpr bool in(unsigned char c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; }
constexpr bool is_digit(unsigned char c) { return in(c, '0', '9'); }
// Space, tab, line feed, vertical tab, form feed and carriage return.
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
    // Callers step inside their own texts; the analyzer loses the contents of copied paths.
    // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult)
    if (p[0] < 0x80) return 1;
    switch (charset) {
        case kGB18030: return gb18030_step(p, left);
        case kBIG5: return big5_step(p, left);
        case kUTF8: return utf8_step(p, left);
        default: return 1;
    }
}

inline uint32_t char_step(const char* p, size_t left, uint32_t charset) {
    return char_step(reinterpret_cast<const unsigned char*>(p), left, charset);
}

// The code point of a form whose step (above) is given: the step's bytes alone are read, so a
// form that the limit cut short decodes as the part inside it (a high surrogate alone stays a
// surrogate). 0 when the bytes are no character of the charset.
uint32_t decode_form(const unsigned char* p, uint32_t step, uint32_t charset);
// Writes the form of a code point and a NUL to out (at least 5 bytes) and returns its byte length;
// 0 (out empty) when the charset has no form that decodes back to the code point (BIG5's best-fit
// forms do not count).
uint32_t encode_char(uint32_t code_point, unsigned char* out, uint32_t charset);

// ---- settings ----
// The locale charset (raw false: 0 reads as GB18030) and the path charset, as T_LocaleCharset and
// T_GetPathPanCharset(0).
uint32_t locale_charset(bool raw);
uint32_t path_charset();

// ---- single-byte code pages ----
// Page position of a charsub number (ISO-8859-1..11, -13..16, Windows-1250..1258), -1 if none.
inline int32_t charsub_page(uint32_t charsub) {
    if (charsub >= 1001 && charsub <= 1011) return static_cast<int32_t>(charsub - 1001);
    if (charsub >= 1013 && charsub <= 1016) return static_cast<int32_t>(charsub - 1002);
    if (charsub >= 1250 && charsub <= 1258) return static_cast<int32_t>(charsub - 1235);
    return -1;
}
// Narrows a sign-extended char argument (0xFFFFFF8A -> 0x8A).
inline uint32_t narrow_byte(uint32_t byte) {
    if (byte <= 0xFEFFFFFFu) return byte;
    if (byte >= 0xFFFFFF00u) return byte & 0xFFu;
    if (byte >= 0xFFFF0000u) return byte & 0xFFFFu;
    return byte & 0xFFFFFFu;
}
// One byte of a code page to Unicode and back (no narrowing here); 0 for none.
uint16_t charsub_to_unicode(uint32_t byte, uint32_t charsub);
uint16_t unicode_to_charsub(uint32_t code_point, uint32_t charsub);

}  // namespace kit::cs
