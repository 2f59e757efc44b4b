// Recursive mutexes over pthread mutexes: private, recursive, and for the heap kind also robust,
// so that a thread ending while it holds the mutex leaves it to the next holder instead of
// blocking everyone for good.
#include <pthread.h>

#include <cerrno>
#include <cstdlib>

#include "plat/config.h"
#include "plat/error.h"
#include "plat/lock.h"

static_assert(sizeof(pthread_mutex_t) <= plat::kLockBytes, "caller storage too small for a mutex");
static_assert(alignof(pthread_mutex_t) <= plat::kLockAlign, "caller storage under-aligned for a mutex");

namespace plat {
namespace {

pthread_mutex_t* as_mutex(void* storage) { return static_cast<pthread_mutex_t*>(storage); }

bool fail_with(int native) {
    errno = native;
    return fail_errno();
}

bool init_recursive(pthread_mutex_t* mutex, bool robust) {
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0) return fail_with(rc);
    rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0 && robust) rc = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    if (rc == 0) rc = pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) return fail_with(rc);
    return true;
}

}  // namespace

bool lock_init(void* storage) { return init_recursive(as_mutex(storage), false); }
void lock_destroy(void* storage) { pthread_mutex_destroy(as_mutex(storage)); }
void lock_acquire(void* storage) { pthread_mutex_lock(as_mutex(storage)); }
bool lock_try(void* storage) { return pthread_mutex_trylock(as_mutex(storage)) == 0; }
void lock_release(void* storage) { pthread_mutex_unlock(as_mutex(storage)); }

struct RobustLock {
    pthread_mutex_t mutex;
};

RobustLock* robust_create() {
    auto* lock = static_cast<RobustLock*>(std::calloc(1, sizeof(RobustLock)));
    if (lock == nullptr) {
        fail_code(err::kNotEnoughMemory);
        return nullptr;
    }
    if (!init_recursive(&lock->mutex, true)) {
        const uint32_t code = last_error();
        std::free(lock);
        fail_code(code);
        return nullptr;
    }
    return lock;
}

void robust_destroy(RobustLock* lock) {
    if (lock == nullptr) return;
    pthread_mutex_destroy(&lock->mutex);
    std::free(lock);
}

LockResult robust_acquire(RobustLock* lock) {
    const int rc = pthread_mutex_lock(&lock->mutex);
    if (rc == 0) return LockResult::Acquired;
    if (rc == EOWNERDEAD) {
        // Without this the mutex becomes unusable for good once the new owner releases it.
        pthread_mutex_consistent(&lock->mutex);
        return LockResult::Abandoned;
    }
    fail_with(rc);
    return LockResult::Failed;
}

void robust_release(RobustLock* lock) { pthread_mutex_unlock(&lock->mutex); }

}  // namespace plat
