// Constant tables of whole-text translation (generated into st_tables.cpp by tools/gen/st_tables.py).
//
// One set per direction of Simplified/Traditional conversion: one-to-one pairs and candidate rows,
// both ascending by source code point, and the u16 rule lists that the candidate rows point into.
// The candidates of one source stand together with the default first; the array ends with the row
// (0xFFFF, 0, 0), which the count leaves out. The variant tables map characters to the forms that
// a target charset holds. Counts always come from these records, never from literals.
//
// A source may have several rows for one candidate: the rows form a decision list, tried in order,
// so that a longer context keeping the default can be stated before a shorter one choosing another
// candidate. The direct tables (kStToTraditionalDirect, kStToSimplifiedDirect) are derived from the
// compact ones at compile time by build_st_direct below: one load tells whether a code point has a
// conversion or a variant at all, and gives the converted form when it has no candidates.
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

// Which variant table applies after the conversion: the index into StEntry::form.
constexpr uint32_t kStFormPlain = 0;
constexpr uint32_t kStFormBig5 = 1;
constexpr uint32_t kStFormGb = 2;

// One code point with a conversion or a variant.
struct StEntry {
    uint16_t form[3];  // the converted code point as each variant choice gives it; 0: none
    uint16_t row;      // 1 + the first candidate row when the code point has candidates, else 0
};

// The rules of one candidate row, as indexes into rule_start (the offsets of the rules in the
// direction's storage), grouped by their second element as the generator orders them:
// [first, back) end right after the source character (they always match); [back, digit) go on with
// the characters behind, in ascending order of the first of those; [digit, code) go on with the
// digit element; [code, end) go on with a code point, in ascending order of it.
struct StRowRules {
    uint16_t first;
    uint16_t back;
    uint16_t digit;
    uint16_t code;
    uint16_t end;
};

// The direct tables of one direction, as the translation reads them.
struct StDirectView {
    const uint16_t* index;          // 65,536 entries: the StEntry of each code point; 0: none
    const StEntry* entry;           // entry 0 is unused
    const uint16_t (*row_form)[3];  // each candidate row's candidate as each variant choice gives it
    const StRowRules* row_rules;    // each candidate row's rules
    const uint16_t* rule_start;     // the offset of every rule in the storage, in storage order
};

template <uint32_t N, uint32_t R, uint32_t U>
struct StDirect {
    uint16_t index[65536];
    StEntry entry[N];
    uint16_t row_form[R][3];
    StRowRules row_rules[R];
    uint16_t rule_start[U + 1];
};

// Rules in a rule storage (each ends with kRuleNext).
template <uint32_t L>
constexpr uint32_t st_rule_count(const uint16_t (&rules)[L]) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < L; ++i) n += rules[i] == kRuleNext ? 1 : 0;
    return n;
}

constexpr uint32_t st_variant_of(const StPair* pairs, uint32_t count, uint32_t code) {
    uint32_t low = 0, high = count;
    while (low < high) {
        const uint32_t mid = (low + high) / 2;
        if (pairs[mid].source == code) return pairs[mid].target;
        if (pairs[mid].source < code)
            low = mid + 1;
        else
            high = mid;
    }
    return 0;
}

// Entries needed (plus the unused entry 0): every source of a pair, of candidates or of a variant.
template <uint32_t P, uint32_t C, uint32_t B, uint32_t G>
constexpr uint32_t st_entry_count(const StPair (&pairs)[P], const StCandidate (&candidates)[C],
                                  const StPair (&big5)[B], const StPair (&gb)[G]) {
    bool seen[65536] = {};
    uint32_t n = 1;
    auto mark = [&](uint32_t c) {
        if (!seen[c]) {
            seen[c] = true;
            ++n;
        }
    };
    for (uint32_t i = 0; i < P; ++i) mark(pairs[i].source);
    for (uint32_t i = 0; i + 1 < C; ++i) mark(candidates[i].source);
    for (uint32_t i = 0; i < B; ++i) mark(big5[i].source);
    for (uint32_t i = 0; i < G; ++i) mark(gb[i].source);
    return n;
}

