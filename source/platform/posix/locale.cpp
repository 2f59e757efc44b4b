// The locale that the environment names, as a charset identifier and a system language identifier.
//
// The process locale is never changed (setlocale is process-wide); the variables are parsed as
// language[_territory][.codeset][@modifier].
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "plat/sys.h"

namespace plat {
namespace {

// The order is the POSIX precedence for character types, and an empty variable counts as unset.
// The result points into the environment, so it must be used before the variable is changed.
const char* locale_name() {
    static constexpr const char* kNames[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char* name : kNames) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return value;
    }
    return nullptr;
}

// Copies the codeset of a locale name, upper case, without '-' and '_'.
bool codeset_of(const char* locale, char* out, size_t size) {
    const char* dot = std::strchr(locale, '.');
    if (dot == nullptr) return false;
    size_t n = 0;
    for (const char* p = dot + 1; *p != '\0' && *p != '@'; ++p) {
        if (*p == '-' || *p == '_') continue;
        // A codeset that does not fit is refused rather than cut, because a shortened name could
        // pass for another one. On this path out is not terminated here.
        if (n + 1 >= size) return false;
        // "utf-8" and "UTF_8" both become "UTF8". The cast matters because toupper is undefined
        // for negative char values.
        out[n++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    out[n] = '\0';
    return n > 0;
}

// A number of 1 to 4 digits that ends the text, or -1.
int trailing_number(const char* text) {
    // Four digits at most keep the sum below 10000, so it cannot overflow; signs and blanks are
    // refused by the digit test.
    if (*text == '\0' || std::strlen(text) > 4) return -1;
    int v = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return -1;
        v = v * 10 + (*p - '0');
    }
    return v;
}

struct LangName {
    char name[8];  // "ll_TT" or "ll" (the primary identifier of the language)
    uint16_t id;
};

// Language and territory names and their system language identifiers. A bare language stands for
// its primary identifier.
constexpr LangName kLangNames[] = {
    {"af", 0x0436},    {"af_ZA", 0x0436}, {"ar", 0x0401},    {"ar_AE", 0x3801}, {"ar_BH", 0x3C01},
    {"ar_DZ", 0x1401}, {"ar_EG", 0x0C01}, {"ar_IQ", 0x0801}, {"ar_JO", 0x2C01}, {"ar_KW", 0x3401},
    {"ar_LB", 0x3001}, {"ar_LY", 0x1001}, {"ar_MA", 0x1801}, {"ar_OM", 0x2001}, {"ar_QA", 0x4001},
    {"ar_SA", 0x0401}, {"ar_SY", 0x2801}, {"ar_TN", 0x1C01}, {"ar_YE", 0x2401}, {"bg", 0x0402},
    {"bg_BG", 0x0402}, {"ca", 0x0403},    {"ca_ES", 0x0403}, {"cs", 0x0405},    {"cs_CZ", 0x0405},
    {"da", 0x0406},    {"da_DK", 0x0406}, {"de", 0x0407},    {"de_AT", 0x0C07}, {"de_CH", 0x0807},
    {"de_DE", 0x0407}, {"de_LI", 0x1407}, {"de_LU", 0x1007}, {"el", 0x0408},    {"el_GR", 0x0408},
    {"en", 0x0409},    {"en_AU", 0x0C09}, {"en_BZ", 0x2809}, {"en_CA", 0x1009}, {"en_GB", 0x0809},
    {"en_IE", 0x1809}, {"en_JM", 0x2009}, {"en_NZ", 0x1409}, {"en_TT", 0x2C09}, {"en_US", 0x0409},
    {"en_ZA", 0x1C09}, {"es", 0x0C0A},    {"es_AR", 0x2C0A}, {"es_BO", 0x400A}, {"es_CL", 0x340A},
    {"es_CO", 0x240A}, {"es_CR", 0x140A}, {"es_DO", 0x1C0A}, {"es_EC", 0x300A}, {"es_ES", 0x0C0A},
    {"es_GT", 0x100A}, {"es_HN", 0x480A}, {"es_MX", 0x080A}, {"es_NI", 0x4C0A}, {"es_PA", 0x180A},
    {"es_PE", 0x280A}, {"es_PR", 0x500A}, {"es_PY", 0x3C0A}, {"es_SV", 0x440A}, {"es_UY", 0x380A},
    {"es_VE", 0x200A}, {"et", 0x0425},    {"et_EE", 0x0425}, {"fa", 0x0429},    {"fa_IR", 0x0429},
    {"fi", 0x040B},    {"fi_FI", 0x040B}, {"fr", 0x040C},    {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C},
    {"fr_CH", 0x100C}, {"fr_FR", 0x040C}, {"fr_LU", 0x140C}, {"he", 0x040D},    {"he_IL", 0x040D},
    {"hr", 0x041A},    {"hr_HR", 0x041A}, {"hu", 0x040E},    {"hu_HU", 0x040E}, {"is", 0x040F},
    {"is_IS", 0x040F}, {"it", 0x0410},    {"it_CH", 0x0810}, {"it_IT", 0x0410}, {"ja", 0x0411},
    {"ja_JP", 0x0411}, {"ko", 0x0412},    {"ko_KR", 0x0412}, {"lt", 0x0427},    {"lt_LT", 0x0427},
    {"lv", 0x0426},    {"lv_LV", 0x0426}, {"nb", 0x0414},    {"nb_NO", 0x0414}, {"nl", 0x0413},
    {"nl_BE", 0x0813}, {"nl_NL", 0x0413}, {"nn", 0x0814},    {"nn_NO", 0x0814}, {"no", 0x0414},
    {"no_NO", 0x0414}, {"pl", 0x0415},    {"pl_PL", 0x0415}, {"pt", 0x0416},    {"pt_BR", 0x0416},
    {"pt_PT", 0x0816}, {"ro", 0x0418},    {"ro_RO", 0x0418}, {"ru", 0x0419},    {"ru_RU", 0x0419},
    {"sk", 0x041B},    {"sk_SK", 0x041B}, {"sl", 0x0424},    {"sl_SI", 0x0424}, {"sr", 0x0C1A},
    {"sr_CS", 0x0C1A}, {"sr_ME", 0x0C1A}, {"sr_RS", 0x0C1A}, {"sv", 0x041D},    {"sv_FI", 0x081D},
    {"sv_SE", 0x041D}, {"th", 0x041E},    {"th_TH", 0x041E}, {"tr", 0x041F},    {"tr_TR", 0x041F},
    {"uk", 0x0422},    {"uk_UA", 0x0422}, {"vi", 0x042A},    {"vi_VN", 0x042A}, {"zh", 0x0804},
    {"zh_CN", 0x0804}, {"zh_HK", 0x0C04}, {"zh_MO", 0x0C04}, {"zh_SG", 0x1004}, {"zh_TW", 0x0404},
};

// The match is exact and case-sensitive. No entry has identifier 0, so 0 can mean not found.
uint32_t find_lang(const char* name) {
    for (const LangName& entry : kLangNames) {
        if (std::strcmp(entry.name, name) == 0) return entry.id;
    }
    return 0;
}

}  // namespace

// Gives 3 for UTF-8, 1 for the GB family, 2 for Big5, 1000 + n for ISO 8859-n and the page number
// for Windows pages 1250 to 1258. A missing locale, a name without a codeset and an unlisted
// codeset all give 0.
uint32_t locale_codeset() {
    const char* locale = locale_name();
    char set[24] = {};
    if (locale == nullptr || !codeset_of(locale, set, sizeof set)) return 0;
    if (std::strcmp(set, "UTF8") == 0) return 3;
    if (std::strcmp(set, "GB18030") == 0 || std::strcmp(set, "GBK") == 0 || std::strcmp(set, "GB2312") == 0 ||
        std::strcmp(set, "EUCCN") == 0 || std::strcmp(set, "CP936") == 0) {
        return 1;
    }
    // The prefix test also takes variants such as "Big5-HKSCS", which arrives here as "BIG5HKSCS".
    if (std::strncmp(set, "BIG5", 4) == 0 || std::strcmp(set, "CP950") == 0) return 2;
    if (std::strncmp(set, "ISO8859", 7) == 0) {
        // "ISO-8859-15" has become "ISO885915", so the text after the seven-character prefix is
        // "15" and the result 1015. Part 12 is left out because the standard has no such part, and
        // a bare "ISO8859" gives -1 and so 0.
        const int n = trailing_number(set + 7);
        return (n >= 1 && n <= 11) || (n >= 13 && n <= 16) ? 1000u + static_cast<uint32_t>(n) : 0u;
    }
    // "CP1252" and "windows-1252" both lead to 1252. CP936 and CP950 have already returned above,
    // so they never reach the range test.
    const char* page = std::strncmp(set, "CP", 2) == 0        ? set + 2
                       : std::strncmp(set, "WINDOWS", 7) == 0 ? set + 7
                                                              : nullptr;
    if (page != nullptr) {
        const int n = trailing_number(page);
        if (n >= 1250 && n <= 1258) return static_cast<uint32_t>(n);
    }
    return 0;
}

// Tries language and territory first, then the language alone: "de_AT.UTF-8" finds "de_AT" and
// gives 0x0C07, while "de_XX" is not listed and falls back to "de", 0x0407. "C" and "POSIX" are in
// neither form in the table and give 0.
uint32_t default_lang_id() {
    const char* locale = locale_name();
    if (locale == nullptr) return 0;
    char language[8] = {};
    char full[8] = {};
    size_t n = 0;
    const char* p = locale;
    while (*p != '\0' && *p != '_' && *p != '.' && *p != '@') {
        // At most seven characters are stored, so the zero-filled array stays terminated. A longer
        // language cannot match an entry and ends the search.
        if (n + 1 >= sizeof language) return 0;
        language[n++] = *p++;
    }
    if (n == 0) return 0;
    std::memcpy(full, language, n);
    if (*p == '_') {
        size_t m = n;
        full[m++] = *p++;
        while (*p != '\0' && *p != '.' && *p != '@') {
            // A territory too long for the buffer cannot be in the table either, so the language
            // alone decides.
            if (m + 1 >= sizeof full) return find_lang(language);
            full[m++] = *p++;
        }
    }
    // Serbian written in Latin letters.
    if (std::strcmp(language, "sr") == 0 && std::strstr(locale, "@latin") != nullptr) return 0x081A;
    // Serbian arrives here only without the "@latin" modifier; the test above must come first,
    // because the table would answer 0x0C1A for "sr" whatever the modifier.
    const uint32_t id = find_lang(full);
    return id != 0 ? id : find_lang(language);
}

}  // namespace plat
