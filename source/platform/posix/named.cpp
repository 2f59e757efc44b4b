// Named events, mutexes and semaphores shared by processes.
//
// Each named object is one page in a small file of its namespace directory (/dev/shm when it is
// usable, else the user's runtime directory or /tmp). The page holds a header (magic, layout,
// kind, ready flag) and the object: a robust, recursive, process-shared pthread mutex, or futex
// words for events and semaphores. Every process that has the object open keeps one descriptor
// of the file with a shared open-file-description lock on byte 0: the object is alive while such
// a lock exists, and the kernel drops the locks of a process that dies, so a crashed holder leaves
// only a stale file, which the next create of the name initialises afresh (and the first creating
// process of a namespace removes, whatever its name). An exclusive lock on the
// namespace's lock file covers create, open and last close, so a racing creator never sees a
// half-made page and the last closer can unlink the file safely. Within a process one descriptor
// and mapping serve every handle to the same object.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "handle_impl.h"
#include "plat/error.h"
#include "plat/config.h"
#include "plat/named.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLAT_TSAN 1
#endif
#endif
#ifndef PLAT_TSAN
#define PLAT_TSAN 0
#endif

namespace plat {
namespace {

constexpr uint32_t kPageMagic = 0x4F4E4B51;  // "QKNO"
constexpr uint32_t kPageLayout = 2;
constexpr size_t kPageBytes = 4096;
constexpr size_t kPathBytes = 4096;
constexpr size_t kEscapedMax = 200;
// Processes a semaphore keeps account of at once, and the file bytes whose locks mark them alive.
constexpr uint32_t kLedgerSlots = 256;
constexpr off_t kLedgerLockBase = 1 << 20;
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
constexpr uint32_t kLedgerSliceMs = 50;

struct Page {
    uint32_t magic;
    uint32_t layout;
    uint32_t kind;
    uint32_t ready;
    // Events: bit 0 signalled, the bits above count pulses.
    uint32_t word;
    uint32_t manual;
    uint32_t waiters;
    uint32_t tickets;  // waiters an auto-reset pulse may still release
    // Semaphores.
    uint32_t count;
    int32_t maximum;
    uint32_t sem_waiters;
    uint32_t reserved[5];
    // Mutexes: the object. Semaphores: guards the count and the ledger below.
    alignas(64) pthread_mutex_t mutex;
    // Semaphores: a change in progress, so that the next locker can undo a change that a process
    // left half made when it died (journal_valid 1: the count and the slot's units as before).
    uint32_t journal_valid;
    uint32_t journal_slot;
    uint32_t journal_count;
    int32_t journal_units;
    // Semaphores: units taken through the owned calls, per process.
    struct Slot {
        uint32_t pid;
        int32_t units;
    } slots[kLedgerSlots];
};
static_assert(sizeof(Page) <= kPageBytes);

struct Entry {
    Entry* next;
    Page* page;
    int fd;  // -1 for an object without a name
    HandleKind kind;
    uint32_t slot;      // this process's ledger slot of a semaphore, kNoSlot until claimed
    uint32_t slot_pid;  // the process that claimed it (a forked child claims its own)
    uint32_t refs;
    char path[kPathBytes];
    char lock_path[kPathBytes];
};

// The process's open named objects, and the lock that guards the list and the reference counts.
pthread_mutex_t g_cache_lock = PTHREAD_MUTEX_INITIALIZER;
Entry* g_cache = nullptr;

bool usable_dir(const char* dir) {
    struct stat st {};
    return dir != nullptr && dir[0] == '/' && stat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
           access(dir, W_OK | X_OK) == 0;
}

bool is_tmpfs(const char* dir) {
    struct statfs fs {};
    return statfs(dir, &fs) == 0 && fs.f_type == 0x01021994;  // TMPFS_MAGIC
}

// The directory of a namespace: /dev/shm when it is a usable tmpfs, else the runtime directory
// (per-user names) or /tmp.
const char* namespace_dir(bool global) {
    if (usable_dir("/dev/shm") && is_tmpfs("/dev/shm")) return "/dev/shm";
    if (!global) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (usable_dir(runtime) && std::strlen(runtime) < 1024) return runtime;
    }
    return "/tmp";
}

uint64_t name_hash(const char* text) {
    uint64_t h = 1469598103934665603ull;
    for (const char* p = text; *p != '\0'; ++p) {
        h ^= static_cast<unsigned char>(*p);
        h *= 1099511628211ull;
    }
    return h;
}

// Builds the object's file and its namespace's lock file; false with the last-error set.
bool object_paths(const char* name, Entry* e, bool* global_out) {
    const size_t length = std::strlen(name);
    if (length > kNamedMaxName) return fail_code(err::kFilenameExcedRange);
    bool global = false;
    const char* rest = name;
    if (std::strncmp(name, "Global\\", 7) == 0) {
        global = true;
        rest = name + 7;
    } else if (std::strncmp(name, "Local\\", 6) == 0) {
        rest = name + 6;
    }
    if (std::strchr(rest, '\\') != nullptr) return fail_code(err::kPathNotFound);
    char escaped[kEscapedMax + 32];
    size_t n = 0;
    static const char kHex[] = "0123456789ABCDEF";
    for (const char* p = rest; *p != '\0' && n < kEscapedMax; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '_' || c == '-';
        if (plain) {
            escaped[n++] = static_cast<char>(c);
        } else {
            escaped[n++] = '%';
            escaped[n++] = kHex[c >> 4];
            escaped[n++] = kHex[c & 15];
        }
    }
    escaped[n] = '\0';
    if (n >= kEscapedMax) {
        // Long names keep their start and a hash of the whole name.
        std::snprintf(escaped + kEscapedMax - 20, 21, "~%016llx",
                      static_cast<unsigned long long>(name_hash(rest)));
    }
    const char* dir = namespace_dir(global);
    char space[32];
    if (global)
        std::snprintf(space, sizeof space, "qavkit.g");
    else
        std::snprintf(space, sizeof space, "qavkit.u%lu", static_cast<unsigned long>(getuid()));
    std::snprintf(e->path, sizeof e->path, "%s/%s.o.%s", dir, space, escaped);
    std::snprintf(e->lock_path, sizeof e->lock_path, "%s/%s.lock", dir, space);
    *global_out = global;
    return true;
}

// Opens a file without following links, creating it only when it is missing (another user's
// existing file in a sticky directory may not be opened with O_CREAT).
int open_shared_file(const char* path, bool global, bool create, bool* created) {
    *created = false;
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd;
        do {
            fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0 || errno != ENOENT || !create) return fd;
        const mode_t mode = global ? 0666 : 0600;
        do {
            fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            fchmod(fd, mode);  // past the umask
            *created = true;
            return fd;
        }
        if (errno != EEXIST) return fd;
    }
    return -1;
}

