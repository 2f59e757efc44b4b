// kit shm [DIR]: the shared-memory segments of a share directory, their sizes and the processes
// that map them. Reads only.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "commands.h"

namespace kit_cli {

// Compares the end of each line in /proc/PID/maps, where the path of a mapped file stands, with
// the wanted name. An empty result can mean that no process maps the file or that none of the
// mappings could be read.
std::string mapping_processes(const std::string& path_suffix) {
    std::string pids;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return pids;
    while (dirent* e = readdir(proc)) {
        // Process directories are the entries that start with a digit.
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::string maps = std::string("/proc/") + e->d_name + "/maps";
        std::FILE* f = std::fopen(maps.c_str(), "re");
        // The process may have ended since readdir, or its maps may not be readable for this user;
        // it is left out without an error.
        if (f == nullptr) continue;
        char line[4096];
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f) != nullptr) {
            size_t n = std::strlen(line);
            while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == ' ')) line[--n] = '\0';
            // The character before the match must be '/' or '.', so that "T1SH" matches
            // "/tmp/T1SH" but not "/tmp/XT1SH". The length test comes first and keeps the index
            // from going below the start of the line.
            found = n >= path_suffix.size() &&
                    std::strcmp(line + n - path_suffix.size(), path_suffix.c_str()) == 0 &&
                    (n == path_suffix.size() || line[n - path_suffix.size() - 1] == '/' ||
                     line[n - path_suffix.size() - 1] == '.');
        }
        std::fclose(f);
        if (found) {
            if (!pids.empty()) pids += ',';
            pids += e->d_name;
        }
    }
    closedir(proc);
    return pids;
}

std::string default_share_dir() {
    for (const char* name : {"SHARE_MEMORY_PATH", "TMPDIR"}) {
        const char* v = std::getenv(name);
        // Only an absolute path counts; an unset, empty or relative value falls through to the
        // next name.
        if (v != nullptr && v[0] == '/') return v;
    }
    return "/tmp";
}

namespace {

// Takes the key out of a name such as "T75SH", which gives 75, and writes *key only on success.
// The shortest name is "T1SH", hence the minimum of 4.
bool segment_key(const char* name, uint32_t* key) {
    const size_t n = std::strlen(name);
    if (n < 4 || name[0] != 'T' || std::strcmp(name + n - 2, "SH") != 0) return false;
    uint64_t k = 0;
    for (size_t i = 1; i < n - 2; ++i) {
        // n - 3 is the number of digits. At most 10 are allowed, so k cannot overflow its 64 bits
        // before the range check below.
        if (name[i] < '0' || name[i] > '9' || n - 3 > 10) return false;
        k = k * 10 + static_cast<uint64_t>(name[i] - '0');
    }
    if (k == 0 || k > 0xFFFFFFFFu) return false;
    *key = static_cast<uint32_t>(k);
    return true;
}

}  // namespace

std::vector<Segment> share_segments(const std::string& dir, bool* ok) {
    std::vector<Segment> found;
    DIR* d = opendir(dir.c_str());
    *ok = d != nullptr;
    if (d == nullptr) return found;
    while (dirent* e = readdir(d)) {
        uint32_t key = 0;
        if (!segment_key(e->d_name, &key)) continue;
        // The header starts out as zeros with header_bytes 0, so a file that cannot be opened is
        // still listed, only without a header.
        Segment s{key, e->d_name, 0, {}, 0};
        const std::string path = dir + "/" + s.name;
        struct stat st {};
        // A file removed between readdir and stat is skipped.
        if (stat(path.c_str(), &st) != 0) continue;
        s.bytes = static_cast<uint64_t>(st.st_size);
        if (std::FILE* f = std::fopen(path.c_str(), "rbe")) {
            s.header_bytes = std::fread(s.header, 1, sizeof s.header, f);
            std::fclose(f);
        }
        found.push_back(s);
    }
    closedir(d);
    // readdir gives no useful order. Besides the listing, cmd_tokens needs this one: it looks for
    // a service's key K and K + 1 in neighbouring elements.
    std::sort(found.begin(), found.end(), [](const Segment& a, const Segment& b) { return a.key < b.key; });
    return found;
}

// Puts the bytes together lowest first, whatever the byte order of the host: 10 27 00 00 in hex
// gives 0x2710, which is 10000. The offset is not checked and may be at most 12; header_bytes
// tells whether the bytes were really read.
uint32_t Segment::word(int at) const {
    return static_cast<uint32_t>(header[at]) | static_cast<uint32_t>(header[at + 1]) << 8 |
           static_cast<uint32_t>(header[at + 2]) << 16 | static_cast<uint32_t>(header[at + 3]) << 24;
}

void help_shm(std::FILE* out) {
    std::fprintf(out,
                 "usage: kit shm [DIR]\n\n"
                 "Lists the shared-memory segments (files T<key>SH) of the share directory DIR (default:\n"
                 "SHARE_MEMORY_PATH, else TMPDIR, else /tmp): key, file size, creation time, whether the\n"
                 "header is sound, and the processes that map the segment (those this user may inspect).\n"
                 "Changes nothing.\n");
}

int cmd_shm(int argc, char** argv) {
    if (argc > 1) return usage_error("shm", "at most one DIR is expected");
    const std::string dir = argc == 1 ? argv[0] : default_share_dir();
    bool ok = false;
    const std::vector<Segment> found = share_segments(dir, &ok);
    if (!ok) {
        // errno still comes from the failed opendir, because share_segments returns right after
        // it.
        std::fprintf(stderr, "kit shm: %s: %s\n", dir.c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("%-10s %12s  %-19s %-7s %s\n", "KEY", "BYTES", "CREATED", "HEADER", "MAPPED BY");
    for (const Segment& s : found) {
        // A header counts as sound when all 16 bytes were read and its first word repeats the key
        // in the file name. The length is tested first, so a short header is not interpreted.
        const bool sound = s.header_bytes == sizeof s.header && s.word(0) == s.key;
        char created[32] = "-";
        if (sound) {
            // The word at offset 8 is taken as seconds since the epoch and shown in UTC. Without a
            // sound header the column keeps its "-".
            const time_t t = static_cast<time_t>(s.word(8));
            std::tm tm{};
            if (gmtime_r(&t, &tm) != nullptr)
                std::strftime(created, sizeof created, "%Y-%m-%d %H:%M:%S", &tm);
        }
        const std::string mappers = mapping_processes(s.name);
        std::printf("%-10" PRIu32 " %12llu  %-19s %-7s %s\n", s.key, static_cast<unsigned long long>(s.bytes),
                    created, sound ? "ok" : "damaged", mappers.empty() ? "-" : mappers.c_str());
    }
    // Damaged headers are shown in the table but do not change the exit status.
    return 0;
}

}  // namespace kit_cli
