// Critical mutexes and critical events: small locks and signals that live in the caller's records.
//
// A critical mutex is either the in-process kind (a recursive mutex stored inside the record) or
// the kernel kind (a robust recursive mutex on the heap, whose hold succeeds when the previous
// owner ended while holding it). A critical event pairs an event of the platform layer with a
// counter of signals that no waiter has consumed yet; the counter is changed only under the
// critical mutex that guards the awaited condition, while the event keeps its own state, so the
// release-then-wait window of a waiter loses nothing. A process-wide switch turns every hold and
// release into a no-op. Relies on the error records and the platform locks and events.
#include <cstring>

#include "critex.h"
#include "kit_error.h"
#include "plat/config.h"
#include "plat/event.h"
#include "plat/lock.h"
#include "qavkit.h"

KIT_MODULE("critex")

static_assert(sizeof(tagCRITMUTEX::section) >= plat::kLockBytes, "tagCRITMUTEX section too small");
static_assert(alignof(decltype(tagCRITMUTEX::section)) >= plat::kLockAlign, "tagCRITMUTEX under-aligned");

namespace kit {

int32_t g_crit_ignore = 0;

namespace {

constexpr int32_t kNotCreated = 0;
constexpr int32_t kCreated = 1;
constexpr int32_t kProtected = -1;

bool ignoring() { return __atomic_load_n(&g_crit_ignore, __ATOMIC_RELAXED) != 0; }

// The state is read by holders while the library protects a mutex at process end.
int32_t state_of(const tagCRITMUTEX* mutex) { return __atomic_load_n(&mutex->state, __ATOMIC_RELAXED); }

plat::RobustLock* robust_of(const tagCRITMUTEX* mutex) {
    return static_cast<plat::RobustLock*>(mutex->handle);
}

plat::Event* event_of(const tagCRITEVENT* event) { return static_cast<plat::Event*>(event->handle); }

bool usable(const tagCRITEVENT* event, const tagCRITMUTEX* mutex) {
    return event != nullptr && mutex != nullptr && event->state != kNotCreated &&
           state_of(mutex) != kNotCreated;
}

int hold_kernel(tagCRITMUTEX* mutex) {
    if (plat::robust_acquire(robust_of(mutex)) == plat::LockResult::Failed) {
        KIT_CAPTURE_ERROR(17474, "HoldMutex");
        return 0;
    }
    return 1;
}

// The holds off the in-process path, kept out of line so that the common hold needs no frame.
[[gnu::noinline, gnu::cold]] int hold_other(tagCRITMUTEX* mutex) {
    if (state_of(mutex) == kNotCreated) {
        KIT_MARK_ERROR(17400, 200);
        return 0;
    }
    return hold_kernel(mutex);
}

// The common wait; release_on_success gives the checking form.
int wait_event(tagCRITEVENT* event, tagCRITMUTEX* mutex, uint32_t timeout, PFN_CritPredicate predicate,
               void* argument, bool release_on_success) {
    if (!usable(event, mutex)) {
        KIT_MARK_ERROR(17400, 204);
        return 0;
    }
    if (event->manual_reset != 0 && predicate != nullptr) {
        KIT_MARK_ERROR(17400, 205);
        return 0;
    }
    if (T_HoldCritMutex(mutex) == 0) return 0;
    const uint64_t deadline = timeout == 0 ? plat::kNoDeadline : plat::deadline_after(timeout);
    const bool manual = event->manual_reset != 0;
    for (;;) {
        if (predicate != nullptr && predicate(argument) != 0) break;
        if (event->pending > 0) break;
        T_ReleaseCritMutex(mutex);
        const plat::WaitResult result = plat::event_wait_until(event_of(event), deadline);
        if (result == plat::WaitResult::TimedOut) {
            KIT_BARE_SET_ERROR(17058, "WaitEvent");
            return 0;
        }
        if (result == plat::WaitResult::Failed) {
            KIT_CAPTURE_ERROR(17477, "WaitEvent");
            return 0;
        }
        if (T_HoldCritMutex(mutex) == 0) return 0;
        // A pulse releases its waiters outright. A send on an auto-reset event is counted in
        // pending; when another waiter consumed it first, this one waits on instead of returning
        // for a signal that was never meant for it.
        if (manual || event->pending > 0) break;
    }
    if (event->pending > 0) --event->pending;
    if (release_on_success) T_ReleaseCritMutex(mutex);
    return 1;
}

}  // namespace
}  // namespace kit

using namespace kit;

