// Other processes: whether one is alive and which program it runs, by its id; and running a
// command through the system's shell.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

enum class ProcessState {
    Missing,  // no such process
    Running,  // still active (also when it belongs to a user the caller may not signal)
    Ended,    // ended, not yet reaped
    Unknown,  // it exists but its status could not be read
};

ProcessState process_state(uint32_t process_id);

// The full path of the program a process runs (at most size - 1 bytes and a NUL). False with the
// last-error set when it cannot be found.
bool process_program_path(uint32_t process_id, char* path, size_t size);

// Runs a command through the system's shell and returns its exit status; -1 when it could not
// run or did not exit normally. A null command asks whether a shell is available (non-zero: yes).
// Runtime-role: errno stays as the C library left it.
int run_shell_command(const char* command);

}  // namespace plat
