// Second process for the trigger tests. Exit codes: 0 yes, 1 no, 100 usage.
//
//   sigcat_helper activate PID      set the trigger of process PID
//   sigcat_helper exist PID         whether process PID has a trigger
//   sigcat_helper own SECONDS       make a trigger and wait up to SECONDS for it to fire
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qavkit.h"

int main(int argc, char** argv) {
    if (argc != 3) return 100;
    const auto number = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    if (std::strcmp(argv[1], "activate") == 0) return T_ActivateTrigger(number, 0) == 1 ? 0 : 1;
    if (std::strcmp(argv[1], "exist") == 0) return T_ExistTrigger(number, 0) == 1 ? 0 : 1;
    if (std::strcmp(argv[1], "own") == 0) {
        if (T_StartupTrigger(nullptr, nullptr) == 0) return 2;
        const int fired = T_WaitForTrigger(number);
        T_CleanupTrigger();
        return fired == 1 ? 0 : 1;
    }
    return 100;
}
