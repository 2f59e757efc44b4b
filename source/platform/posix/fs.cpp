// Files by handle: open, transfer, position, cut, flush and close with the failure codes the
// toolkit expects. Transfers are not cancellation points and retry on EINTR.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "plat/error.h"
#include "plat/fs.h"
#include "posix_io.h"

namespace plat {

namespace {
// Linux moves at most this much in one call; larger requests come back short.
constexpr size_t kMaxTransfer = 0x7FFFF000;
}  // namespace

size_t native_path_max() { return PATH_MAX; }

bool file_open(const char* path, Access access, Disp disp, File* out) {
    return file_open(path, access, disp, Hint::Normal, out);
}

// Writes out only on success, so a failed open leaves the caller's record as it was. Any access
// other than Read opens for both reading and writing, never write-only. The umask still trims the
// 0666 mode of a new file.
bool file_open(const char* path, Access access, Disp disp, Hint hint, File* out) {
    int flags = O_CLOEXEC | (access == Access::Read ? O_RDONLY : O_RDWR);
    switch (disp) {
        case Disp::CreateAlways: flags |= O_CREAT | O_TRUNC; break;
        case Disp::OpenExisting: break;
        case Disp::OpenAlways: flags |= O_CREAT; break;
        // O_EXCL makes the existence check and the creation one atomic step, so an existing path
        // fails instead of being opened.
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
    // When fstat fails the open still succeeds, but the file counts as non-positional and the
    // directory check is skipped.
    const bool known = fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
        // The descriptor has not reached out yet, so it must be closed here or it would leak.
        close(fd);
        return fail_code(err::kAccessDenied);
    }
    // Only regular files get real offsets; pipes, terminals and other devices go through offset_of
    // as -1.
    out->positional = known && S_ISREG(st.st_mode);
    // Advice only tunes read-ahead, so its result is ignored and cannot fail the open.
    if (hint == Hint::Random || hint == Hint::Temporary) posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    if (hint == Hint::Sequential) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    errno = 0;
    out->fd = fd;
    return true;
}

bool file_close(File* file) {
    if (file->fd < 0) return fail_code(err::kInvalidHandle);
    int rc = close(file->fd);
    // Cleared whatever close returned: Linux releases the descriptor even on EINTR, and a second
    // close could hit a number another thread has since been given. A repeated file_close then
    // gets kInvalidHandle.
    file->fd = -1;
    file->positional = false;
    return rc == 0 || errno == EINTR ? true : fail_errno();
}

namespace {

// Turns a raw byte count into the bool and count pair. Zero is a success, which is how a read
// reports end of file.
bool transfer_done(ssize_t r, size_t* done) {
    if (r < 0) return fail_errno();
    *done = static_cast<size_t>(r);
    return true;
}

// For a non-positional file the caller's offset is dropped and -1 is passed, the same value
// file_read and file_write use.
off_t offset_of(const File* file, uint64_t offset) {
    return file->positional ? static_cast<off_t>(offset) : static_cast<off_t>(-1);
}

}  // namespace

bool file_read(File* file, void* dst, size_t n, size_t* done) {
    *done = 0;
    // A request for 3221225472 bytes moves at most 2147479552, so callers must check done and loop
    // for the rest.
    return transfer_done(posix::read_nocancel(file->fd, dst, n < kMaxTransfer ? n : kMaxTransfer, -1), done);
}

bool file_write(File* file, const void* src, size_t n, size_t* done) {
    *done = 0;
    return transfer_done(posix::write_nocancel(file->fd, src, n < kMaxTransfer ? n : kMaxTransfer, -1), done);
}

bool file_read_at(File* file, uint64_t offset, void* dst, size_t n, size_t* done) {
    *done = 0;
    // Above INT64_MAX the cast to off_t would turn negative, and UINT64_MAX would become the -1
    // marker. Non-positional files skip the check because their offset is ignored.
    if (file->positional && offset > static_cast<uint64_t>(INT64_MAX)) return fail_code(err::kNegativeSeek);
    const size_t want = n < kMaxTransfer ? n : kMaxTransfer;
    return transfer_done(posix::read_nocancel(file->fd, dst, want, offset_of(file, offset)), done);
}

bool file_write_at(File* file, uint64_t offset, const void* src, size_t n, size_t* done) {
    *done = 0;
    if (file->positional && offset > static_cast<uint64_t>(INT64_MAX)) return fail_code(err::kNegativeSeek);
    const size_t want = n < kMaxTransfer ? n : kMaxTransfer;
    return transfer_done(posix::write_nocancel(file->fd, src, want, offset_of(file, offset)), done);
}

// The offset is unsigned, so Current and End can only move forward from their base; a wrapped
// negative distance is refused.
bool file_seek(File* file, uint64_t offset, Whence whence, uint64_t* position) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return fail_code(err::kNegativeSeek);
    const int how = whence == Whence::Begin ? SEEK_SET : whence == Whence::Current ? SEEK_CUR : SEEK_END;
    const off_t at = lseek(file->fd, static_cast<off_t>(offset), how);
    if (at < 0) return fail_errno(ErrContext::Seek);
    if (position != nullptr) *position = static_cast<uint64_t>(at);
    return true;
}

bool file_position(File* file, uint64_t* position) { return file_seek(file, 0, Whence::Current, position); }

// Cuts or extends the file at the current position, which itself stays where it is.
bool file_set_end(File* file) {
    const off_t at = lseek(file->fd, 0, SEEK_CUR);
    if (at < 0) return fail_errno(ErrContext::Seek);
    int rc;
    do {
        rc = ftruncate(file->fd, at);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? true : fail_errno();
}

// Takes the size directly and leaves the file position alone; growth reads back as zeros.
bool file_set_size(File* file, uint64_t size) {
    if (size > static_cast<uint64_t>(INT64_MAX)) return fail_code(err::kFileTooLarge);
    int rc;
    do {
        rc = ftruncate(file->fd, static_cast<off_t>(size));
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

bool file_size(File* file, uint64_t* size) {
    struct stat st;
    if (fstat(file->fd, &st) != 0) return fail_errno();
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

}  // namespace plat
