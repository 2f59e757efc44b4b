// Numbers against the runtime: T_GetDigitalValue on ASCII digit strings against strtoull and
// std::from_chars, and T_GetGeneralValue on Chinese numerals (numerals per second).
// Pairs: <Name>_kit and <Name>_peer; scripts/bench-ratios.py prints kit/peer.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qavkit.h"

namespace {

// A linear congruential step that wraps modulo 2^64 and keeps its state in the caller's `x`. Only
// the top 31 bits are returned, since the low bits of such a generator repeat after short periods.
// With the fixed seeds used below, each run draws the same data.
uint64_t next_random(uint64_t& x) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    return x >> 33;
}

// 4096 decimal strings of 1 to 9 digits (every one fits 32 bits), NUL-terminated.
const std::vector<std::string>& ascii_numbers() {
    // Built once, at the first call, so both sides of a pair convert the same strings.
    static const std::vector<std::string> numbers = [] {
        std::vector<std::string> v;
        uint64_t x = 3;
        for (int i = 0; i < 4096; ++i) {
            // 1 to 9 digits, so the largest value is 999,999,999. The first digit may be 0: "007"
            // is possible and counts as 7 in base 10.
            const int digits = 1 + static_cast<int>(next_random(x) % 9);
            std::string s;
            for (int k = 0; k < digits; ++k) s += static_cast<char>('0' + next_random(x) % 10);
            v.push_back(s);
        }
        return v;
    }();
    return numbers;
}

void AsciiDigits_kit(benchmark::State& state) {
    const auto& numbers = ascii_numbers();
    for (auto _ : state) {
        // 64 bits wide because 4096 values of up to nine digits can add up to about 4.1e12, too
        // much for 32 bits.
        uint64_t sum = 0;
        for (const std::string& s : numbers) {
            uint32_t v = 0;
            T_GetDigitalValue(s.c_str(), static_cast<int32_t>(s.size()), 0, 0xFFFFFFFF, &v, nullptr);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    // One iteration converts the whole set, so the item count is iterations times 4096 and the
    // rate is per number.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * numbers.size()));
}
BENCHMARK(AsciiDigits_kit);

void AsciiDigits_peer(benchmark::State& state) {  // strtoull
    const auto& numbers = ascii_numbers();
    for (auto _ : state) {
        uint64_t sum = 0;
        // strtoull takes no length and stops at the terminating NUL, which c_str() guarantees.
        for (const std::string& s : numbers) sum += std::strtoull(s.c_str(), nullptr, 10);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * numbers.size()));
}
BENCHMARK(AsciiDigits_peer);

// The same work as AsciiDigits_kit under a second name, so that the std::from_chars peer has a
// partner with its own <Name>.
void AsciiDigitsFromChars_kit(benchmark::State& state) { AsciiDigits_kit(state); }
BENCHMARK(AsciiDigitsFromChars_kit);

void AsciiDigitsFromChars_peer(benchmark::State& state) {  // std::from_chars
    const auto& numbers = ascii_numbers();
    for (auto _ : state) {
        uint64_t sum = 0;
        for (const std::string& s : numbers) {
            uint32_t v = 0;
            // Base 10 by default, bounded by the end pointer. On failure `v` keeps its 0 and adds
            // nothing to the sum.
            std::from_chars(s.data(), s.data() + s.size(), v);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * numbers.size()));
}
BENCHMARK(AsciiDigitsFromChars_peer);

// 4096 Chinese numerals in UTF-8 of every shape: units, zeros, ten thousands, hundred millions.
const std::vector<std::string>& chinese_numerals() {
    static const std::vector<std::string> numerals = [] {
        const char* digits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
        auto group = [&](uint64_t n, bool lead) {  // 1 to 9999 in the usual spoken form
            std::string s;
            const char* units[] = {"千", "百", "十", ""};
            const uint64_t places[] = {1000, 100, 10, 1};
            // `zero` marks a gap after a digit already written. It is spelled just before the next
            // non-zero digit, so a run of zeros gives one 零 and trailing zeros give none: 1005
            // becomes 一千零五, 1200 becomes 一千二百.
            bool zero = false, any = false;
            for (int i = 0; i < 4; ++i) {
                const uint64_t d = n / places[i] % 10;
                if (d == 0) {
                    zero = any;
                    continue;
                }
                if (zero) s += digits[0];
                zero = false;
                // A leading ten drops its 一 when `lead` is set: 15 gives 十五, but 一十五 without
                // `lead`, and 115 gives 一百一十五 either way.
                if (!(i == 2 && d == 1 && !any && lead)) s += digits[d];
                s += units[i];
                any = true;
            }
            return s;
        };
        std::vector<std::string> v;
        uint64_t x = 5;
        for (int i = 0; i < 4096; ++i) {
            // About one numeral in three gets a hundred-millions part; 0 means that it is left
            // out.
            const uint64_t high = next_random(x) % 3 == 0 ? 1 + next_random(x) % 9999 : 0;
            const uint64_t mid = 1 + next_random(x) % 9999;
            const uint64_t low = 1 + next_random(x) % 9999;
            std::string s;
            if (high != 0) s += group(high, true) + "亿";
            // These are the leading digits only if no 亿 part came before: 12 gives 十二万 at the
            // start and 一十二万 after 亿.
            s += group(mid, high == 0) + "万";
            // A low part under 1000 leaves the thousands place empty, which is spoken as 零: 12 and
            // 34 give 十二万零三十四.
            if (low < 1000) s += digits[0];
            s += group(low, false);
            v.push_back(s);
        }
        return v;
    }();
    return numerals;
}

void ChineseNumerals(benchmark::State& state) {
    const auto& numerals = chinese_numerals();
    uint64_t read = 0;
    for (auto _ : state) {
        uint64_t sum = 0;
        for (const std::string& s : numerals) {
            uint64_t v = 0;
            read += static_cast<uint64_t>(
                T_GetGeneralValue(s.c_str(), static_cast<int32_t>(s.size()), &v, nullptr, nullptr, 3));
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    // Holds only if the return values add up to one per numeral over the whole run. The values
    // read into `v` are not compared with anything.
    if (read != state.iterations() * numerals.size()) state.SkipWithError("a numeral was not read");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * numerals.size()));
    // kIsRate divides by the elapsed time, so the value given here must be the total for the run.
    state.counters["numerals_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations() * numerals.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(ChineseNumerals);

}  // namespace

BENCHMARK_MAIN();
