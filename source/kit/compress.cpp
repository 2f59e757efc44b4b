// Compressed integers, truncated integers and byte floats.
//
// Two variable-length integer codes carry their length in the top bits of the first byte (two
// bits for the 32-bit code, three for the 64-bit code) and the value most significant byte first;
// arrays are plain concatenations of encodings. Truncated integers are big-endian values in a
// given or minimal width, and byte floats squeeze a non-negative float into 4 exponent and 4
// mantissa bits by taking its IEEE bits shifted right by 19. Everything here is pure: no state,
// no allocation, no error records, and no read or write outside the lengths given or implied.
#include <bit>
#include <cstdint>
#include <cstring>

#include "kit_error.h"
#include "qavkit.h"

KIT_MODULE("compress")

namespace kit {
namespace {

inline void store_be16(uint8_t* p, uint32_t v) {
    const uint16_t x = __builtin_bswap16(static_cast<uint16_t>(v));
    std::memcpy(p, &x, 2);
}
inline void store_be32(uint8_t* p, uint32_t v) {
    const uint32_t x = __builtin_bswap32(v);
    std::memcpy(p, &x, 4);
}
inline uint32_t load_be16(const uint8_t* p) {
    uint16_t x;
    std::memcpy(&x, p, 2);
    return __builtin_bswap16(x);
}
inline uint32_t load_be32(const uint8_t* p) {
    uint32_t x;
    std::memcpy(&x, p, 4);
    return __builtin_bswap32(x);
}
inline void store_be64(uint8_t* p, uint64_t v) {
    const uint64_t x = __builtin_bswap64(v);
    std::memcpy(p, &x, 8);
}
inline uint64_t load_be64(const uint8_t* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    return __builtin_bswap64(x);
}

// Encodings of n bytes are written with two stores of 2 (n up to 4) or 4 (n from 4) bytes that
// overlap in the middle, so that exactly n bytes change and few branches are taken.
inline void store_encoding(uint8_t* p, uint64_t x, uint32_t n) {
    if (n <= 4) {
        if (n == 1) {
            p[0] = static_cast<uint8_t>(x);
            return;
        }
        store_be16(p, static_cast<uint32_t>(x >> (8 * (n - 2))));
        store_be16(p + n - 2, static_cast<uint32_t>(x));
        return;
    }
    store_be32(p, static_cast<uint32_t>(x >> (8 * (n - 4))));
    store_be32(p + n - 4, static_cast<uint32_t>(x));
}

// Reads exactly n bytes (1 to 8) most significant first, with two loads that overlap in the
// middle; the overlapping bytes are the same in both, so or-ing them is exact.
inline uint64_t load_exact(const uint8_t* p, uint32_t n) {
    if (n <= 4) {
        if (n == 1) return p[0];
        return (static_cast<uint64_t>(load_be16(p)) << (8 * (n - 2))) | load_be16(p + n - 2);
    }
    return (static_cast<uint64_t>(load_be32(p)) << (8 * (n - 4))) | load_be32(p + n - 4);
}

// Encoding length by the number of significant bits (index 0 stands for the value 0).
constexpr auto kLength32 = [] {
    struct Table {
        uint8_t n[33];
    } t{};
    for (uint32_t bits = 0; bits <= 32; ++bits)
        t.n[bits] = bits <= 6 ? 1 : bits <= 14 ? 2 : bits <= 22 ? 3 : 4;
    return t;
}();
constexpr auto kLength64 = [] {
    struct Table {
        uint8_t n[65];
    } t{};
    for (uint32_t bits = 0; bits <= 64; ++bits) {
        const uint32_t extra = (bits + 2) / 8;  // bytes beyond the first's 5 value bits
        t.n[bits] = static_cast<uint8_t>((extra > 7 ? 7 : extra) + 1);
    }
    return t;
}();

inline uint32_t significant_bits(uint32_t v) { return 32u - static_cast<uint32_t>(__builtin_clz(v | 1u)); }
inline uint32_t significant_bits(uint64_t v) { return 64u - static_cast<uint32_t>(__builtin_clzll(v | 1u)); }

// ---- 32-bit code: 00 one byte, 01 two, 10 three, 11 four ----

inline uint32_t length32(uint32_t v) { return kLength32.n[significant_bits(v)]; }

inline uint32_t announced32(uint8_t first) { return (first >> 6) + 1u; }

inline uint32_t encode32(uint32_t v, uint8_t* p) {
    const uint32_t n = length32(v);
    // The marker is or-ed in: bits 30 and 31 of a larger value fall into it.
    const uint32_t x = v | ((n - 1) << (8 * n - 2));
    store_encoding(p, x, n);
    return n;
}

// Decodes one encoding whose bytes are all available.
inline uint32_t decode32(const uint8_t* p, uint32_t* value) {
    const uint32_t n = announced32(p[0]);
    *value = static_cast<uint32_t>(load_exact(p, n)) & ((1u << (8 * n - 2)) - 1);
    return n;
}

// ---- 64-bit code: the first byte's top three bits are the length less one ----

inline uint32_t length64(uint64_t v) { return kLength64.n[significant_bits(v)]; }

inline uint32_t announced64(uint8_t first) { return (first >> 5) + 1u; }

inline uint32_t encode64(uint64_t v, uint8_t* p) {
    const uint32_t n = length64(v);
    // The marker is or-ed in: bits 61 to 63 of a larger value fall into it.
    const uint64_t x = v | (static_cast<uint64_t>(n - 1) << (8 * n - 3));
    store_encoding(p, x, n);
    return n;
}

inline uint32_t decode64(const uint8_t* p, uint64_t* value) {
    const uint32_t n = announced64(p[0]);
    *value = load_exact(p, n) & ((uint64_t{1} << (8 * n - 3)) - 1);
    return n;
}

// ---- arrays ----

struct Code32 {
    static constexpr uint32_t kWide = 4;  // bytes of one unchecked load or store
    static uint32_t announced(uint8_t first) { return announced32(first); }
    static uint32_t encode(uint64_t v, uint8_t* p) { return encode32(static_cast<uint32_t>(v), p); }
    // Writes kWide bytes; those past the encoding are rewritten by the encodings that follow.
    static uint32_t encode_wide(uint64_t value, uint8_t* p) {
        const uint32_t v = static_cast<uint32_t>(value);
        const uint32_t n = length32(v);
        store_be32(p, (v | ((n - 1) << (8 * n - 2))) << (32 - 8 * n));
        return n;
    }
    static uint32_t decode(const uint8_t* p, uint64_t* value) {
        uint32_t v;
        const uint32_t n = decode32(p, &v);
        *value = v;
        return n;
    }
    // Decodes the encoding at p from a load of kWide bytes, all within the input.
    static uint32_t decode_wide(const uint8_t* p, uint64_t* value) {
        const uint32_t w = load_be32(p);
        const uint32_t n = (w >> 30) + 1u;
        *value = (w & 0x3FFFFFFFu) >> (8u * (4u - n));
        return n;
    }
};

struct Code64 {
    static constexpr uint32_t kWide = 8;
    static uint32_t announced(uint8_t first) { return announced64(first); }
    static uint32_t encode(uint64_t v, uint8_t* p) { return encode64(v, p); }
    static uint32_t encode_wide(uint64_t v, uint8_t* p) {
        const uint32_t n = length64(v);
        store_be64(p, (v | (static_cast<uint64_t>(n - 1) << (8 * n - 3))) << (64 - 8 * n));
        return n;
    }
    static uint32_t decode(const uint8_t* p, uint64_t* value) { return decode64(p, value); }
    static uint32_t decode_wide(const uint8_t* p, uint64_t* value) {
        const uint64_t w = load_be64(p);
        const uint32_t n = static_cast<uint32_t>(w >> 61) + 1u;
        *value = (w & 0x1FFFFFFFFFFFFFFFull) >> (8u * (8u - n));
        return n;
    }
};

// Encodings that start inside the input; the last may run past its end.
template <typename Code>
uint32_t count_encodings(const uint8_t* input, uint32_t length) {
    uint32_t count = 0;
    uint64_t offset = 0;
    while (offset < length) {
        ++count;
        offset += Code::announced(input[offset]);
    }
    return count;
}

template <typename Code, typename In>
uint32_t compress_array(const In* values, uint32_t count, uint8_t* output) {
    if (count == 0 || values == nullptr || output == nullptr) return 0;
    // A wide store spills at most kWide - 1 bytes past its encoding; each of the kWide - 1
    // encodings after it writes at least one byte, so the spill never leaves the output.
    uint8_t* p = output;
    uint32_t i = 0;
    if (count >= Code::kWide)
        for (; i <= count - Code::kWide; ++i) p += Code::encode_wide(values[i], p);
    for (; i < count; ++i) p += Code::encode(values[i], p);
    return static_cast<uint32_t>(p - output);
}

// Stores whole encodings only: an encoding that would run past the input length ends the loop
// without being stored or counted, so a result below the counting walk's reveals a cut input.
template <typename Code, typename Out>
uint32_t uncompress_array(const uint8_t* input, uint32_t length, Out* values, uint32_t capacity) {
    if (input == nullptr || length == 0) return 0;
    if (values == nullptr) return count_encodings<Code>(input, length);
    const uint8_t* p = input;
    const uint8_t* const end = input + length;
    const uint64_t limit = capacity == 0 ? UINT64_MAX : capacity;
    uint64_t stored = 0;
    uint64_t v;
    while (end - p >= static_cast<ptrdiff_t>(Code::kWide) && stored < limit) {
        p += Code::decode_wide(p, &v);
        values[stored++] = static_cast<Out>(v);
    }
    while (p < end && stored < limit) {
        if (Code::announced(*p) > static_cast<uint64_t>(end - p)) return static_cast<uint32_t>(stored);
        p += Code::decode(p, &v);
        values[stored++] = static_cast<Out>(v);
    }
    if (p < end) stored += count_encodings<Code>(p, static_cast<uint32_t>(end - p));
    return static_cast<uint32_t>(stored);
}

// ---- byte floats ----

// The byte float of b >= 1 has the IEEE bit pattern (b + 1952) << 19.
constexpr int32_t kByteFloatBias = 1952;

uint8_t float_to_byte(float value) {
    const int32_t bits = std::bit_cast<int32_t>(value);
    const int32_t k = bits >> 19;
    if (k <= kByteFloatBias) return bits > 0 ? 1 : 0;
    if (k >= kByteFloatBias + 256) return 255;
    return static_cast<uint8_t>(k - kByteFloatBias);
}

float byte_to_float(uint8_t byte) {
    if (byte == 0) return 0.0f;
    return std::bit_cast<float>(static_cast<uint32_t>(byte + kByteFloatBias) << 19);
}

// Bytes 0 to 110 of the extended form stand for themselves.
constexpr uint64_t kExactBytes = 111;
constexpr float kFirstScaled = 3.875f;  // the byte float of 111

}  // namespace
}  // namespace kit

