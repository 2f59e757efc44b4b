// Whole-file operations by name: copy with copy_file_range, no-replace rename with its fallbacks,
// moves across file systems, file times, exclusive creation, environment and console input.
#include "plat/fileops.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "plat/error.h"
#include "posix_io.h"

namespace plat {

namespace {

constexpr size_t kRangeChunk = size_t{1} << 30;
constexpr uint32_t kInsufficientBuffer = 122;
constexpr uint32_t kEnvVarNotFound = 203;

int open_retry(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Moves the rest of src into dst with the kernel's in-kernel copy; false with *fallback set when
// the kernel cannot do it for this pair before anything moved.
bool copy_range(int src, int dst, bool* fallback) {
    *fallback = false;
    bool first = true;
    for (;;) {
        const ssize_t n = copy_file_range(src, nullptr, dst, nullptr, kRangeChunk, 0);
        if (n > 0) {
            first = false;
            continue;
        }
        if (n == 0) return true;
        if (errno == EINTR) continue;
        if (first && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL ||
                      errno == EBADF || errno == EPERM)) {
            *fallback = true;
            return false;
        }
        return false;
    }
}

bool copy_loop(int src, int dst, void* scratch, size_t bytes) {
    auto* buffer = static_cast<unsigned char*>(scratch);
    for (;;) {
        const ssize_t got = posix::read_nocancel(src, buffer, bytes, -1);
        if (got < 0) return false;
        if (got == 0) return true;
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = posix::write_nocancel(dst, buffer + put, static_cast<size_t>(got - put), -1);
            if (n <= 0) {
                if (n == 0) errno = ENOSPC;
                return false;
            }
            put += n;
        }
    }
}

bool copy_data(int src, int dst, const struct stat& st, void* scratch, size_t bytes) {
    posix_fadvise(src, 0, 0, POSIX_FADV_SEQUENTIAL);
    bool fallback = false;
    if (copy_range(src, dst, &fallback)) {
        // Files of pseudo file systems report a size of 0 and give nothing to the in-kernel copy.
        if (st.st_size != 0 || lseek(dst, 0, SEEK_CUR) != 0) return true;
        fallback = true;
    }
    if (!fallback) return false;
    if (lseek(src, 0, SEEK_SET) < 0 || lseek(dst, 0, SEEK_SET) < 0 || ftruncate(dst, 0) != 0) return false;
    return copy_loop(src, dst, scratch, bytes);
}

bool is_dir(const char* path) {
    struct stat st;
    const bool dir = lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
    errno = 0;
    return dir;
}

bool exists(const char* path) {
    struct stat st;
    const bool found = lstat(path, &st) == 0;
    errno = 0;
    return found;
}

// errno of a rename-like call as a code: an existing target is 183 whatever the call said.
bool fail_rename(const char* to) {
    if (errno == EEXIST || errno == ENOTEMPTY) return fail_code(err::kAlreadyExists);
    return fail_errno(ErrContext::NameLookup, to);
}

// The no-replace rename for file systems without the flag.
bool rename_fallback(const char* from, const char* to) {
    if (!is_dir(from)) {
        if (link(from, to) == 0) {
            if (unlink(from) == 0) return true;
            const int e = errno;
            unlink(to);
            errno = e;
            return fail_errno(ErrContext::NameLookup, from);
        }
        // File systems without hard links: a check of the target, then a plain rename.
        if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return fail_rename(to);
    }
    if (exists(to)) return fail_code(err::kAlreadyExists);
    if (rename(from, to) == 0) return true;
    // A directory cannot go into its own subtree.
    if (errno == EINVAL) return fail_code(err::kInvalidParameter);
    return fail_rename(to);
}

// Turns a kernel-role failure into a runtime-role one: the errno behind it (or the condition of
// a code the layer made up) in errno, the last-error slot cleared.
bool as_crt(bool ok) {
    if (ok) return true;
    int native = last_native_errno();
    if (native == 0) {
        switch (last_error()) {
            case err::kAlreadyExists: native = EEXIST; break;
            case err::kInvalidParameter: native = EINVAL; break;
            case err::kNotSameDevice: native = EXDEV; break;
            case err::kAccessDenied: native = EACCES; break;
            case err::kFileNotFound:
            case err::kPathNotFound: native = ENOENT; break;
            default: native = EIO; break;
        }
    }
    set_last_error(0);
    errno = native;
    return false;
}

}  // namespace