extern "C" {

QAV_API int T_CreateCritMutex(tagCRITMUTEX* mutex, int in_process) {
    if (mutex == nullptr || state_of(mutex) != kNotCreated) return 1;
    if (in_process != 0) {
        if (!plat::lock_init(mutex->section.bytes)) {
            KIT_CAPTURE_ERROR(17473, "CreateMutex");
            return 0;
        }
        mutex->handle = nullptr;
    } else {
        plat::RobustLock* lock = plat::robust_create();
        if (lock == nullptr) {
            KIT_CAPTURE_ERROR(17473, "CreateMutex");
            return 0;
        }
        mutex->handle = lock;
    }
    __atomic_store_n(&mutex->state, kCreated, __ATOMIC_RELEASE);
    return 1;
}

QAV_API int T_HoldCritMutex(tagCRITMUTEX* mutex) {
    if (mutex == nullptr || ignoring()) return 1;
    if (state_of(mutex) == kNotCreated || mutex->handle != nullptr) [[unlikely]]
        return hold_other(mutex);
    plat::lock_acquire(mutex->section.bytes);
    return 1;
}

QAV_API void T_ReleaseCritMutex(tagCRITMUTEX* mutex) {
    if (mutex == nullptr || ignoring() || state_of(mutex) == kNotCreated) return;
    if (mutex->handle != nullptr)
        plat::robust_release(robust_of(mutex));
    else
        plat::lock_release(mutex->section.bytes);
}

QAV_API void T_CloseCritMutex(tagCRITMUTEX* mutex) {
    if (mutex == nullptr || state_of(mutex) != kCreated) return;
    mutex->state = kNotCreated;
    if (mutex->handle != nullptr)
        plat::robust_destroy(robust_of(mutex));
    else
        plat::lock_destroy(mutex->section.bytes);
    std::memset(static_cast<void*>(mutex), 0, sizeof *mutex);
}

QAV_API void T_ProtectCritMutex(tagCRITMUTEX* mutex) {
    if (mutex == nullptr || state_of(mutex) == kNotCreated) return;
    __atomic_store_n(&mutex->state, kProtected, __ATOMIC_RELAXED);
}

QAV_API void T_IgnoreCritMutex(void) { __atomic_store_n(&g_crit_ignore, 1, __ATOMIC_RELAXED); }

QAV_API int T_CreateCritEvent(tagCRITEVENT* event, int manual_reset) {
    if (event == nullptr) {
        KIT_MARK_ERROR(17400, 202);
        return 0;
    }
    if (event->state != kNotCreated) return 1;
    plat::Event* handle = plat::event_create(manual_reset != 0, false);
    if (handle == nullptr) {
        KIT_CAPTURE_ERROR(17475, "CreateEvent");
        return 0;
    }
    event->handle = handle;
    event->pending = 0;
    event->manual_reset = manual_reset != 0 ? 1 : 0;
    event->state = kCreated;
    return 1;
}

QAV_API int T_SendCritEvent(tagCRITEVENT* event, tagCRITMUTEX* mutex) {
    if (!usable(event, mutex)) {
        KIT_MARK_ERROR(17400, 203);
        return 0;
    }
    const bool sent =
        event->manual_reset != 0 ? plat::event_pulse(event_of(event)) : plat::event_set(event_of(event));
    if (!sent) {
        KIT_CAPTURE_ERROR(17476, "SendEvent");
        return 0;
    }
    if (event->manual_reset == 0) ++event->pending;
    T_ReleaseCritMutex(mutex);
    return 1;
}

QAV_API int T_RaiseCritEvent(tagCRITEVENT* event, tagCRITMUTEX* mutex) {
    if (T_HoldCritMutex(mutex) == 0) return 0;
    if (T_SendCritEvent(event, mutex) != 0) return 1;
    T_ReleaseCritMutex(mutex);
    return 0;
}

QAV_API int T_WaitCritEvent(tagCRITEVENT* event, tagCRITMUTEX* mutex, uint32_t timeout) {
    return wait_event(event, mutex, timeout, nullptr, nullptr, false);
}

QAV_API int T_WaitCritEventEx(tagCRITEVENT* event, tagCRITMUTEX* mutex, uint32_t timeout,
                              PFN_CritPredicate predicate, void* argument) {
    return wait_event(event, mutex, timeout, predicate, argument, false);
}

QAV_API int T_CheckCritEvent(tagCRITEVENT* event, tagCRITMUTEX* mutex, uint32_t timeout) {
    return wait_event(event, mutex, timeout, nullptr, nullptr, true);
}

QAV_API void T_CloseCritEvent(tagCRITEVENT* event) {
    if (event == nullptr || event->state == kNotCreated) return;
    plat::event_destroy(event_of(event));
    std::memset(static_cast<void*>(event), 0, sizeof *event);
}

}  // extern "C"
