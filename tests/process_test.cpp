// Pipes and process operations against real pipes and real child processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qavkit.h"

namespace {

namespace fs = std::filesystem;

// Zombie children of this process.
int zombie_children() {
    int zombies = 0;
    // The parent id of each process is compared with this as text.
    const std::string me = std::to_string(getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only the all-digit names in /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process may end between the listing and this read; it is then passed over.
        if (!std::getline(stat, line)) continue;
        // The command name stands in parentheses and may itself hold blanks or ')', so the last
        // ')' is the one to count from. In "12 (a) b) Z 7" the text two bytes after it is "Z 7":
        // state Z, parent 7.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid) == 2 && state == 'Z' &&
            std::to_string(ppid) == me)
            ++zombies;
    }
    return zombies;
}

// Returns the id of a child that sleeps for 30 seconds, or -1 if fork fails. The caller has to
// reap it. If sleep can't be started, _exit keeps the forked copy from running on through the
// tests.
pid_t start_sleeper() {
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

class TempDir {
  public:
    TempDir() {
        char name[] = "/tmp/qav-process-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path_); }
    // Binds tighter than +, so "'" + dir / "args2" + "'" puts the quotes around the whole path.
    std::string operator/(const std::string& leaf) const { return path_ + "/" + leaf; }

  private:
    std::string path_;
};

// A file that can't be opened gives no lines, just like an empty one.
std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The command goes through the shell, so callers put paths and arguments in single quotes. Gives
// the exit code, or -1 when the shell did not exit normally.
int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PipesTest, TransfersEveryByteAndEndsAtTheWritersEnd) {
    void* r = nullptr;
    void* w = nullptr;
    ASSERT_EQ(T_CreatePipe(&r, &w), 1);
    // More than a pipe holds, so both sides loop over partial transfers.
    std::vector<uint8_t> data(1 << 20);
    // i * 7 alone repeats after 256 bytes; the i / 251 part shifts it, so a lost or repeated block
    // shows. Byte 0 is 0, while byte 256 is 1792 + 1, which is 1 modulo 256.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    // The writer needs its own thread: a single one would block in the write, with nobody emptying
    // the pipe.
    std::thread writer([&] {
        EXPECT_EQ(T_WritePipe(w, data.data(), static_cast<uint32_t>(data.size())), 1);
        T_ClosePipe(w);
    });
    std::vector<uint8_t> got(data.size());
    EXPECT_EQ(T_ReadPipe(r, got.data(), static_cast<uint32_t>(got.size())), 1);
    writer.join();
    EXPECT_EQ(got, data);
    EXPECT_EQ(T_WritePipe(nullptr, data.data(), 0), 1);  // nothing to write
    uint8_t byte = 0;
    // All data has been taken and the writer has closed its end, so not even one byte can come.
    EXPECT_EQ(T_ReadPipe(r, &byte, 1), 0);
    EXPECT_EQ(T_GetLastError(), QAV_ERR_READ_PIPE);
    T_ClosePipe(r);
}

TEST(PipesTest, WritingAfterTheReaderLeftFailsWithoutEndingTheProcess) {
    void* r = nullptr;
    void* w = nullptr;
    ASSERT_EQ(T_CreatePipe(&r, &w), 1);
    // With the only reader gone, the write below meets a broken pipe.
    T_ClosePipe(r);
    const char text[] = "lost";
    // SIGPIPE keeps its default action, which would end this process.
    ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);
    EXPECT_EQ(T_WritePipe(w, text, sizeof text), 0);
    EXPECT_EQ(T_GetLastError(), 232u);
    EXPECT_NE(std::strstr(T_GetLastErrorPrompt(nullptr, 0), "WritePipe"), nullptr);
    sigset_t pending;
    // A SIGPIPE that was merely blocked during the write would still be pending here and could
    // strike later.
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    T_ClosePipe(w);
    EXPECT_EQ(T_SupportPipe(), 1);
    EXPECT_EQ(T_DllSupport(), 1);
}