template <uint32_t N, uint32_t U, uint32_t P, uint32_t C, uint32_t L, uint32_t B, uint32_t G>
constexpr StDirect<N, C, U> build_st_direct(const StPair (&pairs)[P], const StCandidate (&candidates)[C],
                                            const uint16_t (&rules)[L], const StPair (&big5)[B],
                                            const StPair (&gb)[G]) {
    StDirect<N, C, U> d{};
    uint32_t n = 1;
    auto entry_of = [&](uint32_t c) -> StEntry& {
        if (d.index[c] == 0) d.index[c] = static_cast<uint16_t>(n++);
        return d.entry[d.index[c]];
    };
    // Variants of a code point without a conversion; a pair or candidates replace them below.
    for (uint32_t i = 0; i < B; ++i) entry_of(big5[i].source).form[kStFormBig5] = big5[i].target;
    for (uint32_t i = 0; i < G; ++i) entry_of(gb[i].source).form[kStFormGb] = gb[i].target;
    for (uint32_t i = 0; i < P; ++i) {
        const uint32_t t = pairs[i].target;
        const uint32_t vb = st_variant_of(big5, B, t), vg = st_variant_of(gb, G, t);
        StEntry& e = entry_of(pairs[i].source);
        e.form[kStFormPlain] = static_cast<uint16_t>(t);
        e.form[kStFormBig5] = static_cast<uint16_t>(vb != 0 ? vb : t);
        e.form[kStFormGb] = static_cast<uint16_t>(vg != 0 ? vg : t);
    }
    // Where each rule starts: lists end with kRuleEnd, rules with kRuleNext; neither stands inside.
    uint32_t u = 0;
    for (uint32_t i = 0; i < L;) {
        if (rules[i] == kRuleEnd) {
            ++i;
            continue;
        }
        d.rule_start[u++] = static_cast<uint16_t>(i);
        while (rules[i] != kRuleNext) ++i;
        ++i;
    }
    for (uint32_t i = 0; i + 1 < C; ++i) {
        const uint32_t t = candidates[i].candidate;
        const uint32_t vb = st_variant_of(big5, B, t), vg = st_variant_of(gb, G, t);
        d.row_form[i][kStFormPlain] = static_cast<uint16_t>(t);
        d.row_form[i][kStFormBig5] = static_cast<uint16_t>(vb != 0 ? vb : t);
        d.row_form[i][kStFormGb] = static_cast<uint16_t>(vg != 0 ? vg : t);
        StEntry& e = entry_of(candidates[i].source);
        if (e.row == 0) e = StEntry{{0, 0, 0}, static_cast<uint16_t>(i + 1)};
        const uint32_t offset = candidates[i].rules;
        if (rules[offset] == kRuleEnd) continue;
        uint32_t low = 0, high = u;
        while (low < high) {
            const uint32_t mid = (low + high) / 2;
            if (d.rule_start[mid] < offset)
                low = mid + 1;
            else
                high = mid;
        }
        StRowRules& r = d.row_rules[i];
        uint32_t k = low;
        r.first = static_cast<uint16_t>(k);
        auto group_end = [&](uint32_t k0, bool (*in)(uint16_t)) {
            while (k0 < u && (k0 == low || rules[d.rule_start[k0] - 1] == kRuleNext) &&
                   in(rules[d.rule_start[k0] + 1]))
                ++k0;
            return k0;
        };
        k = group_end(k, [](uint16_t x) { return x == kRuleNext; });
        r.back = static_cast<uint16_t>(k);
        k = group_end(k, [](uint16_t x) { return x == kRuleBehind; });
        r.digit = static_cast<uint16_t>(k);
        k = group_end(k, [](uint16_t x) { return x == kRuleDigit; });
        r.code = static_cast<uint16_t>(k);
        k = group_end(k, [](uint16_t x) { return x >= 0x80; });
        r.end = static_cast<uint16_t>(k);
    }
    return d;
}

extern const StDirection kStToTraditional;
extern const StDirection kStToSimplified;
extern const StVariants kBig5Variants;
extern const StVariants kGbVariants;
extern const StDirectView kStToTraditionalDirect;
extern const StDirectView kStToSimplifiedDirect;

}  // namespace kit::data
