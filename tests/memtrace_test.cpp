// The leak tracer: exact report lines on standard output, moves and frees, files that are not
// numbered, a reused path buffer (also at a page's end), a fresh bookkeeping after closing, the
// file limit, and traced calls from many threads, also on blocks traced before the first thread
// started.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "guarded_page.h"
#include "qavkit.h"

namespace {

std::string line_for(const void* block, const char* size, unsigned line, const char* name) {
    char text[256];
    std::snprintf(text, sizeof text, "PID: %-6luADDR: %p  SIZE: %-7sCODE: %u@%s\n",
                  static_cast<unsigned long>(getpid()), block, size, line, name);
    return text;
}

const char kPrintHead[] = "\n**** PRINT OUT ****\n";
const char kPrintTail[] = "**** PRINT END ****\n";
const char kCloseHead[] = "\n**** CLOSE OUT ****\n";
const char kCloseTail[] = "**** CLOSE END ****\n";

std::string print_report() {
    testing::internal::CaptureStdout();
    T_MemTracePrint();
    return testing::internal::GetCapturedStdout();
}

std::string close_report() {
    testing::internal::CaptureStdout();
    T_MemTraceClose();
    return testing::internal::GetCapturedStdout();
}

// Report lines in address order, as the tracer prints them.
struct Expected {
    const void* block;
    std::string line;
};
std::string lines_of(std::vector<Expected> rows) {
    std::sort(rows.begin(), rows.end(), [](const Expected& a, const Expected& b) {
        return reinterpret_cast<uintptr_t>(a.block) < reinterpret_cast<uintptr_t>(b.block);
    });
    std::string text;
    for (const Expected& e : rows) text += e.line;
    return text;
}

class MemTraceTest : public testing::Test {
  protected:
    // Every test starts from an empty bookkeeping.
    void SetUp() override {
        ASSERT_EQ(T_MemTraceStart(), 1);
        close_report();
    }
};

TEST_F(MemTraceTest, ReportLinesAndSizes) {
    struct Case {
        uint64_t size;
        const char* text;
        const char* path;
        int32_t line;
        const char* name;
        unsigned shown_line;
    };
    const Case cases[] = {
        {100, "100 ", "src/dir/alpha.c", 12, "alpha.c", 12},
        {20000, "19K", "C:\\work\\beta.cpp", 70000, "beta.cpp", 70000 & 0xFFFF},
        {16383, "16383 ", "gamma", 1, "gamma", 1},
        {16384, "16K", "/abs/alpha.c", 2, "alpha.c", 2},
        {20u << 20, "20M", "d:delta.h", 3, "delta.h", 3},
    };
    std::vector<void*> blocks;
    std::vector<Expected> rows;
    for (const Case& c : cases) {
        void* p = T_MemTraceAlloc(c.size, 0, c.path, c.line);
        ASSERT_NE(p, nullptr);
        blocks.push_back(p);
        rows.push_back({p, line_for(p, c.text, c.shown_line, c.name)});
    }
    EXPECT_EQ(print_report(), kPrintHead + lines_of(rows) + kPrintTail);
    EXPECT_EQ(close_report(), kCloseHead + lines_of(rows) + kCloseTail);
    // After closing, the report is empty and tracing goes on with a fresh bookkeeping.
    EXPECT_EQ(print_report(), std::string(kPrintHead) + kPrintTail);
    void* q = T_MemTraceAlloc(8, 1, "again.c", 5);
    EXPECT_EQ(print_report(), kPrintHead + line_for(q, "8 ", 5, "again.c") + kPrintTail);
    for (void* p : blocks) T_MemFree(p);
    T_MemFree(q);
    EXPECT_EQ(close_report(), std::string(kCloseHead) + kCloseTail);
}

TEST_F(MemTraceTest, ReallocationMovesAndFreeingForgets) {
    void* p = T_MemTraceAlloc(16, 0, "move.c", 1);
    ASSERT_NE(p, nullptr);
    // Growing to a mapped size moves the block; the record follows it.
    void* q = T_MemTraceRealloc(p, 4u << 20, "move.c", 2);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(print_report(), kPrintHead + line_for(q, "4096K", 2, "move.c") + kPrintTail);
    // Shrinking in place keeps the address and updates size and line.
    void* r = T_MemTraceRealloc(q, 3u << 20, "other.c", 3);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(print_report(), kPrintHead + line_for(r, "3072K", 3, "other.c") + kPrintTail);
    // A reallocation without a file drops the record.
    void* s = T_MemTraceRealloc(r, 64, nullptr, 4);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(print_report(), std::string(kPrintHead) + kPrintTail);
    // Reallocating a null block allocates.
    void* t = T_MemTraceRealloc(nullptr, 32, "new.c", 9);
    EXPECT_EQ(print_report(), kPrintHead + line_for(t, "32 ", 9, "new.c") + kPrintTail);
    T_MemFree(s);
    T_MemFree(t);
    EXPECT_EQ(close_report(), std::string(kCloseHead) + kCloseTail);
}

TEST_F(MemTraceTest, RecycledRecordsCarryOnlyTheirNewBlock) {
    std::vector<void*> live;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 300; ++i) live.push_back(T_MemTraceAlloc(24, 0, "cycle.c", i + 1));
        for (void* p : live) T_MemFree(p);
        live.clear();
    }
    void* a = T_MemTraceAlloc(40, 0, "kept.c", 77);
    EXPECT_EQ(print_report(), kPrintHead + line_for(a, "40 ", 77, "kept.c") + kPrintTail);
    T_MemFree(a);
}

