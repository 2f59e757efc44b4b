// Process facts from /proc: liveness by the state letter of /proc/<pid>/stat (a zombie still
// answers signals, so signalling alone cannot tell), the program by the /proc/<pid>/exe link, or
// by /proc/<pid>/comm when the link may not be read.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "plat/error.h"
#include "plat/proc.h"

namespace plat {
namespace {

// Reads a small /proc file into buffer (NUL-terminated); bytes read, or -1.
ssize_t read_small(const char* path, char* buffer, size_t size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t total = 0;
    while (static_cast<size_t>(total) + 1 < size) {
        const ssize_t n = read(fd, buffer + total, size - 1 - static_cast<size_t>(total));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += n;
    }
    close(fd);
    buffer[total] = '\0';
    return total;
}

}  // namespace

ProcessState process_state(uint32_t process_id) {
    const auto pid = static_cast<pid_t>(process_id);
    if (pid <= 0) return ProcessState::Missing;
    if (kill(pid, 0) != 0) {
        const bool denied = errno == EPERM;
        errno = 0;
        if (!denied) return ProcessState::Missing;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    char stat[512];
    const ssize_t n = read_small(path, stat, sizeof stat);
    errno = 0;
    // "pid (comm) S ...": the command name may itself hold parentheses, so take the last one.
    const char* close_paren = n > 0 ? std::strrchr(stat, ')') : nullptr;
    if (close_paren == nullptr || close_paren[1] != ' ') {
        // The file vanished between the two looks when the process is gone by now.
        const bool gone = kill(pid, 0) != 0 && errno == ESRCH;
        errno = 0;
        return gone ? ProcessState::Missing : ProcessState::Unknown;
    }
    const char state = close_paren[2];
    if (state == 'Z' || state == 'X' || state == 'x') return ProcessState::Ended;
    return ProcessState::Running;
}

bool process_program_path(uint32_t process_id, char* path, size_t size) {
    if (size == 0) return fail_code(err::kInvalidParameter);
    path[0] = '\0';
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%u/exe", process_id);
    char target[4096];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n > 0) {
        target[n] = '\0';
        // A program whose file was replaced or removed reads "path (deleted)".
        static const char kDeleted[] = " (deleted)";
        const size_t tail = sizeof kDeleted - 1;
        size_t length = static_cast<size_t>(n);
        if (length > tail && std::strcmp(target + length - tail, kDeleted) == 0) length -= tail;
        if (length >= size) length = size - 1;
        std::memcpy(path, target, length);
        path[length] = '\0';
        errno = 0;
        return true;
    }
    if (errno != EACCES && errno != EPERM) {
        if (errno == ENOENT) errno = ESRCH;
        return fail_errno();
    }
    // The link belongs to a process we may not inspect; its short command name is public.
    char comm_path[64];
    std::snprintf(comm_path, sizeof comm_path, "/proc/%u/comm", process_id);
    char comm[64];
    const ssize_t c = read_small(comm_path, comm, sizeof comm);
    if (c <= 0) return fail_errno();
    size_t length = static_cast<size_t>(c);
    while (length > 0 && comm[length - 1] == '\n') --length;
    if (length >= size) length = size - 1;
    std::memcpy(path, comm, length);
    path[length] = '\0';
    errno = 0;
    return length > 0 || fail_code(err::kFileNotFound);
}

}  // namespace plat
