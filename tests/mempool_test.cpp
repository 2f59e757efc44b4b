// Memory pools: sizes and the heap counter, alignment codes, thresholds, fixed-size reuse, resets
// with and without keep, the mark errors and tracing with the caller's position.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qavkit.h"

namespace {

std::string prompt() { return T_GetLastErrorPrompt(nullptr, 0); }

std::string mark_of(const std::string& text) { return text.substr(text.find('#')); }

uint64_t page_rounded(uint64_t size) {
    const uint64_t page = T_MemPagesize();
    return (size + page - 1) / page * page;
}

uintptr_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

struct Pool {
    tagHTMPOOL* pool = nullptr;
    uint32_t* counter = nullptr;
    Pool(uint32_t unit, uint32_t count, int32_t threshold) {
        pool = T_MemPoolBuild(unit, count, threshold, &counter, nullptr, 0);
    }
    ~Pool() { T_MemPoolClose(pool); }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
};

TEST(MemPoolTest, BuildSizesTheFirstAllocation) {
    Pool p(4, 100, 0);
    ASSERT_NE(p.pool, nullptr);
    ASSERT_NE(p.counter, nullptr);
    EXPECT_EQ(*p.counter, page_rounded(4 * 100 + 80));
    Pool big(1000, 100, 0);
    EXPECT_EQ(*big.counter, page_rounded(100000 + 80));
}

TEST(MemPoolTest, SmallUnitsMakeAVariableSizePool) {
    Pool p(4, 100, 0);
    void* a = T_MemPoolAllot(p.pool, 4, 0, 0);
    void* b = T_MemPoolAllot(p.pool, 13, 0, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(T_MemPoolReuse(p.pool, a), nullptr);  // does nothing
    void* c = T_MemPoolAllot(p.pool, 4, 0, 0);
    EXPECT_NE(c, a);
    EXPECT_EQ(*p.counter, 0u);
}

TEST(MemPoolTest, FixedSizeUnitsAreReused) {
    Pool p(32, 10, 0);
    T_ClearError();
    EXPECT_EQ(T_MemPoolAllot(p.pool, 16, 0, 0), nullptr);
    EXPECT_EQ(T_GetLastError(), 17496u);
    EXPECT_EQ(mark_of(prompt()), "#14");
    EXPECT_NE(prompt().find("@memext}"), std::string::npos);
    void* a = T_MemPoolAllot(p.pool, 32, 0, 0);
    void* b = T_MemPoolAllot(p.pool, 32, 0, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::memset(a, 0xAB, 32);
    EXPECT_EQ(T_MemPoolReuse(p.pool, a), nullptr);
    EXPECT_EQ(T_MemPoolReuse(p.pool, b), nullptr);
    EXPECT_EQ(T_MemPoolAllot(p.pool, 32, 0, 0), b);  // the last unit given back comes first
    auto* z = static_cast<unsigned char*>(T_MemPoolAllot(p.pool, 32, 1, 0));
    EXPECT_EQ(z, a);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(z[i], 0);
    EXPECT_EQ(*p.counter, 0u);
}

TEST(MemPoolTest, AlignmentCodes) {
    struct Case {
        uint32_t code;
        uintptr_t distance;  // between two allots of 3 bytes
    };
    const Case cases[] = {{0, 8}, {1, 3}, {3, 3}, {7, 3}, {2, 4}, {6, 4}, {4, 4}, {8, 8}, {9, 3}};
    for (const Case& c : cases) {
        Pool p(1, 1000, 0);
        SCOPED_TRACE("code " + std::to_string(c.code));
        void* a = T_MemPoolAllot(p.pool, 3, 0, c.code);
        void* b = T_MemPoolAllot(p.pool, 3, 0, c.code);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(address(b) - address(a), c.distance);
    }
    // Code 0 gives multiples of 8 after odd sizes; code 2 multiples of 2.
    Pool p(1, 1000, 0);
    for (uint32_t size : {1u, 7u, 5u, 3u}) {
        EXPECT_EQ(address(T_MemPoolAllot(p.pool, size, 0, 0)) % 8, 0u);
        EXPECT_EQ(address(T_MemPoolAllot(p.pool, size, 0, 2)) % 2, 0u);
        EXPECT_EQ(address(T_MemPoolAllot(p.pool, size, 0, 4)) % 4, 0u);
    }
}

TEST(MemPoolTest, ThresholdGivesBlocksOfTheirOwn) {
    Pool p(1, 1000, 100);
    auto* big = static_cast<unsigned char*>(T_MemPoolAllot(p.pool, 100, 1, 0));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(*p.counter, 108u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(big[i], 0);
    EXPECT_NE(T_MemPoolAllot(p.pool, 99, 0, 0), nullptr);
    EXPECT_EQ(*p.counter, 0u);

    // A threshold below 64 is no threshold: 1000 bytes come from the chunk.
    Pool q(1, 4000, 10);
    EXPECT_NE(T_MemPoolAllot(q.pool, 1000, 0, 0), nullptr);
    EXPECT_EQ(*q.counter, 0u);
    Pool n(1, 4000, -5);
    EXPECT_NE(T_MemPoolAllot(n.pool, 1000, 0, 0), nullptr);
    EXPECT_EQ(*n.counter, 0u);
}

TEST(MemPoolTest, ChunksAndLargePieces) {
    Pool p(1, 1000, 0);
    const uint32_t chunk = *p.counter;
    // Fill the first chunk (its capacity is the allocation less the 64-byte header).
    const uint32_t room = chunk - 64 - 16;
    ASSERT_NE(T_MemPoolAllot(p.pool, room, 0, 1), nullptr);
    EXPECT_EQ(*p.counter, 0u);
    // The next piece starts a chunk of the chunk size.
    void* a = T_MemPoolAllot(p.pool, 100, 0, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(*p.counter, chunk);
    // A piece no chunk can hold gets a block of its own.
    ASSERT_NE(T_MemPoolAllot(p.pool, chunk, 0, 0), nullptr);
    EXPECT_EQ(*p.counter, chunk + 8);
    // The current chunk still serves small pieces.
    void* b = T_MemPoolAllot(p.pool, 8, 0, 0);
    EXPECT_EQ(address(b) - address(a), 104u);
    EXPECT_EQ(*p.counter, 0u);
}

// Allots pieces of one size; returns the heap bytes they took.
uint64_t fill(Pool& p, int pieces, uint32_t size) {
    uint64_t taken = 0;
    for (int i = 0; i < pieces; ++i) {
        void* q = T_MemPoolAllot(p.pool, size, 0, 0);
        EXPECT_NE(q, nullptr);
        std::memset(q, 0x5A, size);
        taken += *p.counter;
    }
    return taken;
}

TEST(MemPoolTest, ResetWithKeepReusesTheChunks) {
    Pool p(1, 1000, 0);
    const uint32_t chunk = *p.counter;
    const int pieces = static_cast<int>(chunk / 512) * 4;  // about four chunks
    const uint64_t first = fill(p, pieces, 500);
    EXPECT_GE(first, 3u * chunk);
    T_MemPoolReset(p.pool, 1);
    // The same pattern again is served by the kept chunks alone.
    EXPECT_EQ(fill(p, pieces, 500), 0u);
    T_MemPoolReset(p.pool, 1);
    // Zero-filled pieces are zeroed even though the kept memory is not.
    auto* z = static_cast<unsigned char*>(T_MemPoolAllot(p.pool, 500, 1, 0));
    for (int i = 0; i < 500; ++i) ASSERT_EQ(z[i], 0);
    // Past the kept chunks the heap is used again.
    EXPECT_EQ(fill(p, pieces - 1, 500), 0u);
    EXPECT_GT(fill(p, pieces, 500), 0u);
}

TEST(MemPoolTest, ResetWithoutKeepFreesTheChunks) {
    Pool p(1, 1000, 1000);
    const uint32_t chunk = *p.counter;
    ASSERT_EQ(chunk, 4096u) << "the piece counts below assume 4096-byte pages";
    const int pieces = 7 + 8 + 8;  // the first chunk holds 7 pieces of 500, later chunks 8
    EXPECT_EQ(fill(p, pieces, 500), 2u * chunk);
    ASSERT_NE(T_MemPoolAllot(p.pool, 5000, 0, 0), nullptr);  // a large block
    T_MemPoolReset(p.pool, 0);
    // The first chunk is empty again and the next chunk comes from the heap.
    void* a = T_MemPoolAllot(p.pool, 8, 0, 0);
    EXPECT_EQ(*p.counter, 0u);
    EXPECT_EQ(address(a) % 8, 0u);
    EXPECT_EQ(fill(p, pieces, 500), 2u * chunk);
}

TEST(MemPoolTest, FixedSizeResetForgetsGivenBackUnits) {
    Pool p(16, 4, 0);
    void* a = T_MemPoolAllot(p.pool, 16, 0, 0);
    T_MemPoolReuse(p.pool, a);
    T_MemPoolReset(p.pool, 1);
    void* b = T_MemPoolAllot(p.pool, 16, 0, 0);
    EXPECT_EQ(b, a);  // the chunk start again, not the free list
    void* c = T_MemPoolAllot(p.pool, 16, 0, 0);
    EXPECT_EQ(address(c) - address(b), 16u);
}

TEST(MemPoolTest, MarkErrors) {
    uint32_t* counter = reinterpret_cast<uint32_t*>(uintptr_t{8});
    T_ClearError();
    EXPECT_EQ(T_MemPoolBuild(0, 10, 0, &counter, nullptr, 0), nullptr);
    EXPECT_EQ(counter, nullptr);
    EXPECT_EQ(T_GetLastError(), 17496u);
    EXPECT_EQ(prompt(), "#11");                                                      // no file: no location
    EXPECT_EQ(T_MemPoolBuild(65536, 65536, 0, nullptr, "caller.cpp", 42), nullptr);  // overflows
    EXPECT_EQ(prompt(), "{42@caller.cpp}#11");
    EXPECT_EQ(T_MemPoolBuild(0xFFFFFFFFu, 1, 0, nullptr, "", 42), nullptr);  // no room for the header
    EXPECT_EQ(prompt(), "#11");

    EXPECT_EQ(T_MemPoolAllot(nullptr, 5, 0, 0), nullptr);
    EXPECT_EQ(mark_of(prompt()), "#12");
    Pool p(1, 100, 100);
    ASSERT_NE(T_MemPoolAllot(p.pool, 200, 0, 0), nullptr);
    EXPECT_NE(*p.counter, 0u);
    EXPECT_EQ(T_MemPoolAllot(p.pool, 0, 0, 0), nullptr);
    EXPECT_EQ(mark_of(prompt()), "#12");
    EXPECT_EQ(*p.counter, 0u);

    T_MemPoolClose(nullptr);
    T_MemPoolReset(nullptr, 1);
    EXPECT_EQ(T_MemPoolReuse(nullptr, nullptr), nullptr);
}

TEST(MemPoolTest, TracedPoolsCarryTheCallersPosition) {
    ASSERT_EQ(T_MemTraceStart(), 1);
    uint32_t* counter = nullptr;
    tagHTMPOOL* pool = T_MemPoolBuild(1, 1000, 200, &counter, "/src/app/pool_caller.cpp", 77);
    ASSERT_NE(pool, nullptr);
    ASSERT_NE(T_MemPoolAllot(pool, 300, 0, 0), nullptr);                                // a block of its own
    for (int i = 0; i < 100; ++i) ASSERT_NE(T_MemPoolAllot(pool, 150, 0, 0), nullptr);  // more chunks
    testing::internal::CaptureStdout();
    T_MemTracePrint();
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_NE(report.find("CODE: 77@pool_caller.cpp"), std::string::npos) << report;
    EXPECT_NE(report.find("@memext\n"), std::string::npos) << report;
    T_MemPoolClose(pool);
    testing::internal::CaptureStdout();
    T_MemTracePrint();
    const std::string after = testing::internal::GetCapturedStdout();
    EXPECT_EQ(after.find("pool_caller.cpp"), std::string::npos) << after;
    EXPECT_EQ(after.find("@memext\n"), std::string::npos) << after;
}

}  // namespace