// The descriptor that reads the directory is listed too. Each call has this one extra entry, so
// the sizes of two lists can be compared.
std::vector<int> descriptors() {
    std::vector<int> fds;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
        fds.push_back(std::atoi(entry.path().filename().c_str()));
    return fds;
}

TEST(PipesTest, EndsAreNotInheritedAndClosingGivesThemBack) {
    const std::vector<int> before = descriptors();
    void* r = nullptr;
    void* w = nullptr;
    ASSERT_EQ(T_CreatePipe(&r, &w), 1);
    int added = 0;
    for (const int fd : descriptors()) {
        if (std::find(before.begin(), before.end(), fd) != before.end()) continue;
        const int flags = fcntl(fd, F_GETFD);
        ++added;
        // Without this flag a started program would hold a copy of the write end, and the reader
        // would wait for an end that does not come.
        EXPECT_TRUE(flags & FD_CLOEXEC) << fd;
    }
    EXPECT_EQ(added, 2);
    T_ClosePipe(r);
    T_ClosePipe(w);
    EXPECT_EQ(descriptors().size(), before.size());
}

TEST(ProcessTest, TerminatesAndWaitsForARealChild) {
    EXPECT_EQ(T_TerminateProcess(0), 0);
    const pid_t child = start_sleeper();
    ASSERT_GT(child, 0);
    void* h = T_OpenProcessHandle(QAV_PROCESS_SYNCHRONIZE, 0, static_cast<uint32_t>(child));
    ASSERT_NE(h, nullptr);
    // The sleeper still runs, so the 20 ms pass without a signal.
    EXPECT_EQ(QavWaitForObject(h, 20), QAV_WAIT_TIMEOUT);
    EXPECT_EQ(T_EnableProcessAccess(static_cast<uint32_t>(child)), 1);
    EXPECT_EQ(T_TerminateProcess(static_cast<uint32_t>(child)), 1);
    EXPECT_EQ(QavWaitForObject(h, 10000), QAV_WAIT_OBJECT_0);
    int status = 0;
    // The wait on the handle did not reap the child, as its status can still be fetched here. Only
    // this call frees the id, which the checks below rely on.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(QavCloseHandle(h), 1);
    // The id is gone now.
    EXPECT_EQ(T_TerminateProcess(static_cast<uint32_t>(child)), -1);
    EXPECT_EQ(T_GetLastError(), 87u);
    EXPECT_EQ(T_OpenProcessHandle(QAV_PROCESS_ALL_ACCESS, 0, static_cast<uint32_t>(child)), nullptr);
    EXPECT_EQ(T_EnableProcessAccess(static_cast<uint32_t>(child)), 0);
    EXPECT_EQ(T_EnableProcessAccess(0), 1);
    EXPECT_EQ(T_EnableProcessAccess(0), 1);
    // A pipe end is no process handle.
    void* r = nullptr;
    void* w = nullptr;
    ASSERT_EQ(T_CreatePipe(&r, &w), 1);
    // The wait reports failure for this kind of handle, not a timeout.
    EXPECT_EQ(QavWaitForObject(r, 0), QAV_WAIT_FAILED);
    T_ClosePipe(r);
    T_ClosePipe(w);
    EXPECT_EQ(QavCloseHandle(nullptr), 0);
}

