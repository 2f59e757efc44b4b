// Charset identifiers and single-character codecs: GB18030, BIG5 and UTF-8 to and from Unicode,
// the local dispatchers, sequence numbers, and the locale and path charset settings.
//
// The codecs are pure functions over the constant tables of source/data/ (charset_tables.h). They
// decide ASCII before touching a table and then use the direct tables derived at compile time
// from the compact ones, which give the same results as searching the compact tables. Decoders
// check each following byte before reading the next, so they never read past a NUL.
//
// The two settings are process-wide words plus per-thread overrides. Until the first override is
// made, reads take the process-wide word alone. The path charset is worked out from the locale's
// codeset when the environment names one, else from the system language.
#include <cstring>

#include "charset_internal.h"
#include "charset_tables.h"
#include "kit_error.h"
#include "plat/sys.h"
#include "qavkit.h"

KIT_MODULE("charset")

namespace kit::cs {
namespace {

using data::kBig5Direct;
using data::kGbDirect;

constexpr uint32_t kGbFourByteBase = 23940;        // first four-byte index
constexpr uint32_t kGbLastBmpLinear = 39419;       // 84 31 A4 39, U+FFFF
constexpr uint32_t kGbFirstSurrogate = 39420;      // 84 31 A5 30, U+D800
constexpr uint32_t kGbLastSurrogate = 41467;       // 84 32 F3 37, U+DFFF
constexpr uint32_t kGbSupplementaryBase = 189000;  // 90 30 81 30, U+10000

inline bool is_digit(unsigned char b) { return b >= '0' && b <= '9'; }
inline bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

// Writes the four-byte GB18030 form of linear value v counted from first byte base.
inline uint32_t gb_four(unsigned char base, uint32_t v, unsigned char* out) {
    out[0] = static_cast<unsigned char>(base + v / 12600);
    out[1] = static_cast<unsigned char>('0' + (v % 12600) / 1260);
    out[2] = static_cast<unsigned char>(0x81 + (v % 1260) / 10);
    out[3] = static_cast<unsigned char>('0' + v % 10);
    return 4;
}

inline uint32_t gb_two(uint32_t index, unsigned char* out) {
    const uint32_t t = index % 190;
    out[0] = static_cast<unsigned char>(0x81 + index / 190);
    out[1] = static_cast<unsigned char>(t < 63 ? 0x40 + t : 0x41 + t);
    return 2;
}

inline uint32_t big5_two(uint32_t index, unsigned char* out) {
    const uint32_t t = index % 189;
    out[0] = static_cast<unsigned char>(0x81 + index / 189);
    out[1] = static_cast<unsigned char>(t < 63 ? 0x40 + t : 0x42 + t);
    return 2;
}

inline uint32_t big5_value(uint32_t value, unsigned char* out) {
    if (value < 256) {
        out[0] = static_cast<unsigned char>(value);
        return 1;
    }
    return big5_two(value - 256, out);
}

// Plane-2 singles: binary search by code point - 0x20000.
uint32_t big5_plane2(uint32_t key) {
    uint32_t low = 0, high = data::kBig5Plane2Count;
    while (low < high) {
        const uint32_t mid = (low + high) / 2;
        const uint32_t code = data::kBig5Plane2[mid].code;
        if (code == key) return data::kBig5Plane2[mid].index;
        if (key > code) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return 0;
}

}  // namespace

uint32_t gb18030_encode(uint32_t c, unsigned char* out) {
    if (c < 0x80) {
        out[0] = static_cast<unsigned char>(c);
        return c != 0 ? 1 : 0;
    }
    if (c > 0x10FFFF) return 0;
    if (c >= 0x10000) return gb_four(0x90, c - 0x10000, out);
    if (c >= 0xD800 && c <= 0xDFFF) return gb_four(0x84, c - 53676, out);
    const uint32_t index = kGbDirect.encode[c];
    if (index == data::kNoIndex) return 0;
    if (index < kGbFourByteBase) return gb_two(index, out);
    return gb_four(0x81, index - kGbFourByteBase, out);
}

uint32_t gb18030_decode(const unsigned char* p, uint32_t* length) {
    const unsigned char b1 = p[0];
    *length = 1;
    if (b1 < 0x80) return b1;
    if (b1 == 0x80 || b1 == 0xFF) return 0;
    const unsigned char b2 = p[1];
    if (in(b2, 0x40, 0x7E) || in(b2, 0x80, 0xFE)) {
        *length = 2;
        const uint32_t index = (b1 - 0x81u) * 190u + b2 - 0x40u - (b2 >= 0x80 ? 1u : 0u);
        return kGbDirect.decode[index];
    }
    if (!is_digit(b2)) return 0;
    const unsigned char b3 = p[2];
    if (!in(b3, 0x81, 0xFE)) return 0;
    const unsigned char b4 = p[3];
    if (!is_digit(b4)) return 0;
    *length = 4;
    const uint32_t v = (b1 - 0x81u) * 12600u + (b2 - 0x30u) * 1260u + (b3 - 0x81u) * 10u + (b4 - 0x30u);
    if (b1 <= 0x84) {
        if (v <= kGbLastBmpLinear) return kGbDirect.decode[kGbFourByteBase + v];
        if (v <= kGbLastSurrogate) return 0xD800 + (v - kGbFirstSurrogate);
        return 0;
    }
    if (b1 < 0x90 || b1 > 0xE3) return 0;
    const uint32_t c = 0x10000 + v - kGbSupplementaryBase;
    return c <= 0x10FFFF ? c : 0;
}

uint32_t big5_encode(uint32_t c, unsigned char* out) {
    if (c < 0x80) {
        out[0] = static_cast<unsigned char>(c);
        return c != 0 ? 1 : 0;
    }
    if (c <= 0xFFFF) {
        if (c >= 0xD800 && c <= 0xDFFF) return 0;
        const uint32_t value = kBig5Direct.encode[c];
        return value != 0 ? big5_value(value, out) : 0;
    }
    if (c >= 0x20000 && c <= 0x2FFFF) {
        const uint32_t value = big5_plane2(c - 0x20000);
        return value != 0 ? big5_value(value, out) : 0;
    }
    return 0;
}

uint32_t big5_decode(const unsigned char* p, uint32_t* length) {
    const unsigned char b1 = p[0];
    *length = 1;
    if (b1 < 0x80) return b1;
    if (b1 == 0x80 || b1 == 0xFF) {
        for (uint32_t i = 0; i < data::kBig5ByteSpecialCount; ++i) {
            if (data::kBig5ByteSpecials[i].code == b1) return data::kBig5ByteSpecials[i].index;
        }
        return 0;
    }
    const unsigned char b2 = p[1];
    uint32_t index;
    if (in(b2, 0x40, 0x7E)) {
        index = (b1 - 0x81u) * 189u + b2 - 0x40u;
    } else if (in(b2, 0x81, 0xFE)) {
        index = (b1 - 0x81u) * 189u + b2 - 0x42u;
    } else {
        return 0;
    }
    *length = 2;
    return data::kBig5Decode[index];
}

uint32_t utf8_encode(uint32_t c, unsigned char* out) {
    if (c < 0x80) {
        out[0] = static_cast<unsigned char>(c);
        return c != 0 ? 1 : 0;
    }
    if (c < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 3;
    }
    if (c > 0x10FFFF) return 0;
    out[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 4;
}

namespace {

// One form of 1 to 4 bytes, without the surrogate-pair follow-up.
inline uint32_t utf8_decode_one(const unsigned char* p, uint32_t* length) {
    const unsigned char b1 = p[0];
    *length = 1;
    if (b1 < 0x80) return b1;
    if (b1 < 0xC2 || b1 > 0xF4) return 0;
    const unsigned char b2 = p[1];
    if (b1 < 0xE0) {
        if ((b2 & 0xC0) != 0x80) return 0;
        *length = 2;
        return ((b1 & 0x1Fu) << 6) | (b2 & 0x3Fu);
    }
    const unsigned char lo = b1 == 0xE0 ? 0xA0 : b1 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b1 == 0xF4 ? 0x8F : 0xBF;
    if (b2 < lo || b2 > hi) return 0;
    const unsigned char b3 = p[2];
    if ((b3 & 0xC0) != 0x80) return 0;
    if (b1 < 0xF0) {
        *length = 3;
        return ((b1 & 0x0Fu) << 12) | ((b2 & 0x3Fu) << 6) | (b3 & 0x3Fu);
    }
    const unsigned char b4 = p[3];
    if ((b4 & 0xC0) != 0x80) return 0;
    *length = 4;
    return ((b1 & 0x07u) << 18) | ((b2 & 0x3Fu) << 12) | ((b3 & 0x3Fu) << 6) | (b4 & 0x3Fu);
}

}  // namespace

uint32_t utf8_decode(const unsigned char* p, uint32_t* length) {
    const uint32_t c = utf8_decode_one(p, length);
    if (c < 0xD800 || c > 0xDBFF) return c;
    uint32_t next_length = 0;
    const uint32_t low = utf8_decode_one(p + 3, &next_length);
    if (low >= 0xDC00 && low <= 0xDFFF) {
        *length = 6;
        return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
    return c;
}

uint32_t decode(const unsigned char* p, uint32_t* length, uint32_t charset) {
    switch (charset) {
        case kSingleByte: *length = 1; return p[0];
        case kGB18030: return gb18030_decode(p, length);
        case kBIG5: return big5_decode(p, length);
        case kUTF8: return utf8_decode(p, length);
        default: *length = 0; return 0;
    }
}

uint32_t encode(uint32_t c, unsigned char* out, uint32_t charset) {
    switch (charset) {
        case kSingleByte:
            if (c == 0 || c > 0xFF) return 0;
            out[0] = static_cast<unsigned char>(c);
            return 1;
        case kGB18030: return gb18030_encode(c, out);
        case kBIG5: return big5_encode(c, out);
        case kUTF8: return utf8_encode(c, out);
        default: return 0;
    }
}

uint32_t code_to_sequence(const unsigned char* p, uint32_t* length, uint32_t charset) {
    const unsigned char b1 = p[0];
    *length = 1;
    if (b1 < 0x80) return b1;
    if (charset == kUTF8) {
        const uint32_t c = utf8_decode(p, length);
        if (c == 0) {
            *length = 1;
            return b1;
        }
        return c + 128;
    }
    if ((charset != kGB18030 && charset != kBIG5) || b1 == 0x80 || b1 == 0xFF) return b1;
    const unsigned char b2 = p[1];
    if (charset == kBIG5) {
        if (in(b2, 0x40, 0x7E)) {
            *length = 2;
            return 256 + (b1 - 0x81u) * 189u + b2 - 0x40u;
        }
        if (in(b2, 0x81, 0xFE)) {
            *length = 2;
            return 256 + (b1 - 0x81u) * 189u + b2 - 0x42u;
        }
        return b1;
    }
    if (in(b2, 0x40, 0x7E) || in(b2, 0x80, 0xFE)) {
        *length = 2;
        return 256 + (b1 - 0x81u) * 190u + b2 - 0x40u - (b2 >= 0x80 ? 1u : 0u);
    }
    if (!is_digit(b2)) return b1;
    const unsigned char b3 = p[2];
    if (!in(b3, 0x81, 0xFE)) return b1;
    const unsigned char b4 = p[3];
    if (!is_digit(b4)) return b1;
    *length = 4;
    return 24196 + (b1 - 0x81u) * 12600u + (b2 - 0x30u) * 1260u + (b3 - 0x81u) * 10u + (b4 - 0x30u);
}

uint32_t sequence_to_code(uint32_t n, unsigned char* out, uint32_t charset) {
    if (n < 256) {
        out[0] = static_cast<unsigned char>(n);
        return n != 0 ? 1 : 0;
    }
    switch (charset) {
        case kUTF8: return utf8_encode(n - 128, out);
        case kBIG5: return (n - 256) / 189 < 126 ? big5_two(n - 256, out) : 0;
        case kGB18030:
            if (n - 256 < kGbFourByteBase) return gb_two(n - 256, out);
            return (n - 24196) / 12600 <= 125 ? gb_four(0x81, n - 24196, out) : 0;
        default: return 0;
    }
}

// ---- settings ----
namespace {

// A setting: the process-wide value (its address is the per-thread key) and the no-overrides flag.
struct Setting {
    uint64_t value;
    uint32_t no_overrides;
};

Setting g_locale = {0, 1};
Setting g_path = {0, 1};

// Per-thread overrides, one slot per setting. These four functions are the only place that knows
// where an override lives.
thread_local uint32_t t_locale_override = 0;
thread_local uint32_t t_path_override = 0;

uint32_t* override_slot(const Setting* setting) {
    return setting == &g_locale ? &t_locale_override : &t_path_override;
}

bool get_override(Setting* setting, uint32_t* value) {
    const uint32_t v = *override_slot(setting);
    if (v == 0) return false;
    *value = v;
    return true;
}

int32_t set_override(Setting* setting, uint32_t value) {
    *override_slot(setting) = value;
    return 1;
}

void free_override(Setting* setting) { *override_slot(setting) = 0; }

uint32_t load_value(const Setting* s) {
    return static_cast<uint32_t>(__atomic_load_n(&s->value, __ATOMIC_RELAXED));
}
void store_value(Setting* s, uint32_t v) { __atomic_store_n(&s->value, uint64_t{v}, __ATOMIC_RELAXED); }
bool no_overrides(const Setting* s) { return __atomic_load_n(&s->no_overrides, __ATOMIC_RELAXED) != 0; }

uint32_t read_setting(Setting* s) {
    const uint32_t v = load_value(s);
    if (no_overrides(s)) return v;
    uint32_t own = 0;
    return get_override(s, &own) ? own : v;
}

int32_t assign_setting(Setting* s, uint32_t charset, int32_t process_wide) {
    if (process_wide != 0) {
        store_value(s, charset);
        return 1;
    }
    if (charset == 0) {
        free_override(s);
        return 1;
    }
    __atomic_store_n(&s->no_overrides, 0u, __ATOMIC_RELAXED);
    return set_override(s, charset);
}

struct LangCharset {
    uint16_t lang;
    uint16_t charset;
};

// System language identifiers and the path charset of each (ascending identifier).
constexpr LangCharset kLangCharsets[] = {
    {0x0401, 1256}, {0x0402, 1005}, {0x0403, 1001}, {0x0404, 2},    {0x0405, 1002}, {0x0406, 1001},
    {0x0407, 1001}, {0x0408, 1253}, {0x0409, 1252}, {0x040A, 1001}, {0x040B, 1001}, {0x040C, 1001},
    {0x040D, 1255}, {0x040E, 1002}, {0x040F, 1001}, {0x0410, 1001}, {0x0413, 1001}, {0x0414, 1001},
    {0x0415, 1002}, {0x0416, 1001}, {0x0418, 1002}, {0x0419, 1251}, {0x041A, 1002}, {0x041B, 1002},
    {0x041D, 1001}, {0x041E, 1011}, {0x041F, 1254}, {0x0422, 1005}, {0x0424, 1002}, {0x0425, 1010},
    {0x0426, 1010}, {0x0427, 1010}, {0x0429, 1006}, {0x042A, 1258}, {0x0436, 1001}, {0x0801, 1256},
    {0x0804, 1},    {0x0807, 1001}, {0x0809, 1252}, {0x080A, 1001}, {0x080C, 1001}, {0x0810, 1001},
    {0x0813, 1001}, {0x0814, 1001}, {0x0816, 1001}, {0x081A, 1005}, {0x081D, 1001}, {0x0C01, 1256},
    {0x0C04, 2},    {0x0C07, 1001}, {0x0C09, 1252}, {0x0C0A, 1001}, {0x0C0C, 1001}, {0x0C1A, 1005},
    {0x1001, 1256}, {0x1004, 1},    {0x1007, 1001}, {0x1009, 1252}, {0x100A, 1001}, {0x100C, 1001},
    {0x1401, 1256}, {0x1407, 1001}, {0x1409, 1252}, {0x140A, 1001}, {0x140C, 1001}, {0x1801, 1256},
    {0x1809, 1252}, {0x180A, 1001}, {0x1C01, 1256}, {0x1C09, 1252}, {0x1C0A, 1001}, {0x2001, 1256},
    {0x2009, 1252}, {0x200A, 1001}, {0x2401, 1256}, {0x2409, 1252}, {0x240A, 1001}, {0x2801, 1256},
    {0x2809, 1252}, {0x280A, 1001}, {0x2C01, 1256}, {0x2C09, 1252}, {0x2C0A, 1001}, {0x3001, 1256},
    {0x300A, 1001}, {0x3401, 1256}, {0x340A, 1001}, {0x3801, 1256}, {0x380A, 1001}, {0x3C01, 1256},
    {0x3C0A, 1001}, {0x4001, 1256}, {0x400A, 1001}, {0x440A, 1001}, {0x480A, 1001}, {0x4C0A, 1001},
    {0x500A, 1001},
};

// The path charset of the system: the locale's codeset when the environment names one, else the
// language table; an unlisted language gives 3, or 0 when fresh.
uint32_t system_path_charset(bool fresh) {
    const uint32_t codeset = plat::locale_codeset();
    if (codeset != 0) return codeset;
    const uint32_t lang = plat::default_lang_id();
    uint32_t low = 0, high = sizeof kLangCharsets / sizeof kLangCharsets[0];
    while (low < high) {
        const uint32_t mid = (low + high) / 2;
        if (kLangCharsets[mid].lang == lang) return kLangCharsets[mid].charset;
        if (lang > kLangCharsets[mid].lang) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return fresh ? 0 : kUTF8;
}

bool is_path_charset(uint32_t charset) {
    return (charset >= 1 && charset <= 3) || charsub_page(charset) >= 0;
}

}  // namespace

uint32_t locale_charset(bool raw) {
    const uint32_t v = read_setting(&g_locale);
    return v == 0 && !raw ? kGB18030 : v;
}

namespace {

uint32_t get_path_charset(bool fresh) {
    if (fresh || load_value(&g_path) == 0) {
        const uint32_t v = system_path_charset(fresh);
        if (v == 0) return 0;
        store_value(&g_path, v);
    }
    if (fresh) return load_value(&g_path);
    return read_setting(&g_path);
}

}  // namespace

uint32_t path_charset() { return get_path_charset(false); }

namespace {

int32_t set_path_charset(uint32_t charset, int32_t process_wide) {
    return assign_setting(&g_path, charset, process_wide);
}

int32_t assign_locale_charset(uint32_t charset, int32_t process_wide) {
    return assign_setting(&g_locale, charset, process_wide);
}

bool accepts_path_charset(uint32_t charset) { return is_path_charset(charset); }

}  // namespace

}  // namespace kit::cs

namespace {

// Finishes an encoder's out string and packs its result.
inline uint32_t finish(unsigned char* bytes, uint32_t n, char* out) {
    if (out != nullptr) {
        std::memcpy(out, bytes, n);
        out[n] = '\0';
    }
    return kit::cs::pack(bytes, n);
}

inline const unsigned char* bytes_of(const char* text) {
    return reinterpret_cast<const unsigned char*>(text);
}

}  // namespace

extern "C" {

QAV_API uint32_t T_UnicodeToGB18030(uint32_t code_point, char* out) {
    unsigned char bytes[4];
    return finish(bytes, kit::cs::gb18030_encode(code_point, bytes), out);
}

QAV_API uint32_t T_GB18030ToUnicode(const char* text, uint32_t* length) {
    uint32_t n = 0;
    const uint32_t c = text != nullptr ? kit::cs::gb18030_decode(bytes_of(text), &n) : 0;
    if (length != nullptr) *length = n;
    return c;
}

QAV_API uint32_t T_UnicodeToBIG5(uint32_t code_point, char* out) {
    unsigned char bytes[4];
    return finish(bytes, kit::cs::big5_encode(code_point, bytes), out);
}

QAV_API uint32_t T_BIG5ToUnicode(const char* text, uint32_t* length) {
    uint32_t n = 0;
    const uint32_t c = text != nullptr ? kit::cs::big5_decode(bytes_of(text), &n) : 0;
    if (length != nullptr) *length = n;
    return c;
}

QAV_API uint32_t T_UnicodeToUTF8(uint32_t code_point, char* out) {
    unsigned char bytes[4];
    return finish(bytes, kit::cs::utf8_encode(code_point, bytes), out);
}

QAV_API uint32_t T_UTF8ToUnicode(const char* text, uint32_t* length) {
    uint32_t n = 0;
    const uint32_t c = text != nullptr ? kit::cs::utf8_decode(bytes_of(text), &n) : 0;
    if (length != nullptr) *length = n;
    return c;
}

QAV_API uint32_t T_UnicodeToLocal(uint32_t code_point, char* out, uint32_t charset) {
    unsigned char bytes[4];
    return finish(bytes, kit::cs::encode(code_point, bytes, charset), out);
}

QAV_API uint32_t T_LocalToUnicode(const char* text, uint32_t* length, uint32_t charset) {
    uint32_t n = 0;
    const uint32_t c = text != nullptr ? kit::cs::decode(bytes_of(text), &n, charset) : 0;
    if (length != nullptr) *length = n;
    return c;
}

QAV_API uint32_t T_SequenceToCode(uint32_t sequence, char* out, uint32_t charset) {
    unsigned char bytes[4];
    return finish(bytes, kit::cs::sequence_to_code(sequence, bytes, charset), out);
}

QAV_API uint32_t T_CodeToSequence(const char* text, uint32_t* length, uint32_t charset) {
    uint32_t n = 0;
    const uint32_t s = text != nullptr ? kit::cs::code_to_sequence(bytes_of(text), &n, charset) : 0;
    if (length != nullptr) *length = n;
    return s;
}

QAV_API uint32_t T_LocaleCharset(int32_t raw) { return kit::cs::locale_charset(raw != 0); }

QAV_API int32_t T_AssignCharset(uint32_t charset, int32_t process_wide) {
    if (charset > 3) {
        KIT_MARK_ERROR(17400, 300);
        return 0;
    }
    T_SetErrorSysCharset(charset, process_wide);
    return kit::cs::assign_locale_charset(charset, process_wide);
}

QAV_API uint32_t T_GetPathPanCharset(int32_t fresh) { return kit::cs::get_path_charset(fresh != 0); }

QAV_API int32_t T_SetPathPanCharset(uint32_t charset, int32_t process_wide) {
    if (!kit::cs::accepts_path_charset(charset)) {
        KIT_MARK_ERROR(17400, 301);
        return 0;
    }
    return kit::cs::set_path_charset(charset, process_wide);
}

}  // extern "C"