// The namespace lock: an exclusive lock on the namespace's lock file, held while the descriptor
// stays open. -1 with the last-error set.
int namespace_lock(const char* lock_path, bool global) {
    bool created = false;
    const int fd = open_shared_file(lock_path, global, true, &created);
    if (fd < 0) {
        fail_errno();
        return -1;
    }
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    while (fcntl(fd, F_OFD_SETLKW, &fl) != 0) {
        if (errno == EINTR) continue;
        fail_errno();
        close(fd);
        return -1;
    }
    return fd;
}

void namespace_unlock(int fd) {
    const int saved = errno;
    close(fd);
    errno = saved;
}

bool has_holder(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

bool take_liveness(int fd, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// The object files of a namespace whose holders all ended (no process keeps a liveness lock):
// removed, once per process and namespace, when the process first creates or opens an object
// there with creation allowed. Names that are never used again would otherwise keep their files
// for good. Runs under the namespace lock, which every create, open and last close takes, so a
// file without a holder is nobody's.
bool g_swept[2] = {false, false};  // per-user, global

void sweep_stale_files(const char* lock_path, bool global) {
    if (__atomic_exchange_n(&g_swept[global ? 1 : 0], true, __ATOMIC_RELAXED)) return;
    char dir[kPathBytes];
    std::snprintf(dir, sizeof dir, "%s", lock_path);
    char* slash = std::strrchr(dir, '/');
    if (slash == nullptr) return;
    *slash = '\0';
    char prefix[64];  // "<space>.o."
    const char* lock_name = slash + 1;
    const size_t space = std::strlen(lock_name) - std::strlen(".lock");
    if (space + 4 > sizeof prefix) return;
    std::snprintf(prefix, sizeof prefix, "%.*s.o.", static_cast<int>(space), lock_name);
    const int dir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return;
    DIR* d = fdopendir(dir_fd);
    if (d == nullptr) {
        close(dir_fd);
        return;
    }
    const size_t prefix_length = std::strlen(prefix);
    while (const dirent* e = readdir(d)) {
        if (std::strncmp(e->d_name, prefix, prefix_length) != 0) continue;
        const int fd = openat(dir_fd, e->d_name, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;  // another user's, or gone
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && !has_holder(fd))
            unlinkat(dir_fd, e->d_name, 0);
        close(fd);
    }
    closedir(d);
}

bool init_page(Page* page, HandleKind kind, NamedValues values) {
    std::memset(page, 0, sizeof(Page));
    page->magic = kPageMagic;
    page->layout = kPageLayout;
    page->kind = static_cast<uint32_t>(kind);
    switch (kind) {
        case HandleKind::Event:
            page->manual = values.first != 0 ? 1u : 0u;
            page->word = values.second != 0 ? 1u : 0u;
            break;
        case HandleKind::Semaphore:
            page->count = static_cast<uint32_t>(values.first);
            page->maximum = values.second;
            [[fallthrough]];
        case HandleKind::Mutex: {
            pthread_mutexattr_t attr;
            pthread_mutexattr_init(&attr);
            pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
            if (kind == HandleKind::Mutex) pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
            const int rc = pthread_mutex_init(&page->mutex, &attr);
            pthread_mutexattr_destroy(&attr);
            if (rc != 0) {
                errno = rc;
                return fail_errno();
            }
            break;
        }
        default: return fail_code(err::kInvalidParameter);
    }
    __atomic_store_n(&page->ready, 1u, __ATOMIC_RELEASE);
    return true;
}

// A page read from a shared file is checked before anything in it is used.
bool page_valid(const Page* page) {
    if (page->magic != kPageMagic || page->layout != kPageLayout ||
        __atomic_load_n(&page->ready, __ATOMIC_ACQUIRE) != 1u)
        return false;
    const uint32_t k = page->kind;
    if (k != static_cast<uint32_t>(HandleKind::Event) && k != static_cast<uint32_t>(HandleKind::Mutex) &&
        k != static_cast<uint32_t>(HandleKind::Semaphore))
        return false;
    if (k == static_cast<uint32_t>(HandleKind::Semaphore) &&
        (page->maximum < 1 || page->count > static_cast<uint32_t>(page->maximum)))
        return false;
    return true;
}

Page* map_page(int fd) {
    void* p = mmap(nullptr, kPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        fail_errno();
        return nullptr;
    }
    return static_cast<Page*>(p);
}

bool values_valid(HandleKind kind, NamedValues values) {
    if (kind != HandleKind::Semaphore) return true;
    return values.second >= 1 && values.first >= 0 && values.first <= values.second;
}

Entry* cache_find(const char* path) {
    for (Entry* e = g_cache; e != nullptr; e = e->next)
        if (std::strcmp(e->path, path) == 0) return e;
    return nullptr;
}

void cache_unlink(Entry* entry) {
    for (Entry** link = &g_cache; *link != nullptr; link = &(*link)->next) {
        if (*link == entry) {
            *link = entry->next;
            return;
        }
    }
}

bool named_close(Handle* handle);
WaitResult named_wait(Handle* handle, uint32_t milliseconds);
constexpr HandleOps kNamedOps{named_close, named_wait};

Handle* make_handle(Entry* entry) {
    Handle* h = handle_new(entry->kind);
    if (h == nullptr) return nullptr;
    h->object = entry;
    h->ops = &kNamedOps;
    return h;
}

// An object of the calling process alone (no name): a shared anonymous page.
Handle* anonymous_object(HandleKind kind, NamedValues values) {
    auto* entry = static_cast<Entry*>(std::calloc(1, sizeof(Entry)));
    if (entry == nullptr) {
        fail_code(err::kNotEnoughMemory);
        return nullptr;
    }
    void* p = mmap(nullptr, kPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        fail_errno();
        std::free(entry);
        return nullptr;
    }
    entry->page = static_cast<Page*>(p);
    entry->fd = -1;
    entry->kind = kind;
    entry->refs = 1;
    Handle* h = nullptr;
    if (init_page(entry->page, kind, values)) h = make_handle(entry);
    if (h == nullptr) {
        munmap(p, kPageBytes);
        std::free(entry);
        return nullptr;
    }
    errno = 0;
    return h;
}

// Create (create true) or open under the namespace lock. The cache lock is held by the caller.
Handle* create_or_open(HandleKind kind, const char* name, NamedValues values, bool create, bool* existed) {
    *existed = false;
    auto* fresh = static_cast<Entry*>(std::calloc(1, sizeof(Entry)));
    if (fresh == nullptr) {
        fail_code(err::kNotEnoughMemory);
        return nullptr;
    }
    bool global = false;
    if (!object_paths(name, fresh, &global)) {
        std::free(fresh);
        return nullptr;
    }
    if (Entry* known = cache_find(fresh->path)) {
        std::free(fresh);
        if (known->kind != kind) {
            fail_code(err::kInvalidHandle);
            return nullptr;
        }
        Handle* h = make_handle(known);
        if (h == nullptr) return nullptr;
        ++known->refs;
        *existed = true;
        return h;
    }
    const int ns = namespace_lock(fresh->lock_path, global);
    if (ns < 0) {
        std::free(fresh);
        return nullptr;
    }
    Page* page = nullptr;
    bool created = false;
    if (create) sweep_stale_files(fresh->lock_path, global);
    const int fd = open_shared_file(fresh->path, global, create, &created);
    uint32_t failure = 0;
    if (fd < 0) {
        failure = errno == ENOENT ? err::kFileNotFound : translate_errno(errno, ErrContext::NameLookup);
    } else {
        struct stat st {};
        const bool live = !created && has_holder(fd);
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            failure = err::kFileCorrupt;
        } else if (live) {
            if (st.st_size < static_cast<off_t>(kPageBytes) || (page = map_page(fd)) == nullptr ||
                !page_valid(page)) {
                failure = err::kFileCorrupt;
            } else if (page->kind != static_cast<uint32_t>(kind)) {
                failure = err::kInvalidHandle;
            } else {
                *existed = true;
            }
        } else if (!create) {
            // A stale file from a holder that ended: nobody holds the object any more.
            unlink(fresh->path);
            failure = err::kFileNotFound;
        } else if (ftruncate(fd, 0) != 0 || ftruncate(fd, kPageBytes) != 0) {
            failure = translate_errno(errno);
        } else if ((page = map_page(fd)) == nullptr || !init_page(page, kind, values)) {
            failure = last_error();
        }
        if (failure == 0 && !take_liveness(fd, F_RDLCK)) failure = translate_errno(errno);
    }
    Handle* h = nullptr;
    if (failure == 0) {
        fresh->page = page;
        fresh->fd = fd;
        fresh->kind = kind;
        fresh->refs = 1;
        h = make_handle(fresh);
        if (h == nullptr) failure = err::kNotEnoughMemory;
    }
    if (failure != 0) {
        if (page != nullptr) munmap(page, kPageBytes);
        if (fd >= 0) {
            // A file made for this call and left unused goes again.
            if (created && take_liveness(fd, F_WRLCK)) unlink(fresh->path);
            close(fd);
        }
        namespace_unlock(ns);
        std::free(fresh);
        *existed = false;
        fail_code(failure);
        return nullptr;
    }
    fresh->next = g_cache;
    g_cache = fresh;
    namespace_unlock(ns);
    errno = 0;
    return h;
}

// The thread that holds a robust mutex is named by the low bits of its lock word.
uint32_t mutex_owner(const Page* page) {
    return static_cast<uint32_t>(__atomic_load_n(&page->mutex.__data.__lock, __ATOMIC_RELAXED)) &
           FUTEX_TID_MASK;
}

bool held_in_process(const Page* page) {
    const uint32_t owner = mutex_owner(page);
    if (owner == 0) return false;
    const bool ours = syscall(SYS_tgkill, getpid(), static_cast<pid_t>(owner), 0) == 0;
    errno = 0;
    return ours;
}

bool named_close(Handle* handle) {
    auto* entry = static_cast<Entry*>(handle->object);
    handle_free(handle);
    if (entry->fd < 0) {
        munmap(entry->page, kPageBytes);
        std::free(entry);
        return true;
    }
    pthread_mutex_lock(&g_cache_lock);
    if (--entry->refs != 0) {
        pthread_mutex_unlock(&g_cache_lock);
        return true;
    }
    if (entry->kind == HandleKind::Mutex && held_in_process(entry->page)) {
        // Unmapping a mutex that a thread of this process holds would hide it from the kernel's
        // clean-up when that thread ends: the page stays (and the object with it) until then.
        pthread_mutex_unlock(&g_cache_lock);
        return true;
    }
    cache_unlink(entry);
    const bool global = std::strstr(entry->lock_path, "/qavkit.g.lock") != nullptr;
    const int ns = namespace_lock(entry->lock_path, global);
    // The last holder anywhere removes the name: its shared lock becomes exclusive only when no
    // other process holds the object.
    if (ns >= 0 && take_liveness(entry->fd, F_WRLCK)) unlink(entry->path);
    munmap(entry->page, kPageBytes);
    close(entry->fd);
    if (ns >= 0) namespace_unlock(ns);
    pthread_mutex_unlock(&g_cache_lock);
    std::free(entry);
    errno = 0;
    return true;
}

timespec deadline_after_ms(uint32_t milliseconds) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += milliseconds / 1000;
    ts.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

// Sleeps while *word holds value, until the absolute monotonic deadline (null: none). The wait
// is a cancellation point. False on time-out.
bool futex_wait(uint32_t* word, uint32_t value, const timespec* deadline) {
    pthread_testcancel();
    int old_type = 0;
    pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, &old_type);
    const long rc =
        syscall(SYS_futex, word, FUTEX_WAIT_BITSET, value, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
    const int saved = errno;
    pthread_setcanceltype(old_type, &old_type);
    errno = 0;
    return !(rc != 0 && saved == ETIMEDOUT);
}

void futex_wake(uint32_t* word, int count) {
    syscall(SYS_futex, word, FUTEX_WAKE, count, nullptr, nullptr, 0);
}

WaitResult wait_mutex(Page* page, uint32_t milliseconds) {
    int rc;
    if (milliseconds == kWaitInfinite) {
        rc = pthread_mutex_lock(&page->mutex);
    } else if (milliseconds == 0) {
        rc = pthread_mutex_trylock(&page->mutex);
        if (rc == EBUSY) rc = ETIMEDOUT;
    } else {
#if defined(__SANITIZE_THREAD__) || PLAT_TSAN
        // The thread checker follows an abandoned mutex taken by lock and trylock only, and does
        // not know clocklock: under it, a timed wait polls.
        const timespec deadline = deadline_after_ms(milliseconds);
        for (;;) {
            rc = pthread_mutex_trylock(&page->mutex);
            if (rc != EBUSY) break;
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec > deadline.tv_sec ||
                (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
                rc = ETIMEDOUT;
                break;
            }
            const timespec step{0, 200 * 1000};
            nanosleep(&step, nullptr);
        }
#else
        const timespec deadline = deadline_after_ms(milliseconds);
        rc = pthread_mutex_clocklock(&page->mutex, CLOCK_MONOTONIC, &deadline);
#endif
    }
    if (rc == 0) return WaitResult::Signalled;
    if (rc == ETIMEDOUT) return WaitResult::Timeout;
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(&page->mutex);
        return WaitResult::Abandoned;
    }
    if (rc == ENOTRECOVERABLE) {
        fail_code(err::kInvalidHandle);
    } else {
        errno = rc;
        fail_errno();
    }
    return WaitResult::Failed;
}

