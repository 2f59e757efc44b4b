// The charset names of kit convert: what each name means, and the repertoire checks of the names
// that cover only part of a library charset (gbk, gb2312, big5).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "qavkit.h"

namespace kit_cli {

// How the bytes of a charset are read and written.
enum class Form : uint8_t {
    kLibrary,  // a multi-byte charset of the library (GB18030, BIG5, UTF-8), whole-text conversion
    kCharsub,  // a single-byte code page of the library
    kAscii,    // 7-bit text
    kUtf16,    // byte-order mark read (none: little-endian) and written (little-endian)
    kUtf16LE,
    kUtf16BE,
    kUtf32,  // as kUtf16, four-byte units
    kUtf32LE,
    kUtf32BE,
};

// The part of a library charset that a name stands for, checked on the byte forms.
enum class Area : uint8_t {
    kAll,
    kGbk,     // GB18030 one- and two-byte forms
    kGb2312,  // GB18030 one-byte forms and the two-byte forms of the GB2312 area
    kBig5,    // BIG5 one-byte forms and the two-byte forms of the standard BIG5 area
};

// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding): the fields follow the table columns.
struct Label {
    const char* name;
    const char* aliases;  // space-separated
    Form form;
    uint32_t charset;  // the library charset of kLibrary names
    Area area;
};

// The label a name stands for (case, '-', '_' and '.' ignored); null when none.
const Label* find_label(const char* name);
// The library's code page identifier of a kCharsub label; 0 when the library lacks it.
uint32_t charsub_of(const Label& label);
// Prints every name with its aliases.
void list_labels(std::FILE* out);

// Length of the form at p in charset (1 GB18030, 2 BIG5, 3 UTF-8) as its lead bytes tell it, for
// text that the library produced or accepted; at most n.
inline size_t form_length(uint32_t charset, const unsigned char* p, size_t n) {
    size_t length = 1;
    if (p[0] >= 0x80) {
        if (charset == QAV_CHARSET_UTF8)
            length = p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : 2;
        else if (charset == QAV_CHARSET_GB18030 && n >= 2 && p[1] >= 0x30 && p[1] <= 0x39)
            length = 4;
        else
            length = 2;
    }
    return length < n ? length : n;
}
// Offset of the first form in [text, text + n) that lies outside area; n when none. Malformed
// bytes are stepped over one at a time (the library reports them).
size_t first_outside(Area area, const char* text, size_t n);
// Whether the two-byte BIG5 form lead, trail lies in the standard BIG5 area: symbols A140-A3BF,
// frequent characters A440-C67E, less frequent characters C940-F9D5.
inline bool in_big5_area(unsigned lead, unsigned trail) {
    if (!((trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE))) return false;
    const unsigned form = lead << 8 | trail;
    return (form >= 0xA140 && form <= 0xA3BF) || (form >= 0xA440 && form <= 0xC67E) ||
           (form >= 0xC940 && form <= 0xF9D5);
}

// Whether one complete form of n bytes lies inside area.
bool inside(Area area, const unsigned char* p, size_t n);

// A character that the library's encoder writes outside area although the area holds it too
// (BIG5 has box-drawing characters twice): the form inside to write instead.
struct Alternate {
    uint32_t code;
    uint16_t form;  // first byte most significant
};
// The alternates of area, ascending by code; they are taken from the library's codecs.
std::vector<Alternate> alternates_of(Area area);
// The alternate form of code (0 for none).
uint16_t alternate(const std::vector<Alternate>& table, uint32_t code);

}  // namespace kit_cli
