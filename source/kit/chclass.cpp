// Character classification: blanks, punctuation, ideographs, letters, digits, digit-group commas
// and decimal dots at a text position, and the string predicates built on them.
//
// ASCII is decided by direct tests and the GB18030 and BIG5 ideographs by byte areas, before any
// table. Other characters are identified by their sequence number in the charset (worked out
// from the bytes, no decoding) and looked up in the generated per-charset range tables; decoding
// is needed only for ideographs of UTF-8 and BIG5 text and for the round trip of identifier
// characters. Only charsets 1 to 3 have characters beyond ASCII here.
#include <cstring>

#include "charset_internal.h"
#include "class_tables.h"
#include "kit_error.h"
#include "qavkit.h"

KIT_MODULE("chclass")

namespace kit {
namespace {

using cs::bytes_left, cs::char_step, cs::decode_form, cs::encode_char, cs::in, cs::is_ascii_blank,
    cs::is_digit, cs::is_multibyte, cs::kUnbounded;
using Byte = unsigned char;

const Byte* bytes(const char* p) { return reinterpret_cast<const Byte*>(p); }

// The sequence number of a multi-byte form of the given step; only the step's bytes are read (a
// UTF-8 high surrogate that the limit parts from its low half is numbered alone).
uint32_t sequence_of(const Byte* p, uint32_t step, uint32_t charset) {
    if (charset == cs::kUTF8) return decode_form(p, step, charset) + 128;
    uint32_t length = 0;
    return cs::code_to_sequence(p, &length, charset);
}

const ClassRange* lookup(const ClassTable& table, uint32_t key) {
    uint32_t lo = 0, hi = table.count;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        const ClassRange& r = table.rows[mid];
        if (key > r.last)
            lo = mid + 1;
        else if (key < r.first)
            hi = mid;
        else
            return &r;
    }
    return nullptr;
}

// A multi-byte character at p: its step (0 when there is none) and its range in the class table.
struct Found {
    uint32_t step;
    const ClassRange* range;
    uint32_t sequence;
};

// left: the bytes before the text's length (kUnbounded: up to its NUL); nothing beyond is read.
Found find_class(const Byte* p, size_t left, uint32_t charset, const ClassTable (&tables)[3]) {
    if (!is_multibyte(charset) || p[0] < 0x80) return {0, nullptr, 0};
    const uint32_t step = char_step(p, left, charset);
    if (step == 1) return {0, nullptr, 0};
    const uint32_t seq = sequence_of(p, step, charset);
    const ClassRange* r = lookup(tables[charset - 1], seq);
    return {r != nullptr ? step : 0, r, seq};
}

bool ascii_punct(Byte b) {
    return (in(b, 0x21, 0x2F) || in(b, 0x3A, 0x40) || in(b, 0x5B, 0x60) || in(b, 0x7B, 0x7E)) && b != '$' &&
           b != '%';
}

bool ascii_letter(Byte b) { return in(b, 'A', 'Z') || in(b, 'a', 'z'); }

bool gb2312_area(Byte lead, Byte trail) {
    return in(lead, 0xA1, 0xA9) || (in(lead, 0xAA, 0xF7) && in(trail, 0xA1, 0xFE));
}

uint32_t ideograph(const Byte* p, uint32_t charset, int32_t* gb2312) {
    if (gb2312 != nullptr) *gb2312 = 0;
    if (p[0] <= 0x80 || !is_multibyte(charset)) return 0;
    const uint32_t step = char_step(p, kUnbounded, charset);
    if (step == 1) return 0;
    const Byte lead = p[0], trail = p[1];
    if (charset == cs::kGB18030) {
        if (gb2312 != nullptr) *gb2312 = gb2312_area(lead, trail) ? 1 : 0;
        if (step == 2 &&
            ((in(trail, 0xA1, 0xFE) && (in(lead, 0xB0, 0xF7) || in(lead, 0x81, 0xA0))) ||
             (in(trail, 0x40, 0xA0) && trail != 0x7F && (in(lead, 0x81, 0xA0) || in(lead, 0xAA, 0xFE)))))
            return 2;
        const uint32_t seq = sequence_of(p, step, charset);
        if (lookup(kGbIdeographTable, seq) != nullptr) return step;
        if (step == 4) {
            if (in(lead, 0x86, 0x8F)) return 4;
            constexpr uint32_t kSupplementaryBase = 24196 + 15 * 12600;  // 90 30 81 30, U+10000
            if (seq >= kSupplementaryBase && lookup(kIdeographCodeTable, seq - kSupplementaryBase + 0x10000))
                return 4;
        }
        return 0;
    }
    if (charset == cs::kBIG5 && ((in(trail, 0xA1, 0xFE) && (in(lead, 0xA4, 0xC5) || in(lead, 0xC9, 0xF8) ||
                                                            (lead == 0xF9 && trail <= 0xDC))) ||
                                 (in(trail, 0x40, 0x7E) && (in(lead, 0xA4, 0xC6) || in(lead, 0xC9, 0xF9)))))
        return 2;
    const uint32_t c = decode_form(p, step, charset);
    if (charset == cs::kUTF8 && gb2312 != nullptr) {
        unsigned char form[8];
        if (encode_char(c, form, cs::kGB18030) >= 2) *gb2312 = gb2312_area(form[0], form[1]) ? 1 : 0;
    }
    return c != 0 && lookup(kIdeographCodeTable, c) != nullptr ? step : 0;
}

// Walks a text for the string predicates: every character must satisfy accept (which may keep
// state), given its step and the bytes left before the length; bytes of 0x80 and above in
// multi-byte charsets must begin a well-formed form inside the length.
template <typename Accept>
int32_t all_of(const char* text, int32_t length, uint32_t charset, Accept accept) {
    if (text == nullptr || length == 0 || (length < 0 && text[0] == '\0')) return 0;
    const Byte* t = bytes(text);
    const size_t limit = bytes_left(length);
    const bool multi = is_multibyte(charset);
    size_t i = 0;
    while (length < 0 ? t[i] != 0 : i < limit) {
        const uint32_t step = multi ? char_step(t + i, limit - i, charset) : 1;
        if (multi && t[i] >= 0x80 && step == 1) return 0;
        if (!accept(t + i, step, limit - i)) return 0;
        i += step;
    }
    return 1;
}

}  // namespace
}  // namespace kit

