// Pipe ends and process handles as tagged heap records. Pipes are created close-on-exec; a write
// blocks SIGPIPE on the calling thread and drains a pending one, so a reader that has gone turns
// into the error 232 instead of ending the process. Processes are held by a process descriptor
// (so signals never reach a recycled id); children the library started are reaped by it.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "handle_impl.h"
#include "plat/error.h"

extern char** environ;

namespace plat {
namespace {

int open_process_fd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

int signal_process(const Handle* h, int sig) {
#ifdef SYS_pidfd_send_signal
    if (h->fd >= 0) return static_cast<int>(syscall(SYS_pidfd_send_signal, h->fd, sig, nullptr, 0));
#endif
    return kill(h->pid, sig);
}

// Monotonic milliseconds, for waits that resume after a signal.
int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reaps a child the library started, once.
void reap(Handle* h, bool block) {
    if (!h->own_child || h->reaped) return;
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(h->pid, &status, block ? 0 : WNOHANG);
        if (r < 0 && errno == EINTR) continue;
        // ECHILD: the host reaped it (or ignores SIGCHLD); it has ended all the same.
        if (r == h->pid || (r < 0 && errno == ECHILD)) h->reaped = true;
        break;
    }
    errno = 0;
}

void* reaper(void* argument) {
    const auto pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(argument));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return nullptr;
}

// A child whose handle is closed before it ended is waited for by a small detached thread, so
// it never stays a zombie.
void reap_later(pid_t pid) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, size_t{64} * 1024);
    pthread_t thread;
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const int rc =
        pthread_create(&thread, &attr, reaper, reinterpret_cast<void*>(static_cast<intptr_t>(pid)));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        int status = 0;
        waitpid(pid, &status, WNOHANG);
    }
    errno = 0;
}

WaitResult wait_process(Handle* h, uint32_t milliseconds) {
    const bool forever = milliseconds == 0xFFFFFFFFu;
    const int64_t deadline = now_ms() + milliseconds;
    if (h->reaped) return WaitResult::Signalled;
    for (;;) {
        int timeout = -1;
        if (!forever) {
            const int64_t left = deadline - now_ms();
            timeout = left > 0 ? static_cast<int>(left) : 0;
        }
        if (h->fd >= 0) {
            pollfd p{h->fd, POLLIN, 0};
            const int r = poll(&p, 1, timeout);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return fail_errno(), WaitResult::Failed;
            if (r == 0) return WaitResult::Timeout;
            reap(h, true);
            return WaitResult::Signalled;
        }
        // No process descriptors: look every few milliseconds.
        if (h->own_child) {
            reap(h, false);
            if (h->reaped) return WaitResult::Signalled;
        } else if (kill(h->pid, 0) != 0 && errno == ESRCH) {
            errno = 0;
            return WaitResult::Signalled;
        }
        if (timeout == 0) return WaitResult::Timeout;
        const timespec step{0, 5L * 1000 * 1000};
        nanosleep(&step, nullptr);
    }
}

// Splits a command line: blanks separate arguments; double quotes group; 2n backslashes before a
// quote give n backslashes and the quote groups, 2n + 1 give n and a literal quote; "" inside a
// group is a literal quote; other backslashes are literal. Returns a null-terminated vector in
// one allocation (free it with free), or null.
char** split_command_line(const char* line) {
    const size_t n = std::strlen(line);
    // At most n / 2 + 1 arguments, and no argument is longer than the line.
    const size_t slots = n / 2 + 2;
    auto* block = static_cast<char*>(std::malloc(slots * sizeof(char*) + 2 * n + 2));
    if (block == nullptr) return nullptr;
    auto** argv = reinterpret_cast<char**>(block);
    char* out = block + slots * sizeof(char*);
    size_t count = 0;
    const char* p = line;
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '\0') break;
        argv[count++] = out;
        bool quoted = false;
        while (*p != '\0' && (quoted || (*p != ' ' && *p != '\t'))) {
            if (*p == '\\') {
                size_t slashes = 0;
                while (*p == '\\') ++slashes, ++p;
                if (*p == '"') {
                    for (size_t i = 0; i < slashes / 2; ++i) *out++ = '\\';
                    if (slashes % 2 == 1) {
                        *out++ = '"';
                        ++p;
                    }
                } else {
                    for (size_t i = 0; i < slashes; ++i) *out++ = '\\';
                }
                continue;
            }
            if (*p == '"') {
                if (quoted && p[1] == '"') {
                    *out++ = '"';
                    p += 2;
                    continue;
                }
                quoted = !quoted;
                ++p;
                continue;
            }
            *out++ = *p++;
        }
        *out++ = '\0';
    }
    argv[count] = nullptr;
    return argv;
}

