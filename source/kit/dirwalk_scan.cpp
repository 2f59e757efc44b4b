// The directory scanner, the tree operations built on it, and the comparison of two paths.
//
// A scan reports the entries of one directory as the system delivers them (in no fixed order).
// Directories whose name begins with '.' are never reported, and a symbolic link is reported as a
// file whatever it points to, so a walk never leaves the tree it was given and a removal deletes a
// link, never what the link names. Paths handed to callbacks are the directory as given, the
// system's separator when it had none, and the entry name.
#include <cstring>

#include "dirwalk.h"
#include "filepath_mfs.h"
#include "kit_error.h"
#include "qavkit.h"

KIT_MODULE("dirwalk")

constexpr size_t kPatternBytes = 96;
constexpr size_t kPatternMax = 80;
constexpr size_t kNameBytes = 256;

struct tagHTDIR {
    uint32_t charset;
    int32_t want_files;
    int32_t want_dirs;
    int32_t no_dot_only;
    uint32_t dir_length;
    char dir[kit::kPathBytes];
    char pattern[kPatternBytes];
    plat::DirScan* find_handle;
    struct {
        char name[kNameBytes];
        bool is_dir;
    } entry;
    // Room for a name whose upper case takes more bytes than its lower case.
    char upper_name[kNameBytes * 2];
    bool match_all;  // the pattern is "*": every name matches
    bool dot_dirs;   // internal scans that empty a tree also report directories such as ".git"
    bool no_follow;  // a subdirectory met in a walk or removal: never entered through a link
    bool failed;     // the running scan could not be started or continued
};

