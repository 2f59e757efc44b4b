// The single-character codecs that whole-text translation steps with: the charset module's
// internal entry points, with the NUL-terminated output the translation pieces need.
#pragma once

#include <cstdint>

#include "charset_internal.h"
#include "charset_tables.h"

namespace kit::codec {

// Inline forms of the commonest cases for the plain-conversion loop: two-byte GB18030 and BIG5
// forms read straight from the charset module's direct tables, every other case through the
// charset module's own codec, so the results are the same; UTF-8 through its inline codec.
// Like the charset module's, each decoder reads a byte only after the one before it passed its
// check, so nothing past a NUL is read.
inline uint32_t gb18030_decode(const unsigned char* p, uint32_t* length) {
    const unsigned char b1 = p[0];
    if (b1 < 0x81 || b1 > 0xFE) return cs::gb18030_decode(p, length);
    const unsigned char b2 = p[1];
    if (b2 >= 0x40 && b2 <= 0xFE && b2 != 0x7F) {
        const uint32_t c = data::kGbDirect.decode[(b1 - 0x81u) * 190u + b2 - 0x40u - (b2 >= 0x80 ? 1u : 0u)];
        if (c != 0) {
            *length = 2;
            return c;
        }
    }
    return cs::gb18030_decode(p, length);
}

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
    return cs::gb18030_encode(c, out);
}

inline uint32_t big5_decode(const unsigned char* p, uint32_t* length) {
    const unsigned char b1 = p[0];
    if (b1 < 0x81 || b1 > 0xFE) return cs::big5_decode(p, length);
    const unsigned char b2 = p[1];
    if ((b2 >= 0x40 && b2 <= 0x7E) || (b2 >= 0x81 && b2 <= 0xFE)) {
        const uint32_t c = data::kBig5Decode[(b1 - 0x81u) * 189u + b2 - (b2 >= 0x81 ? 0x42u : 0x40u)];
        if (c != 0) {
            *length = 2;
            return c;
        }
    }
    return cs::big5_decode(p, length);
}

inline uint32_t big5_encode(uint32_t c, unsigned char* out) {
    if (c >= 0x80 && c < 0xD800) {
        const uint32_t value = data::kBig5Direct.encode[c];
        if (value >= 256) {
            const uint32_t index = value - 256;
            const uint32_t t = index % 189;
            out[0] = static_cast<unsigned char>(0x81 + index / 189);
            out[1] = static_cast<unsigned char>(t < 63 ? 0x40 + t : 0x42 + t);
            return 2;
        }
    }
    return cs::big5_encode(c, out);
}

// UTF-8 straight from the charset module's inline codec.
inline uint32_t utf8_decode(const unsigned char* p, uint32_t* length) {
    const cs::Decoded d = cs::utf8_decoded(p);
    *length = d.length;
    return d.code_point;
}

inline uint32_t utf8_encode(uint32_t c, unsigned char* out) { return cs::put_packed(cs::utf8_pack(c), out); }

inline const unsigned char* bytes(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

// The code point at text in charset (1 to 3); 0 when the bytes form no character.
inline uint32_t decode(const char* text, uint32_t* length, uint32_t charset) {
    switch (charset) {
        case cs::kGB18030: return gb18030_decode(bytes(text), length);
        case cs::kBIG5: return big5_decode(bytes(text), length);
        case cs::kUTF8: return utf8_decode(bytes(text), length);
        default: return cs::decode(bytes(text), length, charset);
    }
}

// Writes the form of code in charset (1 to 3) and a NUL into out; the byte count, 0 for none.
inline int encode(uint32_t code, char* out, uint32_t charset) {
    auto* o = reinterpret_cast<unsigned char*>(out);
    const uint32_t n = charset == cs::kGB18030 ? gb18030_encode(code, o)
                       : charset == cs::kBIG5  ? big5_encode(code, o)
                       : charset == cs::kUTF8  ? utf8_encode(code, o)
                                               : cs::encode(code, o, charset);
    out[n] = '\0';
    return static_cast<int>(n);
}

// The structural length of the byte form at text (counting unmapped but well-formed forms whole).
inline void sequence(const char* text, uint32_t* length, uint32_t charset) {
    (void)cs::code_to_sequence(bytes(text), length, charset);
}

}  // namespace kit::codec
