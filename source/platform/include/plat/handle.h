// Handles the library gives callers for system objects that have no descriptor of their own on
// every system: pipe ends and process handles (and, later, named synchronisation objects). A
// handle is a heap object with a kind tag; a wrong or stale kind fails with 6 (invalid handle).
#pragma once

#include <cstdint>

namespace plat {

enum class HandleKind : uint32_t { Pipe = 1, Process = 2, Event = 3, Mutex = 4, Semaphore = 5 };

struct Handle;

// The kind of a live handle; false with the last-error 6 for null or a handle that is not one.
bool handle_kind(const Handle* handle, HandleKind* kind);
// Closes the handle and frees it (the pointer is invalid afterwards). Kernel-role.
bool handle_close(Handle* handle);

enum class WaitResult : uint32_t { Signalled = 0, Abandoned = 0x80, Timeout = 0x102, Failed = 0xFFFFFFFF };
// Waits for the object (a process: until it ends); milliseconds 0xFFFFFFFF waits without end.
WaitResult handle_wait(Handle* handle, uint32_t milliseconds);

// Anonymous pipes, not inherited by child processes. A write never raises SIGPIPE: a write to a
// pipe whose reader has gone fails with 232.
bool pipe_create(Handle** read_end, Handle** write_end);
// One transfer of at most count bytes; *moved receives the bytes moved (0 at the writer's end).
bool pipe_write(Handle* write_end, const void* data, uint32_t count, uint32_t* moved);
bool pipe_read(Handle* read_end, void* buffer, uint32_t count, uint32_t* moved);

// Processes by id. Opening keeps the access bits; the rights are checked when they are used.
Handle* process_open(uint32_t process_id, uint32_t access, bool inheritable);
// Ends the process (killed by signal 9; its exit status is not 0).
bool process_terminate(Handle* process);
// Whether the process may act on other users' processes (root, or the ptrace capability); false
// with the last-error 1300 otherwise.
bool process_may_debug();
// Lets other processes of the user inspect and trace the calling process.
bool process_open_up_self();
// Whether the process exists and may be signalled by the caller (false with 5 or 87).
bool process_reachable(uint32_t process_id);
// Starts a program from a command line split by the usual quoting rules (double quotes, and
// backslashes before a quote), without a shell and without inheriting descriptors above 2. A
// program name without a slash is looked up in the calling program's directory first, then PATH.
// The child is reaped by the library when its handle is closed before it ended. With stdout_path,
// the child's standard output goes to that file (created, or emptied when it exists).
Handle* process_spawn(const char* command_line, const char* stdout_path = nullptr);

}  // namespace plat
