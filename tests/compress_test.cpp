// Compressed integer codes, truncated integers and byte floats through the public interface.
// Decoders are fed exact-size heap copies of their input, so a read past the given length is
// caught by the address sanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "qavkit.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An input buffer of exactly the given bytes on the heap.
std::unique_ptr<uint8_t[]> exact(const Bytes& bytes) {
    // Empty input still gets one byte, and its copy is skipped because data() of an empty vector
    // may be null, which memcpy does not accept even for size 0.
    auto p = std::make_unique<uint8_t[]>(bytes.empty() ? 1 : bytes.size());
    if (!bytes.empty()) std::memcpy(p.get(), bytes.data(), bytes.size());
    return p;
}

Bytes encode32(uint32_t v) {
    // Four bytes are the longest 32-bit code, whatever the value; the 64-bit code below needs up
    // to eight.
    uint8_t buf[4];
    // The order in which the two arguments are evaluated does not matter: both are addresses in
    // buf, and the bytes are copied only after the encoder has returned.
    return Bytes(buf, buf + T_CompressINT32(v, buf));
}

Bytes encode64(uint64_t v) {
    uint8_t buf[8];
    return Bytes(buf, buf + T_CompressINT64(v, buf));
}

// The top two bits of the first byte hold the length minus one, and the value follows in
// big-endian order, which leaves 6, 14, 22 or 30 bits for it. For example, 300 is 0x012C, too big
// for 6 bits, so it takes two bytes: 0x4000 | 0x012C gives 41 2C.
TEST(CompressTest, Int32ByteImages) {
    const struct {
        uint32_t value;
        Bytes bytes;
        // Equals value up to 30 bits. Beyond that the length still comes from the whole value, but
        // only the low 30 bits are stored, so 0x40000000 takes four bytes and decodes to 0 with no
        // error reported.
        uint32_t decoded;
    } cases[] = {
        {0, {0x00}, 0},
        {63, {0x3F}, 63},
        {64, {0x40, 0x40}, 64},
        {300, {0x41, 0x2C}, 300},
        {0x3FFF, {0x7F, 0xFF}, 0x3FFF},
        {0x4000, {0x80, 0x40, 0x00}, 0x4000},
        {0x3FFFFF, {0xBF, 0xFF, 0xFF}, 0x3FFFFF},
        {0x400000, {0xC0, 0x40, 0x00, 0x00}, 0x400000},
        {0x12345678, {0xD2, 0x34, 0x56, 0x78}, 0x12345678},
        {0x3FFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}, 0x3FFFFFFF},
        {0x40000000, {0xC0, 0x00, 0x00, 0x00}, 0},  // bits 30 and 31 are lost
        {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}, 0x3FFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(encode32(c.value), c.bytes);
        // A null output asks for the length alone, so a caller can size a buffer first; the
        // decoder below treats a null value the same way.
        EXPECT_EQ(T_CompressINT32(c.value, nullptr), c.bytes.size());
        auto in = exact(c.bytes);
        uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(T_UncompressINT32(in.get(), &v), c.bytes.size());
        EXPECT_EQ(v, c.decoded);
        EXPECT_EQ(T_UncompressINT32(in.get(), nullptr), c.bytes.size());
    }
}

