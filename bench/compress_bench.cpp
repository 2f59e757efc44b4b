// The array codecs against a plain LEB128 varint loop (7 bits a byte, high bit continues) on
// ten million integers of a realistic size mix, and against protobuf's varint codec (the *Pb pairs,
// built when Debian's libprotobuf-dev is found), and ts_localtime against localtime_r.
// Pairs: <Name>_kit and <Name>_peer; scripts/bench-ratios.py prints kit/peer.
#include <benchmark/benchmark.h>
#if defined(QAV_BENCH_HAVE_PROTOBUF)
#include <google/protobuf/io/coded_stream.h>
#endif

#include <cstdint>
#include <ctime>
#include <random>
#include <vector>

#include "qavkit.h"

namespace {

// Number of values in each codec array. The buffers below are multiples of it: even at 10 bytes a
// value they hold 100 million bytes, which still fits the 32-bit lengths in use here.
constexpr uint32_t kCount = 10'000'000;

// Mostly small numbers with a tail of large ones, as counts, lengths and identifiers are.
template <typename T>
std::vector<T> mixed_values(const std::vector<std::pair<int, int>>& mix) {
    // The fixed seed makes each run work on the same values, so results of different runs can be
    // compared.
    std::mt19937_64 rng(7);
    // Each pair in mix is a weight and a bit width; the weights need not add up to 100, as the
    // draw is taken modulo their sum.
    int total = 0;
    for (const auto& m : mix) total += m.first;
    std::vector<T> values(kCount);
    for (auto& v : values) {
        int pick = static_cast<int>(rng() % static_cast<uint64_t>(total));
        int bits = 0;
        // Walks the weights until the draw falls inside one. With the 32-bit mix, a draw of 75
        // loses 40, then 30, and the remaining 5 lies below 20, so the value gets 22 bits.
        for (const auto& m : mix) {
            if (pick < m.first) {
                bits = m.second;
                break;
            }
            pick -= m.first;
        }
        // Keeps the low bits of a fresh random number, so 22 bits give 0 to 4194303 and smaller
        // values occur too. The width has to stay below 64, or the shift would be undefined.
        v = static_cast<T>(rng() & ((uint64_t{1} << bits) - 1));
    }
    return values;
}

// By weight, 40 of 100 values have at most 6 bits and take one LEB128 byte; the 10 with up to 30
// bits need at most five.
const std::vector<uint32_t>& values32() {
    static const auto v = mixed_values<uint32_t>({{40, 6}, {30, 14}, {20, 22}, {10, 30}});
    return v;
}

// The widest class, up to 61 bits, needs at most nine LEB128 bytes, while 60 of 100 values fit in
// two.
const std::vector<uint64_t>& values64() {
    static const auto v = mixed_values<uint64_t>({{35, 5}, {25, 13}, {15, 21}, {10, 29}, {10, 37}, {5, 61}});
    return v;
}

// Writes the values back to back and returns the number of bytes. There is no bounds check, so out
// needs room for the worst case: 5 bytes for each 32-bit value, 10 for each 64-bit one.
template <typename T>
size_t leb_encode(const std::vector<T>& values, uint8_t* out) {
    uint8_t* p = out;
    for (T v : values) {
        // Emits the low seven bits with the top bit set while more remain. 300 gives AC, leaves 2
        // after the shift, and ends with 02; 0 skips the loop and still takes one byte.
        while (v >= 0x80) {
            *p++ = static_cast<uint8_t>(v | 0x80);
            v >>= 7;
        }
        *p++ = static_cast<uint8_t>(v);
    }
    return static_cast<size_t>(p - out);
}

// Reads values until the input is used up and returns how many it stored. The caller must provide
// room for all of them in out, because no capacity is passed.
template <typename T>
size_t leb_decode(const uint8_t* in, size_t length, T* out) {
    const uint8_t* p = in;
    const uint8_t* const end = in + length;
    size_t n = 0;
    while (p < end) {
        uint64_t v = 0;
        unsigned shift = 0;
        uint8_t b;
        // A value has at least one byte, so the test comes after the read; it also stops at the
        // end of the input.
        do {
            b = *p++;
            // Widened before the shift, because the shift passes 31 for long values. AC 02 gives
            // 44, then 2 shifted by 7 adds 256, which makes 300.
            v |= static_cast<uint64_t>(b & 0x7F) << shift;
            shift += 7;
        } while ((b & 0x80) != 0 && p < end);
        out[n++] = static_cast<T>(v);
    }
    return n;
}

// Reports throughput in values rather than bytes, so codecs of different density stay comparable,
// and shows the density itself as a separate counter.
void set_bytes(benchmark::State& state, size_t bytes) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCount);
    state.counters["bytes_per_value"] = static_cast<double>(bytes) / kCount;
}

