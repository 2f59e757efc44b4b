// Timers and triggers.
//
// A timer counts events of a system timer whose period is a minute, ten seconds or a second (the
// largest that divides the interval) and runs the caller's callback every so many events, on the
// library's timer thread. A callback may clean up its own timer: the record then goes when the
// callback has returned.
//
// A trigger is a named event of this process, "<prefix>T<pid in hex>TR", that any other process
// can set. A thread of the library waits on it, runs the owner's callback and raises the fired
// flag, which the owner polls or waits for. The trigger's state is process-wide; starting and
// stopping it are the owner's to keep apart.
#include <cstdio>
#include <cstring>

#include "kit_error.h"
#include "plat/clock.h"
#include "plat/event.h"
#include "plat/timer.h"
#include "qavkit.h"
#include "routine.h"

KIT_MODULE("sigcat")

namespace kit {
namespace {

// ---- timers ----

struct TimerRecord {
    uint32_t system_id;
    int32_t active;  // 1 while the system timer runs
    uint32_t resolution;
    uint32_t events_per_call;
    uint32_t counter;
    int32_t in_callback;    // the callback runs now (timer thread only)
    int32_t cleanup_asked;  // the callback cleaned up its own timer
    tagS_TimerStartInfo start;
};

// The record whose callback runs now on the timer thread, else null.
thread_local TimerRecord* t_running_timer = nullptr;

void dispose_timer(TimerRecord* record) {
    T_MemFree(record->start.user_data);
    T_MemFree(record);
}

void timer_event(uint32_t id, void* context) {
    auto* record = static_cast<TimerRecord*>(context);
    if (++record->counter < record->events_per_call) return;
    record->in_callback = 1;
    t_running_timer = record;
    record->start.callback(id, record->start.user_data, record);
    t_running_timer = nullptr;
    record->in_callback = 0;
    record->counter = 0;
    if (record->cleanup_asked != 0) {
        dispose_timer(record);
        return;
    }
    if (record->start.repeat == 0 && __atomic_exchange_n(&record->active, 0, __ATOMIC_ACQ_REL) != 0)
        plat::timer_kill(id);
}

// The resolution follows from the timer's capabilities: the minimum period when it is above a
// second, else the smaller of the maximum period and a second.
uint32_t resolution_of(uint32_t min_period, uint32_t max_period) {
    if (min_period > 1000) return min_period;
    return max_period < 1000 ? max_period : 1000;
}

// ---- triggers ----

void* g_trigger_event = nullptr;          // the named event others set
plat::Event* g_fired_event = nullptr;     // set after each firing (auto-reset)
int32_t g_fired = 0;                      // the fired flag
tagHTTHREAD* g_trigger_thread = nullptr;  // the waiting thread
PFN_TriggerCallback g_trigger_callback = nullptr;
void* g_trigger_data = nullptr;
int32_t g_cleanup_asked = 0;  // the callback cleaned up its own trigger

constexpr uint32_t kEventModifyState = 0x0002;
constexpr uint32_t kProcessDupHandle = 0x0040;

void trigger_name(uint32_t process_id, char* out, size_t size) {
    std::snprintf(out, size, "%sT%lXTR", T_GetSynobjectPrefix(), static_cast<unsigned long>(process_id));
}

// Forgets the trigger, then closes it; its thread has ended, or is the caller and ends next. The
// named event goes last: once others see no trigger, this process has forgotten it.
void release_trigger() {
    tagHTTHREAD* thread = __atomic_exchange_n(&g_trigger_thread, nullptr, __ATOMIC_ACQ_REL);
    void* event = __atomic_exchange_n(&g_trigger_event, nullptr, __ATOMIC_ACQ_REL);
    plat::Event* fired = __atomic_exchange_n(&g_fired_event, nullptr, __ATOMIC_ACQ_REL);
    __atomic_store_n(&g_fired, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&g_trigger_callback, nullptr, __ATOMIC_RELEASE);
    __atomic_store_n(&g_trigger_data, nullptr, __ATOMIC_RELEASE);
    T_CloseThreadHandle(thread);
    plat::event_destroy(fired);
    QavCloseHandle(event);
}

uint16_t trigger_wait(void*) {
    for (;;) {
        void* event = __atomic_load_n(&g_trigger_event, __ATOMIC_ACQUIRE);
        if (QavWaitForObject(event, QAV_INFINITE) != QAV_WAIT_OBJECT_0) break;
        const PFN_TriggerCallback callback = __atomic_load_n(&g_trigger_callback, __ATOMIC_ACQUIRE);
        if (callback != nullptr) callback(__atomic_load_n(&g_trigger_data, __ATOMIC_ACQUIRE));
        if (__atomic_exchange_n(&g_cleanup_asked, 0, __ATOMIC_ACQ_REL) != 0) {
            release_trigger();
            break;
        }
        __atomic_store_n(&g_fired, 1, __ATOMIC_RELEASE);
        plat::event_set(__atomic_load_n(&g_fired_event, __ATOMIC_ACQUIRE));
    }
    return 0;
}

// Opens the target's trigger event for setting. A handle value names an object of the target
// process only: it cannot be taken over into this one, so only the name reaches a trigger.
void* open_trigger(uint32_t process_id, uint64_t handle_value) {
    char name[64];
    trigger_name(process_id, name, sizeof name);
    void* event = T_OpenEvent(name, kEventModifyState);
    if (event != nullptr || handle_value == 0) return event;
    void* process = T_OpenProcessHandle(kProcessDupHandle, 0, process_id);
    if (process == nullptr) return nullptr;
    QavCloseHandle(process);
    // Not supported: handle values are private to their process.
    plat::set_last_error(plat::err::kNotSupported);
    return nullptr;
}

}  // namespace
}  // namespace kit

