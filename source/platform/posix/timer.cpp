// The timer thread: a list of timers ordered by their next deadline on the monotonic clock, one
// thread that sleeps until the earliest one and runs the callbacks of those that are due.
#include "plat/timer.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cstdlib>

#include "plat/error.h"
#include "plat/lifecycle.h"
#include "plat/sys.h"

namespace plat {
namespace {

struct Timer {
    Timer* next;
    uint32_t id;
    uint64_t period_ns;
    uint64_t due_ns;
    TimerCallback callback;
    void* context;
};

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_wake;      // the list changed, or the thread should end
pthread_cond_t g_returned;  // a callback returned
bool g_conds_ready = false;
bool g_running = false;   // the thread exists
bool g_stopping = false;  // the thread is asked to end
bool g_ended = false;     // the thread has left its loop
pthread_t g_thread;
Timer* g_list = nullptr;  // ordered by due_ns
uint32_t g_next_id = 1;
uint32_t g_running_id = 0;  // the id whose callback runs now, 0 when none

uint64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

timespec to_timespec(uint64_t ns) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000ull);
    ts.tv_nsec = static_cast<long>(ns % 1000000000ull);
    return ts;
}

void insert(Timer* t) {
    Timer** at = &g_list;
    while (*at != nullptr && (*at)->due_ns <= t->due_ns) at = &(*at)->next;
    t->next = *at;
    *at = t;
}

Timer* unlink_id(uint32_t id) {
    for (Timer** at = &g_list; *at != nullptr; at = &(*at)->next) {
        if ((*at)->id == id) {
            Timer* t = *at;
            *at = t->next;
            return t;
        }
    }
    return nullptr;
}

bool id_in_use(uint32_t id) {
    if (id == g_running_id) return true;
    for (const Timer* t = g_list; t != nullptr; t = t->next)
        if (t->id == id) return true;
    return false;
}

void* timer_thread(void*) {
    int ignored;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &ignored);
    pthread_mutex_lock(&g_lock);
    while (!g_stopping) {
        if (g_list == nullptr) {
            pthread_cond_wait(&g_wake, &g_lock);
            continue;
        }
        const uint64_t now = now_ns();
        if (g_list->due_ns > now) {
            const timespec until = to_timespec(g_list->due_ns);
            pthread_cond_timedwait(&g_wake, &g_lock, &until);
            continue;
        }
        Timer* t = g_list;
        g_list = t->next;
        // The next deadline is a whole period after this one, or after now when that has passed.
        t->due_ns += t->period_ns;
        if (t->due_ns <= now) t->due_ns = now + t->period_ns;
        insert(t);
        g_running_id = t->id;
        const TimerCallback callback = t->callback;
        void* const context = t->context;
        const uint32_t id = t->id;
        pthread_mutex_unlock(&g_lock);
        callback(id, context);
        pthread_mutex_lock(&g_lock);
        g_running_id = 0;
        pthread_cond_broadcast(&g_returned);
    }
    g_ended = true;
    pthread_cond_broadcast(&g_returned);
    pthread_mutex_unlock(&g_lock);
    return nullptr;
}

void init_conds() {
    if (g_conds_ready) return;
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&g_wake, &attributes);
    pthread_cond_init(&g_returned, &attributes);
    pthread_condattr_destroy(&attributes);
    g_conds_ready = true;
}

}  // namespace

uint32_t timer_start(uint32_t period_ms, TimerCallback callback, void* context) {
    if (period_ms < kTimerMinPeriod || period_ms > kTimerMaxPeriod || callback == nullptr) {
        fail_code(err::kInvalidParameter);
        return 0;
    }
    auto* t = static_cast<Timer*>(std::calloc(1, sizeof(Timer)));
    if (t == nullptr) {
        fail_code(err::kNotEnoughMemory);
        return 0;
    }
    pthread_mutex_lock(&g_lock);
    init_conds();
    if (g_stopping) {
        pthread_mutex_unlock(&g_lock);
        std::free(t);
        fail_code(err::kNotEnoughMemory);
        return 0;
    }
    if (!g_running) {
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        // The thread takes no signals meant for the caller's threads.
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        const int rc = pthread_create(&g_thread, nullptr, timer_thread, nullptr);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (rc != 0) {
            pthread_mutex_unlock(&g_lock);
            std::free(t);
            fail_code(err::kNotEnoughMemory);
            return 0;
        }
        g_running = true;
    }
    uint32_t id = g_next_id;
    while (id == 0 || id_in_use(id)) ++id;
    g_next_id = id + 1;
    t->id = id;
    t->period_ns = static_cast<uint64_t>(period_ms) * 1000000ull;
    t->due_ns = now_ns() + t->period_ns;
    t->callback = callback;
    t->context = context;
    insert(t);
    pthread_cond_signal(&g_wake);
    pthread_mutex_unlock(&g_lock);
    return id;
}

bool timer_kill(uint32_t id) {
    const bool on_timer_thread = timer_thread_is_current();
    pthread_mutex_lock(&g_lock);
    Timer* t = id != 0 ? unlink_id(id) : nullptr;
    if (t != nullptr) pthread_cond_signal(&g_wake);
    // From another thread, a running callback of this timer is waited for.
    if (t != nullptr && !on_timer_thread) {
        while (g_running_id == id && !g_ended) pthread_cond_wait(&g_returned, &g_lock);
    }
    pthread_mutex_unlock(&g_lock);
    if (t == nullptr) return fail_code(err::kInvalidParameter);
    std::free(t);
    return true;
}

void timer_settle(uint32_t id) {
    if (id == 0 || timer_thread_is_current()) return;
    pthread_mutex_lock(&g_lock);
    while (g_running_id == id && !g_ended) pthread_cond_wait(&g_returned, &g_lock);
    pthread_mutex_unlock(&g_lock);
}

bool timer_thread_is_current() {
    pthread_mutex_lock(&g_lock);
    const bool current = g_running && !g_ended && pthread_equal(g_thread, pthread_self()) != 0;
    pthread_mutex_unlock(&g_lock);
    return current;
}

void timer_shutdown() {
    pthread_mutex_lock(&g_lock);
    if (!g_running || g_ended) {
        pthread_mutex_unlock(&g_lock);
        return;
    }
    g_stopping = true;
    pthread_cond_signal(&g_wake);
    // A callback that blocks keeps the thread; the process ends without waiting longer.
    const timespec until = to_timespec(now_ns() + 2000000000ull);
    while (!g_ended) {
        if (pthread_cond_timedwait(&g_returned, &g_lock, &until) != 0) break;
    }
    const bool ended = g_ended;
    pthread_mutex_unlock(&g_lock);
    if (ended) pthread_join(g_thread, nullptr);
}

}  // namespace plat
