// Thread pools: caller jobs on a bounded set of worker threads that stay alive between jobs.
//
// Each slot of a pool holds at most one worker. An allotter hands a job to an idle worker (the
// command under the assignment mutex, signalled on the slot's counted wake event), or starts
// a new worker in a free slot, or waits on the idle event that workers send when they become
// idle. Workers may retire after an idle time. Lock order: the operation mutex (one allot, avail
// or reduce at a time) first, then either the pool mutex or the assignment mutex, never both.
// Jobs run with no pool lock held and with cancellation enabled; the loop around them runs with
// it disabled.
//
// The pool record is shared by its owner and every worker that was started on it: the last one
// to let go frees it. A worker gives up its share when it leaves, or when it is terminated inside
// a job. A close waits for the workers it took out of their slots to end within its deadline, so
// normally nothing of the pool is left behind; only a terminated job that never reaches a point
// where it can end keeps the record alive after the close, until it does end.
//
// A slot whose worker no longer runs is emptied only once the thread has really ended, so that a
// terminated worker still on its way out never shares its slot with a new one.
#include "threadpool.h"

#include "kit_error.h"
#include "plat/clock.h"
#include "plat/thread.h"
#include "qavkit.h"
#include "routine.h"

KIT_MODULE("threadpool")

namespace kit {

struct PoolSlot {
    tagHTTHREAD* thread;
    int32_t ended;
    int32_t reserved;
    PFN_PoolJob job;
    void* argument;
    int64_t idle_since;
    uint8_t state;
    uint8_t busy;
    uint32_t command;
};
static_assert(sizeof(PoolSlot) == 48, "a pool slot is 48 bytes");

}  // namespace kit

struct tagHTTPOOL {
    tagCRITMUTEX pool_mutex;  // busy, ended and reserved of the slots; the idle event
    tagCRITEVENT idle_event;
    tagCRITMUTEX assign_mutex;  // commands of the slots; the wake events
    tagCRITEVENT* wake;         // per slot, auto-reset: a command (or a check of the idle time)
    tagCRITMUTEX operation_mutex;
    uint32_t idle_limit;  // seconds
    uint32_t idle_wait;   // ms
    uint32_t allot_wait;  // ms
    int32_t slot_count;
    kit::PoolSlot* slots;
    int32_t closing;
    uint32_t idled;         // raised each time a worker becomes idle or leaves (spinning allotters watch it)
    int32_t references;     // the owner and each worker started on the pool
    tagHTTHREAD** leaving;  // close: workers taken out of their slots, waited for at the end
};

