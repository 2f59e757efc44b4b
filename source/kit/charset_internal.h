// Internal entry points of the charset codecs, for the text modules (strings, translation,
// classification).
//
// These are the same codecs as the exported T_ functions, without the NUL-terminated out string
// and with byte pointers, so that a scan can call them per character at no extra cost. The step
// functions are inline. All of them are pure and reentrant; none records an error.
//
// Charsets: 0 single-byte text, 1 GB18030, 2 BIG5, 3 UTF-8; every other value is treated as
// single-byte text by the step and decoded by nothing. Code pages (1001.. / 1250..) are reached
// through the charsub functions at the end.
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
#include <cstdint>

namespace kit::cs {

constexpr uint32_t kSingleByte = 0;
constexpr uint32_t kGB18030 = 1;
constexpr uint32_t kBIG5 = 2;
constexpr uint32_t kUTF8 = 3;

inline bool is_multibyte(uint32_t charset) { return charset - 1u < 3u; }

// ---- decoders (see above) ----
uint32_t gb18030_decode(const unsigned char* p, uint32_t* length);
uint32_t big5_decode(const unsigned char* p, uint32_t* length);
uint32_t utf8_decode(const unsigned char* p, uint32_t* length);
// Dispatch as T_LocalToUnicode: charset 0 gives the first byte (length 1, NUL included); a charset
// other than 0 to 3 gives 0 with length 0.
uint32_t decode(const unsigned char* p, uint32_t* length, uint32_t charset);

// ---- encoders (see above) ----
// The packed forms (first byte most significant, 0 for none), as the T_ encoders return them.
uint32_t gb18030_pack(uint32_t code_point);
uint32_t big5_pack(uint32_t code_point);
uint32_t utf8_pack(uint32_t code_point);
uint32_t pack(uint32_t code_point, uint32_t charset);  // dispatch as T_UnicodeToLocal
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
// Byte forms written to out (no NUL); the count, 0 when none.
uint32_t gb18030_encode(uint32_t code_point, unsigned char* out);
uint32_t big5_encode(uint32_t code_point, unsigned char* out);
uint32_t utf8_encode(uint32_t code_point, unsigned char* out);
// Dispatch as T_UnicodeToLocal: charset 0 writes code points 1 to 255 as one byte.
uint32_t encode(uint32_t code_point, unsigned char* out, uint32_t charset);

// ---- sequence numbers (as T_CodeToSequence / T_SequenceToCode) ----
uint32_t code_to_sequence(const unsigned char* p, uint32_t* length, uint32_t charset);
// The packed byte form of a sequence number, 0 when none.
uint32_t sequence_pack(uint32_t sequence, uint32_t charset);
// Writes the byte form of a sequence number to out (no NUL); returns the count, 0 when none.
uint32_t sequence_to_code(uint32_t sequence, unsigned char* out, uint32_t charset);

// ---- character step ----
// The byte length of the well-formed form at p: GB18030 2 (lead 0x81..0xFE, trail 0x40..0xFE but
// not 0x7F) or 4 (lead, digit, 0x81..0xFE, digit); BIG5 2 (lead 0x81..0xFE, trail 0x40..0x7E or
// 0x81..0xFE); UTF-8 the 2- to 4-byte forms the decoder accepts and 6 for a surrogate pair written
// as two three-byte forms; 1 otherwise (NUL included). Never reads past a NUL.
inline uint32_t utf8_step(const unsigned char* p);
inline uint32_t step(const unsigned char* p, uint32_t charset) {
    const unsigned char b1 = p[0];
    if (b1 < 0x80) return 1;
    switch (charset) {
        case kGB18030: {
            if (b1 == 0x80 || b1 == 0xFF) return 1;
            const unsigned char b2 = p[1];
            if (b2 >= 0x40 && b2 <= 0xFE && b2 != 0x7F) return 2;
            if (b2 < '0' || b2 > '9') return 1;
            const unsigned char b3 = p[2];
            if (b3 < 0x81 || b3 > 0xFE) return 1;
            const unsigned char b4 = p[3];
            return b4 >= '0' && b4 <= '9' ? 4 : 1;
        }
        case kBIG5: {
            if (b1 == 0x80 || b1 == 0xFF) return 1;
            const unsigned char b2 = p[1];
            return (b2 >= 0x40 && b2 <= 0x7E) || (b2 >= 0x81 && b2 <= 0xFE) ? 2 : 1;
        }
        case kUTF8: return utf8_step(p);
        default: return 1;
    }
}

// The step limited to the bytes left (a negative left means up to the NUL): a form that would
// cross the limit steps 1.
inline uint32_t step(const unsigned char* p, int64_t left, uint32_t charset) {
    const uint32_t n = step(p, charset);
    return left >= 0 && n > static_cast<uint64_t>(left) ? 1 : n;
}

inline uint32_t utf8_step(const unsigned char* p) {
    const unsigned char b1 = p[0];
    if (b1 < 0xC2 || b1 > 0xF4) return 1;
    const unsigned char b2 = p[1];
    if (b1 < 0xE0) return (b2 & 0xC0) == 0x80 ? 2 : 1;
    const unsigned char lo = b1 == 0xE0 ? 0xA0 : b1 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b1 == 0xED ? 0xBF : b1 == 0xF4 ? 0x8F : 0xBF;
    if (b2 < lo || b2 > hi) return 1;
    if ((p[2] & 0xC0) != 0x80) return 1;
    if (b1 < 0xF0) {
        // A high surrogate followed by a low one is one character of six bytes.
        if (b1 == 0xED && b2 >= 0xA0 && b2 <= 0xAF && p[3] == 0xED) {
            const unsigned char c2 = p[4];
            if (c2 >= 0xB0 && c2 <= 0xBF && (p[5] & 0xC0) == 0x80) return 6;
        }
        return 3;
    }
    return (p[3] & 0xC0) == 0x80 ? 4 : 1;
}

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