extern "C" {

QAV_API uint32_t T_CompressINT32(uint32_t value, uint8_t* buffer) {
    if (buffer == nullptr) return kit::length32(value);
    return kit::encode32(value, buffer);
}

QAV_API uint32_t T_UncompressINT32(const uint8_t* input, uint32_t* value) {
    if (input == nullptr) return 0;
    if (value == nullptr) return kit::announced32(input[0]);
    return kit::decode32(input, value);
}

QAV_API uint32_t T_CompressINT64(uint64_t value, uint8_t* buffer) {
    if (buffer == nullptr) return kit::length64(value);
    return kit::encode64(value, buffer);
}

QAV_API uint32_t T_UncompressINT64(const uint8_t* input, uint64_t* value) {
    if (input == nullptr) return 0;
    if (value == nullptr) return kit::announced64(input[0]);
    return kit::decode64(input, value);
}

QAV_API uint32_t T_CompressINT32Ex(const uint32_t* values, uint32_t count, uint8_t* output) {
    return kit::compress_array<kit::Code32>(values, count, output);
}

QAV_API uint32_t T_UncompressINT32Ex(const uint8_t* input, uint32_t length, uint32_t* values,
                                     uint32_t capacity) {
    return kit::uncompress_array<kit::Code32>(input, length, values, capacity);
}

QAV_API uint32_t T_CompressINT32As(const uint16_t* values, uint32_t count, uint8_t* output) {
    return kit::compress_array<kit::Code32>(values, count, output);
}

QAV_API uint32_t T_UncompressINT32As(const uint8_t* input, uint32_t length, uint16_t* values,
                                     uint32_t capacity) {
    return kit::uncompress_array<kit::Code32>(input, length, values, capacity);
}

QAV_API uint32_t T_CompressINT64Ex(const uint64_t* values, uint32_t count, uint8_t* output) {
    return kit::compress_array<kit::Code64>(values, count, output);
}

QAV_API uint32_t T_UncompressINT64Ex(const uint8_t* input, uint32_t length, uint64_t* values,
                                     uint32_t capacity) {
    return kit::uncompress_array<kit::Code64>(input, length, values, capacity);
}

QAV_API uint32_t T_CompressINT64As(const uint32_t* values, uint32_t count, uint8_t* output) {
    return kit::compress_array<kit::Code64>(values, count, output);
}

QAV_API uint32_t T_UncompressINT64As(const uint8_t* input, uint32_t length, uint32_t* values,
                                     uint32_t capacity) {
    return kit::uncompress_array<kit::Code64>(input, length, values, capacity);
}

QAV_API uint32_t T_TruncateLONG(uint32_t value, uint8_t* buffer, uint32_t width) {
    const uint32_t n =
        width > 0 ? width : (value == 0 ? 0 : 4u - static_cast<uint32_t>(__builtin_clz(value)) / 8u);
    if (buffer == nullptr) return n;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t shift = n - 1 - i;  // byte position from the least significant end
        buffer[i] = shift < 4 ? static_cast<uint8_t>(value >> (8 * shift)) : 0;
    }
    return n;
}

