// Path texts, status queries, volumes and the current directory.
//
// The text rules never touch the disk: they move through a path by characters of the path charset
// (path_step), so the trail byte 0x5C of a GB18030 or BIG5 character is never taken for a
// separator. Both separators are recognised; the separator the library adds is the system's own.
// A query converts its path once (native_path) and then asks the platform layer; the directory
// scanner and the tree operations are in dirwalk_scan.cpp.
#include <cstdio>
#include <cstring>

#include "charset_internal.h"
#include "dirwalk.h"
#include "filepath_mfs.h"
#include "kit_error.h"
#include "qavkit.h"

// Sorts paths into directory part, name and suffix, and answers questions about what they name on
// disk. The text functions reduce to byte offsets: one forward walk finds the end of the last
// separator, and the exported functions cut, copy or extend the path there. Status queries strip a
// private copy of the path, fetch the platform's record and translate it into a mode word with
// flags. The path charset is read at the start of an operation and handed down, so its helpers
// step through the text by the same rules. Functions that change a text do so in the caller's
// buffer, which must have room for what they add.
KIT_MODULE("dirwalk")

namespace kit {

namespace {

// As an error code argument this asks for the function's own default number; 0 is different and
// asks for no report.
constexpr uint32_t kCodeDefault = 0xFFFFFFFFu;

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// An empty path stops at the first test, because NUL is no letter, so path[1] is read only when it
// exists.
bool has_drive(const char* path) { return is_letter(path[0]) && path[1] == ':'; }
bool is_bare_drive(const char* path) { return has_drive(path) && path[2] == '\0'; }

// A code of 0 passes through unchanged, so callers must test for silence themselves before
// reporting.
uint32_t pick_code(uint32_t code, uint32_t fallback) { return code == kCodeDefault ? fallback : code; }

// Offset of the last character of a non-empty path (its first byte).
size_t last_char_offset(const char* path, size_t length, uint32_t charset) {
    // The walk has to start at the front, since a trail byte cannot be told from a separator when
    // read backwards. An empty path would give 0, an offset with no character behind it.
    size_t i = 0, last = 0;
    while (i < length) {
        last = i;
        i += path_step(path + i, length - i, charset);
    }
    return last;
}

bool ends_in_sep(const char* path, size_t length, uint32_t charset) {
    // Tests the first byte of the last character, so a two-byte character whose second byte is
    // 0x5C does not count. The length test must come first.
    return length > 0 && is_path_sep(path[last_char_offset(path, length, charset)]);
}

}  // namespace

uint32_t path_charset_now() { return cs::path_charset(); }

// Gives the offset just past the last separator: 5 for "/usr/lib", the full length for "dir/"
// (empty name), and 0 when there is no separator.
size_t name_offset(const char* path, uint32_t charset) {
    const size_t length = std::strlen(path);
    size_t after = 0;
    for (size_t i = 0; i < length;) {
        const uint32_t s = path_step(path + i, length - i, charset);
        if (s == 1 && is_path_sep(path[i])) after = i + 1;
        i += s;
    }
    return after;
}

// The length includes the closing separator, so path + result is where the name starts: 3 for
// "C:\x", 2 for "C:x", 0 for "x".
size_t dir_part_length(const char* path, uint32_t charset) {
    const size_t after_sep = name_offset(path, charset);
    // A drive prefix with no separator after it ("C:name") is a directory part of its own.
    if (has_drive(path) && after_sep < 2) return 2;
    return after_sep;
}

void strip_trailing_seps(char* path, uint32_t charset) {
    const size_t length = std::strlen(path);
    if (length == 0) return;
    // The start of the trailing run of separator characters.
    size_t run = length;
    // An ordinary character cancels the run found so far, so only separators that reach the end
    // survive: "a//b//" ends with run at 4 and is cut to "a//b".
    for (size_t i = 0; i < length;) {
        const uint32_t s = path_step(path + i, length - i, charset);
        if (s == 1 && is_path_sep(path[i])) {
            if (run == length) run = i;
        } else {
            run = length;
        }
        i += s;
    }
    size_t keep = run;
    // A path made of separators alone, such as "//", has its run at 0 and is cut to one separator
    // instead of becoming empty.
    if (keep == 0) keep = 1;  // never the first byte
    // The backslash of a drive root "C:\" stays.
    if (keep == 2 && has_drive(path) && path[2] == '\\') keep = 3;
    if (keep < length) path[keep] = '\0';
}

bool native_path(const char* path, char* out, size_t cap, uint32_t charset) {
    // Passing path_step along lets the conversion move by the same characters as the text
    // functions here.
    return plat::to_native(path, out, cap, path_step, charset);
}

bool same_name(const char* a, const char* b, uint32_t charset) {
    if (plat::kCaseSensitiveNames) return std::strcmp(a, b) == 0;
    return T_CompareCaseStr(a, b, -1, charset) == 0;
}

bool delete_one(const char* name, bool mfs_on, uint32_t charset) {
    // With mfs_on the outcome of mfs::remove is final; the disk is not tried.
    if (mfs_on) return mfs::remove(name) != 0;
    NativePath native;
    if (native.from(name, charset) && plat::remove_file(native.text)) return true;
    // A file that is already absent counts as deleted. The system code is cleared so that this
    // success leaves no stale error behind.
    if (plat::err::is_not_found(plat::last_error())) {
        clear_system_error();
        return true;
    }
    KIT_CAPTURE_ERROR(17400, name);
    return false;
}

namespace {

// Status of a path text by the platform layer; false with the system code pending.
bool info_of(const char* path, plat::FileInfo* info, uint32_t charset, bool follow = true) {
    NativePath native;
    // An empty path is queried as the current directory.
    if (!native.from(*path == '\0' ? "." : path, charset)) return false;
    return plat::file_info(native.text, info, follow);
}

bool has_exec_suffix(const char* path) {
    // The suffix is taken from the name only, so a dot in a directory ("x.exe/run") does not make
    // the file executable.
    const int32_t dot = T_GetFileNameSuffixOffset(path);
    if (dot < 0) return false;
    static const char* const kExec[] = {"exe", "cmd", "bat", "com"};
    for (const char* s : kExec)
        if (TSTRCMPI(path + dot + 1, s) == 0) return true;
    return false;
}

// 1980-01-01 00:00 local time, the write time of a file whose system time is zero.
uint64_t dos_epoch_local() {
    struct tm t {};
    // The fields hold calendar numbers, year 1980 and month 1, not the offsets that the standard
    // mktime expects (80 and 0), so the two functions are not interchangeable here.
    t.tm_year = 1980;
    t.tm_mon = 1;
    t.tm_mday = 1;
    return ts_mktime(&t);
}

void fill_status(const plat::FileInfo& info, const char* path, tagS_FileStatus* s) {
    std::memset(s, 0, sizeof *s);
    s->inode = info.inode;
    s->links = info.links;
    s->size = info.kind == plat::Kind::Directory ? 0 : static_cast<int64_t>(info.size);
    s->device = info.device;
    s->raw_device = info.device;
    // The write time must be settled first, because the access and creation times fall back on it.
    s->modify_time = info.modify_time != 0 ? info.modify_time : dos_epoch_local();
    s->access_time = info.access_time != 0 ? info.access_time : s->modify_time;
    s->create_time = info.birth_time != 0 ? info.birth_time : s->modify_time;
    uint32_t mode;
    if (info.kind == plat::Kind::Directory) {
        mode = 0x4000 | 0x100 | 0x80 | 0x40;
    } else {
        // Kinds other than directory, character device and fifo are reported as regular files.
        const uint32_t kind = info.kind == plat::Kind::CharDevice ? 0x2000
                              : info.kind == plat::Kind::Fifo     ? 0x1000
                                                                  : 0x8000;
        mode = kind | 0x100 | 0x80;
        if (info.owner_exec || has_exec_suffix(path)) mode |= 0x40;
    }
    // Write permission has to go before the owner bits are copied below, or group and others would
    // keep it.
    if (info.read_only) mode &= ~0x80u;
    const uint32_t perms = mode & 0x1C0;
    // Repeats the owner's three bits for group and others: 0x180 (read and write) gains 0x30 and
    // 0x06, giving 0x1B6, which is octal 666.
    mode |= (perms >> 3) | (perms >> 6);
    s->mode = mode;
    s->is_dir = (mode & 0xF000) == 0x4000;
    s->is_fifo = (mode & 0xF000) == 0x1000;
    s->is_char = (mode & 0xF000) == 0x2000;
    s->is_regular = (mode & 0xF000) == 0x8000;
    s->can_read = (mode & 0x100) != 0;
    s->can_write = (mode & 0x80) != 0;
    s->can_exec = (mode & 0x40) != 0;
}

// One text of the device list, with its separator.
struct DeviceBlock {
    // Grown by put and owned by T_GetFileDeviceList, which either hands it to its caller or frees
    // it.
    char* block = nullptr;
    uint64_t allocated = 0;
    uint64_t used = 0;
    int32_t texts = 0;
    bool lines = false;
    // Set when the block could not grow, so that the list function does not capture a platform
    // error for it.
    bool failed = false;

