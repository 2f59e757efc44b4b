// System statistics against the system's own figures, and the CPU ring shared by processes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "qavkit.h"

// Compares the system usage calls with /proc, sysconf and uname, then takes the CPU ring file
// through its life: made by a sampler, read here and in a second process, refused when missing,
// and kept while another process maps it. The suite sets SHARE_MEMORY_PATH before its first test
// and spawned helpers are given environ, so both sides work in the same directory. Ring keys are
// the process id plus an offset that differs per test, which keeps their files apart.
extern char** environ;

namespace {

// The memory table's value in MB, rounded up.
uint64_t meminfo_mb(const char* key) {
    std::ifstream in("/proc/meminfo");
    std::string name;
    uint64_t kb = 0;
    std::string unit;
    // Reading takes three fields per record, so a key is found only if the lines before it all
    // carry a unit; MemTotal and MemAvailable stand near the top. An unlisted key or unreadable
    // table gives 0.
    while (in >> name >> kb >> unit) {
        // 2048 kB gives (2097152 - 1) >> 20 = 1, plus 1 = 2; 2049 kB gives 3. Zero is handled
        // apart because the unsigned subtraction would wrap.
        if (name == std::string(key) + ":") return kb == 0 ? 0 : ((kb * 1024 - 1) >> 20) + 1;
    }
    return 0;
}

std::string prompt() { return T_GetLastErrorPrompt(nullptr, 0); }

// Every ring of this suite lives in a fresh share directory that helper processes inherit.
class SystatTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string pattern = "/tmp/qavkit-systat-XXXXXX";
        // mkdtemp replaces the X characters in place, so pattern holds the real name only after
        // this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        setenv("SHARE_MEMORY_PATH", dir_.c_str(), 1);
    }
    static void TearDownTestSuite() {
        unsetenv("SHARE_MEMORY_PATH");
        std::string command = "rm -rf '" + dir_ + "'";
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir_;
    }
    // Runs after a failed assertion too, so no ring leaks into the next test. It also runs when
    // nothing was started or the test has already closed.
    void TearDown() override { T_CloseCPUStatistics(); }
    static std::string ring_path(uint32_t key) { return dir_ + "/T" + std::to_string(key) + "SH.CPU"; }
    static std::string dir_;
};
std::string SystatTest::dir_;

TEST_F(SystatTest, ReadingWithoutRingHasNoLoadAndRealFigures) {
    tagS_UsageInfo usage;
    // A nonzero fill proves that the zero loads below were written by the call.
    std::memset(&usage, 0x55, sizeof usage);
    ASSERT_EQ(T_GetSystemUsageInfo(&usage), 1);
    EXPECT_EQ(usage.load1, 0.0f);
    EXPECT_EQ(usage.load5, 0.0f);
    EXPECT_EQ(usage.load15, 0.0f);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    EXPECT_EQ(usage.processors, static_cast<uint32_t>(online));
    double uptime = 0;
    double idle = 0;
    std::ifstream("/proc/uptime") >> uptime >> idle;
    EXPECT_GT(usage.uptime, 0.0);
    EXPECT_NEAR(usage.uptime, uptime, 5.0);
    // The kernel's idle time is summed over processors, hence the division. The tolerance is 5
    // seconds plus one percent of the idle time per processor.
    EXPECT_NEAR(usage.idle, idle / static_cast<double>(online), 5.0 + idle * 0.01 / online);
    EXPECT_GE(usage.idle, 0.0);
    const uint64_t total = meminfo_mb("MemTotal");
    const uint64_t available = meminfo_mb("MemAvailable");
    EXPECT_EQ(usage.total_memory, total);
    // The product is formed before the shift, so this rounds down while the reported total rounds
    // up; the tolerance of 2 MB covers that difference.
    const uint64_t pages_mb = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE) >> 20;
    EXPECT_NEAR(static_cast<double>(usage.total_memory), static_cast<double>(pages_mb), 2.0);
    // Available memory moves while the machine runs; it stays within the total.
    EXPECT_LE(usage.free_memory, usage.total_memory);
    EXPECT_GT(usage.free_memory, 0u);
    EXPECT_NEAR(static_cast<double>(usage.free_memory), static_cast<double>(available),
                static_cast<double>(total) / 10);
}

