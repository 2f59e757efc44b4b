// In-process events, auto-reset or manual-reset, with set, reset, pulse and timed waits.
//
// Set on an auto-reset event releases one waiter, or stays signalled until one comes; set on a
// manual-reset event releases every waiter until reset. Pulse releases only the threads waiting
// at that moment (one of them for an auto-reset event) and leaves the event non-signalled.
// Waits measure time on the monotonic clock and are cancellation points: a cancelled waiter
// leaves the event consistent.
#pragma once

#include <cstdint>

#include "plat/config.h"

namespace plat {

struct Event;

// Kernel-role: null and the last-error when the event cannot be created.
Event* event_create(bool manual_reset, bool initially_set);
void event_destroy(Event* event);
bool event_set(Event* event);
bool event_reset(Event* event);
bool event_pulse(Event* event);

enum class WaitResult { Signaled, TimedOut, Failed };

// Absolute monotonic deadline for a wait of ms milliseconds; kWaitInfinite gives kNoDeadline.
inline constexpr uint64_t kNoDeadline = UINT64_MAX;
uint64_t deadline_after(uint32_t ms);

WaitResult event_wait(Event* event, uint32_t ms);
WaitResult event_wait_until(Event* event, uint64_t deadline);

}  // namespace plat
