// Named events, mutexes and semaphores: within the process, and shared with helper processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "qavkit.h"

namespace {

using Clock = std::chrono::steady_clock;

// A name no other test run uses.
std::string unique(const char* tag) {
    static int serial = 0;
    return std::string("Global\\qavtest.") + std::to_string(getpid()) + "." + std::to_string(++serial) + "." +
           tag;
}

pid_t spawn_helper(const std::vector<std::string>& args) { return qavtest::spawn("named_helper", args); }

int wait_child(pid_t pid, int ms = 30000) { return qavtest::wait_exit(pid, ms); }

void kill_child(pid_t pid) { qavtest::kill_and_reap(pid); }

int run_helper(const std::vector<std::string>& args, int ms = 30000) {
    const pid_t pid = spawn_helper(args);
    if (pid < 0) return -4;
    const int r = wait_child(pid, ms);
    if (r == -1) kill_child(pid);
    return r;
}

TEST(SynamedTest, PrefixIsGlobal) {
    EXPECT_STREQ(T_GetSynobjectPrefix(), "Global\\");
    EXPECT_EQ(T_GetSynobjectPrefix(), T_GetSynobjectPrefix());
}

TEST(SynamedTest, RenewOnNewAndExistingMutex) {
    const std::string name = unique("renew");
    void* first = T_CreateMutex(name.c_str(), 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(T_CreateMutex(name.c_str(), 1), nullptr);
    EXPECT_EQ(T_GetLastError(), 17442u);
    EXPECT_NE(std::strstr(T_GetLastErrorPrompt(nullptr, 0), name.c_str()), nullptr);
    // Another process sees the name taken too.
    EXPECT_EQ(run_helper({"renew-mutex", name}), 3);
    void* second = T_CreateMutex(name.c_str(), 0);
    ASSERT_NE(second, nullptr);
    // The same mutex: held through one handle, it is taken for another thread through the other.
    ASSERT_EQ(QavWaitForObject(first, 0), QAV_WAIT_OBJECT_0);
    uint32_t other = 0;
    std::thread([&] { other = QavWaitForObject(second, 0); }).join();
    EXPECT_EQ(other, QAV_WAIT_TIMEOUT);
    EXPECT_EQ(QavReleaseMutex(first), 1);
    EXPECT_EQ(QavCloseHandle(second), 1);
    EXPECT_EQ(QavCloseHandle(first), 1);
    // The failed renew left no handle behind: the name is free again.
    EXPECT_EQ(T_OpenMutex(name.c_str(), 0), nullptr);
    EXPECT_EQ(T_GetLastError(), 2u);
    void* fresh = T_CreateMutex(name.c_str(), 1);
    EXPECT_NE(fresh, nullptr);
    QavCloseHandle(fresh);
}

TEST(SynamedTest, NameOfAnotherKind) {
    const std::string name = unique("kind");
    void* sem = T_CreateSemaphore(name.c_str(), 1, 2, 0);
    ASSERT_NE(sem, nullptr);
    EXPECT_EQ(T_CreateEvent(name.c_str(), 0, 0, 0), nullptr);
    EXPECT_EQ(T_GetLastError(), 17442u);
    EXPECT_EQ(T_CreateMutex(name.c_str(), 0), nullptr);
    EXPECT_EQ(T_GetLastError(), 17442u);
    EXPECT_EQ(T_OpenMutex(name.c_str(), 0), nullptr);
    EXPECT_EQ(T_GetLastError(), 6u);  // the captured system code
    EXPECT_NE(std::strstr(T_GetLastErrorPrompt(nullptr, 0), "synamed"), nullptr);
    // The handle kinds are checked by the companions as well.
    EXPECT_EQ(QavSetEvent(sem), 0);
    EXPECT_EQ(T_GetSystemError(), 6u);
    EXPECT_EQ(QavReleaseMutex(sem), 0);
    EXPECT_EQ(QavCloseHandle(sem), 1);
}

TEST(SynamedTest, OpenOfMissingNameCapturesFileNotFound) {
    const std::string name = unique("missing");
    EXPECT_EQ(T_OpenEvent(name.c_str(), 0), nullptr);
    EXPECT_EQ(T_GetLastError(), 2u);
    const std::string prompt = T_GetLastErrorPrompt(nullptr, 0);
    EXPECT_NE(prompt.find("synamed"), std::string::npos) << prompt;
    EXPECT_NE(prompt.find(name), std::string::npos) << prompt;
    EXPECT_EQ(T_OpenSemaphore(name.c_str(), 0), nullptr);
    EXPECT_EQ(T_OpenMutex(name.c_str(), 0), nullptr);
}

TEST(SynamedTest, BadNamesAndCounts) {
    struct Case {
        std::string name;
        int32_t initial, maximum;
        uint32_t code;
    };
    const std::string ok = unique("counts");
    const Case cases[] = {
        {std::string("Global\\") + std::string(300, 'n'), 0, 1, 206},
        {"Global\\a\\b", 0, 1, 3},
        {"Other\\x", 0, 1, 3},
        {ok, -1, 1, 87},
        {ok, 2, 1, 87},
        {ok, 0, 0, 87},
        {ok, 0, -5, 87},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(T_CreateSemaphore(c.name.c_str(), c.initial, c.maximum, 0), nullptr) << c.name;
        EXPECT_EQ(T_GetLastError(), c.code) << c.name << " " << c.initial << " " << c.maximum;
    }
    // Long names within the limit work, also with bytes that file names cannot hold.
    const std::string long_name = unique("long") + std::string(240, 'x') + "/\x01?";
    void* sem = T_CreateSemaphore(long_name.substr(0, 260).c_str(), 0, 1, 1);
    ASSERT_NE(sem, nullptr);
    void* again = T_OpenSemaphore(long_name.substr(0, 260).c_str(), 0);
    ASSERT_NE(again, nullptr);
    // Another name with the same start is another object.
    void* other = T_CreateSemaphore(long_name.substr(0, 259).c_str(), 0, 1, 1);
    EXPECT_NE(other, nullptr);
    QavCloseHandle(other);
    QavCloseHandle(again);
    QavCloseHandle(sem);
}

TEST(SynamedTest, SemaphoreCountsAndMaximum) {
    const std::string name = unique("sem");
    void* sem = T_CreateSemaphore(name.c_str(), 1, 3, 1);
    ASSERT_NE(sem, nullptr);
    EXPECT_EQ(QavWaitForObject(sem, 0), QAV_WAIT_OBJECT_0);
    EXPECT_EQ(QavWaitForObject(sem, 0), QAV_WAIT_TIMEOUT);
    int32_t previous = -1;
    EXPECT_EQ(QavReleaseSemaphore(sem, 2, &previous), 1);
    EXPECT_EQ(previous, 0);
    EXPECT_EQ(QavReleaseSemaphore(sem, 2, &previous), 0);
    EXPECT_EQ(T_GetSystemError(), 298u);
    EXPECT_EQ(QavReleaseSemaphore(sem, 0, nullptr), 0);
    EXPECT_EQ(T_GetSystemError(), 87u);
    EXPECT_EQ(QavReleaseSemaphore(sem, 1, &previous), 1);
    EXPECT_EQ(previous, 2);
    // Another process takes the three units; the fourth take times out.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run_helper({"wait-sem", name, "5000"}), 0);
    EXPECT_EQ(run_helper({"wait-sem", name, "50"}), 1);
    // A waiter in another process is released by this one.
    const pid_t waiter = spawn_helper({"wait-sem", name, "30000"});
    ASSERT_GT(waiter, 0);
    EXPECT_EQ(QavReleaseSemaphore(sem, 1, nullptr), 1);
    EXPECT_EQ(wait_child(waiter), 0);
    // And this process waits for a unit given by another one.
    std::thread giver([&] { EXPECT_EQ(run_helper({"release-sem", name, "1"}), 0); });
    EXPECT_EQ(QavWaitForObject(sem, 30000), QAV_WAIT_OBJECT_0);
    giver.join();
    QavCloseHandle(sem);
}

TEST(SynamedTest, EventsBetweenProcesses) {
    const std::string name = unique("event");
    void* event = T_CreateEvent(name.c_str(), 0, 0, 1);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(QavWaitForObject(event, 10), QAV_WAIT_TIMEOUT);
    EXPECT_EQ(run_helper({"set-event", name}), 0);
    // Auto reset: one wait consumes the signal.
    EXPECT_EQ(QavWaitForObject(event, 0), QAV_WAIT_OBJECT_0);
    EXPECT_EQ(QavWaitForObject(event, 0), QAV_WAIT_TIMEOUT);
    // Two sets with no waiter leave one signal.
    EXPECT_EQ(QavSetEvent(event), 1);
    EXPECT_EQ(QavSetEvent(event), 1);
    EXPECT_EQ(run_helper({"wait-event", name, "5000"}), 0);
    EXPECT_EQ(run_helper({"wait-event", name, "50"}), 1);
    // A waiting process is released by a set here.
    const pid_t waiter = spawn_helper({"wait-event", name, "30000"});
    ASSERT_GT(waiter, 0);
    EXPECT_EQ(QavSetEvent(event), 1);
    // The set may come before the helper waits: then the signal stays for it.
    EXPECT_EQ(wait_child(waiter), 0);
    EXPECT_EQ(QavResetEvent(event), 1);
    QavCloseHandle(event);
}

TEST(SynamedTest, ManualEventAndPulse) {
    const std::string name = unique("manual");
    void* event = T_CreateEvent(name.c_str(), 1, 1, 1);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(QavWaitForObject(event, 0), QAV_WAIT_OBJECT_0);
    EXPECT_EQ(QavWaitForObject(event, 0), QAV_WAIT_OBJECT_0);
    EXPECT_EQ(QavResetEvent(event), 1);
    EXPECT_EQ(QavWaitForObject(event, 0), QAV_WAIT_TIMEOUT);
    // A pulse releases the threads waiting at that moment and leaves the event reset.
    std::atomic<int> waiting{0}, released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            void* own = T_OpenEvent(name.c_str(), 0);
            ++waiting;
            if (QavWaitForObject(own, 30000) == QAV_WAIT_OBJECT_0) ++released;
            QavCloseHandle(own);
        });
    }
    // Pulse until both are released (a pulse before a thread waits passes it by).
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (released.load() < 2 && Clock::now() < deadline) {
        EXPECT_EQ(QavPulseEvent(event), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(released.load(), 2);
    EXPECT_EQ(QavWaitForObject(event, 0), QAV_WAIT_TIMEOUT);
    QavCloseHandle(event);
}

TEST(SynamedTest, ObjectLivesWhileAProcessHoldsIt) {
    const std::string name = unique("life");
    void* event = T_CreateEvent(name.c_str(), 1, 0, 1);
    ASSERT_NE(event, nullptr);
    // Opened by another process while this one holds it.
    EXPECT_EQ(run_helper({"set-event", name}), 0);
    EXPECT_EQ(QavWaitForObject(event, 0), QAV_WAIT_OBJECT_0);
    QavCloseHandle(event);
    // Gone with its last holder.
    EXPECT_EQ(run_helper({"set-event", name}), 2);
    EXPECT_EQ(T_OpenEvent(name.c_str(), 0), nullptr);
}

// A holder that is killed leaves its object's file behind; the next process that creates an
// object in the namespace removes such files, and leaves the live ones alone.
TEST(SynamedTest, FilesOfKilledHoldersAreRemovedByTheNextCreator) {
    if (access("/dev/shm/qavkit.g.lock", F_OK) != 0) GTEST_SKIP() << "objects live outside /dev/shm here";
    const std::string stale = unique("stale");
    const std::string ready_name = unique("made");
    void* ready = T_CreateEvent(ready_name.c_str(), 0, 0, 1);
    ASSERT_NE(ready, nullptr);
    const std::string file = "/dev/shm/qavkit.g.o." + stale.substr(std::strlen("Global\\"));
    const pid_t maker = spawn_helper({"make-event", stale, ready_name});
    ASSERT_GT(maker, 0);
    ASSERT_EQ(QavWaitForObject(ready, 30000), QAV_WAIT_OBJECT_0);
    kill_child(maker);
    ASSERT_EQ(access(file.c_str(), F_OK), 0) << file;  // the killed holder's file stayed
    EXPECT_EQ(run_helper({"renew-mutex", unique("next")}), 0);
    EXPECT_NE(access(file.c_str(), F_OK), 0) << file;
    EXPECT_EQ(errno, ENOENT);
    // The object this process holds lives on.
    EXPECT_EQ(run_helper({"set-event", ready_name}), 0);
    EXPECT_EQ(QavWaitForObject(ready, 0), QAV_WAIT_OBJECT_0);
    QavCloseHandle(ready);
}

TEST(SynamedTest, MutexOfAKilledHolderIsAbandoned) {
    const std::string mutex_name = unique("abandon");
    const std::string ready_name = unique("ready");
    void* mutex = T_CreateMutex(mutex_name.c_str(), 1);
    void* ready = T_CreateEvent(ready_name.c_str(), 0, 0, 1);
    ASSERT_NE(mutex, nullptr);
    ASSERT_NE(ready, nullptr);
    for (int round = 0; round < 3; ++round) {
        const pid_t holder = spawn_helper({"hold-mutex", mutex_name, ready_name});
        ASSERT_GT(holder, 0);
        ASSERT_EQ(QavWaitForObject(ready, 30000), QAV_WAIT_OBJECT_0);
        EXPECT_EQ(QavWaitForObject(mutex, 20), QAV_WAIT_TIMEOUT);
        kill_child(holder);
        EXPECT_EQ(QavWaitForObject(mutex, 30000), QAV_WAIT_ABANDONED) << round;
        // Held now, and recursively.
        EXPECT_EQ(QavWaitForObject(mutex, 0), QAV_WAIT_OBJECT_0);
        EXPECT_EQ(QavReleaseMutex(mutex), 1);
        EXPECT_EQ(QavReleaseMutex(mutex), 1);
        EXPECT_EQ(QavReleaseMutex(mutex), 0);
        EXPECT_EQ(T_GetSystemError(), 288u);
    }
    QavCloseHandle(ready);
    QavCloseHandle(mutex);
}

TEST(SynamedTest, ThreadEndingWhileHoldingAbandonsTheMutex) {
    void* mutex = T_CreateMutex(unique("thread").c_str(), 1);
    ASSERT_NE(mutex, nullptr);
    std::thread([&] { EXPECT_EQ(QavWaitForObject(mutex, 1000), QAV_WAIT_OBJECT_0); }).join();
    EXPECT_EQ(QavWaitForObject(mutex, 30000), QAV_WAIT_ABANDONED);
    EXPECT_EQ(QavReleaseMutex(mutex), 1);
    QavCloseHandle(mutex);
}

// Several processes contend for one mutex; holders are killed at any point over several rounds.
// The survivors go on, never two are inside at once, and at the end this process takes it.
TEST(SynamedTest, ContendersKilledAtRandomLoseNothing) {
    const std::string mutex_name = unique("contend");
    const std::string marker = unique("inside");
    const std::string progress_name = unique("progress");
    void* mutex = T_CreateMutex(mutex_name.c_str(), 1);
    void* progress = T_CreateSemaphore(progress_name.c_str(), 0, 0x7FFFFFFF, 1);
    ASSERT_NE(mutex, nullptr);
    ASSERT_NE(progress, nullptr);
    constexpr int kContenders = 4;
    std::vector<pid_t> pids;
    for (int i = 0; i < kContenders; ++i)
        pids.push_back(spawn_helper({"contend", mutex_name, marker, progress_name, "0"}));
    unsigned seed = static_cast<unsigned>(getpid());
    for (int round = 0; round < 8; ++round) {
        // Let the contenders run, then kill one of them wherever it is.
        for (int i = 0; i < 20; ++i) ASSERT_EQ(QavWaitForObject(progress, 30000), QAV_WAIT_OBJECT_0) << round;
        std::this_thread::sleep_for(std::chrono::microseconds(rand_r(&seed) % 3000));
        const size_t victim = rand_r(&seed) % pids.size();
        kill_child(pids[victim]);
        pids[victim] = spawn_helper({"contend", mutex_name, marker, progress_name, "0"});
        // The survivors make progress after the kill.
        for (int i = 0; i < 20; ++i) {
            if (QavWaitForObject(progress, 30000) == QAV_WAIT_OBJECT_0) continue;
            for (pid_t pid : pids) {
                int status = 0;
                const pid_t r = waitpid(pid, &status, WNOHANG);
                ADD_FAILURE() << "no progress in round " << round << "; contender " << pid << ": "
                              << (r == 0 ? std::string("running") : "ended with " + std::to_string(status));
            }
            for (pid_t pid : pids) kill_child(pid);
            return;
        }
        for (pid_t pid : pids) {
            int status = 0;
            EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "a contender ended with " << status;
        }
    }
    for (pid_t pid : pids) kill_child(pid);
    const uint32_t r = QavWaitForObject(mutex, 30000);
    EXPECT_TRUE(r == QAV_WAIT_OBJECT_0 || r == QAV_WAIT_ABANDONED) << r;
    // A marker left by a killed holder died with it.
    void* inside = T_CreateSemaphore(marker.c_str(), 0, 1, 1);
    EXPECT_NE(inside, nullptr);
    QavCloseHandle(inside);
    EXPECT_EQ(QavReleaseMutex(mutex), 1);
    QavCloseHandle(progress);
    QavCloseHandle(mutex);
}

int g_hook_calls = 0;
std::string g_hook_operation;
int32_t g_hook_first = 0;

// data: a handle the "server" hands out, or null.
void* counting_hook(void* data, const char* operation, const char* name, int32_t first, int32_t second) {
    (void)name;
    (void)second;
    ++g_hook_calls;
    g_hook_operation = operation;
    g_hook_first = first;
    return data;
}

void* other_hook(void*, const char*, const char*, int32_t, int32_t) { return nullptr; }

TEST(SynamedTest, HookServesFailedOpensOnly) {
    unsetenv("SERVE_CREATE_SYNO");
    T_SetSynobjectHook(nullptr, nullptr);  // none installed: nothing happens
    T_SetSynobjectHook(counting_hook, nullptr);
    T_SetSynobjectHook(other_hook, nullptr);  // the first stays
    g_hook_calls = 0;
    const std::string name = unique("hook");
    void* sem = T_CreateSemaphore(name.c_str(), 0, 1, 1);
    ASSERT_NE(sem, nullptr);
    EXPECT_EQ(g_hook_calls, 0);
    QavCloseHandle(sem);
    EXPECT_EQ(T_OpenSemaphore(name.c_str(), 0x1F0003), nullptr);
    EXPECT_EQ(g_hook_calls, 1);
    EXPECT_EQ(g_hook_operation, "OpenSemaphore");
    EXPECT_EQ(g_hook_first, 0x1F0003);
    EXPECT_EQ(T_GetLastError(), 2u);
    T_SetSynobjectHook(nullptr, nullptr);
    g_hook_calls = 0;
    EXPECT_EQ(T_OpenSemaphore(name.c_str(), 0), nullptr);
    EXPECT_EQ(g_hook_calls, 0);
}

TEST(SynamedTest, HookTakesOverCreationWhenAsked) {
    void* served = T_CreateSemaphore(unique("server").c_str(), 0, 1, 1);
    ASSERT_NE(served, nullptr);
    setenv("SERVE_CREATE_SYNO", "true", 1);
    T_SetSynobjectHook(counting_hook, served);
    g_hook_calls = 0;
    const std::string name = unique("served");
    T_ClearError();
    void* sem = T_CreateSemaphore(name.c_str(), 5, 9, 1);
    EXPECT_EQ(sem, served);
    EXPECT_EQ(g_hook_calls, 1);
    EXPECT_EQ(g_hook_operation, "RenewSemaphore");
    EXPECT_EQ(g_hook_first, 5);
    EXPECT_EQ(T_GetLastError(), 0u);
    EXPECT_EQ(T_CreateEvent(unique("served").c_str(), 1, 0, 0), served);
    EXPECT_EQ(g_hook_operation, "CreateEvent");
    EXPECT_EQ(g_hook_first, 1);
    T_SetSynobjectHook(nullptr, nullptr);
    unsetenv("SERVE_CREATE_SYNO");
    // Without the hook the plain path is back.
    void* mutex = T_CreateMutex(unique("plain").c_str(), 1);
    EXPECT_NE(mutex, nullptr);
    EXPECT_EQ(g_hook_calls, 2);
    QavCloseHandle(mutex);
    QavCloseHandle(served);
}

TEST(SynamedTest, UnnamedObjectsArePrivate) {
    void* a = T_CreateEvent(nullptr, 0, 1, 1);
    void* b = T_CreateEvent("", 0, 0, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(QavWaitForObject(a, 0), QAV_WAIT_OBJECT_0);
    EXPECT_EQ(QavWaitForObject(b, 0), QAV_WAIT_TIMEOUT);
    EXPECT_EQ(T_OpenEvent("", 0), nullptr);
    QavCloseHandle(a);
    QavCloseHandle(b);
}

TEST(SynamedTest, ManyThreadsOpenAndCloseOneName) {
    const std::string name = unique("threads");
    void* keep = T_CreateSemaphore(name.c_str(), 0, 1000, 1);
    ASSERT_NE(keep, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                void* h = T_OpenSemaphore(name.c_str(), 0);
                ASSERT_NE(h, nullptr);
                QavReleaseSemaphore(h, 1, nullptr);
                QavCloseHandle(h);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    int taken = 0;
    while (QavWaitForObject(keep, 0) == QAV_WAIT_OBJECT_0) ++taken;
    EXPECT_EQ(taken, 400);
    QavCloseHandle(keep);
}

}  // namespace
