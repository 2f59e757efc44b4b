// The kit program's subcommands. Each takes the arguments after its own name and returns the
// process exit status: 0 success, 1 failure of the job, 2 a usage error.
#pragma once

#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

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
int cmd_fetch(int argc, char** argv);
void help_fetch(std::FILE* out);
int cmd_filter(int argc, char** argv);
void help_filter(std::FILE* out);
int cmd_profile(int argc, char** argv);
void help_profile(std::FILE* out);
int cmd_shm(int argc, char** argv);
void help_shm(std::FILE* out);
int cmd_tokens(int argc, char** argv);
void help_tokens(std::FILE* out);

// The ids of the processes that map a file whose path ends with "/" + name or "." + name, comma-separated
// (only processes whose mappings the caller may read).
std::string mapping_processes(const std::string& name);

// A segment file T<key>SH of a share directory and the first bytes of its header.
struct Segment {
    uint32_t key;
    std::string name;
    uint64_t bytes;
    unsigned char header[16];
    size_t header_bytes;
    uint32_t word(int at) const;  // a little-endian header word
};
// The segment files of dir by key; *ok false when the directory cannot be read.
std::vector<Segment> share_segments(const std::string& dir, bool* ok);
// SHARE_MEMORY_PATH, else TMPDIR, else /tmp.
std::string default_share_dir();
int cmd_sysinfo(int argc, char** argv);
void help_sysinfo(std::FILE* out);

// Prints "kit: message" and a hint to standard error; returns 2.
int usage_error(const char* command, const char* message);

}  // namespace kit_cli
