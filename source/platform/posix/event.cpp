// Events over a private mutex and a condition variable on the monotonic clock.
//
// The event keeps its own state (signalled flag, waiters, wake tokens, pulse generation), so a
// signal never depends on a caller's lock. A manual-reset waiter returns when the event is
// signalled or when the pulse generation it saw on entry has moved on. A set on an auto-reset
// event that finds a waiter without a token hands it a wake token at once, so two sets release
// two blocked waiters even when neither has run yet; only a set that finds no such waiter leaves
// the event signalled.
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

#include "plat/error.h"
#include "plat/event.h"

namespace plat {

struct Event {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    uint64_t generation;
    uint32_t waiters;
    uint32_t tokens;  // auto-reset: signals handed to blocked waiters, not yet taken
    bool manual;
    bool signalled;
};

namespace {

constexpr uint64_t kNanos = 1000000000ull;

uint64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * kNanos + static_cast<uint64_t>(ts.tv_nsec);
}

// A cancelled waiter leaves pthread_cond_*wait with the mutex held: give it back.
void wait_cleanup(void* arg) {
    auto* event = static_cast<Event*>(arg);
    --event->waiters;
    pthread_mutex_unlock(&event->mutex);
}

// Under the event's mutex: true when the waiter may return, consuming an auto-reset signal.
bool take(Event* event, uint64_t entry_generation) {
    if (event->manual) return event->signalled || event->generation != entry_generation;
    if (event->tokens > 0) {
        --event->tokens;
        return true;
    }
    if (event->signalled) {
        event->signalled = false;
        return true;
    }
    return false;
}

// Under the event's mutex: releases one blocked waiter of an auto-reset event, if one has no
// token yet.
bool wake_one(Event* event) {
    if (event->waiters <= event->tokens) return false;
    ++event->tokens;
    pthread_cond_signal(&event->cond);
    return true;
}

}  // namespace

Event* event_create(bool manual_reset, bool initially_set) {
    auto* event = static_cast<Event*>(std::calloc(1, sizeof(Event)));
    if (event == nullptr) {
        fail_code(err::kNotEnoughMemory);
        return nullptr;
    }
    pthread_condattr_t attr;
    int rc = pthread_condattr_init(&attr);
    if (rc == 0) {
        rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        if (rc == 0) rc = pthread_cond_init(&event->cond, &attr);
        pthread_condattr_destroy(&attr);
    }
    if (rc == 0) {
        rc = pthread_mutex_init(&event->mutex, nullptr);
        if (rc != 0) pthread_cond_destroy(&event->cond);
    }
    if (rc != 0) {
        std::free(event);
        errno = rc;
        fail_errno();
        return nullptr;
    }
    event->manual = manual_reset;
    event->signalled = initially_set;
    return event;
}

void event_destroy(Event* event) {
    if (event == nullptr) return;
    pthread_cond_destroy(&event->cond);
    pthread_mutex_destroy(&event->mutex);
    std::free(event);
}

bool event_set(Event* event) {
    pthread_mutex_lock(&event->mutex);
    if (event->manual) {
        event->signalled = true;
        if (event->waiters > 0) pthread_cond_broadcast(&event->cond);
    } else if (!wake_one(event)) {
        event->signalled = true;
    }
    pthread_mutex_unlock(&event->mutex);
    return true;
}

bool event_reset(Event* event) {
    pthread_mutex_lock(&event->mutex);
    event->signalled = false;
    pthread_mutex_unlock(&event->mutex);
    return true;
}

bool event_pulse(Event* event) {
    pthread_mutex_lock(&event->mutex);
    if (event->manual) {
        event->signalled = false;
        if (event->waiters > 0) {
            ++event->generation;
            pthread_cond_broadcast(&event->cond);
        }
    } else {
        wake_one(event);
    }
    pthread_mutex_unlock(&event->mutex);
    return true;
}

uint64_t deadline_after(uint32_t ms) {
    if (ms == kWaitInfinite) return kNoDeadline;
    return now_ns() + static_cast<uint64_t>(ms) * 1000000ull;
}

WaitResult event_wait(Event* event, uint32_t ms) { return event_wait_until(event, deadline_after(ms)); }

WaitResult event_wait_until(Event* event, uint64_t deadline) {
    timespec until{};
    if (deadline != kNoDeadline) {
        until.tv_sec = static_cast<time_t>(deadline / kNanos);
        until.tv_nsec = static_cast<long>(deadline % kNanos);
    }
    int rc = 0;
    bool woken = false;
    pthread_mutex_lock(&event->mutex);
    const uint64_t entry_generation = event->generation;
    ++event->waiters;
    pthread_cleanup_push(wait_cleanup, event);
    // A signal that arrives together with the time-out still counts.
    while (!(woken = take(event, entry_generation)) && rc == 0) {
        if (deadline == kNoDeadline)
            rc = pthread_cond_wait(&event->cond, &event->mutex);
        else
            rc = pthread_cond_timedwait(&event->cond, &event->mutex, &until);
    }
    pthread_cleanup_pop(0);
    --event->waiters;
    pthread_mutex_unlock(&event->mutex);
    if (woken) return WaitResult::Signaled;
    if (rc == ETIMEDOUT) return WaitResult::TimedOut;
    errno = rc;
    fail_errno();
    return WaitResult::Failed;
}

}  // namespace plat
