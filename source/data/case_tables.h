// The Unicode case table (generated into case_tables.cpp by tools/gen/case_tables.py).
//
// Ranges are sorted and disjoint; a code point outside every range and every single has no other
// case. Kinds: 1 capitals (+32 to lower), 2 small letters (-32 to upper), 3 and 4 the same with
// 48, 5 and 6 with 80, 7 pairs with the capital at the odd code point, 8 pairs with the capital at
// the even code point, 9 triples capital, title, small, 10 Greek extended (capitals have bit 3 set,
// small forms -8 from them; a few letters never change).
#pragma once

#include <cstdint>

namespace kit {

struct CaseRange {
    uint16_t first;
    uint16_t last;
    uint16_t kind;
};

struct CaseSingle {
    uint16_t code;
    uint16_t lower;
    uint16_t upper;
};

extern const CaseRange kCaseRanges[];
extern const uint32_t kCaseRangeCount;
extern const CaseSingle kCaseSingles[];
extern const uint32_t kCaseSingleCount;

}  // namespace kit