QAV_API uint32_t T_TruncateLARGE(uint64_t value, uint8_t* buffer, uint32_t width) {
    const uint32_t n =
        width > 0 ? width : (value == 0 ? 0 : 8u - static_cast<uint32_t>(__builtin_clzll(value)) / 8u);
    if (buffer == nullptr) return n;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t shift = n - 1 - i;
        buffer[i] = shift < 8 ? static_cast<uint8_t>(value >> (8 * shift)) : 0;
    }
    return n;
}

QAV_API void T_UntruncateLONG(const uint8_t* bytes, uint32_t length, uint32_t* value) {
    if (value == nullptr) return;
    uint32_t v = 0;
    if (bytes != nullptr)
        for (uint32_t i = 0; i < length; ++i) v = (v << 8) | bytes[i];
    *value = v;
}

QAV_API void T_UntruncateLARGE(const uint8_t* bytes, uint32_t length, uint64_t* value) {
    if (value == nullptr) return;
    uint64_t v = 0;
    if (bytes != nullptr)
        for (uint32_t i = 0; i < length; ++i) v = (v << 8) | bytes[i];
    *value = v;
}

QAV_API uint8_t T_FloatToByte(float value) { return kit::float_to_byte(value); }

QAV_API float T_ByteToFloat(uint8_t byte) { return kit::byte_to_float(byte); }