// Thousands of live blocks, freed in an order unrelated to their addresses and reallocated: the
// report lists exactly the live ones, in address order, each with its last position.
TEST_F(MemTraceTest, ManyLiveBlocksAreReportedExactly) {
    std::vector<void*> blocks;
    for (int i = 0; i < 3000; ++i) blocks.push_back(T_MemTraceAlloc(8 + i % 50, 0, "many.c", i + 1));
    std::vector<Expected> rows;
    for (int i = 0; i < 3000; ++i) {
        if (i % 3 == 0) {
            T_MemFree(blocks[i]);
        } else if (i % 3 == 1) {
            blocks[i] = T_MemTraceRealloc(blocks[i], 200, "moved.c", 5000 + i);
            ASSERT_NE(blocks[i], nullptr);
            rows.push_back({blocks[i], line_for(blocks[i], "200 ", 5000 + i, "moved.c")});
        } else {
            rows.push_back({blocks[i], line_for(blocks[i], (std::to_string(8 + i % 50) + " ").c_str(), i + 1,
                                                "many.c")});
        }
    }
    EXPECT_EQ(print_report(), kPrintHead + lines_of(rows) + kPrintTail);
    for (int i = 0; i < 3000; ++i)
        if (i % 3 != 0) T_MemFree(blocks[i]);
    EXPECT_EQ(print_report(), std::string(kPrintHead) + kPrintTail);
}

// The tracer remembers the last path it was given; a caller that rewrites one buffer between
// calls must still get the file the buffer names at each call, moved records included.
TEST_F(MemTraceTest, AReusedPathBufferNamesItsCurrentFile) {
    const struct {
        const char* path;
        const char* name;
    } calls[] = {
        {"dir/first.c", "first.c"},   {"dir/second.c", "second.c"},
        {"other/first.c", "first.c"}, {"x.c", "x.c"},
        {"C:first.c", "first.c"},     {"dir/first.c", "first.c"},
    };
    char path[64];
    std::vector<void*> blocks;
    std::vector<Expected> rows;
    unsigned line = 0;
    for (const auto& c : calls) {
        std::snprintf(path, sizeof path, "%s", c.path);
        void* p = T_MemTraceAlloc(8, 0, path, static_cast<int32_t>(++line));
        ASSERT_NE(p, nullptr);
        blocks.push_back(p);
        rows.push_back({p, line_for(p, "8 ", line, c.name)});
    }
    // The same text from another pointer is the same file.
    void* again = T_MemTraceAlloc(8, 0, "elsewhere/x.c", static_cast<int32_t>(++line));
    rows.push_back({again, line_for(again, "8 ", line, "x.c")});
    std::snprintf(path, sizeof path, "%s", "moved.c");
    void* moved = T_MemTraceRealloc(blocks[0], 4u << 20, path, static_cast<int32_t>(++line));
    ASSERT_NE(moved, nullptr);
    rows[0] = {moved, line_for(moved, "4096K", line, "moved.c")};
    blocks[0] = moved;
    EXPECT_EQ(print_report(), kPrintHead + lines_of(rows) + kPrintTail);
    for (void* p : blocks) T_MemFree(p);
    T_MemFree(again);
    EXPECT_EQ(print_report(), std::string(kPrintHead) + kPrintTail);
}

