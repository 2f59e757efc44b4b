// Memory files: content across blocks, saving and eviction to the disk name, spilling to disk when
// the blocks run out, refusals, several handles on one file, deletion, truncation, comparison, and
// the buffered file handle's memory route.
#include <atomic>
#include <cstring>
#include <thread>

#include "memfs_support.h"

using mfstest::as_text;
using mfstest::gone_from_memory;
using mfstest::mark_of_prompt;
using mfstest::pattern;
using mfstest::wait_until;

namespace {

constexpr uint32_t kBlock = 4096;

class MemFiles : public tree::TempTree {
  protected:
    // A heap store of blocks of 4 KiB (whole pages on this system).
    void start(uint32_t total_kb, uint32_t kind = QAV_MFS_HEAP) {
        ASSERT_EQ(T_MFSStartup(total_kb, kBlock, path("backing").c_str(), kind), 1);
    }
    void TearDown() override {
        T_MFSCleanup();
        tree::TempTree::TearDown();
    }
    std::string name(const std::string& file) const { return path(file); }
};

// Writes bytes in uneven pieces, so that pieces cross block boundaries.
void write_pieces(tagMFSFILE* f, const std::vector<unsigned char>& bytes) {
    size_t at = 0;
    size_t piece = 1;
    while (at < bytes.size()) {
        const size_t n = std::min(piece, bytes.size() - at);
        ASSERT_EQ(T_MFSWriteFile(f, bytes.data() + at, static_cast<uint32_t>(n)), n);
        at += n;
        piece = piece * 3 + 1;
    }
}

std::vector<unsigned char> read_all(tagMFSFILE* f, size_t n) {
    std::vector<unsigned char> back(n);
    EXPECT_EQ(T_MFSReadFile(f, back.data(), static_cast<uint32_t>(n)), n);
    return back;
}

TEST_F(MemFiles, ContentCrossesBlocksAndReadsBackFromAnyOffset) {
    start(256);
    const uint32_t free_before = T_MFSFreeMemoySize();
    const auto bytes = pattern(3 * kBlock + 1234);
    tagMFSFILE* f = T_MFSCreateFile(name("a.dat").c_str());
    ASSERT_NE(f, nullptr);
    write_pieces(f, bytes);
    EXPECT_EQ(T_MFSFreeMemoySize(), free_before - 4 * kBlock / 1024);
    uint64_t value = 0;
    EXPECT_EQ(T_MFSGetFileSize(f, &value), 1);
    EXPECT_EQ(value, bytes.size());
    EXPECT_EQ(T_MFSGetFileOffset(f, &value), 1);
    EXPECT_EQ(value, bytes.size());
    EXPECT_EQ(T_MFSEndOfFile(f), 1);
    for (uint64_t at : {uint64_t{0}, uint64_t{kBlock - 1}, uint64_t{kBlock}, uint64_t{2 * kBlock + 17}}) {
        ASSERT_EQ(T_MFSSeekFile(f, at), 1);
        EXPECT_EQ(T_MFSEndOfFile(f), 0);
        EXPECT_EQ(read_all(f, bytes.size() - at),
                  std::vector<unsigned char>(bytes.begin() + at, bytes.end()));
        EXPECT_EQ(T_MFSFileError(f), 0);
    }
    // Relative moves.
    ASSERT_EQ(T_MFSSeekFileBack(f, 100), 1);
    EXPECT_EQ(T_MFSGetFileOffset(f, &value), 1);
    EXPECT_EQ(value, bytes.size() - 100);
    ASSERT_EQ(T_MFSSeekFileBack(f, kBlock), 1);
    ASSERT_EQ(T_MFSSeekFileFore(f, 50), 1);
    EXPECT_EQ(T_MFSGetFileOffset(f, &value), 1);
    EXPECT_EQ(value, bytes.size() - 100 - kBlock + 50);
    EXPECT_EQ(T_MFSSeekFileBack(f, value + 1), 0);
    EXPECT_EQ(T_GetLastError(), 19819u);
    EXPECT_EQ(T_MFSSeekFileFore(f, ~uint64_t{0}), 0);
    EXPECT_EQ(T_GetLastError(), 19819u);
    // A read reaching beyond the end is cut there and flags the handle.
    ASSERT_EQ(T_MFSSeekFileEnd(f), 1);
    ASSERT_EQ(T_MFSSeekFileBack(f, 10), 1);
    std::vector<unsigned char> tail(100);
    EXPECT_EQ(T_MFSReadFile(f, tail.data(), 100), 10u);
    EXPECT_EQ(T_MFSFileError(f), 1);
    EXPECT_EQ(std::memcmp(tail.data(), bytes.data() + bytes.size() - 10, 10), 0);
    EXPECT_EQ(T_MFSReadFile(f, tail.data(), 1), 0u);
    EXPECT_EQ(T_MFSFileError(f), 1);
    EXPECT_EQ(T_MFSCloseFile(f), 1);
}

TEST_F(MemFiles, ClosedFileStaysInMemoryUntilTheSaverWritesItOut) {
    start(256);
    tagMFSFILE* f = T_MFSCreateFile(name("ten.dat").c_str());
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(T_MFSWriteFile(f, "0123456789", 10), 10u);
    ASSERT_EQ(T_MFSCloseFile(f), 1);
    // Reopened at once, the bytes come from memory: no disk file exists yet.
    EXPECT_FALSE(exists("ten.dat"));
    f = T_MFSOpenFile(name("ten.dat").c_str(), 1, 1);
    ASSERT_NE(f, nullptr);
    char back[16] = {};
    EXPECT_EQ(T_MFSReadFile(f, back, 10), 10u);
    EXPECT_STREQ(back, "0123456789");
    ASSERT_EQ(T_MFSCloseFile(f), 1);
    // After a quiet period the saver has written it and let it go.
    ASSERT_TRUE(wait_until([&] { return gone_from_memory(name("ten.dat")); }));
    EXPECT_EQ(read("ten.dat"), "0123456789");
    EXPECT_EQ(T_MFSFreeMemoySize(), 256u);
}

TEST_F(MemFiles, EmptyFileGoesAtOnceAndIsNeverSaved) {
    start(256);
    tagMFSFILE* f = T_MFSCreateFile(name("empty.dat").c_str());
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(T_MFSCloseFile(f), 1);
    EXPECT_TRUE(gone_from_memory(name("empty.dat")));
    EXPECT_EQ(T_MFSFreeMemoySize(), 256u);
    EXPECT_EQ(T_MFSCleanup(), 1);
    EXPECT_FALSE(exists("empty.dat"));
}

TEST_F(MemFiles, DeletedOpenFileGoesWithItsLastHandleUnsaved) {
    start(256);
    tagMFSFILE* f = T_MFSCreateFile(name("doomed.dat").c_str());
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(T_MFSWriteFile(f, "content", 7), 7u);
    EXPECT_EQ(T_MFSDeleteFile(name("doomed.dat").c_str()), 1);
    // The handle still works until it is closed.
    ASSERT_EQ(T_MFSSeekFile(f, 0), 1);
    char back[8] = {};
    EXPECT_EQ(T_MFSReadFile(f, back, 7), 7u);
    EXPECT_STREQ(back, "content");
    // Writing on past the store's blocks after the delete makes a disk file: it goes as well.
    ASSERT_EQ(T_MFSSeekFileEnd(f), 1);
    write_pieces(f, pattern(300 * 1024));
    EXPECT_TRUE(exists("doomed.dat"));
    ASSERT_EQ(T_MFSCloseFile(f), 1);
    EXPECT_FALSE(exists("doomed.dat"));
    EXPECT_TRUE(gone_from_memory(name("doomed.dat")));
    EXPECT_EQ(T_MFSFreeMemoySize(), 256u);
    EXPECT_EQ(T_MFSCleanup(), 1);
    EXPECT_FALSE(exists("doomed.dat"));
    // Deleting a name that is neither in memory nor on disk is no error.
    ASSERT_EQ(T_MFSStartup(256, kBlock, nullptr, QAV_MFS_HEAP), 1);
    EXPECT_EQ(T_MFSDeleteFile(name("never.dat").c_str()), 1);
    write("disk.dat", "on disk");
    EXPECT_EQ(T_MFSDeleteFile(name("disk.dat").c_str()), 1);
    EXPECT_FALSE(exists("disk.dat"));
}

// Blocks running out: the rest of the file goes to its disk file, which receives every earlier
// block first; the disk file then holds the whole file, also after the saver and clean-up.
TEST_F(MemFiles, SpillsToDiskWhenBlocksRunOutAndLosesNothing) {
    for (uint32_t kind : {QAV_MFS_HEAP, QAV_MFS_PAGES, QAV_MFS_FILE_MAPPING}) {
        // 16 blocks (of 64 KiB with a backing file).
        const uint32_t total_kb = kind == QAV_MFS_FILE_MAPPING ? 1024 : 64;
        start(total_kb, kind);
        const size_t capacity = size_t{total_kb} * 1024;
        const auto bytes = pattern(capacity + 3 * kBlock + 77, kind);
        const std::string spill = name("spill" + std::to_string(kind));
        tagMFSFILE* f = T_MFSCreateFile(spill.c_str());
        ASSERT_NE(f, nullptr);
        write_pieces(f, bytes);
        EXPECT_EQ(T_MFSFreeMemoySize(), 0u);
        // Everything is readable through the handle, in memory and on disk.
        ASSERT_EQ(T_MFSSeekFile(f, 0), 1);
        EXPECT_EQ(read_all(f, bytes.size()), bytes);
        ASSERT_EQ(T_MFSSeekFile(f, capacity - kBlock + 10), 1);
        EXPECT_EQ(read_all(f, bytes.size() - (capacity - kBlock + 10)),
                  std::vector<unsigned char>(bytes.begin() + capacity - kBlock + 10, bytes.end()));
        uint64_t size = 0;
        EXPECT_EQ(T_MFSGetFileSize(f, &size), 1);
        EXPECT_EQ(size, bytes.size());
        ASSERT_EQ(T_MFSCloseFile(f), 1);
        // The disk file has every byte already.
        EXPECT_EQ(read("spill" + std::to_string(kind)), as_text(bytes));
        // Another handle sees the whole file too.
        f = T_MFSOpenFile(spill.c_str(), 1, 1);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(read_all(f, bytes.size()), bytes);
        ASSERT_EQ(T_MFSCloseFile(f), 1);
        ASSERT_TRUE(wait_until([&] { return gone_from_memory(spill); }));
        EXPECT_EQ(read("spill" + std::to_string(kind)), as_text(bytes));
        EXPECT_EQ(T_MFSFreeMemoySize(), total_kb);
        ASSERT_EQ(T_MFSCleanup(), 1);
        EXPECT_EQ(read("spill" + std::to_string(kind)), as_text(bytes));
    }
}

// Several files in memory at once are all saved, byte for byte, once the saver has run; changes
// made to a saved-and-reopened file are saved again.
TEST_F(MemFiles, EvictionSavesEveryFileByteForByte) {
    start(512);
    std::vector<std::vector<unsigned char>> contents;
    for (int i = 0; i < 5; ++i) {
        contents.push_back(pattern(i * 5000 + 1, static_cast<unsigned>(i)));
        tagMFSFILE* f = T_MFSCreateFile(name("f" + std::to_string(i)).c_str());
        ASSERT_NE(f, nullptr);
        write_pieces(f, contents.back());
        ASSERT_EQ(T_MFSCloseFile(f), 1);
    }
    // A rewrite of part of a file before the saver comes.
    tagMFSFILE* f = T_MFSOpenFile(name("f3").c_str(), 1, 0);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(T_MFSSeekFile(f, 4097), 1);
    ASSERT_EQ(T_MFSWriteFile(f, "CHANGED", 7), 7u);
    std::memcpy(contents[3].data() + 4097, "CHANGED", 7);
    ASSERT_EQ(T_MFSCloseFile(f), 1);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(wait_until([&] { return gone_from_memory(name("f" + std::to_string(i))); })) << i;
        EXPECT_EQ(read("f" + std::to_string(i)), as_text(contents[i])) << i;
    }
    EXPECT_EQ(T_MFSFreeMemoySize(), 512u);
}

