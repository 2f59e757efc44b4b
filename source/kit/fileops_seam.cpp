// Stand-ins for the exported whole-file operations (see fileops_seam.h). Failures are recorded as
// the file operations record them, under that module's name.
#include "fileops_seam.h"

#include <cstdlib>
#include <cstring>

#include "dirwalk.h"
#include "filepath_mfs.h"
#include "kit_error.h"
#include "qavkit.h"

// Deletes a file, copies one through buffered handles, and picks an unused temporary file name.
// The three exported functions report 1 for success and 0 for failure, with the failure left in
// the kit's error state. The copy relies on the delete to remove a target it could not finish. The
// name generator takes its directory from the environment and tries candidates until one does not
// exist, drawing numbers from a counter shared by all threads.
KIT_MODULE("filepath")

namespace kit::seam {

namespace {

constexpr uint32_t kBigBuffer = 1u << 20;
constexpr uint32_t kSmallBuffer = 4096;

bool is_directory(const char* path) {
    NativePath native;
    plat::FileInfo info;
    const bool dir = native.from(path, path_charset_now()) && plat::file_info(native.text, &info) &&
                     info.kind == plat::Kind::Directory;
    // A failed probe is an ordinary "no" here, so the system error it may leave must not reach the
    // caller.
    clear_system_error();
    return dir;
}

// The temporary directory with its trailing separator: the first of the variables that names an
// existing directory, else the current directory (an empty text).
bool temp_dir(char* out, size_t size) {
    static const char* const kVariables[] = {"QAVTEMP", "QAV_TEMP", "QAVTMP", "QAV_TMP", "TEMP", "TMP"};
    out[0] = '\0';
    for (const char* name : kVariables) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0' || !is_directory(value)) continue;
        const size_t length = std::strlen(value);
        // Two extra bytes cover a separator and the terminator. A value that is too long fails the
        // call instead of passing on to the next variable.
        if (length + 2 > size) {
            KIT_SET_ERROR(17419, value);
            return false;
        }
        std::memcpy(out, value, length + 1);
        if (!is_path_sep(out[length - 1])) {
            out[length] = plat::kPreferredSep;
            out[length + 1] = '\0';
        }
        return true;
    }
    return true;
}

char base36(uint32_t digit) { return static_cast<char>(digit < 10 ? '0' + digit : 'A' + (digit - 10)); }

// Advanced atomically, so concurrent callers draw different numbers; relaxed order is enough
// because no other data depends on it.
uint32_t g_temp_counter = 0;

}  // namespace

// A null or empty path counts as already deleted, while a directory is refused with an error.
int32_t delete_file(const char* path) {
    if (path == nullptr || *path == '\0') return 1;
    if (is_directory(path)) {
        KIT_SET_ERROR(17045, path);
        return 0;
    }
    return delete_one(path, mfs::active(), path_charset_now()) ? 1 : 0;
}

int32_t copy_file_by_hand(const char* from, const char* to) {
    tagHTFILE* in = T_OpenFile(from, 4, 0, __FILE__, __LINE__);
    if (in == nullptr) return 0;
    tagHTFILE* out = T_CreateFile(to, 0, 0, __FILE__, __LINE__);
    if (out == nullptr) {
        T_CloseFile(in);
        return 0;
    }
    uint32_t capacity = kBigBuffer;
    void* buffer = T_MemAlloc(capacity, 0);
    // When the 1 MB buffer is unavailable, a 4096-byte one does the same work in more rounds.
    if (buffer == nullptr) {
        capacity = kSmallBuffer;
        buffer = T_MemAlloc(capacity, 0);
    }
    bool ok = buffer != nullptr;
    while (ok && T_EndOfFile(in) == 0) {
        const uint32_t got = T_ReadFile(in, buffer, capacity, 0);
        if (got == 0 || T_WriteFile(out, buffer, got) != got) {
            if (T_FileError(in) || T_FileError(out)) ok = false;
            if (got == 0) break;
        }
    }
    T_MemFree(buffer);
    T_CloseFile(in);
    // The close result counts too: a copy whose target fails to close is treated as failed and
    // removed.
    if (T_CloseFile(out) == 0) ok = false;
    if (!ok) {
        ErrorLockup quiet;
        delete_file(to);
    }
    return ok ? 1 : 0;
}

// Only chooses the name and creates no file. After the null check, failures leave an empty text in
// out when size allows it.
int32_t make_temp_name(char* out, int32_t size, const char* suffix) {
    if (out == nullptr) {
        KIT_MARK_ERROR(17400, 40);
        return 0;
    }
    if (suffix != nullptr) {
        if (std::strpbrk(suffix, ":*?/\\ \t\r\n") != nullptr || std::strstr(suffix, "..") != nullptr) {
            KIT_SET_ERROR(17421, suffix);
            if (size > 0) out[0] = '\0';
            return 0;
        }
        // The dot is added again below, so "tmp" and ".tmp" give the same name.
        if (*suffix == '.') ++suffix;
    }
    char dir[kPathBytes];
    if (!temp_dir(dir, sizeof dir)) {
        if (size > 0) out[0] = '\0';
        return 0;
    }
    const size_t suffix_length = suffix != nullptr && *suffix != '\0' ? std::strlen(suffix) + 1 : 0;
    // For "/tmp/" and "txt" the sum is 5 + 1 + 4 + 8 = 18, so size must be at least 19.
    if (size <= 0 || static_cast<size_t>(size) <= std::strlen(dir) + 1 + suffix_length + 8) {
        KIT_MARK_ERROR(17400, 41);
        if (size > 0) out[0] = '\0';
        return 0;
    }
    uint32_t id = T_GetCurrentThreadID();
    char name[9];
    // The low four base-36 digits of the thread id, last digit first: 1234 is 34 * 36 + 10 and
    // gives "00YA".
    for (int i = 3; i >= 0; --i) {
        name[i] = base36(id % 36);
        id /= 36;
    }
    const uint32_t start = __atomic_load_n(&g_temp_counter, __ATOMIC_RELAXED) % (36 * 36 * 36 * 36);
    for (;;) {
        const uint32_t n = (__atomic_add_fetch(&g_temp_counter, 1, __ATOMIC_RELAXED)) % (36 * 36 * 36 * 36);
        uint32_t v = n;
        for (int i = 7; i >= 4; --i) {
            name[i] = base36(v % 36);
            v /= 36;
        }
        name[8] = '\0';
        std::strcpy(out, dir);
        std::strcat(out, name);
        if (suffix_length > 0) {
            std::strcat(out, ".");
            std::strcat(out, suffix);
        }
        NativePath native;
        plat::FileInfo info;
        if (!native.from(out, path_charset_now())) break;
        if (!plat::file_info(native.text, &info, false)) {
            // Only a definite "not found" makes the name usable; any other probe error ends the
            // search as a failure.
            if (plat::err::is_not_found(plat::last_error())) {
                clear_system_error();
                return 1;
            }
            break;
        }
        if (n == start) break;  // every name is taken
    }
    KIT_CAPTURE_FILE_ERROR(17413, out);
    out[0] = '\0';
    return 0;
}

}  // namespace kit::seam
