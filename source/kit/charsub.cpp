// Character subsets: the single-byte code pages ISO-8859-1..16 (no -12) and Windows-1250..1258.
//
// One byte converts to and from Unicode through the generated upper-half tables of
// source/data/charsub_tables.cpp (bytes below 0x80 are themselves on every page), and to and from
// the multi-byte charsets through the codecs of the charset module. Charset names are recognised
// as they appear in MIME headers and configuration files, comparing through the string function
// table (TSTRCMP and its kin). Everything here is pure: nothing is
// allocated and no error is recorded.
#include <cstdio>
#include <cstring>

#include "charset_internal.h"
#include "charset_tables.h"
#include "kit_error.h"
#include "qavkit.h"

KIT_MODULE("charsub")

namespace kit::cs {

uint16_t charsub_to_unicode(uint32_t byte, uint32_t charsub) {
    if (byte < 0x80) return static_cast<uint16_t>(byte);
    const int32_t page = charsub_page(charsub);
    if (page < 0 || byte > 0xFF) return 0;
    return data::kCharsubUpper[page][byte - 0x80];
}

uint16_t unicode_to_charsub(uint32_t code_point, uint32_t charsub) {
    if (code_point < 0x80) return static_cast<uint16_t>(code_point);
    const int32_t page = charsub_page(charsub);
    if (page < 0 || code_point > 0xFFFF) return 0;
    const data::CodeSingle* pairs = data::kCharsubReverse[page];
    uint32_t low = 0, high = data::kCharsubReverseCount[page];
    while (low < high) {
        const uint32_t mid = (low + high) / 2;
        if (pairs[mid].code == code_point) return pairs[mid].index;
        if (code_point > pairs[mid].code) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return 0;
}

}  // namespace kit::cs

namespace {

using kit::cs::narrow_byte;

inline bool is_target(uint32_t charset) { return kit::cs::is_multibyte(charset); }

// Encodes a code point in charset 1 to 3 into out with its NUL; false (out empty) when none.
bool write_code(uint32_t code_point, char* out, uint32_t charset) {
    const uint32_t packed = code_point != 0 && is_target(charset) ? kit::cs::pack(code_point, charset) : 0;
    const uint32_t n = kit::cs::put_packed(packed, reinterpret_cast<unsigned char*>(out));
    out[n] = '\0';
    return n != 0;
}

// ---- name recognition (through the string function table) ----

// Skips prefix (ignoring case) and then one optional '-'; null when the name does not start so.
const char* after_prefix(const char* name, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (TSTRNCMPI(name, prefix, n) != 0) return nullptr;
    name += n;
    return *name == '-' ? name + 1 : name;
}

// The multi-byte charset a name stands for, 0 for none.
uint32_t multibyte_name(const char* name) {
    if (const char* rest = after_prefix(name, "GB")) {
        if (TSTRCMP(rest, "18030") == 0 || TSTRCMP(rest, "2312") == 0 || TSTRCMPI(rest, "K") == 0) {
            return 1;
        }
    }
    if (const char* rest = after_prefix(name, "BIG")) {
        if (TSTRCMP(rest, "5") == 0) return 2;
    }
    if (const char* rest = after_prefix(name, "UTF")) {
        if (TSTRCMP(rest, "8") == 0) return 3;
    }
    return 0;
}

uint32_t recognise(const char* name, uint32_t* charset) {
    if (charset != nullptr) {
        *charset = 0;
        if (const uint32_t multi = multibyte_name(name)) {
            *charset = multi;
            return 0;
        }
    }
    if (const char* rest = after_prefix(name, "ISO")) {
        if (TSTRNCMP(rest, "8859-", 5) != 0) return 0;
        rest += 5;
        for (uint32_t part = 1; part <= 16; ++part) {
            char digits[4];
            std::snprintf(digits, sizeof digits, "%u", part);
            if (part != 12 && TSTRCMP(rest, digits) == 0) return 1000 + part;
        }
        return 0;
    }
    const char first = name[0];
    if (first != 'W' && first != 'w' && first != 'C' && first != 'c') return 0;
    const char* rest = after_prefix(name, first == 'W' || first == 'w' ? "WINDOWS" : "CP");
    if (rest == nullptr) return 0;
    if (TSTRNCMP(rest, "125", 3) == 0 && rest[3] >= '0' && rest[3] <= '8' && rest[4] == '\0') {
        return 1250 + static_cast<uint32_t>(rest[3] - '0');
    }
    if (charset != nullptr) {
        if (TSTRCMP(rest, "936") == 0) *charset = 1;
        if (TSTRCMP(rest, "950") == 0) *charset = 2;
    }
    return 0;
}

}  // namespace

extern "C" {

QAV_API uint16_t T_CharsubToUnicode(uint32_t byte, uint32_t charsub) {
    return kit::cs::charsub_to_unicode(narrow_byte(byte), charsub);
}

QAV_API uint16_t T_UnicodeToCharsub(uint32_t code_point, uint32_t charsub) {
    return kit::cs::unicode_to_charsub(code_point, charsub);
}

QAV_API int32_t T_CharsubToCharset(uint32_t byte, uint32_t charsub, char* out, uint32_t charset) {
    const uint32_t code_point = kit::cs::charsub_to_unicode(narrow_byte(byte), charsub);
    if (out == nullptr)
        return code_point != 0 && is_target(charset) && kit::cs::pack(code_point, charset) != 0;
    return write_code(code_point, out, charset) ? 1 : 0;
}

QAV_API uint16_t T_CharsetToCharsub(const char* text, uint32_t charset, uint32_t* length, uint32_t charsub) {
    uint32_t n = 0;
    uint32_t code_point = 0;
    if (text != nullptr && is_target(charset)) {
        code_point = kit::cs::decode(reinterpret_cast<const unsigned char*>(text), &n, charset);
    }
    if (length != nullptr) *length = n;
    return code_point != 0 ? kit::cs::unicode_to_charsub(code_point, charsub) : 0;
}

QAV_API int32_t T_TranslateCharsub(uint32_t byte, uint32_t charsub, char* out, uint32_t charset,
                                   uint32_t flags) {
    if (out == nullptr) return 0;
    const uint32_t narrowed = narrow_byte(byte);
    const uint32_t code_point = kit::cs::charsub_to_unicode(narrowed, charsub);
    if (write_code(code_point, out, charset)) return 1;
    if ((flags & 0x100u) != 0) return 0;
    if ((flags & 0x200u) != 0) {
        if (code_point != 0) {
            std::snprintf(out, 13, "&#%lu;", static_cast<unsigned long>(code_point));
        } else {
            std::snprintf(out, 13, "&#x%x;", narrowed);
        }
        return 1;
    }
    write_code(0x25A1, out, charset);
    return 1;
}

QAV_API uint32_t T_RecogniseCharsub(const char* name, uint32_t* charset) {
    if (name == nullptr) {
        if (charset != nullptr) *charset = 0;
        return 0;
    }
    return recognise(name, charset);
}

}  // extern "C"
