// Cache control on real files and command capture with real commands.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qavkit.h"
#include "temp_tree.h"

namespace {

// A pattern whose byte at offset i is known: a mismatch shows where a read went wrong.
std::string pattern(size_t n) {
    // The term i * 7 alone repeats every 256 bytes, so a read that is off by 256 would go
    // unnoticed. Adding i / 251 shifts the later blocks: offset 0 gives 0, while offset 256 gives
    // 1792 + 1, which is 1 after the mask.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

// Reads from the current position, not from the start of the file. Any count below the chunk size
// ends the loop, so a file of exactly 8192 bytes takes a second read that returns 0.
std::string read_all(tagHTFILE* f) {
    std::string out;
    char chunk[8192];
    for (;;) {
        const uint32_t n = T_ReadFile(f, chunk, sizeof chunk, 0);
        out.append(chunk, n);
        if (n < sizeof chunk) break;
    }
    return out;
}

uint64_t offset_of(tagHTFILE* f) {
    // Starts at a value no test file can have as its offset, so a call that fails without storing
    // anything is not mistaken for position 0.
    uint64_t at = ~0ull;
    T_GetFileOffset(f, &at);
    return at;
}

// Reads the file as name, number and unit triples and converts KiB to MiB. It returns 0 when the
// entry is not found, which makes the caller skip its test rather than risk the large allocation.
uint64_t available_mb() {
    std::ifstream in("/proc/meminfo");
    std::string name;
    uint64_t kb = 0;
    std::string unit;
    while (in >> name >> kb >> unit)
        if (name == "MemAvailable:") return kb >> 10;
    return 0;
}

class FilecacheTest : public tree::TempTree {
  protected:
    void SetUp() override {
        TempTree::SetUp();
        // An inherited COMSPEC must not influence the command tests, so it is removed before each
        // test body runs.
        unsetenv("COMSPEC");
    }
    // The caller owns the handle and has to close it with T_CloseFile. The file and line passed on
    // are those of this helper, not of the calling test.
    tagHTFILE* open_read(const std::string& relative) {
        return T_OpenFile(path(relative).c_str(), 1, 0, __FILE__, __LINE__);
    }
    void make_sparse(const std::string& relative, off_t size) {
        write(relative, "");
        // Extending the empty file leaves a hole that reads as zero bytes and needs almost no disk
        // space. The assertion returns from this helper alone; the calling test goes on.
        ASSERT_EQ(truncate(path(relative).c_str(), size), 0);
    }
};

// ---- resizing ----

TEST_F(FilecacheTest, ResizingAReadCacheKeepsThePosition) {
    const std::string content = pattern(300000);
    write("data", content);
    tagHTFILE* f = open_read("data");
    ASSERT_NE(f, nullptr);
    std::string got(1000, '\0');
    ASSERT_EQ(T_ReadFile(f, got.data(), 1000, 1), 1000u);
    // The handle may already have read past byte 1000 into its cache, so the resize has to keep
    // the caller's logical position and not the position of the underlying descriptor.
    ASSERT_EQ(T_SetFileCache(f, 1u << 20), 1);
    EXPECT_EQ(offset_of(f), 1000u);
    std::string more(5000, '\0');
    ASSERT_EQ(T_ReadFile(f, more.data(), 5000, 1), 5000u);
    EXPECT_EQ(more, content.substr(1000, 5000));
    // The position is now 1000 + 5000 = 6000. The new cache of 512 bytes is far smaller than the
    // unread rest of the file, so the bytes after 6000 have to be fetched again or kept without a
    // gap.
    ASSERT_EQ(T_SetFileCache(f, 512), 1);
    EXPECT_EQ(offset_of(f), 6000u);
    EXPECT_EQ(read_all(f), content.substr(6000));
    // Backward reading goes on working with the small cache.
    ASSERT_EQ(T_SeekFile(f, 100), 1);
    // Byte 100 of the pattern is 700 & 0xFF = 188, which is negative where char is signed. The
    // cast makes it comparable with the returned value.
    EXPECT_EQ(T_ReadFileChar(f), static_cast<unsigned char>(content[100]));
    T_CloseFile(f);
}

TEST_F(FilecacheTest, ResizingAWriteBufferKeepsPendingBytes) {
    tagHTFILE* f = T_CreateFile(path("out").c_str(), 0, 0, __FILE__, __LINE__);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(T_WriteFile(f, "first ", 6), 6u);
    // The six bytes written before may still be in memory here. The comparison after the close
    // shows that the resize neither dropped them nor wrote them twice.
    ASSERT_EQ(T_SetFileCache(f, 1u << 20), 1);
    ASSERT_EQ(T_WriteFile(f, "second ", 7), 7u);
    // A smaller size leaves a writable handle's buffer as it is.
    ASSERT_EQ(T_SetFileCache(f, 16), 1);
    const std::string big = pattern(100000);
    // Writes 100000 bytes in one call behind 13 short ones, so the order of buffered and large
    // writes is checked as well.
    ASSERT_EQ(T_WriteFile(f, big.data(), static_cast<uint32_t>(big.size())), big.size());
    ASSERT_EQ(T_CloseFile(f), 1);
    EXPECT_EQ(read("out"), "first second " + big);
}

TEST_F(FilecacheTest, ResizeBeyondTheMemoryLimitFails) {
    tagHTFILE* f = T_CreateFile(path("out").c_str(), 0, 0, __FILE__, __LINE__);
    ASSERT_NE(f, nullptr);
    T_ClearError();
    // A writable handle may have at most 1 GiB (less on a small machine).
    EXPECT_EQ(T_SetFileCache(f, 0xFFFFFFFFu), 0);
    // The error was cleared before the call, so this code can come from the refused resize alone.
    EXPECT_EQ(T_GetLastError(), 17915u);
    // A refused resize must leave the old buffer in working order, so the handle still accepts
    // data and writes it out at the close.
    ASSERT_EQ(T_WriteFile(f, "ok", 2), 2u);
    T_CloseFile(f);
    EXPECT_EQ(read("out"), "ok");
    T_ClearError();
    EXPECT_EQ(T_SetFileCache(nullptr, 10), 0);
    EXPECT_EQ(T_GetLastError(), 17400u);
}

TEST_F(FilecacheTest, ReadCacheGrowsNoFurtherThanTheFile) {
    const std::string content = pattern(70000);
    write("data", content);
    tagHTFILE* f = open_read("data");
    ASSERT_NE(f, nullptr);
    // 64 MiB asked, the file's 70000 bytes given: the whole file fits and reads correctly.
    ASSERT_EQ(T_SetFileCache(f, 64u << 20), 1);
    EXPECT_EQ(read_all(f), content);
    T_CloseFile(f);
}

// ---- whole-file loads ----

struct Progress {
    // One entry for each progress call: the percentage, then the byte count.
    std::vector<std::pair<uint32_t, uint64_t>> calls;
    int32_t answer = 1;
    size_t answer_from = 0;  // calls before this one answer 1
};

int32_t report(void* data, uint32_t percent, uint64_t bytes) {
    auto* p = static_cast<Progress*>(data);
    // The call is recorded before the answer is chosen. With answer_from = 2 the sizes 1 and 2
    // answer 1 and size 3 gives the configured answer; with the default 0 the first call gives it
    // already.
    p->calls.emplace_back(percent, bytes);
    return p->calls.size() > p->answer_from ? p->answer : 1;
}

TEST_F(FilecacheTest, WholeFileLoadHoldsTheFile) {
    const std::string content = pattern(300000);
    write("data", content);
    tagHTFILE* f = open_read("data");
    ASSERT_NE(f, nullptr);
    Progress p;
    ASSERT_EQ(T_TryCacheFile(f, 0, report, &p), 1);
    // The load of 300000 bytes is reported once, at its end, with 100 percent and the full size.
    ASSERT_EQ(p.calls.size(), 1u);
    EXPECT_EQ(p.calls[0].first, 100u);
    EXPECT_EQ(p.calls[0].second, content.size());
    // The file changes on disk; the handle holds what it loaded.
    write("data", std::string(content.size(), 'z'));
    // The test does not rely on where the load leaves the position, so it goes back to 0 before
    // comparing.
    ASSERT_EQ(T_SeekFile(f, 0), 1);
    EXPECT_EQ(read_all(f), content);
    T_CloseFile(f);
}

TEST_F(FilecacheTest, TooLargeForTheLimitIsReadThrough) {
    const std::string content = pattern(3u << 20);
    write("data", content);
    tagHTFILE* f = open_read("data");
    ASSERT_NE(f, nullptr);
    Progress p;
    // 1 MiB allowed, 3 MiB file: read through once, the position back at 0.
    EXPECT_EQ(T_TryCacheFile(f, 1, report, &p), 0);
    ASSERT_EQ(p.calls.size(), 1u);
    EXPECT_EQ(p.calls[0].first, 100u);
    EXPECT_EQ(p.calls[0].second, content.size());
    EXPECT_EQ(offset_of(f), 0u);
    EXPECT_EQ(read_all(f), content);
    T_CloseFile(f);
    // A writable handle is never loaded.
    tagHTFILE* w = T_CreateFile(path("w").c_str(), 0, 0, __FILE__, __LINE__);
    ASSERT_NE(w, nullptr);
    // A refusal gives 0 as well, the same result as a file that was read through without being
    // kept.
    EXPECT_EQ(T_TryCacheFile(w, 0, nullptr, nullptr), 0);
    T_CloseFile(w);
}

TEST_F(FilecacheTest, ReadThroughReportsEachChunkAndStops) {
    make_sparse("big", 40 << 20);
    struct Case {
        int32_t answer;
        // The number of progress calls expected for the answer: 1 lets the reading run to its end,
        // while 0 and -1 both stop it after the first report.
        size_t calls;
    } cases[] = {{1, 3}, {0, 1}, {-1, 1}};
    for (const Case& c : cases) {
        tagHTFILE* f = open_read("big");
        ASSERT_NE(f, nullptr);
        Progress p;
        p.answer = c.answer;
        EXPECT_EQ(T_TryCacheFile(f, 1, report, &p), 0) << c.answer;
        ASSERT_EQ(p.calls.size(), c.calls) << c.answer;
        // The file is read in steps of 16 MiB, so the reports come at 16, 32 and 40 MiB of 40,
        // which is 40, 80 and 100 percent.
        EXPECT_EQ(p.calls[0], std::make_pair(40u, uint64_t{16} << 20));
        if (c.answer == 1) {
            EXPECT_EQ(p.calls[1], std::make_pair(80u, uint64_t{32} << 20));
            EXPECT_EQ(p.calls[2], std::make_pair(100u, uint64_t{40} << 20));
        }
        // The position returns to 0 even when the reading was stopped at 16 MiB.
        EXPECT_EQ(offset_of(f), 0u);
        EXPECT_EQ(T_ReadFileChar(f), 0);
        T_CloseFile(f);
    }
}

TEST_F(FilecacheTest, WholeFileLoadThatProgressStopsOrFails) {
    if (available_mb() < 1024) GTEST_SKIP() << "too little memory for a 65 MiB cache";
    // The file is a little longer than 64 MiB, so the first progress report comes while part of it
    // is still unread and the answer can make a difference.
    make_sparse("big", (65 << 20) + 4096);
    {
        tagHTFILE* f = open_read("big");
        ASSERT_NE(f, nullptr);
        Progress p;
        p.answer = -1;
        // A negative answer during a real load is passed on as -1, unlike in the read-through
        // above, where the same answer gives 0.
        EXPECT_EQ(T_TryCacheFile(f, 0, report, &p), -1);
        ASSERT_EQ(p.calls.size(), 1u);
        EXPECT_EQ(p.calls[0].second, uint64_t{64} << 20);
        // 67108864 of 68161536 bytes is 98 percent after integer division. The product with 100
        // exceeds 32 bits, hence the 64-bit operand.
        EXPECT_EQ(p.calls[0].first, static_cast<uint32_t>((uint64_t{64} << 20) * 100 / ((65 << 20) + 4096)));
        T_CloseFile(f);
    }
    {
        tagHTFILE* f = open_read("big");
        ASSERT_NE(f, nullptr);
        Progress p;
        p.answer = 0;
        // A stop keeps what was loaded so far: the load still succeeds.
        EXPECT_EQ(T_TryCacheFile(f, 0, report, &p), 1);
        EXPECT_EQ(p.calls.size(), 1u);
        ASSERT_EQ(T_SeekFile(f, 0), 1);
        EXPECT_EQ(T_ReadFileChar(f), 0);
        T_CloseFile(f);
    }
}

// ---- backward fills ----

TEST_F(FilecacheTest, BackwardFillEndsSizeBytesAfterTheOffset) {
    const std::string content = pattern(100000);
    write("data", content);
    tagHTFILE* f = open_read("data");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(T_SetFileCache(f, 8192), 1);
    ASSERT_EQ(T_BackcacheFile(f, 50000, 1000), 1);
    // The cache holds [50000 - (8192 - 1000), 51000), the position at its start.
    const uint64_t start = 50000 - (8192 - 1000);
    EXPECT_EQ(offset_of(f), start);
    // What the fill read is served from the handle even after the file changed on disk.
    write("data", std::string(content.size(), 'z'));
    std::string got(8192, '\0');
    ASSERT_EQ(T_ReadFile(f, got.data(), 4000, 1), 4000u);
    EXPECT_EQ(got.substr(0, 4000), content.substr(start, 4000));
    // Reads 49990 to 50010, across the requested offset but below the end of the cache at 51000.
    // Bytes taken from the changed file would be 'z'.
    ASSERT_EQ(T_SeekFile(f, 49990), 1);
    ASSERT_EQ(T_ReadFile(f, got.data(), 20, 1), 20u);
    EXPECT_EQ(got.substr(0, 20), content.substr(49990, 20));
    T_CloseFile(f);
}

TEST_F(FilecacheTest, BackwardFillThatHasNothingToDo) {
    const std::string content = pattern(100000);
    write("data", content);
    tagHTFILE* f = open_read("data");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(T_SeekFile(f, 30000), 1);
    // Each of these requests succeeds and leaves the position at 30000: offset 0, an empty size, a
    // range before the position and one that starts right at it.
    const struct {
        uint64_t offset;
        uint32_t size;
    } none[] = {{0, 100}, {20000, 0}, {20000, 4000}, {30000, 100}};
    for (const auto& c : none) {
        EXPECT_EQ(T_BackcacheFile(f, c.offset, c.size), 1);
        EXPECT_EQ(offset_of(f), 30000u);
    }
    EXPECT_EQ(T_BackcacheFile(f, ~0ull, 100), 0);
    T_ClearError();
    EXPECT_EQ(T_BackcacheFile(nullptr, 10, 10), 0);
    EXPECT_EQ(T_GetLastError(), 17400u);
    T_CloseFile(f);
}

// ---- command capture ----

std::string output_name(const char* name) {
    // The capture file is named after the command and the calling thread. The name is relative, so
    // the tests first change into their own folder, where exists() and read() look for it.
    return std::string(name) + "_" + std::to_string(T_GetCurrentThreadID()) + ".out";
}

TEST_F(FilecacheTest, CapturesTheOutputOfRealCommands) {
    ASSERT_EQ(chdir(root_.c_str()), 0);
    // The arguments are interpreted by a shell: unquoted spaces collapse, quoted ones stay, and a
    // pipe works. Error output is not captured, and neither a nonzero exit status nor an unknown
    // program makes the call fail; the file is then just short or empty.
    const struct {
        const char* command;
        const char* arguments;
        const char* output;
    } cases[] = {
        {"echo", "hello   \"two  spaces\"", "hello two  spaces\n"},
        {"/bin/echo", nullptr, "\n"},
        {"printf", "'%s\\n' a b c | wc -l", "3\n"},
        {"sh", "-c 'echo out; echo err >&2; exit 3'", "out\n"},
        {"true", nullptr, ""},
        {"false", "", ""},
        {"ls", "/no/such/directory", ""},
        {"no-such-program-here", "x", ""},
    };
    for (const auto& c : cases) {
        tagHTFILE* f = T_GetStdoutFile(c.command, c.arguments, 1, __FILE__, __LINE__);
        ASSERT_NE(f, nullptr) << c.command << ": " << tree::prompt();
        EXPECT_EQ(read_all(f), c.output) << c.command;
        const char* base = std::strrchr(c.command, '/');
        std::string name = base != nullptr ? base + 1 : c.command;
        // The file name drops the directory and ends before the first hyphen: /bin/echo gives
        // "echo" and no-such-program-here gives "no". Without a hyphen, find returns npos and the
        // whole name stays.
        name = name.substr(0, name.find('-'));
        EXPECT_TRUE(exists(output_name(name.c_str()))) << c.command;
        T_CloseFile(f);
        EXPECT_FALSE(exists(output_name(name.c_str()))) << c.command << ": auto-delete";
    }
}

TEST_F(FilecacheTest, OutputStaysWithoutAutoDelete) {
    ASSERT_EQ(chdir(root_.c_str()), 0);
    // A 0 as the third argument keeps the file after the close, so it can be read by name.
    tagHTFILE* f = T_GetStdoutFile("echo", "kept", 0, __FILE__, __LINE__);
    ASSERT_NE(f, nullptr);
    T_CloseFile(f);
    EXPECT_EQ(read(output_name("echo")), "kept\n");
    // A second run replaces the file of the first.
    f = T_GetStdoutFile("echo", "again", 0, __FILE__, __LINE__);
    ASSERT_NE(f, nullptr);
    T_CloseFile(f);
    EXPECT_EQ(read(output_name("echo")), "again\n");
}

TEST_F(FilecacheTest, ADirectoryNameIsNeverReadByTheShell) {
    // If the shell expanded this directory name, the backticks would create a file called pwned.
    // The quotes would also break a command line that was quoted carelessly.
    const std::string odd = "it's $HOME `touch pwned` \"q\"";
    mkdirs(odd);
    ASSERT_EQ(chdir(path(odd).c_str()), 0);
    for (const char* arguments : {"plain", "piped | cat"}) {
        tagHTFILE* f = T_GetStdoutFile("echo", arguments, 0, __FILE__, __LINE__);
        ASSERT_NE(f, nullptr) << arguments << ": " << tree::prompt();
        // Both arguments begin with a word of five letters, and that word is what echo prints,
        // with or without the pipe.
        EXPECT_EQ(read_all(f), std::string(arguments).substr(0, 5) + "\n");
        T_CloseFile(f);
        EXPECT_TRUE(exists(odd + "/" + output_name("echo")));
    }
    EXPECT_FALSE(exists(odd + "/pwned"));
    EXPECT_FALSE(exists("pwned"));
}

TEST_F(FilecacheTest, ThreadsCaptureIntoTheirOwnFiles) {
    // The working directory belongs to the whole process, so it is set once before the threads
    // start.
    ASSERT_EQ(chdir(root_.c_str()), 0);
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round) {
                // The words differ between threads and rounds, such as 203 for thread 2 in round
                // 3, so output that ended up in the wrong file would not compare equal.
                const std::string word = std::to_string(i * 100 + round);
                tagHTFILE* f = T_GetStdoutFile("echo", word.c_str(), 1, __FILE__, __LINE__);
                if (f == nullptr) continue;
                if (read_all(f) == word + "\n") ++right;
                T_CloseFile(f);
            }
        });
    }
    for (auto& t : threads) t.join();
    // Four threads with five rounds each. A null handle or a wrong text leaves the count below 20,
    // so the threads need no assertions of their own.
    EXPECT_EQ(right.load(), 20);
}

TEST_F(FilecacheTest, CaptureRejectsBadCommands) {
    ASSERT_EQ(chdir(root_.c_str()), 0);
    T_ClearError();
    EXPECT_EQ(T_GetStdoutFile(nullptr, nullptr, 1, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(T_GetLastError(), 17400u);
    T_ClearError();
    EXPECT_EQ(T_GetStdoutFile("", "x", 1, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(T_GetLastError(), 17400u);
    // An argument text of 256 characters is refused with the same code as a missing or empty
    // command.
    const std::string long_arguments(256, 'a');
    T_ClearError();
    EXPECT_EQ(T_GetStdoutFile("echo", long_arguments.c_str(), 1, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(T_GetLastError(), 17400u);
    EXPECT_NE(tree::prompt().find("echo"), std::string::npos) << tree::prompt();
}

}  // namespace