// A file reopened and changed again and again while the saver is at work: the saver never writes
// it while a caller has it open, and the last change is what reaches the disk.
TEST_F(MemFiles, SaverNeverWritesAFileWhileACallerChangesIt) {
    start(1024, QAV_MFS_PAGES);
    const std::string file = name("busy.dat");
    // Opening makes the file without counting as a creation, so the saver finds the store quiet.
    tagMFSFILE* f = nullptr;
    std::vector<unsigned char> last;
    int version = 0;
    // Long enough for the saver to wake at least once and find the file closed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(7);
    while (std::chrono::steady_clock::now() < end) {
        f = T_MFSOpenFile(file.c_str(), 0, 0);
        ASSERT_NE(f, nullptr);
        last = pattern(3 * kBlock + static_cast<size_t>(version % 7) * 100, static_cast<unsigned>(version));
        ASSERT_EQ(T_MFSTruncateFile(f, 0, 1), 1);
        write_pieces(f, last);
        ASSERT_EQ(T_MFSCloseFile(f), 1);
        ++version;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The saver writes the closed file out in its own time (later on a loaded machine).
    EXPECT_TRUE(wait_until([&] { return exists("busy.dat"); }));
    ASSERT_EQ(T_MFSCleanup(), 1);
    EXPECT_EQ(read("busy.dat"), as_text(last)) << version << " versions";
}

TEST_F(MemFiles, CreationIsRefusedAtThreeQuartersUse) {
    start(32);  // 8 blocks
    tagMFSFILE* big = T_MFSCreateFile(name("big").c_str());
    ASSERT_NE(big, nullptr);
    const auto bytes = pattern(5 * kBlock + 1);  // 6 blocks: 75 %
    write_pieces(big, bytes);
    EXPECT_EQ(T_MFSCreateFile(name("more").c_str()), nullptr);
    EXPECT_EQ(T_GetLastError(), 19803u);
    EXPECT_NE(std::string(T_GetLastErrorPrompt(nullptr, 0)).find(name("more")), std::string::npos);
    // The file handle then makes the file on disk.
    tagHTFILE* h = T_CreateFile(name("more").c_str(), 0, 1, __FILE__, __LINE__);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(T_WriteFile(h, "disk", 4), 4u);
    EXPECT_EQ(T_CloseFile(h), 1);
    EXPECT_EQ(read("more"), "disk");
    EXPECT_TRUE(gone_from_memory(name("more")));
    ASSERT_EQ(T_MFSCloseFile(big), 1);
}

TEST_F(MemFiles, CreationIsRefusedWhileFilesAreBeingCreated) {
    start(1024);
    // Files keep being created: once the saver has seen that, creation is refused.
    int made = 0;
    bool refused = false;
    ASSERT_TRUE(wait_until([&] {
        tagMFSFILE* f = T_MFSCreateFile(name("busy" + std::to_string(made)).c_str());
        if (f == nullptr) {
            refused = T_GetLastError() == 19803;
            return true;
        }
        ++made;
        T_MFSCloseFile(f);
        return false;
    }));
    EXPECT_TRUE(refused);
    EXPECT_GE(made, 1);
    tagHTFILE* h = T_CreateFile(name("ondisk").c_str(), 0, 1, __FILE__, __LINE__);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(T_WriteFile(h, "x", 1), 1u);
    EXPECT_EQ(T_CloseFile(h), 1);
    EXPECT_EQ(read("ondisk"), "x");
}

TEST_F(MemFiles, SeveralHandlesShareOneFile) {
    start(256);
    const auto bytes = pattern(3 * kBlock + 5);
    tagMFSFILE* w = T_MFSCreateFile(name("shared").c_str());
    ASSERT_NE(w, nullptr);
    write_pieces(w, bytes);
    tagMFSFILE* r = T_MFSOpenFile(name("shared").c_str(), 1, 1);
    ASSERT_NE(r, nullptr);
    uint64_t size = 0;
    EXPECT_EQ(T_MFSGetFileSize(r, &size), 1);
    EXPECT_EQ(size, bytes.size());
    EXPECT_EQ(read_all(r, bytes.size()), bytes);
    // A write through one handle is seen by the other in the same block.
    ASSERT_EQ(T_MFSSeekFile(w, 10), 1);
    ASSERT_EQ(T_MFSWriteFile(w, "XYZ", 3), 3u);
    ASSERT_EQ(T_MFSSeekFile(r, 9), 1);
    char back[6] = {};
    EXPECT_EQ(T_MFSReadFile(r, back, 5), 5u);
    EXPECT_EQ(std::string(back, 5), std::string(1, static_cast<char>(bytes[9])) + "XYZ" +
                                        std::string(1, static_cast<char>(bytes[13])));
    // The file grows through one handle and the other reads on.
    ASSERT_EQ(T_MFSSeekFileEnd(w), 1);
    ASSERT_EQ(T_MFSWriteFile(w, "tail", 4), 4u);
    ASSERT_EQ(T_MFSSeekFile(r, bytes.size()), 1);
    EXPECT_EQ(T_MFSReadFile(r, back, 4), 4u);
    EXPECT_EQ(std::string(back, 4), "tail");
    // A reading handle that seeks beyond the end reads nothing there.
    ASSERT_EQ(T_MFSSeekFile(r, bytes.size() + 100), 1);
    EXPECT_EQ(T_MFSReadFile(r, back, 4), 0u);
    EXPECT_EQ(T_MFSFileError(r), 1);
    // A read-only handle refuses writes.
    EXPECT_EQ(T_MFSWriteFile(r, "no", 2), 0u);
    EXPECT_EQ(T_MFSFileError(r), 1);
    ASSERT_EQ(T_MFSCloseFile(r), 1);
    ASSERT_EQ(T_MFSCloseFile(w), 1);
    ASSERT_EQ(T_MFSCleanup(), 1);
    auto expect = bytes;
    std::memcpy(expect.data() + 10, "XYZ", 3);
    expect.insert(expect.end(), {'t', 'a', 'i', 'l'});
    EXPECT_EQ(read("shared"), as_text(expect));
}

// Threads, each with its own handle, write their own part of one file and read the others'.
TEST_F(MemFiles, HandlesOfOneFileWorkFromSeveralThreads) {
    start(1024, QAV_MFS_PAGES);
    constexpr int kThreads = 4;
    constexpr uint32_t kPart = 5 * kBlock + 99;
    tagMFSFILE* f = T_MFSCreateFile(name("threads").c_str());
    ASSERT_NE(f, nullptr);
    const std::vector<unsigned char> zeros(kThreads * kPart);
    ASSERT_EQ(T_MFSWriteFile(f, zeros.data(), static_cast<uint32_t>(zeros.size())), zeros.size());
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            tagMFSFILE* h = T_MFSOpenFile(name("threads").c_str(), 1, 0);
            if (h == nullptr) {
                ++failures;
                return;
            }
            const auto part = pattern(kPart, static_cast<unsigned>(t + 1));
            for (int round = 0; round < 20; ++round) {
                if (T_MFSSeekFile(h, static_cast<uint64_t>(t) * kPart) != 1 ||
                    T_MFSWriteFile(h, part.data(), kPart) != kPart || T_MFSSeekFile(h, t * kPart) != 1) {
                    ++failures;
                }
                std::vector<unsigned char> back(kPart);
                if (T_MFSReadFile(h, back.data(), kPart) != kPart || back != part) ++failures;
            }
            T_MFSCloseFile(h);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_EQ(T_MFSCloseFile(f), 1);
    ASSERT_EQ(T_MFSCleanup(), 1);
    std::string expect;
    for (int t = 0; t < kThreads; ++t) expect += as_text(pattern(kPart, static_cast<unsigned>(t + 1)));
    EXPECT_EQ(read("threads"), expect);
}

TEST_F(MemFiles, OpenAndAppendFollowTheirFlags) {
    start(256);
    EXPECT_EQ(T_MFSOpenFile(name("absent").c_str(), 1, 0), nullptr);
    EXPECT_EQ(T_GetLastError(), 19802u);
    tagMFSFILE* f = T_MFSAppendFile(name("log").c_str());
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(T_MFSWriteFile(f, "one,", 4), 4u);
    ASSERT_EQ(T_MFSCloseFile(f), 1);
    f = T_MFSAppendFile(name("log").c_str());
    ASSERT_NE(f, nullptr);
    uint64_t at = 0;
    EXPECT_EQ(T_MFSGetFileOffset(f, &at), 1);
    EXPECT_EQ(at, 4u);
    ASSERT_EQ(T_MFSWriteFile(f, "two", 3), 3u);
    ASSERT_EQ(T_MFSCloseFile(f), 1);
    // Creating again empties it.
    f = T_MFSOpenFile(name("log").c_str(), 1, 1);
    ASSERT_NE(f, nullptr);
    char back[8] = {};
    EXPECT_EQ(T_MFSReadFile(f, back, 7), 7u);
    EXPECT_STREQ(back, "one,two");
    ASSERT_EQ(T_MFSCloseFile(f), 1);
    // An existing disk file is read and written in place through a memory handle.
    write("old.txt", "old content");
    f = T_MFSOpenFile(name("old.txt").c_str(), 0, 0);
    ASSERT_NE(f, nullptr);
    char old[12] = {};
    EXPECT_EQ(T_MFSReadFile(f, old, 11), 11u);
    EXPECT_STREQ(old, "old content");
    ASSERT_EQ(T_MFSSeekFile(f, 0), 1);
    ASSERT_EQ(T_MFSWriteFile(f, "new", 3), 3u);
    ASSERT_EQ(T_MFSCloseFile(f), 1);
    EXPECT_EQ(read("old.txt"), "new content");
}

// Creating a name that exists on disk empties it: directly the file then stays on disk; through
// the file handle the disk file goes first and the new file lives in memory.
TEST_F(MemFiles, CreatingOverADiskFileEmptiesIt) {
    start(256);
    write("direct", "old old old");
    tagMFSFILE* f = T_MFSCreateFile(name("direct").c_str());
    ASSERT_NE(f, nullptr);
    uint64_t size = 1;
    EXPECT_EQ(T_MFSGetFileSize(f, &size), 1);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(T_MFSWriteFile(f, "new", 3), 3u);
    ASSERT_EQ(T_MFSCloseFile(f), 1);
    EXPECT_EQ(read("direct"), "new");

    write("handle", "old old old");
    tagHTFILE* h = T_CreateFile(name("handle").c_str(), 0, 1, __FILE__, __LINE__);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(T_WriteFile(h, "new", 3), 3u);
    EXPECT_EQ(read("handle"), "");  // in memory, behind the empty stand-in
    ASSERT_EQ(T_CloseFile(h), 1);
    ASSERT_EQ(T_MFSCleanup(), 1);
    EXPECT_EQ(read("handle"), "new");
}

TEST_F(MemFiles, TruncationCutsAndLaterGapsReadAsZeros) {
    start(256);
    const auto bytes = pattern(3 * kBlock);
    tagMFSFILE* f = T_MFSCreateFile(name("cut").c_str());
    ASSERT_NE(f, nullptr);
    write_pieces(f, bytes);
    ASSERT_EQ(T_MFSTruncateFile(f, 100, 1), 1);
    uint64_t value = 0;
    EXPECT_EQ(T_MFSGetFileSize(f, &value), 1);
    EXPECT_EQ(value, 100u);
    EXPECT_EQ(T_MFSGetFileOffset(f, &value), 1);
    EXPECT_EQ(value, 100u);
    // Writing beyond the end leaves zeros between, not the old bytes.
    ASSERT_EQ(T_MFSSeekFile(f, 2 * kBlock + 10), 1);
    ASSERT_EQ(T_MFSWriteFile(f, "end", 3), 3u);
    ASSERT_EQ(T_MFSCloseFile(f), 1);
    ASSERT_EQ(T_MFSCleanup(), 1);
    std::string expect = as_text(bytes).substr(0, 100);
    expect.append(2 * kBlock + 10 - 100, '\0');
    expect += "end";
    EXPECT_EQ(read("cut"), expect);
}

// Contents are compared byte for byte: files that differ only after a NUL byte differ.
TEST_F(MemFiles, CompareFilesComparesBytes) {
    start(256);
    const char a[] = {'a', 'b', '\0', 'x', 'y'};
    const char b[] = {'a', 'b', '\0', 'x', 'Z'};
    const auto big = pattern(3000);
    struct File {
        const char* name;
        std::string content;
    } files[] = {{"a", std::string(a, 5)},
                 {"b", std::string(b, 5)},
                 {"a2", std::string(a, 5)},
                 {"big", as_text(big)},
                 {"short", as_text(big).substr(0, 2999)}};
    for (const File& file : files) {
        tagMFSFILE* f = T_MFSCreateFile(name(file.name).c_str());
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(T_MFSWriteFile(f, file.content.data(), static_cast<uint32_t>(file.content.size())),
                  file.content.size());
        ASSERT_EQ(T_MFSCloseFile(f), 1);
    }
    write("disk", as_text(big));
    struct Case {
        const char* x;
        const char* y;
        int32_t same;
    } cases[] = {{"a", "b", 0},     {"a", "a2", 1},     {"big", "short", 0},
                 {"big", "big", 1}, {"big", "disk", 1}, {"a", "missing", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(T_MFSCompareFiles(name(c.x).c_str(), name(c.y).c_str()), c.same) << c.x << " " << c.y;
    }
}

TEST_F(MemFiles, NullArgumentsAndAStoppedStoreAreRefused) {
    struct Case {
        const char* what;
        int32_t (*call)();
        const char* mark;
    } cases[] = {
        {"close", [] { return T_MFSCloseFile(nullptr); }, "#804"},
        {"seek", [] { return T_MFSSeekFile(nullptr, 0); }, "#810"},
        {"fore", [] { return T_MFSSeekFileFore(nullptr, 1); }, "#807"},
        {"back", [] { return T_MFSSeekFileBack(nullptr, 1); }, "#808"},
        {"end", [] { return T_MFSSeekFileEnd(nullptr); }, "#809"},
        {"offset", [] { return T_MFSGetFileOffset(nullptr, nullptr); }, "#806"},
        {"size", [] { return T_MFSGetFileSize(nullptr, nullptr); }, "#814"},
        {"truncate", [] { return T_MFSTruncateFile(nullptr, 0, 1); }, "#815"},
        {"read", [] { return static_cast<int32_t>(T_MFSReadFile(nullptr, nullptr, 1)); }, "#811"},
        {"write", [] { return static_cast<int32_t>(T_MFSWriteFile(nullptr, "", 1)); }, "#812"},
        {"delete", [] { return T_MFSDeleteFile(nullptr); }, "#805"},
        {"open", [] { return T_MFSOpenFile(nullptr, 0, 0) != nullptr ? 1 : 0; }, "#803"},
    };
    for (const Case& c : cases) {
        T_ClearError();
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_EQ(T_GetLastError(), 17400u) << c.what;
        EXPECT_EQ(mark_of_prompt(), c.mark) << c.what;
    }
    EXPECT_EQ(T_MFSEndOfFile(nullptr), 1);
    EXPECT_EQ(mark_of_prompt(), "#813");
    EXPECT_EQ(T_MFSFileError(nullptr), 0);
    EXPECT_EQ(mark_of_prompt(), "#816");
    // Not running: names are refused with 19801.
    EXPECT_EQ(T_MFSOpenFile(name("x").c_str(), 0, 0), nullptr);
    EXPECT_EQ(T_GetLastError(), 19801u);
    EXPECT_EQ(T_MFSDeleteFile(name("x").c_str()), 0);
    EXPECT_EQ(T_GetLastError(), 19801u);
    EXPECT_EQ(T_MFSCreateFile(name("x").c_str()), nullptr);
    EXPECT_EQ(T_MFSFreeMemoySize(), 0u);
}

// The buffered file handle places a file in memory when asked and the store runs.
TEST_F(MemFiles, FileHandleRouteKeepsFilesInMemory) {
    start(256, QAV_MFS_PAGES);
    const auto bytes = pattern(2 * kBlock + 300);
    tagHTFILE* h = T_CreateFile(name("routed").c_str(), 0, 1, __FILE__, __LINE__);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(exists("routed"));  // the empty stand-in on disk
    ASSERT_EQ(T_WriteFile(h, bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
    ASSERT_EQ(T_WriteFileLine(h, "line"), 5u);
    ASSERT_EQ(T_SeekFile(h, 0), 1);
    std::vector<unsigned char> back(bytes.size());
    ASSERT_EQ(T_ReadFile(h, back.data(), static_cast<uint32_t>(back.size()), 1), back.size());
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(read("routed"), "");  // still in memory only
    ASSERT_EQ(T_CloseFile(h), 1);
    EXPECT_FALSE(gone_from_memory(name("routed")));

    // Opened again through the handle: the memory file, read to its end with a short count.
    h = T_OpenFile(name("routed").c_str(), 1, 1, __FILE__, __LINE__);
    ASSERT_NE(h, nullptr);
    std::vector<unsigned char> all(bytes.size() + 100);
    EXPECT_EQ(T_ReadFile(h, all.data(), static_cast<uint32_t>(all.size()), 0), bytes.size() + 5);
    EXPECT_EQ(T_FileError(h), 0);
    EXPECT_EQ(std::memcmp(all.data(), bytes.data(), bytes.size()), 0);
    ASSERT_EQ(T_CloseFile(h), 1);

    // Appending goes to the end of the memory file.
    h = T_AppendFile(name("routed").c_str(), 0, 1, __FILE__, __LINE__);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(T_WriteFile(h, "+", 1), 1u);
    ASSERT_EQ(T_CloseFile(h), 1);

    // A file deleted on close never reaches the disk.
    tagHTFILE* temp = T_CreateFile(name("temp").c_str(), 0, 1, __FILE__, __LINE__);
    ASSERT_NE(temp, nullptr);
    T_AutoDeleteFile(temp, 1);
    ASSERT_EQ(T_WriteFile(temp, "scratch", 7), 7u);
    ASSERT_EQ(T_CloseFile(temp), 1);
    EXPECT_TRUE(gone_from_memory(name("temp")));

    ASSERT_EQ(T_MFSCleanup(), 1);
    EXPECT_EQ(read("routed"), as_text(bytes) + "line\n+");
    EXPECT_FALSE(exists("temp"));
    // A stopped store: the handle uses the disk.
    h = T_OpenFile(name("routed").c_str(), 1, 1, __FILE__, __LINE__);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(T_CloseFile(h), 1);
}

}  // namespace