using kit::Byte;
using kit::bytes;
using kit::in;

extern "C" {

QAV_API uint32_t T_IsBlank(const char* text, uint32_t charset) {
    if (text == nullptr) return 0;
    if (text[0] == ' ') return 1;
    return kit::find_class(bytes(text), kit::kUnbounded, charset, kit::kBlankTables).step;
}

QAV_API uint32_t T_IsPunct(const char* text, uint32_t charset, char* punct_class) {
    if (punct_class != nullptr) *punct_class = 0;
    if (text == nullptr) return 0;
    const Byte b = bytes(text)[0];
    if (b < 0x80) {
        if (!kit::ascii_punct(b)) return 0;
        if (punct_class != nullptr && std::strchr("!,.;?", b) != nullptr) *punct_class = static_cast<char>(b);
        return 1;
    }
    const kit::Found f = kit::find_class(bytes(text), kit::kUnbounded, charset, kit::kPunctTables);
    if (f.step != 0 && punct_class != nullptr) *punct_class = static_cast<char>(f.range->value);
    return f.step;
}

QAV_API uint32_t T_IsIdeograph(const char* text, uint32_t charset, int32_t* gb2312) {
    if (text == nullptr) {
        if (gb2312 != nullptr) *gb2312 = 0;
        return 0;
    }
    return kit::ideograph(bytes(text), charset, gb2312);
}

QAV_API uint32_t T_IsAlphabet(const char* text, uint32_t charset, uint32_t* block) {
    if (block != nullptr) *block = 0;
    if (text == nullptr) return 0;
    if (kit::ascii_letter(bytes(text)[0])) return 1;
    const kit::Found f = kit::find_class(bytes(text), kit::kUnbounded, charset, kit::kLetterTables);
    if (f.step != 0 && block != nullptr) *block = f.range->value;
    return f.step;
}

QAV_API uint32_t T_IsDigital(const char* text, uint32_t charset, char* digit, uint32_t* block) {
    if (block != nullptr) *block = 0;
    if (text == nullptr) return 0;
    if (kit::is_digit(bytes(text)[0])) {
        if (digit != nullptr) *digit = text[0];
        return 1;
    }
    const kit::Found f = kit::find_class(bytes(text), kit::kUnbounded, charset, kit::kDigitTables);
    if (f.step == 0) return 0;
    if (digit != nullptr)
        *digit = static_cast<char>('0' + (f.range->value >> 24) + (f.sequence - f.range->first));
    if (block != nullptr) *block = f.range->value & 0xFFFFFFu;
    return f.step;
}

QAV_API uint32_t T_IsDigitComma(const char* text, uint32_t charset, uint32_t* block) {
    if (block != nullptr) *block = 0;
    if (text == nullptr) return 0;
    if (text[0] == ',') return 1;
    const kit::Found f = kit::find_class(bytes(text), kit::kUnbounded, charset, kit::kCommaTables);
    if (f.step != 0 && block != nullptr) *block = f.range->value;
    return f.step;
}

QAV_API uint32_t T_IsDigitDot(const char* text, uint32_t charset, uint32_t* block) {
    if (block != nullptr) *block = 0;
    if (text == nullptr) return 0;
    if (text[0] == '.') return 1;
    const kit::Found f = kit::find_class(bytes(text), kit::kUnbounded, charset, kit::kDotTables);
    if (f.step != 0 && block != nullptr) *block = f.range->value;
    return f.step;
}

// The string predicates look a character up with the step that the length allows, never the step
// the bytes after the length would give.
QAV_API int32_t T_IsBlankStr(const char* text, int32_t length, uint32_t charset) {
    return kit::all_of(text, length, charset, [charset](const Byte* p, uint32_t step, size_t left) {
        if (p[0] < 0x80) return kit::is_ascii_blank(p[0]);
        return kit::find_class(p, left, charset, kit::kBlankTables).step == step;
    });
}

QAV_API int32_t T_IsDigitalStr(const char* text, int32_t length, uint32_t charset) {
    return kit::all_of(text, length, charset, [charset](const Byte* p, uint32_t step, size_t left) {
        if (p[0] < 0x80) return kit::is_digit(p[0]);
        return kit::find_class(p, left, charset, kit::kDigitTables).step == step;
    });
}

QAV_API int32_t T_IsNumberStr(const char* text, int32_t length, uint32_t charset) {
    int dots = 0;
    return kit::all_of(text, length, charset, [charset, &dots](const Byte* p, uint32_t step, size_t left) {
        if (kit::is_digit(p[0])) return true;
        if (p[0] == '.' || (p[0] >= 0x80 && kit::find_class(p, left, charset, kit::kDotTables).step == step))
            return ++dots == 1;
        return p[0] >= 0x80 && kit::find_class(p, left, charset, kit::kDigitTables).step == step;
    });
}

QAV_API int32_t T_IsNormalStr(const char* text, int32_t length, uint32_t charset) {
    if (text != nullptr && length != 0 && kit::is_digit(bytes(text)[0])) return 0;
    const bool multi = kit::is_multibyte(charset);
    return kit::all_of(text, length, charset, [charset, multi](const Byte* p, uint32_t step, size_t) {
        if (p[0] < 0x80) return kit::ascii_letter(p[0]) || kit::is_digit(p[0]) || p[0] == '_';
        if (!multi) return true;
        const uint32_t c = kit::decode_form(p, step, charset);
        unsigned char form[8];
        return c != 0 && kit::encode_char(c, form, charset) == step &&
               TSTRNCMP(reinterpret_cast<const char*>(form), reinterpret_cast<const char*>(p), step) == 0;
    });
}

QAV_API int32_t T_IsHexDigitStr(const char* text, int32_t length) {
    return kit::all_of(text, length, 0, [](const Byte* p, uint32_t, size_t) {
        return kit::is_digit(p[0]) || in(p[0], 'a', 'f') || in(p[0], 'A', 'F');
    });
}

}  // extern "C"