using namespace kit;

extern "C" {

QAV_API void* T_StartupTimer(tagS_TimerStartInfo* start_parameters) {
    if (start_parameters == nullptr || start_parameters->interval == 0 ||
        start_parameters->callback == nullptr) {
        KIT_MARK_ERROR(17400, 600);
        return nullptr;
    }
    auto* record = static_cast<TimerRecord*>(T_MemAlloc(sizeof(TimerRecord), 1));
    if (record == nullptr) return nullptr;
    const uint32_t seconds = start_parameters->interval;
    uint32_t period = 1000;
    uint32_t events = seconds;
    if (seconds % 60 == 0) {
        period = 60000;
        events = seconds / 60;
    } else if (seconds % 10 == 0) {
        period = 10000;
        events = seconds / 10;
    }
    record->active = 1;
    record->resolution = resolution_of(plat::kTimerMinPeriod, plat::kTimerMaxPeriod);
    record->events_per_call = events;
    record->counter = 0;
    record->start = *start_parameters;
    // The id is stored before the first event can come: the period is at least a second.
    const uint32_t id = plat::timer_start(period, timer_event, record);
    if (id == 0) {
        T_MemFree(record);
        KIT_CAPTURE_ERROR(17454, nullptr);
        return nullptr;
    }
    __atomic_store_n(&record->system_id, id, __ATOMIC_RELEASE);
    return record;
}

QAV_API void T_CleanupTimer(void* timer) {
    if (timer == nullptr) return;
    auto* record = static_cast<TimerRecord*>(timer);
    const uint32_t id = __atomic_load_n(&record->system_id, __ATOMIC_ACQUIRE);
    if (t_running_timer == record) {
        // Inside its own callback: the event that runs it frees the record afterwards.
        if (__atomic_exchange_n(&record->active, 0, __ATOMIC_ACQ_REL) != 0) plat::timer_kill(id);
        record->cleanup_asked = 1;
        return;
    }
    if (__atomic_exchange_n(&record->active, 0, __ATOMIC_ACQ_REL) != 0) {
        plat::timer_kill(id);
    } else {
        // A once-only timer stopped itself; its last event may still be on its way out.
        plat::timer_settle(id);
    }
    dispose_timer(record);
}

QAV_API uint64_t T_StartupTrigger(PFN_TriggerCallback callback, void* data) {
    T_CleanupTrigger();
    char name[64];
    trigger_name(T_GetCurrentProcessID(), name, sizeof name);
    void* event = T_CreateEvent(name, 0, 0, 1);
    if (event == nullptr) return 0;
    plat::Event* fired = plat::event_create(false, false);
    if (fired == nullptr) {
        QavCloseHandle(event);
        KIT_CAPTURE_ERROR(17466, nullptr);
        return 0;
    }
    __atomic_store_n(&g_trigger_event, event, __ATOMIC_RELEASE);
    __atomic_store_n(&g_fired_event, fired, __ATOMIC_RELEASE);
    __atomic_store_n(&g_trigger_callback, callback, __ATOMIC_RELEASE);
    __atomic_store_n(&g_trigger_data, callback != nullptr ? data : nullptr, __ATOMIC_RELEASE);
    tagHTTHREAD* thread = nullptr;
    if (T_CreateNewThread(trigger_wait, nullptr, 0, &thread) == 0) {
        QavCloseHandle(event);
        plat::event_destroy(fired);
        g_trigger_event = nullptr;
        g_fired_event = nullptr;
        g_trigger_callback = nullptr;
        g_trigger_data = nullptr;
        return 0;
    }
    __atomic_store_n(&g_trigger_thread, thread, __ATOMIC_RELEASE);
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(event));
}

