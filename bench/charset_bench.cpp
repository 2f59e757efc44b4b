// The codecs against glibc iconv: every BMP code point encoded to GB18030 and BIG5 (one call per
// character into a buffer) and the result decoded again, against iconv converting the same code
// points as one buffer. Pairs: <Name>_kit and <Name>_peer; scripts/bench-ratios.py prints kit/peer.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstring>
#include <string>
#include <vector>

#include "qavkit.h"

namespace {

using Encoder = uint32_t (*)(uint32_t, char*);
using Decoder = uint32_t (*)(const char*, uint32_t*);

uint32_t form_length(uint32_t packed) {
    return packed > 0xFFFFFF ? 4 : packed > 0xFFFF ? 3 : packed > 0xFF ? 2 : 1;
}

// The code points that the library and iconv encode alike, and their encoded text.
struct Input {
    std::vector<uint32_t> code_points;
    std::string encoded;
};

Input make_input(const char* iconv_name, Encoder encode) {
    Input input;
    iconv_t cd = iconv_open(iconv_name, "UTF-32LE");
    for (uint32_t c = 1; c <= 0xFFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        char out[8];
        if (encode(c, out) == 0) continue;
        char in[4];
        std::memcpy(in, &c, 4);
        char* src = in;
        size_t src_left = 4;
        char theirs[16];
        char* dst = theirs;
        size_t dst_left = sizeof theirs;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) continue;
        if (std::string(theirs, static_cast<size_t>(dst - theirs)) != out) continue;
        input.code_points.push_back(c);
        input.encoded += out;
    }
    iconv_close(cd);
    return input;
}

const Input& gb_input() {
    static const Input input = make_input("GB18030", T_UnicodeToGB18030);
    return input;
}

const Input& big5_input() {
    static const Input input = make_input("BIG5-HKSCS", T_UnicodeToBIG5);
    return input;
}

void encode_kit(benchmark::State& state, const Input& input, Encoder encode) {
    std::vector<char> buffer(input.code_points.size() * 4 + 8);
    for (auto _ : state) {
        char* p = buffer.data();
        for (uint32_t c : input.code_points) p += form_length(encode(c, p));
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * input.code_points.size()));
}

void decode_kit(benchmark::State& state, const Input& input, Decoder decode) {
    std::vector<uint32_t> out(input.code_points.size() + 1);
    for (auto _ : state) {
        const char* p = input.encoded.c_str();
        uint32_t* q = out.data();
        while (*p != '\0') {
            uint32_t length = 1;
            *q++ = decode(p, &length);
            p += length;
        }
        benchmark::DoNotOptimize(q);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * input.code_points.size()));
}

void convert_peer(benchmark::State& state, const char* to, const char* from, const std::string& in,
                  size_t out_size, size_t items) {
    iconv_t cd = iconv_open(to, from);
    std::vector<char> buffer(out_size);
    for (auto _ : state) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char* src = const_cast<char*>(in.data());
        size_t src_left = in.size();
        char* dst = buffer.data();
        size_t dst_left = buffer.size();
        iconv(cd, &src, &src_left, &dst, &dst_left);
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
    }
    iconv_close(cd);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * items));
}

std::string utf32_text(const Input& input) {
    std::string s(input.code_points.size() * 4, '\0');
    std::memcpy(s.data(), input.code_points.data(), s.size());
    return s;
}

void Gb18030Encode_kit(benchmark::State& state) { encode_kit(state, gb_input(), T_UnicodeToGB18030); }
void Gb18030Encode_peer(benchmark::State& state) {
    const Input& input = gb_input();
    convert_peer(state, "GB18030", "UTF-32LE", utf32_text(input), input.code_points.size() * 4 + 8,
                 input.code_points.size());
}
void Gb18030Decode_kit(benchmark::State& state) { decode_kit(state, gb_input(), T_GB18030ToUnicode); }
void Gb18030Decode_peer(benchmark::State& state) {
    const Input& input = gb_input();
    convert_peer(state, "UTF-32LE", "GB18030", input.encoded, input.code_points.size() * 4 + 8,
                 input.code_points.size());
}
void Big5Encode_kit(benchmark::State& state) { encode_kit(state, big5_input(), T_UnicodeToBIG5); }
void Big5Encode_peer(benchmark::State& state) {
    const Input& input = big5_input();
    convert_peer(state, "BIG5-HKSCS", "UTF-32LE", utf32_text(input), input.code_points.size() * 4 + 8,
                 input.code_points.size());
}
void Big5Decode_kit(benchmark::State& state) { decode_kit(state, big5_input(), T_BIG5ToUnicode); }
void Big5Decode_peer(benchmark::State& state) {
    const Input& input = big5_input();
    convert_peer(state, "UTF-32LE", "BIG5-HKSCS", input.encoded, input.code_points.size() * 4 + 8,
                 input.code_points.size());
}

BENCHMARK(Gb18030Encode_kit);
BENCHMARK(Gb18030Encode_peer);
BENCHMARK(Gb18030Decode_kit);
BENCHMARK(Gb18030Decode_peer);
BENCHMARK(Big5Encode_kit);
BENCHMARK(Big5Encode_peer);
BENCHMARK(Big5Decode_kit);
BENCHMARK(Big5Decode_peer);

}  // namespace

BENCHMARK_MAIN();