    bool put(const char* text, size_t n) {
        // Asks for one byte more than the text needs, so a successful put leaves room for a
        // separator.
        if (used + n + 1 > allocated &&
            T_MemResize(reinterpret_cast<void**>(&block), used + n + 1, 1024, &allocated) == 0) {
            failed = true;
            return false;
        }
        std::memcpy(block + used, text, n);
        used += n;
        return true;
    }
    bool end_text() {
        const char sep = lines ? '\n' : '\0';
        ++texts;
        return put(&sep, 1);
    }
};

// Called once per volume and adds two texts: the root with a closing separator, then its
// description, for example "/mnt/" and "0:ext4\t1:WR".
bool add_volume(const plat::Volume& v, void* data) {
    auto* b = static_cast<DeviceBlock*>(data);
    const size_t root = std::strlen(v.root);
    if (!b->put(v.root, root)) return false;
    // The test for an empty root protects the index root - 1.
    if (root == 0 || v.root[root - 1] != plat::kPreferredSep) {
        if (!b->put(&plat::kPreferredSep, 1)) return false;
    }
    if (!b->end_text()) return false;
    char text[64];
    const char* access = v.writable && v.readable ? "WR" : v.writable ? "WO" : v.readable ? "RO" : "NA";
    // The longest result is 2 + 31 + 3 + 2 = 38 characters, so it fits in text and n is the true
    // length to copy.
    const int n = std::snprintf(text, sizeof text, "0:%.31s\t1:%s", v.fs_type, access);
    return b->put(text, static_cast<size_t>(n)) && b->end_text();
}

}  // namespace

}  // namespace kit

