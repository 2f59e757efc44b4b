// Shared segment files with liveness locks. The lock is an open-file-description lock on the
// byte at 2^62, beyond any data: shared while a process maps the file, exclusive for the moment
// a creator sizes it or a remover deletes it. A file is never truncated before its creator holds
// the exclusive lock, so other mappers never see their pages vanish.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "plat/error.h"
#include "plat/segment.h"

namespace plat {

struct Segment {
    int fd;
    void* view;
    uint64_t size;
};

namespace {

constexpr off_t kLiveByte = off_t{1} << 62;

bool set_live_lock(int fd, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = kLiveByte;
    fl.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

int open_existing(const char* path) {
    int fd;
    do {
        fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool map_whole(Segment* s) {
    struct stat st {};
    if (fstat(s->fd, &st) != 0) return fail_errno();
    if (st.st_size <= 0) return fail_code(err::kFileCorrupt);
    void* view = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, s->fd, 0);
    if (view == MAP_FAILED) return fail_errno();
    s->view = view;
    s->size = static_cast<uint64_t>(st.st_size);
    return true;
}

void unmap(Segment* s) {
    if (s->view != nullptr) munmap(s->view, static_cast<size_t>(s->size));
    s->view = nullptr;
    s->size = 0;
}

Segment* new_segment(int fd) {
    auto* s = static_cast<Segment*>(std::calloc(1, sizeof(Segment)));
    if (s == nullptr) {
        close(fd);
        fail_code(err::kNotEnoughMemory);
        return nullptr;
    }
    s->fd = fd;
    return s;
}

void drop(Segment* s) {
    const int saved = errno;
    unmap(s);
    close(s->fd);
    std::free(s);
    errno = saved;
}

}  // namespace

bool segment_in_use(const char* path, bool* in_use) {
    *in_use = false;
    const int fd = open_existing(path);
    if (fd < 0) return fail_errno(ErrContext::NameLookup, path);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kLiveByte;
    fl.l_len = 1;
    const bool ok = fcntl(fd, F_OFD_GETLK, &fl) == 0;
    if (ok) *in_use = fl.l_type != F_UNLCK;
    close(fd);
    if (!ok) return fail_errno();
    errno = 0;
    return true;
}

Segment* segment_create(const char* path, uint32_t size) {
    if (size == 0) {
        fail_code(err::kInvalidParameter);
        return nullptr;
    }
    // Another user's file in a sticky directory may be opened, but not with O_CREAT.
    int fd = open_existing(path);
    for (int attempt = 0; fd < 0 && errno == ENOENT && attempt < 8; ++attempt) {
        fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno == EEXIST) fd = open_existing(path);
    }
    if (fd < 0) {
        fail_errno(ErrContext::NameLookup, path);
        return nullptr;
    }
    if (!set_live_lock(fd, F_WRLCK)) {
        close(fd);
        fail_code(err::kSharingViolation);
        return nullptr;
    }
    Segment* s = new_segment(fd);
    if (s == nullptr) return nullptr;
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
        fail_errno();
        drop(s);
        return nullptr;
    }
    if (!map_whole(s)) {
        const uint32_t code = last_error();
        drop(s);
        fail_code(code);
        return nullptr;
    }
    // Shared from now on; the change keeps the lock without a gap.
    set_live_lock(fd, F_RDLCK);
    errno = 0;
    return s;
}

Segment* segment_open(const char* path, uint64_t* size) {
    *size = 0;
    const int fd = open_existing(path);
    if (fd < 0) {
        fail_errno(ErrContext::NameLookup, path);
        return nullptr;
    }
    // Fails only while a creator or remover holds the file for itself.
    if (!set_live_lock(fd, F_RDLCK)) {
        close(fd);
        fail_code(err::kSharingViolation);
        return nullptr;
    }
    Segment* s = new_segment(fd);
    if (s == nullptr) return nullptr;
    if (!map_whole(s)) {
        const uint32_t code = last_error();
        drop(s);
        fail_code(code);
        return nullptr;
    }
    *size = s->size;
    errno = 0;
    return s;
}

void* segment_view(const Segment* segment) { return segment->view; }

uint64_t segment_size(const Segment* segment) { return segment->size; }

bool segment_grow(Segment* segment, uint32_t size) {
    if (size < segment->size) return fail_code(err::kInvalidParameter);
    if (ftruncate(segment->fd, static_cast<off_t>(size)) != 0) return fail_errno();
    return segment_remap(segment);
}

bool segment_remap(Segment* segment) {
    unmap(segment);
    if (!map_whole(segment)) return false;
    errno = 0;
    return true;
}

void segment_close(Segment* segment) {
    if (segment != nullptr) drop(segment);
}

bool segment_remove(const char* path) {
    const int fd = open_existing(path);
    if (fd < 0) return fail_errno(ErrContext::NameLookup, path);
    if (!set_live_lock(fd, F_WRLCK)) {
        close(fd);
        return fail_code(err::kSharingViolation);
    }
    const bool ok = unlink(path) == 0;
    const int saved = errno;
    close(fd);
    errno = saved;
    if (!ok) return fail_errno(ErrContext::NameLookup, path);
    errno = 0;
    return true;
}

}  // namespace plat
