// Console detach: a terminal on a standard descriptor is replaced by /dev/null, as a process that
// gives up its console stops talking to it; files and pipes on those descriptors keep working.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "plat/console.h"

namespace plat {

void detach_console() {
    const int saved = errno;
    int null_fd = -1;
    for (int fd = 0; fd <= 2; ++fd) {
        if (isatty(fd) == 0) continue;
        if (null_fd < 0) null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null_fd < 0) break;
        while (dup2(null_fd, fd) < 0 && errno == EINTR) {
        }
    }
    if (null_fd > 2) close(null_fd);
    errno = saved;
}

}  // namespace plat