// The calling program's directory joined with name, when that file may be run.
bool beside_program(const char* name, char* path, size_t size) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return false;
    self[n] = '\0';
    char* slash = std::strrchr(self, '/');
    if (slash == nullptr) return false;
    *slash = '\0';
    if (std::snprintf(path, size, "%s/%s", self, name) >= static_cast<int>(size)) return false;
    return access(path, X_OK) == 0;
}

}  // namespace

Handle* handle_new(HandleKind kind) {
    auto* h = static_cast<Handle*>(std::calloc(1, sizeof(Handle)));
    if (h == nullptr) {
        fail_code(err::kNotEnoughMemory);
        return nullptr;
    }
    h->magic = kHandleMagic;
    h->kind = kind;
    h->fd = -1;
    return h;
}

void handle_free(Handle* handle) {
    handle->magic = 0;
    std::free(handle);
}

Handle* handle_of(Handle* handle, HandleKind kind) {
    if (handle == nullptr || handle->magic != kHandleMagic || handle->kind != kind) {
        fail_code(err::kInvalidHandle);
        return nullptr;
    }
    return handle;
}

bool handle_kind(const Handle* handle, HandleKind* kind) {
    if (handle == nullptr || handle->magic != kHandleMagic) return fail_code(err::kInvalidHandle);
    *kind = handle->kind;
    return true;
}

bool handle_close(Handle* handle) {
    HandleKind kind{};
    if (!handle_kind(handle, &kind)) return false;
    if (handle->ops != nullptr) return handle->ops->close(handle);
    bool ok = true;
    if (kind == HandleKind::Process && handle->own_child && !handle->reaped) {
        reap(handle, false);
        if (!handle->reaped) reap_later(handle->pid);
    }
    // The descriptor is released even when close reports an error, so it is never retried.
    if (handle->fd >= 0 && close(handle->fd) != 0) ok = fail_errno();
    handle_free(handle);
    return ok;
}

WaitResult handle_wait(Handle* handle, uint32_t milliseconds) {
    HandleKind kind{};
    if (!handle_kind(handle, &kind)) return WaitResult::Failed;
    if (handle->ops != nullptr) return handle->ops->wait(handle, milliseconds);
    if (kind == HandleKind::Process) return wait_process(handle, milliseconds);
    fail_code(err::kInvalidHandle);
    return WaitResult::Failed;
}

bool pipe_create(Handle** read_end, Handle** write_end) {
    Handle* r = handle_new(HandleKind::Pipe);
    Handle* w = r ? handle_new(HandleKind::Pipe) : nullptr;
    int fds[2];
    if (w == nullptr || pipe2(fds, O_CLOEXEC) != 0) {
        const bool had_records = w != nullptr;
        if (r) handle_free(r);
        if (w) handle_free(w);
        return had_records ? fail_errno() : false;
    }
    r->fd = fds[0];
    w->fd = fds[1];
    *read_end = r;
    *write_end = w;
    return true;
}