// The same for long paths in a buffer that ends at a page's end: the remembered text is compared
// with the buffer's present text, which may be shorter, longer or differ in any byte, and no byte
// past the page is read.
TEST_F(MemTraceTest, AReusedBufferAtAPageEndIsReadAsItsCurrentPath) {
    GuardedPage page;
    ASSERT_TRUE(page.ok());
    for (size_t length : {5u, 7u, 8u, 9u, 15u, 16u, 17u, 40u}) {
        const std::string name = std::string(length, 'n') + ".c";
        const std::string path = "dir/" + name;
        char* buffer = page.place(path, true);  // its NUL is the page's last byte
        std::vector<std::pair<std::string, std::string>> texts = {
            {path, name},
            {path.substr(0, path.size() - 1), name.substr(0, name.size() - 1)},           // one shorter
            {"dir/" + std::string(length, 'n') + ".h", std::string(length, 'n') + ".h"},  // last byte
            {"dir/m" + name.substr(1), "m" + name.substr(1)},  // first byte of the name
            {path, name},
        };
        std::vector<Expected> rows;
        std::vector<void*> blocks;
        unsigned line = 0;
        for (const auto& [text, base] : texts) {
            std::memcpy(buffer, text.c_str(), text.size() + 1);
            void* p = T_MemTraceAlloc(8, 0, buffer, static_cast<int32_t>(++line));
            ASSERT_NE(p, nullptr);
            blocks.push_back(p);
            rows.push_back({p, line_for(p, "8 ", line, base.c_str())});
        }
        EXPECT_EQ(print_report(), kPrintHead + lines_of(rows) + kPrintTail) << "length " << length;
        for (void* p : blocks) T_MemFree(p);
        close_report();
    }
}

TEST_F(MemTraceTest, UnnumberedFilesAreNotRecorded) {
    const std::string longest(128, 'n');
    const std::string too_long(129, 'n');
    void* empty = T_MemTraceAlloc(10, 0, "", 1);
    void* none = T_MemTraceAlloc(10, 0, nullptr, 1);
    void* dir_only = T_MemTraceAlloc(10, 0, "some/dir/", 1);
    void* over = T_MemTraceAlloc(10, 0, too_long.c_str(), 1);
    void* at_limit = T_MemTraceAlloc(10, 0, ("x/" + longest).c_str(), 2);
    for (void* p : {empty, none, dir_only, over, at_limit}) ASSERT_NE(p, nullptr);
    EXPECT_EQ(close_report(), kCloseHead + line_for(at_limit, "10 ", 2, longest.c_str()) + kCloseTail);
    for (void* p : {empty, none, dir_only, over, at_limit}) T_MemFree(p);
}

TEST_F(MemTraceTest, GrowthFormsAndArgumentErrors) {
    uint64_t have = 0;
    void* p = T_MemTraceIncrease(nullptr, 0, 100, 1, "grow.c", 1);
    ASSERT_NE(p, nullptr);
    p = T_MemTraceIncrease(p, 100, 900, 1, "grow.c", 2);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(static_cast<char*>(p)[i], 0);
    EXPECT_EQ(print_report(), kPrintHead + line_for(p, "1000 ", 2, "grow.c") + kPrintTail);
    ASSERT_EQ(T_MemTraceResize(&p, 5000, 4096, &have, "grow.c", 3), 1);
    EXPECT_EQ(have, 8192u);
    EXPECT_EQ(print_report(), kPrintHead + line_for(p, "8192 ", 3, "grow.c") + kPrintTail);
    void* k = T_MemTraceKiloalloc(nullptr, 0, 1500, &have, "kilo.c", 4);
    EXPECT_EQ(have, 2048u);
    EXPECT_EQ(T_MemTraceKiloalloc(k, 2048, 1000, &have, "kilo.c", 5), k);
    void* g = T_MemTracePagealloc(nullptr, 0, 10, &have, "", 6);  // untraced form
    EXPECT_EQ(have, 4096u);
    void* c = T_MemTraceClone(k, 16, "clone.c", 7);
    EXPECT_EQ(print_report(), kPrintHead +
                                  lines_of({{p, line_for(p, "8192 ", 3, "grow.c")},
                                            {k, line_for(k, "2048 ", 4, "kilo.c")},
                                            {c, line_for(c, "16 ", 7, "clone.c")}}) +
                                  kPrintTail);

    // Size 0 and the invalid increase: mark errors with the caller's position. The resize and
    // increase forms free the block they were given, and its record goes with it.
    const struct {
        int mark;
        bool freed_k;
    } marks[] = {{6, false}, {7, false}, {9, false}, {8, true}, {10, false}};
    for (const auto& m : marks) {
        T_ClearError();
        switch (m.mark) {
            case 6: EXPECT_EQ(T_MemTraceAlloc(0, 0, "caller.c", 41), nullptr); break;
            case 7: EXPECT_EQ(T_MemTraceRealloc(c, 0, "caller.c", 41), nullptr); break;
            case 9: EXPECT_EQ(T_MemTraceClone(nullptr, 5, "caller.c", 41), nullptr); break;
            case 8: EXPECT_EQ(T_MemTraceIncrease(k, 0, 0, 0, "caller.c", 41), nullptr); break;
            default: {
                void* z = nullptr;
                EXPECT_EQ(T_MemTraceResize(&z, 0, 1, &have, "caller.c", 41), 0);
                EXPECT_EQ(have, 0u);
            }
        }
        EXPECT_EQ(T_GetLastError(), 17496u);
        EXPECT_EQ(std::string(T_GetLastErrorPrompt(nullptr, 0)), "{41@caller.c}#" + std::to_string(m.mark));
    }
    EXPECT_EQ(print_report(),
              kPrintHead +
                  lines_of({{p, line_for(p, "8192 ", 3, "grow.c")}, {c, line_for(c, "16 ", 7, "clone.c")}}) +
                  kPrintTail);
    T_MemFree(p);
    T_MemFree(g);
    T_MemFree(c);
}

