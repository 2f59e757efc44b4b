// Second process for the statistics tests: maps the CPU ring another process's sampler writes.
//
//   systat_helper read KEY N     exit code: load over N (1, 5 or 15) steps in whole percent,
//                                rounded; 255 when the ring cannot be read; 100 usage
//   systat_helper hold KEY MS MARKER  map the ring, create the file MARKER, keep the ring MS
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qavkit.h"

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "hold") == 0) {
        if (T_StartCPUStatistics(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)), 0) != 1)
            return 255;
        std::FILE* mark = std::fopen(argv[4], "w");
        if (mark == nullptr) return 254;
        std::fclose(mark);
        t_sleep(static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
        T_CloseCPUStatistics();
        return 0;
    }
    if (argc != 4 || std::strcmp(argv[1], "read") != 0) return 100;
    const auto key = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const long steps = std::strtol(argv[3], nullptr, 10);
    if (T_StartCPUStatistics(key, 0) != 1) {
        std::fprintf(stderr, "systat_helper: %s\n", T_GetLastErrorPrompt(nullptr, 0));
        return 255;
    }
    tagS_UsageInfo usage;
    const int read = T_GetSystemUsageInfo(&usage);
    T_CloseCPUStatistics();
    if (read != 1) return 255;
    const float load = steps == 1 ? usage.load1 : steps == 5 ? usage.load5 : usage.load15;
    if (!(load >= 0.0f && load <= 1.0f)) return 254;
    return static_cast<int>(std::lround(load * 100.0f));
}