namespace kit {
namespace {

constexpr uint8_t kIdle = 0;
constexpr uint8_t kBusy = 2;
constexpr uint32_t kNoCommand = 0;
constexpr uint32_t kRun = 1;
constexpr uint32_t kExit = 2;
constexpr uint32_t kWaitEndless = 0xFFFFFFFFu;
constexpr int64_t kCloseSeconds = 5;
constexpr int kIdleSpins = 2000;

// The parameter block of a worker, copied into its thread record.
struct WorkerStart {
    int32_t index;
    tagHTTPOOL* pool;
};

void close_records(tagHTTPOOL* pool) {
    T_CloseCritMutex(&pool->pool_mutex);
    T_CloseCritEvent(&pool->idle_event);
    T_CloseCritMutex(&pool->assign_mutex);
    for (int32_t i = 0; i < pool->slot_count; ++i) T_CloseCritEvent(&pool->wake[i]);
    T_CloseCritMutex(&pool->operation_mutex);
}

void take_reference(tagHTTPOOL* pool) { __atomic_add_fetch(&pool->references, 1, __ATOMIC_RELAXED); }

void drop_reference(tagHTTPOOL* pool) {
    if (__atomic_sub_fetch(&pool->references, 1, __ATOMIC_ACQ_REL) != 0) return;
    close_records(pool);
    T_MemFree(pool);
}

void drop_reference_unwinding(void* pool) { drop_reference(static_cast<tagHTTPOOL*>(pool)); }

bool closing(const tagHTTPOOL* pool) { return relaxed_load(pool->closing) != 0; }

bool alive(tagHTTHREAD* thread) { return thread_alive(thread); }

bool gone(tagHTTHREAD* thread) { return thread_gone(thread); }

// Under the pool mutex: closes the slot's worker handle and makes the slot empty.
void empty_slot(PoolSlot* slot) {
    T_CloseThreadHandle(slot->thread);
    slot->thread = nullptr;
    relaxed_store(slot->ended, 0);
    slot->reserved = 0;
    relaxed_store(slot->busy, kIdle);
    slot->job = nullptr;
    slot->argument = nullptr;
}

// Under the pool mutex: a slot whose worker left its loop or has ended is emptied.
bool clean_slot(PoolSlot* slot) {
    if (slot->thread == nullptr) return true;
    if (__atomic_load_n(&slot->ended, __ATOMIC_ACQUIRE) != 0 || gone(slot->thread)) {
        empty_slot(slot);
        return true;
    }
    return false;
}

// Hands a command to the reserved idle worker of the slot (job and argument with it). The wake
// event of the slot counts the signal, so the worker takes the command however late it comes to
// wait: nothing waits for an acknowledgement.
bool hand_over(tagHTTPOOL* pool, int32_t index, uint32_t command, PFN_PoolJob job, void* argument) {
    PoolSlot* slot = &pool->slots[index];
    slot->job = job;
    slot->argument = argument;
    T_HoldCritMutex(&pool->pool_mutex);
    relaxed_store(slot->busy, kBusy);
    T_ReleaseCritMutex(&pool->pool_mutex);

    bool handed = true;
    T_HoldCritMutex(&pool->assign_mutex);
    relaxed_store(slot->command, command);
    // The send releases the assignment mutex.
    if (T_SendCritEvent(&pool->wake[index], &pool->assign_mutex) == 0) {
        relaxed_store(slot->command, kNoCommand);
        handed = false;
        T_ReleaseCritMutex(&pool->assign_mutex);
    }
    T_HoldCritMutex(&pool->pool_mutex);
    if (!handed) relaxed_store(slot->busy, kIdle);
    slot->reserved = 0;
    T_ReleaseCritMutex(&pool->pool_mutex);
    return handed;
}

// Wakes every worker that waits idle, so that it checks its idle time and the closing flag.
void wake_idle_workers(tagHTTPOOL* pool) {
    for (int32_t i = 0; i < pool->slot_count; ++i) {
        if (T_HoldCritMutex(&pool->assign_mutex) == 0) return;
        send_event(&pool->wake[i], &pool->assign_mutex);
    }
}

// ---- The worker ----

struct JobCall {
    PFN_PoolJob job;
    void* argument;
    int cancelled;
};

void call_job(void* context) {
    auto* call = static_cast<JobCall*>(context);
    call->job(call->argument, call->cancelled);
}

// Runs the job as caller code; false when it raised an exception.
bool run_job(tagHTTPOOL* pool, PFN_PoolJob job, void* argument, int cancelled) {
    JobCall call{job, argument, cancelled};
    return run_caller_code(call_job, &call, drop_reference_unwinding, pool);
}

uint32_t take_command(PoolSlot* slot) {
    const uint32_t command = relaxed_load(slot->command);
    relaxed_store(slot->command, kNoCommand);
    return command;
}

void set_state(PoolSlot* slot, uint8_t state) { relaxed_store(slot->state, state); }

enum class Leave { Command, Closing, Failure, Retired, Terminated };

// Waits idle for the next command; a retirement or a failure leaves the loop.
struct Awaited {
    tagHTTPOOL* pool;
    PoolSlot* slot;
};

// Under the assignment mutex: the worker has a command, or the pool closes.
int command_or_closing(void* argument) {
    const auto* awaited = static_cast<const Awaited*>(argument);
    return awaited->slot->command != kNoCommand || closing(awaited->pool) ? 1 : 0;
}

Leave wait_for_command(tagHTTPOOL* pool, int32_t index, uint32_t* command) {
    PoolSlot* slot = &pool->slots[index];
    Awaited awaited{pool, slot};
    spin_for_command(slot->command, pool->closing);
    for (;;) {
        set_state(slot, 4);
        // The wake event counts the hand-overs; a command is taken (consuming its signal) before
        // the closing flag is looked at: its allot succeeded, so the job runs and the close
        // waits for it.
        const uint32_t wait = relaxed_load(pool->idle_wait);
        if (T_WaitCritEventEx(&pool->wake[index], &pool->assign_mutex, wait, command_or_closing, &awaited) !=
            0) {
            *command = take_command(slot);
            T_ReleaseCritMutex(&pool->assign_mutex);
            if (*command != kNoCommand) return Leave::Command;
            if (closing(pool)) return Leave::Closing;
            // A wake-up without a command asks idle workers to check their idle time.
        } else if (wait == 0 || T_GetLastError() != QAV_ERR_WAIT_TIMEOUT) {
            return Leave::Failure;
        }
        set_state(slot, 5);
        const uint32_t limit = relaxed_load(pool->idle_limit);
        if (!closing(pool) && limit != 0 && monotonic_seconds() - slot->idle_since >= limit) {
            T_HoldCritMutex(&pool->pool_mutex);
            if (slot->reserved == 0) {
                __atomic_store_n(&slot->ended, 1, __ATOMIC_RELEASE);
                relaxed_store(slot->busy, kIdle);
                T_ReleaseCritMutex(&pool->pool_mutex);
                return Leave::Retired;
            }
            T_ReleaseCritMutex(&pool->pool_mutex);
        }
    }
}

uint16_t worker(void* argument) {
    plat::NoCancelScope library_code;
    const auto* start = static_cast<const WorkerStart*>(argument);
    tagHTTPOOL* pool = start->pool;
    PoolSlot* slot = &pool->slots[start->index];
    tagHTTHREAD* self = routine_current_record();

    set_state(slot, 1);
    T_HoldCritMutex(&pool->assign_mutex);
    uint32_t command = take_command(slot);
    T_ReleaseCritMutex(&pool->assign_mutex);

    Leave leave = Leave::Command;
    bool raised = false;
    bool pending = command == kRun;  // a job given to the worker and not yet run
    while (command != kExit) {
        set_state(slot, 2);
        if (command == kRun && slot->job != nullptr) {
            pending = false;
            if (!run_job(pool, slot->job, slot->argument, 0)) {
                raised = true;
                leave = Leave::Failure;
                break;
            }
        }
        // A worker terminated during its job leaves its slot alone from here on.
        if (self != nullptr && !alive(self)) {
            leave = Leave::Terminated;
            break;
        }
        if (closing(pool)) {
            leave = Leave::Closing;
            break;
        }
        set_state(slot, 3);
        slot->job = nullptr;
        slot->idle_since = monotonic_seconds();
        T_HoldCritMutex(&pool->pool_mutex);
        relaxed_store(slot->busy, kIdle);
        __atomic_add_fetch(&pool->idled, 1, __ATOMIC_RELEASE);
        send_event(&pool->idle_event, &pool->pool_mutex);

        leave = wait_for_command(pool, start->index, &command);
        if (leave != Leave::Command) break;
        pending = command == kRun;
        set_state(slot, 6);
        if (closing(pool) && command != kRun) {
            leave = Leave::Closing;
            break;
        }
    }

    if (leave == Leave::Retired) {
        drop_reference(pool);
        return 0;
    }
    if (raised) {
        // The job may release its argument.
        set_state(slot, 7);
        T_ClearError();
        run_job(pool, slot->job, slot->argument, 1);
    } else if (leave == Leave::Failure && pending && !closing(pool) && slot->job != nullptr) {
        set_state(slot, 7);
        run_job(pool, slot->job, slot->argument, 1);
    }
    set_state(slot, 8);
    if (closing(pool) || command == kExit || leave == Leave::Terminated) {
        __atomic_store_n(&slot->ended, 1, __ATOMIC_RELEASE);
        relaxed_store(slot->busy, kIdle);
    } else {
        T_HoldCritMutex(&pool->pool_mutex);
        __atomic_store_n(&slot->ended, 1, __ATOMIC_RELEASE);
        relaxed_store(slot->busy, kIdle);
        __atomic_add_fetch(&pool->idled, 1, __ATOMIC_RELEASE);
        send_event(&pool->idle_event, &pool->pool_mutex);
    }
    drop_reference(pool);
    return 0;
}

// ---- Operations (under the operation mutex) ----

// Scans for an idle worker (reserved at once) or the first free slot; -1 for none.
void scan_slots(tagHTTPOOL* pool, int32_t* chosen, int32_t* free_slot) {
    *chosen = -1;
    *free_slot = -1;
    T_HoldCritMutex(&pool->pool_mutex);
    for (int32_t i = 0; i < pool->slot_count; ++i) {
        PoolSlot* slot = &pool->slots[i];
        if (slot->thread == nullptr && relaxed_load(slot->busy) != kIdle) continue;  // being started
        if (clean_slot(slot)) {
            if (*free_slot < 0) *free_slot = i;
            continue;
        }
        if (relaxed_load(slot->busy) == kIdle && alive(slot->thread) && slot->reserved == 0) {
            slot->reserved = 1;
            *chosen = i;
            break;
        }
    }
    T_ReleaseCritMutex(&pool->pool_mutex);
}

bool start_worker(tagHTTPOOL* pool, int32_t index, PFN_PoolJob job, void* argument) {
    PoolSlot* slot = &pool->slots[index];
    T_HoldCritMutex(&pool->pool_mutex);
    slot->job = job;
    slot->argument = argument;
    relaxed_store(slot->busy, kBusy);
    relaxed_store(slot->ended, 0);
    T_ReleaseCritMutex(&pool->pool_mutex);
    T_HoldCritMutex(&pool->assign_mutex);
    relaxed_store(slot->command, kRun);
    T_ReleaseCritMutex(&pool->assign_mutex);

    WorkerStart start{index, pool};
    tagHTTHREAD* thread = nullptr;
    take_reference(pool);
    if (T_CreateNewThread(worker, &start, sizeof start, &thread) == 0) {
        __atomic_sub_fetch(&pool->references, 1, __ATOMIC_RELAXED);
        T_HoldCritMutex(&pool->assign_mutex);
        relaxed_store(slot->command, kNoCommand);
        T_ReleaseCritMutex(&pool->assign_mutex);
        T_HoldCritMutex(&pool->pool_mutex);
        slot->job = nullptr;
        slot->argument = nullptr;
        relaxed_store(slot->busy, kIdle);
        T_ReleaseCritMutex(&pool->pool_mutex);
        return false;
    }
    T_HoldCritMutex(&pool->pool_mutex);
    slot->thread = thread;
    T_ReleaseCritMutex(&pool->pool_mutex);
    return true;
}

int allot(tagHTTPOOL* pool, PFN_PoolJob job, void* argument, tagHTTHREAD** thread) {
    const uint32_t allot_wait = pool->allot_wait;
    const uint64_t deadline = allot_wait == kWaitEndless ? 0 : monotonic_ms() + allot_wait;
    int32_t chosen;
    int32_t free_slot;
    bool spun = false;
    for (;;) {
        const uint32_t idled = __atomic_load_n(&pool->idled, __ATOMIC_ACQUIRE);
        scan_slots(pool, &chosen, &free_slot);
        if (chosen >= 0 || free_slot >= 0) break;
        if (allot_wait == 0) {
            T_SetLastError(17498, nullptr, nullptr, 0);
            return 0;
        }
        // Every worker is busy: watch for one to become idle for a moment before sleeping.
        if (!spun) {
            spun = true;
            for (int spin = 0; spin < kIdleSpins; ++spin) {
                if (__atomic_load_n(&pool->idled, __ATOMIC_ACQUIRE) != idled) break;
                plat::cpu_relax();
            }
            if (__atomic_load_n(&pool->idled, __ATOMIC_ACQUIRE) != idled) {
                spun = false;
                continue;
            }
        }
        uint32_t wait = 0;  // without limit
        if (allot_wait != kWaitEndless) {
            const uint64_t now = monotonic_ms();
            if (now >= deadline) {
                KIT_SET_ERROR(QAV_ERR_WAIT_TIMEOUT, "WaitEvent");
                return 0;
            }
            wait = static_cast<uint32_t>(deadline - now);
        }
        if (T_WaitCritEvent(&pool->idle_event, &pool->pool_mutex, wait) == 0) return 0;
        T_ReleaseCritMutex(&pool->pool_mutex);
    }
    if (chosen >= 0) {
        if (!hand_over(pool, chosen, kRun, job, argument)) return 0;
    } else if (!start_worker(pool, free_slot, job, argument)) {
        return 0;
    }
    if (thread != nullptr) {
        const int32_t index = chosen >= 0 ? chosen : free_slot;
        T_HoldCritMutex(&pool->pool_mutex);
        T_QuoteThreadHandle(pool->slots[index].thread, thread);
        T_ReleaseCritMutex(&pool->pool_mutex);
    }
    return 1;
}

int reduce(tagHTTPOOL* pool, uint32_t seconds, int set) {
    if (relaxed_load(pool->idle_limit) != 0) {
        wake_idle_workers(pool);
        if (T_HoldCritMutex(&pool->pool_mutex) == 0) return -1;
        for (int32_t i = 0; i < pool->slot_count; ++i) {
            PoolSlot* slot = &pool->slots[i];
            if (slot->thread != nullptr && relaxed_load(slot->busy) == kIdle) clean_slot(slot);
        }
        T_ReleaseCritMutex(&pool->pool_mutex);
    } else {
        for (;;) {
            if (T_HoldCritMutex(&pool->pool_mutex) == 0) return -1;
            const int64_t now = monotonic_seconds();
            PoolSlot* chosen = nullptr;
            int32_t chosen_index = -1;
            for (int32_t i = 0; i < pool->slot_count && chosen == nullptr; ++i) {
                PoolSlot* slot = &pool->slots[i];
                if (slot->thread == nullptr || relaxed_load(slot->busy) != kIdle || clean_slot(slot))
                    continue;
                if (alive(slot->thread) && slot->reserved == 0 &&
                    (seconds == 0 || now - slot->idle_since >= static_cast<int64_t>(seconds))) {
                    slot->reserved = 1;
                    chosen = slot;
                    chosen_index = i;
                }
            }
            T_ReleaseCritMutex(&pool->pool_mutex);
            if (chosen == nullptr) break;
            if (!hand_over(pool, chosen_index, kExit, nullptr, nullptr)) return -1;
            // The worker leaves at once: let its slot be seen empty by the count below.
            T_HoldCritMutex(&pool->pool_mutex);
            tagHTTHREAD* leaving = nullptr;
            T_QuoteThreadHandle(chosen->thread, &leaving);
            T_ReleaseCritMutex(&pool->pool_mutex);
            if (leaving != nullptr) {
                routine_wait_ended(leaving, 1000);
                T_CloseThreadHandle(leaving);
            }
        }
    }
    int32_t workers = 0;
    if (T_HoldCritMutex(&pool->pool_mutex) == 0) return -1;
    for (int32_t i = 0; i < pool->slot_count; ++i) {
        PoolSlot* slot = &pool->slots[i];
        if (slot->thread != nullptr && relaxed_load(slot->busy) == kIdle) clean_slot(slot);
        if (slot->thread != nullptr) ++workers;
    }
    T_ReleaseCritMutex(&pool->pool_mutex);
    if (workers != 0) return workers;
    if (set != 0) {
        relaxed_store(pool->idle_limit, seconds);
        relaxed_store(pool->idle_wait, seconds * 1000u);
    }
    return 0;
}

// Close: takes the worker out of its slot, keeping its handle to wait for its end.
void leave_slot(tagHTTPOOL* pool, PoolSlot* slot) {
    for (int32_t i = 0; i < pool->slot_count; ++i) {
        if (pool->leaving[i] == nullptr) {
            T_QuoteThreadHandle(slot->thread, &pool->leaving[i]);
            break;
        }
    }
    empty_slot(slot);
}

int close_failed(int32_t* detail, int32_t value) {
    if (detail != nullptr) *detail = value;
    return 0;
}

int close_pool(tagHTTPOOL* pool, int terminate, int32_t* detail) {
    relaxed_store(pool->closing, 1);
    relaxed_store(pool->idle_limit, 1);
    relaxed_store(pool->idle_wait, 0);
    if (T_ReduceThreadPool(pool, 0, 0) < 0) return close_failed(detail, 1);
    relaxed_store(pool->idle_limit, 0);

    if (T_HoldCritMutex(&pool->pool_mutex) == 0) return close_failed(detail, 2);
    for (int32_t i = 0; i < pool->slot_count; ++i) {
        PoolSlot* slot = &pool->slots[i];
        if (slot->thread == nullptr) continue;
        if (relaxed_load(slot->busy) != kIdle) {
            if (!alive(slot->thread)) {
                leave_slot(pool, slot);
            } else if (terminate != 0) {
                T_TerminateThread(slot->thread);
                leave_slot(pool, slot);
            }
        } else if (__atomic_load_n(&slot->ended, __ATOMIC_ACQUIRE) != 0) {
            leave_slot(pool, slot);
        }
    }
    T_ReleaseCritMutex(&pool->pool_mutex);

    int64_t deadline = monotonic_seconds() + kCloseSeconds;
    for (;;) {
        const int64_t pass_start = monotonic_seconds();
        bool live = false;
        if (T_HoldCritMutex(&pool->pool_mutex) == 0) return close_failed(detail, 2);
        for (int32_t i = 0; i < pool->slot_count; ++i) {
            PoolSlot* slot = &pool->slots[i];
            if (slot->thread == nullptr) continue;
            const bool ended = __atomic_load_n(&slot->ended, __ATOMIC_ACQUIRE) != 0;
            const uint8_t busy = relaxed_load(slot->busy);
            if ((ended && busy == kIdle) || !alive(slot->thread)) {
                leave_slot(pool, slot);
                deadline = pass_start + kCloseSeconds;
                continue;
            }
            if (pass_start >= deadline) {
                const int32_t value = 4 + (relaxed_load(slot->state) << 8) + (busy << 16) +
                                      (ended ? 1 << 24 : 0) + (slot->reserved != 0 ? 1 << 25 : 0);
                T_ReleaseCritMutex(&pool->pool_mutex);
                T_SetLastError(17499, nullptr, nullptr, 0);
                return close_failed(detail, value);
            }
            live = true;
        }
        T_ReleaseCritMutex(&pool->pool_mutex);
        if (!live) break;
        if (T_ReduceThreadPool(pool, 0, 0) < 0) return close_failed(detail, 5);
        plat::sleep_ms(1);
    }

    // Every worker is out of its slot: wait, within the deadline, for each to have really ended.
    for (int32_t i = 0; i < pool->slot_count; ++i) {
        tagHTTHREAD* thread = pool->leaving[i];
        if (thread == nullptr) continue;
        const int64_t left = deadline - monotonic_seconds();
        routine_wait_ended(thread, left > 0 ? static_cast<uint32_t>(left * 1000) : 0);
        T_CloseThreadHandle(thread);
        pool->leaving[i] = nullptr;
    }
    if (detail != nullptr) *detail = 0;
    drop_reference(pool);
    return 1;
}

}  // namespace

// ---- Shared with the group and the flow ----

void spin_for_command(const uint32_t& command, const int32_t& closing) {
    for (int spin = 0; spin < kIdleSpins; ++spin) {
        if (relaxed_load(command) != 0 || relaxed_load(closing) != 0) return;
        plat::cpu_relax();
    }
}

int64_t monotonic_seconds() { return static_cast<int64_t>(monotonic_ms() / 1000); }

uint64_t monotonic_ms() {
    uint64_t ticks = 0;
    plat::read_counter(&ticks);
    return ticks / (plat::kCounterFrequency / 1000);
}

void send_event(tagCRITEVENT* event, tagCRITMUTEX* mutex) {
    if (T_SendCritEvent(event, mutex) == 0) T_ReleaseCritMutex(mutex);
}

void carry_capture(CarriedError* error) {
    error->code = T_GetLastError();
    error->core_flag = T_ExistError(1, 0);
    error->file_flag = T_ExistError(0, 1);
    T_GetLastErrorPrompt(error->prompt, sizeof error->prompt);
}

void carry_raise(const CarriedError* error) {
    if (error->core_flag != 0)
        T_SetLastCoreError(error->code, error->prompt, nullptr, 0);
    else if (error->file_flag != 0)
        T_SetLastFileError(error->code, error->prompt, nullptr, 0);
    else
        T_SetLastError(error->code, error->prompt, nullptr, 0);
}

void carry_clear(CarriedError* error) {
    error->code = 0;
    error->core_flag = 0;
    error->file_flag = 0;
    error->prompt[0] = '\0';
}

bool run_caller_code(void (*call)(void*), void* context, void (*unwinding)(void*), void* unwinding_context) {
    return plat::call_caller_code(call, context, unwinding, unwinding_context);
}

namespace {

struct CallbackCall {
    PFN_ThreadCallback callback;
    void* argument;
    int starting;
    int result;
};

void call_callback(void* context) {
    auto* call = static_cast<CallbackCall*>(context);
    call->result = call->callback(call->argument, call->starting);
}

}  // namespace

bool run_thread_callback(PFN_ThreadCallback callback, void* argument, int starting, int* result,
                         void (*unwinding)(void*), void* unwinding_context) {
    CallbackCall call{callback, argument, starting, 0};
    if (!run_caller_code(call_callback, &call, unwinding, unwinding_context)) return false;
    *result = call.result;
    return true;
}

bool thread_gone(tagHTTHREAD* thread) { return !thread_alive(thread) && routine_wait_ended(thread, 0); }

}  // namespace kit

