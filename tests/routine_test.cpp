// Thread records and identities: records that outlive their thread, the routine's 16-bit result,
// the argument copy, termination of a blocked thread, inherited identities, and process queries.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "qavkit.h"

namespace {

using namespace std::chrono_literals;

// Polls cond for up to five seconds.
template <typename Cond>
bool eventually(Cond cond) {
    for (int i = 0; i < 500; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return cond();
}

bool task_exists(uint32_t tid) {
    return access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0;
}

// A one-shot gate that a test opens to let a routine finish.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void release() {
        std::lock_guard<std::mutex> hold(m);
        open = true;
        cv.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> hold(m);
        cv.wait_for(hold, 10s, [this] { return open; });
    }
};

struct Job {
    Gate* gate;
    uint16_t result;
    std::atomic<uint32_t>* seen_tid;
};

uint16_t gated(void* argument) {
    auto* job = static_cast<Job*>(argument);  // the library's copy of the Job
    job->seen_tid->store(T_GetCurrentThreadID());
    job->gate->pass();
    return job->result;
}

TEST(RoutineTest, RecordOutlivesItsThreadAndKeepsTheResult) {
    Gate gate;
    std::atomic<uint32_t> seen{0};
    Job job{&gate, 0xBEEF, &seen};
    tagHTTHREAD* handle = nullptr;
    const uint32_t id = T_CreateNewThread(gated, &job, sizeof job, &handle);
    ASSERT_NE(id, 0u);
    ASSERT_NE(handle, nullptr);
    job.result = 1;  // the thread works on its own copy
    EXPECT_EQ(T_CheckThreadActive(handle), 1);
    uint16_t code = 0;
    EXPECT_EQ(T_CleanDefunctThread(handle, &code), 0);  // still running: nothing happens
    gate.release();
    ASSERT_TRUE(eventually([&] { return T_CheckThreadActive(handle) == 0; }));
    EXPECT_EQ(seen.load(), id);  // the id returned is the one the thread reports
    ASSERT_TRUE(eventually([&] { return !task_exists(id); }));
    // A second holder keeps the record after the first closes.
    tagHTTHREAD* second = nullptr;
    T_QuoteThreadHandle(handle, &second);
    EXPECT_EQ(second, handle);
    T_CloseThreadHandle(handle);
    EXPECT_EQ(T_TerminateThread(second), 0);  // already ended
    EXPECT_EQ(T_CleanDefunctThread(second, &code), 1);
    EXPECT_EQ(code, 0xBEEF);
    EXPECT_EQ(T_CleanDefunctThread(nullptr, &code), 1);
}

uint16_t report_argument(void* argument) {
    return argument == nullptr ? 1 : static_cast<uint16_t>(std::strlen(static_cast<char*>(argument)) + 100);
}

TEST(RoutineTest, ArgumentCopiesAndBadArguments) {
    char text[] = "abcdef";
    const struct {
        void* argument;
        int32_t size;
        uint16_t want;
    } cases[] = {{text, 0, 1}, {text, -5, 1}, {nullptr, 7, 1}, {text, sizeof text, 106}};
    for (const auto& c : cases) {
        tagHTTHREAD* handle = nullptr;
        ASSERT_NE(T_CreateNewThread(report_argument, c.argument, c.size, &handle), 0u);
        uint16_t code = 0;
        ASSERT_TRUE(eventually([&] { return T_CleanDefunctThread(handle, &code) == 1; }));
        EXPECT_EQ(code, c.want) << c.size;
    }
    T_ClearError();
    EXPECT_EQ(T_CreateNewThread(nullptr, text, 1, nullptr), 0u);
    EXPECT_EQ(T_GetLastError(), 17496u);
    EXPECT_EQ(std::string(T_GetLastErrorPrompt(nullptr, 0)), "#30");  // the mark alone
    EXPECT_EQ(T_SetThreadStackSize(1 << 20), 0);
    EXPECT_EQ(T_TerminateThread(nullptr), 0);
    EXPECT_EQ(T_CheckThreadActive(nullptr), 0);
    T_CloseThreadHandle(nullptr);
    T_QuoteThreadHandle(nullptr, nullptr);
}