bool pipe_write(Handle* write_end, const void* data, uint32_t count, uint32_t* moved) {
    *moved = 0;
    Handle* h = handle_of(write_end, HandleKind::Pipe);
    if (h == nullptr) return false;
    sigset_t pipe_signal, old;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
    ssize_t n;
    do {
        n = write(h->fd, data, count);
    } while (n < 0 && errno == EINTR);
    const int saved = errno;
    if (n < 0 && saved == EPIPE && !sigismember(&old, SIGPIPE)) {
        // Take back the signal this write raised before the thread's mask is restored.
        const timespec none{0, 0};
        while (sigtimedwait(&pipe_signal, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (n < 0) {
        errno = saved;
        return fail_errno();
    }
    *moved = static_cast<uint32_t>(n);
    return true;
}

bool pipe_read(Handle* read_end, void* buffer, uint32_t count, uint32_t* moved) {
    *moved = 0;
    Handle* h = handle_of(read_end, HandleKind::Pipe);
    if (h == nullptr) return false;
    ssize_t n;
    do {
        n = read(h->fd, buffer, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail_errno();
    *moved = static_cast<uint32_t>(n);
    return true;
}

Handle* process_open(uint32_t process_id, uint32_t access, bool inheritable) {
    (void)access;
    const auto pid = static_cast<pid_t>(process_id);
    if (pid <= 0) {
        fail_code(err::kInvalidParameter);
        return nullptr;
    }
    int fd = open_process_fd(pid);
    if (fd < 0) {
        if (errno != ENOSYS) {
            fail_errno();
            return nullptr;
        }
        if (kill(pid, 0) != 0 && errno == ESRCH) {
            fail_errno();
            return nullptr;
        }
        errno = 0;
    } else {
        if (!inheritable) {
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    Handle* h = handle_new(HandleKind::Process);
    if (h == nullptr) {
        if (fd >= 0) close(fd);
        return nullptr;
    }
    h->fd = fd;
    h->pid = pid;
    return h;
}

bool process_terminate(Handle* process) {
    Handle* h = handle_of(process, HandleKind::Process);
    if (h == nullptr) return false;
    if (signal_process(h, SIGKILL) != 0) return fail_errno();
    return true;
}

bool process_may_debug() {
    if (geteuid() == 0) return true;
    // CAP_SYS_PTRACE (bit 19) in the effective set.
    FILE* status = std::fopen("/proc/self/status", "re");
    bool may = false;
    if (status != nullptr) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            unsigned long long caps = 0;
            if (std::sscanf(line, "CapEff: %llx", &caps) == 1) {
                may = (caps >> 19) & 1;
                break;
            }
        }
        std::fclose(status);
    }
    errno = 0;
    return may ? true : fail_code(err::kNotAllAssigned);
}

bool process_open_up_self() {
    // Being dumpable lets processes of the same user read the process; a Yama ptrace scope is
    // opened too where one exists (EINVAL without it is fine).
    if (prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) return fail_errno();
#ifdef PR_SET_PTRACER
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
#endif
    errno = 0;
    return true;
}

bool process_reachable(uint32_t process_id) {
    const auto pid = static_cast<pid_t>(process_id);
    if (pid <= 0) return fail_code(err::kInvalidParameter);
    if (kill(pid, 0) != 0) return fail_errno();
    return true;
}

Handle* process_spawn(const char* command_line, const char* stdout_path) {
    char** argv = split_command_line(command_line);
    if (argv == nullptr) {
        fail_code(err::kNotEnoughMemory);
        return nullptr;
    }
    if (argv[0] == nullptr) {
        std::free(argv);
        fail_code(err::kFileNotFound);
        return nullptr;
    }
    Handle* h = handle_new(HandleKind::Process);
    if (h == nullptr) {
        std::free(argv);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (stdout_path != nullptr)
        posix_spawn_file_actions_addopen(&actions, 1, stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    char beside[4096];
    int rc;
    if (std::strchr(argv[0], '/') != nullptr)
        rc = posix_spawn(&pid, argv[0], &actions, &attr, argv, environ);
    else if (beside_program(argv[0], beside, sizeof beside))
        rc = posix_spawn(&pid, beside, &actions, &attr, argv, environ);
    else
        rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    std::free(argv);
    if (rc != 0) {
        handle_free(h);
        errno = rc;
        fail_errno(ErrContext::NameLookup);
        return nullptr;
    }
    h->pid = pid;
    h->own_child = true;
    // A child stays a zombie until reaped, so its descriptor can always be had.
    h->fd = open_process_fd(pid);
    errno = 0;
    return h;
}

}  // namespace plat