WaitResult wait_event(Page* page, uint32_t milliseconds) {
    const bool manual = page->manual != 0;
    uint32_t* word = &page->word;
    uint32_t v = __atomic_load_n(word, __ATOMIC_SEQ_CST);
    uint32_t pulses = v >> 1;
    const timespec deadline = deadline_after_ms(milliseconds == kWaitInfinite ? 0 : milliseconds);
    const timespec* limit = milliseconds == kWaitInfinite ? nullptr : &deadline;
    __atomic_fetch_add(&page->waiters, 1u, __ATOMIC_SEQ_CST);
    WaitResult result = WaitResult::Timeout;
    for (;;) {
        v = __atomic_load_n(word, __ATOMIC_SEQ_CST);
        if ((v & 1u) != 0) {
            if (manual ||
                __atomic_compare_exchange_n(word, &v, v & ~1u, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
                result = WaitResult::Signalled;
                break;
            }
            continue;
        }
        if ((v >> 1) != pulses) {
            if (manual) {
                result = WaitResult::Signalled;
                break;
            }
            uint32_t t = __atomic_load_n(&page->tickets, __ATOMIC_SEQ_CST);
            bool taken = false;
            while (t > 0 && !taken)
                taken = __atomic_compare_exchange_n(&page->tickets, &t, t - 1, false, __ATOMIC_SEQ_CST,
                                                    __ATOMIC_SEQ_CST);
            if (taken) {
                result = WaitResult::Signalled;
                break;
            }
            pulses = v >> 1;
        }
        if (milliseconds == 0) break;
        if (!futex_wait(word, v, limit)) {
            // One last look, so a signal that came with the time-out is not lost.
            if (__atomic_load_n(word, __ATOMIC_SEQ_CST) != v) continue;
            break;
        }
    }
    __atomic_fetch_sub(&page->waiters, 1u, __ATOMIC_SEQ_CST);
    return result;
}

// ---- Semaphores ----
//
// The count and the ledger change only under the page's robust mutex. A change first records
// the count and the slot's units in the journal; a process that dies with the mutex taken
// leaves the journal set, and the next locker puts both back as they were (the change did not
// happen). The ledger counts the units each process took through the owned calls; a process
// marks its slot alive with a lock on one byte of the file, which the kernel drops when it
// ends. A slot whose lock is gone and whose process no longer runs is dead: its units are given
// back to the count once, and the slot is free again.

// Takes the page's mutex, repairing what a dead holder left. False with the last-error set.
bool sem_lock(Page* page) {
    const int rc = pthread_mutex_lock(&page->mutex);
    if (rc == EOWNERDEAD) {
        if (page->journal_valid != 0) {
            const auto maximum = static_cast<uint32_t>(page->maximum);
            if (page->journal_slot < kLedgerSlots)
                page->slots[page->journal_slot].units = page->journal_units;
            __atomic_store_n(&page->count, page->journal_count <= maximum ? page->journal_count : maximum,
                             __ATOMIC_SEQ_CST);
            page->journal_valid = 0;
        }
        pthread_mutex_consistent(&page->mutex);
        return true;
    }
    if (rc == 0) return true;
    if (rc == ENOTRECOVERABLE) return fail_code(err::kInvalidHandle);
    errno = rc;
    return fail_errno();
}

void sem_unlock(Page* page) { pthread_mutex_unlock(&page->mutex); }

// Sets the count (and the slot's units, slot below kLedgerSlots) under the journal.
void sem_change(Page* page, uint32_t count, uint32_t slot, int32_t units) {
    page->journal_slot = slot;
    page->journal_count = __atomic_load_n(&page->count, __ATOMIC_RELAXED);
    page->journal_units = slot < kLedgerSlots ? page->slots[slot].units : 0;
    __atomic_store_n(&page->journal_valid, 1u, __ATOMIC_SEQ_CST);
    if (slot < kLedgerSlots) page->slots[slot].units = units;
    __atomic_store_n(&page->count, count, __ATOMIC_SEQ_CST);
    __atomic_store_n(&page->journal_valid, 0u, __ATOMIC_SEQ_CST);
}

bool lock_byte(int fd, off_t at, short type, int command) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    return fcntl(fd, command, &fl) == 0 && (command != F_OFD_GETLK || fl.l_type != F_UNLCK);
}

