// Character classification tables (generated into class_tables.cpp by tools/gen/class_tables.py).
//
// Each table is a sorted list of disjoint ranges of sequence numbers of one charset; a lookup is a
// binary search. The per-charset arrays are indexed GB18030, BIG5, UTF-8. Values: the block code
// (letters, commas, dots), the ASCII mark or 255 (punctuation), the block code with the digit
// value of the range's first character in the top 8 bits (digits), 0 (blanks, ideographs).
#pragma once

#include <cstdint>

namespace kit {

struct ClassRange {
    uint32_t first;
    uint32_t last;
    uint32_t value;
};

struct ClassTable {
    const ClassRange* rows;
    uint32_t count;
};

extern const ClassTable kBlankTables[3];
extern const ClassTable kPunctTables[3];
extern const ClassTable kLetterTables[3];
extern const ClassTable kDigitTables[3];
extern const ClassTable kCommaTables[3];
extern const ClassTable kDotTables[3];
// GB18030 forms outside the two-byte ideograph areas that hold ideographs, kana, Hangul or Yi.
extern const ClassTable kGbIdeographTable;
// The same characters by code point (supplementary ranges included), for decoded text.
extern const ClassTable kIdeographCodeTable;

}  // namespace kit
