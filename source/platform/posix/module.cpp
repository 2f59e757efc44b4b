// Dynamic libraries through the system loader, and guarded calls into plug-in code.
//
// Loading tries the candidate names of a request in order (as given, then "x.so" and "libx.so"
// for names written as "x.dll" or without an extension); a bare name is looked for beside the
// program first and then by the loader's search, which never reads the current directory, so
// a plug-in name cannot pick up a file planted where the process happens to run. Libraries are
// opened with an absolute path whenever one is known, so the module names the loader reports
// later stay absolute whatever the current directory has become.
//
// A guarded call arms a per-thread jump target and an alternate signal stack (a fault may come
// from a plug-in that ran out of stack), and the fault handlers are installed while at least one
// guarded call runs anywhere in the process. A fault on a thread that is not inside a guarded
// call goes to the handler that was in place before, or to the default action.
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "plat/error.h"
#include "plat/module.h"

namespace plat {

namespace {

// Copies text into out (size bytes), cut and terminated; returns the full length.
size_t copy_out(const char* text, char* out, size_t size) {
    const size_t length = strlen(text);
    if (size > 0) {
        const size_t n = length < size ? length : size - 1;
        memcpy(out, text, n);
        out[n] = '\0';
    }
    return length;
}

bool program_dir(char* out, size_t size) {
    const ssize_t n = readlink("/proc/self/exe", out, size - 1);
    if (n <= 0 || static_cast<size_t>(n) >= size - 1) return false;
    out[n] = '\0';
    char* slash = strrchr(out, '/');
    if (slash == nullptr) return false;
    slash[1] = '\0';
    return true;
}

void* open_exact(const char* path) {
    dlerror();
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

// One candidate name: beside the program, then by the loader's search for a bare name; a path
// opened as written (made absolute first when it exists, so later file names stay absolute).
void* open_candidate(const char* name) {
    char path[PATH_MAX];
    if (strchr(name, '/') == nullptr) {
        if (program_dir(path, sizeof path) && strlen(path) + strlen(name) < sizeof path) {
            strcat(path, name);
            if (access(path, F_OK) == 0) {
                if (void* module = open_exact(path)) return module;
            }
        }
        return open_exact(name);
    }
    if (name[0] != '/' && realpath(name, path) != nullptr) return open_exact(path);
    return open_exact(name);
}

}  // namespace

void* module_open(const char* name) {
    const size_t length = strlen(name);
    if (length == 0 || length >= PATH_MAX) {
        fail_code(err::kModNotFound);
        return nullptr;
    }
    if (void* module = open_candidate(name)) {
        errno = 0;
        return module;
    }
    // "x.dll" and "x" are also tried as "x.so" and "libx.so".
    const char* base = strrchr(name, '/');
    const size_t dir_length = base == nullptr ? 0 : static_cast<size_t>(base - name) + 1;
    const char* file = name + dir_length;
    const char* dot = strrchr(file, '.');
    size_t stem = strlen(file);
    if (dot != nullptr) {
        if (strcasecmp(dot, ".dll") != 0)
            stem = 0;
        else
            stem = static_cast<size_t>(dot - file);
    }
    if (stem > 0 && length + 8 < PATH_MAX) {
        static const char* const kPrefixes[] = {"", "lib"};
        for (const char* prefix : kPrefixes) {
            char candidate[PATH_MAX];
            memcpy(candidate, name, dir_length);
            size_t at = dir_length;
            memcpy(candidate + at, prefix, strlen(prefix));
            at += strlen(prefix);
            memcpy(candidate + at, file, stem);
            at += stem;
            memcpy(candidate + at, ".so", 4);
            if (void* module = open_candidate(candidate)) {
                errno = 0;
                return module;
            }
        }
    }
    fail_code(err::kModNotFound);
    return nullptr;
}

void* module_symbol(void* module, const char* entry) {
    dlerror();
    void* address = dlsym(module, entry);
    if (dlerror() != nullptr || address == nullptr) {
        fail_code(err::kProcNotFound);
        return nullptr;
    }
    return address;
}

void module_close(void* module) {
    if (module != nullptr) dlclose(module);
}

namespace {

size_t path_of_map(const link_map* map, char* out, size_t size) {
    char path[PATH_MAX];
    const char* name = map->l_name;
    if (name == nullptr || name[0] == '\0') {
        // The main program.
        const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        if (n <= 0) return 0;
        path[n] = '\0';
        name = path;
    } else if (name[0] != '/') {
        if (realpath(name, path) == nullptr) return 0;
        name = path;
    }
    return copy_out(name, out, size);
}

}  // namespace

size_t module_path(void* module, char* out, size_t size) {
    link_map* map = nullptr;
    dlerror();
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
        fail_code(err::kModNotFound);
        return 0;
    }
    const size_t length = path_of_map(map, out, size);
    if (length == 0) fail_errno();
    return length;
}

bool module_path_of_address(const void* address, char* out, size_t size, size_t* length) {
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr) {
        return fail_code(0);
    }
    *length = path_of_map(map, out, size);
    if (*length == 0) return fail_errno();
    return true;
}

