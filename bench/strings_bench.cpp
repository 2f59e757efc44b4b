// Strings against the runtime: sub-string search against memmem (ASCII and GB18030 text),
// case-insensitive comparison against strcasecmp, wildcard matching against fnmatch.
// Pairs: <Name>_kit and <Name>_peer; scripts/bench-ratios.py prints kit/peer.
// The GB18030 searches also report how many of memmem's matches lie inside double-byte
// characters (false_matches); the library's count of such matches is always 0.
#include <benchmark/benchmark.h>
#include <fnmatch.h>

#include <cstring>
#include <string>
#include <vector>

#include "qavkit.h"

namespace {

// Advances the caller's state modulo 2^64 and returns its top 31 bits. Each text below starts from
// its own fixed seed, so its contents are the same in every run.
uint64_t next_random(uint64_t& x) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    return x >> 33;
}

// About 256 KB of English-like words with the needle a few times near the end.
const std::string& ascii_text() {
    static const std::string text = [] {
        // "needless " starts with the needle, so a byte search has hits all through the text, at
        // about one word in 17, besides the word appended at the end. "needs " and "nee " share
        // only four and three bytes with it and make a search give up partway.
        const char* words[] = {"the ",  "quick ", "brown ",    "fox ",    "jumps ",  "over ",
                               "lazy ", "dog ",   "needless ", "needs ",  "nee ",    "and ",
                               "of ",   "to ",    "in ",       "system ", "toolkit "};
        std::string t;
        uint64_t x = 7;
        while (t.size() < 256 * 1024) t += words[next_random(x) % (sizeof words / sizeof words[0])];
        t += "needle ";
        return t;
    }();
    return text;
}

// GB18030 text: Chinese characters, some whose trail byte is 'A' followed by "bc" (a false
// "Abc" for a byte search), and ASCII words holding the true "Abc" now and then.
const std::string& gb_text() {
    static const std::string text = [] {
        // In the third piece 0x81 0x41 is one character, and its trail byte forms "Abc" with the
        // next two bytes. Those are written as escapes too, because a hex escape swallows all hex
        // digits that follow it, 'b' and 'c' included.
        const char* pieces[] = {"\xD6\xD0\xCE\xC4", "\xB0\xA1", "\x81\x41\x62\x63",
                                "\xC8\xCB\xC3\xF1", " x1 ",     "\xB5\xC4",
                                "\x81\x5C",         "\xCA\xC7"};
        std::string t;
        uint64_t x = 11;
        int n = 0;
        while (t.size() < 256 * 1024) {
            t += pieces[next_random(x) % (sizeof pieces / sizeof pieces[0])];
            // A true match after every 4096 pieces. Pieces average three bytes, so the text has
            // about 87,000 of them: some 21 true matches against roughly 10,900 false ones.
            if (++n % 4096 == 0) t += " Abc ";
        }
        return t;
    }();
    return text;
}

// Pure double-byte text (no byte tells where characters start) with the needle at the end.
const std::string& gb_dense_text() {
    static const std::string text = [] {
        // Each byte here is 0xA1 or above, so its value alone does not show whether it leads or
        // trails. 0xCE and 0xD7 are absent, so the needle appended below occurs exactly once and a
        // search has to cross the whole text to reach it.
        const char* pieces[] = {"\xD6\xD0", "\xB0\xA1", "\xC8\xCB", "\xC3\xF1", "\xB5\xC4", "\xCA\xC7"};
        std::string t;
        uint64_t x = 13;
        while (t.size() < 256 * 1024) t += pieces[next_random(x) % (sizeof pieces / sizeof pieces[0])];
        t += "\xCE\xC4\xD7\xD6";
        return t;
    }();
    return text;
}

// Counts matches that do not overlap. The needle must not be empty, or `pos` might never advance,
// and the text must be short enough for its size to fit int32_t.
int count_kit(const std::string& text, const char* needle, uint32_t charset) {
    const int32_t m = static_cast<int32_t>(std::strlen(needle));
    const auto n = static_cast<int32_t>(text.size());
    int count = 0;
    int32_t pos = 0;
    for (;;) {
        const int32_t at = T_GetFirstSubStrOffset(text.data() + pos, n - pos, needle, m, charset);
        if (at < 0) break;
        ++count;
        // `at` is relative to `pos`, not to the start of the text. In "needle needle" the first
        // match is at 0 and moves `pos` to 6; the second is at 1 and moves it to 13. Resuming
        // after a whole match also keeps the next search on a character boundary.
        pos += at + m;
    }
    return count;
}

// The same count by plain bytes, also resuming after the whole match so that the two counts can be
// compared. An empty needle would loop forever, as memmem would return `p` each time.
int count_memmem(const std::string& text, const char* needle) {
    const size_t m = std::strlen(needle);
    int count = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (const void* hit = memmem(p, static_cast<size_t>(end - p), needle, m)) {
        ++count;
        p = static_cast<const char*>(hit) + m;
    }
    return count;
}

void SearchAscii_kit(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(count_kit(ascii_text(), "needle", 1));
    // One iteration scans the text once, so this gives the scan speed in bytes per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ascii_text().size()));
}
void SearchAscii_peer(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(count_memmem(ascii_text(), "needle"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ascii_text().size()));
}

void SearchGb18030_kit(benchmark::State& state) {
    int found = 0;
    // The assignment keeps the last count for the counters; each iteration gives the same one, as
    // the text does not change.
    for (auto _ : state) benchmark::DoNotOptimize(found = count_kit(gb_text(), "Abc", 1));
    state.counters["matches"] = found;
    // A constant, not a measurement; the peer below works out its own figure.
    state.counters["false_matches"] = 0;
}
void SearchGb18030_peer(benchmark::State& state) {
    int found = 0;
    for (auto _ : state) benchmark::DoNotOptimize(found = count_memmem(gb_text(), "Abc"));
    state.counters["matches"] = found;
    // Takes the library's count as the true one, so the surplus is what memmem found inside
    // characters. The extra search runs after the timed loop and does not affect the time.
    state.counters["false_matches"] = found - count_kit(gb_text(), "Abc", 1);
}