using namespace kit;

extern "C" {

// ---- path text ----

QAV_API int32_t T_GetFileNamePathLength(const char* path) {
    if (path == nullptr) return 0;
    return static_cast<int32_t>(dir_part_length(path, path_charset_now()));
}

QAV_API void T_GetFileNamePath(char* out, const char* path) {
    if (out == nullptr) return;
    if (path == nullptr) {
        *out = '\0';
        return;
    }
    const size_t n = dir_part_length(path, path_charset_now());
    // The regions may overlap, so out may be path itself; it needs n + 1 bytes.
    std::memmove(out, path, n);
    out[n] = '\0';
}

QAV_API int32_t T_GetFileNameSuffixOffset(const char* path) {
    if (path == nullptr) return -1;
    const uint32_t charset = path_charset_now();
    const size_t start = dir_part_length(path, charset);
    const size_t length = std::strlen(path);
    int32_t dot = -1;
    // Starting after the directory part keeps dots in directory names out. The last dot wins and
    // the offset counts from the start of path: 5 for "a.tar.gz", 0 for ".profile", -1 without a
    // dot.
    for (size_t i = start; i < length;) {
        const uint32_t s = path_step(path + i, length - i, charset);
        if (s == 1 && path[i] == '.') dot = static_cast<int32_t>(i);
        i += s;
    }
    return dot;
}

QAV_API void T_AppendSubdirSymbol(char* path, int32_t force) {
    if (path == nullptr) return;
    const size_t length = std::strlen(path);
    if (ends_in_sep(path, length, path_charset_now())) return;
    // Without force these two stay as they are, since a separator would turn the current
    // directory, or the drive's current directory, into a root.
    if ((length == 0 || is_bare_drive(path)) && force == 0) return;
    // The buffer must have room for one more character plus the NUL.
    path[length] = plat::kPreferredSep;
    path[length + 1] = '\0';
}

QAV_API void T_DeappendSubdirSymbol(char* path) {
    if (path == nullptr) return;
    strip_trailing_seps(path, path_charset_now());
}

QAV_API char* T_CorrectSubdirSymbol(char* path) {
    if (path == nullptr) return nullptr;
    const uint32_t charset = path_charset_now();
    const size_t length = std::strlen(path);
    for (size_t i = 0; i < length;) {
        const uint32_t s = path_step(path + i, length - i, charset);
        // One byte replaces one byte, so the length and the offsets of the walk stay valid.
        if (s == 1 && is_path_sep(path[i])) path[i] = plat::kPreferredSep;
        i += s;
    }
    return path;
}

QAV_API int32_t T_IsAbsoluteDevice(const char* path) {
    if (path == nullptr) return 0;
    // Returns 1 for a drive with a separator ("C:\x"), -1 when only one of the two is there ("C:x"
    // or "/x"), and 0 for a relative path.
    if (has_drive(path)) return is_path_sep(path[2]) ? 1 : -1;
    return is_path_sep(path[0]) ? -1 : 0;
}

// ---- queries of the disk ----

QAV_API int32_t T_IsValidFilePath(const char* path, uint32_t code) {
    const uint32_t report = pick_code(code, 17420);
    if (path == nullptr) {
        if (code != 0) KIT_SET_ERROR(report, nullptr);
        return 0;
    }
    // The empty path, "." and a lone separator are accepted without asking the disk.
    if (path[0] == '\0' || ((path[0] == '.' || is_path_sep(path[0])) && path[1] == '\0')) return 1;
    plat::FileInfo info;
    if (!info_of(path, &info, path_charset_now())) {
        // With code 0 nothing is reported and the system code of the failed query stays pending.
        if (code == 0) return 0;
        if (plat::last_error() == plat::err::kFileNotFound) {
            KIT_SET_ERROR(3, path);
        } else {
            KIT_CAPTURE_ERROR(report, path);
        }
        return 0;
    }
    if (info.kind == plat::Kind::Directory) return 1;
    if (code != 0) {
        KIT_SET_ERROR(17044, path);
    } else {
        clear_system_error();
    }
    return 0;
}

// Accepts whatever exists and is not a directory, devices and fifos included. A failed query
// leaves its system code pending, which T_GetFileFullPath clears.
QAV_API int32_t T_IsValidFileName(const char* path) {
    if (path == nullptr || path[0] == '\0') return 0;
    if ((path[0] == '.' || is_path_sep(path[0])) && path[1] == '\0') return 0;
    plat::FileInfo info;
    return info_of(path, &info, path_charset_now()) && info.kind != plat::Kind::Directory ? 1 : 0;
}

QAV_API int32_t T_GetFileStatus(const char* path, tagS_FileStatus* status, uint32_t code) {
    // Cleared before the checks, so a failed call leaves zeros and not old data. A null status
    // turns the call into a test for existence.
    if (status != nullptr) std::memset(status, 0, sizeof *status);
    if (path == nullptr || path[0] == '\0') {
        if (code != 0) {
            KIT_MARK_ERROR(17400, 38);
        } else {
            clear_system_error();
        }
        return 0;
    }
    const size_t length = std::strlen(path);
    if (length >= kPathBytes) {
        if (code != 0) KIT_SET_ERROR(17419, path);
        return 0;
    }
    const uint32_t charset = path_charset_now();
    char copy[kPathBytes + 2];
    std::memcpy(copy, path, length + 1);
    strip_trailing_seps(copy, charset);
    // "C:" becomes "C:.", the current directory of that drive; the copy has room because the text
    // is two characters long here.
    if (is_bare_drive(copy)) std::memcpy(copy + 2, ".", 2);
    plat::FileInfo info;
    if (!info_of(copy, &info, charset)) {
        if (code != 0) KIT_CAPTURE_ERROR(pick_code(code, 17485), path);
        return 0;
    }
    if (status != nullptr) fill_status(info, copy, status);
    return 1;
}

QAV_API int32_t T_GetFileFullPath(const char* path, char* out) {
    if (path == nullptr || path[0] == '\0') path = ".";
    const uint32_t charset = path_charset_now();
    NativePath native;
    char full[4356];
    if (!native.from(path, charset) || !plat::full_path(native.text, full, sizeof full)) {
        KIT_CAPTURE_ERROR(17484, path);
        return -1;
    }
    const size_t length = std::strlen(full);
    // A text that fits in full but exceeds the library's limit is refused, not shortened; out
    // therefore needs at most kPathBytes.
    if (length >= kPathBytes) {
        KIT_SET_ERROR(17419, full);
        return -1;
    }
    if (out != nullptr) std::memcpy(out, full, length + 1);
    // The result is where the directory ends: 5 for an existing file "/tmp/a.txt", the whole
    // length for a directory or a missing path.
    if (T_IsValidFileName(path) != 0) return static_cast<int32_t>(dir_part_length(full, charset));
    clear_system_error();
    return static_cast<int32_t>(length);
}

QAV_API uint32_t T_GetFileDeviceFree(const char* path, uint32_t* free_clusters, uint32_t* cluster_bytes) {
    if (path == nullptr) {
        KIT_SET_ERROR(17420, nullptr);
        return 0;
    }
    if (free_clusters == nullptr || cluster_bytes == nullptr) {
        KIT_MARK_ERROR(17400, 39);
        return 0;
    }
    NativePath native;
    plat::Space space;
    if (!native.from(path, path_charset_now()) || !plat::volume_space(native.text, &space)) {
        KIT_CAPTURE_ERROR(17422, path);
        return 0;
    }
    // Counts beyond 32 bits are reported in larger clusters, so that the products stay right.
    uint64_t free = space.free_units, total = space.total_units, bytes = space.unit_bytes;
    // For example, 0x180000000 units of 4096 bytes become 0xC0000000 of 8192 in one step. The
    // bound on bytes keeps the doubled size within 32 bits.
    while (total > 0xFFFFFFFFu && bytes <= 0x7FFFFFFFu) {
        total >>= 1;
        free >>= 1;
        bytes <<= 1;
    }
    *free_clusters = static_cast<uint32_t>(free);
    *cluster_bytes = static_cast<uint32_t>(bytes);
    // A volume without units also returns 0; clearing the error distinguishes it from a failed
    // query.
    if (total == 0) {
        T_ClearError();
        return 0;
    }
    return static_cast<uint32_t>(total);
}

// Returns the number of texts, two per volume, or -1. On success the caller owns the block in out
// and releases it with T_MemFree; a null out asks for the count alone.
QAV_API int32_t T_GetFileDeviceList(int32_t lines, char** out) {
    DeviceBlock b;
    b.lines = lines != 0;
    if (!plat::list_volumes(add_volume, &b) || b.failed) {
        if (!b.failed) KIT_CAPTURE_ERROR(17400, "/proc/self/mounts");
        T_MemFree(b.block);
        return -1;
    }
    // The last separator is always a NUL, so the block is one text of lines.
    if (b.used == 0) {
        // An empty list still yields a block holding one NUL, so a caller that passed out gets a
        // valid empty text.
        if (!b.put("", 1)) {
            T_MemFree(b.block);
            return -1;
        }
    } else {
        b.block[b.used - 1] = '\0';
    }
    if (out != nullptr) {
        *out = b.block;
    } else {
        T_MemFree(b.block);
    }
    return b.texts;
}

QAV_API int32_t T_IsSameFileDevice(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return 0;
    tagS_FileStatus sa, sb;
    // T_GetFileStatus refuses an empty path, so it is replaced first. Code 0 keeps both queries
    // silent, and a failure of either answers "not the same".
    if (T_GetFileStatus(*a == '\0' ? "." : a, &sa, 0) == 0) return 0;
    if (T_GetFileStatus(*b == '\0' ? "." : b, &sb, 0) == 0) return 0;
    return sa.device == sb.device ? 1 : 0;
}

// ---- directories by name ----

QAV_API int32_t T_CreateDir(const char* dir, int32_t option) {
    (void)option;
    if (dir == nullptr) {
        KIT_MARK_ERROR(17400, 34);
        return 0;
    }
    NativePath native;
    if (dir[0] == '\0' || !native.from(dir, path_charset_now()) || !plat::make_dir(native.text)) {
        // No platform call has run for an empty name, so a system code is set by hand for the
        // capture to pick up.
        if (dir[0] == '\0') plat::set_last_error(plat::err::kPathNotFound);
        KIT_CAPTURE_FILE_ERROR(17417, dir);
        return 0;
    }
    return 1;
}

QAV_API int32_t T_ChangeDir(const char* dir) {
    // The length test also protects the strcpy into copy below.
    if (dir == nullptr || std::strlen(dir) >= kPathBytes) {
        KIT_SET_ERROR(17420, dir);
        return 0;
    }
    const uint32_t charset = path_charset_now();
    char copy[kPathBytes];
    std::strcpy(copy, dir);
    strip_trailing_seps(copy, charset);
    // Nothing to change to, so this succeeds without a system call.
    if (copy[0] == '\0' || (copy[0] == '.' && copy[1] == '\0')) return 1;
    NativePath native;
    if (!native.from(copy, charset) || !plat::change_dir(native.text)) {
        KIT_CAPTURE_ERROR(17420, dir);
        return 0;
    }
    return 1;
}

QAV_API char* T_GetCurrentDir(char* out, int32_t size) {
    char* text = out;
    if (out == nullptr) {
        // For a null out the caller's size is ignored and the returned buffer is the caller's to
        // free with T_MemFree.
        size = static_cast<int32_t>(kPathBytes);
        text = static_cast<char*>(T_MemAlloc(kPathBytes, 0));
        if (text == nullptr) return nullptr;
    } else if (size <= 0) {
        KIT_MARK_ERROR(17400, 35);
        return nullptr;
    }
    // The library's path limit holds here as for every path it hands out.
    const size_t room = static_cast<size_t>(size) < kPathBytes ? static_cast<size_t>(size) : kPathBytes;
    if (!plat::current_dir(text, room)) {
        KIT_CAPTURE_ERROR(17467, nullptr);
        // Only a buffer allocated here is freed; the caller's own is left alone.
        if (out == nullptr) T_MemFree(text);
        return nullptr;
    }
    return text;
}

QAV_API char* T_GetParentDir(char* out, int32_t size) {
    char* text = T_GetCurrentDir(out, size);
    if (text == nullptr) return nullptr;
    const uint32_t charset = path_charset_now();
    strip_trailing_seps(text, charset);
    // "/usr/lib" is cut to "/usr/" and the second strip leaves "/usr". For "/" the text stays as
    // it is, so a root is its own parent.
    text[dir_part_length(text, charset)] = '\0';
    strip_trailing_seps(text, charset);
    return text;
}

QAV_API int32_t T_GotoProgramDir(const char* program_path) {
    if (program_path == nullptr) {
        KIT_SET_ERROR(17420, nullptr);
        return 0;
    }
    const uint32_t charset = path_charset_now();
    const size_t n = dir_part_length(program_path, charset);
    if (n >= kPathBytes) {
        KIT_SET_ERROR(17419, program_path);
        return 0;
    }
    char dir[kPathBytes + 4];
    std::memcpy(dir, program_path, n);
    dir[n] = '\0';
    strip_trailing_seps(dir, charset);
    // "/opt/app/run" ends up as "/opt/app/.", while "run" gives "." and stays put. "C:run" gives
    // "C:." without a separator, which would have meant the drive's root.
    if (dir[0] != '\0' && !is_bare_drive(dir)) T_AppendSubdirSymbol(dir, 1);
    std::strcat(dir, ".");
    return T_ChangeDir(dir);
}

}  // extern "C"
