// Constant tables of whole-text translation (generated into st_tables.cpp by tools/gen/st_tables.py).
//
// One set per direction of Simplified/Traditional conversion: one-to-one pairs and candidate rows,
// both ascending by source code point, and the u16 rule lists that the candidate rows point into.
// The candidates of one source stand together with the default first; the array ends with the row
// (0xFFFF, 0, 0), which the count leaves out. The variant tables map characters to the forms that
// a target charset holds. Counts always come from these records, never from literals.
#pragma once

#include <cstdint>

namespace kit::data {

struct StPair {
    uint16_t source;
    uint16_t target;
};

struct StCandidate {
    uint16_t source;
    uint16_t candidate;
    uint16_t rules;  // offset into the direction's rule storage; 0 is the empty list
};

struct StDirection {
    const StPair* pairs;
    uint32_t pair_count;
    const StCandidate* candidates;
    uint32_t candidate_count;
    const uint16_t* rules;
    uint32_t rule_count;
};

struct StVariants {
    const StPair* pairs;
    uint32_t count;
};

// Rule list elements besides code points.
constexpr uint16_t kRuleEnd = 0;
constexpr uint16_t kRuleNext = 1;
constexpr uint16_t kRuleBehind = 2;
constexpr uint16_t kRuleDigit = 57;

extern const StDirection kStToTraditional;
extern const StDirection kStToSimplified;
extern const StVariants kBig5Variants;
extern const StVariants kGbVariants;

}  // namespace kit::data
