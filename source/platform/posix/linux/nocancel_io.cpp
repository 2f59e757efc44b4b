// Transfers without cancellation points: the system calls are made through syscall(), which is
// not a cancellation point, so no cancel-state switch is needed around each transfer.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "../posix_io.h"

namespace plat::posix {

ssize_t read_nocancel(int fd, void* dst, size_t n, off_t offset) {
    long r;
    do {
        r = offset < 0 ? syscall(SYS_read, fd, dst, n) : syscall(SYS_pread64, fd, dst, n, offset);
    } while (r < 0 && errno == EINTR);
    return static_cast<ssize_t>(r);
}

ssize_t write_nocancel(int fd, const void* src, size_t n, off_t offset) {
    long r;
    do {
        r = offset < 0 ? syscall(SYS_write, fd, src, n) : syscall(SYS_pwrite64, fd, src, n, offset);
    } while (r < 0 && errno == EINTR);
    return static_cast<ssize_t>(r);
}

}  // namespace plat::posix
