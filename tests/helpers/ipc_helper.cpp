// Second process for the shared-memory and token tests. The share directory comes from the
// environment. Every verb starts the token service SERVICE with capacity CAP first (exit 3 with
// 17442, 2 for another failure) and cleans it up at the end unless it is killed. Exit 0 done,
// 4 a call failed, 5 a wait timed out, 100 usage.
//
//   ipc_helper SERVICE CAP append KEY SIZE UNITS BYTE   append UNITS units, fill the last with BYTE
//   ipc_helper SERVICE CAP map KEY SIZE READY GO        open KEY, set READY, wait for GO, close
//   ipc_helper SERVICE CAP count KEY SIZE               print the unit count of KEY
//   ipc_helper SERVICE CAP attach                       start and clean up only
//   ipc_helper SERVICE CAP hold KIND GROUP ID READY GO  open, hold (x exclusive, 1 one unit, a all
//                                                       units, n nested: exclusive and one unit
//                                                       twice each over two levels), set READY,
//                                                       wait for GO, release
//   ipc_helper SERVICE CAP keep KIND GROUP ID READY     hold as above and sleep (to be killed)
//   ipc_helper SERVICE CAP check GROUP ID               print T_CheckToken
//   ipc_helper - - export SERVICE                        print T_ExportTokenService without start
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "qavkit.h"

namespace {

uint32_t number(const char* text) { return static_cast<uint32_t>(std::strtoul(text, nullptr, 0)); }

// READY "-" names no event.
bool signal_event(const char* name) {
    if (std::strcmp(name, "-") == 0) return true;
    void* event = T_OpenEvent(name, 0);
    if (event == nullptr) return false;
    const int ok = QavSetEvent(event);
    QavCloseHandle(event);
    return ok == 1;
}

bool wait_event(const char* name) {
    void* event = T_OpenEvent(name, 0);
    if (event == nullptr) return false;
    const uint32_t r = QavWaitForObject(event, 30000);
    QavCloseHandle(event);
    return r == QAV_WAIT_OBJECT_0;
}

int hold(char kind, uint32_t group, uint32_t id) {
    if (T_OpenToken(group, id) != 1) return 4;
    int ok = 0;
    if (kind == 'x') ok = T_HoldToken(group, id);
    if (kind == '1') ok = T_HoldMultipleTokens(group, id, 0);
    if (kind == 'a') ok = T_HoldMultipleTokens(group, id, 1);
    if (kind == 'n') {
        ok = T_HoldToken(group, id) == 1 && T_HoldMultipleTokens(group, id, 0) == 1 &&
                     T_OpenToken(group, id) == 1 && T_HoldToken(group, id) == 1 &&
                     T_HoldMultipleTokens(group, id, 0) == 1
                 ? 1
                 : 0;
    }
    return ok == 1 ? 0 : 4;
}

int run(int argc, char** argv) {
    const char* verb = argv[3];
    if (std::strcmp(verb, "export") == 0 && argc == 5) {
        tagS_TokenInfo* list = nullptr;
        const int32_t n = T_ExportTokenService(number(argv[4]), &list);
        std::printf("%d", n);
        for (int32_t i = 0; i < n; ++i)
            std::printf(" %u.%u:%u", list[i].group, list[i].id, list[i].references);
        std::printf("\n");
        T_MemFree(list);
        return 0;
    }
    if (T_StartupTokenService(number(argv[1]), std::atoi(argv[2])) != 1)
        return T_GetLastError() == 17442 ? 3 : 2;
    int result = 100;
    if (std::strcmp(verb, "attach") == 0) {
        result = 0;
    } else if (std::strcmp(verb, "append") == 0 && argc == 8) {
        tagHTSHARE* h = T_MemShareOpen(number(argv[4]), number(argv[5]));
        result = 4;
        if (h != nullptr && T_MemShareAppend(h, number(argv[6])) == 1) {
            tagHTSHARE* probe = h;
            // The last unit is the one just appended: find it by seeking upwards.
            uint64_t last = 0;
            while (T_MemShareSeek(probe, last + 1) != nullptr) ++last;
            auto* unit = static_cast<unsigned char*>(T_MemShareSeek(h, last));
            if (unit != nullptr) {
                std::memset(unit, static_cast<int>(number(argv[7])), number(argv[5]));
                result = 0;
            }
        }
        T_MemShareClose(h);
    } else if (std::strcmp(verb, "map") == 0 && argc == 8) {
        tagHTSHARE* h = T_MemShareOpen(number(argv[4]), number(argv[5]));
        result = h == nullptr ? 4 : signal_event(argv[6]) && wait_event(argv[7]) ? 0 : 5;
        T_MemShareClose(h);
    } else if (std::strcmp(verb, "count") == 0 && argc == 6) {
        tagHTSHARE* h = T_MemShareOpen(number(argv[4]), number(argv[5]));
        uint64_t n = 0;
        while (h != nullptr && T_MemShareSeek(h, n) != nullptr) ++n;
        std::printf("%llu\n", static_cast<unsigned long long>(n));
        result = h == nullptr ? 4 : 0;
        T_MemShareClose(h);
    } else if (std::strcmp(verb, "hold") == 0 && argc == 9) {
        const uint32_t group = number(argv[5]);
        const uint32_t id = number(argv[6]);
        result = hold(argv[4][0], group, id);
        if (result == 0) result = signal_event(argv[7]) && wait_event(argv[8]) ? 0 : 5;
        T_CloseToken(group, id);
    } else if (std::strcmp(verb, "keep") == 0 && argc == 8) {
        result = hold(argv[4][0], number(argv[5]), number(argv[6]));
        if (result == 0 && signal_event(argv[7])) std::this_thread::sleep_for(std::chrono::seconds(60));
    } else if (std::strcmp(verb, "check") == 0 && argc == 6) {
        std::printf("%d\n", T_CheckToken(number(argv[4]), number(argv[5])));
        result = 0;
    }
    T_CleanupTokenService();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 100;
    return run(argc, argv);
}
