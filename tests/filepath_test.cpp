// The buffered file handle on real files: every mode, the cache and write buffer across their
// boundaries in both directions (checked against a model of the file), backward reading, seeks
// inside the cache, truncation and cut on close, auto-delete, the names, bad input, and a full
// disk on a small tmpfs with and without the rewrite hook.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qavkit.h"
#include "temp_tree.h"

namespace {

using tree::prompt;
using tree::TempTree;

#define HERE __FILE__, __LINE__

bool prompt_has(const std::string& part) { return prompt().find(part) != std::string::npos; }

std::string pattern_bytes(size_t n, uint32_t seed = 7) {
    std::string s(n, '\0');
    std::mt19937 gen(seed);
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

class Handle : public TempTree {
  protected:
    std::string name(const char* relative = "f.bin") const { return path(relative); }
};

// ---- creators and modes ----

TEST_F(Handle, CreatorsAcceptTheirModes) {
    for (uint32_t mode = 0; mode <= 6; ++mode) {
        SCOPED_TRACE(mode);
        const bool writing = mode == 0 || mode == 2 || mode == 5;
        tagHTFILE* c = T_CreateFile(name().c_str(), mode, 0, HERE);
        EXPECT_EQ(c != nullptr, writing);
        if (c == nullptr) {
            EXPECT_EQ(T_GetLastError(), 17400u);
            EXPECT_TRUE(prompt_has("#2"));
        } else {
            EXPECT_EQ(T_WriteFile(c, "abc", 3), 3u);
            EXPECT_EQ(T_CloseFile(c), 1);
        }
        tagHTFILE* a = T_AppendFile(name().c_str(), mode | 0x10000, 0, HERE);
        EXPECT_EQ(a != nullptr, writing);
        if (a == nullptr) {
            EXPECT_TRUE(prompt_has("#3"));
        } else {
            EXPECT_EQ(T_CloseFile(a), 1);
        }
        tagHTFILE* o = T_OpenFile(name().c_str(), mode, 0, HERE);
        EXPECT_EQ(o != nullptr, mode <= 5);
        if (o == nullptr) {
            EXPECT_TRUE(prompt_has("#4"));
            continue;
        }
        char buf[4] = {};
        EXPECT_EQ(T_ReadFile(o, buf, 3, 1), 3u);
        EXPECT_STREQ(buf, "abc");
        // The read-only modes refuse writes and truncation.
        const bool read_only = mode == 1 || mode == 3 || mode == 4;
        EXPECT_EQ(T_WriteFile(o, "x", 1), read_only ? 0u : 1u);
        if (read_only) {
            EXPECT_EQ(T_GetLastError(), 17406u);
            EXPECT_EQ(T_FileError(o), 1);
            EXPECT_EQ(T_TruncateFile(o, 0, 1), 0);
            EXPECT_EQ(T_FlushFile(o, 1), 1);
        }
        EXPECT_EQ(T_CloseFile(o), 1);
    }
}

TEST_F(Handle, CreateEmptiesOpenKeepsAppendAdds) {
    write("f.bin", "old content");
    tagHTFILE* f = T_CreateFile(name().c_str(), 0, 0, HERE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read("f.bin"), "");
    EXPECT_EQ(T_WriteFileLine(f, "one"), 4u);
    EXPECT_EQ(T_CloseFile(f), 1);

    f = T_AppendFile(name().c_str(), 0, 0, HERE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(T_EndOfFile(f), 1);
    EXPECT_EQ(T_WriteFileLine(f, "two"), 4u);
    // Every write of an appending handle goes to the end, wherever it was sought.
    EXPECT_EQ(T_SeekFile(f, 0), 1);
    EXPECT_EQ(T_WriteFileLine(f, "three"), 6u);
    EXPECT_EQ(T_CloseFile(f), 1);
    EXPECT_EQ(read("f.bin"), "one\ntwo\nthree\n");

    f = T_AppendFile(name("new.bin").c_str(), 2, 0, HERE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(T_WriteFileChar(f, 'z'), 1);
    EXPECT_EQ(T_CloseFile(f), 1);
    EXPECT_EQ(read("new.bin"), "z");
}

TEST_F(Handle, FailedCreatorsLeaveNothingBehind) {
    // Missing file, missing directory, a directory, bad names: nothing is created or removed.
    EXPECT_EQ(T_OpenFile(name("missing").c_str(), 0, 0, HERE), nullptr);
    EXPECT_EQ(T_GetLastError(), 2u);
    EXPECT_TRUE(prompt_has(name("missing"))) << prompt();
    EXPECT_FALSE(exists("missing"));
    EXPECT_EQ(T_CreateFile(name("no/such").c_str(), 0, 0, HERE), nullptr);
    EXPECT_EQ(T_GetLastError(), 3u);
    EXPECT_EQ(T_AppendFile(name("no/such").c_str(), 0, 0, HERE), nullptr);
    EXPECT_EQ(T_GetLastError(), 3u);
    mkdirs("dir");
    write("dir/inside", "i");
    EXPECT_EQ(T_CreateFile(name("dir").c_str(), 0, 0, HERE), nullptr);
    EXPECT_EQ(T_GetLastError(), 5u);
    EXPECT_EQ(T_OpenFile(name("dir").c_str(), 1, 0, HERE), nullptr);
    EXPECT_EQ(T_GetLastError(), 5u);
    EXPECT_EQ(read("dir/inside"), "i");

    for (const char* bad : {"C:\\f.txt", "\\\\host\\share\\f", "\\\\?\\f"}) {
        EXPECT_EQ(T_CreateFile(bad, 0, 0, HERE), nullptr) << bad;
        EXPECT_NE(T_GetLastError(), 0u);
        EXPECT_EQ(T_OpenFile(bad, 0, 0, HERE), nullptr) << bad;
    }
    EXPECT_EQ(T_CreateFile("", 0, 0, HERE), nullptr);
    EXPECT_EQ(T_GetLastError(), 17400u);
    EXPECT_TRUE(prompt_has("#1"));
    EXPECT_EQ(T_OpenFile("", 1, 0, HERE), nullptr);
    EXPECT_TRUE(prompt_has("#1"));
    EXPECT_EQ(T_CreateFile(nullptr, 0, 0, HERE), nullptr);
    EXPECT_TRUE(prompt_has("#2"));
    EXPECT_EQ(T_OpenFile(nullptr, 0, 0, HERE), nullptr);
    EXPECT_TRUE(prompt_has("#4"));
    EXPECT_EQ(T_AppendFile(nullptr, 0, 0, HERE), nullptr);
    EXPECT_TRUE(prompt_has("#3"));
    std::string beyond = root_;
    while (beyond.size() <= PATH_MAX) beyond += "/nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn";
    EXPECT_EQ(T_CreateFile(beyond.c_str(), 0, 0, HERE), nullptr);
    EXPECT_EQ(T_GetLastError(), 206u);
    EXPECT_EQ(T_AppendFile(beyond.c_str(), 0, 0, HERE), nullptr);
    EXPECT_EQ(T_GetLastError(), 206u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_), {}), 1);
}

TEST_F(Handle, OpeningAnUnwritableFileForWritingKeepsIt) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root: permissions do not stop an open";
    write("ro", "keep me");
    ASSERT_EQ(chmod(path("ro").c_str(), 0444), 0);
    EXPECT_EQ(T_CreateFile(name("ro").c_str(), 0, 0, HERE), nullptr);
    EXPECT_EQ(T_GetLastError(), 5u);
    EXPECT_EQ(read("ro"), "keep me");
}

// ---- the buffer and the cache ----

TEST_F(Handle, PendingByteIsWrittenBeforeASeek) {
    tagHTFILE* f = T_CreateFile(name().c_str(), 0, 0, HERE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(T_WriteFileChar(f, 'Q'), 1);
    EXPECT_EQ(T_SeekFileBack(f, 1), 1);
    EXPECT_EQ(T_ReadFileChar(f), 'Q');
    EXPECT_EQ(T_ReadFileChar(f), -1);
    EXPECT_EQ(T_EndOfFile(f), 1);
    EXPECT_EQ(T_CloseFile(f), 1);
}

TEST_F(Handle, WriteAfterReadGoesToTheLogicalOffset) {
    write("f.bin", "0123456789");
    tagHTFILE* f = T_OpenFile(name().c_str(), 0, 0, HERE);
    ASSERT_NE(f, nullptr);
    char two[2];
    EXPECT_EQ(T_ReadFile(f, two, 2, 1), 2u);  // the cache now holds the whole file
    EXPECT_EQ(T_WriteFile(f, "ab", 2), 2u);
    uint64_t at = 0;
    EXPECT_EQ(T_GetFileOffset(f, &at), 1);
    EXPECT_EQ(at, 4u);
    EXPECT_EQ(T_ReadFileChar(f), '4');
    EXPECT_EQ(T_CloseFile(f), 1);
    EXPECT_EQ(read("f.bin"), "01ab456789");
}

TEST_F(Handle, LineWriters) {
    tagHTFILE* f = T_CreateFile(name().c_str(), 0, 0, HERE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(T_WriteFileLineEx(f, "a\nb", 0), 4u);
    EXPECT_EQ(T_WriteFileLineEx(f, "a\nb", 1), 6u);
    EXPECT_EQ(T_WriteFileLineEx(f, "", 0), 2u);
    EXPECT_EQ(T_WriteFileLineEx(f, "x\r\ny", 0), 4u);
    EXPECT_EQ(T_WriteFileLine(f, "plain"), 6u);
    EXPECT_EQ(T_WriteFileLine(f, ""), 1u);
    EXPECT_EQ(T_CloseFile(f), 1);
    EXPECT_EQ(read("f.bin"), "a\r\nba\r\nb\r\n\r\nx\r\nyplain\n\n");
}

TEST_F(Handle, ShortReadsAndTheEndOfTheFile) {
    write("f.bin", "0123456789");
    tagHTFILE* f = T_OpenFile(name().c_str(), 1, 0, HERE);
    ASSERT_NE(f, nullptr);
    char buf[16];
    EXPECT_EQ(T_SeekFile(f, 6), 1);
    EXPECT_EQ(T_EndOfFile(f), 0);
    EXPECT_EQ(T_ReadFile(f, buf, 10, 0), 4u);
    EXPECT_EQ(T_EndOfFile(f), 1);
    EXPECT_EQ(T_SeekFile(f, 6), 1);
    EXPECT_EQ(T_EndOfFile(f), 0);
    EXPECT_EQ(T_ReadFile(f, buf, 10, 1), 0u);
    EXPECT_EQ(T_GetLastError(), 17404u);
    EXPECT_EQ(T_FileError(f), 1);
    EXPECT_EQ(T_ReadFile(f, buf, 10, 1), 0u);
    EXPECT_EQ(T_GetLastError(), 17903u);
    EXPECT_TRUE(prompt_has(name())) << prompt();
    EXPECT_EQ(T_SeekFileEnd(f), 1);
    EXPECT_EQ(T_EndOfFile(f), 1);
    EXPECT_EQ(T_ReadFileChar(f), -1);
    EXPECT_EQ(T_SeekFile(f, 0), 1);
    EXPECT_EQ(T_ReadFile(f, buf, 10, 1), 10u);
    EXPECT_EQ(T_FileError(f), 0);
    EXPECT_EQ(T_CloseFile(f), 1);
}

TEST_F(Handle, OffsetsAndOverflow) {
    tagHTFILE* f = T_CreateFile(name().c_str(), 0, 0, HERE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(T_SeekFile(f, 0xFFFFFFFFFFFFFFFFull), 0);
    EXPECT_EQ(T_GetLastError(), 17407u);
    EXPECT_EQ(T_FileError(f), 1);
    EXPECT_EQ(T_SeekFileFore(f, 0xFFFFFFFFFFFFFFFFull), 0);
    EXPECT_EQ(T_GetLastError(), 17407u);
    EXPECT_EQ(T_SeekFile(f, 0x80000000u), 1);
    uint32_t low = 5;
    EXPECT_EQ(T_GetFileOffsetEx(f, &low, 0), 0);
    EXPECT_EQ(low, 0u);
    EXPECT_EQ(T_GetLastError(), 17407u);
    EXPECT_EQ(T_GetFileOffsetEx(f, &low, 0xFFFFFFFFu), 1);
    EXPECT_EQ(low, 0x80000000u);
    EXPECT_EQ(T_GetFileOffsetEx(f, &low, 0x80000000u), 1);
    EXPECT_EQ(T_GetFileOffsetEx(f, &low, 0x7FFFFFFFu), 0);
    EXPECT_EQ(T_SeekFileFore(f, 16), 1);
    EXPECT_EQ(T_SeekFileBack(f, 0x80000010ull + 100), 1);
    uint64_t at = 9;
    EXPECT_EQ(T_GetFileOffset(f, &at), 1);
    EXPECT_EQ(at, 0u);
    EXPECT_EQ(T_GetFileOffset(f, nullptr), 1);
    // Beyond what the system can reach.
    EXPECT_EQ(T_SeekFile(f, 0x8000000000000000ull), 0);
    EXPECT_EQ(T_CloseFile(f), 1);
}

// A model of the file checks every result of a long random mix of operations whose sizes sit on
// both sides of the cache and buffer boundaries.
TEST_F(Handle, RandomTransfersMatchAModel) {
    const size_t sizes[] = {1, 2, 7, 100, 2047, 2048, 2049, 4095, 4096, 4097, 6000, 9000};
    for (uint32_t policy_case = 0; policy_case < 3; ++policy_case) {
        SCOPED_TRACE(policy_case);
        std::string model = pattern_bytes(50000, policy_case);
        write("m.bin", model);
        tagHTFILE* f = T_OpenFile(name("m.bin").c_str(), policy_case == 1 ? 2 : 0, 0, HERE);
        ASSERT_NE(f, nullptr);
        if (policy_case == 1) T_SwicthReadCache(f, -1);
        if (policy_case == 2) T_SwicthReadCache(f, 0);
        std::mt19937 gen(42 + policy_case);
        uint64_t pos = 0;
        std::vector<char> buf(10000);
        for (int step = 0; step < 4000; ++step) {
            const size_t n = sizes[gen() % std::size(sizes)];
            switch (gen() % 8) {
                case 0:
                case 1:
                case 2: {
                    const uint32_t got = T_ReadFile(f, buf.data(), static_cast<uint32_t>(n), 0);
                    const size_t want = pos >= model.size() ? 0 : std::min(n, model.size() - pos);
                    ASSERT_EQ(got, want) << "step " << step;
                    ASSERT_EQ(std::memcmp(buf.data(), model.data() + pos, want), 0) << "step " << step;
                    pos += want;
                    break;
                }
                case 3: {
                    const std::string data = pattern_bytes(n, static_cast<uint32_t>(step));
                    ASSERT_EQ(T_WriteFile(f, data.data(), static_cast<uint32_t>(n)), n) << "step " << step;
                    if (pos > model.size()) model.resize(pos, '\0');
                    model.replace(pos, std::min(n, model.size() - pos), data);
                    pos += n;
                    break;
                }
                case 4: {
                    const int32_t c = T_ReadFileChar(f);
                    ASSERT_EQ(c, pos < model.size() ? static_cast<unsigned char>(model[pos]) : -1)
                        << "step " << step;
                    if (pos < model.size()) ++pos;
                    break;
                }
                case 5: {
                    pos = gen() % (model.size() + 10);
                    ASSERT_EQ(T_SeekFile(f, pos), 1);
                    break;
                }
                case 6: {
                    const uint64_t back = gen() % 6000;
                    ASSERT_EQ(T_SeekFileBack(f, back), 1);
                    pos = back >= pos ? 0 : pos - back;
                    break;
                }
                default: {
                    ASSERT_EQ(T_WriteFileChar(f, 'w'), 1);
                    if (pos >= model.size()) model.resize(pos + 1, '\0');
                    model[pos++] = 'w';
                    break;
                }
            }
            uint64_t at = 0;
            ASSERT_EQ(T_GetFileOffset(f, &at), 1);
            ASSERT_EQ(at, pos) << "step " << step;
        }
        ASSERT_EQ(T_CloseFile(f), 1);
        ASSERT_EQ(read("m.bin"), model);
    }
}

TEST_F(Handle, SequentialPiecesAcrossTheBuffer) {
    const std::string data = pattern_bytes(300000);
    for (size_t piece : {1u, 3u, 2048u, 2049u, 4096u, 5000u, 65536u}) {
        SCOPED_TRACE(piece);
        tagHTFILE* w = T_CreateFile(name().c_str(), 0, 0, HERE);
        ASSERT_NE(w, nullptr);
        for (size_t at = 0; at < data.size(); at += piece) {
            const size_t n = std::min(piece, data.size() - at);
            ASSERT_EQ(T_WriteFile(w, data.data() + at, static_cast<uint32_t>(n)), n);
        }
        ASSERT_EQ(T_CloseFile(w), 1);
        ASSERT_EQ(read("f.bin"), data);
        tagHTFILE* r = T_OpenFile(name().c_str(), 4, 0, HERE);
        ASSERT_NE(r, nullptr);
        std::string back;
        std::vector<char> buf(piece);
        uint32_t got;
        while ((got = T_ReadFile(r, buf.data(), static_cast<uint32_t>(piece), 0)) > 0)
            back.append(buf.data(), got);
        EXPECT_EQ(T_EndOfFile(r), 1);
        ASSERT_EQ(T_CloseFile(r), 1);
        ASSERT_EQ(back, data);
    }
}

TEST_F(Handle, BackwardReading) {
    const std::string data = pattern_bytes(100000);
    write("f.bin", data);
    tagHTFILE* f = T_OpenFile(name().c_str(), 3, 0, HERE);
    ASSERT_NE(f, nullptr);
    for (size_t step : {100u, 1000u, 4096u}) {
        std::vector<char> buf(step);
        for (size_t end = data.size(); end >= step; end -= step) {
            ASSERT_EQ(T_SeekFile(f, end - step), 1);
            ASSERT_EQ(T_ReadFile(f, buf.data(), static_cast<uint32_t>(step), 1), step);
            ASSERT_EQ(std::memcmp(buf.data(), data.data() + end - step, step), 0) << end;
        }
    }
    EXPECT_EQ(T_CloseFile(f), 1);
}

// What the cache holds is seen by changing the file behind the handle's back: bytes that come
// from the cache keep their old value.
TEST_F(Handle, SeeksInsideTheCacheAndBackwardFillsMakeNoRead) {
    write("f.bin", std::string(100000, 'o'));
    tagHTFILE* f = T_OpenFile(name().c_str(), 1, 0, HERE);
    ASSERT_NE(f, nullptr);
    const int fd = open(path("f.bin").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(T_SeekFile(f, 50000), 1);
    EXPECT_EQ(T_ReadFileChar(f), 'o');  // fills [50000, 54096)
    ASSERT_EQ(pwrite(fd, std::string(100000, 'n').data(), 100000, 0), 100000);
    EXPECT_EQ(T_SeekFile(f, 52000), 1);
    EXPECT_EQ(T_ReadFileChar(f), 'o');
    EXPECT_EQ(T_SeekFile(f, 50000), 1);
    EXPECT_EQ(T_ReadFileChar(f), 'o');
    EXPECT_EQ(T_ReadFileChar(f), 'o');
    EXPECT_EQ(T_SeekFile(f, 54095), 1);
    EXPECT_EQ(T_ReadFileChar(f), 'o');  // the last cached byte
    EXPECT_EQ(T_SeekFile(f, 54096), 1);
    EXPECT_EQ(T_ReadFileChar(f), 'n');  // beyond the cache: read afresh
    // A backward seek fills the cache so that three quarters of it lie before the target.
    ASSERT_EQ(pwrite(fd, std::string(100000, 'p').data(), 100000, 0), 100000);
    EXPECT_EQ(T_SeekFile(f, 40000), 1);
    EXPECT_EQ(T_ReadFileChar(f), 'p');  // cache [40000 - 3072, 40000 + 1024)
    ASSERT_EQ(pwrite(fd, std::string(100000, 'q').data(), 100000, 0), 100000);
    EXPECT_EQ(T_SeekFile(f, 40000 - 3072), 1);
    EXPECT_EQ(T_ReadFileChar(f), 'p');
    EXPECT_EQ(T_SeekFile(f, 40000 + 1023), 1);
    EXPECT_EQ(T_ReadFileChar(f), 'p');
    EXPECT_EQ(T_SeekFile(f, 40000 - 3073), 1);
    EXPECT_EQ(T_ReadFileChar(f), 'q');
    close(fd);
    EXPECT_EQ(T_CloseFile(f), 1);
}

TEST_F(Handle, ReadCachePolicies) {
    write("f.bin", std::string(10000, 'a'));
    const int fd = open(path("f.bin").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    auto paint = [fd](char c) { ASSERT_EQ(pwrite(fd, std::string(10000, c).data(), 10000, 0), 10000); };
    char buf[8];
    // Cache in use: bytes after the first read come from the cache.
    tagHTFILE* f = T_OpenFile(name().c_str(), 1, 0, HERE);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(T_ReadFile(f, buf, 1, 1), 1u);
    paint('b');
    EXPECT_EQ(T_ReadFileChar(f), 'a');
    // Cache off: every read goes to the file.
    T_SwicthReadCache(f, 0);
    EXPECT_EQ(T_SeekFile(f, 5000), 1);
    ASSERT_EQ(T_ReadFile(f, buf, 4, 1), 4u);
    EXPECT_EQ(buf[0], 'b');
    paint('c');
    ASSERT_EQ(T_ReadFile(f, buf, 4, 1), 4u);
    EXPECT_EQ(buf[0], 'c');
    // Bypass after a seek only: the first read is direct, the next fills the cache.
    T_SwicthReadCache(f, -1);
    EXPECT_EQ(T_SeekFile(f, 6000), 1);
    ASSERT_EQ(T_ReadFile(f, buf, 4, 1), 4u);
    EXPECT_EQ(buf[0], 'c');
    ASSERT_EQ(T_ReadFile(f, buf, 4, 1), 4u);
    paint('d');
    ASSERT_EQ(T_ReadFile(f, buf, 4, 1), 4u);
    EXPECT_EQ(buf[0], 'c');
    T_SwicthReadCache(f, 1);
    EXPECT_EQ(T_CloseFile(f), 1);
    close(fd);
}

TEST_F(Handle, TruncateNowAndOnClose) {
    write("f.bin", "0123456789");
    tagHTFILE* f = T_OpenFile(name().c_str(), 0, 0, HERE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(T_TruncateFile(f, 20, 1), 1);  // larger: nothing changes, at the end
    EXPECT_EQ(read("f.bin"), "0123456789");
    uint64_t at = 0;
    T_GetFileOffset(f, &at);
    EXPECT_EQ(at, 10u);
    EXPECT_EQ(T_TruncateFile(f, 4, 1), 1);
    EXPECT_EQ(read("f.bin"), "0123");
    T_GetFileOffset(f, &at);
    EXPECT_EQ(at, 4u);
    EXPECT_EQ(T_WriteFile(f, "45", 2), 2u);
    EXPECT_EQ(T_CloseFile(f), 1);
    EXPECT_EQ(read("f.bin"), "012345");

    // Cut on close, unless the handle was written beyond the cut.
    f = T_OpenFile(name().c_str(), 0, 0, HERE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(T_TruncateFile(f, 2, 0), 1);
    EXPECT_EQ(read("f.bin"), "012345");
    EXPECT_EQ(T_CloseFile(f), 1);
    EXPECT_EQ(read("f.bin"), "01");
    f = T_OpenFile(name().c_str(), 0, 0, HERE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(T_TruncateFile(f, 1, 0), 1);
    EXPECT_EQ(T_WriteFile(f, "abc", 3), 3u);
    EXPECT_EQ(T_CloseFile(f), 1);
    EXPECT_EQ(read("f.bin"), "0abc");
    EXPECT_EQ(T_TruncateFile(nullptr, 0, 1), 1);
}

TEST_F(Handle, AutoDeleteDropsAndRemoves) {
    tagHTFILE* f = T_CreateFile(name().c_str(), 5, 0, HERE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(T_WriteFile(f, "data", 4), 4u);
    T_AutoDeleteFile(f, 1);
    EXPECT_TRUE(exists("f.bin"));
    EXPECT_EQ(T_CloseFile(f), 1);
    EXPECT_FALSE(exists("f.bin"));
    f = T_CreateFile(name().c_str(), 0, 0, HERE);
    ASSERT_NE(f, nullptr);
    T_AutoDeleteFile(f, 1);
    T_AutoDeleteFile(f, 0);
    EXPECT_EQ(T_WriteFile(f, "data", 4), 4u);
    EXPECT_EQ(T_CloseFile(f), 1);
    EXPECT_EQ(read("f.bin"), "data");
}

TEST_F(Handle, FlushMakesBytesVisible) {
    tagHTFILE* f = T_CreateFile(name().c_str(), 0, 0, HERE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(T_WriteFile(f, "abc", 3), 3u);
    EXPECT_EQ(read("f.bin"), "");
    EXPECT_EQ(T_FlushFile(f, 0), 1);
    EXPECT_EQ(read("f.bin"), "abc");
    EXPECT_EQ(T_WriteFile(f, "def", 3), 3u);
    EXPECT_EQ(T_FlushFile(f, 1), 1);
    EXPECT_EQ(read("f.bin"), "abcdef");
    EXPECT_EQ(T_FlushFile(nullptr, 1), 1);
    EXPECT_EQ(T_CloseFile(f), 1);
}

TEST_F(Handle, NamesAndNullHandles) {
    tagHTFILE* f = T_CreateFile((root_ + "/dir.x\\..\\f.tar.gz").c_str(), 0, 0, HERE);
    EXPECT_EQ(f, nullptr);  // dir.x does not exist
    mkdirs("dir.x");
    const std::string full = root_ + "/dir.x\\f.tar.gz";
    f = T_CreateFile(full.c_str(), 0, 0, HERE);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(exists("dir.x/f.tar.gz"));
    EXPECT_EQ(std::string(T_GetFileName(f)), full);
    char* copy = T_DuplicateFileName(f);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::string(copy), full);
    T_MemFree(copy);
    EXPECT_EQ(T_GetFilePathLength(f), static_cast<int32_t>(root_.size() + 7));
    char dir[300];
    T_GetFilePath(f, dir);
    EXPECT_EQ(std::string(dir), root_ + "/dir.x\\");
    EXPECT_EQ(T_GetFileSuffixOffset(f), static_cast<int32_t>(full.size() - 3));
    EXPECT_EQ(T_CloseFile(f), 1);

    EXPECT_EQ(T_CloseFile(nullptr), 1);
    EXPECT_STREQ(T_GetFileName(nullptr), "");
    EXPECT_EQ(T_DuplicateFileName(nullptr), nullptr);
    EXPECT_TRUE(prompt_has("#24"));
    EXPECT_EQ(T_GetFilePathLength(nullptr), 0);
    T_GetFilePath(nullptr, dir);
    EXPECT_STREQ(dir, "");
    EXPECT_EQ(T_GetFileSuffixOffset(nullptr), -1);
    EXPECT_EQ(T_GetFileOpenLimit(), 1024u);
    EXPECT_EQ(T_FileError(nullptr), 0);

    char buf[4];
    uint64_t at;
    const std::pair<int, std::function<bool()>> calls[] = {
        {7, [] { return T_WriteFileChar(nullptr, 'x') == 0; }},
        {8, [] { return T_WriteFileLine(nullptr, "x") == 0; }},
        {9, [] { return T_WriteFileLineEx(nullptr, "x", 0) == 0; }},
        {10, [] { return T_WriteFile(nullptr, "x", 1) == 0; }},
        {11, [] { return T_ReadFileChar(nullptr) == -1; }},
        {14, [&buf] { return T_ReadFile(nullptr, buf, 1, 0) == 0; }},
        {16, [&at] { return T_GetFileOffset(nullptr, &at) == 0; }},
        {17, [] { return T_SeekFile(nullptr, 0) == 0; }},
        {18, [] { return T_SeekFileEnd(nullptr) == 0; }},
        {23, [] { return T_EndOfFile(nullptr) == 1; }},
    };
    for (const auto& [mark, call] : calls) {
        T_ClearError();
        EXPECT_TRUE(call()) << mark;
        EXPECT_EQ(T_GetLastError(), 17400u) << mark;
        EXPECT_TRUE(prompt_has("}#" + std::to_string(mark))) << mark << " " << prompt();
    }
    f = T_CreateFile(name().c_str(), 0, 0, HERE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(T_WriteFile(f, "x", 0), 0u);
    EXPECT_TRUE(prompt_has("#10"));
    EXPECT_EQ(T_ReadFile(f, buf, 0, 0), 0u);
    EXPECT_TRUE(prompt_has("#14"));
    EXPECT_EQ(T_WriteFile(f, nullptr, 1), 0u);
    T_OverflowFile(f);
    EXPECT_EQ(T_GetLastError(), 17407u);
    EXPECT_EQ(T_FileError(f), 1);
    EXPECT_EQ(T_CloseFile(f), 1);
}

TEST_F(Handle, TracedAllocationCarriesTheCallersPosition) {
    ASSERT_EQ(T_MemTraceStart(), 1);
    tagHTFILE* f = T_CreateFile(name().c_str(), 0, 0, "caller_source.cpp", 4242);
    ASSERT_NE(f, nullptr);
    testing::internal::CaptureStdout();
    T_MemTracePrint();
    const std::string live = testing::internal::GetCapturedStdout();
    EXPECT_NE(live.find("caller_source.cpp"), std::string::npos) << live;
    EXPECT_NE(live.find("4242"), std::string::npos) << live;
    EXPECT_EQ(T_CloseFile(f), 1);
    testing::internal::CaptureStdout();
    T_MemTracePrint();
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("caller_source.cpp"), std::string::npos);
}

TEST_F(Handle, HandlesOfDifferentThreadsAreIndependent) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t, &failures] {
            const std::string file = name(("t" + std::to_string(t)).c_str());
            const std::string data = pattern_bytes(10000, static_cast<uint32_t>(t));
            for (int round = 0; round < 50; ++round) {
                tagHTFILE* f = T_CreateFile(file.c_str(), 0, 0, HERE);
                if (f == nullptr || T_WriteFile(f, data.data(), 3000) != 3000 ||
                    T_WriteFile(f, data.data() + 3000, 7000) != 7000 || T_SeekFile(f, 0) != 1) {
                    ++failures;
                    T_CloseFile(f);
                    continue;
                }
                std::string back(10000, '\0');
                if (T_ReadFile(f, back.data(), 10000, 1) != 10000 || back != data) ++failures;
                T_AutoDeleteFile(f, round % 2);
                if (T_CloseFile(f) != 1) ++failures;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

// ---- a full disk ----

class FullDisk : public TempTree {
  protected:
    void SetUp() override {
        TempTree::SetUp();
        mount_point_ = path("small");
        mkdirs("small");
        if (mount("qavkit-test", mount_point_.c_str(), "tmpfs", 0, "size=64k") != 0) {
            const std::string reason =
                std::string("no tmpfs can be mounted here (") + std::strerror(errno) + ")";
            mounted_ = false;
            GTEST_SKIP() << reason;
        }
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) umount2(mount_point_.c_str(), MNT_DETACH);
        TempTree::TearDown();
    }
    std::string mount_point_;
    bool mounted_ = false;
};

struct HookState {
    int calls = 0;
    int answer = 0;
    std::string filler;
};

int32_t make_room(void* data) {
    auto* state = static_cast<HookState*>(data);
    ++state->calls;
    if (!state->filler.empty()) unlink(state->filler.c_str());
    return state->answer;
}

TEST_F(FullDisk, WriteFailsWithDiskFull) {
    tagHTFILE* f = T_CreateFile((mount_point_ + "/big").c_str(), 0, 0, HERE);
    ASSERT_NE(f, nullptr);
    const std::string block = pattern_bytes(16384);
    int written = 0;
    while (T_WriteFile(f, block.data(), block.size()) == block.size()) ASSERT_LT(++written, 100);
    EXPECT_EQ(T_GetLastError(), 39u);
    EXPECT_TRUE(prompt_has(mount_point_ + "/big")) << prompt();
    EXPECT_EQ(T_FileError(f), 1);
    // The handle stays usable, and its position counts what reached the file.
    uint64_t at = 0;
    EXPECT_EQ(T_GetFileOffset(f, &at), 1);
    struct stat st;
    ASSERT_EQ(stat((mount_point_ + "/big").c_str(), &st), 0);
    EXPECT_EQ(at, static_cast<uint64_t>(st.st_size));
    EXPECT_EQ(T_CloseFile(f), 1);
}

TEST_F(FullDisk, RewriteHookMakesRoomAndTheWriteGoesOn) {
    // A filler takes most of the space; the hook deletes it on the first failure.
    const std::string filler = mount_point_ + "/filler";
    {
        const int fd = open(filler.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        const std::string chunk(4096, 'f');
        while (::write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size())) {
        }
        close(fd);
    }
    tagHTFILE* f = T_CreateFile((mount_point_ + "/data").c_str(), 0, 0, HERE);
    ASSERT_NE(f, nullptr);
    HookState state;
    state.filler = filler;
    T_SetRewriteHook(f, make_room, &state);
    const std::string data = pattern_bytes(40000);
    ASSERT_EQ(T_WriteFile(f, data.data(), data.size()), data.size()) << prompt();
    EXPECT_EQ(T_CloseFile(f), 1);
    EXPECT_EQ(state.calls, 1);
    EXPECT_EQ(read("small/data"), data);
}

TEST_F(FullDisk, RewriteHookMayGiveUp) {
    tagHTFILE* f = T_CreateFile((mount_point_ + "/data").c_str(), 0, 0, HERE);
    ASSERT_NE(f, nullptr);
    HookState state;
    state.answer = -1;
    T_SetRewriteHook(f, make_room, &state);
    const std::string data = pattern_bytes(100000);
    EXPECT_EQ(T_WriteFile(f, data.data(), data.size()), 0u);
    EXPECT_EQ(state.calls, 1);
    EXPECT_EQ(T_GetLastError(), 39u);
    EXPECT_EQ(T_CloseFile(f), 1);
}

}  // namespace
