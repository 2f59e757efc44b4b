// The Unicode case mapping of the case module, for the other text modules (case-insensitive
// comparison and search).
#pragma once

#include <cstdint>

namespace kit {

// The lower and upper case of one code point through the case table; a code point without another
// case maps to itself.
uint32_t unicode_lower(uint32_t code_point);
uint32_t unicode_upper(uint32_t code_point);

}  // namespace kit
