// The memory file system's store: start-up and its errors, block sizing, the three store kinds,
// clean-up waiting for open files, and a process killed while its memory files are open.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "memfs_support.h"

using mfstest::pattern;
using mfstest::wait_until;

namespace {

class Store : public tree::TempTree {
  protected:
    void TearDown() override {
        T_MFSCleanup();
        tree::TempTree::TearDown();
    }
    // KiB that one block of the running store takes: a one-byte file holds one block.
    uint32_t kib_per_block() {
        const uint32_t before = T_MFSFreeMemoySize();
        tagMFSFILE* f = T_MFSCreateFile(path("probe").c_str());
        EXPECT_NE(f, nullptr);
        EXPECT_EQ(T_MFSWriteFile(f, "x", 1), 1u);
        const uint32_t after = T_MFSFreeMemoySize();
        EXPECT_EQ(T_MFSDeleteFile(path("probe").c_str()), 1);
        T_MFSCloseFile(f);
        return before - after;
    }
};

TEST_F(Store, StartupRefusesWhatItCannotSetUp) {
    struct Case {
        uint32_t total_kb;
        const char* path;
        uint32_t kind;
        uint32_t code;
        std::string prompt_has;
    } cases[] = {
        {0, nullptr, QAV_MFS_HEAP, 17400, "#800"},
        {1024, "", QAV_MFS_FILE_MAPPING, 17400, "#802"},
        {1024, nullptr, QAV_MFS_FILE_MAPPING, 17400, "#802"},
        // A capture records the system's own code when one is pending (3: no such directory).
        {1024, "/nonexistent-dir-qav/backing", QAV_MFS_FILE_MAPPING, 3, "/nonexistent-dir-qav/backing"},
    };
    for (const Case& c : cases) {
        T_ClearError();
        EXPECT_EQ(T_MFSStartup(c.total_kb, 4096, c.path, c.kind), 0) << c.prompt_has;
        EXPECT_EQ(T_GetLastError(), c.code) << c.prompt_has;
        EXPECT_NE(std::string(T_GetLastErrorPrompt(nullptr, 0)).find(c.prompt_has), std::string::npos)
            << T_GetLastErrorPrompt(nullptr, 0);
        EXPECT_EQ(T_MFSCheckActive(), 0);
    }
}

TEST_F(Store, BlocksAreWholePagesAndLargeStoresUseAtLeast64KiB) {
    const uint32_t page_kb = T_MemPagesize() / 1024;
    struct Case {
        uint32_t total_kb;
        uint32_t block_size;
        uint32_t kind;
        uint32_t block_kb;
    } cases[] = {
        {1024, 4096, QAV_MFS_HEAP, page_kb > 4 ? page_kb : 4},
        {1024, 8192 + 100, QAV_MFS_HEAP, page_kb > 8 ? page_kb : 8},
        {1024, 0, QAV_MFS_HEAP, 64},
        {1024, 4096, QAV_MFS_PAGES, page_kb > 4 ? page_kb : 4},
        // A backing file is mapped in units of 64 KiB.
        {1024, 4096, QAV_MFS_FILE_MAPPING, 64},
        // 1 GiB: 16384 blocks of 64 KiB, whatever block size was asked for.
        {1048576, 4096, QAV_MFS_HEAP, 64},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(T_MFSStartup(c.total_kb, c.block_size, path("backing").c_str(), c.kind), 1);
        EXPECT_EQ(T_MFSCheckActive(), 1);
        const uint32_t free_kb = T_MFSFreeMemoySize();
        EXPECT_EQ(free_kb, c.total_kb / c.block_kb * c.block_kb) << c.total_kb << " " << c.block_size;
        EXPECT_EQ(kib_per_block(), c.block_kb) << c.total_kb << " " << c.block_size << " kind " << c.kind;
        EXPECT_EQ(T_MFSFreeMemoySize(), free_kb);
        EXPECT_EQ(T_MFSCleanup(), 1);
        EXPECT_EQ(T_MFSCheckActive(), 0);
    }
}

TEST_F(Store, FrontEndStartsOnceAndCleansUpOnlyWhatItStarted) {
    T_CleanupMFS();  // nothing started: nothing happens
    EXPECT_EQ(T_MFSCheckActive(), 0);
    ASSERT_EQ(T_StartupMFS(512, 4096, "ram"), 1);
    EXPECT_EQ(T_MFSFreeMemoySize(), 512u);
    EXPECT_EQ(T_StartupMFS(4096, 4096, "RAM"), 1);
    EXPECT_EQ(T_MFSFreeMemoySize(), 512u);  // the first store still runs
    T_CleanupMFS();
    EXPECT_EQ(T_MFSCheckActive(), 0);
    T_CleanupMFS();
    EXPECT_EQ(T_MFSCheckActive(), 0);
    // Any other text is a backing file; "AWE" is the page kind, which needs no privilege here.
    ASSERT_EQ(T_StartupMFS(1024, 0, path("store.map").c_str()), 1);
    EXPECT_FALSE(exists("store.map"));  // its name goes at once, so a crash leaves nothing
    EXPECT_EQ(T_MFSFreeMemoySize(), 1024u);
    T_CleanupMFS();
    ASSERT_EQ(T_StartupMFS(1024, 4096, "awe"), 1);
    EXPECT_EQ(T_MFSFreeMemoySize(), 1024u);
    T_CleanupMFS();
    EXPECT_EQ(T_MFSCheckActive(), 0);
}

// Every kind keeps the bytes of a block while it is unmapped and mapped again.
TEST_F(Store, EveryKindKeepsBlocksAcrossRemapping) {
    for (uint32_t kind : {QAV_MFS_HEAP, QAV_MFS_PAGES, QAV_MFS_FILE_MAPPING}) {
        ASSERT_EQ(T_MFSStartup(2048, 65536, path("backing").c_str(), kind), 1);
        const auto bytes = pattern(5 * 65536 + 123, kind);
        const std::string name = path("kind" + std::to_string(kind));
        tagMFSFILE* f = T_MFSCreateFile(name.c_str());
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(T_MFSWriteFile(f, bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
        std::vector<unsigned char> back(bytes.size());
        for (uint64_t at : {uint64_t{3 * 65536 + 5}, uint64_t{0}, uint64_t{65535}}) {
            ASSERT_EQ(T_MFSSeekFile(f, at), 1);
            ASSERT_EQ(T_MFSReadFile(f, back.data(), static_cast<uint32_t>(bytes.size() - at)),
                      bytes.size() - at);
            EXPECT_EQ(std::memcmp(back.data(), bytes.data() + at, bytes.size() - at), 0) << kind << " " << at;
        }
        ASSERT_EQ(T_MFSCloseFile(f), 1);
        // Clean-up saves it first.
        ASSERT_EQ(T_MFSCleanup(), 1);
        EXPECT_EQ(read("kind" + std::to_string(kind)), mfstest::as_text(bytes));
    }
}

TEST_F(Store, CleanupWaitsUntilOpenFilesAreClosed) {
    ASSERT_EQ(T_MFSStartup(1024, 4096, nullptr, QAV_MFS_HEAP), 1);
    tagMFSFILE* f = T_MFSCreateFile(path("open.dat").c_str());
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(T_MFSWriteFile(f, "0123456789", 10), 10u);
    std::atomic<bool> done{false};
    std::thread cleaner([&] {
        T_MFSCleanup();
        done = true;
    });
    // While the file is open the saver cannot finish, so neither can clean-up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(T_MFSWriteFile(f, "abc", 3), 3u);
    EXPECT_EQ(T_MFSCloseFile(f), 1);
    EXPECT_TRUE(wait_until([&] { return done.load(); }));
    cleaner.join();
    EXPECT_EQ(T_MFSCheckActive(), 0);
    EXPECT_EQ(read("open.dat"), "0123456789abc");
}

// A process killed with its memory files open loses their memory content, and only that: the
// part of a spilled file that went to disk is there, the backing file has no name left, and the
// next start-up on the same backing path and directory works as on a fresh one.
TEST_F(Store, KilledProcessLeavesACleanStartForTheNext) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const std::string helper = std::string(QAV_TEST_HELPER_DIR) + "/mfs_crash_helper";
    const std::string dir = path("");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(helper.c_str(), helper.c_str(), dir.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    char line[16] = {};
    ssize_t got = 0;
    while (got < 6) {
        const ssize_t n = ::read(out[0], line + got, 6 - got);
        if (n <= 0) break;
        got += n;
    }
    close(out[0]);
    ASSERT_EQ(std::string(line, got), "ready\n");
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    EXPECT_FALSE(exists("backing"));
    // The small file lived in memory only: its disk name is the empty stand-in.
    EXPECT_TRUE(exists("small.dat"));
    EXPECT_EQ(read("small.dat"), "");
    // The spilled file's disk copy holds every block written before the spill.
    const auto expect = pattern(256 * 1024 + 100 * 1024, 0);
    const std::string spilled = read("spill.dat");
    ASSERT_GE(spilled.size(), 256u * 1024);
    EXPECT_EQ(std::memcmp(spilled.data(), expect.data(), spilled.size()), 0);

    ASSERT_EQ(T_MFSStartup(256, 65536, path("backing").c_str(), QAV_MFS_FILE_MAPPING), 1);
    EXPECT_EQ(T_MFSFreeMemoySize(), 256u);
    tagHTFILE* f = T_CreateFile(path("small.dat").c_str(), 0, 1, __FILE__, __LINE__);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(T_WriteFile(f, "again", 5), 5u);
    EXPECT_EQ(T_CloseFile(f), 1);
    EXPECT_EQ(T_MFSCleanup(), 1);
    EXPECT_EQ(read("small.dat"), "again");
    EXPECT_FALSE(exists("backing"));
}

}  // namespace
