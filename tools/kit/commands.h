// The kit program's subcommands. Each takes the arguments after its own name and returns the
// process exit status: 0 success, 1 failure of the job, 2 a usage error.
#pragma once

#include <cstdio>

namespace kit_cli {

struct Command {
    const char* name;
    const char* summary;
    int (*run)(int argc, char** argv);
    void (*help)(std::FILE* out);
};

int cmd_convert(int argc, char** argv);
void help_convert(std::FILE* out);
int cmd_error(int argc, char** argv);
void help_error(std::FILE* out);
int cmd_ranges(int argc, char** argv);
void help_ranges(std::FILE* out);
int cmd_number(int argc, char** argv);
void help_number(std::FILE* out);
int cmd_profile(int argc, char** argv);
void help_profile(std::FILE* out);
int cmd_sysinfo(int argc, char** argv);
void help_sysinfo(std::FILE* out);

// Prints "kit: message" and a hint to standard error; returns 2.
int usage_error(const char* command, const char* message);

}  // namespace kit_cli