// Whether the process of another slot has ended: the lock marking the slot is gone and no
// process runs under its id (a child forked with the descriptor shares the lock, and a reused
// id only delays the give-back).
bool slot_dead(const Entry* entry, uint32_t index) {
    const uint32_t pid = entry->page->slots[index].pid;
    if (pid == 0 || pid == static_cast<uint32_t>(getpid())) return false;
    const int saved = errno;
    bool dead = false;
    if (!lock_byte(entry->fd, kLedgerLockBase + static_cast<off_t>(index), F_WRLCK, F_OFD_GETLK))
        dead = kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    errno = saved;
    return dead;
}

// Gives back the units of dead slots; the page's mutex is held. True when some were given.
bool sem_reap(Entry* entry) {
    Page* page = entry->page;
    bool given = false;
    const auto maximum = static_cast<uint32_t>(page->maximum);
    for (uint32_t i = 0; i < kLedgerSlots; ++i) {
        if (!slot_dead(entry, i)) continue;
        const int32_t units = page->slots[i].units;
        uint32_t count = __atomic_load_n(&page->count, __ATOMIC_RELAXED);
        if (units > 0) {
            count = static_cast<uint32_t>(units) > maximum - count ? maximum
                                                                   : count + static_cast<uint32_t>(units);
            given = true;
        }
        sem_change(page, count, i, 0);
        page->slots[i].pid = 0;
    }
    return given;
}

