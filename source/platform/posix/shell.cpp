// Running a command through the system's shell.
#include <sys/wait.h>

#include <cstdlib>

#include "plat/proc.h"

namespace plat {

int run_shell_command(const char* command) {
    const int status = std::system(command);
    if (command == nullptr) return status;
    if (status == -1) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace plat