namespace kit {

namespace {

// Paths of entries: the directory with its separator and a name of at most 255 bytes.
constexpr size_t kEntryPathBytes = 528;

bool is_dot_or_dotdot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool contains_dot(const char* text) { return std::strchr(text, '.') != nullptr; }

bool matches(tagHTDIR* h, const char* name, bool is_dir) {
    if (is_dir) {
        if (h->want_dirs == 0 || is_dot_or_dotdot(name)) return false;
        if (name[0] == '.' && !h->dot_dirs) return false;
    } else if (h->want_files == 0) {
        return false;
    }
    if (h->no_dot_only != 0 && contains_dot(name)) return false;
    if (h->match_all) return true;
    const size_t n = std::strlen(name);
    std::memcpy(h->upper_name, name, n + 1);
    T_ToUpperStr(h->upper_name, static_cast<int32_t>(sizeof h->upper_name), h->charset);
    return T_CompareWildcardStr(h->upper_name, h->pattern, '*', 0, h->charset) == 0;
}

// Opens a scanner; validate false when the caller has just checked the directory itself.
tagHTDIR* open_scan(const char* dir, const char* pattern, int32_t files, int32_t dirs, bool validate) {
    auto* h = static_cast<tagHTDIR*>(T_MemAlloc(sizeof(tagHTDIR), 1));
    if (h == nullptr) return nullptr;
    h->charset = path_charset_now();
    if (dir == nullptr) {
        if (!plat::current_dir(h->dir, sizeof h->dir - 1)) {
            KIT_CAPTURE_ERROR(17420, nullptr);
            T_MemFree(h);
            return nullptr;
        }
    } else {
        const size_t length = std::strlen(dir);
        // The directory must fit with the separator that is appended.
        if (length + 1 >= sizeof h->dir) {
            KIT_SET_ERROR(17419, dir);
            T_MemFree(h);
            return nullptr;
        }
        std::memcpy(h->dir, dir, length + 1);
    }
    if (validate && T_IsValidFilePath(h->dir, 17420) == 0) {
        T_MemFree(h);
        return nullptr;
    }
    T_AppendSubdirSymbol(h->dir, 0);
    h->dir_length = static_cast<uint32_t>(std::strlen(h->dir));
    h->find_handle = nullptr;
    std::memcpy(h->pattern, "*", 2);
    h->match_all = true;
    if (T_FindDirReset(h, pattern, files, dirs) == 0) {
        T_FindDirClose(h);
        return nullptr;
    }
    return h;
}

// The entry's full path in out (kEntryPathBytes).
void entry_path(const tagHTDIR* h, const char* name, char* out) {
    std::memcpy(out, h->dir, h->dir_length);
    std::strcpy(out + h->dir_length, name);
}

// A subdirectory (nested) was reported by a scan: it is scanned only if it is still a directory
// and not a symbolic link put in its place since.
int32_t travel(const char* dir, PFN_DirVisit fn, void* data, bool validate, bool nested) {
    tagHTDIR* h = open_scan(dir, "*", 1, 0, validate);
    if (h == nullptr) return -1;
    h->no_follow = nested;
    char path[kEntryPathBytes];
    for (const char* name = T_FindDirFirst(h); name != nullptr; name = T_FindDirNext(h)) {
        entry_path(h, name, path);
        const int32_t r = fn(data, path);
        if (r <= 0) {
            T_FindDirClose(h);
            return r;
        }
    }
    if (h->failed) {
        T_FindDirClose(h);
        return -1;
    }
    T_FindDirReset(h, nullptr, 0, 1);
    bool any = false;
    for (const char* name = T_FindDirFirst(h); name != nullptr; name = T_FindDirNext(h)) {
        any = true;
        entry_path(h, name, path);
        const int32_t r = travel(path, fn, data, true, true);
        if (r <= 0) {
            T_FindDirClose(h);
            return r;
        }
    }
    const bool failed = h->failed;
    T_FindDirClose(h);
    if (failed) return -1;
    return any ? 2 : 1;
}

int32_t remove_tree(const char* dir);

// A name with a backslash character cannot be named by a path text (the backslash would be read
// as a separator, naming another file): removals refuse it rather than delete something else.
bool reachable(const tagHTDIR* h, const char* name) {
    const size_t length = std::strlen(name);
    for (size_t i = 0; i < length;) {
        const uint32_t s = path_step(name + i, length - i, h->charset);
        if (s == 1 && name[i] == '\\') {
            KIT_SET_ERROR(17400, name);
            return false;
        }
        i += s;
    }
    return true;
}

// Deletes the files of dir that match pattern by the common delete rule.
int32_t delete_matching(const char* dir, const char* pattern, bool validate, bool nested) {
    const bool mfs_on = mfs::active();
    tagHTDIR* h = open_scan(dir, pattern, 1, 0, validate);
    if (h == nullptr) return 0;
    h->no_follow = nested;
    char path[kEntryPathBytes];
    for (const char* name = T_FindDirFirst(h); name != nullptr; name = T_FindDirNext(h)) {
        entry_path(h, name, path);
        if (!reachable(h, name) || !delete_one(path, mfs_on, h->charset)) {
            T_FindDirClose(h);
            return 0;
        }
    }
    const bool failed = h->failed;
    T_FindDirClose(h);
    return failed ? 0 : 1;
}

// Deletes every file of dir, then removes every subdirectory (hidden ones included); nested: dir
// is a subdirectory met in a removal, never entered through a symbolic link.
int32_t cleanse(const char* dir, bool nested) {
    if (T_IsValidFilePath(dir, 17420) == 0) return 0;
    if (delete_matching(dir, "*", false, nested) == 0) return 0;
    tagHTDIR* h = open_scan(dir, "*", 0, 1, false);
    if (h == nullptr) return 0;
    h->dot_dirs = true;
    h->no_follow = nested;
    char path[kEntryPathBytes];
    for (const char* name = T_FindDirFirst(h); name != nullptr; name = T_FindDirNext(h)) {
        entry_path(h, name, path);
        if (!reachable(h, name) || remove_tree(path) == 0) {
            T_FindDirClose(h);
            return 0;
        }
    }
    const bool failed = h->failed;
    T_FindDirClose(h);
    return failed ? 0 : 1;
}

int32_t remove_tree(const char* dir) {
    if (dir == nullptr) return 1;
    const size_t length = std::strlen(dir);
    if (length >= kPathBytes) {
        KIT_SET_ERROR(17419, dir);
        return 0;
    }
    const uint32_t charset = path_charset_now();
    char copy[kPathBytes];
    std::memcpy(copy, dir, length + 1);
    strip_trailing_seps(copy, charset);
    // The current directory (also as an empty text) and its parent are never removed.
    if (copy[0] == '\0' || std::strcmp(copy, ".") == 0 || std::strcmp(copy, "..") == 0) return 1;
    NativePath native;
    plat::FileInfo info;
    if (!native.from(copy, charset) || !plat::file_info(native.text, &info, false) ||
        info.kind != plat::Kind::Directory) {
        // Not a directory, or a symbolic link, whose target is left alone.
        clear_system_error();
        return 1;
    }
    if (cleanse(dir, true) == 0) return 0;
    if (!plat::remove_dir(native.text)) {
        KIT_CAPTURE_ERROR(17418, dir);
        return 0;
    }
    return 1;
}

// The status of a path text, read without an error report.
bool quiet_status(const char* path, tagS_FileStatus* s) { return T_GetFileStatus(path, s, 0) != 0; }

bool same_status(const tagS_FileStatus& a, const tagS_FileStatus& b) {
    return a.inode == b.inode && a.device == b.device && a.raw_device == b.raw_device && a.mode == b.mode &&
           a.user == b.user && a.group == b.group && a.create_time == b.create_time &&
           a.modify_time == b.modify_time && a.access_time == b.access_time && a.size == b.size;
}

}  // namespace

}  // namespace kit