QAV_API uint8_t T_FloatToByteEx(uint64_t value, PFN_ByteFloatScale scale, int64_t user_data) {
    if (value < kit::kExactBytes) return static_cast<uint8_t>(value);
    float x;
    if (scale == nullptr) {
        x = (value == 111 || value == 112) ? kit::kFirstScaled
                                           : static_cast<float>(static_cast<double>(value) / 29.0);
    } else {
        const float difference = scale(value, user_data) - scale(kit::kExactBytes, user_data);
        x = static_cast<float>(static_cast<double>(difference) / 5.0 +
                               static_cast<double>(kit::kFirstScaled));
    }
    return kit::float_to_byte(x);
}

QAV_API float T_ByteToFloatEx(uint8_t byte, PFN_ByteFloatScale scale, int64_t user_data) {
    if (byte < kit::kExactBytes) {
        if (scale == nullptr || byte == 0) return static_cast<float>(byte);
        return scale(byte, user_data);
    }
    const double x = static_cast<double>(kit::byte_to_float(byte));
    if (scale == nullptr) return static_cast<float>(29.0 * x);
    return static_cast<float>(static_cast<double>(scale(kit::kExactBytes, user_data)) +
                              (x - static_cast<double>(kit::kFirstScaled)) * 5.0);
}

}  // extern "C"