using namespace kit;

extern "C" {

QAV_API tagHTTPOOL* T_CreateThreadPool(int32_t slots, uint32_t allot_wait, const char* file, int32_t line) {
    const char* traced = given_file(file);
    if (slots <= 0) {
        T_SetLastMarkError(QAV_ERR_ARGUMENT_EX, 40, traced, traced != nullptr ? line : 0);
        return nullptr;
    }
    const uint64_t count = static_cast<uint64_t>(slots);
    const uint64_t size =
        sizeof(tagHTTPOOL) + count * (sizeof(PoolSlot) + sizeof(tagHTTHREAD*) + sizeof(tagCRITEVENT));
    auto* pool = static_cast<tagHTTPOOL*>(traced != nullptr ? T_MemTraceAlloc(size, 1, traced, line)
                                                            : T_MemAlloc(size, 1));
    if (pool == nullptr) return nullptr;
    pool->slots = reinterpret_cast<PoolSlot*>(pool + 1);
    pool->leaving = reinterpret_cast<tagHTTHREAD**>(pool->slots + count);
    pool->wake = reinterpret_cast<tagCRITEVENT*>(pool->leaving + count);
    pool->slot_count = slots;
    pool->allot_wait = allot_wait;
    pool->references = 1;
    bool made = true;
    for (int32_t i = 0; i < slots && made; ++i) made = T_CreateCritEvent(&pool->wake[i], 0) != 0;
    if (!made || T_CreateCritMutex(&pool->pool_mutex, 1) == 0 ||
        T_CreateCritMutex(&pool->assign_mutex, 1) == 0 || T_CreateCritEvent(&pool->idle_event, 0) == 0 ||
        T_CreateCritMutex(&pool->operation_mutex, 1) == 0) {
        close_records(pool);
        T_MemFree(pool);
        return nullptr;
    }
    return pool;
}

QAV_API int T_AllotThreadPool(tagHTTPOOL* pool, PFN_PoolJob job, void* argument, tagHTTHREAD** thread) {
    if (thread != nullptr) *thread = nullptr;
    if (pool == nullptr || job == nullptr) {
        KIT_MARK_ERROR(QAV_ERR_ARGUMENT_EX, 42);
        return 0;
    }
    if (T_HoldCritMutex(&pool->operation_mutex) == 0) return 0;
    const int started = allot(pool, job, argument, thread);
    T_ReleaseCritMutex(&pool->operation_mutex);
    return started;
}

QAV_API int T_AvailThreadPool(tagHTTPOOL* pool, int32_t* slots, int32_t* workers) {
    if (pool == nullptr) {
        KIT_MARK_ERROR(QAV_ERR_ARGUMENT_EX, 41);
        return -1;
    }
    if (T_HoldCritMutex(&pool->operation_mutex) == 0) return -1;
    if (T_HoldCritMutex(&pool->pool_mutex) == 0) {
        T_ReleaseCritMutex(&pool->operation_mutex);
        return -1;
    }
    int32_t available = 0;
    int32_t holding = 0;
    for (int32_t i = 0; i < pool->slot_count; ++i) {
        PoolSlot* slot = &pool->slots[i];
        if (slot->thread != nullptr) clean_slot(slot);
        if (slot->thread != nullptr) ++holding;
        if (relaxed_load(slot->busy) == kIdle) ++available;
    }
    T_ReleaseCritMutex(&pool->pool_mutex);
    T_ReleaseCritMutex(&pool->operation_mutex);
    if (slots != nullptr) *slots = pool->slot_count;
    if (workers != nullptr) *workers = holding;
    return available;
}

QAV_API int T_ReduceThreadPool(tagHTTPOOL* pool, uint32_t seconds, int set) {
    if (pool == nullptr) return 0;
    if (T_HoldCritMutex(&pool->operation_mutex) == 0) return -1;
    const int result = reduce(pool, seconds, set);
    T_ReleaseCritMutex(&pool->operation_mutex);
    return result;
}

QAV_API int T_CloseThreadPool(tagHTTPOOL* pool, int terminate, int32_t* detail) {
    if (pool == nullptr) {
        if (detail != nullptr) *detail = 0;
        return 1;
    }
    return close_pool(pool, terminate, detail);
}

}  // extern "C"