// Here three bits hold the length minus one, leaving 5 bits in the first byte and 8 in each
// further one, up to 61. So 300 becomes 0x2000 | 0x012C, or 21 2C, and 0xFFFFFFFF, too wide for
// the 29 bits of four bytes, takes five: 80 FF FF FF FF.
TEST(CompressTest, Int64ByteImages) {
    const struct {
        uint64_t value;
        Bytes bytes;
        uint64_t decoded;
    } cases[] = {
        {0, {0x00}, 0},
        {31, {0x1F}, 31},
        {32, {0x20, 0x20}, 32},
        {300, {0x21, 0x2C}, 300},
        {0x1FFF, {0x3F, 0xFF}, 0x1FFF},
        {0x2000, {0x40, 0x20, 0x00}, 0x2000},
        {0x200000, {0x60, 0x20, 0x00, 0x00}, 0x200000},
        {0x1FFFFFFF, {0x7F, 0xFF, 0xFF, 0xFF}, 0x1FFFFFFF},
        {0x20000000, {0x80, 0x20, 0x00, 0x00, 0x00}, 0x20000000},
        {0xFFFFFFFF, {0x80, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF},
        {0x2000000000, {0xA0, 0x20, 0x00, 0x00, 0x00, 0x00}, 0x2000000000},
        {0x200000000000, {0xC0, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x200000000000},
        {0x20000000000000, {0xE0, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x20000000000000},
        {0x0123456789ABCDEF, {0xE1, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, 0x0123456789ABCDEF},
        {0x1FFFFFFFFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x1FFFFFFFFFFFFFFF},
        {0x2000000000000000, {0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0},  // bits 61-63 lost
        {UINT64_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x1FFFFFFFFFFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(encode64(c.value), c.bytes);
        EXPECT_EQ(T_CompressINT64(c.value, nullptr), c.bytes.size());
        auto in = exact(c.bytes);
        uint64_t v = 0xDEADBEEF;
        EXPECT_EQ(T_UncompressINT64(in.get(), &v), c.bytes.size());
        EXPECT_EQ(v, c.decoded);
        EXPECT_EQ(T_UncompressINT64(in.get(), nullptr), c.bytes.size());
    }
}

// Every length boundary of both codes survives the single and the array forms, and the array
// stream is the concatenation of the single encodings.
TEST(CompressTest, BoundaryRoundTripsForEveryWidth) {
    std::vector<uint32_t> v32;
    for (uint32_t bits : {6u, 14u, 22u, 30u}) {
        const uint32_t top = (1u << bits) - 1;
        // Values on both sides of each length change: for 6 bits these are 62 and 63 in one byte
        // and 64 in two. The mask matters for 30 bits only, where top + 1 does not fit the code
        // and would not come back; it becomes 0.
        for (uint32_t v : {top - 1, top, top + 1}) v32.push_back(v & 0x3FFFFFFF);
    }
    v32.push_back(0);
    std::vector<uint64_t> v64;
    // Steps through the eight payload widths 5, 13, 21 and so on to 61. As above, the mask turns
    // the value past the widest one into 0.
    for (uint32_t bits = 5; bits <= 61; bits += 8) {
        const uint64_t top = (uint64_t{1} << bits) - 1;
        for (uint64_t v : {top - 1, top, top + 1}) v64.push_back(v & 0x1FFFFFFFFFFFFFFF);
    }
    v64.push_back(0);

    Bytes joined32, joined64;
    for (uint32_t v : v32) {
        const Bytes e = encode32(v);
        joined32.insert(joined32.end(), e.begin(), e.end());
    }
    for (uint64_t v : v64) {
        const Bytes e = encode64(v);
        joined64.insert(joined64.end(), e.begin(), e.end());
    }

    Bytes out(4 * v32.size());
    // An assertion, because out is resized to this length next and the comparison would mean
    // nothing after a wrong one.
    ASSERT_EQ(T_CompressINT32Ex(v32.data(), static_cast<uint32_t>(v32.size()), out.data()), joined32.size());
    out.resize(joined32.size());
    EXPECT_EQ(out, joined32);
    auto in = exact(joined32);
    std::vector<uint32_t> back(v32.size());
    // Capacity 0 together with an output means no limit, not no room: back must already have space
    // for each value in the stream.
    EXPECT_EQ(T_UncompressINT32Ex(in.get(), static_cast<uint32_t>(joined32.size()), back.data(), 0),
              v32.size());
    EXPECT_EQ(back, v32);

    out.assign(8 * v64.size(), 0);
    ASSERT_EQ(T_CompressINT64Ex(v64.data(), static_cast<uint32_t>(v64.size()), out.data()), joined64.size());
    out.resize(joined64.size());
    EXPECT_EQ(out, joined64);
    in = exact(joined64);
    std::vector<uint64_t> back64(v64.size());
    EXPECT_EQ(T_UncompressINT64Ex(in.get(), static_cast<uint32_t>(joined64.size()), back64.data(), 0),
              v64.size());
    EXPECT_EQ(back64, v64);
}

// The narrow element forms write the bytes of the wide forms and keep the low bits on decoding.
TEST(CompressTest, NarrowElementForms) {
    const std::vector<uint16_t> v16 = {0, 63, 64, 0x3FFF, 0x4000, 0xFFFF};
    const std::vector<uint32_t> wide16(v16.begin(), v16.end());
    // Three bytes per value are enough for 16-bit elements: the largest, 0xFFFF, is past the 14
    // bits of two bytes but within the 22 bits of three.
    Bytes narrow(3 * v16.size()), wide(4 * v16.size());
    const uint32_t n = T_CompressINT32As(v16.data(), static_cast<uint32_t>(v16.size()), narrow.data());
    ASSERT_EQ(T_CompressINT32Ex(wide16.data(), static_cast<uint32_t>(wide16.size()), wide.data()), n);
    EXPECT_EQ(Bytes(narrow.begin(), narrow.begin() + n), Bytes(wide.begin(), wide.begin() + n));
    // The last value, 0xFFFF, must have taken the three-byte form: length bits 10, six zero bits,
    // then FF FF.
    EXPECT_EQ(Bytes(narrow.begin() + n - 3, narrow.begin() + n), (Bytes{0x80, 0xFF, 0xFF}));
    auto in = exact(Bytes(narrow.begin(), narrow.begin() + n));
    std::vector<uint16_t> back16(v16.size());
    EXPECT_EQ(T_UncompressINT32As(in.get(), n, back16.data(), 0), v16.size());
    EXPECT_EQ(back16, v16);

    const std::vector<uint32_t> v32 = {0, 31, 32, 0x1FFFFFFF, 0x20000000, 0xFFFFFFFF};
    const std::vector<uint64_t> wide32(v32.begin(), v32.end());
    // A 32-bit element can exceed the 29 bits of a four-byte code, so the worst case is five bytes
    // each, while the wide form is given eight.
    narrow.assign(5 * v32.size(), 0);
    wide.assign(8 * v32.size(), 0);
    const uint32_t m = T_CompressINT64As(v32.data(), static_cast<uint32_t>(v32.size()), narrow.data());
    ASSERT_EQ(T_CompressINT64Ex(wide32.data(), static_cast<uint32_t>(wide32.size()), wide.data()), m);
    EXPECT_EQ(Bytes(narrow.begin(), narrow.begin() + m), Bytes(wide.begin(), wide.begin() + m));
    EXPECT_EQ(Bytes(narrow.begin() + m - 5, narrow.begin() + m), (Bytes{0x80, 0xFF, 0xFF, 0xFF, 0xFF}));
    in = exact(Bytes(narrow.begin(), narrow.begin() + m));
    std::vector<uint32_t> back32(v32.size());
    EXPECT_EQ(T_UncompressINT64As(in.get(), m, back32.data(), 0), v32.size());
    EXPECT_EQ(back32, v32);

    // Wider values than the element keep their low bits.
    const Bytes big32 = encode32(0x12345);  // 80 ... in the 32-bit code
    in = exact(big32);
    uint16_t low16 = 0;
    // The stream is 81 23 45, holding 0x012345, and the element keeps 0x2345. The result of 1
    // counts the value and gives no sign that bits were dropped.
    EXPECT_EQ(T_UncompressINT32As(in.get(), static_cast<uint32_t>(big32.size()), &low16, 1), 1u);
    EXPECT_EQ(low16, 0x2345);
    const Bytes big64 = encode64(0x123456789A);
    in = exact(big64);
    uint32_t low32 = 0;
    // 0x123456789A needs exactly 37 bits, so it is five bytes, 92 34 56 78 9A, and the element
    // keeps the low four.
    EXPECT_EQ(T_UncompressINT64As(in.get(), static_cast<uint32_t>(big64.size()), &low32, 1), 1u);
    EXPECT_EQ(low32, 0x3456789Au);
}

// Capacity, counting and empty input: the result is the number of values the input holds.
TEST(CompressTest, CapacityAndCounting) {
    const std::vector<uint32_t> values = {5, 300, 70000, 1, 0x3FFFFFFF};
    // Room for five values at four bytes each; they take 1, 2, 3, 1 and 4 bytes, so the stream
    // shrinks to 11.
    Bytes stream(20);
    const uint32_t n = T_CompressINT32Ex(values.data(), 5, stream.data());
    stream.resize(n);
    auto in = exact(stream);
    struct Case {
        uint32_t capacity;
        uint32_t stored;
    };
    // The result is 5 throughout, even when one value is stored: capacity limits the writing, not
    // the counting. To learn how many were written, take the smaller of result and capacity,
    // except that capacity 0 stores them all.
    for (const Case c : {Case{1, 1}, Case{2, 2}, Case{4, 4}, Case{5, 5}, Case{9, 5}, Case{0, 5}}) {
        SCOPED_TRACE(c.capacity);
        // One element more than the stream holds, so an extra write is visible. The filler has bit
        // 31 set, which no decoded 30-bit value can have.
        std::vector<uint32_t> out(6, 0xAAAAAAAA);
        EXPECT_EQ(T_UncompressINT32Ex(in.get(), n, out.data(), c.capacity), 5u);
        for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(out[i], i < c.stored ? values[i] : 0xAAAAAAAA) << i;
    }
    EXPECT_EQ(T_UncompressINT32Ex(in.get(), n, nullptr, 0), 5u);
    EXPECT_EQ(T_UncompressINT32Ex(in.get(), 0, nullptr, 0), 0u);
    uint32_t untouched = 7;
    // With no input the output must stay as it was, even though capacity 0 means no limit.
    EXPECT_EQ(T_UncompressINT32Ex(in.get(), 0, &untouched, 0), 0u);
    EXPECT_EQ(untouched, 7u);
    EXPECT_EQ(T_CompressINT32Ex(values.data(), 0, stream.data()), 0u);

    std::vector<uint64_t> v64 = {1, 1ull << 40, 2, 3, 1ull << 60};
    Bytes s64(40);
    const uint32_t m = T_CompressINT64Ex(v64.data(), 5, s64.data());
    s64.resize(m);
    auto in64 = exact(s64);
    // Exactly as long as the capacity, so storing a third value would run past the array.
    uint64_t two[2] = {};
    EXPECT_EQ(T_UncompressINT64Ex(in64.get(), m, two, 2), 5u);
    EXPECT_EQ(two[1], 1ull << 40);
    EXPECT_EQ(T_UncompressINT64Ex(in64.get(), m, nullptr, 0), 5u);
}

// A last encoding cut by the input length is counted by the walk but never decoded: nothing past
// the length is read, and a decoding result below the count reveals the cut.
TEST(CompressTest, CutLastEncodingIsNotDecoded) {
    const struct {
        Bytes bytes;
        uint32_t capacity;
        // The number of values decoded, plus those only counted once the capacity is used up. In
        // the second row 05 gives 5, 41 2C gives 300, and 80 announces three bytes where two are
        // left, so decoding stops at 2.
        uint32_t result;   // with an output
        // The walk reads only first bytes and steps by the length each announces, so a cut code
        // still counts as one: 3 for the second row.
        uint32_t counted;  // with a null output
        std::vector<uint64_t> stored;
        // Picks the code, since the same bytes read differently in the two: 21 is the value 33 in
        // the 32-bit code, but starts a two-byte value in the 64-bit code.
        bool wide;  // 64-bit code
    } cases[] = {
        {{0xC0, 0x40, 0x00}, 0, 0, 1, {}, false},  // a lone 4-byte code cut at 3
        {{0x05, 0x41, 0x2C, 0x80, 0x40}, 0, 2, 3, {5, 300}, false},
        {{0x05, 0x41, 0x2C, 0x80, 0x40}, 1, 3, 3, {5}, false},  // capacity first: rest counted
        {{0x01, 0x02, 0x03, 0x04, 0x05, 0xFF}, 0, 5, 6, {1, 2, 3, 4, 5}, false},
        {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 1, 2, {1}, true},
        {{0x21, 0x2C, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xE0, 0x00},
         0,
         7,
         8,
         {300, 3, 4, 5, 6, 7, 8},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        auto in = exact(c.bytes);
        const uint32_t len = static_cast<uint32_t>(c.bytes.size());
        std::vector<uint64_t> got;
        if (c.wide) {
            std::vector<uint64_t> out(12, 99);
            EXPECT_EQ(T_UncompressINT64Ex(in.get(), len, out.data(), c.capacity), c.result);
            EXPECT_EQ(T_UncompressINT64Ex(in.get(), len, nullptr, 0), c.counted);
            // The narrow form has to stop at the same cut and return the same count as the wide
            // one.
            std::vector<uint32_t> narrow(12, 99);
            EXPECT_EQ(T_UncompressINT64As(in.get(), len, narrow.data(), c.capacity), c.result);
            got.assign(out.begin(), out.begin() + static_cast<long>(c.stored.size()));
            // The element after the last stored value must keep its filler; no row stores 99, so a
            // partly decoded code would show here.
            EXPECT_EQ(out[c.stored.size()], 99u);
        } else {
            std::vector<uint32_t> out(12, 99);
            EXPECT_EQ(T_UncompressINT32Ex(in.get(), len, out.data(), c.capacity), c.result);
            EXPECT_EQ(T_UncompressINT32Ex(in.get(), len, nullptr, 0), c.counted);
            std::vector<uint16_t> narrow(12, 99);
            EXPECT_EQ(T_UncompressINT32As(in.get(), len, narrow.data(), c.capacity), c.result);
            got.assign(out.begin(), out.begin() + static_cast<long>(c.stored.size()));
            EXPECT_EQ(out[c.stored.size()], 99u);
        }
        EXPECT_EQ(got, c.stored);
    }
}

// Random streams of mixed lengths, decoded from exact-size buffers, come back whole.
TEST(CompressTest, RandomMixedStreams) {
    // A fixed seed gives the same streams on each run, so a failing round can be repeated.
    std::mt19937_64 rng(42);
    for (int round = 0; round < 50; ++round) {
        const uint32_t count = static_cast<uint32_t>(rng() % 300);
        std::vector<uint32_t> v32(count);
        std::vector<uint64_t> v64(count);
        for (uint32_t i = 0; i < count; ++i) {
            // A shift of 34 to 63 leaves between 30 and 1 bits, which mixes the code lengths and
            // stays within what the code can hold. The next line does the same with 61 down to 1
            // bits.
            v32[i] = static_cast<uint32_t>(rng() >> (34 + rng() % 30));
            v64[i] = rng() >> (3 + rng() % 61);
        }
        // The extra byte leaves something to check past the returned length even if each value
        // takes its longest form.
        Bytes s32(4 * count + 1, 0xAA), s64(8 * count + 1, 0xAA);
        const uint32_t n32 = T_CompressINT32Ex(v32.data(), count, s32.data());
        const uint32_t n64 = T_CompressINT64Ex(v64.data(), count, s64.data());
        // Nothing is written past the returned length.
        EXPECT_EQ(std::count(s32.begin() + n32, s32.end(), 0xAA), s32.end() - s32.begin() - n32);
        EXPECT_EQ(std::count(s64.begin() + n64, s64.end(), 0xAA), s64.end() - s64.begin() - n64);
        // Each array stream is the concatenation of the single encodings.
        Bytes single32, single64;
        for (uint32_t i = 0; i < count; ++i) {
            const Bytes a = encode32(v32[i]), b = encode64(v64[i]);
            single32.insert(single32.end(), a.begin(), a.end());
            single64.insert(single64.end(), b.begin(), b.end());
        }
        EXPECT_EQ(Bytes(s32.begin(), s32.begin() + n32), single32);
        EXPECT_EQ(Bytes(s64.begin(), s64.begin() + n64), single64);
        auto in32 = exact(Bytes(s32.begin(), s32.begin() + n32));
        auto in64 = exact(Bytes(s64.begin(), s64.begin() + n64));
        // The spare element keeps data() from being null when count is 0, as a null output asks
        // for counting only. It is dropped again before the comparison.
        std::vector<uint32_t> b32(count + 1);
        std::vector<uint64_t> b64(count + 1);
        EXPECT_EQ(T_UncompressINT32Ex(in32.get(), n32, b32.data(), 0), count);
        EXPECT_EQ(T_UncompressINT64Ex(in64.get(), n64, b64.data(), 0), count);
        b32.resize(count);
        b64.resize(count);
        EXPECT_EQ(b32, v32);
        EXPECT_EQ(b64, v64);
    }
}

// Width 0 writes as few big-endian bytes as the value needs, so 0 writes none. A given width pads
// on the left with zeros or keeps only the low bytes: 0x1234 becomes 00 00 12 34 at width 4 and
// just 34 at width 1.
TEST(CompressTest, TruncatedIntegers) {
    const struct {
        uint64_t value;
        uint32_t width;
        bool large;
        Bytes bytes;
    } cases[] = {
        {0x1234, 0, false, {0x12, 0x34}},
        {0x1234, 4, false, {0x00, 0x00, 0x12, 0x34}},
        {0x1234, 1, false, {0x34}},
        {0x1234, 6, false, {0x00, 0x00, 0x00, 0x00, 0x12, 0x34}},
        {0, 0, false, {}},
        {0xFF, 0, false, {0xFF}},
        {0x01000000, 0, false, {0x01, 0x00, 0x00, 0x00}},
        {0xFFFFFFFF, 0, false, {0xFF, 0xFF, 0xFF, 0xFF}},
        {0, 0, true, {}},
        {0x0102030405, 0, true, {0x01, 0x02, 0x03, 0x04, 0x05}},
        {0x0102030405, 3, true, {0x03, 0x04, 0x05}},
        {0x0102030405, 9, true, {0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05}},
        {UINT64_MAX, 0, true, Bytes(8, 0xFF)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        Bytes buf(16, 0xAA);
        const uint32_t n = c.large ? T_TruncateLARGE(c.value, buf.data(), c.width)
                                   : T_TruncateLONG(static_cast<uint32_t>(c.value), buf.data(), c.width);
        ASSERT_EQ(n, c.bytes.size());
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n), c.bytes);
        // The widest row writes 9 of the 16 bytes, so buf[n] always exists and must still hold the
        // filler.
        EXPECT_EQ(buf[n], 0xAA);
    }
    // Input longer than the type keeps its last bytes: nine bytes 1 to 9 read as 0x06070809 in 32
    // bits and as 0x0203040506070809 in 64.
    const struct {
        Bytes bytes;
        uint32_t as_long;
        uint64_t as_large;
    } reads[] = {
        {{}, 0, 0},
        {{0x12, 0x34}, 0x1234, 0x1234},
        {{0x01, 0x02, 0x03, 0x04, 0x05}, 0x02030405, 0x0102030405},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 0x06070809, 0x0203040506070809},
    };
    for (const auto& r : reads) {
        auto in = exact(r.bytes);
        // Starting at 77 shows that empty input stores 0 rather than leaving the variable alone.
        uint32_t l = 77;
        uint64_t g = 77;
        T_UntruncateLONG(in.get(), static_cast<uint32_t>(r.bytes.size()), &l);
        T_UntruncateLARGE(in.get(), static_cast<uint32_t>(r.bytes.size()), &g);
        EXPECT_EQ(l, r.as_long);
        EXPECT_EQ(g, r.as_large);
    }
}

// Sixteen steps cover each doubling, with 1.0 at byte 80: the high four bits are the exponent plus
// 5, the low four the fraction in sixteenths. For 100 = 64 x 1.5625 that is 11 x 16 + 9 = 185.
// Fractions are cut, not rounded. Zero and negative values give 0, tiny positive ones at least 1,
// and anything above 1984 stays at 255.
TEST(CompressTest, ByteFloats) {
    const struct {
        float value;
        uint8_t byte;
    } to_byte[] = {
        {0.01f, 1},   {0.03125f, 1},  {0.5f, 64},     {1.0f, 80},       {1.5f, 88},    {3.0f, 104},
        {10.0f, 132}, {100.0f, 185},  {2000.0f, 255}, {-1.0f, 0},       {-0.0f, 0},    {0.0f, 0},
        {1e-30f, 1},  {2048.0f, 255}, {1e30f, 255},   {HUGE_VALF, 255}, {1.0624f, 80}, {1.0625f, 81},
    };
    for (const auto& c : to_byte) EXPECT_EQ(T_FloatToByte(c.value), c.byte) << c.value;
    const struct {
        uint8_t byte;
        float value;
    } to_float[] = {{0, 0.0f},     {1, 0.033203125f}, {16, 0.0625f}, {32, 0.125f},  {80, 1.0f},    {96, 2.0f},
                    {111, 3.875f}, {112, 4.0f},       {128, 8.0f},   {200, 192.0f}, {255, 1984.0f}};
    // Exact comparison is sound here because the expected values are sixteenths of powers of two,
    // which a float holds without rounding.
    for (const auto& c : to_float) EXPECT_EQ(T_ByteToFloat(c.byte), c.value) << int{c.byte};
    // Every byte float maps back to its byte, and a value just below it to the byte before.
    for (int b = 1; b < 256; ++b) {
        const float f = T_ByteToFloat(static_cast<uint8_t>(b));
        EXPECT_EQ(T_FloatToByte(f), b);
        // Byte 1 is left out because it is the floor for positive values: the float just below it
        // still gives 1, not 0.
        if (b > 1) {
            EXPECT_EQ(T_FloatToByte(std::nextafter(f, 0.0f)), b - 1);
        }
    }
}

// Multiplies in float; the products used below are small integers, so they are exact and the
// expected results can be worked out by hand.
float linear_scale(uint64_t value, int64_t user_data) { return static_cast<float>(value) * user_data; }

// Without a scale function, values up to 110 are their own byte, and the larger ones fit the byte
// float of value / 29: 1000 / 29 is about 34.48, which gives byte 161, and that decodes to 34 x 29
// = 986. The value 111 lies below the 112.375 of byte 111 but is still stored as 111.
TEST(CompressTest, ExtendedByteFloats) {
    const struct {
        uint64_t value;
        uint8_t byte;
    } to_byte[] = {{0, 0},      {110, 110},   {111, 111},   {112, 111},   {113, 111},
                   {1000, 161}, {57535, 254}, {57536, 255}, {60000, 255}, {UINT64_MAX, 255}};
    for (const auto& c : to_byte) EXPECT_EQ(T_FloatToByteEx(c.value, nullptr, 0), c.byte) << c.value;
    EXPECT_EQ(T_ByteToFloatEx(0, nullptr, 0), 0.0f);
    EXPECT_EQ(T_ByteToFloatEx(110, nullptr, 0), 110.0f);
    EXPECT_EQ(T_ByteToFloatEx(111, nullptr, 0), 112.375f);
    EXPECT_EQ(T_ByteToFloatEx(161, nullptr, 0), 986.0f);
    EXPECT_EQ(T_ByteToFloatEx(255, nullptr, 0), 57536.0f);

    // With a scale function: f(v) = v x user data; bytes below 111 go through it too (except 0).
    EXPECT_EQ(T_ByteToFloatEx(0, linear_scale, 3), 0.0f);
    EXPECT_EQ(T_ByteToFloatEx(10, linear_scale, 3), 30.0f);
    EXPECT_EQ(T_ByteToFloatEx(111, linear_scale, 3), 333.0f);           // f(111)
    EXPECT_EQ(T_ByteToFloatEx(112, linear_scale, 3), 333.0f + 0.625f);  // + (4 - 3.875) x 5
    // Encoding leaves a value below 111 unscaled, and the scale is applied on decoding, where byte
    // 10 gave 30. A round trip therefore returns about f(v), not v.
    EXPECT_EQ(T_FloatToByteEx(10, linear_scale, 3), 10);
    EXPECT_EQ(T_FloatToByteEx(111, linear_scale, 1), 111);
    // x = (f(v) - f(111)) / 5 + 3.875 reaches 4.0 (byte 112) at f(v) - f(111) = 0.625.
    EXPECT_EQ(T_FloatToByteEx(112, linear_scale, 1), 112);       // x = 1 / 5 + 3.875 = 4.075
    // 39.475 lies between 38 (byte 163) and 40 (byte 164) and is cut down to 163, so decoding
    // gives 392.625 instead of f(200) = 400.
    EXPECT_EQ(T_FloatToByteEx(200, linear_scale, 2), 163);       // x = 178 / 5 + 3.875 = 39.475
    EXPECT_EQ(T_ByteToFloatEx(163, linear_scale, 2), 392.625f);  // 222 + (38 - 3.875) x 5
}

}  // namespace
