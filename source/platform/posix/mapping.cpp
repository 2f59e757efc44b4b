// Memory objects of the memory file system: a memfd pool whose ranges are committed with
// fallocate and mapped into reserved windows, and an unlinked file mapped view by view.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "plat/error.h"
#include "plat/mapping.h"
#include "plat/sys.h"

namespace plat {

namespace {
constexpr uint32_t kMinGranularity = 65536;
}  // namespace

uint32_t allocation_granularity() {
    const uint32_t page = page_size();
    return page > kMinGranularity ? page : kMinGranularity;
}

bool pool_open(uint64_t size, MemObject* pool) {
    const int fd = memfd_create("qavkit-mfs", MFD_CLOEXEC);
    if (fd < 0) return fail_errno();
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return fail_errno();
    }
    pool->fd = fd;
    return true;
}

bool pool_commit(MemObject* pool, uint64_t offset, uint64_t size) {
    int rc;
    do {
        rc = fallocate(pool->fd, 0, static_cast<off_t>(offset), static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return fail_code(err::kNotEnoughMemory);
    return true;
}

void pool_decommit(MemObject* pool, uint64_t offset, uint64_t size) {
    const int saved = errno;
    fallocate(pool->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
              static_cast<off_t>(size));
    errno = saved;
}

void mem_close(MemObject* object) {
    if (object->fd >= 0) {
        const int saved = errno;
        close(object->fd);
        errno = saved;
    }
    object->fd = -1;
}

void* window_reserve(size_t size) {
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        fail_errno();
        return nullptr;
    }
    return p;
}

bool window_map(MemObject* pool, void* window, uint64_t offset, size_t size) {
    // MAP_FIXED replaces the window's pages in place: the window is owned by exactly one user.
    void* p = mmap(window, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, pool->fd,
                   static_cast<off_t>(offset));
    if (p == MAP_FAILED) return fail_errno();
    return true;
}

bool window_clear(void* window, size_t size) {
    void* p = mmap(window, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
    if (p == MAP_FAILED) return fail_errno();
    return true;
}

void window_release(void* window, size_t size) {
    if (window != nullptr) munmap(window, size);
}

bool backing_create(const char* path, uint64_t size, MemObject* file) {
    int fd;
    do {
        fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail_errno(ErrContext::NameLookup, path);
    // Without a name the space is returned by the system however the process ends.
    unlink(path);
    int rc = size == 0 ? 0 : posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (rc != 0) {
        close(fd);
        errno = rc;
        return fail_errno();
    }
    file->fd = fd;
    return true;
}

void* view_map(MemObject* object, uint64_t offset, size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, object->fd, static_cast<off_t>(offset));
    if (p == MAP_FAILED) {
        fail_errno();
        return nullptr;
    }
    return p;
}

bool view_unmap(void* address, size_t size) {
    if (munmap(address, size) != 0) return fail_errno();
    return true;
}

bool file_name_exists(const char* path) {
    const int saved = errno;
    struct stat st;
    const bool exists = stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
    errno = saved;
    return exists;
}

bool remove_file_name(const char* path) {
    if (unlink(path) == 0) return true;
    if (errno == ENOENT) {
        errno = 0;
        return true;
    }
    // A directory is not a file (EISDIR on Linux is 5 as it is elsewhere).
    return fail_errno(ErrContext::NameLookup, path);
}

}  // namespace plat
