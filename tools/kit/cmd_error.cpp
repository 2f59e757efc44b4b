// kit error CODE: what an error code of the library means and where it comes from.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>

#include "commands.h"
#include "plat/error.h"
#include "qavkit.h"

namespace kit_cli {
namespace {

// System codes that the platform layer synthesises for conditions that no errno names.
struct Synthesised {
    uint32_t code;
    const char* from;
};

const Synthesised kSynthesised[] = {
    {3, "a drive prefix"},
    {6, "a handle of another kind"},
    {32, "a segment file mapped elsewhere"},
    {53, "a UNC path (\\\\host\\share)"},
    {123, "a \\\\?\\ or \\\\.\\ path"},
    {126, "a library that cannot be loaded"},
    {127, "a symbol that a library lacks"},
    {183, "an opened existing object"},
    {288, "releasing a mutex the caller does not own"},
    {298, "a semaphore released past its maximum"},
    {1300, "a privilege that is not held"},
    {1392, "a named object whose file is damaged"},
};

// Where an errno is translated, when that changes its code.
struct Context {
    plat::ErrContext context;
    const char* path;
    const char* note;
};

const Context kContexts[] = {
    {plat::ErrContext::Generic, nullptr, ""},
    {plat::ErrContext::NameLookup, "/dev/null/name", " (directory missing)"},
    {plat::ErrContext::DirectoryOp, nullptr, " in a directory operation"},
    {plat::ErrContext::CreateNewFile, nullptr, " when creating a new file"},
    {plat::ErrContext::CreateObject, nullptr, " (directories, named objects)"},
    {plat::ErrContext::Seek, nullptr, " from a seek"},
};

// Beyond the errno values Linux defines.
constexpr int kLastErrno = 200;

// Prints "from:" with the errno values that the platform layer translates into code (in the
// contexts where the translation differs) and the conditions it synthesises it for; false when
// there are none.
bool print_sources(uint32_t code) {
    std::string from;
    int listed = 0;
    for (int e = 1; e <= kLastErrno; ++e) {
        const char* name = strerrorname_np(e);
        if (name == nullptr) continue;
        for (const Context& c : kContexts) {
            if (plat::translate_errno(e, c.context, c.path) != code) continue;
            if (c.context != plat::ErrContext::Generic && plat::translate_errno(e) == code) continue;
            from += (listed++ == 0 ? "errno " : ", ") + std::string(name) + c.note;
        }
    }
    // The translation's default row takes every errno it does not name.
    if (listed > 8) from = "any other errno";
    for (const Synthesised& s : kSynthesised) {
        if (s.code != code) continue;
        from += (from.empty() ? "" : "; ") + std::string(s.from);
    }
    if (from.empty()) return false;
    std::printf("  from: %s\n", from.c_str());
    return true;
}

struct LibraryCode {
    uint32_t code;
    const char* meaning;
};

const LibraryCode kLibraryCodes[] = {
#include "codes.inc"
};

const char* range_of(uint32_t code) {
    if (code == 0) return "no error";
    if (code < 17000) return "system error code";
    if (code <= 17112) return "runtime-library condition (17000-17112)";
    if (code == 17400 || code == 17496) return "argument error with a mark number (prompt \"#mark\")";
    if (code >= 17402 && code <= 17499) return "library failure (17402-17499)";
    if (code >= 17900 && code <= 17917) return "library failure (17900-17917)";
    if (code >= 19801 && code <= 19823) return "memory file system failure (19801-19823)";
    return "not a code of the library";
}

bool parse_code(const char* text, uint32_t* out) {
    if (text == nullptr || *text == '\0' || *text == '-') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

void help_error(std::FILE* out) {
    std::fprintf(out,
                 "usage: kit error CODE\n\n"
                 "Prints the range and meaning of an error code that T_GetLastError returned, and the\n"
                 "system condition that maps to it. CODE is decimal or 0x-prefixed hexadecimal.\n");
}

int cmd_error(int argc, char** argv) {
    if (argc != 1)
        return usage_error("error", argc == 0 ? "a CODE is required" : "exactly one CODE is expected");
    uint32_t code = 0;
    if (!parse_code(argv[0], &code))
        return usage_error("error", "CODE must be a number from 0 to 4294967295");

    std::printf("%" PRIu32 ": %s\n", code, range_of(code));
    bool known = code == 0;
    if (code < 17000) {
        const char* name = plat::system_code_name(code);
        if (name != nullptr && code != 0) std::printf("  name: %s\n", name);
        known = print_sources(code) || (name != nullptr && code != 0) || known;
    }
    if (code >= 17000 && code <= 17112) {
        // The library's own table answers which runtime condition becomes this code.
        for (int e = 1; e < 200; ++e) {
            errno = e;
            const uint32_t mapped = T_MapSystemError(static_cast<uint32_t>(e));
            errno = 0;
            if (mapped != code) continue;
            const char* name = strerrorname_np(e);
            std::printf("  meaning: %s\n  from: errno %s (%d)\n", std::strerror(e), name ? name : "?", e);
            known = true;
        }
    }
    for (const LibraryCode& l : kLibraryCodes) {
        if (l.code != code) continue;
        std::printf("  meaning: %s\n", l.meaning);
        known = true;
    }
    if (!known && code < 17000) std::printf("  meaning: passed through from the system unchanged\n");
    return 0;
}

}  // namespace kit_cli