TEST(RoutineTest, ThreadsWithoutHandlesFreeTheirRecords) {
    // Each record is freed by its thread alone; a leak shows in the sanitizer run.
    std::atomic<int> done{0};
    auto count = [](void* d) -> uint16_t {
        (*static_cast<std::atomic<int>**>(d))->fetch_add(1);
        return 0;
    };
    std::atomic<int>* counter = &done;
    for (int i = 0; i < 50; ++i) ASSERT_NE(T_CreateNewThread(count, &counter, sizeof counter, nullptr), 0u);
    EXPECT_TRUE(eventually([&] { return done.load() == 50; }));
}

// Blocks in a read of a pipe that nobody writes. (The thread sanitizer loses track of threads
// cancelled inside some of its wrappers, such as nanosleep and pause; read is safe.)
struct Reader {
    int fd;
    std::atomic<bool>* started;
};

uint16_t block_in_read(void* argument) {
    auto* reader = static_cast<Reader*>(argument);
    reader->started->store(true);
    char c;
    return static_cast<uint16_t>(read(reader->fd, &c, 1));
}

TEST(RoutineTest, TerminateEndsAThreadBlockedInAWait) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    for (const bool keep_handle : {true, false}) {
        std::atomic<bool> started{false};
        Reader reader{fds[0], &started};
        tagHTTHREAD* handle = nullptr;
        const uint32_t id = T_CreateNewThread(block_in_read, &reader, sizeof reader, &handle);
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(eventually([&] { return started.load(); }));
        EXPECT_EQ(T_TerminateThread(handle), 1);
        EXPECT_EQ(T_CheckThreadActive(handle), 0);
        EXPECT_EQ(T_TerminateThread(handle), 0);
        if (keep_handle) {
            EXPECT_TRUE(eventually([&] { return !task_exists(id); }));
            uint16_t code = 7;
            EXPECT_EQ(T_CleanDefunctThread(handle, &code), 1);
            EXPECT_EQ(code, 0);  // a terminated routine leaves no result
        } else {
            // The creator lets go at once; the thread frees the record when it has ended.
            T_CloseThreadHandle(handle);
            EXPECT_TRUE(eventually([&] { return !task_exists(id); }));
        }
    }
    // The pipe stays open: nothing orders the ended reader's last use of it before a close here
    // that the thread sanitizer could see.
}

struct Identities {
    uint32_t thread_id = 1;
    uint32_t process_id = 1;
    uint32_t child_thread_id = 1;
    uint32_t child_process_id = 1;
};

uint16_t read_identities(void* out) {
    auto* ids = *static_cast<Identities**>(out);
    T_GetThreadRoutineID(&ids->child_thread_id, &ids->child_process_id);
    return 0;
}

// Runs body on a fresh thread (the library's), which starts a child and reports both views.
struct Probe {
    uint32_t set_thread, set_process;
    Identities* out;
};

uint16_t probe(void* argument) {
    auto* p = static_cast<Probe*>(argument);
    if (p->set_thread != 0xFFFFFFFFu || p->set_process != 0xFFFFFFFFu)
        T_SetThreadRoutineID(p->set_thread, p->set_process);
    T_GetThreadRoutineID(&p->out->thread_id, &p->out->process_id);
    tagHTTHREAD* child = nullptr;
    Identities* out = p->out;
    T_CreateNewThread(read_identities, &out, sizeof out, &child);
    uint16_t ignored;
    while (T_CleanDefunctThread(child, &ignored) == 0) std::this_thread::sleep_for(1ms);
    return 0;
}

Identities run_probe(uint32_t set_thread, uint32_t set_process) {
    Identities ids;
    Probe p{set_thread, set_process, &ids};
    tagHTTHREAD* handle = nullptr;
    EXPECT_NE(T_CreateNewThread(probe, &p, sizeof p, &handle), 0u);
    uint16_t ignored;
    EXPECT_TRUE(eventually([&] { return T_CleanDefunctThread(handle, &ignored) == 1; }));
    return ids;
}

