// Cross-process services against their natural peers, each measured while other processes
// contend:
//   TokenRoundTrip:    exclusive token hold and release, one other process doing the same, against
//                      a robust process-shared pthread mutex in shared memory (_peer) and flock
//                      (TokenVsFlock_peer);
//   EventPingPong:     a named-event round trip between two processes against a pipe round trip;
//   CountedToken:      a one-unit hold of a token of capacity 4 under 8 contending processes,
//                      against a POSIX named semaphore of value 4.
// Pairs: <Name>_kit and <Name>_peer; scripts/bench-ratios.py prints kit/peer. The program runs
// itself as the other processes (first argument --child).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qavkit.h"

extern char** environ;

namespace {

// Counts this process too, so CountedToken starts seven children.
constexpr int kCountedProcesses = 8;
// Half the number of processes, so at times some of them have to wait for a unit.
constexpr int kCapacity = 4;

// Path of this executable and of the working directory. main fills both before any benchmark runs;
// in a child they stay empty, because child() is entered first.
std::string g_self;
std::string g_dir;

// A page shared with the children: the stop flag and the peer's robust mutex.
struct Shared {
    // Read and written with atomic operations from several processes. The mutex beside it is
    // initialised and used only by the mutex benchmark.
    volatile int stop;
    pthread_mutex_t mutex;
};

// The parent creates the page and the children open the existing one by its path. Returns null if
// a step fails. The fixed size of 4096 must stay large enough for Shared and must match the munmap
// calls.
Shared* map_shared(const std::string& path, bool create) {
    const int fd = open(path.c_str(), O_RDWR | (create ? O_CREAT | O_TRUNC : 0), 0600);
    if (fd < 0) return nullptr;
    // Gives the new file its page; touching a mapping of an empty file would raise SIGBUS. The
    // added bytes read as zero, so stop starts out clear.
    if (create && ftruncate(fd, 4096) != 0) return nullptr;
    void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid after the descriptor is closed.
    close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<Shared*>(p);
}

// Relaxed order is enough because the flag announces no other data; a child only has to notice it
// eventually.
bool stopping(const Shared* s) { return __atomic_load_n(&s->stop, __ATOMIC_RELAXED) != 0; }

// Puts the program path and --child in front of args, so args[0] arrives as argv[2] and args[1] as
// argv[3]. Only children that did start are returned. They inherit the environment and the open
// descriptors, which the pipe role depends on.
std::vector<pid_t> spawn_children(int count, const std::vector<std::string>& args) {
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        std::vector<char*> argv{const_cast<char*>(g_self.c_str()), const_cast<char*>("--child")};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, g_self.c_str(), nullptr, nullptr, argv.data(), environ) == 0)
            pids.push_back(pid);
    }
    return pids;
}

// Sets the flag before waiting, since most roles leave their loop only when they see it. A child
// that may be blocked elsewhere must be released by the caller first, as the event and pipe
// benchmarks do.
void stop_children(Shared* shared, const std::vector<pid_t>& pids) {
    __atomic_store_n(&shared->stop, 1, __ATOMIC_RELAXED);
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

// ---- the other processes ----

int child(int argc, char** argv) {
    // argv[2] is the role and argv[3] the shared page; what follows depends on the role and must
    // match the spawn_children call of its benchmark.
    if (argc < 4) return 100;
    const std::string role = argv[2];
    Shared* shared = map_shared(argv[3], false);
    if (shared == nullptr) return 2;
    if (role == "token" || role == "counted") {
        const auto key = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 0));
        // Key, capacity and token number must equal those in token_loop, or the two processes
        // would not contend for the same token.
        if (T_StartupTokenService(key, kCapacity) != 1 || T_OpenToken(2, 1) != 1) return 3;
        while (!stopping(shared)) {
            if (role == "token") {
                T_HoldToken(2, 1);
                T_ReleaseToken(2, 1);
            } else {
                T_HoldMultipleTokens(2, 1, 0);
                T_ReleaseMultipleTokens(2, 1, 0);
            }
        }
        T_CloseToken(2, 1);
        T_CleanupTokenService();
    } else if (role == "mutex") {
        while (!stopping(shared)) {
            // EOWNERDEAD means the lock was obtained but its last holder died with it. It must be
            // marked consistent before the unlock, or the mutex becomes unusable for everyone.
            if (pthread_mutex_lock(&shared->mutex) == EOWNERDEAD) pthread_mutex_consistent(&shared->mutex);
            pthread_mutex_unlock(&shared->mutex);
        }
    } else if (role == "flock") {
        // The child opens the lock file itself. flock locks belong to the open file description,
        // so a descriptor inherited from the parent would share the parent's lock and never
        // contend with it.
        const int fd = open(argv[4], O_RDWR);
        while (!stopping(shared)) {
            flock(fd, LOCK_EX);
            flock(fd, LOCK_UN);
        }
    } else if (role == "event") {
        // Opens by name the events that the parent created before spawning. The loop below answers
        // each ping with a pong. It ends when a ping arrives with stop set, or when no ping comes
        // within the bounded wait.
        void* ping = T_OpenEvent(argv[4], 0);
        void* pong = T_OpenEvent(argv[5], 0);
        if (ping == nullptr || pong == nullptr) return 3;
        while (QavWaitForObject(ping, 2000) == QAV_WAIT_OBJECT_0 && !stopping(shared)) QavSetEvent(pong);
        QavCloseHandle(ping);
        QavCloseHandle(pong);
    } else if (role == "pipe") {
        const int in = std::atoi(argv[4]);
        const int out = std::atoi(argv[5]);
        // The parent's ends, inherited too: closed so that the parent's close ends the loop.
        close(std::atoi(argv[6]));
        close(std::atoi(argv[7]));
        char byte;
        // All the work is in the condition: each byte is sent straight back. This role never looks
        // at stop; it ends when read returns 0 because every write end is closed.
        while (read(in, &byte, 1) == 1 && write(out, &byte, 1) == 1) {
        }
    } else if (role == "sem") {
        // Opens the existing semaphore without creating one, so the parent must have made it
        // already.
        sem_t* sem = sem_open(argv[4], 0);
        if (sem == SEM_FAILED) return 3;
        while (!stopping(shared)) {
            sem_wait(sem);
            sem_post(sem);
        }
        sem_close(sem);
    }
    return 0;
}

