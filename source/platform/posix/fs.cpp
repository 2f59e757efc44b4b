// Files by handle: open, transfer, position, cut, flush and close with the failure codes the
// toolkit expects. Transfers are not cancellation points and retry on EINTR.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "plat/error.h"
#include "plat/fs.h"
#include "plat/thread.h"

namespace plat {

namespace {
// Linux moves at most this much in one call; larger requests come back short.
constexpr size_t kMaxTransfer = 0x7FFFF000;
}  // namespace

size_t native_path_max() { return PATH_MAX; }

bool file_open(const char* path, Access access, Disp disp, File* out) {
    return file_open(path, access, disp, Hint::Normal, out);
}

bool file_open(const char* path, Access access, Disp disp, Hint hint, File* out) {
    int flags = O_CLOEXEC | (access == Access::Read ? O_RDONLY : O_RDWR);
    switch (disp) {
        case Disp::CreateAlways: flags |= O_CREAT | O_TRUNC; break;
        case Disp::OpenExisting: break;
        case Disp::OpenAlways: flags |= O_CREAT; break;
        case Disp::CreateNew: flags |= O_CREAT | O_EXCL; break;
    }
    // A directory opened for writing fails with EISDIR (translated to 5); one opened for reading
    // is refused after the open.
    int fd;
    do {
        fd = open(path, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fail_errno(disp == Disp::CreateNew ? ErrContext::CreateNewFile : ErrContext::NameLookup, path);
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        return fail_code(err::kAccessDenied);
    }
    if (hint == Hint::Random) posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    if (hint == Hint::Sequential) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    errno = 0;
    out->fd = fd;
    return true;
}

bool file_close(File* file) {
    if (file->fd < 0) return fail_code(err::kInvalidHandle);
    int rc = close(file->fd);
    file->fd = -1;
    return rc == 0 || errno == EINTR ? true : fail_errno();
}

bool file_read(File* file, void* dst, size_t n, size_t* done) {
    NoCancelScope no_cancel;
    *done = 0;
    if (n > kMaxTransfer) n = kMaxTransfer;
    ssize_t got;
    do {
        got = read(file->fd, dst, n);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return fail_errno();
    *done = static_cast<size_t>(got);
    return true;
}

bool file_write(File* file, const void* src, size_t n, size_t* done) {
    NoCancelScope no_cancel;
    *done = 0;
    if (n > kMaxTransfer) n = kMaxTransfer;
    ssize_t put;
    do {
        put = write(file->fd, src, n);
    } while (put < 0 && errno == EINTR);
    if (put < 0) return fail_errno();
    *done = static_cast<size_t>(put);
    return true;
}

bool file_seek(File* file, uint64_t offset, Whence whence, uint64_t* position) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return fail_code(err::kNegativeSeek);
    const int how = whence == Whence::Begin ? SEEK_SET : whence == Whence::Current ? SEEK_CUR : SEEK_END;
    const off_t at = lseek(file->fd, static_cast<off_t>(offset), how);
    if (at < 0) return fail_errno(ErrContext::Seek);
    if (position != nullptr) *position = static_cast<uint64_t>(at);
    return true;
}

bool file_position(File* file, uint64_t* position) { return file_seek(file, 0, Whence::Current, position); }

bool file_set_end(File* file) {
    const off_t at = lseek(file->fd, 0, SEEK_CUR);
    if (at < 0) return fail_errno(ErrContext::Seek);
    int rc;
    do {
        rc = ftruncate(file->fd, at);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? true : fail_errno();
}

bool file_flush(File* file) {
    int rc;
    do {
        rc = fsync(file->fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? true : fail_errno();
}

}  // namespace plat