TEST(RoutineTest, IdentitiesAndTheirInheritance) {
    const uint32_t pid = T_GetCurrentProcessID();
    EXPECT_EQ(pid, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(T_GetThreadProcessID(), pid);
    EXPECT_EQ(T_GetCurrentThreadID(), static_cast<uint32_t>(gettid()));

    const struct {
        uint32_t set_thread, set_process;
        Identities want;
    } cases[] = {
        // Never set: no thread routine id, the process id for the process routine id.
        {0xFFFFFFFFu, 0xFFFFFFFFu, {0, pid, 0, pid}},
        // The process routine id is inherited; the thread routine id is not.
        {5, 77, {5, 77, 0, 77}},
        // The current process id is not stored.
        {6, pid, {6, pid, 0, pid}},
        // 0 removes: the thread reads "not set".
        {0, 0, {0, pid, 0, pid}},
    };
    for (const auto& c : cases) {
        const Identities got = run_probe(c.set_thread, c.set_process);
        EXPECT_EQ(got.thread_id, c.want.thread_id) << c.set_thread;
        EXPECT_EQ(got.process_id, c.want.process_id) << c.set_process;
        EXPECT_EQ(got.child_thread_id, c.want.child_thread_id) << c.set_thread;
        EXPECT_EQ(got.child_process_id, c.want.child_process_id) << c.set_process;
    }
    // On this thread: set, read back with null pointers allowed, remove.
    EXPECT_EQ(T_SetThreadRoutineID(9, 99), 1);
    uint32_t t = 0, p = 0;
    EXPECT_EQ(T_GetThreadRoutineID(&t, nullptr), 1);
    EXPECT_EQ(T_GetThreadRoutineID(nullptr, &p), 1);
    EXPECT_EQ(t, 9u);
    EXPECT_EQ(p, 99u);
    EXPECT_EQ(T_SetThreadRoutineID(0xFFFFFFFFu, 0), 1);
    EXPECT_EQ(T_GetThreadRoutineID(&t, &p), 1);
    EXPECT_EQ(t, 9u);
    EXPECT_EQ(p, pid);
    // Thread end forgets the identities.
    T_FreeThreadResource();
    EXPECT_EQ(T_GetThreadRoutineID(&t, &p), 1);
    EXPECT_EQ(t, 0u);
}

TEST(RoutineTest, ProcessLiveness) {
    EXPECT_EQ(T_CheckProcessActive(0), 0);
    EXPECT_EQ(T_CheckProcessActive(T_GetCurrentProcessID()), 1);
    EXPECT_EQ(T_CheckProcessActive(1), 1);  // another user's process that exists
    // A child: alive while it sleeps, not active once it has ended (even before it is reaped).
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        _exit(0);
    }
    EXPECT_EQ(T_CheckProcessActive(static_cast<uint32_t>(child)), 1);
    kill(child, SIGKILL);
    EXPECT_TRUE(eventually([&] { return T_CheckProcessActive(static_cast<uint32_t>(child)) == 0; }));
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(T_CheckProcessActive(static_cast<uint32_t>(child)), 0);  // reaped: gone
}

TEST(RoutineTest, ProcessProgramNames) {
    char name[64];
    T_GetProcessProgram(T_GetCurrentProcessID(), name, sizeof name);
    EXPECT_STREQ(name, "routine_test");
    T_GetProcessProgram(T_GetCurrentProcessID(), name, 5);
    EXPECT_STREQ(name, "rout");
    std::strcpy(name, "xyz");
    T_GetProcessProgram(T_GetCurrentProcessID(), name, 1);
    EXPECT_STREQ(name, "");
    std::strcpy(name, "xyz");
    T_GetProcessProgram(T_GetCurrentProcessID(), name, 0);  // untouched
    EXPECT_STREQ(name, "xyz");
    T_GetProcessProgram(T_GetCurrentProcessID(), nullptr, 10);
    T_GetProcessProgram(0x7FFFFFF0u, name, sizeof name);  // no such process
    EXPECT_STREQ(name, "");
    // Another user's process (pid 1) still has a name, read from its public command name.
    T_GetProcessProgram(1, name, sizeof name);
    EXPECT_STRNE(name, "");
}

TEST(RoutineTest, ShellCommands) {
    const struct {
        const char* command;
        int want;
    } cases[] = {{"exit 0", 0},
                 {"exit 3", 3},
                 {"true", 0},
                 {"kill -9 $$", -1},
                 {"no-such-command-here 2>/dev/null", 127}};
    for (const auto& c : cases) EXPECT_EQ(T_RunShellCommand(c.command), c.want) << c.command;
    EXPECT_NE(T_RunShellCommand(nullptr), 0);
}

}  // namespace
