// Named events, mutexes and semaphores that processes share.
//
// A name selects its namespace by its start: "Global\" names are seen by every user of the
// machine, "Local\" names and names without a namespace by the processes of the calling user
// only. Any other backslash in a name is refused with 3 (path not found). A null or empty name
// gives an object of the calling process alone. Names are compared exactly (letter case counts)
// and may be at most kNamedMaxName bytes long (longer: 206).
//
// A named object exists while some live process holds a handle to it: when the last holder closes
// it or ends (also by a crash), the name is free again, and a later create makes a fresh object.
// Handles are plat::Handle records of the kinds Event, Mutex and Semaphore; handle_close and
// handle_wait serve them. Waiting on a mutex takes it (recursively for the owning thread); a mutex
// whose owner ended while holding it is taken with the result Abandoned.
#pragma once

#include <cstdint>

#include "plat/handle.h"

namespace plat {

inline constexpr uint32_t kNamedMaxName = 260;

// The values of a create: an event's manual-reset flag and initial state, a semaphore's initial
// and maximum counts (0 <= initial <= maximum, maximum >= 1; otherwise 87); nothing for a mutex,
// which is created unowned.
struct NamedValues {
    int32_t first;
    int32_t second;
};

// Creates the object, or opens it when one of that kind exists under the name (*existed true; the
// values are then ignored). A name held by an object of another kind fails with 6, a name whose
// object is unreadable (damaged) with 1392. Kernel-role.
Handle* named_create(HandleKind kind, const char* name, NamedValues values, bool* existed);
// Opens an existing object of the kind: 2 when no live object has the name, 6 when another kind
// has it.
Handle* named_open(HandleKind kind, const char* name);

// Events: set releases one waiter of an auto-reset event (or leaves it signalled when none waits)
// and every waiter of a manual-reset one; pulse releases the waiters of that moment (one, for an
// auto-reset event) and leaves the event reset.
bool event_set(Handle* event);
bool event_reset(Handle* event);
bool event_pulse(Handle* event);
// Releases one level of the calling thread's hold; 288 when the thread does not hold it.
bool mutex_release(Handle* mutex);
// Adds count (>= 1, else 87) to the semaphore; 298 when that would pass its maximum (nothing is
// added). *previous (may be null) receives the count before.
bool semaphore_release(Handle* semaphore, int32_t count, int32_t* previous);
// Waits for and gives back units on account of the calling process: a named semaphore notes how
// many units each process took this way and has not given back. When such a process ends (also
// by a crash) holding units, they are given back to the count once, by a later owned wait that
// finds no unit (on its first miss and after every slice of at most 50 ms), or by the next owned
// call that needs a free slot; nothing else changes. A process that still runs keeps its units
// even after closing its handles. At most 256 processes are kept account of per semaphore at
// once; the units of further ones are not given back when they end.
WaitResult semaphore_wait_owned(Handle* semaphore, uint32_t milliseconds);
bool semaphore_release_owned(Handle* semaphore, int32_t count);

// Whether machine-wide names are available ("Global\" prefix).
bool global_namespace_available();

}  // namespace plat
