// The locale the environment names: its codeset as a charset identifier and its language as a
// system language identifier, with LC_ALL before LC_CTYPE before LANG.
#include <gtest/gtest.h>

#include <cstdlib>

#include "plat/sys.h"

namespace {

// Puts each row of a table into the three locale variables and asks the platform layer for the
// charset and language it derives from them. A null value removes the variable, so a row can leave
// the choice to the next one in line.
void set(const char* name, const char* value) {
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

TEST(PlatLocale, CodesetAndLanguageFromTheEnvironment) {
    // The two results are independent: en_US.CP1259 has no known codeset but keeps 0x0409.
    // ISO-8859-n gives 1000 + n, so part 15 gives 1015, while part 12 gives 0. An unknown
    // territory falls back to the language, as fr_XX does to 0x040C.
    struct Case {
        const char* lc_all;
        const char* lc_ctype;
        const char* lang;
        uint32_t codeset;
        uint32_t lang_id;
    } cases[] = {
        {"zh_CN.UTF-8", nullptr, nullptr, 3, 0x0804},
        {nullptr, "zh_TW.big5", "en_US.UTF-8", 2, 0x0404},
        {nullptr, nullptr, "zh_HK.BIG5-HKSCS", 2, 0x0C04},
        {"", "", "zh_SG.GBK", 1, 0x1004},
        {"zh_CN.gb2312", nullptr, nullptr, 1, 0x0804},
        {"zh_CN.eucCN", nullptr, nullptr, 1, 0x0804},
        {"de_CH.ISO-8859-1", nullptr, nullptr, 1001, 0x0807},
        {"de_DE.iso885915@euro", nullptr, nullptr, 1015, 0x0407},
        {"lt_LT.ISO-8859-13", nullptr, nullptr, 1013, 0x0427},
        {"xx_XX.ISO-8859-12", nullptr, nullptr, 0, 0},
        {"ru_RU.CP1251", nullptr, nullptr, 1251, 0x0419},
        {"ar_EG.windows-1256", nullptr, nullptr, 1256, 0x0C01},
        {"en_US.CP1259", nullptr, nullptr, 0, 0x0409},
        {"ja_JP.eucJP", nullptr, nullptr, 0, 0x0411},
        {"fr_XX", nullptr, nullptr, 0, 0x040C},
        {"sr_RS@latin", nullptr, nullptr, 0, 0x081A},
        {"sr_RS", nullptr, nullptr, 0, 0x0C1A},
        {"C.UTF-8", nullptr, nullptr, 3, 0},
        {"POSIX", nullptr, nullptr, 0, 0},
        {"averyveryverylonglanguage_US.UTF-8", nullptr, nullptr, 3, 0},
        {"en_VERYLONGTERRITORY", nullptr, nullptr, 0, 0x0409},
        {nullptr, nullptr, nullptr, 0, 0},
    };
    // All three variables are rewritten for each row; otherwise LC_ALL from the first row would
    // hide the LC_CTYPE of the second.
    for (const auto& c : cases) {
        set("LC_ALL", c.lc_all);
        set("LC_CTYPE", c.lc_ctype);
        set("LANG", c.lang);
        EXPECT_EQ(plat::locale_codeset(), c.codeset) << (c.lc_all ? c.lc_all : "-");
        EXPECT_EQ(plat::default_lang_id(), c.lang_id) << (c.lc_all ? c.lc_all : "-");
    }
}

}  // namespace