TEST_F(MemTraceTest, ExhaustionIsReportedWithTheCallersPosition) {
    T_MemOverflow(1);
    EXPECT_EQ(T_MemTraceAlloc(uint64_t{1} << 62, 0, "huge.c", 8), nullptr);
    EXPECT_EQ(T_GetLastError(), 17010u);
    EXPECT_EQ(std::string(T_GetLastErrorPrompt(nullptr, 0)).rfind("{8@huge.c}", 0), 0u);
    EXPECT_EQ(T_MemOverflow(1), 1);
    void* p = T_MemTraceAlloc(8, 0, "huge.c", 9);
    EXPECT_EQ(T_MemTraceRealloc(p, uint64_t{1} << 62, "huge.c", 10), nullptr);  // p stays valid
    EXPECT_EQ(print_report(), kPrintHead + line_for(p, "8 ", 9, "huge.c") + kPrintTail);
    T_MemFree(p);
    T_MemOverflow(1);
}

TEST_F(MemTraceTest, TheFileAfterTheLastNumberIsNotTraced) {
    char name[32];
    for (unsigned i = 1; i <= 65535; ++i) {
        std::snprintf(name, sizeof name, "f%05u.c", i);
        T_MemFree(T_MemTraceAlloc(1, 0, name, 1));
    }
    void* late = T_MemTraceAlloc(2, 0, "one-too-many.c", 3);
    void* known = T_MemTraceAlloc(4, 0, "f00007.c", 4);  // numbered before the limit
    EXPECT_EQ(close_report(), kCloseHead + line_for(known, "4 ", 4, "f00007.c") + kCloseTail);
    T_MemFree(late);
    T_MemFree(known);
}

// Blocks traced while the process still ran one thread are forgotten by other threads later, and
// the bookkeeping stays whole once it is shared.
TEST_F(MemTraceTest, BlocksTracedBeforeTheFirstThreadAreFreedByOthers) {
    constexpr int kThreads = 4;
    constexpr int kBlocks = 500;
    std::vector<std::vector<void*>> early(kThreads);
    for (auto& v : early)
        for (int i = 0; i < kBlocks; ++i) v.push_back(T_MemTraceAlloc(24, 0, "early.c", i));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &early] {
            for (void* p : early[static_cast<size_t>(t)]) {
                T_MemFree(p);
                T_MemFree(T_MemTraceAlloc(16, 0, "late.c", t));
            }
        });
    }
    for (auto& th : threads) th.join();
    void* last = T_MemTraceAlloc(8, 0, "last.c", 1);
    EXPECT_EQ(print_report(), kPrintHead + line_for(last, "8 ", 1, "last.c") + kPrintTail);
    T_MemFree(last);
}

TEST_F(MemTraceTest, ThreadsAllocatingAtOnce) {
    constexpr int kThreads = 4;
    constexpr int kBlocks = 2000;
    std::vector<std::vector<void*>> kept(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &kept] {
            const std::string file = "worker" + std::to_string(t) + ".c";
            for (int i = 0; i < kBlocks; ++i) {
                void* p = T_MemTraceAlloc(static_cast<uint64_t>(8 + i % 64), 0, file.c_str(), i);
                p = T_MemTraceRealloc(p, static_cast<uint64_t>(16 + i % 128), file.c_str(), i + 1);
                if (i % 2 == 0)
                    kept[static_cast<size_t>(t)].push_back(p);
                else
                    T_MemFree(p);
            }
        });
    }
    for (auto& th : threads) th.join();
    const std::string report = print_report();
    size_t lines = static_cast<size_t>(std::count(report.begin(), report.end(), '\n'));
    EXPECT_EQ(lines, 2u + 1u + kThreads * kBlocks / 2);  // the banners' blank line, two banners, blocks
    for (auto& v : kept)
        for (void* p : v) T_MemFree(p);
    EXPECT_EQ(print_report(), std::string(kPrintHead) + kPrintTail);
}

}  // namespace
