// The single-character codecs that whole-text translation steps with: the charset module's
// internal entry points, with the NUL-terminated output the translation pieces need.
#pragma once

#include <cstdint>

#include "charset_internal.h"

namespace kit::codec {

inline const unsigned char* bytes(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

// The code point at text in charset (1 to 3); 0 when the bytes form no character.
inline uint32_t decode(const char* text, uint32_t* length, uint32_t charset) {
    return cs::decode(bytes(text), length, charset);
}

// Writes the form of code in charset (1 to 3) and a NUL into out; the byte count, 0 for none.
inline int encode(uint32_t code, char* out, uint32_t charset) {
    const uint32_t n = cs::encode(code, reinterpret_cast<unsigned char*>(out), charset);
    out[n] = '\0';
    return static_cast<int>(n);
}

// The structural length of the byte form at text (counting unmapped but well-formed forms whole).
inline void sequence(const char* text, uint32_t* length, uint32_t charset) {
    (void)cs::code_to_sequence(bytes(text), length, charset);
}

}  // namespace kit::codec
