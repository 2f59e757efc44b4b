// Whole-text translation against glibc iconv on a generated corpus of about 4 MB of mixed Chinese
// and ASCII text; Simplified-to-Traditional conversion on real text (fortunes-zh): into BIG5 against
// iconv's plain UTF-8 to BIG5, and UTF-8 to UTF-8 against OpenCC (Debian's libopencc). Pairs:
// <Name>_kit and <Name>_peer; scripts/bench-ratios.py prints kit/peer and the agree_* counter: the
// share of Chinese characters that both Traditional conversions turn into the same character.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <opencc.h>

#include <cerrno>
#include <cstdio>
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

// Real Simplified Chinese prose: Debian's fortunes-zh collection (about 2 MB of UTF-8, mostly
// Chinese with some ASCII), its colour escapes removed. Empty when the package is not installed.
const std::string& real_text_utf8() {
    static const std::string text = [] {
        std::string s;
        std::FILE* f = std::fopen("/usr/share/games/fortunes/chinese", "rb");
        if (f == nullptr) return s;
        char buf[65536];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        std::fclose(f);
        std::string out;
        out.reserve(s.size());
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
                size_t j = i + 2;
                while (j < s.size() && s[j] != 'm') ++j;
                i = j;
                continue;
            }
            out += s[i];
        }
        return out;
    }();
    return text;
}

// The same text in Traditional characters, as the library converts it (UTF-8).
const std::string& real_text_traditional() {
    static const std::string text = kit_convert(real_text_utf8(), kUTF8, kUTF8, QAV_TRANS_TRADITIONAL);
    return text;
}

bool have_real_text(benchmark::State& state) {
    if (!real_text_utf8().empty()) return true;
    state.SkipWithError("/usr/share/games/fortunes/chinese not found (Debian package fortunes-zh)");
    return false;
}

// The text as BIG5 holds it after the conversion, back in UTF-8: what iconv converts without meeting
// a character BIG5 lacks.
const std::string& real_text_big5_forms() {
    static const std::string text =
        kit_convert(kit_convert(real_text_utf8(), kUTF8, kBIG5, 0), kBIG5, kUTF8, QAV_TRANS_NO_CHINESE);
    return text;
}

// Simplified UTF-8 into BIG5 with the conversion to Traditional, against iconv's plain UTF-8 to BIG5
// of the same text already in the Traditional forms BIG5 holds.
void Utf8ToBig5Converted_kit(benchmark::State& state) {
    if (!have_real_text(state)) return;
    const std::string& in = real_text_utf8();
    std::string out(in.size() * 2 + 16, '\0');
    for (auto _ : state) {
        const int32_t r =
            T_TranslateText(in.c_str(), kUTF8, out.data(), kBIG5, 0, static_cast<int32_t>(out.size()));
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void Utf8ToBig5Converted_peer(benchmark::State& state) {
    if (!have_real_text(state)) return;
    const std::string& in = real_text_big5_forms();
    std::string out(in.size() * 2 + 16, '\0');
    iconv_t cd = open_iconv("BIG5", "UTF-8");
    for (auto _ : state) benchmark::DoNotOptimize(iconv_run(cd, in, &out));
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// Plain UTF-8 into BIG5 (no Simplified/Traditional conversion) against iconv's UTF-8 to BIG5, on
// the text in the forms BIG5 holds.
void Utf8ToBig5_kit(benchmark::State& state) {
    if (!have_real_text(state)) return;
    const std::string& in = real_text_big5_forms();
    std::string out(in.size() * 2 + 16, '\0');
    int32_t r = 0;
    for (auto _ : state) {
        r = T_TranslateText(in.c_str(), kUTF8, out.data(), kBIG5, QAV_TRANS_NO_CHINESE,
                            static_cast<int32_t>(out.size()));
        benchmark::DoNotOptimize(r);
    }
    if (r <= 0) state.SkipWithError("the conversion failed");
    state.counters["out_bytes"] = r - 1;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void Utf8ToBig5_peer(benchmark::State& state) {
    if (!have_real_text(state)) return;
    const std::string& in = real_text_big5_forms();
    std::string out(in.size() * 2 + 16, '\0');
    iconv_t cd = open_iconv("BIG5", "UTF-8");
    size_t n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(n = iconv_run(cd, in, &out));
    iconv_close(cd);
    state.counters["out_bytes"] = static_cast<double>(n);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// Simplified to Traditional, UTF-8 to UTF-8, against OpenCC's s2t conversion of the same text.
void Utf8ToTraditional_kit(benchmark::State& state) {
    if (!have_real_text(state)) return;
    const std::string& in = real_text_utf8();
    std::string out(in.size() * 2 + 16, '\0');
    for (auto _ : state) {
        const int32_t r = T_TranslateText(in.c_str(), kUTF8, out.data(), kUTF8, QAV_TRANS_TRADITIONAL,
                                          static_cast<int32_t>(out.size()));
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));

    // Agreement with OpenCC's conversion, character by character, on the Chinese characters.
    opencc_t cc = opencc_open("s2t.json");
    if (cc == reinterpret_cast<opencc_t>(-1)) return;
    char* theirs = opencc_convert_utf8(cc, in.c_str(), in.size());
    const std::u32string a = code_points(real_text_traditional(), kUTF8);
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

void Utf8ToTraditional_peer(benchmark::State& state) {
    if (!have_real_text(state)) return;
    const std::string& in = real_text_utf8();
    opencc_t cc = opencc_open("s2t.json");
    if (cc == reinterpret_cast<opencc_t>(-1)) {
        state.SkipWithError("OpenCC configuration s2t.json not found");
        return;
    }
    for (auto _ : state) {
        char* traditional = opencc_convert_utf8(cc, in.c_str(), in.size());
        benchmark::DoNotOptimize(traditional);
        opencc_convert_utf8_free(traditional);
    }
    opencc_close(cc);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

BENCHMARK(GbToUtf8_kit)->Unit(benchmark::kMillisecond);
BENCHMARK(GbToUtf8_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(Utf8ToGb_kit)->Unit(benchmark::kMillisecond);
BENCHMARK(Utf8ToGb_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(Utf8ToBig5Converted_kit)->Unit(benchmark::kMillisecond);
BENCHMARK(Utf8ToBig5Converted_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(Utf8ToBig5_kit)->Unit(benchmark::kMillisecond);
BENCHMARK(Utf8ToBig5_peer)->Unit(benchmark::kMillisecond);
BENCHMARK(Utf8ToTraditional_kit)->Unit(benchmark::kMillisecond);
BENCHMARK(Utf8ToTraditional_peer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