void SearchGb18030Dense_kit(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(count_kit(gb_dense_text(), "\xCE\xC4\xD7\xD6", 1));
}
void SearchGb18030Dense_peer(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(count_memmem(gb_dense_text(), "\xCE\xC4\xD7\xD6"));
}

// Parallel lists: a[i] is compared with b[i].
struct ComparePairs {
    std::vector<std::string> a, b;
};

// Pairs equal without regard to case, of 8 to 200 bytes, and a few that differ near the end.
const ComparePairs& compare_pairs() {
    static const ComparePairs pairs = [] {
        ComparePairs p;
        uint64_t x = 5;
        for (int i = 0; i < 256; ++i) {
            std::string s;
            // Lengths run from 8 to 199.
            const size_t len = 8 + next_random(x) % 192;
            for (size_t k = 0; k < len; ++k) s += static_cast<char>('a' + next_random(x) % 26);
            std::string t = s;
            // 32 is the distance between the ASCII cases ('a' is 97, 'A' is 65). It holds for each
            // byte because `s` has only lowercase letters.
            for (auto& c : t)
                if (next_random(x) % 2) c = static_cast<char>(c - 32);
            // Every eighth pair, 32 of the 256, differs in its last byte only. '#' has no other
            // case, so the mismatch is certain but found only after the rest has been compared.
            if (i % 8 == 0) t.back() = '#';
            p.a.push_back(s);
            p.b.push_back(t);
        }
        return p;
    }();
    return pairs;
}

void CompareCaseAscii_kit(benchmark::State& state) {
    const auto& p = compare_pairs();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(T_CompareCaseStr(p.a[i].c_str(), p.b[i].c_str(), -1, 3));
        // Wraps from 255 to 0; the mask works because the number of pairs is a power of two.
        i = (i + 1) & 255;
    }
}
void CompareCaseAscii_peer(benchmark::State& state) {
    const auto& p = compare_pairs();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(strcasecmp(p.a[i].c_str(), p.b[i].c_str()));
        i = (i + 1) & 255;
    }
}

// Two 4 KB texts equal without regard to case.
const std::string& long_lower() {
    static const std::string text = std::string(4096, 'k');
    return text;
}
const std::string& long_mixed() {
    static const std::string text = [] {
        std::string t(4096, 'k');
        // Every third letter is raised, 1366 of 4096, so the bytes differ from the start but the
        // texts stay equal without case and a comparison has to run to the end.
        for (size_t i = 0; i < t.size(); i += 3) t[i] = 'K';
        return t;
    }();
    return text;
}

void CompareCaseAsciiLong_kit(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(T_CompareCaseStr(long_lower().c_str(), long_mixed().c_str(), -1, 3));
}
void CompareCaseAsciiLong_peer(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(strcasecmp(long_lower().c_str(), long_mixed().c_str()));
}

struct WildcardSet {
    std::vector<std::string> names;
    std::vector<const char*> patterns;
};

const WildcardSet& wildcard_set() {
    static const WildcardSet set = [] {
        WildcardSet s;
        // Eight stems by six extensions give 48 names, and with eight patterns each iteration does
        // 384 matches.
        const char* stems[] = {"report", "a", "data_2024", "readme", "main", "abc_def", "kit_strings", "x"};
        const char* exts[] = {".txt", ".log", ".cpp", ".tar.gz", "", ".bak"};
        for (const char* stem : stems)
            for (const char* ext : exts) s.names.push_back(std::string(stem) + ext);
        // The mix runs from a literal name and a lone '*' to "*a*b*c*", where a matcher may have
        // to retry several stars. The pointers refer to string literals, so they stay valid for
        // the whole program.
        s.patterns = {"*.txt", "a*", "*_*.c??", "*.tar.*", "main.cpp", "*a*b*c*", "?e*e", "*"};
        return s;
    }();
    return set;
}

void Wildcard_kit(benchmark::State& state) {
    const auto& s = wildcard_set();
    for (auto _ : state) {
        int matches = 0;
        for (const char* p : s.patterns)
            for (const auto& n : s.names) matches += T_CompareWildcardStr(n.c_str(), p, '*', 0, 0) == 0;
        benchmark::DoNotOptimize(matches);
    }
}
// fnmatch takes the pattern first, the library call the name first; for both, a result of 0 is
// counted as a match.
void Wildcard_peer(benchmark::State& state) {
    const auto& s = wildcard_set();
    for (auto _ : state) {
        int matches = 0;
        for (const char* p : s.patterns)
            for (const auto& n : s.names) matches += fnmatch(p, n.c_str(), 0) == 0;
        benchmark::DoNotOptimize(matches);
    }
}

BENCHMARK(SearchAscii_kit);
BENCHMARK(SearchAscii_peer);
BENCHMARK(SearchGb18030_kit);
BENCHMARK(SearchGb18030_peer);
BENCHMARK(SearchGb18030Dense_kit);
BENCHMARK(SearchGb18030Dense_peer);
BENCHMARK(CompareCaseAscii_kit);
BENCHMARK(CompareCaseAscii_peer);
BENCHMARK(CompareCaseAsciiLong_kit);
BENCHMARK(CompareCaseAsciiLong_peer);
BENCHMARK(Wildcard_kit);
BENCHMARK(Wildcard_peer);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
