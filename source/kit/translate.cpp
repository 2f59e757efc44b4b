// Whole-text translation between charsets, with Simplified/Traditional Chinese conversion.
//
// Everything is built on one character step, translate_code: decode one character with the
// source charset's codec, pick a Simplified/Traditional direction from the charsets and flags,
// convert the code point through the generated tables (one-to-one pairs, else candidates chosen by
// context rules), map it to a form the target holds through a variant table, and encode it. A
// character the target cannot hold becomes a white square, a numeric character reference or a
// failure, as the flags say. The context rules look up to 8 characters ahead and 7 behind; the
// trace record keeps that context between the steps of one text so that each character of the
// source is decoded once. The text operations keep their own trace and never allocate below
// 4,096 bytes of capacity. Relies on the codecs of the charset and charsub modules and on the
// error records.
#include <cstdio>
#include <cstring>

#include "translate_codec.h"
#include "kit_error.h"
#include "qavkit.h"
#include "readmode.h"
#include "st_tables.h"
#include "translate_internal.h"

KIT_MODULE("translate")

namespace kit {
namespace {

constexpr uint32_t kStrict = QAV_TRANS_STRICT;
constexpr uint32_t kReference = QAV_TRANS_REFERENCE;
constexpr uint32_t kOneChar = QAV_TRANS_ONE_CHAR;
constexpr uint32_t kVerifyBig5 = QAV_TRANS_VERIFY_BIG5;
constexpr uint32_t kNoChinese = QAV_TRANS_NO_CHINESE;
constexpr uint32_t kTraditional = QAV_TRANS_TRADITIONAL;
constexpr uint32_t kSimplified = QAV_TRANS_SIMPLIFIED;
constexpr uint32_t kBig5Forms = QAV_TRANS_BIG5_FORMS;

using cs::kBIG5;
using cs::kGB18030;
using cs::kUTF8;
constexpr uint32_t kWhiteSquare = 0x25A1;
constexpr int kRingSize = 16;
constexpr int kMaxAhead = 8;
constexpr uint32_t kMaxBehind = 7;
constexpr int32_t kStackBytes = 4096;

// What stays the same for every character of one text.
struct Plan {
    uint32_t source_charset;
    uint32_t target_charset;
    uint32_t flags;
    const data::StDirection* direction;  // null: no Simplified/Traditional conversion
    const data::StDirectView* direct;    // the direction's direct tables
    uint32_t form;                       // the variant table applied after the conversion (kStForm...)
};

Plan make_plan(uint32_t source_charset, uint32_t target_charset, uint32_t flags) {
    Plan p{source_charset, target_charset, flags, nullptr, nullptr, data::kStFormPlain};
    const bool to_big5 = target_charset == kBIG5;
    // The branches state the precedence of the flags over the charsets, so two give one direction.
    // NOLINTBEGIN(bugprone-branch-clone)
    if ((flags & kNoChinese) != 0) {
        // no direction
    } else if ((flags & kTraditional) != 0) {
        p.direction = &data::kStToTraditional;
    } else if ((flags & kSimplified) != 0 && !to_big5) {
        p.direction = &data::kStToSimplified;
    } else if (to_big5 && (source_charset == kGB18030 || source_charset == kUTF8)) {
        p.direction = &data::kStToTraditional;
    } else if (source_charset == kBIG5 && (target_charset == kGB18030 || target_charset == kUTF8)) {
        p.direction = &data::kStToSimplified;
    }
    // NOLINTEND(bugprone-branch-clone)
    if (p.direction != nullptr) {
        p.direct = p.direction == &data::kStToTraditional ? &data::kStToTraditionalDirect
                                                          : &data::kStToSimplifiedDirect;
        if (to_big5 || ((flags & kTraditional) != 0 && (flags & kBig5Forms) != 0))
            p.form = data::kStFormBig5;
        else if (target_charset == kGB18030)
            p.form = data::kStFormGb;
    }
    return p;
}

bool is_digit(uint32_t c) {
    static constexpr uint16_t kNumerals[] = {0x4E00, 0x4E03, 0x4E07, 0x4E09, 0x4E5D, 0x4E8C, 0x4E94, 0x4EBF,
                                             0x4EDF, 0x4F0D, 0x4F70, 0x516B, 0x516D, 0x5341, 0x5343, 0x53C1,
                                             0x56DB, 0x58F9, 0x5F0D, 0x5F10, 0x62FE, 0x634C, 0x67D2, 0x7396,
                                             0x767E, 0x8086, 0x8CAE, 0x8CB3, 0x8D30, 0x9678, 0x96F6};
    if ((c >= '0' && c <= '9') || (c >= 0xFF10 && c <= 0xFF19)) return true;
    uint32_t low = 0, high = sizeof kNumerals / sizeof kNumerals[0];
    while (low < high) {
        const uint32_t mid = (low + high) / 2;
        if (kNumerals[mid] == c) return true;
        if (kNumerals[mid] < c)
            low = mid + 1;
        else
            high = mid;
    }
    return false;
}

bool element_matches(uint16_t element, uint32_t c) {
    return element == data::kRuleDigit ? is_digit(c) : element == c;
}

void reset_trace(tagS_TransTrace* trace) {
    if (trace != nullptr) trace->next = nullptr;
}

// The character k places after the current one, decoding it into the ring on first use; 0 when
// there is none (end of text, undecodable, beyond the look-ahead).
uint32_t ahead_char(tagS_TransTrace* t, uint32_t source_charset, int k) {
    if (k < t->ahead) return t->ring[(t->current + static_cast<uint32_t>(k)) % kRingSize];
    while (t->ahead <= k) {
        if (t->ahead >= kMaxAhead) return 0;
        uint32_t length = 0;
        const uint32_t c = codec::decode(t->next + t->decoded, &length, source_charset);
        if (c == 0 || c > 0xFFFE) return 0;
        t->ring[(t->current + static_cast<uint32_t>(t->ahead)) % kRingSize] = static_cast<uint16_t>(c);
        ++t->ahead;
        t->decoded += length;
    }
    return t->ring[(t->current + static_cast<uint32_t>(k)) % kRingSize];
}

// True when the rule at p matches around the current character.
bool rule_matches(const uint16_t* p, tagS_TransTrace* t, uint32_t source_charset) {
    bool backward = false;
    int k = 0;
    for (;; ++p) {
        const uint16_t e = *p;
        if (e == data::kRuleEnd || e == data::kRuleNext) return true;
        if (e == data::kRuleBehind && !backward) {
            backward = true;
            k = 0;
            continue;
        }
        uint32_t c = 0;
        if (backward) {
            if (t->behind < static_cast<uint32_t>(k) + 1) return false;
            c = t->ring[(t->current + kRingSize - 1 - static_cast<uint32_t>(k)) % kRingSize];
        } else {
            c = ahead_char(t, source_charset, k);
        }
        if (c == 0 || !element_matches(e, c)) return false;
        ++k;
    }
}

// The first rule in [low, high) whose element at `at` is not below c (those stand in ascending order).
uint32_t first_rule_from(const uint16_t* rules, const uint16_t* start, uint32_t low, uint32_t high, int at,
                         uint32_t c) {
    while (low < high) {
        const uint32_t mid = (low + high) / 2;
        if (rules[start[mid] + at] < c)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

// True when one rule of candidate row `row` matches. Rules that go on with a code point after the
// source character, or with the characters behind it, are searched by that code point: only those
// naming the character actually there are tried.
bool row_matches(const Plan& p, uint32_t row, tagS_TransTrace* t) {
    const data::StRowRules& r = p.direct->row_rules[row];
    const uint16_t* rules = p.direction->rules;
    const uint16_t* start = p.direct->rule_start;
    if (r.back > r.first) return true;
    if (r.digit > r.back && t->behind >= 1) {
        // Those looking back for a digit stand first (the digit element is below every code point).
        uint32_t k = r.back;
        for (; k < r.digit && rules[start[k] + 2] == data::kRuleDigit; ++k)
            if (rule_matches(rules + start[k], t, p.source_charset)) return true;
        const uint32_t before = t->ring[(t->current + kRingSize - 1) % kRingSize];
        for (k = first_rule_from(rules, start, k, r.digit, 2, before);
             k < r.digit && rules[start[k] + 2] == before; ++k)
            if (rule_matches(rules + start[k], t, p.source_charset)) return true;
    }
    for (uint32_t k = r.digit; k < r.code; ++k)
        if (rule_matches(rules + start[k], t, p.source_charset)) return true;
    if (r.end == r.code) return false;
    const uint32_t next = ahead_char(t, p.source_charset, 1);
    if (next == 0) return false;
    for (uint32_t k = first_rule_from(rules, start, r.code, r.end, 1, next);
         k < r.end && rules[start[k] + 1] == next; ++k)
        if (rule_matches(rules + start[k], t, p.source_charset)) return true;
    return false;
}

// Simplified/Traditional conversion of one code point below 0xFFFF, then the plan's variant table
// (applied to the source code point when there was no conversion); 0 when neither holds anything
// for it. *fallback receives the default candidate when another candidate was chosen.
uint32_t convert_code(const Plan& p, uint32_t code, tagS_TransTrace* trace, uint32_t* fallback) {
    *fallback = 0;
    const uint32_t e = p.direct->index[code];
    if (e == 0) return 0;
    const data::StEntry& entry = p.direct->entry[e];
    if (entry.row == 0) return entry.form[p.form];
    const data::StDirection& d = *p.direction;
    const uint32_t first = entry.row - 1u;
    uint32_t chosen = first;
    if (trace != nullptr) {
        for (uint32_t i = first; d.candidates[i].source == code; ++i) {
            if (row_matches(p, i, trace)) {
                chosen = i;
                break;
            }
        }
    }
    if (chosen != first) *fallback = d.candidates[first].candidate;
    return p.direct->row_form[chosen][p.form];
}

// Encodes code in charset into out (with its NUL); the byte count, 0 when there is no form.
int encode_into(uint32_t code, char* out, uint32_t charset) {
    out[0] = '\0';
    if (!cs::is_multibyte(charset)) return 0;
    return codec::encode(code, out, charset);
}

// With a BIG5 target and verification on: the output must decode back to code.
bool verified(const char* out, uint32_t code, const Plan& p) {
    if (p.target_charset != kBIG5 || (p.flags & kVerifyBig5) == 0) return true;
    uint32_t length = 0;
    return codec::decode(out, &length, kBIG5) == code;
}

int write_square(char* out, uint32_t charset) { return encode_into(kWhiteSquare, out, charset); }

// Keeps the context rules' look-back across an ASCII character: a digit stays the one character
// behind the next, anything else ends the context.
void note_ascii(tagS_TransTrace* trace, unsigned char byte, const char* next) {
    if (trace == nullptr) return;
    if (byte >= '0' && byte <= '9') {
        trace->ring[0] = byte;
        trace->behind = 1;
        trace->current = 1;
        trace->ahead = 0;
        trace->decoded = 0;
        trace->next = next;
    } else {
        trace->next = nullptr;
    }
}

// The steps of translate_code. Each returns the source bytes consumed (0 for failure) and leaves
// the output with its NUL in out and its length in *written.

// A character below 0x80 (NUL included) is itself.
uint32_t ascii_step(uint32_t code, const char* source, char* out, int* written, tagS_TransTrace* trace) {
    out[0] = static_cast<char>(code);
    out[1] = '\0';
    *written = code != 0 ? 1 : 0;
    note_ascii(trace, static_cast<unsigned char>(code), source + 1);
    return 1;
}

// Simplified/Traditional conversion of code (length source bytes) into the target, the trace
// window moved past it; false (out empty) when the direction gives nothing the target holds.
bool directed_step(const Plan& p, uint32_t code, uint32_t length, const char* source, char* out, int* written,
                   tagS_TransTrace* trace) {
    uint32_t converted = 0;
    uint32_t fallback = 0;
    if (code < 0xFFFF) {
        if (trace != nullptr) {
            if (trace->next != source) {
                trace->ahead = 0;
                trace->behind = 0;
                trace->current = 0;
            }
            if (trace->ahead == 0) {
                trace->ring[trace->current] = static_cast<uint16_t>(code);
                trace->ahead = 1;
                trace->decoded = length;
                trace->next = source;
            }
        }
        converted = convert_code(p, code, trace, &fallback);
        if (trace != nullptr) {
            --trace->ahead;
            if (trace->behind < kMaxBehind) ++trace->behind;
            trace->next = source + length;
            trace->decoded -= length;
            trace->current = (trace->current + 1) % kRingSize;
        }
    }
    const uint32_t result = converted;
    if (result == 0) return false;
    int n = encode_into(result, out, p.target_charset);
    uint32_t meant = result;
    if (n == 0 && fallback != 0 && fallback != result) {
        n = encode_into(fallback, out, p.target_charset);
        meant = fallback;
    }
    if (n > 0 && verified(out, meant, p)) {
        *written = n;
        return true;
    }
    out[0] = '\0';
    return false;
}

// A code point the target cannot hold: a failure, a numeric character reference or a white
// square, as the flags say.
uint32_t unconvertible_step(const Plan& p, uint32_t code, uint32_t length, char* out, int* written,
                            tagS_TransTrace* trace) {
    reset_trace(trace);
    if ((p.flags & kStrict) != 0) return 0;
    if ((p.flags & kReference) != 0)
        *written = std::snprintf(out, kTranslatePieceBytes, "&#%lu;", static_cast<unsigned long>(code));
    else
        *written = write_square(out, p.target_charset);
    return length;
}

// The code point itself in the target.
uint32_t direct_step(const Plan& p, uint32_t code, uint32_t length, char* out, int* written,
                     tagS_TransTrace* trace) {
    const int n = encode_into(code, out, p.target_charset);
    if (n == 0) return unconvertible_step(p, code, length, out, written, trace);
    if (!verified(out, code, p)) {
        out[0] = '\0';
        reset_trace(trace);
        return 0;
    }
    *written = n;
    return length;
}

// Bytes that form no character: the unit is the rest of the text (one-character mode), the
// structural form at the source, or a byte.
uint32_t invalid_step(const Plan& p, const char* source, char* out, int* written, tagS_TransTrace* trace) {
    reset_trace(trace);
    if ((p.flags & kStrict) != 0) return 0;
    uint32_t unit = 1;
    if ((p.flags & kOneChar) != 0) {
        unit = static_cast<uint32_t>(std::strlen(source));
    } else if (cs::is_multibyte(p.source_charset)) {
        uint32_t structural = 0;
        codec::sequence(source, &structural, p.source_charset);
        if (structural > 1) unit = structural;
    }
    const auto first = static_cast<unsigned char>(source[0]);
    if ((p.flags & kReference) != 0 && unit == 1)
        *written = std::snprintf(out, kTranslatePieceBytes, "&#x%x;", static_cast<unsigned>(first));
    else
        *written = write_square(out, p.target_charset);
    return unit;
}

// One character: decode it with the source charset, then the ASCII, directed, direct, unconvertible
// or invalid-input step.
uint32_t translate_code(const Plan& p, const char* source, char* out, int* written, tagS_TransTrace* trace) {
    out[0] = '\0';
    *written = 0;
    const auto first = static_cast<unsigned char>(source[0]);
    if (!cs::is_multibyte(p.source_charset)) {
        // Single-byte text converts only into itself.
        if (p.target_charset != p.source_charset && first != 0)
            return invalid_step(p, source, out, written, trace);
        out[0] = static_cast<char>(first);
        out[1] = '\0';
        *written = first != 0 ? 1 : 0;
        return 1;
    }
    uint32_t length = 0;
    const uint32_t code = codec::decode(source, &length, p.source_charset);
    if (first != 0 && (code == 0 || ((p.flags & kOneChar) != 0 && source[length] != '\0')))
        return invalid_step(p, source, out, written, trace);
    if (code < 0x80) return ascii_step(code, source, out, written, trace);
    if (p.direction != nullptr && directed_step(p, code, length, source, out, written, trace)) return length;
    return direct_step(p, code, length, out, written, trace);
}

using DecodeFn = uint32_t (*)(const unsigned char*, uint32_t*);
using EncodeFn = uint32_t (*)(uint32_t, unsigned char*);

// Copies the ASCII bytes (not NUL) at s to out + *used while they and the NUL fit; returns past
// them. Eight bytes go at a time while the eight lie inside s's page: such a read may extend past
// the text's NUL, never past its page (readmode.h).
inline const unsigned char* copy_ascii(const unsigned char* s, unsigned char* out, int32_t capacity,
                                       int32_t* used) {
    int32_t n = *used;
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kHigh = 0x8080808080808080u;
    const bool blocks = !exact_reads();
    while (blocks && capacity - n > 8 && inside_page<8>(s)) {
        const uint64_t v = load_word(s);
        if (((v - kOnes) | v) & kHigh) break;  // a NUL or a byte of 0x80 or more
        std::memcpy(out + n, &v, 8);
        n += 8;
        s += 8;
    }
    while (*s != 0 && *s < 0x80 && capacity - n >= 2) out[n++] = *s++;
    *used = n;
    return s;
}

// Plain conversion without a Simplified/Traditional direction: characters that decode and encode
// are moved here without the general step. One piece is the ASCII run or the one character at s;
// the piece returns s itself where the general step must take over (an invalid form, a character
// without a form, too little room for a four-byte piece, the end).
template <DecodeFn decode, EncodeFn encode>
[[gnu::always_inline]] inline const unsigned char* plain_piece(const unsigned char* s, unsigned char* out,
                                                               int32_t capacity, int32_t* n) {
    const unsigned char b = *s;
    if (b < 0x80) {
        if (b == 0 || capacity - *n < 2) return s;
        return copy_ascii(s, out, capacity, n);
    }
    if (capacity - *n < 5) return s;
    uint32_t length = 0;
    const uint32_t code = decode(s, &length);
    if (code == 0) return s;
    const uint32_t written = encode(code, out + *n);
    if (written == 0) return s;
    *n += static_cast<int32_t>(written);
    return s + length;
}

template <DecodeFn decode, EncodeFn encode>
const unsigned char* plain_run(const unsigned char* s, unsigned char* out, int32_t capacity, int32_t* used) {
    int32_t n = *used;
    for (;;) {
        const unsigned char* next = plain_piece<decode, encode>(s, out, capacity, &n);
        if (next == s) break;
        s = next;
    }
    *used = n;
    return s;
}

// GB18030 to UTF-8, the commonest case: the UTF-8 bytes of two-byte forms come from a table built
// from the direct decoding table; every other form goes through the codecs as in plain_run.
const unsigned char* gb18030_to_utf8_run(const unsigned char* s, unsigned char* out, int32_t capacity,
                                         int32_t* used) {
    int32_t n = *used;
    for (;;) {
        // Two-byte forms, while a four-byte piece and the NUL fit.
        while (capacity - n >= 5) {
            const unsigned b = s[0];
            if (b - 0x81u > 0xFEu - 0x81u) break;
            const unsigned t = s[1];
            if (t - 0x40u > 0xFEu - 0x40u || t == 0x7F) break;
            const unsigned char* f = data::kGbUtf8.form[(b - 0x81u) * 190u + t - 0x40u - (t >> 7)];
            if (f[3] == 3) {
                std::memcpy(out + n, f, 4);  // the fourth byte is overwritten by what follows
                n += 3;
            } else if (f[3] == 2) {
                std::memcpy(out + n, f, 2);
                n += 2;
            } else {
                break;
            }
            s += 2;
        }
        const unsigned char* next =
            plain_piece<codec::gb18030_decode, codec::utf8_encode>(s, out, capacity, &n);
        if (next == s) break;
        s = next;
    }
    *used = n;
    return s;
}

using RunFn = const unsigned char* (*)(const unsigned char*, unsigned char*, int32_t, int32_t*);

RunFn plain_runner(const Plan& p) {
    if (p.direction != nullptr || !cs::is_multibyte(p.source_charset) || !cs::is_multibyte(p.target_charset))
        return nullptr;
    if ((p.flags & kOneChar) != 0) return nullptr;
    if ((p.flags & kVerifyBig5) != 0 && p.target_charset == kBIG5) {
        // Forms that would not read back stop the run; the character-by-character steps then
        // treat them as verification does.
        static constexpr RunFn kVerified[3] = {plain_run<codec::gb18030_decode, codec::big5_encode_exact>,
                                               plain_run<codec::big5_decode, codec::big5_encode_exact>,
                                               plain_run<codec::utf8_decode, codec::big5_encode_exact>};
        return kVerified[p.source_charset - 1];
    }
    static constexpr RunFn kRuns[3][3] = {
        {plain_run<codec::gb18030_decode, codec::gb18030_encode>,
         plain_run<codec::gb18030_decode, codec::big5_encode>, gb18030_to_utf8_run},
        {plain_run<codec::big5_decode, codec::gb18030_encode>,
         plain_run<codec::big5_decode, codec::big5_encode>,
         plain_run<codec::big5_decode, codec::utf8_encode>},
        {plain_run<codec::utf8_decode, codec::gb18030_encode>,
         plain_run<codec::utf8_decode, codec::big5_encode>,
         plain_run<codec::utf8_decode, codec::utf8_encode>},
    };
    return kRuns[p.source_charset - 1][p.target_charset - 1];
}

enum class Stop { None, NoRoom, Unconverted };

// Translates a whole text; stores the output length and where and why it stopped.
Stop translate_text(const char* source, const Plan& plan, char* output, int32_t capacity, int32_t* length,
                    int32_t* failed_at) {
    tagS_TransTrace trace{};
    const bool keep_going = (plan.flags & kReference) != 0;
    Plan first = plan;
    Plan second = plan;
    if (keep_going) {
        first = make_plan(plan.source_charset, plan.target_charset, (plan.flags & ~kReference) | kStrict);
        second = make_plan(plan.source_charset, plan.target_charset, kReference);
    }
    const bool copy_bytes =
        !cs::is_multibyte(plan.source_charset) && plan.source_charset == plan.target_charset;
    int32_t used = 0;
    const char* s = source;
    char piece[kTranslatePieceBytes];
    Stop stop = Stop::None;
    const RunFn run = plain_runner(plan);
    while (*s != '\0') {
        if (run != nullptr) {
            s = reinterpret_cast<const char*>(run(reinterpret_cast<const unsigned char*>(s),
                                                  reinterpret_cast<unsigned char*>(output), capacity, &used));
            if (*s == '\0') break;
        }
        const auto byte = static_cast<unsigned char>(*s);
        if (byte < 0x80 && (cs::is_multibyte(plan.source_charset) || copy_bytes)) {
            // ASCII (or a same-charset byte) is itself; digits keep the context rules' look-back.
            if (capacity - used < 2) {
                stop = Stop::NoRoom;
                break;
            }
            output[used++] = static_cast<char>(byte);
            note_ascii(&trace, copy_bytes ? 0 : byte, s + 1);
            ++s;
            continue;
        }
        int written = 0;
        uint32_t consumed = translate_code(first, s, piece, &written, &trace);
        if (keep_going && (consumed == 0 || written == 0)) {
            trace.next = nullptr;
            consumed = translate_code(second, s, piece, &written, nullptr);
        }
        if (consumed == 0 || (written == 0 && !keep_going)) {
            stop = Stop::Unconverted;
            break;
        }
        if (written + 1 > capacity - used) {
            stop = Stop::NoRoom;
            break;
        }
        std::memcpy(output + used, piece, static_cast<size_t>(written));
        used += written;
        s += consumed;
    }
    output[used] = '\0';
    *length = used;
    *failed_at = static_cast<int32_t>(s - source);
    return stop;
}

int32_t default_capacity(const char* text, int32_t factor) {
    const uint64_t n = std::strlen(text);
    const uint64_t c = n * static_cast<uint64_t>(factor) + 1;
    return c > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(c);
}

// The buffer an in-place operation may fill: the caller's capacity, or by default room for five
// output bytes per byte of the text and the NUL (the callers' sizing contract in the header).
int32_t in_place_capacity(const char* text, int32_t capacity) {
    if (capacity > 0) return capacity;
    return default_capacity(text, 5);
}

class WorkBuffer {
  public:
    // A stack buffer below 4,096 bytes of capacity, else one allocation.
    explicit WorkBuffer(int32_t capacity) {
        if (capacity < kStackBytes) {
            data_ = stack_;
        } else {
            heap_ = static_cast<char*>(T_MemAlloc(static_cast<uint64_t>(capacity), 0));
            data_ = heap_;
        }
    }
    ~WorkBuffer() {
        if (heap_ != nullptr) T_MemFree(heap_);
    }
    WorkBuffer(const WorkBuffer&) = delete;
    WorkBuffer& operator=(const WorkBuffer&) = delete;
    char* data() { return data_; }

  private:
    char stack_[kStackBytes];
    char* heap_ = nullptr;
    char* data_ = nullptr;
};

// Appends "&#xHH;" (hex) or "&#N;" (decimal) when it and the NUL fit; the new length, or -1.
int32_t append_reference(char* out, int32_t used, int32_t capacity, bool hex, unsigned long value) {
    char piece[kTranslatePieceBytes];
    const int n = hex ? std::snprintf(piece, sizeof piece, "&#x%lx;", value)
                      : std::snprintf(piece, sizeof piece, "&#%lu;", value);
    if (n + 1 > capacity - used) return -1;
    std::memcpy(out + used, piece, static_cast<size_t>(n));
    return used + n;
}

// How an in-place code-page conversion ended: the new length (-2 when no work buffer could be
// had), or the failure and the position it names.
struct InPlace {
    int32_t length;
    uint32_t failure;
    const char* at;
};

// The loop of the in-place code-page conversions: ASCII bytes are themselves; piece(s, out, &used,
// &consumed) converts the character at s into out + used within capacity and returns 0 or the
// failure code. The text changes only when every character converted.
template <typename Piece>
InPlace convert_in_place(char* text, int32_t capacity, Piece piece) {
    capacity = in_place_capacity(text, capacity);
    WorkBuffer work(capacity);
    char* out = work.data();
    if (out == nullptr) return {-2, 0, nullptr};
    int32_t used = 0;
    for (const char* s = text; *s != '\0';) {
        const auto byte = static_cast<unsigned char>(*s);
        if (byte < 0x80) {
            if (capacity - used < 2) return {-1, QAV_ERR_TRANS_NO_ROOM, text};
            out[used++] = static_cast<char>(byte);
            ++s;
            continue;
        }
        uint32_t consumed = 1;
        const uint32_t failure = piece(s, out, capacity, &used, &consumed);
        if (failure != 0) return {-1, failure, failure == QAV_ERR_TRANS_NO_ROOM ? text : s};
        s += consumed;
    }
    out[used] = '\0';
    std::memcpy(text, out, static_cast<size_t>(used) + 1);
    return {used, 0, nullptr};
}

}  // namespace

}  // namespace kit

extern "C" {

QAV_API uint32_t T_TranslateCode(const char* source, uint32_t source_charset, char* output,
                                 uint32_t target_charset, uint32_t flags, tagS_TransTrace* trace) {
    char scratch[kit::kTranslatePieceBytes];
    char* out = output != nullptr ? output : scratch;
    out[0] = '\0';
    if (source == nullptr) return 0;
    const kit::Plan plan = kit::make_plan(source_charset, target_charset, flags);
    int written = 0;
    return kit::translate_code(plan, source, out, &written, trace);
}

QAV_API int32_t T_TranslateText(const char* source, uint32_t source_charset, char* output,
                                uint32_t target_charset, uint32_t flags, int32_t capacity) {
    if (output == nullptr) return 0;
    if (source == nullptr || *source == '\0') {
        output[0] = '\0';
        return 1;
    }
    if (capacity <= 0) capacity = kit::default_capacity(source, 2);
    const kit::Plan plan = kit::make_plan(source_charset, target_charset, flags);
    int32_t length = 0;
    int32_t failed_at = 0;
    switch (kit::translate_text(source, plan, output, capacity, &length, &failed_at)) {
        case kit::Stop::None: return length + 1;
        case kit::Stop::NoRoom: return 0;
        case kit::Stop::Unconverted: return -(failed_at + 1);
    }
    return 0;
}

QAV_API int32_t T_ConvertStream(const char* source, uint32_t source_charset, char* output,
                                uint32_t target_charset, int32_t capacity, uint32_t flags) {
    const char* text = source != nullptr ? source : "";
    if (capacity <= 0) capacity = kit::default_capacity(text, 5);
    const int32_t r = T_TranslateText(source, source_charset, output, target_charset, flags, capacity);
    if (r > 0) return r - 1;
    if (r == 0)
        KIT_SET_ERROR_EX(QAV_ERR_TRANS_NO_ROOM, text, source_charset);
    else
        KIT_SET_ERROR_EX(QAV_ERR_TRANS_UNCONVERTED, text + (-r - 1), source_charset);
    return -1;
}

QAV_API int32_t T_TransformText(const char* source, uint32_t source_charset, uint32_t target_charset,
                                char** result, uint32_t flags) {
    if (result == nullptr) {
        KIT_MARK_ERROR(QAV_ERR_ARGUMENT, 320);
        return -1;
    }
    *result = nullptr;
    if (source == nullptr || *source == '\0') return 0;
    // A byte that is no character may become a six-byte reference ("&#xff;") with the keep-going flag.
    const int32_t capacity = kit::default_capacity(source, (flags & QAV_TRANS_REFERENCE) != 0 ? 6 : 5);
    auto* buffer = static_cast<char*>(T_MemAlloc(static_cast<uint64_t>(capacity), 0));
    if (buffer == nullptr) return -2;
    const int32_t r = T_ConvertStream(source, source_charset, buffer, target_charset, capacity, flags);
    if (r <= 0) {
        T_MemFree(buffer);
        return r;
    }
    *result = buffer;
    return r;
}

QAV_API int32_t T_ChangeCharset(char* text, uint32_t source_charset, uint32_t target_charset,
                                int32_t capacity, uint32_t flags) {
    if (text == nullptr || *text == '\0') return 0;
    capacity = kit::in_place_capacity(text, capacity);
    if (capacity < kit::kStackBytes) {
        char work[kit::kStackBytes];
        const int32_t r = T_ConvertStream(text, source_charset, work, target_charset, capacity, flags);
        if (r < 0) return -1;
        std::memcpy(text, work, static_cast<size_t>(r) + 1);
        return r;
    }
    char* converted = nullptr;
    const int32_t r = T_TransformText(text, source_charset, target_charset, &converted, flags);
    if (r <= 0) return -1;
    if (r >= capacity) {
        T_MemFree(converted);
        KIT_SET_ERROR_EX(QAV_ERR_TRANS_NO_ROOM, text, source_charset);
        return -1;
    }
    std::memcpy(text, converted, static_cast<size_t>(r) + 1);
    T_MemFree(converted);
    return r;
}

QAV_API int32_t T_ChangeCharsub(char* text, uint32_t charsub, uint32_t target_charset, int32_t capacity,
                                uint32_t flags) {
    if (text == nullptr || *text == '\0') return 0;
    const bool keep_going = (flags & QAV_TRANS_REFERENCE) != 0;
    const uint32_t first_flags = keep_going ? ((flags & ~QAV_TRANS_REFERENCE) | QAV_TRANS_STRICT) : flags;
    const kit::InPlace r = kit::convert_in_place(
        text, capacity, [&](const char* s, char* out, int32_t room, int32_t* used, uint32_t*) -> uint32_t {
            const auto byte = static_cast<unsigned char>(*s);
            char piece[kit::kTranslatePieceBytes];
            int32_t ok = T_TranslateCharsub(byte, charsub, piece, target_charset, first_flags);
            if (keep_going && (ok == 0 || piece[0] == '\0'))
                ok = T_TranslateCharsub(byte, charsub, piece, target_charset, QAV_TRANS_REFERENCE);
            if (ok == 0 || piece[0] == '\0') return QAV_ERR_TRANS_UNCONVERTED;
            const auto n = static_cast<int32_t>(std::strlen(piece));
            if (n + 1 > room - *used) return QAV_ERR_TRANS_NO_ROOM;
            std::memcpy(out + *used, piece, static_cast<size_t>(n));
            *used += n;
            return 0;
        });
    if (r.failure != 0) KIT_SET_ERROR(r.failure, r.at);
    return r.length;
}

QAV_API int32_t T_RevertCharsub(char* text, uint32_t source_charset, uint32_t charsub, int32_t capacity,
                                uint32_t flags) {
    if (text == nullptr || *text == '\0') return 0;
    const bool references = (flags & QAV_TRANS_REFERENCE) != 0;
    const kit::InPlace r = kit::convert_in_place(
        text, capacity,
        [&](const char* s, char* out, int32_t room, int32_t* used, uint32_t* consumed) -> uint32_t {
            uint32_t length = 0;
            uint32_t code = 0;
            if (kit::cs::is_multibyte(source_charset)) code = kit::codec::decode(s, &length, source_charset);
            if (code != 0) {
                const uint16_t mapped = T_UnicodeToCharsub(code, charsub);
                if (mapped != 0) {
                    if (room - *used < 2) return QAV_ERR_TRANS_NO_ROOM;
                    out[(*used)++] = static_cast<char>(mapped);
                    *consumed = length;
                    return 0;
                }
            }
            if (!references) return QAV_ERR_TRANS_UNCONVERTED;
            // A byte that is no character is written as its hex value, a character below 0x100 in
            // hex and any other in decimal.
            const int32_t next =
                code == 0 ? kit::append_reference(out, *used, room, true, static_cast<unsigned char>(*s))
                          : kit::append_reference(out, *used, room, code <= 0xFF, code);
            if (next < 0) return QAV_ERR_TRANS_NO_ROOM;
            *used = next;
            *consumed = code == 0 ? 1 : length;
            return 0;
        });
    if (r.failure != 0) KIT_SET_ERROR_EX(r.failure, r.at, source_charset);
    return r.length;
}

QAV_API uint32_t T_DesurrogateUTF8(char* text) {
    if (text == nullptr) return 0;
    auto* s = reinterpret_cast<unsigned char*>(text);
    size_t in = 0, out = 0;
    while (s[in] != 0) {
        const uint32_t n = kit::cs::utf8_step(s + in, kit::cs::kUnbounded);
        if (n == 6) {
            // A surrogate pair becomes the four-byte form of its character; the output never
            // overtakes the input, so the pair is read before its place is written.
            uint32_t length = 0;
            const uint32_t c = kit::cs::utf8_decode(s + in, &length);
            out += kit::cs::utf8_encode(c, s + out);
            in += 6;
            continue;
        }
        for (uint32_t i = 0; i < n; ++i) s[out++] = s[in++];
    }
    s[out] = 0;
    return static_cast<uint32_t>(out);
}

}  // extern "C"