// ---- guarded calls ----

namespace {

constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr size_t kFaultCount = sizeof kFaults / sizeof kFaults[0];

// Where a fault of this thread jumps to; null outside guarded calls.
__thread sigjmp_buf* volatile t_fault_jump = nullptr;

pthread_mutex_t g_guard_lock = PTHREAD_MUTEX_INITIALIZER;
int g_guard_users = 0;
struct sigaction g_previous[kFaultCount];

size_t fault_index(int signal) {
    for (size_t i = 0; i < kFaultCount; ++i)
        if (kFaults[i] == signal) return i;
    return 0;
}

void on_fault(int signal, siginfo_t* info, void* context) {
    if (sigjmp_buf* jump = t_fault_jump) siglongjmp(*jump, signal);
    // Not a plug-in call of this thread: the fault is someone else's to handle.
    const struct sigaction& previous = g_previous[fault_index(signal)];
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction != nullptr) {
            previous.sa_sigaction(signal, info, context);
            return;
        }
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    // Default action: put it back and let the faulting instruction run again (a fault sent by
    // another process is raised again instead, as it would not repeat by itself).
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    if (info != nullptr && info->si_code <= 0) raise(signal);
}

bool guards_enter() {
    pthread_mutex_lock(&g_guard_lock);
    bool ok = true;
    if (g_guard_users == 0) {
        struct sigaction handler {};
        handler.sa_sigaction = on_fault;
        handler.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&handler.sa_mask);
        for (size_t i = 0; i < kFaultCount && ok; ++i) {
            if (sigaction(kFaults[i], &handler, &g_previous[i]) != 0) {
                for (size_t j = 0; j < i; ++j) sigaction(kFaults[j], &g_previous[j], nullptr);
                ok = false;
            }
        }
    }
    if (ok) ++g_guard_users;
    pthread_mutex_unlock(&g_guard_lock);
    return ok;
}

void guards_leave() {
    pthread_mutex_lock(&g_guard_lock);
    if (--g_guard_users == 0)
        for (size_t i = 0; i < kFaultCount; ++i) sigaction(kFaults[i], &g_previous[i], nullptr);
    pthread_mutex_unlock(&g_guard_lock);
}

// The alternate stack of one guarded call: its own mapping, so that a plug-in that overflowed its
// stack can still be left.
struct AltStack {
    void* base = nullptr;
    size_t size = 0;
    stack_t previous{};
    bool armed = false;

    bool arm() {
        size = size_t{64} * 1024;
        base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (base == MAP_FAILED) {
            base = nullptr;
            return false;
        }
        stack_t stack{};
        stack.ss_sp = base;
        stack.ss_size = size;
        if (sigaltstack(&stack, &previous) != 0) return false;
        armed = true;
        return true;
    }
    ~AltStack() {
        if (armed) {
            // A previous stack that was disabled is put back as disabled.
            if (previous.ss_flags & SS_DISABLE) {
                stack_t off{};
                off.ss_flags = SS_DISABLE;
                sigaltstack(&off, nullptr);
            } else {
                sigaltstack(&previous, nullptr);
            }
        }
        if (base != nullptr) munmap(base, size);
    }
};

}  // namespace

bool guarded_call(void (*fn)(void* context), void* context, int* signal) {
    *signal = 0;
    AltStack stack;
    // A thread already on an alternate stack (a call from inside a signal handler) keeps it.
    stack_t current{};
    const bool on_alt = sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_ONSTACK);
    if (!on_alt && !stack.arm()) return fail_errno();
    if (!guards_enter()) return fail_errno();

    sigjmp_buf jump;
    sigjmp_buf* const outer = t_fault_jump;
    const int raised = sigsetjmp(jump, 1);
    if (raised == 0) {
        t_fault_jump = &jump;
        fn(context);
    }
    t_fault_jump = outer;
    guards_leave();
    *signal = raised;
    errno = 0;
    return raised == 0;
}

}  // namespace plat