bool copy_file(const char* from, const char* to, void* scratch, size_t scratch_bytes, bool exclusive) {
    const int src = open_retry(from, O_RDONLY | O_CLOEXEC, 0);
    if (src < 0) return fail_errno(ErrContext::NameLookup, from);
    struct stat st, tst;
    if (fstat(src, &st) != 0) {
        const int e = errno;
        close(src);
        errno = e;
        return fail_errno();
    }
    if (S_ISDIR(st.st_mode)) {
        close(src);
        return fail_code(err::kAccessDenied);
    }
    if (stat(to, &tst) == 0 && tst.st_dev == st.st_dev && tst.st_ino == st.st_ino) {
        close(src);
        return fail_code(err::kSharingViolation);
    }
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    const int dst = open_retry(to, flags, st.st_mode & 0777);
    if (dst < 0) {
        const bool taken = errno == EEXIST;
        const int e = errno;
        close(src);
        errno = e;
        return taken ? fail_code(err::kAlreadyExists) : fail_errno(ErrContext::NameLookup, to);
    }
    bool ok = copy_data(src, dst, st, scratch, scratch_bytes);
    int e = errno;
    if (ok) {
        // Permission bits and the last-write time follow the source; a file system without
        // permission bits keeps its own.
        fchmod(dst, st.st_mode & 07777);
        const struct timespec times[2] = {{0, UTIME_NOW}, st.st_mtim};
        ok = futimens(dst, times) == 0;
        e = errno;
    }
    close(src);
    if (close(dst) != 0 && ok && errno != EINTR) {
        ok = false;
        e = errno;
    }
    if (ok) {
        errno = 0;
        return true;
    }
    unlink(to);
    errno = e != 0 ? e : EIO;
    return fail_errno(ErrContext::Generic, to);
}

bool rename_no_replace(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        errno = 0;
        return true;
    }
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return rename_fallback(from, to);
    if (errno == ENOENT) {
        // The missing part is the source, or the target's directory.
        const char* missing = exists(from) ? to : from;
        errno = ENOENT;
        return fail_errno(ErrContext::NameLookup, missing);
    }
    return fail_rename(to);
}

bool crt_rename_no_replace(const char* from, const char* to) { return as_crt(rename_no_replace(from, to)); }

bool move_file(const char* from, const char* to, void* scratch, size_t scratch_bytes) {
    if (rename_no_replace(from, to)) return true;
    if (last_error() != err::kNotSameDevice) return false;
    struct stat st;
    if (lstat(from, &st) != 0) return fail_errno(ErrContext::NameLookup, from);
    if (!S_ISREG(st.st_mode)) return fail_code(err::kNotSameDevice);
    if (!copy_file(from, to, scratch, scratch_bytes, true)) return false;
    if (unlink(from) == 0) return true;
    const int e = errno;
    unlink(to);
    errno = e;
    return fail_errno(ErrContext::NameLookup, from);
}

bool same_file(const char* a, const char* b) {
    struct stat sa, sb;
    // b first: it is usually a target that does not exist yet, which settles it in one call.
    const bool same =
        stat(b, &sb) == 0 && stat(a, &sa) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    errno = 0;
    return same;
}

bool set_file_times(const char* path, uint64_t access_time, uint64_t modify_time) {
    const struct timespec times[2] = {{static_cast<time_t>(access_time), 0},
                                      {static_cast<time_t>(modify_time), 0}};
    if (utimensat(AT_FDCWD, path, times, 0) != 0) return fail_errno(ErrContext::NameLookup, path);
    return true;
}

bool set_file_times_now(const char* path) {
    if (utimensat(AT_FDCWD, path, nullptr, 0) != 0) return fail_errno(ErrContext::NameLookup, path);
    return true;
}

bool crt_set_file_times(const char* path, uint64_t access_time, uint64_t modify_time) {
    return as_crt(set_file_times(path, access_time, modify_time));
}

bool crt_set_file_times_now(const char* path) { return as_crt(set_file_times_now(path)); }

bool file_times(File* file, uint64_t* access_time, uint64_t* modify_time) {
    struct stat st;
    if (fstat(file->fd, &st) != 0) return fail_errno();
    *access_time = static_cast<uint64_t>(st.st_atim.tv_sec);
    *modify_time = static_cast<uint64_t>(st.st_mtim.tv_sec);
    return true;
}

bool file_set_times(File* file, uint64_t access_time, uint64_t modify_time) {
    const struct timespec times[2] = {{static_cast<time_t>(access_time), 0},
                                      {static_cast<time_t>(modify_time), 0}};
    if (futimens(file->fd, times) != 0) return fail_errno();
    return true;
}

bool create_new_file(const char* path) {
    const int fd = open_retry(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return fail_errno(ErrContext::CreateNewFile, path);
    close(fd);
    errno = 0;
    return true;
}

bool dir_writable(const char* path) {
    struct stat st;
    const bool ok = stat(path, &st) == 0 && S_ISDIR(st.st_mode) && access(path, W_OK | X_OK) == 0;
    errno = 0;
    return ok;
}

bool env_value(const char* name, char* out, size_t cap, size_t* length) {
    const char* value = getenv(name);
    if (value == nullptr) {
        *length = 0;
        return fail_code(kEnvVarNotFound);
    }
    *length = strlen(value);
    if (*length >= cap) return fail_code(kInsufficientBuffer);
    memcpy(out, value, *length + 1);
    return true;
}

int console_read_char() {
    const int c = getchar();
    return c == EOF ? -1 : c;
}

}  // namespace plat
