// kit number: reads numbers out of texts the way the library does (ASCII, script and full-width
// digits, Chinese numerals with their units, a decimal point) and shows where reading stopped.
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <langinfo.h>

#include "commands.h"
#include "qavkit.h"

namespace kit_cli {
namespace {

// The multi-byte charset of the locale (UTF-8 when it names none the library knows).
uint32_t locale_multibyte_charset() {
    // A C program starts in the "C" locale, so the environment's charset is visible to nl_langinfo
    // only after this call. Only LC_CTYPE is switched: LC_NUMERIC stays as it was, and print_value
    // goes on writing '.' as its decimal point.
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    uint32_t charset = 0;
    // A result of 0 with a charset other than 0 is accepted; cmd_number keeps 0 for "not chosen
    // yet", so 0 must not leave this function.
    if (codeset != nullptr && T_RecogniseCharsub(codeset, &charset) == 0 && charset != 0) return charset;
    return 3;
}

// The value with its fraction: "3", "3.14", ".5" is written "0.5".
void print_value(uint64_t integer, double fraction) {
    if (fraction <= 0.0) {
        std::printf("%llu", static_cast<unsigned long long>(integer));
        return;
    }
    char digits[40];
    std::snprintf(digits, sizeof digits, "%.15f", fraction);  // "0.140000000000000"
    // Trailing zeros are cut, but never below three characters, so one digit stays after the
    // point. For 3 and 0.14 the text shrinks to "0.14", and digits + 1 drops its leading 0, which
    // gives "3.14".
    size_t n = std::strlen(digits);
    while (n > 3 && digits[n - 1] == '0') --n;
    digits[n] = '\0';
    std::printf("%llu%s", static_cast<unsigned long long>(integer), digits + 1);
}

}  // namespace

void help_number(std::FILE* out) {
    std::fprintf(
        out,
        "usage: kit number [-c CHARSET] TEXT...\n\n"
        "Reads the number at the start of each TEXT, after blanks: ASCII digits, the digits of other\n"
        "scripts, or Chinese numerals with their units (一万二千 is 12000), up to 2^50 - 1, with an\n"
        "optional fraction after '.', a full-width dot or the Chinese point. Prints for each TEXT\n"
        "\"TEXT: VALUE (stopped at byte N of M)\"; a TEXT without a number is reported on standard\n"
        "error and makes the exit status 1.\n\n"
        "options:\n"
        "  -c, --charset CHARSET  the charset of the texts: utf-8, gb18030 (gbk, gb2312) or big5;\n"
        "                         the locale's charset by default\n");
}

int cmd_number(int argc, char** argv) {
    uint32_t charset = 0;
    int first = 0;
    // The option is recognised only as the first argument; anywhere later "-c" is read as a TEXT.
    if (argc >= 1 && (std::strcmp(argv[0], "-c") == 0 || std::strcmp(argv[0], "--charset") == 0)) {
        if (argc < 2) return usage_error("number", "a charset name must follow -c");
        if (T_RecogniseCharsub(argv[1], &charset) != 0 || charset == 0) {
            char message[160];
            std::snprintf(message, sizeof message,
                          "'%.100s' is not a multi-byte charset (utf-8, gb18030, big5)", argv[1]);
            return usage_error("number", message);
        }
        first = 2;
    }
    // After "--" even "-c" is a TEXT: "kit number -- -c" tries to read a number from it.
    if (first < argc && std::strcmp(argv[first], "--") == 0) ++first;
    if (first >= argc) return usage_error("number", "a TEXT is required");
    if (charset == 0) charset = locale_multibyte_charset();

    int status = 0;
    for (int i = first; i < argc; ++i) {
        const char* text = argv[i];
        uint64_t integer = 0;
        double fraction = 0.0;
        int32_t end = 0;
        // A result of 0 means that no number was read. The other texts are still handled, and the
        // status stays 1 whatever they give.
        if (T_GetGeneralValue(text, -1, &integer, &fraction, &end, charset) == 0) {
            std::fprintf(stderr, "kit number: %s: no number read\n", text);
            status = 1;
            continue;
        }
        std::printf("%s: ", text);
        print_value(integer, fraction);
        std::printf(" (stopped at byte %d of %zu)\n", end, std::strlen(text));
    }
    // Output is buffered, so a full disk or closed pipe may show only at this flush; it turns a
    // success into status 1.
    return std::fflush(stdout) == 0 ? status : 1;
}

}  // namespace kit_cli