// This process's slot (claimed on first use), or kNoSlot for an object without a name or when
// every slot is taken by a living process; the page's mutex is held.
uint32_t sem_slot(Entry* entry) {
    if (entry->fd < 0) return kNoSlot;
    Page* page = entry->page;
    const auto self = static_cast<uint32_t>(getpid());
    if (entry->slot_pid == self && entry->slot < kLedgerSlots && page->slots[entry->slot].pid == self)
        return entry->slot;
    uint32_t found = kNoSlot;
    for (uint32_t i = 0; i < kLedgerSlots && found == kNoSlot; ++i)
        if (page->slots[i].pid == self) found = i;
    if (found == kNoSlot) {
        sem_reap(entry);
        for (uint32_t i = 0; i < kLedgerSlots && found == kNoSlot; ++i)
            if (page->slots[i].pid == 0) found = i;
        if (found == kNoSlot) return kNoSlot;
        page->slots[found].units = 0;
    }
    const int saved = errno;
    const bool marked =
        lock_byte(entry->fd, kLedgerLockBase + static_cast<off_t>(found), F_RDLCK, F_OFD_SETLK);
    errno = saved;
    if (!marked) return kNoSlot;
    page->slots[found].pid = self;
    entry->slot = found;
    entry->slot_pid = self;
    return found;
}

