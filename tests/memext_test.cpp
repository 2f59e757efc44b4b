// Allocation and resizing: rounding, failure paths, mark numbers and the process-wide flags.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qavkit.h"

namespace {

std::string prompt() { return T_GetLastErrorPrompt(nullptr, 0); }

// The untraced forms set their mark errors without a location: the prompt is the mark alone.
void expect_mark(uint32_t mark) {
    EXPECT_EQ(T_GetLastError(), 17496u);
    EXPECT_EQ(prompt(), "#" + std::to_string(mark));
}

TEST(MemTest, ZeroSizesAreMarkErrors) {
    T_ClearError();
    EXPECT_EQ(T_MemAlloc(0, 0), nullptr);
    expect_mark(1);
    void* p = T_MemAlloc(16, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(T_MemRealloc(p, 0), nullptr);  // p stays valid
    expect_mark(2);
    EXPECT_EQ(T_MemClone(nullptr, 4), nullptr);
    expect_mark(4);
    EXPECT_EQ(T_MemClone(p, 0), nullptr);
    expect_mark(4);
    EXPECT_EQ(T_MemIncrease(p, 10, 0, 0), p);
    EXPECT_EQ(T_MemIncrease(nullptr, 0, 0, 0), nullptr);
    expect_mark(3);
    void* q = nullptr;
    uint64_t n = 99;
    EXPECT_EQ(T_MemResize(&q, 0, 1, &n), 0);
    expect_mark(5);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(T_MemFree(p), nullptr);
    EXPECT_EQ(T_MemFree(nullptr), nullptr);
}

TEST(MemTest, AllocationAndCopies) {
    auto* p = static_cast<unsigned char*>(T_MemAlloc(64, 1));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
    std::memset(p, 7, 64);
    auto* c = static_cast<unsigned char*>(T_MemClone(p, 64));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::memcmp(p, c, 64), 0);
    auto* g = static_cast<unsigned char*>(T_MemIncrease(c, 64, 64, 1));
    ASSERT_NE(g, nullptr);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(g[i], 7);
    for (int i = 64; i < 128; ++i) EXPECT_EQ(g[i], 0);
    T_MemFree(g);
    T_MemFree(p);
}

TEST(MemTest, ResizeRounding) {
    struct Case {
        uint64_t size, granularity, want;
    } cases[] = {{5000, 4096, 8192}, {5000, 100, 5120}, {5000, 1, 5000},      {5000, 0, 5000},
                 {10, 2000, 2048},   {1, 5000, 8192},   {20000, 9000, 32768}, {16384, 16384, 16384}};
    for (const Case& c : cases) {
        void* p = nullptr;
        uint64_t n = 0;
        ASSERT_EQ(T_MemResize(&p, c.size, c.granularity, &n), 1);
        EXPECT_EQ(n, c.want) << c.size << " " << c.granularity;
        ASSERT_NE(p, nullptr);
        static_cast<char*>(p)[n - 1] = 1;  // the whole rounded size is usable
        T_MemFree(p);
    }
}

TEST(MemTest, PageAndKiloForms) {
    uint64_t n = 0;
    void* p = T_MemAlloc(2048, 0);
    EXPECT_EQ(T_MemKiloalloc(p, 2048, 1000, &n), p);
    EXPECT_EQ(n, 2048u);
    p = T_MemKiloalloc(p, 2048, 3000, &n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(n, 3072u);
    p = T_MemPagealloc(p, n, 5000, &n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(n % T_MemPagesize(), 0u);
    EXPECT_GE(n, 5000u);
    void* fresh = T_MemPagealloc(nullptr, 0, 1, &n);
    EXPECT_EQ(n, T_MemPagesize() < 1024 ? 1024u : T_MemPagesize());
    T_MemFree(fresh);
    T_MemFree(p);
}

TEST(MemTest, MoveOverlapsBothWays) {
    for (int shift : {-5, -1, 0, 1, 5}) {
        char buf[32], ref[32], tmp[16];
        for (int i = 0; i < 32; ++i) buf[i] = ref[i] = static_cast<char>('a' + i % 26);
        std::memcpy(tmp, ref + 8, 16);
        std::memcpy(ref + 8 + shift, tmp, 16);
        EXPECT_EQ(T_MemMove(buf + 8 + shift, buf + 8, 16), buf + 8 + shift);
        EXPECT_EQ(std::memcmp(buf, ref, 32), 0) << shift;
    }
}

TEST(MemTest, OverflowFlagAndFailedGrowth) {
    T_MemOverflow(1);
    EXPECT_EQ(T_MemOverflow(0), 0);
    // A request no heap can satisfy: the runtime's out-of-memory condition is recorded.
    const uint64_t huge = 1ull << 62;
    EXPECT_EQ(T_MemAlloc(huge, 0), nullptr);
    EXPECT_EQ(T_GetLastError(), 17010u);
    EXPECT_EQ(prompt(), std::to_string(huge));
    EXPECT_EQ(T_MemOverflow(0), 1);
    EXPECT_EQ(T_MemOverflow(0), 1);
    EXPECT_EQ(T_MemOverflow(1), 1);
    EXPECT_EQ(T_MemOverflow(0), 0);

    void* p = T_MemAlloc(32, 0);
    uint64_t n = 5;
    errno = EACCES;  // a stale condition: the heap's own failure is what gets recorded
    EXPECT_EQ(T_MemResize(&p, huge, 1, &n), 0);  // the old block is freed on failure
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(T_GetLastError(), 17010u);
    EXPECT_EQ(T_MemOverflow(0), 1);
    T_MemOverflow(1);
}

// The machine's total from the kernel's own report ("MemTotal:" in kB), in MB rounded up.
uint32_t kernel_total_mb() {
    FILE* f = std::fopen("/proc/meminfo", "r");
    if (f == nullptr) return 0;
    unsigned long long kb = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "MemTotal: %llu kB", &kb) == 1) break;
    std::fclose(f);
    return kb == 0 ? 0 : static_cast<uint32_t>(((kb * 1024 - 1) >> 20) + 1);
}

TEST(MemTest, DetectRoundsTheTotal) {
    const uint32_t total = T_MemDetect(0);
    EXPECT_GT(total, 0u);
    EXPECT_EQ(total, kernel_total_mb());  // a part of a megabyte counts as a whole one
    EXPECT_EQ(T_MemDetect(1), total);
    const uint32_t r = T_MemDetect(1000);
    EXPECT_EQ(r % 1000, 0u);
    EXPECT_GE(r, total);
    EXPECT_LT(r - total, 1000u);
}

constexpr int kKeptBlocks = 8;
char* g_kept[2 * kKeptBlocks];  // keeps the blocks reachable for leak checkers

// Runs last in this program: after it no block is freed. A block handed to T_MemFree stays the
// caller's: the allocator hands its address to no later allocation (a freed block of the same
// size is what the heap gives back first), its bytes keep their values and it can still be used.
TEST(MemTestZLast, LeakableStopsFreeing) {
    constexpr int kBlocks = kKeptBlocks;
    constexpr size_t kSize = 48;
    char** const kept = g_kept;
    T_MemLeakable();
    for (int i = 0; i < kBlocks; ++i) {
        char*& p = kept[i];
        p = static_cast<char*>(T_MemAlloc(kSize, 0));
        ASSERT_NE(p, nullptr);
        std::memset(p, 0x5A, kSize);
        EXPECT_EQ(T_MemFree(p), nullptr);
    }
    for (int i = 0; i < kBlocks; ++i) {
        char*& fresh = kept[kBlocks + i];
        fresh = static_cast<char*>(T_MemAlloc(kSize, 0));
        ASSERT_NE(fresh, nullptr);
        for (int j = 0; j < kBlocks; ++j) EXPECT_NE(fresh, kept[j]);
        T_MemFree(fresh);
    }
    for (int i = 0; i < kBlocks; ++i) {
        char* p = kept[i];
        EXPECT_EQ(std::string(p, kSize), std::string(kSize, 0x5A));
        p[0] = 'x';
        EXPECT_EQ(p[0], 'x');
    }
}

}  // namespace
