// Threads over pthreads.
//
// A Thread is shared by its owner and the thread itself and freed when both are done with it.
// The thread is joinable until the owner closes it; closing detaches it, so no thread stays
// unreaped and a cancel never reaches a reaped thread (the owner cancels only before closing).
// A per-thread key whose value is the Thread catches the ends that skip the normal return: a
// cancellation or a pthread_exit inside run() runs the key destructor, which runs finish().
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "plat/error.h"
#include "plat/sys.h"
#include "plat/thread.h"

namespace plat {

struct Thread {
    pthread_t handle;
    uint32_t tid;
    ThreadProcs procs;
    void* context;
    std::atomic<int> holders;     // the owner and the thread itself
    std::atomic<bool> finishing;  // finish() has been entered
    pthread_mutex_t latch_lock;
    pthread_cond_t latch;
    bool started;
    bool ended;
};

namespace {

pthread_once_t g_key_once = PTHREAD_ONCE_INIT;
pthread_key_t g_thread_key;
bool g_key_ready = false;

void release(Thread* t) {
    if (t->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    pthread_cond_destroy(&t->latch);
    pthread_mutex_destroy(&t->latch_lock);
    std::free(t);
}

// Runs finish() unless it already began, then opens the latch and lets go of the Thread.
void end_thread(Thread* t, bool cancelled) {
    if (!t->finishing.exchange(true, std::memory_order_acq_rel)) t->procs.finish(t->context, cancelled);
    pthread_setspecific(g_thread_key, nullptr);
    pthread_mutex_lock(&t->latch_lock);
    t->ended = true;
    pthread_cond_broadcast(&t->latch);
    pthread_mutex_unlock(&t->latch_lock);
    release(t);
}

void key_destructor(void* value) {
    int ignored;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &ignored);
    end_thread(static_cast<Thread*>(value), true);
}

void make_key() { g_key_ready = pthread_key_create(&g_thread_key, key_destructor) == 0; }

void* trampoline(void* argument) {
    auto* t = static_cast<Thread*>(argument);
    int ignored;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &ignored);
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &ignored);
    pthread_setspecific(g_thread_key, t);
    pthread_mutex_lock(&t->latch_lock);
    t->tid = thread_id();
    t->started = true;
    pthread_cond_broadcast(&t->latch);
    pthread_mutex_unlock(&t->latch_lock);
    t->procs.run(t->context);
    end_thread(t, false);
    return nullptr;
}

timespec deadline_after(uint32_t milliseconds) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += static_cast<time_t>(milliseconds / 1000);
    ts.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_nsec -= 1000000000L;
        ++ts.tv_sec;
    }
    return ts;
}

bool fail_thread_code(int rc) {
    if (rc == EAGAIN || rc == ENOMEM) return fail_code(err::kNotEnoughMemory);
    errno = rc;
    return fail_errno();
}

}  // namespace

bool thread_create(const ThreadProcs& procs, void* context, Thread** thread, uint32_t* id) {
    pthread_once(&g_key_once, make_key);
    if (!g_key_ready) return fail_code(err::kNotEnoughMemory);
    auto* t = static_cast<Thread*>(std::calloc(1, sizeof(Thread)));
    if (t == nullptr) return fail_code(err::kNotEnoughMemory);
    t->procs = procs;
    t->context = context;
    t->holders.store(2, std::memory_order_relaxed);
    pthread_mutex_init(&t->latch_lock, nullptr);
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&t->latch, &attributes);
    pthread_condattr_destroy(&attributes);

    NoCancelScope no_cancel;
    const int rc = pthread_create(&t->handle, nullptr, trampoline, t);
    if (rc != 0) {
        pthread_cond_destroy(&t->latch);
        pthread_mutex_destroy(&t->latch_lock);
        std::free(t);
        return fail_thread_code(rc);
    }
    pthread_mutex_lock(&t->latch_lock);
    while (!t->started) pthread_cond_wait(&t->latch, &t->latch_lock);
    const uint32_t tid = t->tid;
    pthread_mutex_unlock(&t->latch_lock);
    *thread = t;
    if (id != nullptr) *id = tid;
    return true;
}

uint32_t thread_id_of(const Thread* thread) { return thread->tid; }

bool thread_cancel(Thread* thread) {
    const int rc = pthread_cancel(thread->handle);
    if (rc != 0) return fail_thread_code(rc);
    return true;
}

bool thread_wait(Thread* thread, uint32_t milliseconds) {
    NoCancelScope no_cancel;
    const timespec deadline = deadline_after(milliseconds == kWaitForever ? 0 : milliseconds);
    pthread_mutex_lock(&thread->latch_lock);
    while (!thread->ended) {
        if (milliseconds == kWaitForever) {
            pthread_cond_wait(&thread->latch, &thread->latch_lock);
        } else if (pthread_cond_timedwait(&thread->latch, &thread->latch_lock, &deadline) == ETIMEDOUT) {
            break;
        }
    }
    const bool ended = thread->ended;
    pthread_mutex_unlock(&thread->latch_lock);
    return ended;
}

void thread_close(Thread* thread) {
    if (thread == nullptr) return;
    pthread_detach(thread->handle);
    release(thread);
}

CallerCodeScope::CallerCodeScope() { pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &previous_); }
CallerCodeScope::~CallerCodeScope() {
    int ignored;
    pthread_setcancelstate(previous_, &ignored);
}

NoCancelScope::NoCancelScope() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
NoCancelScope::~NoCancelScope() {
    int ignored;
    pthread_setcancelstate(previous_, &ignored);
}

}  // namespace plat
