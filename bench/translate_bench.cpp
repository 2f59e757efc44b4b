// Whole-text translation against glibc iconv, and Simplified-to-Traditional conversion into BIG5
// against OpenCC's conversion followed by iconv, on one generated corpus of about 4 MB of mixed
// Chinese and ASCII text. Pairs: <Name>_kit and <Name>_peer; scripts/bench-ratios.py prints kit/peer
// and the agree_* counter: the share of Chinese characters that both Traditional conversions turn
// into the same character.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <opencc.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "qavkit.h"

namespace {

constexpr uint32_t kGB = 1, kBIG5 = 2, kUTF8 = 3;
constexpr size_t kCorpusBytes = 4u << 20;

// The GB2312 level-1 characters (the most common Simplified ones) in their frequency order of the
// standard, and a skewed random choice among them, with ASCII words, digits and punctuation between.
const std::string& corpus_utf8() {
    static const std::string corpus = [] {
        std::vector<uint32_t> hanzi;
        for (int lead = 0xB0; lead <= 0xD7; ++lead) {
            for (int trail = 0xA1; trail <= 0xFE; ++trail) {
                const char form[3] = {static_cast<char>(lead), static_cast<char>(trail), '\0'};
                const uint32_t c = T_GB18030ToUnicode(form, nullptr);
                if (c != 0) hanzi.push_back(c);
            }
        }
        const char* words[] = {"kit ", "data ", "2024 ", "GB18030 ", "file.txt ", "v1.2 ", "OK "};
        const uint32_t punct[] = {0xFF0C, 0x3002, 0x3001, 0xFF1A, 0x201C, 0x201D};
        std::string s;
        s.reserve(kCorpusBytes + 64);
        uint64_t x = 88172645463325252ull;
        auto next = [&x] {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            return x;
        };
        char b[8];
        while (s.size() < kCorpusBytes) {
            const uint64_t r = next();
            const uint32_t kind = static_cast<uint32_t>(r % 100);
            if (kind < 8) {
                s += words[(r >> 8) % (sizeof words / sizeof words[0])];
            } else if (kind < 14) {
                T_UnicodeToUTF8(punct[(r >> 8) % 6], b);
                s += b;
            } else if (kind < 15) {
                s += '\n';
            } else {
                const double u = static_cast<double>((r >> 11) & 0xFFFFF) / 1048576.0;
                T_UnicodeToUTF8(hanzi[static_cast<size_t>(u * u * u * static_cast<double>(hanzi.size()))], b);
                s += b;
            }
        }
        return s;
    }();
    return corpus;
}

std::string kit_convert(const std::string& in, uint32_t from, uint32_t to, uint32_t flags) {
    std::string out(in.size() * 2 + 16, '\0');
    const int32_t r =
        T_TranslateText(in.c_str(), from, out.data(), to, flags, static_cast<int32_t>(out.size()));
    out.resize(r > 0 ? static_cast<size_t>(r) - 1 : 0);
    return out;
}

// iconv over the whole text; a character the target lacks becomes '?' so the run goes on.
size_t iconv_run(iconv_t cd, const std::string& in, std::string* out) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char* dst = out->data();
    size_t dst_left = out->size();
    while (src_left > 0) {
        if (iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<size_t>(-1)) break;
        if (errno != EILSEQ || dst_left == 0) break;
        // skip one UTF-8 character
        do {
            ++src;
            --src_left;
        } while (src_left > 0 && (static_cast<unsigned char>(*src) & 0xC0) == 0x80);
        *dst++ = '?';
        --dst_left;
    }
    return out->size() - dst_left;
}

iconv_t open_iconv(const char* to, const char* from) { return iconv_open(to, from); }

void GbToUtf8_kit(benchmark::State& state) {
    const std::string gb = kit_convert(corpus_utf8(), kUTF8, kGB, 0);
    std::string out(gb.size() * 2 + 16, '\0');
    for (auto _ : state) {
        const int32_t r =
            T_TranslateText(gb.c_str(), kGB, out.data(), kUTF8, 0, static_cast<int32_t>(out.size()));
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gb.size()));
}

