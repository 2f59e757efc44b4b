// kit error CODE: what an error code of the library means and where it comes from.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "qavkit.h"

namespace kit_cli {
namespace {

struct SystemCode {
    uint32_t code;
    const char* name;
    const char* sources;  // the native conditions the platform layer reports with this code
};

// System codes that the library's platform layer produces on Linux.
const SystemCode kSystemCodes[] = {
    {2, "FILE_NOT_FOUND", "errno ENOENT"},
    {3, "PATH_NOT_FOUND", "errno ENOENT (directory missing), ENOTDIR; a drive prefix"},
    {4, "TOO_MANY_OPEN_FILES", "errno EMFILE, ENFILE"},
    {5, "ACCESS_DENIED", "errno EACCES, EPERM, EISDIR"},
    {6, "INVALID_HANDLE", "errno EBADF; a handle of another kind"},
    {8, "NOT_ENOUGH_MEMORY", "errno ENOMEM (mappings, threads)"},
    {17, "NOT_SAME_DEVICE", "errno EXDEV"},
    {19, "WRITE_PROTECT", "errno EROFS"},
    {31, "GEN_FAILURE", "any other errno"},
    {32, "SHARING_VIOLATION", "errno EBUSY, ETXTBSY; a segment file mapped elsewhere"},
    {33, "LOCK_VIOLATION", "errno EAGAIN"},
    {39, "HANDLE_DISK_FULL", "errno ENOSPC, EDQUOT"},
    {50, "NOT_SUPPORTED", "errno ENOSYS, EOPNOTSUPP"},
    {53, "BAD_NETPATH", "a UNC path (\\\\host\\share)"},
    {80, "FILE_EXISTS", "errno EEXIST when creating a new file"},
    {87, "INVALID_PARAMETER", "errno EINVAL, ESRCH"},
    {123, "INVALID_NAME", "a \\\\?\\ or \\\\.\\ path"},
    {126, "MOD_NOT_FOUND", "a library that cannot be loaded"},
    {127, "PROC_NOT_FOUND", "a symbol that a library lacks"},
    {131, "NEGATIVE_SEEK", "errno EINVAL from a seek"},
    {145, "DIR_NOT_EMPTY", "errno ENOTEMPTY"},
    {183, "ALREADY_EXISTS", "errno EEXIST (directories, named objects); an opened existing object"},
    {206, "FILENAME_EXCED_RANGE", "errno ENAMETOOLONG"},
    {223, "FILE_TOO_LARGE", "errno EFBIG, EOVERFLOW"},
    {232, "NO_DATA", "errno EPIPE"},
    {267, "DIRECTORY", "errno ENOTDIR in a directory operation"},
    {288, "NOT_OWNER", "releasing a mutex the caller does not own"},
    {298, "TOO_MANY_POSTS", "a semaphore released past its maximum"},
    {1117, "IO_DEVICE", "errno EIO"},
    {1300, "NOT_ALL_ASSIGNED", "a privilege that is not held"},
    {1392, "FILE_CORRUPT", "a named object whose file is damaged"},
    {1460, "TIMEOUT", "errno ETIMEDOUT"},
    {1921, "CANT_RESOLVE_FILENAME", "errno ELOOP"},
};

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
    for (const SystemCode& s : kSystemCodes) {
        if (s.code != code) continue;
        std::printf("  name: %s\n  from: %s\n", s.name, s.sources);
        known = true;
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