// ---- this process ----

std::string shared_path(const char* tag) { return g_dir + "/" + tag + "." + std::to_string(getpid()); }

// Gives each process and each n a key of its own: with pid 5 and n = 2 it is 0x70000000 + 0x500 +
// 0x20 = 0x70000520. n must stay below 16, or it would run into the pid's part.
uint32_t bench_key(uint32_t n) { return 0x70000000u + (static_cast<uint32_t>(getpid()) << 8) + (n << 4); }

// The benchmark library may call this several times while it settles the iteration count, so each
// call sets up the page, service and children and takes them all down again. Page and service must
// be ready before the children start.
void token_loop(benchmark::State& state, bool counted, uint32_t serial) {
    const std::string page = shared_path("token");
    Shared* shared = map_shared(page, true);
    const uint32_t key = bench_key(serial);
    if (shared == nullptr || T_StartupTokenService(key, kCapacity) != 1 || T_OpenToken(2, 1) != 1) {
        state.SkipWithError("token service");
        return;
    }
    const std::vector<pid_t> pids = spawn_children(
        counted ? kCountedProcesses - 1 : 1, {counted ? "counted" : "token", page, std::to_string(key)});
    for (auto _ : state) {
        if (counted) {
            T_HoldMultipleTokens(2, 1, 0);
            T_ReleaseMultipleTokens(2, 1, 0);
        } else {
            T_HoldToken(2, 1);
            T_ReleaseToken(2, 1);
        }
    }
    // The children must be gone before the token and the page are given up, since they use both
    // until they exit.
    stop_children(shared, pids);
    T_CloseToken(2, 1);
    T_CleanupTokenService();
    munmap(shared, 4096);
    unlink(page.c_str());
}

// The serial numbers differ so that each token benchmark works under its own key.
void TokenRoundTrip_kit(benchmark::State& state) { token_loop(state, false, 1); }
void TokenVsFlock_kit(benchmark::State& state) { token_loop(state, false, 2); }
void CountedToken_kit(benchmark::State& state) { token_loop(state, true, 3); }

void TokenRoundTrip_peer(benchmark::State& state) {
    const std::string page = shared_path("mutex");
    Shared* shared = map_shared(page, true);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Needed because the mutex lies in shared memory and is locked by two processes. The robust
    // attribute adds the report of a dead owner that both lock loops handle.
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    // Must be done before the child is spawned, because the child locks the mutex as soon as it
    // runs.
    pthread_mutex_init(&shared->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    const std::vector<pid_t> pids = spawn_children(1, {"mutex", page});
    for (auto _ : state) {
        if (pthread_mutex_lock(&shared->mutex) == EOWNERDEAD) pthread_mutex_consistent(&shared->mutex);
        pthread_mutex_unlock(&shared->mutex);
    }
    stop_children(shared, pids);
    munmap(shared, 4096);
    unlink(page.c_str());
}

void TokenVsFlock_peer(benchmark::State& state) {
    const std::string page = shared_path("flock");
    const std::string lock = page + ".lock";
    Shared* shared = map_shared(page, true);
    // Creates the lock file before the child starts, since the child opens it without O_CREAT.
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0600);
    const std::vector<pid_t> pids = spawn_children(1, {"flock", page, lock});
    for (auto _ : state) {
        flock(fd, LOCK_EX);
        flock(fd, LOCK_UN);
    }
    stop_children(shared, pids);
    close(fd);
    munmap(shared, 4096);
    unlink(page.c_str());
    unlink(lock.c_str());
}

