// Critical mutex internals for the library's own hot locks (the leak tracer's).
#pragma once

#include <cstdint>

#include "plat/lock.h"
#include "qavkit.h"

namespace kit {

// Non-zero once T_IgnoreCritMutex has turned every hold and release into a no-op.
extern int32_t g_crit_ignore;

// Hold and release of an in-process critical mutex that is known to have been created: the same
// effect as T_HoldCritMutex and T_ReleaseCritMutex, inline, without the checks that such a mutex
// always passes.
inline void crit_hold_in_process(tagCRITMUTEX* mutex) {
    if (__atomic_load_n(&g_crit_ignore, __ATOMIC_RELAXED) == 0) plat::lock_acquire(mutex->section.bytes);
}

// Takes an in-process critical mutex known to be created when it is free (or held by the caller);
// false when another thread holds it.
inline bool crit_try_in_process(tagCRITMUTEX* mutex) {
    return __atomic_load_n(&g_crit_ignore, __ATOMIC_RELAXED) != 0 || plat::lock_try(mutex->section.bytes);
}

inline void crit_release_in_process(tagCRITMUTEX* mutex) {
    if (__atomic_load_n(&g_crit_ignore, __ATOMIC_RELAXED) == 0) plat::lock_release(mutex->section.bytes);
}

}  // namespace kit
