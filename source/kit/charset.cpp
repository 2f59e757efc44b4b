// Charset identifiers and single-character codecs: GB18030, BIG5 and UTF-8 to and from Unicode,
// the local dispatchers, sequence numbers, and the locale and path charset settings.
//
// The codecs are pure functions over the constant tables of source/data/ (charset_tables.h). They
// decide ASCII before touching a table and then use the direct tables derived at compile time
// from the compact ones, which give the same results as searching the compact tables. Decoders
// check each following byte before reading the next, so they never read past a NUL.
//
// The two settings are process-wide words plus per-thread overrides kept as thread-local instances
// (released with the thread's other instances when it ends). Until the first override is made,
// reads take the process-wide word alone. The path charset is worked out from the locale's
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

// The last three bytes of the four-byte GB18030 forms, packed, by linear value mod 12600.
struct GbFourLow {
    uint32_t low[12600];
};
constexpr GbFourLow make_four_low() {
    GbFourLow t{};
    uint32_t b2 = 0x30, b3 = 0x81, b4 = 0x30;
    for (uint32_t i = 0; i < 12600; ++i) {
        t.low[i] = b2 << 16 | b3 << 8 | b4;
        if (++b4 > 0x39) {
            b4 = 0x30;
            if (++b3 > 0xFE) {
                b3 = 0x81;
                ++b2;
            }
        }
    }
    return t;
}
constexpr GbFourLow kGbFourLow = make_four_low();

// The four-byte GB18030 form of linear value v counted from first byte base, packed.
inline uint32_t gb_four(uint32_t base, uint32_t v) {
    const uint32_t q = v / 12600;
    return (base + q) << 24 | kGbFourLow.low[v - q * 12600];
}