void EventPingPong_kit(benchmark::State& state) {
    const std::string page = shared_path("event");
    Shared* shared = map_shared(page, true);
    const std::string base = "Global\\qavbench." + std::to_string(getpid());
    // Both events must exist before the child is spawned, as it exits if it cannot open them. The
    // process id in the names keeps parallel runs apart.
    void* ping = T_CreateEvent((base + ".ping").c_str(), 0, 0, 1);
    void* pong = T_CreateEvent((base + ".pong").c_str(), 0, 0, 1);
    const std::vector<pid_t> pids = spawn_children(1, {"event", page, base + ".ping", base + ".pong"});
    for (auto _ : state) {
        // One iteration is a full round trip: signal the child, then block until it answers. The
        // first one also includes the time the child needs to start.
        QavSetEvent(ping);
        QavWaitForObject(pong, QAV_INFINITE);
    }
    // The flag has to be set before the last ping. The child tests it right after waking, so with
    // the order reversed it could answer and go back to waiting.
    __atomic_store_n(&shared->stop, 1, __ATOMIC_RELAXED);
    QavSetEvent(ping);
    stop_children(shared, pids);
    QavCloseHandle(ping);
    QavCloseHandle(pong);
    munmap(shared, 4096);
    unlink(page.c_str());
}

void EventPingPong_peer(benchmark::State& state) {
    const std::string page = shared_path("pipe");
    Shared* shared = map_shared(page, true);
    // there carries bytes to the child and back returns them; index 0 is the read end and index 1
    // the write end.
    int there[2], back[2];
    if (pipe(there) != 0 || pipe(back) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    const std::vector<pid_t> pids =
        spawn_children(1, {"pipe", page, std::to_string(there[0]), std::to_string(back[1]),
                           std::to_string(there[1]), std::to_string(back[0])});
    char byte = 'x';
    for (auto _ : state) {
        if (write(there[1], &byte, 1) != 1 || read(back[0], &byte, 1) != 1) break;
    }
    // Must come before stop_children: the child is blocked in read and gets the end of file only
    // when the last write end closes. Otherwise waitpid would never return.
    close(there[1]);
    stop_children(shared, pids);
    close(there[0]);
    close(back[0]);
    close(back[1]);
    munmap(shared, 4096);
    unlink(page.c_str());
}

void CountedToken_peer(benchmark::State& state) {
    const std::string page = shared_path("sem");
    Shared* shared = map_shared(page, true);
    const std::string name = "/qavbench." + std::to_string(getpid());
    // O_EXCL makes the call fail if the name already exists, so the starting value is certain to
    // be kCapacity and not what another run left behind.
    sem_t* sem = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, kCapacity);
    if (sem == SEM_FAILED) {
        state.SkipWithError("sem_open");
        return;
    }
    const std::vector<pid_t> pids = spawn_children(kCountedProcesses - 1, {"sem", page, name});
    for (auto _ : state) {
        sem_wait(sem);
        sem_post(sem);
    }
    stop_children(shared, pids);
    sem_close(sem);
    // sem_close only ends this process's use; the name stays in the system until it is unlinked.
    sem_unlink(name.c_str());
    munmap(shared, 4096);
    unlink(page.c_str());
}

// These loops spend much of their time blocked on another process, which CPU time would not show,
// so wall-clock time is used.
BENCHMARK(TokenRoundTrip_kit)->UseRealTime();
BENCHMARK(TokenRoundTrip_peer)->UseRealTime();
BENCHMARK(TokenVsFlock_kit)->UseRealTime();
BENCHMARK(TokenVsFlock_peer)->UseRealTime();
BENCHMARK(EventPingPong_kit)->UseRealTime();
BENCHMARK(EventPingPong_peer)->UseRealTime();
BENCHMARK(CountedToken_kit)->UseRealTime();
BENCHMARK(CountedToken_peer)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Tested before anything else, so a child neither creates a directory nor starts benchmarks of
    // its own.
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return child(argc, argv);
    char self[4096];
    // readlink does not add a terminating zero, so one byte is kept free for it.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = '\0';
    g_self = self;
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/qav-ipc-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    g_dir = pattern;
    // Set before any benchmark runs; spawn_children passes environ on, so the children see the
    // same directory.
    setenv("SHARE_MEMORY_PATH", g_dir.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Succeeds only on an empty directory, which is why the benchmarks unlink their pages and the
    // lock file.
    rmdir(g_dir.c_str());
    return 0;
}
