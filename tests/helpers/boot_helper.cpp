// Re-launch helper. As the launcher: boot_helper MODE LOCK OUT [ARG...] calls T_BootProcessOffline
// with the switch "--copy" (LOCK "-" means none) and exits with its result. As the copy (the switch
// among its arguments): writes its arguments after the program name to OUT, one a line, then with
// MODE "ready" deletes LOCK, with "silent" leaves it, with "slow" waits 1.5 s first.
#include <cstdio>
#include <cstring>
#include <thread>

#include "qavkit.h"

int main(int argc, char** argv) {
    if (argc < 4) return 100;
    const int r =
        T_BootProcessOffline(argc, argv, std::strcmp(argv[2], "-") == 0 ? nullptr : argv[2], "--copy");
    if (r == argc) {
        // The copy: its arguments are the launcher's with the switch placed first.
        if (argc < 5) return 102;
        const char* mode = argv[2];
        const char* lock = argv[3];
        std::FILE* out = std::fopen(argv[4], "w");
        if (out == nullptr) return 101;
        for (int i = 1; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
        std::fclose(out);
        if (std::strcmp(mode, "slow") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        if (std::strcmp(mode, "ready") == 0 || std::strcmp(mode, "slow") == 0) std::remove(lock);
        return 0;
    }
    return r < 0 ? 255 : r;
}
