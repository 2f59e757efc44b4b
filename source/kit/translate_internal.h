// Internals of whole-text translation shared with the modules that convert texts.
#pragma once

#include <cstdint>

namespace kit {

// Size an output buffer of T_TranslateCode needs for any one character: the longest piece is a
// decimal reference such as "&#1114111;" and its NUL.
constexpr int kTranslatePieceBytes = 16;

}  // namespace kit