void sem_wake(Page* page, int count) {
    if (__atomic_load_n(&page->sem_waiters, __ATOMIC_SEQ_CST) != 0) futex_wake(&page->count, count);
}

WaitResult wait_semaphore(Entry* entry, uint32_t milliseconds, bool owned) {
    Page* page = entry->page;
    const timespec deadline = deadline_after_ms(milliseconds == kWaitInfinite ? 0 : milliseconds);
    bool reaped = false;
    for (;;) {
        if (!sem_lock(page)) return WaitResult::Failed;
        // Claiming a slot may give back dead units: the count is read after it.
        const uint32_t slot = owned ? sem_slot(entry) : kNoSlot;
        const uint32_t c = __atomic_load_n(&page->count, __ATOMIC_RELAXED);
        if (c > 0) {
            sem_change(page, c - 1, slot, slot < kLedgerSlots ? page->slots[slot].units + 1 : 0);
            sem_unlock(page);
            return WaitResult::Signalled;
        }
        // An owned waiter gives back the units of dead holders, on its first miss and after each
        // short slice of sleep.
        if (owned && !reaped && entry->fd >= 0) {
            reaped = true;
            const bool given = sem_reap(entry);
            if (given) {
                sem_unlock(page);
                sem_wake(page, INT_MAX);
                continue;
            }
        }
        __atomic_fetch_add(&page->sem_waiters, 1u, __ATOMIC_SEQ_CST);
        sem_unlock(page);
        if (milliseconds == 0) {
            __atomic_fetch_sub(&page->sem_waiters, 1u, __ATOMIC_SEQ_CST);
            return WaitResult::Timeout;
        }
        const timespec* limit = milliseconds == kWaitInfinite ? nullptr : &deadline;
        timespec slice{};
        if (owned && entry->fd >= 0) {
            slice = deadline_after_ms(kLedgerSliceMs);
            if (limit == nullptr || slice.tv_sec < limit->tv_sec ||
                (slice.tv_sec == limit->tv_sec && slice.tv_nsec < limit->tv_nsec))
                limit = &slice;
        }
        const bool woken = futex_wait(&page->count, 0, limit);
        __atomic_fetch_sub(&page->sem_waiters, 1u, __ATOMIC_SEQ_CST);
        if (!woken) {
            if (limit == &slice) {
                reaped = false;
                continue;
            }
            // One last look, so a unit given with the time-out is not lost.
            if (__atomic_load_n(&page->count, __ATOMIC_SEQ_CST) == 0) return WaitResult::Timeout;
            milliseconds = 0;
        }
    }
}

