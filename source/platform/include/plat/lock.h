// In-process mutexes: the recursive kind that lives inside a caller's record, and the robust
// recursive kind on the heap whose hold succeeds when the previous owner ended while holding it.
//
// Both are private to the process and recursive for the owning thread. Neither may be copied or
// moved once initialised. Releasing a mutex that the caller does not hold does nothing.
//
// The in-process kind is a word of three states (0 free, 1 held, 2 held with sleepers) plus the
// owner and the recursion count. Its uncontended paths are inline atomics; only sleeping and
// waking go to the backend. The owner is the address of a thread-local byte, which is unique
// among live threads and costs one thread-pointer-relative address to compute. While the process
// has never run a second thread the word is taken and given back by plain loads and stores: no
// other thread can see it, and the start of a second thread orders everything before it.
#pragma once

#include <cstdint>
#include <cstring>

#include "plat/config.h"

namespace plat {

struct InlineLock {
    uint32_t word;
    uint32_t count;
    uintptr_t owner;
};
static_assert(sizeof(InlineLock) <= kLockBytes && alignof(InlineLock) <= kLockAlign);

__attribute__((tls_model("initial-exec"))) inline thread_local char t_lock_self = 0;

inline uintptr_t lock_self() { return reinterpret_cast<uintptr_t>(&t_lock_self); }

// A byte that is nonzero while the process has never run a second thread (always zero where the
// system cannot tell).
extern const char* const g_only_thread_flag;

inline bool only_thread_now() { return __atomic_load_n(g_only_thread_flag, __ATOMIC_RELAXED) != 0; }

// Backend: sleeps until the word can be taken (it is then 2), and wakes one sleeper.
void lock_wait_slow(uint32_t* word);
void lock_wake_slow(uint32_t* word);

// Recursive mutex in caller storage of kLockBytes bytes aligned to kLockAlign.
inline bool lock_init(void* storage) {
    std::memset(storage, 0, sizeof(InlineLock));
    return true;
}

inline void lock_destroy(void* storage) { std::memset(storage, 0, sizeof(InlineLock)); }

inline void lock_acquire(void* storage) {
    auto* lock = static_cast<InlineLock*>(storage);
    const uintptr_t self = lock_self();
    if (__atomic_load_n(&lock->owner, __ATOMIC_RELAXED) == self) {
        ++lock->count;
        return;
    }
    uint32_t expected = 0;
    if (only_thread_now() && __atomic_load_n(&lock->word, __ATOMIC_RELAXED) == 0)
        __atomic_store_n(&lock->word, 1u, __ATOMIC_RELAXED);
    else if (!__atomic_compare_exchange_n(&lock->word, &expected, 1u, false, __ATOMIC_ACQUIRE,
                                          __ATOMIC_RELAXED))
        lock_wait_slow(&lock->word);
    __atomic_store_n(&lock->owner, self, __ATOMIC_RELAXED);
    lock->count = 1;
}

inline bool lock_try(void* storage) {
    auto* lock = static_cast<InlineLock*>(storage);
    const uintptr_t self = lock_self();
    if (__atomic_load_n(&lock->owner, __ATOMIC_RELAXED) == self) {
        ++lock->count;
        return true;
    }
    uint32_t expected = 0;
    if (!__atomic_compare_exchange_n(&lock->word, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
        return false;
    __atomic_store_n(&lock->owner, self, __ATOMIC_RELAXED);
    lock->count = 1;
    return true;
}

inline void lock_release(void* storage) {
    auto* lock = static_cast<InlineLock*>(storage);
    if (__atomic_load_n(&lock->owner, __ATOMIC_RELAXED) != lock_self()) return;
    if (--lock->count != 0) return;
    __atomic_store_n(&lock->owner, uintptr_t{0}, __ATOMIC_RELAXED);
    if (only_thread_now())
        __atomic_store_n(&lock->word, 0u, __ATOMIC_RELAXED);  // no other thread can sleep on it
    else if (__atomic_exchange_n(&lock->word, 0u, __ATOMIC_RELEASE) == 2u)
        lock_wake_slow(&lock->word);
}

// Holds an in-process lock for the scope (for the library's own locks that must work before any
// tagCRITMUTEX can be created, or underneath one).
class ScopedLock {
  public:
    explicit ScopedLock(InlineLock& lock) : lock_(lock) { lock_acquire(&lock_); }
    ~ScopedLock() { lock_release(&lock_); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

  private:
    InlineLock& lock_;
};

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
