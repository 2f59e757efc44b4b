// kit sysinfo: processors, memory, processor load over 1, 5 and 15 minutes and the system's name.
//
// The load comes from the machine's CPU sample ring. When another process samples it, that ring is
// read; otherwise this process starts the sampler and says how long it has sampled (the loads then
// cover only that time).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "commands.h"
#include "qavkit.h"

namespace kit_cli {
namespace {

// The ring every kit process shares.
constexpr uint32_t kRingKey = 0x4B4954;  // "KIT"
constexpr uint32_t kRefreshMs = 1000;

volatile sig_atomic_t g_interrupted = 0;

void on_interrupt(int) { g_interrupted = 1; }

void print_duration(double seconds) {
    const auto total = static_cast<unsigned long long>(seconds);
    const unsigned long long days = total / 86400;
    const unsigned long long rest = total % 86400;
    if (days > 0) std::printf("%llu d ", days);
    std::printf("%02llu:%02llu:%02llu", rest / 3600, rest / 60 % 60, rest % 60);
}

// Prints one reading; false (with the prompt on standard error) when it fails.
bool print_reading(bool own_sampler, double sampled_seconds) {
    tagS_UsageInfo usage;
    if (T_GetSystemUsageInfo(&usage) == 0) {
        std::fprintf(stderr, "kit sysinfo: cannot read the system's figures: %s\n",
                     T_GetLastErrorPrompt(nullptr, 0));
        return false;
    }
    char name[256];
    if (T_GetOperationSystem(name, sizeof name) == 0) std::snprintf(name, sizeof name, "(unknown)");
    std::printf("system:      %s\n", name);
    std::printf("processors:  %u\n", usage.processors);
    std::printf("memory:      %u MB, %u MB available\n", usage.total_memory, usage.free_memory);
    std::printf("uptime:      ");
    print_duration(usage.uptime);
    std::printf(", idle %.0f%% per processor\n", usage.uptime > 0 ? 100.0 * usage.idle / usage.uptime : 0.0);
    std::printf("cpu load:    %.1f%% (1 min)  %.1f%% (5 min)  %.1f%% (15 min)\n", 100.0 * usage.load1,
                100.0 * usage.load5, 100.0 * usage.load15);
    if (own_sampler) {
        std::printf("sampled:     for %.0f s by this process", sampled_seconds);
        if (sampled_seconds < 15 * 60) std::printf(" (the loads cover at most that time)");
        std::printf("\n");
    } else {
        std::printf("sampled:     by another process\n");
    }
    return true;
}

double seconds_since(uint64_t start_ms) {
    return static_cast<double>(T_GetMillisecondTime() - start_ms) / 1000.0;
}

}  // namespace

void help_sysinfo(std::FILE* out) {
    std::fprintf(out,
                 "usage: kit sysinfo [--watch]\n\n"
                 "Prints the system's name, its processors and memory, the time since it started\n"
                 "and the processor load over about 1, 5 and 15 minutes.\n\n"
                 "The load comes from a sample ring that one process writes once a minute. When no\n"
                 "other process samples, kit starts the sampler itself and says how long it has\n"
                 "sampled: the loads then cover only that time.\n\n"
                 "options:\n"
                 "  --watch  print the figures again every second until interrupted (Ctrl-C)\n");
}

int cmd_sysinfo(int argc, char** argv) {
    bool watch = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            help_sysinfo(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--watch") == 0) {
            watch = true;
            continue;
        }
        char message[160];
        std::snprintf(message, sizeof message, "unknown argument '%.100s'", argv[i]);
        return usage_error("sysinfo", message);
    }

    bool own_sampler = false;
    const uint64_t started = T_GetMillisecondTime();
    {
        T_LockupError();  // no ring of another process is no failure
        const int reading = T_StartCPUStatistics(kRingKey, 0);
        T_UnlockError();
        if (reading == 0) {
            if (T_StartCPUStatistics(kRingKey, 1) == 0) {
                std::fprintf(stderr, "kit sysinfo: cannot start the CPU sampler: %s\n",
                             T_GetLastErrorPrompt(nullptr, 0));
                return 1;
            }
            own_sampler = true;
        }
    }

    int status = 0;
    if (!watch) {
        // A fresh sampler has only its first sample: a second gives the load some span.
        if (own_sampler) t_sleep(kRefreshMs);
        status = print_reading(own_sampler, seconds_since(started)) ? 0 : 1;
    } else {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = on_interrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
        const bool terminal = isatty(STDOUT_FILENO) == 1;
        bool first = true;
        while (g_interrupted == 0) {
            if (terminal)
                std::printf("\033[H\033[J");
            else if (!first)
                std::printf("\n");
            first = false;
            if (!print_reading(own_sampler, seconds_since(started))) {
                status = 1;
                break;
            }
            std::fflush(stdout);
            for (uint32_t waited = 0; waited < kRefreshMs && g_interrupted == 0; waited += 50) t_sleep(50);
        }
    }
    T_CloseCPUStatistics();
    return status;
}

}  // namespace kit_cli
