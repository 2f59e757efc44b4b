// kit: the library's jobs from a shell.
#include <cstdio>
#include <cstring>

#include "commands.h"

namespace kit_cli {
namespace {

// Dispatches the first argument to a command through one table, which also supplies the command
// list of the general help. main settles the program-wide options first, then scans the rows in
// order and runs the first exact match. What the chosen function returns becomes the exit status.
const Command kCommands[] = {
    {"convert", "convert text between charsets (GB18030, BIG5, UTF-8, code pages)", cmd_convert,
     help_convert},
    {"error", "explain an error code of the library", cmd_error, help_error},
    {"fetch", "fetch what a URL names through the registry's URL fetchers", cmd_fetch, help_fetch},
    {"filter", "convert a document through the registry's document filters", cmd_filter, help_filter},
    {"number", "read numbers, Chinese numerals included, as the library does", cmd_number, help_number},
    {"profile", "list the sections and items of a profile, or print one value", cmd_profile, help_profile},
    {"ranges", "normalise range texts (1-5,7 9~10) and test membership", cmd_ranges, help_ranges},
    {"shm", "list the shared-memory segments of a share directory", cmd_shm, help_shm},
    {"tokens", "list the open tokens of a token service", cmd_tokens, help_tokens},
    {"sysinfo", "processors, memory, CPU load over 1, 5 and 15 minutes and the system's name", cmd_sysinfo,
     help_sysinfo},
};

void print_help(std::FILE* out) {
    std::fprintf(out,
                 "usage: kit [--help] [--version] COMMAND [ARGS...]\n\n"
                 "The kit system toolkit from a shell.\n\ncommands:\n");
    for (const Command& c : kCommands) std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
    std::fprintf(out, "\nRun 'kit COMMAND --help' for the options of a command.\n");
}

}  // namespace

// Only reports: the caller must return the 2 itself to end with that status. A null command means
// none was chosen yet, so the hint names the general help.
int usage_error(const char* command, const char* message) {
    if (command != nullptr)
        std::fprintf(stderr, "kit %s: %s\nTry 'kit %s --help'.\n", command, message, command);
    else
        std::fprintf(stderr, "kit: %s\nTry 'kit --help'.\n", message);
    return 2;
}

}  // namespace kit_cli

int main(int argc, char** argv) {
    using namespace kit_cli;
    if (argc < 2) return usage_error(nullptr, "a command is required");
    const char* first = argv[1];
    if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0 ||
        std::strcmp(first, "help") == 0) {
        print_help(stdout);
        return 0;
    }
    if (std::strcmp(first, "--version") == 0) {
        std::printf("kit %s (libqavkit64)\n", QAV_VERSION_TEXT);
        return 0;
    }
    for (const Command& c : kCommands) {
        if (std::strcmp(first, c.name) != 0) continue;
        // Help wins over running wherever it stands, so 'kit ranges 1-5 --help' exits 0 without
        // calling run. A '--' ends the search, and a later -h reaches the command as plain data.
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "--") == 0) break;
            if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
                c.help(stdout);
                return 0;
            }
        }
        // Program and command names are dropped: 'kit ranges 1-5' has argc 3, so run gets a count
        // of 1 and '1-5' at index 0.
        return c.run(argc - 2, argv + 2);
    }
    // snprintf cuts an overlong name to fit; up to 109 bytes of it leave room for the closing
    // quote.
    char message[128];
    std::snprintf(message, sizeof message, "unknown command '%s'", first);
    return usage_error(nullptr, message);
}