void GbToUtf8_peer(benchmark::State& state) {
    const std::string gb = kit_convert(corpus_utf8(), kUTF8, kGB, 0);
    std::string out(gb.size() * 2 + 16, '\0');
    iconv_t cd = open_iconv("UTF-8", "GB18030");
    for (auto _ : state) benchmark::DoNotOptimize(iconv_run(cd, gb, &out));
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gb.size()));
}

void Utf8ToGb_kit(benchmark::State& state) {
    const std::string& in = corpus_utf8();
    std::string out(in.size() * 2 + 16, '\0');
    for (auto _ : state) {
        const int32_t r =
            T_TranslateText(in.c_str(), kUTF8, out.data(), kGB, 0, static_cast<int32_t>(out.size()));
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void Utf8ToGb_peer(benchmark::State& state) {
    const std::string& in = corpus_utf8();
    std::string out(in.size() * 2 + 16, '\0');
    iconv_t cd = open_iconv("GB18030", "UTF-8");
    for (auto _ : state) benchmark::DoNotOptimize(iconv_run(cd, in, &out));
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

std::u32string code_points(const std::string& s, uint32_t charset) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        uint32_t n = 0;
        const uint32_t c = T_LocalToUnicode(s.c_str() + i, &n, charset);
        out += static_cast<char32_t>(c);
        i += n > 0 ? n : 1;
    }
    return out;
}

void Utf8ToBig5Traditional_kit(benchmark::State& state) {
    const std::string& in = corpus_utf8();
    std::string out(in.size() * 2 + 16, '\0');
    for (auto _ : state) {
        const int32_t r =
            T_TranslateText(in.c_str(), kUTF8, out.data(), kBIG5, 0, static_cast<int32_t>(out.size()));
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));

    // Agreement with OpenCC's Simplified-to-Traditional conversion, character by character, on the
    // Chinese characters of the corpus (both sides in UTF-8, before any BIG5 variant step).
    opencc_t cc = opencc_open("s2t.json");
    if (cc == reinterpret_cast<opencc_t>(-1)) return;
    char* theirs = opencc_convert_utf8(cc, in.c_str(), in.size());
    const std::u32string a = code_points(kit_convert(in, kUTF8, kUTF8, QAV_TRANS_TRADITIONAL), kUTF8);
    const std::u32string b = code_points(theirs, kUTF8);
    const std::u32string src = code_points(in, kUTF8);
    opencc_convert_utf8_free(theirs);
    opencc_close(cc);
    if (a.size() != b.size() || a.size() != src.size()) {
        state.counters["agree_s2t"] = 0;
        return;
    }
    size_t chinese = 0, same = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (src[i] < 0x3400) continue;
        ++chinese;
        if (a[i] == b[i]) ++same;
    }
    state.counters["agree_s2t"] = static_cast<double>(same) / static_cast<double>(chinese);
}

void Utf8ToBig5Traditional_peer(benchmark::State& state) {
    const std::string& in = corpus_utf8();
    opencc_t cc = opencc_open("s2t.json");
    if (cc == reinterpret_cast<opencc_t>(-1)) {
        state.SkipWithError("OpenCC configuration s2t.json not found");
        return;
    }
    iconv_t cd = open_iconv("BIG5", "UTF-8");
    std::string out(in.size() * 2 + 16, '\0');
    for (auto _ : state) {
        char* traditional = opencc_convert_utf8(cc, in.c_str(), in.size());
        const std::string t(traditional);
        opencc_convert_utf8_free(traditional);
        benchmark::DoNotOptimize(iconv_run(cd, t, &out));
    }
    iconv_close(cd);
    opencc_close(cc);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

BENCHMARK(GbToUtf8_kit)->Unit(benchmark::kMillisecond);
BENCHMARK(GbToUtf8_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(Utf8ToGb_kit)->Unit(benchmark::kMillisecond);
BENCHMARK(Utf8ToGb_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(Utf8ToBig5Traditional_kit)->Unit(benchmark::kMillisecond);
BENCHMARK(Utf8ToBig5Traditional_peer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