inline uint32_t gb_two(uint32_t index) {
    const uint32_t t = index % 190;
    return (0x81 + index / 190) << 8 | (t < 63 ? 0x40 + t : 0x41 + t);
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

// The whole decoders, for the forms that the inline ones leave to them.
Decoded gb18030_decoded_rest(const unsigned char* p) {
    const uint32_t b1 = p[0];
    if (b1 < 0x80) return {b1, 1};
    if (b1 - 0x81 > 0xFE - 0x81) return {0, 1};  // 0x80 or 0xFF
    const uint32_t b2 = p[1];
    const uint32_t t = kGbTrails.offset[b2];
    if (t != kNoTrail) return {kGbDirect.decode[(b1 - 0x81) * 190 + t], 2};
    if (b2 - '0' > 9) return {0, 1};
    const uint32_t b3 = p[2];
    if (b3 - 0x81 > 0xFE - 0x81) return {0, 1};
    const uint32_t b4 = p[3];
    if (b4 - '0' > 9) return {0, 1};
    const uint32_t v = (b1 - 0x81) * 12600 + (b2 - 0x30) * 1260 + (b3 - 0x81) * 10 + (b4 - 0x30);
    if (b1 <= 0x84) {
        if (v <= kGbLastBmpLinear) return {kGbDirect.decode[kGbFourByteBase + v], 4};
        if (v <= kGbLastSurrogate) return {0xD800 + (v - kGbFirstSurrogate), 4};
        return {0, 4};
    }
    if (b1 < 0x90 || b1 > 0xE3) return {0, 4};
    const uint32_t c = 0x10000 + v - kGbSupplementaryBase;
    return {c <= 0x10FFFF ? c : 0, 4};
}

namespace {
// One form of 1 to 4 bytes, without the surrogate-pair follow-up.
Decoded utf8_decoded_one(const unsigned char* p) {
    const uint32_t b1 = p[0];
    if (b1 < 0x80) return {b1, 1};
    if (b1 < 0xC2 || b1 > 0xF4) return {0, 1};
    const uint32_t b2 = p[1];
    if (b1 < 0xE0) {
        if ((b2 & 0xC0) != 0x80) return {0, 1};
        return {(b1 & 0x1F) << 6 | (b2 & 0x3F), 2};
    }
    const uint32_t lo = b1 == 0xE0 ? 0xA0 : b1 == 0xF0 ? 0x90 : 0x80;
    const uint32_t hi = b1 == 0xF4 ? 0x8F : 0xBF;
    if (b2 < lo || b2 > hi) return {0, 1};
    const uint32_t b3 = p[2];
    if ((b3 & 0xC0) != 0x80) return {0, 1};
    if (b1 < 0xF0) return {(b1 & 0x0F) << 12 | (b2 & 0x3F) << 6 | (b3 & 0x3F), 3};
    const uint32_t b4 = p[3];
    if ((b4 & 0xC0) != 0x80) return {0, 1};
    return {(b1 & 0x07) << 18 | (b2 & 0x3F) << 12 | (b3 & 0x3F) << 6 | (b4 & 0x3F), 4};
}
}  // namespace

Decoded utf8_decoded_rest(const unsigned char* p) {
    const Decoded d = utf8_decoded_one(p);
    if (d.code_point < 0xD800 || d.code_point > 0xDBFF) return d;
    const Decoded low = utf8_decoded_one(p + 3);
    if (low.code_point >= 0xDC00 && low.code_point <= 0xDFFF) {
        return {0x10000 + ((d.code_point - 0xD800) << 10) + (low.code_point - 0xDC00), 6};
    }
    return d;
}

uint32_t gb18030_encode_rest(uint32_t c, unsigned char* out) { return put_packed(gb18030_pack(c), out); }

uint32_t gb18030_pack_supplementary(uint32_t c) { return c <= 0x10FFFF ? gb_four(0x90, c - 0x10000) : 0; }

uint32_t big5_pack_plane2(uint32_t c) {
    const uint32_t value = big5_plane2(c - 0x20000);
    return value != 0 ? big5_value(value) : 0;
}

uint32_t big5_byte_special(uint32_t b1) {
    for (uint32_t i = 0; i < data::kBig5ByteSpecialCount; ++i) {
        if (data::kBig5ByteSpecials[i].code == b1) return data::kBig5ByteSpecials[i].index;
    }
    return 0;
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

uint32_t pack(uint32_t c, uint32_t charset) {
    switch (charset) {
        case kSingleByte: return c <= 0xFF ? c : 0;
        case kGB18030: return gb18030_pack(c);
        case kBIG5: return big5_pack(c);
        case kUTF8: return utf8_pack(c);
        default: return 0;
    }
}

uint32_t encode(uint32_t c, unsigned char* out, uint32_t charset) {
    return put_packed(pack(c, charset), out);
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

uint32_t sequence_pack(uint32_t n, uint32_t charset) {
    if (n < 256) return n;
    switch (charset) {
        case kUTF8: return utf8_pack(n - 128);
        case kBIG5: return (n - 256) / 189 < 126 ? big5_two(n - 256) : 0;
        case kGB18030:
            if (n - 256 < kGbFourByteBase) return gb_two(n - 256);
            return (n - 24196) / 12600 <= 125 ? gb_four(0x81, n - 24196) : 0;
        default: return 0;
    }
}

uint32_t sequence_to_code(uint32_t n, unsigned char* out, uint32_t charset) {
    return put_packed(sequence_pack(n, charset), out);
}

uint32_t decode_form(const unsigned char* p, uint32_t step, uint32_t charset) {
    if (step == 1) {
        if (p[0] < 0x80 || !is_multibyte(charset) || charset == kUTF8) return p[0];
        // A lead byte alone is no character; 0x80 and 0xFF are read alone by the decoders.
        if (p[0] != 0x80 && p[0] != 0xFF) return 0;
    }
    Decoded d{0, 0};
    switch (charset) {
        case kGB18030: d = gb18030_decoded(p); break;
        case kBIG5: d = big5_decoded(p); break;
        case kUTF8: d = step == 6 ? utf8_decoded(p) : utf8_decoded_one(p); break;
        default: return 0;
    }
    return d.length == step ? d.code_point : 0;
}

uint32_t encode_char(uint32_t code_point, unsigned char* out, uint32_t charset) {
    uint32_t n = is_multibyte(charset)   ? encode(code_point, out, charset)
                 : code_point - 1 < 0xFF ? put_packed(code_point, out)
                                         : 0;
    out[n] = 0;
    if (charset == kBIG5 && n != 0) {
        // Best-fit fallbacks (U+00C0 to 'A') are not forms of the character.
        uint32_t back = 0;
        if (big5_decode(out, &back) != code_point || back != n) n = 0;
        out[n] = 0;
    }
    return n;
}

// ---- settings ----
namespace {

// A setting: the process-wide value, the key of its per-thread overrides (thread-local instances)
// and the no-overrides flag. The key variable stays 0, its default, so that a thread without an
// override reads 0 from the instance service and falls back to the process-wide word, which is read
// and written atomically.
struct Setting {
    uint64_t value;
    uint64_t key;
    uint32_t no_overrides;
};

Setting g_locale = {0, 0, 1};
Setting g_path = {0, 0, 1};

// The calling thread's override, 0 if none.
uint32_t get_override(Setting* setting) {
    uint64_t v = 0;
    return T_GetTLSInst(&setting->key, &v) != 0 ? static_cast<uint32_t>(v) : 0;
}

int32_t set_override(Setting* setting, uint32_t value) { return T_SetTLSInst(&setting->key, value, nullptr); }

void free_override(Setting* setting) { T_FreeTLSInst(&setting->key, nullptr); }

uint32_t load_value(const Setting* s) {
    return static_cast<uint32_t>(__atomic_load_n(&s->value, __ATOMIC_RELAXED));
}
void store_value(Setting* s, uint32_t v) { __atomic_store_n(&s->value, uint64_t{v}, __ATOMIC_RELAXED); }
bool no_overrides(const Setting* s) { return __atomic_load_n(&s->no_overrides, __ATOMIC_RELAXED) != 0; }

uint32_t read_setting(Setting* s) {
    const uint32_t v = load_value(s);
    if (no_overrides(s)) return v;
    const uint32_t own = get_override(s);
    return own != 0 ? own : v;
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

// Writes a packed form and its NUL to out (may be null) and returns it.
inline uint32_t finish(uint32_t packed, char* out) {
    if (out != nullptr) {
        const uint32_t n = kit::cs::put_packed(packed, reinterpret_cast<unsigned char*>(out));
        out[n] = '\0';
    }
    return packed;
}

inline const unsigned char* bytes_of(const char* text) {
    return reinterpret_cast<const unsigned char*>(text);
}

}  // namespace

extern "C" {

QAV_API uint32_t T_UnicodeToGB18030(uint32_t code_point, char* out) {
    return finish(kit::cs::gb18030_pack(code_point), out);
}

QAV_API uint32_t T_GB18030ToUnicode(const char* text, uint32_t* length) {
    const kit::cs::Decoded d =
        text != nullptr ? kit::cs::gb18030_decoded(bytes_of(text)) : kit::cs::Decoded{0, 0};
    if (length != nullptr) *length = d.length;
    return d.code_point;
}

QAV_API uint32_t T_UnicodeToBIG5(uint32_t code_point, char* out) {
    return finish(kit::cs::big5_pack(code_point), out);
}

QAV_API uint32_t T_BIG5ToUnicode(const char* text, uint32_t* length) {
    const kit::cs::Decoded d =
        text != nullptr ? kit::cs::big5_decoded(bytes_of(text)) : kit::cs::Decoded{0, 0};
    if (length != nullptr) *length = d.length;
    return d.code_point;
}

QAV_API uint32_t T_UnicodeToUTF8(uint32_t code_point, char* out) {
    return finish(kit::cs::utf8_pack(code_point), out);
}

QAV_API uint32_t T_UTF8ToUnicode(const char* text, uint32_t* length) {
    const kit::cs::Decoded d =
        text != nullptr ? kit::cs::utf8_decoded(bytes_of(text)) : kit::cs::Decoded{0, 0};
    if (length != nullptr) *length = d.length;
    return d.code_point;
}

QAV_API uint32_t T_UnicodeToLocal(uint32_t code_point, char* out, uint32_t charset) {
    return finish(kit::cs::pack(code_point, charset), out);
}

QAV_API uint32_t T_LocalToUnicode(const char* text, uint32_t* length, uint32_t charset) {
    uint32_t n = 0;
    const uint32_t c = text != nullptr ? kit::cs::decode(bytes_of(text), &n, charset) : 0;
    if (length != nullptr) *length = n;
    return c;
}

QAV_API uint32_t T_SequenceToCode(uint32_t sequence, char* out, uint32_t charset) {
    return finish(kit::cs::sequence_pack(sequence, charset), out);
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