bool release_semaphore(Entry* entry, int32_t count, int32_t* previous, bool owned) {
    if (count < 1) return fail_code(err::kInvalidParameter);
    Page* page = entry->page;
    if (!sem_lock(page)) return false;
    const uint32_t slot = owned ? sem_slot(entry) : kNoSlot;
    const auto maximum = static_cast<uint32_t>(page->maximum);
    const uint32_t c = __atomic_load_n(&page->count, __ATOMIC_RELAXED);
    if (c > maximum || static_cast<uint32_t>(count) > maximum - c) {
        sem_unlock(page);
        return fail_code(err::kTooManyPosts);
    }
    int32_t units = 0;
    if (slot < kLedgerSlots) {
        // Units given back beyond those the process took are not counted against it.
        units = page->slots[slot].units > count ? page->slots[slot].units - count : 0;
    }
    sem_change(page, c + static_cast<uint32_t>(count), slot, units);
    sem_unlock(page);
    if (previous != nullptr) *previous = static_cast<int32_t>(c);
    sem_wake(page, count);
    return true;
}

WaitResult named_wait(Handle* handle, uint32_t milliseconds) {
    auto* entry = static_cast<Entry*>(handle->object);
    switch (handle->kind) {
        case HandleKind::Mutex: return wait_mutex(entry->page, milliseconds);
        case HandleKind::Event: return wait_event(entry->page, milliseconds);
        case HandleKind::Semaphore: return wait_semaphore(entry, milliseconds, false);
        default: fail_code(err::kInvalidHandle); return WaitResult::Failed;
    }
}

Page* page_of(Handle* handle, HandleKind kind) {
    Handle* h = handle_of(handle, kind);
    if (h == nullptr || h->ops != &kNamedOps) {
        fail_code(err::kInvalidHandle);
        return nullptr;
    }
    return static_cast<Entry*>(h->object)->page;
}

}  // namespace

