// The handle record behind plat::Handle, for the backend files that make handles of their kinds.
#pragma once

#include <sys/types.h>

#include "plat/handle.h"

namespace plat {

inline constexpr uint32_t kHandleMagic = 0x484B5451;  // "QTKH"

// What a kind that lives in another file does on close and wait.
struct HandleOps {
    bool (*close)(Handle* handle);
    WaitResult (*wait)(Handle* handle, uint32_t milliseconds);
};

struct Handle {
    uint32_t magic;
    HandleKind kind;
    int fd;          // pipe end or process descriptor; -1 when none
    pid_t pid;       // process handles
    bool own_child;  // started by the library, which reaps it
    bool reaped;
    void* object;          // kind-specific state of the other kinds
    const HandleOps* ops;  // null for pipes and processes
};

// A new zeroed record of a kind (fd -1); null with 8 when memory ran out.
Handle* handle_new(HandleKind kind);
// Marks the record dead and frees it.
void handle_free(Handle* handle);
// A live record of the wanted kind, or null with the last-error 6.
Handle* handle_of(Handle* handle, HandleKind kind);

}  // namespace plat