void EncodeInt32_kit(benchmark::State& state) {
    const auto& v = values32();
    // Four bytes a value, the size of the plain array, is the room given to the library's encoder.
    // The vector is zero-filled here, so its pages are touched before the timing starts.
    std::vector<uint8_t> out(4 * v.size());
    // Declared outside the loop so that the length from the last pass is still there for
    // set_bytes.
    uint32_t n = 0;
    for (auto _ : state) {
        n = T_CompressINT32Ex(v.data(), kCount, out.data());
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    set_bytes(state, n);
}

void EncodeInt32_peer(benchmark::State& state) {
    const auto& v = values32();
    // 32 bits in groups of seven take up to five bytes, hence more room than on the kit side.
    std::vector<uint8_t> out(5 * v.size());
    size_t n = 0;
    for (auto _ : state) {
        n = leb_encode(v, out.data());
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    set_bytes(state, n);
}

void DecodeInt32_kit(benchmark::State& state) {
    const auto& v = values32();
    std::vector<uint8_t> in(4 * v.size());
    // The input is encoded once before the loop; decoding alone is timed.
    const uint32_t n = T_CompressINT32Ex(v.data(), kCount, in.data());
    std::vector<uint32_t> out(kCount);
    for (auto _ : state) {
        // Passes both the encoded length and the capacity of out, in values; the result is handed
        // to DoNotOptimize to keep the call alive.
        benchmark::DoNotOptimize(T_UncompressINT32Ex(in.data(), n, out.data(), kCount));
        benchmark::ClobberMemory();
    }
    // Compares the whole array after the timing, so a decoder that returns wrong values is
    // reported as an error and not as a fast result.
    if (out != v) state.SkipWithError("round trip differs");
    set_bytes(state, n);
}

// Same shape as the kit side, on the same values: encoded once, decoded in each pass, checked at
// the end.
void DecodeInt32_peer(benchmark::State& state) {
    const auto& v = values32();
    std::vector<uint8_t> in(5 * v.size());
    const size_t n = leb_encode(v, in.data());
    std::vector<uint32_t> out(kCount);
    for (auto _ : state) {
        benchmark::DoNotOptimize(leb_decode(in.data(), n, out.data()));
        benchmark::ClobberMemory();
    }
    if (out != v) state.SkipWithError("round trip differs");
    set_bytes(state, n);
}

void EncodeInt64_kit(benchmark::State& state) {
    const auto& v = values64();
    // Eight bytes a value, again the size of the plain array.
    std::vector<uint8_t> out(8 * v.size());
    uint32_t n = 0;
    for (auto _ : state) {
        n = T_CompressINT64Ex(v.data(), kCount, out.data());
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    set_bytes(state, n);
}

void EncodeInt64_peer(benchmark::State& state) {
    const auto& v = values64();
    // 64 bits in groups of seven take up to ten bytes.
    std::vector<uint8_t> out(10 * v.size());
    size_t n = 0;
    for (auto _ : state) {
        n = leb_encode(v, out.data());
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    set_bytes(state, n);
}

void DecodeInt64_kit(benchmark::State& state) {
    const auto& v = values64();
    std::vector<uint8_t> in(8 * v.size());
    const uint32_t n = T_CompressINT64Ex(v.data(), kCount, in.data());
    // Filled with zeros beforehand, so the comparison below succeeds only if the decoder has
    // really written the values.
    std::vector<uint64_t> out(kCount);
    for (auto _ : state) {
        benchmark::DoNotOptimize(T_UncompressINT64Ex(in.data(), n, out.data(), kCount));
        benchmark::ClobberMemory();
    }
    if (out != v) state.SkipWithError("round trip differs");
    set_bytes(state, n);
}

void DecodeInt64_peer(benchmark::State& state) {
    const auto& v = values64();
    std::vector<uint8_t> in(10 * v.size());
    const size_t n = leb_encode(v, in.data());
    std::vector<uint64_t> out(kCount);
    for (auto _ : state) {
        benchmark::DoNotOptimize(leb_decode(in.data(), n, out.data()));
        benchmark::ClobberMemory();
    }
    if (out != v) state.SkipWithError("round trip differs");
    set_bytes(state, n);
}

// Times spread over several decades, so the zone's daylight-saving rules are exercised.
std::vector<int64_t> sample_times() {
    std::mt19937_64 rng(11);
    std::vector<int64_t> times(4096);
    // Draws seconds from 1 to 2,000,000,000, which spans about 63 years from 1970 on and leaves
    // out time 0.
    for (auto& t : times) t = 1 + static_cast<int64_t>(rng() % 2'000'000'000ull);
    return times;
}

#if defined(QAV_BENCH_HAVE_PROTOBUF)
// protobuf's varints in their usual use: written straight into an array, read back through a
// coded input stream over it.
using google::protobuf::io::CodedInputStream;
using google::protobuf::io::CodedOutputStream;

// The counterpart of leb_encode with the same contract: it returns the bytes written and relies on
// the caller for enough room.
template <typename T>
size_t pb_encode(const std::vector<T>& values, uint8_t* out) {
    uint8_t* p = out;
    for (T v : values) {
        // Decided at compile time by the width of T, so each instance holds one of the two calls
        // and no test runs per value.
        if constexpr (sizeof(T) == 4)
            p = CodedOutputStream::WriteVarint32ToArray(v, p);
        else
            p = CodedOutputStream::WriteVarint64ToArray(v, p);
    }
    return static_cast<size_t>(p - out);
}

template <typename T>
size_t pb_decode(const uint8_t* in, size_t length, T* out) {
    CodedInputStream stream(in, static_cast<int>(length));
    size_t n = 0;
    if constexpr (sizeof(T) == 4) {
        while (stream.ReadVarint32(&out[n])) ++n;
    } else {
        // Reads into a local and stores it after a successful read; the read that fails at the end
        // of the stream ends the loop.
        uint64_t v = 0;
        while (stream.ReadVarint64(&v)) out[n++] = v;
    }
    return n;
}

template <typename T>
void pb_encode_peer(benchmark::State& state, const std::vector<T>& v) {
    // Ten bytes cover the longest 64-bit varint, and one size serves both widths.
    std::vector<uint8_t> out(10 * v.size());
    size_t n = 0;
    for (auto _ : state) {
        n = pb_encode(v, out.data());
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    set_bytes(state, n);
}

// Encodes before the loop, times the decoding and checks the round trip, as the LEB128 peers do.
template <typename T>
void pb_decode_peer(benchmark::State& state, const std::vector<T>& v) {
    std::vector<uint8_t> in(10 * v.size());
    const size_t n = pb_encode(v, in.data());
    std::vector<T> out(kCount);
    for (auto _ : state) {
        benchmark::DoNotOptimize(pb_decode(in.data(), n, out.data()));
        benchmark::ClobberMemory();
    }
    if (out != v) state.SkipWithError("round trip differs");
    set_bytes(state, n);
}

// Runs the kit benchmark again under the Pb name, so the ratio script finds a complete pair and
// both halves are measured in the same part of the run.
void EncodeInt32Pb_kit(benchmark::State& state) { EncodeInt32_kit(state); }
void EncodeInt32Pb_peer(benchmark::State& state) { pb_encode_peer(state, values32()); }
void DecodeInt32Pb_kit(benchmark::State& state) { DecodeInt32_kit(state); }
void DecodeInt32Pb_peer(benchmark::State& state) { pb_decode_peer(state, values32()); }
void EncodeInt64Pb_kit(benchmark::State& state) { EncodeInt64_kit(state); }
void EncodeInt64Pb_peer(benchmark::State& state) { pb_encode_peer(state, values64()); }
void DecodeInt64Pb_kit(benchmark::State& state) { DecodeInt64_kit(state); }
void DecodeInt64Pb_peer(benchmark::State& state) { pb_decode_peer(state, values64()); }
#endif

// One conversion per iteration, so the reported time is the cost of a single call and no item
// count is needed.
void Localtime_kit(benchmark::State& state) {
    const auto times = sample_times();
    struct tm tm;
    size_t i = 0;
    for (auto _ : state) {
        // The mask walks through the 4096 samples and starts over; it works because that number is
        // a power of two, so both must change together.
        ts_localtime(times[i++ & 4095], &tm);
        benchmark::DoNotOptimize(tm);
    }
}

void Localtime_peer(benchmark::State& state) {
    const auto times = sample_times();
    struct tm tm;
    size_t i = 0;
    for (auto _ : state) {
        // localtime_r takes the time by address, so the sample is first copied into a time_t; the
        // order of samples is the same as on the kit side.
        const time_t t = static_cast<time_t>(times[i++ & 4095]);
        localtime_r(&t, &tm);
        benchmark::DoNotOptimize(tm);
    }
}

}  // namespace

// One iteration handles the whole array of ten million values, so milliseconds are the readable
// unit.
BENCHMARK(EncodeInt32_kit)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeInt32_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeInt32_kit)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeInt32_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeInt64_kit)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeInt64_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeInt64_kit)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeInt64_peer)->Unit(benchmark::kMillisecond);
#if defined(QAV_BENCH_HAVE_PROTOBUF)
// Registered under the same condition that compiles the functions; without protobuf neither
// exists.
BENCHMARK(EncodeInt32Pb_kit)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeInt32Pb_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeInt32Pb_kit)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeInt32Pb_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeInt64Pb_kit)->Unit(benchmark::kMillisecond);
BENCHMARK(EncodeInt64Pb_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeInt64Pb_kit)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeInt64Pb_peer)->Unit(benchmark::kMillisecond);
#endif
// Keeps the default unit of nanoseconds, as an iteration is a single call.
BENCHMARK(Localtime_kit);
BENCHMARK(Localtime_peer);

BENCHMARK_MAIN();
