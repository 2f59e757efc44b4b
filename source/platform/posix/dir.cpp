// Names and directories: the conversion of path texts to native paths, the directory scan, the
// current directory, the lexical full path and the operations on single names.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "plat/error.h"
#include "plat/fs.h"

namespace plat {

namespace {

// Backslash counts as a separator as well, so the prefix checks and the root collapse in to_native
// see "\\x" and "//x" alike.
bool is_sep(char c) { return c == '/' || c == '\\'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// Converts in one pass: the refused prefixes are ruled out first, then leading separators become a
// single '/', then the rest is copied character by character. Only the leading run collapses;
// "a\\b" with two backslashes becomes "a//b". An empty path gives an empty string. On failure out
// may hold an unterminated part of the result.
bool to_native(const char* path, char* out, size_t cap, CharStep step, uint32_t charset) {
    if (cap == 0) return fail_code(err::kFilenameExcedRange);
    // The special prefixes are all ASCII, so their bytes can be read directly.
    if (is_sep(path[0]) && is_sep(path[1])) {
        // path[3] may be read because path[2] is known not to be the terminator. A bare "//" or a
        // third separator, as in "///x", passes both checks and ends up as the root.
        if ((path[2] == '?' || path[2] == '.') && is_sep(path[3])) return fail_code(err::kInvalidName);
        if (path[2] != '\0' && !is_sep(path[2])) return fail_code(err::kBadNetPath);
    }
    if (is_letter(path[0]) && path[1] == ':') return fail_code(err::kPathNotFound);
    size_t left = std::strlen(path);
    const char* p = path;
    size_t n = 0;
    // Leading separators collapse into one root.
    if (is_sep(*p)) {
        while (is_sep(*p)) ++p, --left;
        out[n++] = '/';
    }
    while (left > 0) {
        // step gives the byte length of the character at p. A multi-byte character is copied
        // whole, so a trail byte that equals a backslash is not mistaken for a separator.
        uint32_t s = step(p, left, charset);
        // A length of 0 would loop forever and one beyond left would read past the text, so either
        // is taken as a single byte.
        if (s == 0 || s > left) s = 1;
        if (n + s >= cap) return fail_code(err::kFilenameExcedRange);
        if (s == 1) {
            out[n++] = *p == '\\' ? '/' : *p;
        } else {
            std::memcpy(out + n, p, s);
            n += s;
        }
        p += s;
        left -= s;
    }
    // The loop keeps room for the terminator, but it does not run for a path of separators only:
    // "/" with cap 1 arrives here with n = 1.
    if (n >= cap) return fail_code(err::kFilenameExcedRange);
    out[n] = '\0';
    return true;
}

bool remove_file(const char* path) {
    if (unlink(path) == 0) return true;
    return fail_errno(ErrContext::NameLookup, path);
}

bool make_dir(const char* path) {
    if (mkdir(path, 0777) == 0) return true;
    // errno is examined while the arguments are built, before fail_errno clears it. The path lets
    // a missing parent be told from a missing name.
    return fail_errno(errno == EEXIST ? ErrContext::CreateObject : ErrContext::NameLookup, path);
}

bool remove_dir(const char* path) {
    if (rmdir(path) == 0) return true;
    // With DirectoryOp a path that is no directory reports kDirectory, and a missing one reports
    // kFileNotFound without a look at its parent.
    return fail_errno(ErrContext::DirectoryOp, path);
}

bool change_dir(const char* path) {
    if (chdir(path) == 0) return true;
    return fail_errno(errno == ENOTDIR ? ErrContext::DirectoryOp : ErrContext::NameLookup, path);
}

bool current_dir(char* out, size_t size) {
    if (getcwd(out, size) != nullptr) return true;
    // translate_errno has no case for ERANGE and would report it as kGenFailure.
    if (errno == ERANGE) return fail_code(err::kFilenameExcedRange);
    return fail_errno();
}

// Works on the text alone once the current directory is put in front: links are not resolved and
// the name need not exist. From "/home/u", "../x/./y" becomes "/home/x/y". Backslashes are
// ordinary characters here, so the path must already be native.
bool full_path(const char* path, char* out, size_t size) {
    char joined[PATH_MAX * 2];
    size_t n = 0;
    if (path[0] != '/') {
        if (getcwd(joined, PATH_MAX) == nullptr) return fail_errno();
        n = std::strlen(joined);
        joined[n++] = '/';
    }
    const size_t length = std::strlen(path);
    if (n + length >= sizeof joined) return fail_code(err::kFilenameExcedRange);
    std::memcpy(joined + n, path, length + 1);
    n += length;
    // Remembered from the input because every component is written with a separator after it; the
    // last one stays only if the caller's path ended in one.
    const bool trailing = n > 0 && joined[n - 1] == '/';

    // Components are copied forward; ".." takes back the last one written (never the root).
    size_t w = 0;
    out[w++] = '/';
    for (size_t i = 0; i < n;) {
        while (i < n && joined[i] == '/') ++i;
        size_t j = i;
        while (j < n && joined[j] != '/') ++j;
        const size_t part = j - i;
        if (part == 0) break;
        if (part == 1 && joined[i] == '.') {
            // stays
        } else if (part == 2 && joined[i] == '.' && joined[i + 1] == '.') {
            if (w > 1) {
                --w;  // the separator after the last component
                while (w > 1 && out[w - 1] != '/') --w;
            }
        } else {
            // Counts the component, its separator and the terminator: "/" plus "ab" needs 1 + 2 +
            // 1 < size, so at least 5 bytes.
            if (w + part + 1 >= size) return fail_code(err::kFilenameExcedRange);
            std::memcpy(out + w, joined + i, part);
            w += part;
            out[w++] = '/';
        }
        i = j;
    }
    if (w > 1 && !trailing) --w;
    if (w >= size) return fail_code(err::kFilenameExcedRange);
    out[w] = '\0';
    errno = 0;
    return true;
}

// ---- directory scan ----

struct DirScan {
    DIR* dir;
};

DirScan* dir_open(const char* path, bool follow) {
    // Without follow, only a link as the last component is refused; links earlier in the path are
    // still followed.
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    // After success the stream owns the descriptor and closedir closes it, so it is closed by hand
    // only when fdopendir failed.
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (d == nullptr) {
        if (fd >= 0) close(fd);
        fail_errno(errno == ENOTDIR ? ErrContext::DirectoryOp : ErrContext::NameLookup, path);
        return nullptr;
    }
    auto* scan = static_cast<DirScan*>(std::malloc(sizeof(DirScan)));
    if (scan == nullptr) {
        closedir(d);
        fail_code(err::kNotEnoughMemory);
        return nullptr;
    }
    scan->dir = d;
    return scan;
}

bool dir_next(DirScan* scan, DirEntry* entry) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* e = readdir(scan->dir);
    if (e == nullptr) return errno == 0 ? fail_code(err::kNoMoreFiles) : fail_errno();
    // The name is not copied: it belongs to the stream and may be overwritten by the next
    // dir_next, and it is gone after dir_close. "." and ".." are not filtered out.
    entry->name = e->d_name;
    // Some file systems give no type, so the entry is looked up relative to the open directory. A
    // link counts as no directory on both branches, and a failed lookup does too.
    if (e->d_type == DT_UNKNOWN) {
        struct stat st;
        entry->is_dir =
            fstatat(dirfd(scan->dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        errno = 0;
    } else {
        entry->is_dir = e->d_type == DT_DIR;
    }
    return true;
}

void dir_close(DirScan* scan) {
    if (scan == nullptr) return;
    closedir(scan->dir);
    std::free(scan);
}

// ---- free space ----

bool volume_space(const char* path, Space* space) {
    char probe[PATH_MAX];
    const size_t length = std::strlen(path);
    if (length >= sizeof probe) return fail_code(err::kFilenameExcedRange);
    std::memcpy(probe, length == 0 ? "." : path, length == 0 ? 2 : length + 1);
    struct statvfs vs;
    // A name that does not exist yet is measured on the nearest directory that does.
    while (statvfs(probe, &vs) != 0) {
        // Only a missing name moves the probe upwards, and "." and "/" have nothing above them,
        // which ends the loop.
        if (errno != ENOENT || std::strcmp(probe, ".") == 0 || std::strcmp(probe, "/") == 0)
            return fail_errno(ErrContext::NameLookup, probe);
        // "/data/new/f" is tried as "/data/new", then "/data", then "/"; a relative "a/b" goes to
        // "a", then ".".
        char* slash = std::strrchr(probe, '/');
        if (slash == nullptr) {
            std::memcpy(probe, ".", 2);
        } else if (slash == probe) {
            probe[1] = '\0';
        } else {
            *slash = '\0';
        }
    }
    // f_bavail leaves out blocks reserved for privileged users, so it can be lower than the raw
    // free count.
    space->free_units = vs.f_bavail;
    space->total_units = vs.f_blocks;
    // The block counts are in units of f_frsize; f_bsize stands in only when that is 0.
    space->unit_bytes = vs.f_frsize != 0 ? vs.f_frsize : vs.f_bsize;
    errno = 0;
    return true;
}

}  // namespace plat
