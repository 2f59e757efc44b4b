// kit tokens [KEY]: the open tokens of a token service, how often each is open and the
// processes that have it open. Reads only: a process that is not a member attaches for the
// moment of the listing, which leaves the service as it was.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "qavkit.h"

namespace kit_cli {

void help_tokens(std::FILE* out) {
    std::fprintf(out,
                 "usage: kit tokens [KEY]\n\n"
                 "Lists the open tokens of the token service KEY (decimal or 0x-prefixed; without KEY,\n"
                 "every service whose files are in the share directory): group, id,\n"
                 "the number of open token records in all threads of all processes, and the ids of the\n"
                 "processes that have the token open (those this user may inspect). The service's share\n"
                 "directory comes from SHARE_MEMORY_PATH as for its members. Changes nothing.\n");
}

namespace {

int list_service(uint32_t key) {
    tagS_TokenInfo* list = nullptr;
    const int32_t n = T_ExportTokenService(key, &list);
    if (n < 0) {
        std::fprintf(stderr, "kit tokens: service %" PRIu32 " cannot be read (no running member?): %s\n", key,
                     T_GetLastErrorPrompt(nullptr, 0));
        return 1;
    }
    std::printf("service %" PRIu32 " (0x%" PRIX32 "): %d open token%s\n", key, key, n, n == 1 ? "" : "s");
    std::printf("  %-10s %-10s %5s  %s\n", "GROUP", "ID", "OPEN", "PROCESSES");
    for (int32_t i = 0; i < n; ++i) {
        char name[64];
        // The token's unit semaphore is mapped by every process that has the token open.
        std::snprintf(name, sizeof name, "T1SE.%" PRIX32 ".%" PRIX32 ".%" PRIX32, key, list[i].group,
                      list[i].id);
        const std::string holders = mapping_processes(name);
        std::printf("  %-10" PRIu32 " %-10" PRIu32 " %5" PRIu32 "  %s\n", list[i].group, list[i].id,
                    list[i].references, holders.empty() ? "-" : holders.c_str());
    }
    T_MemFree(list);
    return 0;
}

}  // namespace

int cmd_tokens(int argc, char** argv) {
    if (argc > 1) return usage_error("tokens", "at most one KEY is expected");
    if (argc == 1) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long key = std::strtoull(argv[0], &end, 0);
        if (argv[0][0] == '-' || *end != '\0' || errno != 0 || key == 0 || key > 0xFFFFFFFFull)
            return usage_error("tokens", "KEY must be a number from 1 to 4294967295");
        return list_service(static_cast<uint32_t>(key));
    }
    // A service K has its directory root T<K>SH (2064 bytes) and its token table T<K+1>SH, whose
    // header names K as the root.
    bool ok = false;
    const std::string dir = default_share_dir();
    const std::vector<Segment> segments = share_segments(dir, &ok);
    if (!ok) {
        std::fprintf(stderr, "kit tokens: %s: %s\n", dir.c_str(), std::strerror(errno));
        return 1;
    }
    int status = 0, services = 0;
    for (size_t i = 0; i + 1 < segments.size(); ++i) {
        const Segment& root = segments[i];
        const Segment& table = segments[i + 1];
        if (root.bytes != 2064 || table.key != root.key + 1 || table.header_bytes != 16 ||
            table.word(4) != root.key)
            continue;
        ++services;
        if (list_service(root.key) != 0) status = 1;
    }
    if (services == 0) std::printf("no token service in %s\n", dir.c_str());
    return status;
}

}  // namespace kit_cli
