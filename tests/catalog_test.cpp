// Catalogs: round trips of every record kind against a map, sparse numbers over the whole 32-bit
// range, tree growth and the memory it takes, split variable-length records and the mark errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "qavkit.h"

namespace {

std::string prompt() { return T_GetLastErrorPrompt(nullptr, 0); }

void expect_mark(uint32_t mark) {
    EXPECT_EQ(T_GetLastError(), 17400u);
    const std::string text = prompt();
    EXPECT_EQ(text.substr(text.find('#')), "#" + std::to_string(mark));
    EXPECT_NE(text.find("@catalog}"), std::string::npos) << text;
}

struct Catalog {
    tagS_CataDesc desc{};
    Catalog(uint32_t size, uint32_t units, uint32_t base) {
        EXPECT_EQ(T_CatalogOpen(&desc, size, units, base), 1);
    }
    ~Catalog() { T_CatalogClose(&desc); }
    Catalog(const Catalog&) = delete;
    Catalog& operator=(const Catalog&) = delete;

    int write(uint32_t n, const std::string& bytes) {
        return T_CatalogWrite(&desc, n, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    // The record as a string; "<none>" for 0, "<fail>" for -1.
    std::string read(uint32_t n) {
        const void* out = nullptr;
        const int32_t length = T_CatalogRead(&desc, n, 0, &out);
        if (length < 0) return "<fail>";
        if (length == 0) return "<none>";
        return std::string(static_cast<const char*>(out), static_cast<size_t>(length));
    }
};

std::string bytes_of(std::mt19937& rng, size_t length) {
    std::string s(length, '\0');
    for (char& c : s) c = static_cast<char>(rng() % 255 + 1);  // never all zero
    return s;
}

TEST(CatalogTest, SlotRecords) {
    Catalog c(4, 1, 1000);
    const std::string record("\x01\x02\x03\x04", 4);
    EXPECT_EQ(c.write(1005, record), 1);
    const void* out = nullptr;
    EXPECT_EQ(T_CatalogRead(&c.desc, 1005, 0, &out), 4);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::memcmp(out, record.data(), 4), 0);
    EXPECT_EQ(T_CatalogRead(&c.desc, 1006, 0, &out), 0);
    EXPECT_EQ(c.desc.depth, 1);
    EXPECT_EQ(c.desc.bytes_allocated, 16384u);
    // A slot record is replaced in place, and the pointer given out sees the new bytes.
    EXPECT_EQ(T_CatalogRead(&c.desc, 1005, 0, &out), 4);
    EXPECT_EQ(c.write(1005, std::string("\x09\x08\x07\x06", 4)), 1);
    EXPECT_EQ(std::memcmp(out, "\x09\x08\x07\x06", 4), 0);
    // Reading with create gives the slot to be written.
    void* slot = nullptr;
    EXPECT_EQ(T_CatalogRead(&c.desc, 1500, 1, const_cast<const void**>(&slot)), 0);
    ASSERT_NE(slot, nullptr);
    std::memcpy(slot, "abcd", 4);
    EXPECT_EQ(c.read(1500), "abcd");
}

TEST(CatalogTest, TreeGrowsByLevels) {
    Catalog c(4, 1, 7);
    EXPECT_EQ(c.read(7), "<none>");
    EXPECT_EQ(c.desc.depth, 0);  // reading without create makes nothing
    EXPECT_EQ(c.desc.bytes_allocated, 0u);
    EXPECT_EQ(c.write(7 + 3000, "wxyz"), 1);
    EXPECT_EQ(c.desc.depth, 2);
    EXPECT_EQ(c.desc.bytes_allocated, 49152u);  // first leaf, root above it, leaf of the number
    EXPECT_EQ(c.write(7 + (1u << 22) + 5, "klmn"), 1);
    EXPECT_EQ(c.desc.depth, 3);
    EXPECT_EQ(c.desc.bytes_allocated, 49152u + 3 * 16384u);  // new root, middle node, leaf
    EXPECT_EQ(c.write(0xFFFFFFFFu, "last"), 1);
    EXPECT_EQ(c.desc.depth, 3);
    EXPECT_EQ(c.read(7 + 3000), "wxyz");
    EXPECT_EQ(c.read(7 + (1u << 22) + 5), "klmn");
    EXPECT_EQ(c.read(0xFFFFFFFFu), "last");
    EXPECT_EQ(c.read(7 + 3001), "<none>");
    EXPECT_EQ(c.read(0xFFFFFFF0u), "<none>");
}

TEST(CatalogTest, RandomRoundTripsOfEveryKind) {
    std::mt19937 rng(2026);
    struct Kind {
        uint32_t size;
        uint32_t units;
    };
    for (const Kind kind : {Kind{1, 4}, Kind{3, 4}, Kind{8, 4}, Kind{9, 16}, Kind{100, 7}, Kind{0, 0}}) {
        SCOPED_TRACE("record size " + std::to_string(kind.size));
        const uint32_t base = rng() % 100000;
        Catalog c(kind.size, kind.units, base);
        std::map<uint32_t, std::string> expected;
        for (int i = 0; i < 1500; ++i) {
            // Numbers dense near the base, and sparse over the whole range.
            uint32_t n = i % 3 == 0 ? base + rng() % 5000 : base + rng() % (0xFFFFFFFFu - base);
            const size_t length = kind.size != 0 ? kind.size : rng() % 3 == 0 ? rng() % 40000 : rng() % 300;
            const std::string record = bytes_of(rng, length);
            ASSERT_EQ(c.write(n, record), 1);
            if (kind.size != 0 || expected.count(n) == 0) expected[n] = record;  // variable: written once
        }
        for (const auto& [n, record] : expected) {
            const std::string got = c.read(n);
            ASSERT_EQ(got, record.empty() ? "<none>" : record) << n;
        }
        for (int i = 0; i < 1000; ++i) {
            const uint32_t n = base + rng() % (0xFFFFFFFFu - base);
            if (expected.count(n) == 0) {
                ASSERT_EQ(c.read(n), "<none>");
            }
        }
    }
}

TEST(CatalogTest, VariableRecordsAreWrittenOnceAndSplitAcrossBlocks) {
    Catalog c(0, 0, 1);
    std::mt19937 rng(1);
    const std::string small = bytes_of(rng, 100);
    EXPECT_EQ(c.write(10, small), 1);
    const void* out = nullptr;
    EXPECT_EQ(T_CatalogRead(&c.desc, 10, 0, &out), 100);
    EXPECT_NE(out, nullptr);
    EXPECT_EQ(c.desc.read_buffer, nullptr);  // read in place, nothing copied
    EXPECT_EQ(std::string(static_cast<const char*>(out), 100), small);

    EXPECT_EQ(c.write(10, "other"), 1);
    EXPECT_EQ(c.read(10), small);  // the first record stays

    const std::string large = bytes_of(rng, 20000);
    EXPECT_EQ(c.write(11, large), 1);
    EXPECT_EQ(T_CatalogRead(&c.desc, 11, 0, &out), 20000);
    EXPECT_EQ(out, c.desc.read_buffer);
    EXPECT_EQ(c.desc.read_buffer_size, 20480u);
    EXPECT_EQ(std::string(static_cast<const char*>(out), 20000), large);
    EXPECT_EQ(c.desc.bytes_allocated, 16384u + 2 * 16384u);  // one node, two blocks

    const std::string huge = bytes_of(rng, 100000);
    EXPECT_EQ(c.write(12, huge), 1);
    EXPECT_EQ(c.read(12), huge);
    EXPECT_EQ(c.read(11), large);
    EXPECT_EQ(c.read(10), small);

    // Records that fill the rest of a block exactly, and one byte more.
    Catalog d(0, 0, 0);
    const std::string first = bytes_of(rng, 16372 - 3 - 1000);  // a 3-byte header
    ASSERT_EQ(d.write(1, first), 1);
    const std::string exact = bytes_of(rng, 998);  // with its 2-byte header: the room left
    ASSERT_EQ(d.write(2, exact), 1);
    EXPECT_EQ(d.desc.bytes_allocated, 2 * 16384u);
    const std::string next = bytes_of(rng, 16369);  // a fresh block holds it whole
    ASSERT_EQ(d.write(3, next), 1);
    const std::string over = bytes_of(rng, 16370);  // one byte too many for any block
    ASSERT_EQ(d.write(4, over), 1);
    EXPECT_EQ(d.read(1), first);
    EXPECT_EQ(d.read(2), exact);
    EXPECT_EQ(d.read(3), next);
    EXPECT_EQ(d.read(4), over);
    ASSERT_EQ(d.write(5, ""), 1);
    EXPECT_EQ(d.read(5), "<none>");
    ASSERT_EQ(T_CatalogWrite(&d.desc, 6, nullptr, 0), 1);
    EXPECT_EQ(d.read(6), "<none>");
}

TEST(CatalogTest, PoolRecords) {
    Catalog c(100, 10, 0);
    const uint32_t opened = c.desc.bytes_allocated;
    EXPECT_GT(opened, 1000u);  // the pool's first allocation
    ASSERT_NE(c.desc.pool, nullptr);
    const void* out = nullptr;
    EXPECT_EQ(T_CatalogRead(&c.desc, 5, 1, &out), 0);
    ASSERT_NE(out, nullptr);
    const auto* zero = static_cast<const unsigned char*>(out);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(zero[i], 0);
    EXPECT_EQ(T_CatalogRead(&c.desc, 5, 0, &out), 100);
    EXPECT_EQ(out, zero);
    std::mt19937 rng(3);
    const std::string record = bytes_of(rng, 100);
    EXPECT_EQ(c.write(5, record), 1);
    EXPECT_EQ(c.read(5), record);
    EXPECT_EQ(out, zero);  // replaced in place
    // Records past the first chunk add the pool's new chunks.
    for (uint32_t n = 10; n < 200; ++n) ASSERT_EQ(c.write(n, record), 1);
    EXPECT_GT(c.desc.bytes_allocated, opened + 16384u);
    EXPECT_EQ(c.read(199), record);
}

TEST(CatalogTest, MarkErrors) {
    T_ClearError();
    EXPECT_EQ(T_CatalogOpen(nullptr, 4, 1, 0), 0);
    expect_mark(400);
    const void* out = reinterpret_cast<const void*>(uintptr_t{8});
    EXPECT_EQ(T_CatalogRead(nullptr, 1, 0, &out), -1);
    EXPECT_EQ(out, nullptr);
    expect_mark(401);

    Catalog variable(0, 0, 100);
    EXPECT_EQ(T_CatalogRead(&variable.desc, 100, 1, &out), -1);
    expect_mark(401);
    Catalog fixed(8, 2, 100);
    EXPECT_EQ(T_CatalogRead(&fixed.desc, 100, 1, nullptr), -1);
    expect_mark(401);
    T_ClearError();
    EXPECT_EQ(T_CatalogRead(&fixed.desc, 99, 0, &out), 0);
    EXPECT_EQ(T_GetLastError(), 0u);
    EXPECT_EQ(T_CatalogRead(&fixed.desc, 99, 1, &out), -1);
    expect_mark(402);

    EXPECT_EQ(T_CatalogWrite(nullptr, 100, "12345678", 8), 0);
    expect_mark(403);
    EXPECT_EQ(T_CatalogWrite(&fixed.desc, 99, "12345678", 8), 0);
    expect_mark(403);
    EXPECT_EQ(T_CatalogWrite(&fixed.desc, 100, nullptr, 8), 0);
    expect_mark(403);
    EXPECT_EQ(T_CatalogWrite(&fixed.desc, 100, "123456", 6), 0);
    expect_mark(404);
    EXPECT_EQ(fixed.read(100), "<none>");

    // Record size or units 0 make a variable-length catalog; a pool that cannot be built fails.
    tagS_CataDesc d{};
    EXPECT_EQ(T_CatalogOpen(&d, 16, 0, 0), 1);
    EXPECT_EQ(d.record_size, 0u);
    T_CatalogClose(&d);
    EXPECT_EQ(T_CatalogOpen(&d, 65536, 65536, 0), 0);
    EXPECT_EQ(T_GetLastError(), 17496u);
    EXPECT_EQ(d.pool, nullptr);
    T_CatalogClose(&d);
    T_CatalogClose(nullptr);
}

TEST(CatalogTest, CloseLeavesAZeroDescriptor) {
    tagS_CataDesc d{};
    ASSERT_EQ(T_CatalogOpen(&d, 0, 0, 5), 1);
    ASSERT_EQ(T_CatalogWrite(&d, 5 + 5000000, "abc", 3), 1);
    T_CatalogClose(&d);
    const tagS_CataDesc zero{};
    EXPECT_EQ(std::memcmp(&d, &zero, sizeof d), 0);
    T_CatalogInit();  // idempotent
    ASSERT_EQ(T_CatalogOpen(&d, 2, 1, 0), 1);
    ASSERT_EQ(T_CatalogWrite(&d, 1, "hi", 2), 1);
    const void* out = nullptr;
    EXPECT_EQ(T_CatalogRead(&d, 1, 0, &out), 2);
    T_CatalogClose(&d);
}

}  // namespace