Handle* named_create(HandleKind kind, const char* name, NamedValues values, bool* existed) {
    *existed = false;
    if (kind != HandleKind::Event && kind != HandleKind::Mutex && kind != HandleKind::Semaphore) {
        fail_code(err::kInvalidParameter);
        return nullptr;
    }
    if (!values_valid(kind, values)) {
        fail_code(err::kInvalidParameter);
        return nullptr;
    }
    if (name == nullptr || name[0] == '\0') return anonymous_object(kind, values);
    pthread_mutex_lock(&g_cache_lock);
    Handle* h = create_or_open(kind, name, values, true, existed);
    const uint32_t code = last_error();
    pthread_mutex_unlock(&g_cache_lock);
    if (h == nullptr) fail_code(code);
    return h;
}

Handle* named_open(HandleKind kind, const char* name) {
    if (kind != HandleKind::Event && kind != HandleKind::Mutex && kind != HandleKind::Semaphore) {
        fail_code(err::kInvalidParameter);
        return nullptr;
    }
    if (name == nullptr || name[0] == '\0') {
        fail_code(err::kInvalidName);
        return nullptr;
    }
    bool existed = false;
    pthread_mutex_lock(&g_cache_lock);
    Handle* h = create_or_open(kind, name, NamedValues{0, 0}, false, &existed);
    const uint32_t code = last_error();
    pthread_mutex_unlock(&g_cache_lock);
    if (h == nullptr) fail_code(code);
    return h;
}

bool event_set(Handle* event) {
    Page* page = page_of(event, HandleKind::Event);
    if (page == nullptr) return false;
    const uint32_t before = __atomic_fetch_or(&page->word, 1u, __ATOMIC_SEQ_CST);
    if ((before & 1u) == 0 && __atomic_load_n(&page->waiters, __ATOMIC_SEQ_CST) != 0)
        futex_wake(&page->word, page->manual != 0 ? INT_MAX : 1);
    return true;
}

bool event_reset(Handle* event) {
    Page* page = page_of(event, HandleKind::Event);
    if (page == nullptr) return false;
    __atomic_fetch_and(&page->word, ~1u, __ATOMIC_SEQ_CST);
    return true;
}

bool event_pulse(Handle* event) {
    Page* page = page_of(event, HandleKind::Event);
    if (page == nullptr) return false;
    if (__atomic_load_n(&page->waiters, __ATOMIC_SEQ_CST) == 0) {
        __atomic_fetch_and(&page->word, ~1u, __ATOMIC_SEQ_CST);
        return true;
    }
    if (page->manual == 0) __atomic_store_n(&page->tickets, 1u, __ATOMIC_SEQ_CST);
    uint32_t v = __atomic_load_n(&page->word, __ATOMIC_SEQ_CST);
    // The next pulse number, with the signalled bit cleared.
    while (!__atomic_compare_exchange_n(&page->word, &v, ((v >> 1) + 1u) << 1, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST)) {
    }
    futex_wake(&page->word, INT_MAX);
    return true;
}

bool mutex_release(Handle* mutex) {
    Page* page = page_of(mutex, HandleKind::Mutex);
    if (page == nullptr) return false;
    // Only the owner may release.
    if (mutex_owner(page) != static_cast<uint32_t>(gettid())) return fail_code(err::kNotOwner);
    const int rc = pthread_mutex_unlock(&page->mutex);
    if (rc == EPERM) return fail_code(err::kNotOwner);
    if (rc != 0) {
        errno = rc;
        return fail_errno();
    }
    return true;
}

static Entry* semaphore_entry(Handle* semaphore) {
    Handle* h = handle_of(semaphore, HandleKind::Semaphore);
    if (h == nullptr || h->ops != &kNamedOps) {
        fail_code(err::kInvalidHandle);
        return nullptr;
    }
    return static_cast<Entry*>(h->object);
}

bool semaphore_release(Handle* semaphore, int32_t count, int32_t* previous) {
    Entry* entry = semaphore_entry(semaphore);
    return entry != nullptr && release_semaphore(entry, count, previous, false);
}

WaitResult semaphore_wait_owned(Handle* semaphore, uint32_t milliseconds) {
    Entry* entry = semaphore_entry(semaphore);
    return entry == nullptr ? WaitResult::Failed : wait_semaphore(entry, milliseconds, true);
}

bool semaphore_release_owned(Handle* semaphore, int32_t count) {
    Entry* entry = semaphore_entry(semaphore);
    return entry != nullptr && release_semaphore(entry, count, nullptr, true);
}

bool global_namespace_available() { return true; }

}  // namespace plat