// The attempt is made in a forked child because giving up root can't be undone, and what the child
// remembers does not reach this process. Exit codes 10 and 11 mean that root could not be dropped,
// 12 that the library answered otherwise than expected.
TEST(ProcessTest, RightsAreTriedOnceAndRemembered) {
    // In a child that gives up root, the right is refused, then the failure is remembered.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && setuid(65534) != 0) _exit(10);
        if (geteuid() == 0) _exit(11);
        const int first = T_BoostupProcessRight();
        // Read before the second call, so that it is the code of the first.
        const uint32_t code = T_GetLastError();
        const int second = T_BoostupProcessRight();
        _exit(first == -1 && code == 1300 && second == 0 ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // As root the right is granted, and the second call gives 1 again.
    if (geteuid() == 0) {
        EXPECT_EQ(T_BoostupProcessRight(), 1);
        EXPECT_EQ(T_BoostupProcessRight(), 1);
    }
}

// A null or empty switch gives prompt #21, one with a blank inside #22. No copy is started here:
// the last call finds its switch in argv and returns 2.
TEST(ProcessTest, RelaunchRefusesBadSwitches) {
    char program[] = "prog";
    char copy[] = "--COPY";
    char* argv[] = {program, copy, nullptr};
    EXPECT_EQ(T_BootProcessOffline(2, argv, nullptr, nullptr), -1);
    EXPECT_EQ(T_GetLastError(), QAV_ERR_BOOT_SWITCH);
    EXPECT_STREQ(T_GetLastErrorPrompt(nullptr, 0), "#21");
    EXPECT_EQ(T_BootProcessOffline(2, argv, nullptr, ""), -1);
    EXPECT_STREQ(T_GetLastErrorPrompt(nullptr, 0), "#21");
    EXPECT_EQ(T_BootProcessOffline(2, argv, nullptr, "--a b"), -1);
    EXPECT_STREQ(T_GetLastErrorPrompt(nullptr, 0), "#22");
    // The switch among the arguments (letter case aside): this is the copy.
    EXPECT_EQ(T_BootProcessOffline(2, argv, nullptr, "--copy"), 2);
}

TEST(ProcessTest, RelaunchedCopySignalsReadinessThroughTheLockFile) {
    const TempDir dir;
    const std::string helper = std::string(QAV_TEST_HELPER_DIR) + "/boot_helper";
    const std::string lock = dir / "ready.lock", out = dir / "args";
    // The copy gets exactly the launcher's arguments, blanks and quotes included.
    EXPECT_EQ(run("'" + helper + "' slow '" + lock + "' '" + out + "' 'two words' 'a \"quoted\\\" one'"), 0);
    // The launcher returned 0 only after the copy had deleted the lock file.
    EXPECT_FALSE(fs::exists(lock));
    // The switch comes first, then the launcher's own arguments in their order. The shell's single
    // quotes pass the double quotes and the backslash on unchanged.
    const std::vector<std::string> expected = {"--copy", "slow",      lock,
                                               out,      "two words", "a \"quoted\\\" one"};
    EXPECT_EQ(lines_of(out), expected);

    // A copy that ends without deleting the lock file: 254, and no lock file is left.
    EXPECT_EQ(run("'" + helper + "' silent '" + lock + "' '" + dir / "args2" + "'"), 254);
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_TRUE(fs::exists(dir / "args2"));

    // Without a lock file the launcher returns at once; the copy still runs.
    EXPECT_EQ(run("'" + helper + "' ready - '" + dir / "args3" + "'"), 0);
    // The launcher did not wait, so the file may appear later: up to 1000 rounds of 10 ms, about
    // 10 seconds.
    for (int i = 0; i < 1000 && !fs::exists(dir / "args3"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(dir / "args3"));
}

// Calls the library directly and not through run(), so that a copy left unreaped would be a zombie
// of this very process.
TEST(ProcessTest, ChildrenTheLibraryStartedLeaveNoZombie) {
    const TempDir dir;
    char program[256];
    std::snprintf(program, sizeof program, "%s/boot_helper", QAV_TEST_HELPER_DIR);
    char mode[] = "ready", none[] = "-";
    std::string out = dir / "args";
    // argv takes pointers to writable text, hence a copy with its own closing NUL.
    std::vector<char> out_text(out.begin(), out.end());
    out_text.push_back('\0');
    char* argv[] = {program, mode, none, out_text.data(), nullptr};
    ASSERT_EQ(T_BootProcessOffline(4, argv, nullptr, "--copy"), 0);
    for (int i = 0; i < 1000 && !fs::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(out));
    // The copy has ended or will soon; it must never stay a zombie of this process.
    int zombies = 1;
    // A copy that is just ending may be a zombie for a moment, so the count gets about 5 seconds
    // to reach 0. It covers every child of this process, so the other tests have to reap theirs.
    for (int i = 0; i < 500 && (zombies = zombie_children()) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(zombies, 0);
}

}  // namespace
