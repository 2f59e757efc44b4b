// kit ranges: reads range texts the way the library does, prints each one normalised and answers
// whether a number is a member.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "qavkit.h"

namespace kit_cli {
namespace {

// Writes the members as runs: "lo~hi" for two or more consecutive numbers, else the number.
void print_set(const uint32_t* entries, int32_t count) {
    // In entries a 0 marks a range and stands between its two ends; other numbers stand for
    // themselves. {1, 0, 5, 7, 9, 0, 10} prints "1~5,7,9~10". The entries must already be sorted,
    // since only neighbours are compared.
    bool first = true;
    auto flush = [&first](uint64_t lo, uint64_t hi) {
        std::printf(first ? "%llu" : ",%llu", static_cast<unsigned long long>(lo));
        if (hi > lo) std::printf("~%llu", static_cast<unsigned long long>(hi));
        first = false;
    };
    // These are 64 bits wide so that hi + 1 does not wrap to 0 after 4294967295.
    uint64_t lo = 0, hi = 0;  // the run being gathered; lo 0: none yet
    for (int32_t i = 0; i < count; ++i) {
        uint64_t a = entries[i], b = entries[i];
        if (a == 0) continue;
        // The bound check comes first, so neither look-ahead reads past the end. After a range i
        // skips the 0 and the upper end.
        if (i + 2 < count && entries[i + 1] == 0) {
            b = entries[i + 2];
            i += 2;
        }
        // A run that starts right after the previous one extends it: 1~5 followed by 6 becomes
        // 1~6.
        if (lo != 0 && a == hi + 1) {
            hi = b;
            continue;
        }
        if (lo != 0) flush(lo, hi);
        lo = a;
        hi = b;
    }
    // The last run has no successor to push it out. For an empty set lo is still 0, and only the
    // line end is printed.
    if (lo != 0) flush(lo, hi);
    std::printf("\n");
}

bool parse_member(const char* text, uint32_t* out) {
    // strtoull would accept leading blanks and signs, and would turn "-1" into a huge number;
    // requiring a digit first rules these out.
    if (text[0] < '0' || text[0] > '9') return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old value would look
    // like an error.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || v == 0 || v > 0xFFFFFFFFull) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

void help_ranges(std::FILE* out) {
    std::fprintf(out,
                 "usage: kit ranges [--has N] TEXT...\n\n"
                 "Reads each TEXT as a set of numbers from 1 to 4294967295: numbers separated by ','\n"
                 "or blanks, ranges written with '-', '~', TO or TILL. Prints each set sorted and\n"
                 "normalised, runs of numbers as ranges: \"9~10,1~5,7,3\" prints \"1~5,7,9~10\".\n\n"
                 "options:\n"
                 "  --has N  exit 0 when N is a member of every TEXT, 1 when it is not\n\n"
                 "A TEXT that is not a range text is reported on standard error with the library's\n"
                 "prompt and makes the exit status 2.\n");
}

int cmd_ranges(int argc, char** argv) {
    int first = 0;
    bool has = false;
    uint32_t member = 0;
    if (argc >= 1 && std::strcmp(argv[0], "--has") == 0) {
        if (argc < 2) return usage_error("ranges", "a number must follow --has");
        if (!parse_member(argv[1], &member)) {
            char message[160];
            std::snprintf(message, sizeof message, "'%.100s' is not a number from 1 to 4294967295", argv[1]);
            return usage_error("ranges", message);
        }
        has = true;
        first = 2;
    }
    if (first < argc && std::strcmp(argv[first], "--") == 0) ++first;
    if (first >= argc) return usage_error("ranges", "a TEXT is required");

    bool malformed = false;
    bool member_everywhere = true;
    for (int i = first; i < argc; ++i) {
        std::string text = argv[i];  // the library rewrites the text it reads
        int32_t count = 0;
        // The returned array belongs to this loop and is released with T_MemFree once the text is
        // dealt with.
        uint32_t* entries = T_MakeRangeSet(text.data(), &count, 0, 0);
        if (entries == nullptr) {
            std::fprintf(stderr, "kit ranges: '%s': %s\n", argv[i], T_GetLastErrorPrompt(nullptr, 0));
            malformed = true;
            continue;
        }
        // Sorting has to come before both print_set and T_CheckSortedRangeNo, which rely on the
        // order. It takes count by address, so the value after the call is the one to use.
        T_SortRangeSet(entries, &count, 0, 0);
        print_set(entries, count);
        if (has && T_CheckSortedRangeNo(entries, count, member, 0) == 0) member_everywhere = false;
        T_MemFree(entries);
    }
    if (std::fflush(stdout) != 0) return 1;
    // A malformed TEXT outweighs the membership answer: with one malformed text the status is 2,
    // whether or not the number is in the others.
    if (malformed) return 2;
    return has && !member_everywhere ? 1 : 0;
}

}  // namespace kit_cli