TEST_F(SystatTest, ProcessorsAndMemoryAreKept) {
    EXPECT_EQ(T_GetProcessorAmount(), static_cast<uint32_t>(sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_EQ(T_GetMemoryTotalSize(), meminfo_mb("MemTotal"));
    EXPECT_EQ(T_GetProcessorAmount(), T_GetProcessorAmount());
    EXPECT_GE(T_GetProcessorAmount(), 1u);
}

TEST_F(SystatTest, OperatingSystemNameAndCuts) {
    utsname names;
    ASSERT_EQ(uname(&names), 0);
    const std::string expected = std::string(names.sysname) + " " + names.release;
    char buffer[256];
    ASSERT_EQ(T_GetOperationSystem(buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(buffer), expected);
    EXPECT_EQ(std::string(buffer, 5), "Linux");
    // Six bytes hold five characters and the terminator, so a longer name must be cut, not
    // refused.
    char small[6];
    std::memset(small, 'x', sizeof small);
    ASSERT_EQ(T_GetOperationSystem(small, sizeof small), 1);
    EXPECT_EQ(std::string(small), expected.substr(0, 5));
    char two[2];
    ASSERT_EQ(T_GetOperationSystem(two, 2), 1);
    EXPECT_EQ(std::string(two), expected.substr(0, 1));
    // Neither size has room for one character and a terminator; size 2 above is the smallest that
    // succeeds.
    for (uint32_t size : {0u, 1u}) {
        T_ClearError();
        EXPECT_EQ(T_GetOperationSystem(buffer, size), 0);
        EXPECT_EQ(T_GetLastError(), 17400u);
        EXPECT_NE(prompt().find("701"), std::string::npos) << prompt();
    }
    T_ClearError();
    EXPECT_EQ(T_GetOperationSystem(nullptr, 10), 0);
    EXPECT_EQ(T_GetLastError(), 17400u);
}

TEST_F(SystatTest, SamplerRingStartsWithTheFirstSampleEverywhere) {
    const auto key = static_cast<uint32_t>(getpid());
    ASSERT_EQ(T_StartCPUStatistics(key, 1), 1) << prompt();
    EXPECT_EQ(T_StartCPUStatistics(key, 1), 1);
    // With the ring already open under this key, a start succeeds with either value of the second
    // argument.
    EXPECT_EQ(T_StartCPUStatistics(key, 0), 1);
    const std::string path = ring_path(key);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    // 32 uptime doubles (256 bytes), 32 idle doubles (256 bytes), then the index of the newest
    // sample at offset 512 in the last 8 bytes.
    EXPECT_EQ(st.st_size, 520);
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    double slots[65];
    ASSERT_EQ(pread(fd, slots, 520, 0), 520);
    close(fd);
    uint32_t newest;
    std::memcpy(&newest, reinterpret_cast<char*>(slots) + 512, 4);
    EXPECT_EQ(newest, 0u);
    for (int i = 1; i < 32; ++i) {
        EXPECT_EQ(slots[i], slots[0]) << i;
        EXPECT_EQ(slots[32 + i], slots[32]) << i;
    }
    EXPECT_GT(slots[0], 0.0);
    tagS_UsageInfo usage;
    ASSERT_EQ(T_GetSystemUsageInfo(&usage), 1);
    // All three loads are measured against the first sample: the same span for each.
    EXPECT_EQ(usage.load1, usage.load5);
    EXPECT_EQ(usage.load5, usage.load15);
    EXPECT_GE(usage.load1, 0.0f);
    EXPECT_LE(usage.load1, 1.0f);
    T_CloseCPUStatistics();
    EXPECT_NE(stat(path.c_str(), &st), 0) << "the ring file stays after the sampler closed";
}

// Returns the child's pid, which the caller must reap, or -1. The argument pointers borrow from
// program and args, which outlive the spawn call.
pid_t spawn_helper(const std::vector<std::string>& args) {
    const std::string program = std::string(QAV_TEST_HELPER_DIR) + "/systat_helper";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// Gives the helper's exit status (0 to 255), -4 if it could not be spawned, -2 if a signal ended
// it, or -1 if it was killed after some 30 seconds of polling.
int run_helper(const std::vector<std::string>& args) {
    const pid_t pid = spawn_helper(args);
    if (pid < 0) return -4;
    for (int i = 0; i < 30000; ++i) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        usleep(1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

TEST_F(SystatTest, TwoProcessesReadOneRing) {
    const auto key = static_cast<uint32_t>(getpid()) + 1000000u;
    ASSERT_EQ(T_StartCPUStatistics(key, 1), 1) << prompt();
    tagS_UsageInfo now;
    ASSERT_EQ(T_GetSystemUsageInfo(&now), 1);
    // Samples 1, 5 and 15 steps back, made up so that their loads are 25, 50 and 75 percent.
    const int fd = open(ring_path(key).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    void* view = mmap(nullptr, 520, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid once the descriptor is closed, and being shared it shows the values
    // written below to every process that maps the file.
    close(fd);
    ASSERT_NE(view, MAP_FAILED);
    auto* uptime = static_cast<double*>(view);
    double* idle = uptime + 32;
    // Counting back from index 0 wraps at 16: 1 step back is entry 15, 5 steps is 11 and 15 steps
    // is 1.
    const struct {
        int entry;
        double busy;
    } made[] = {{15, 0.25}, {11, 0.5}, {1, 0.75}};
    for (const auto& m : made) {
        uptime[m.entry] = now.uptime - 10000.0;
        // For busy 0.25, idle time grows by 7500 over a span of 10000 seconds, so the load is 1 -
        // 7500 / 10000 = 0.25. The long span makes the time that passes during the test
        // negligible.
        idle[m.entry] = now.idle - 10000.0 * (1.0 - m.busy);
    }
    munmap(view, 520);
    tagS_UsageInfo usage;
    ASSERT_EQ(T_GetSystemUsageInfo(&usage), 1);
    EXPECT_NEAR(usage.load1, 0.25, 0.02);
    EXPECT_NEAR(usage.load5, 0.5, 0.02);
    EXPECT_NEAR(usage.load15, 0.75, 0.02);
    // The helper hands its load back as a whole percentage in its exit status.
    EXPECT_NEAR(run_helper({"read", std::to_string(key), "1"}), 25, 2);
    EXPECT_NEAR(run_helper({"read", std::to_string(key), "5"}), 50, 2);
    EXPECT_NEAR(run_helper({"read", std::to_string(key), "15"}), 75, 2);
}

TEST_F(SystatTest, ReaderOfAMissingRingFails) {
    const auto key = static_cast<uint32_t>(getpid()) + 2000000u;
    T_ClearError();
    // A second argument of 0 only attaches to an existing ring, so with no file for this key the
    // start must fail.
    EXPECT_EQ(T_StartCPUStatistics(key, 0), 0);
    EXPECT_NE(prompt().find("SH.CPU"), std::string::npos) << prompt();
    // An exit status keeps only eight bits, so -1 would arrive as 255.
    EXPECT_EQ(run_helper({"read", std::to_string(key), "1"}), 255);
    tagS_UsageInfo usage;
    ASSERT_EQ(T_GetSystemUsageInfo(&usage), 1);
    EXPECT_EQ(usage.load1, 0.0f);
}

TEST_F(SystatTest, RingStaysWhileAnotherProcessMapsIt) {
    const auto key = static_cast<uint32_t>(getpid()) + 3000000u;
    const std::string path = ring_path(key);
    const std::string marker = dir_ + "/mapped." + std::to_string(key);
    ASSERT_EQ(T_StartCPUStatistics(key, 1), 1) << prompt();
    const pid_t reader = spawn_helper({"hold", std::to_string(key), "20000", marker});
    ASSERT_GT(reader, 0);
    struct stat st;
    // The marker file shows that the reader has its mapping; closing before that would not test a
    // shared ring.
    for (int i = 0; i < 20000 && stat(marker.c_str(), &st) != 0; ++i) usleep(1000);
    ASSERT_EQ(stat(marker.c_str(), &st), 0) << "the reader did not map the ring";
    T_CloseCPUStatistics();
    EXPECT_EQ(stat(path.c_str(), &st), 0) << "the ring went while another process mapped it";
    // While the reader maps it, no sampler can make the ring afresh.
    T_ClearError();
    EXPECT_EQ(T_StartCPUStatistics(key, 1), 0);
    EXPECT_NE(prompt().find("SH.CPU"), std::string::npos) << prompt();
    kill(reader, SIGKILL);
    // Reaping waits until the process has ended and its mapping is gone; without it the start
    // below could still find the ring in use.
    waitpid(reader, nullptr, 0);
    // Once it has gone, a sampler starts over the file it left.
    EXPECT_EQ(T_StartCPUStatistics(key, 1), 1) << prompt();
}

}  // namespace
