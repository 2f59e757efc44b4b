// In-process mutexes: the recursive kind that lives inside a caller's record, and the robust
// recursive kind on the heap whose hold succeeds when the previous owner ended while holding it.
//
// Both are private to the process and recursive for the owning thread. Neither may be copied or
// moved once initialised. Releasing a mutex that the caller does not hold does nothing.
#pragma once

#include <cstdint>

#include "plat/config.h"

namespace plat {

// Recursive mutex in caller storage of kLockBytes bytes aligned to kLockAlign. Kernel-role: a
// failed initialisation sets the last-error and returns false.
bool lock_init(void* storage);
void lock_destroy(void* storage);
void lock_acquire(void* storage);
bool lock_try(void* storage);
void lock_release(void* storage);

// Robust recursive mutex: created unowned; null and the last-error when it cannot be created.
struct RobustLock;
RobustLock* robust_create();
void robust_destroy(RobustLock* lock);

enum class LockResult {
    Acquired,
    Abandoned,  // the owner ended holding it; the caller now holds it and the mutex is consistent
    Failed,     // last-error set
};
LockResult robust_acquire(RobustLock* lock);
void robust_release(RobustLock* lock);

}  // namespace plat
