// The robust recursive mutex over a pthread mutex: private, recursive and robust, so that a
// thread ending while it holds the mutex leaves it to the next holder instead of blocking
// everyone for good. (The in-process kind is inline in the header.)
#include <pthread.h>

#include <cerrno>
#include <cstdlib>

#include "plat/config.h"
#include "plat/error.h"
#include "plat/lock.h"

namespace plat {
namespace {

bool fail_with(int native) {
    errno = native;
    return fail_errno();
}

bool init_robust(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0) return fail_with(rc);
    rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0) rc = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    if (rc == 0) rc = pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) return fail_with(rc);
    return true;
}

}  // namespace

struct RobustLock {
    pthread_mutex_t mutex;
};

RobustLock* robust_create() {
    auto* lock = static_cast<RobustLock*>(std::calloc(1, sizeof(RobustLock)));
    if (lock == nullptr) {
        fail_code(err::kNotEnoughMemory);
        return nullptr;
    }
    if (!init_robust(&lock->mutex)) {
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
