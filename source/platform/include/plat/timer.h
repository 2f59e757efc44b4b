// Periodic timers whose callbacks all run, one after another, on a single thread of the library.
//
// The thread starts with the first timer. Each timer fires every period milliseconds on the
// monotonic clock; a firing that comes late does not bring a burst of catch-up calls, the next one
// is a whole period after it. A callback may kill its own timer (or any other). Killing a timer
// from any other thread waits until a running callback of that timer has returned, so that once
// timer_kill returns, the callback runs no more and its context may be freed.
#pragma once

#include <cstdint>

namespace plat {

// Shortest and longest period a timer accepts, in milliseconds.
inline constexpr uint32_t kTimerMinPeriod = 1;
inline constexpr uint32_t kTimerMaxPeriod = 1000000;

using TimerCallback = void (*)(uint32_t id, void* context);

// Starts a timer; its non-zero id, or 0 with the last-error (87 for a period outside the bounds,
// 8 when the thread or the record cannot be had).
uint32_t timer_start(uint32_t period_ms, TimerCallback callback, void* context);
// Stops the timer; false with 87 when no timer has the id (it already ended).
bool timer_kill(uint32_t id);
// Waits until no callback of the timer runs (from the timer thread itself: returns at once).
void timer_settle(uint32_t id);
// Whether the calling thread is the timer thread.
bool timer_thread_is_current();
// Stops the thread at process end, waiting a bounded time for a running callback.
void timer_shutdown();

}  // namespace plat