QAV_API void T_CleanupTrigger(void) {
    tagHTTHREAD* thread = __atomic_load_n(&g_trigger_thread, __ATOMIC_ACQUIRE);
    if (thread == nullptr) return;
    if (routine_current_record() == thread) {
        // From the trigger's own callback: the thread closes the trigger when the callback returns.
        __atomic_store_n(&g_cleanup_asked, 1, __ATOMIC_RELEASE);
        return;
    }
    T_TerminateThread(thread);
    // The events go only once the thread has really ended: until then it may still touch them.
    while (!routine_wait_ended(thread, 1000)) {
    }
    release_trigger();
}

QAV_API int T_ActivateTrigger(uint32_t process_id, uint64_t handle_value) {
    if (process_id == 0) {
        KIT_MARK_ERROR(17400, 602);
        return 0;
    }
    void* event = open_trigger(process_id, handle_value);
    if (event == nullptr) return 0;
    if (QavSetEvent(event) == 0) {
        KIT_CAPTURE_ERROR(17465, nullptr);
        QavCloseHandle(event);
        return 0;
    }
    QavCloseHandle(event);
    return 1;
}

QAV_API int T_ExistTrigger(uint32_t process_id, uint64_t handle_value) {
    if (process_id == 0) return 0;
    void* event = open_trigger(process_id, handle_value);
    if (event == nullptr) return 0;
    QavCloseHandle(event);
    return 1;
}

QAV_API int T_CheckupTrigger(int reset) {
    if (reset != 0) return __atomic_exchange_n(&g_fired, 0, __ATOMIC_ACQ_REL);
    return __atomic_load_n(&g_fired, __ATOMIC_ACQUIRE);
}

QAV_API int T_WaitForTrigger(uint32_t seconds) {
    if (__atomic_load_n(&g_fired, __ATOMIC_ACQUIRE) != 0) return 1;
    const uint64_t ms64 = static_cast<uint64_t>(seconds) * 1000u;
    const uint32_t ms = ms64 < 0xFFFFFFFEu ? static_cast<uint32_t>(ms64) : 0xFFFFFFFEu;
    plat::Event* fired = __atomic_load_n(&g_fired_event, __ATOMIC_ACQUIRE);
    if (fired != nullptr)
        plat::event_wait(fired, ms);
    else
        plat::sleep_ms(ms);
    return __atomic_load_n(&g_fired, __ATOMIC_ACQUIRE);
}

}  // extern "C"
