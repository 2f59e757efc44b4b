// The single-character codecs that whole-text translation steps with: the charset module's inline
// codecs, with the NUL-terminated output the translation pieces need.
#pragma once

#include <cstdint>

#include "charset_internal.h"
#include "charset_tables.h"

namespace kit::codec {

// The charset module's inline codecs, under the names the translation pieces use.
using cs::big5_decode;
using cs::big5_encode;
using cs::gb18030_decode;
using cs::gb18030_encode;
using cs::utf8_decode;
using cs::utf8_encode;

// The BIG5 form of code only when it reads back as code: the forms the encoder gives for
// lookalikes (such as '!' for U+00A1) count as none.
inline uint32_t big5_encode_exact(uint32_t code, unsigned char* out) {
    const uint32_t n = big5_encode(code, out);
    if (n == 0) return 0;
    if (code <= 0xFFFF && (data::kBig5Exact.bits[code >> 6] >> (code & 63) & 1) != 0) return n;
    uint32_t length = 0;  // the rare others are read back
    return big5_decode(out, &length) == code ? n : 0;
}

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
