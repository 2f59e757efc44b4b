// Library start-up and thread end: the one-time initialisation per process, the release of a
// thread's resources, the console helpers, and a program that loads the library with dlopen and
// exits while a library thread runs.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qavkit.h"

namespace {

// Runs body in a forked child and returns its exit status (-1 when it did not exit normally).
template <typename Body>
int in_child(Body body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StartupTest, InitialisationRunsOncePerProcess) {
    // Loading the library already initialised this process.
    EXPECT_EQ(T_MultithreadEnable(1), 1u);
    EXPECT_EQ(T_MultithreadEnable(1), 1u);
    EXPECT_EQ(T_MultithreadEnable(0), 1u);
    // A forked child is another process: its first call initialises it, its second does not.
    EXPECT_EQ(in_child([] { return static_cast<int>(T_MultithreadEnable(1) * 10 + T_MultithreadEnable(1)); }),
              21);
}

TEST(StartupTest, FreeingThreadResourcesGivesAFreshErrorRecord) {
    T_SetLastError(17404, "before", "startup_test.cpp", 1);
    T_SetThreadRoutineID(12, 34);
    T_FreeThreadResource();
    EXPECT_EQ(T_GetLastError(), 0u);
    EXPECT_STREQ(T_GetLastErrorPrompt(nullptr, 0), "");
    uint32_t t = 1, p = 1;
    T_GetThreadRoutineID(&t, &p);
    EXPECT_EQ(t, 0u);
    EXPECT_EQ(p, T_GetCurrentProcessID());
    // The record works as before.
    T_SetLastError(17405, "after", "startup_test.cpp", 2);
    EXPECT_EQ(T_GetLastError(), 17405u);
    T_FreeThreadResource();
}

TEST(StartupTest, ThreadsThatOnlySetAnErrorLeaveNothingBehind) {
    // Each thread's error record is freed by the thread-end hook; 400 records left behind would
    // add well over 100 kB to the heap in use.
    auto run_threads = [](int count) {
        for (int i = 0; i < count; ++i) {
            std::thread([] { T_SetLastError(17404, "only an error", "startup_test.cpp", 3); }).join();
        }
    };
    run_threads(20);  // warm up the heap arenas
    const size_t before = mallinfo2().uordblks;
    run_threads(400);
    const size_t after = mallinfo2().uordblks;
    EXPECT_LT(after, before + 32 * 1024) << "before " << before << " after " << after;
}

TEST(StartupTest, ConsoleRelease) {
    // In a child whose standard output is a pipe: output after the release still arrives.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int status = in_child([&] {
        dup2(fds[1], 1);
        close(fds[0]);
        if (T_ValidPrcoessConsole() != 1) return 1;
        T_FreePrcoessConsole();
        if (T_ValidPrcoessConsole() != 0) return 2;
        std::printf("still here\n");
        std::fflush(stdout);
        return 0;
    });
    close(fds[1]);
    char text[64] = {};
    const ssize_t n = read(fds[0], text, sizeof text - 1);
    close(fds[0]);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::string(text, n > 0 ? static_cast<size_t>(n) : 0), "still here\n");
    EXPECT_EQ(T_ValidPrcoessConsole(), 1);  // the parent kept its console
}

TEST(StartupTest, IgnoredOperationsChangeNothing) {
    T_SetLastError(17406, "kept", "startup_test.cpp", 4);
    errno = 0;
    T_CasenTempFileName(1);
    T_ResetProcessUserID("nobody");
    T_ResetProcessUserID(nullptr);
    T_SetAtforkFunction(1);
    T_UseLowLevelFile(1);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(T_GetLastError(), 17406u);
    EXPECT_EQ(T_GetSystemError(), 0u);
}

TEST(StartupTest, ProgramLoadingTheLibraryExitsCleanlyWithAThreadRunning) {
    const std::string helper = std::string(QAV_TEST_HELPER_DIR) + "/client_dlopen";
    // The helper loads the very library this test runs against.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&T_MultithreadEnable), &info), 0);
    const std::string library = info.dli_fname;
    const std::string command = "'" + helper + "' '" + library + "' 2>&1";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr) text += buffer;
    const int status = pclose(out);
    EXPECT_EQ(text, "ok\n");
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