using namespace kit;

extern "C" {

// ---- scanner ----

QAV_API tagHTDIR* T_FindDirOpen(const char* dir, const char* pattern, int32_t files, int32_t dirs) {
    return open_scan(dir, pattern, files, dirs, true);
}

QAV_API int32_t T_FindDirReset(tagHTDIR* h, const char* pattern, int32_t files, int32_t dirs) {
    if (h == nullptr) return 1;
    if (pattern != nullptr) {
        const size_t length = std::strlen(pattern);
        if (length == 0 || length > kPatternMax || dir_part_length(pattern, h->charset) != 0) {
            KIT_SET_ERROR_EX(17400, pattern, h->charset);
            std::memcpy(h->pattern, "*", 2);
            h->match_all = true;
            return 0;
        }
        std::memcpy(h->pattern, pattern, length + 1);
        if (char* feed = std::strchr(h->pattern, '\n'); feed != nullptr) {
            *feed = '\0';
            if (!contains_dot(h->pattern)) h->no_dot_only = 1;
        }
        T_ToUpperStr(h->pattern, static_cast<int32_t>(sizeof h->pattern), h->charset);
        h->match_all = std::strcmp(h->pattern, "*") == 0;
    }
    h->want_files = files;
    h->want_dirs = dirs;
    return 1;
}

QAV_API char* T_FindDirFirst(tagHTDIR* h) {
    if (h == nullptr) return nullptr;
    h->failed = false;
    if (h->want_files == 0 && h->want_dirs == 0) return nullptr;
    plat::dir_close(h->find_handle);
    h->find_handle = nullptr;
    NativePath native;
    if (!native.from(h->dir_length == 0 ? "." : h->dir, h->charset) ||
        (h->find_handle = plat::dir_open(native.text, !h->no_follow)) == nullptr) {
        h->failed = true;
        KIT_CAPTURE_ERROR(17420, h->dir);
        return nullptr;
    }
    return T_FindDirNext(h);
}

QAV_API char* T_FindDirNext(tagHTDIR* h) {
    if (h == nullptr || h->find_handle == nullptr) return nullptr;
    plat::DirEntry e;
    while (plat::dir_next(h->find_handle, &e)) {
        const size_t n = std::strlen(e.name);
        if (n >= kNameBytes) continue;
        if (!matches(h, e.name, e.is_dir)) continue;
        std::memcpy(h->entry.name, e.name, n + 1);
        h->entry.is_dir = e.is_dir;
        return h->entry.name;
    }
    if (plat::last_error() == plat::err::kNoMoreFiles) {
        clear_system_error();
    } else {
        h->failed = true;
        KIT_CAPTURE_ERROR(17420, h->dir);
    }
    return nullptr;
}

QAV_API void T_FindDirClose(tagHTDIR* h) {
    if (h == nullptr) return;
    plat::dir_close(h->find_handle);
    T_MemFree(h);
}

// ---- tree operations ----

QAV_API int32_t T_TravelDir(const char* dir, PFN_DirVisit fn, void* data) {
    if (fn == nullptr) return 0;
    if (T_IsValidFilePath(dir, 17420) == 0) return -1;
    return travel(dir, fn, data, false, false);
}

QAV_API int32_t T_SearchFiles(const char* dir, const char* pattern, PFN_DirVisit fn, void* data) {
    if (fn == nullptr) return 0;
    if (T_IsValidFilePath(dir, 17420) == 0) return -1;
    if (pattern == nullptr) {
        KIT_MARK_ERROR(17400, 33);
        return -1;
    }
    tagHTDIR* h = open_scan(dir, pattern, 1, 0, false);
    if (h == nullptr) return -1;
    char path[kEntryPathBytes];
    for (const char* name = T_FindDirFirst(h); name != nullptr; name = T_FindDirNext(h)) {
        entry_path(h, name, path);
        const int32_t r = fn(data, path);
        if (r <= 0) {
            T_FindDirClose(h);
            return r;
        }
    }
    const bool failed = h->failed;
    T_FindDirClose(h);
    return failed ? -1 : 1;
}

QAV_API int32_t T_DeleteFiles(const char* dir, const char* pattern) {
    // A missing pattern is refused rather than read as "every file".
    if (dir == nullptr || pattern == nullptr) {
        KIT_MARK_ERROR(17400, 30);
        return 0;
    }
    return delete_matching(dir, pattern, true, false);
}

QAV_API int32_t T_CleanseDir(const char* dir) { return cleanse(dir, false); }

QAV_API int32_t T_RemoveDir(const char* dir) { return remove_tree(dir); }

// ---- comparing paths ----

QAV_API void T_ContrastFile(const char* a, const char* b, tagS_ContrastFile* result) {
    if (result == nullptr) return;
    std::memset(result, 0, sizeof *result);
    if (a == nullptr || b == nullptr) return;
    if (*a == '\0') a = ".";
    if (*b == '\0') b = ".";
    const uint32_t charset = path_charset_now();
    if (same_name(a, b, charset)) {
        result->same_device = result->same_dir = result->same_file = 1;
        return;
    }
    tagS_FileStatus sa, sb;
    if (!quiet_status(a, &sa) || !quiet_status(b, &sb)) return;
    if (sa.device != sb.device) return;
    result->same_device = 1;

    // The directory of each side: itself, or the directory part of a file.
    char dir_a[kPathBytes], dir_b[kPathBytes];
    tagS_FileStatus da = sa, db = sb;
    const char* sides[2] = {a, b};
    char* dirs[2] = {dir_a, dir_b};
    tagS_FileStatus* statuses[2] = {&da, &db};
    const bool is_dir[2] = {sa.is_dir != 0, sb.is_dir != 0};
    for (int i = 0; i < 2; ++i) {
        const size_t n = is_dir[i] ? std::strlen(sides[i]) : dir_part_length(sides[i], charset);
        if (n >= kPathBytes) return;
        std::memcpy(dirs[i], sides[i], n);
        dirs[i][n] = '\0';
        if (n == 0) std::memcpy(dirs[i], ".", 2);
        if (!is_dir[i] && !quiet_status(dirs[i], statuses[i])) return;
    }
    if (!same_status(da, db)) return;
    if (same_name(dir_a, dir_b, charset)) {
        result->same_dir = 1;
        return;
    }
    // Identity of the two directories: the volume and the inode.
    if (da.device != db.device || da.inode != db.inode) return;
    result->same_dir = 1;
    if (is_dir[0] && is_dir[1]) {
        result->same_file = 1;
        return;
    }
    if (is_dir[0] != is_dir[1]) return;
    const char* name_a = a + dir_part_length(a, charset);
    const char* name_b = b + dir_part_length(b, charset);
    if (same_name(name_a, name_b, charset)) result->same_file = 1;
}

QAV_API int32_t T_IsSameFilePath(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return 0;
    if (same_name(a, b, path_charset_now())) return 1;
    if (T_IsValidFilePath(a, 0) == 0 || T_IsValidFilePath(b, 0) == 0) return 0;
    tagS_ContrastFile c;
    T_ContrastFile(a, b, &c);
    return c.same_file;
}

QAV_API int32_t T_IsSameFileName(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return 0;
    if (same_name(a, b, path_charset_now())) return 1;
    if (T_IsValidFileName(a) == 0 || T_IsValidFileName(b) == 0) return 0;
    tagS_ContrastFile c;
    T_ContrastFile(a, b, &c);
    return c.same_file;
}

QAV_API int32_t T_UnderlieDir(const char* dir, const char* path) {
    if (path == nullptr) return 0;
    if (dir == nullptr || *dir == '\0') dir = ".";
    const uint32_t charset = path_charset_now();
    char copy[kPathBytes];
    const size_t length = std::strlen(path);
    if (length >= kPathBytes) return 0;
    if (length == 0) {
        if (!plat::current_dir(copy, sizeof copy)) {
            KIT_CAPTURE_ERROR(17467, nullptr);
            return 0;
        }
    } else {
        std::memcpy(copy, path, length + 1);
    }
    if (T_IsValidFilePath(copy, 0) != 0) {
        char full[kPathBytes];
        if (T_GetFileFullPath(copy, full) >= 0) std::strcpy(copy, full);
    }
    for (;;) {
        if (T_IsSameFilePath(dir, copy) != 0) return 1;
        const size_t before = std::strlen(copy);
        strip_trailing_seps(copy, charset);
        copy[dir_part_length(copy, charset)] = '\0';
        if (std::strlen(copy) == before) return 0;
    }
}

}  // extern "C"
