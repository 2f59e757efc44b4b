// Thread groups: a bounded number of jobs in parallel whose results, success flags, tags and
// errors go back to the thread that collects them.
//
// A slot goes from free (status 0) to assigned (2) when a job is allotted, to finished (1) when
// its job has returned, and back to 0 when the result is collected. A failing job's error is
// captured on the worker thread into its slot and raised on the collecting thread. Workers may be
// kept between jobs (handed over as in a pool: the command under the assignment mutex, signalled
// on the slot's counted wake event) or end after one job; they may run on threads
// borrowed from a pool. The group mutex and the assignment mutex are never held together; jobs
// and callbacks run with neither held and with cancellation enabled.
//
// The group record is shared by its owner and every worker started on it; the last to let go
// frees it. A close waits, within its deadline, until no worker holds a share, so normally
// nothing is left behind; a terminated job that never reaches a point where it can end keeps the
// record alive until it does.
#include <cstring>

#include "kit_error.h"
#include "plat/clock.h"
#include "plat/thread.h"
#include "qavkit.h"
#include "routine.h"
#include "threadpool.h"

KIT_MODULE("threadgroup")

namespace kit {

struct GroupStart {
    int32_t index;
    tagHTTGROUP* group;
};

struct GroupSlot {
    tagHTTHREAD* thread;
    int32_t ended;
    int32_t reserved;
    GroupStart start;  // the parameter block passed to the worker
    PFN_GroupJob job;
    void* argument;
    void* result;
    int64_t idle_since;
    int32_t tag;
    uint8_t state;
    uint8_t status;
    uint32_t command;
    int32_t job_failed;
    int32_t worker_failed;
    CarriedError error;
};

}  // namespace kit

struct tagHTTGROUP {
    int32_t thread_routine_id;
    int32_t process_routine_id;
    tagHTTPOOL* pool;
    tagCRITMUTEX group_mutex;  // status, ended and reserved of the slots; the done event
    tagCRITEVENT done_event;
    tagCRITMUTEX assign_mutex;  // commands of the slots; the wake events
    tagCRITEVENT* wake;         // per slot, auto-reset: a command (or a check of the idle time)
    PFN_ThreadCallback callback;
    void* callback_argument;
    int32_t keep_workers;
    uint32_t idle_limit;
    uint32_t idle_wait;
    int32_t outstanding;
    int32_t slot_count;
    kit::GroupSlot* slots;
    int32_t closing;
    int32_t failed;
    kit::CarriedError saved;
    int32_t references;  // the owner and each worker started on the group
};

namespace kit {
namespace {

constexpr uint8_t kFree = 0;
constexpr uint8_t kFinished = 1;
constexpr uint8_t kAssigned = 2;
constexpr uint32_t kNoCommand = 0;
constexpr uint32_t kRun = 1;
constexpr uint32_t kExit = 2;
constexpr int64_t kCloseMs = 5000;

void close_records(tagHTTGROUP* group) {
    T_CloseCritMutex(&group->group_mutex);
    T_CloseCritEvent(&group->done_event);
    T_CloseCritMutex(&group->assign_mutex);
    for (int32_t i = 0; i < group->slot_count; ++i) T_CloseCritEvent(&group->wake[i]);
}

void take_reference(tagHTTGROUP* group) { __atomic_add_fetch(&group->references, 1, __ATOMIC_RELAXED); }

void drop_reference(tagHTTGROUP* group) {
    if (__atomic_sub_fetch(&group->references, 1, __ATOMIC_ACQ_REL) != 0) return;
    close_records(group);
    T_MemFree(group);
}

bool closing(const tagHTTGROUP* group) { return relaxed_load(group->closing) != 0; }
bool alive(tagHTTHREAD* thread) { return thread_alive(thread); }
bool gone(tagHTTHREAD* thread) { return thread_gone(thread); }
void set_state(GroupSlot* slot, uint8_t state) { relaxed_store(slot->state, state); }

void hold(tagHTTGROUP* group) { T_HoldCritMutex(&group->group_mutex); }
void release(tagHTTGROUP* group) { T_ReleaseCritMutex(&group->group_mutex); }

// Under the group mutex: lets go of the slot's worker; the status stays.
void close_worker(GroupSlot* slot) {
    T_CloseThreadHandle(slot->thread);
    slot->thread = nullptr;
    relaxed_store(slot->ended, 0);
    slot->reserved = 0;
}

// Under the group mutex: the slot's worker left its loop or has ended.
bool worker_done(const GroupSlot* slot) {
    return __atomic_load_n(&slot->ended, __ATOMIC_ACQUIRE) != 0 || gone(slot->thread);
}

// Under the group mutex: makes the slot free, dropping a result that waits in it.
void empty_slot(tagHTTGROUP* group, GroupSlot* slot) {
    if (slot->thread != nullptr) close_worker(slot);
    if (relaxed_load(slot->status) == kFinished) __atomic_sub_fetch(&group->outstanding, 1, __ATOMIC_RELAXED);
    relaxed_store(slot->status, kFree);
    slot->job = nullptr;
    slot->argument = nullptr;
    slot->result = nullptr;
    slot->job_failed = 0;
}

// ---- The worker ----

struct JobCall {
    PFN_GroupJob job;
    void* argument;
    void** result;
    int returned;
};

void call_job(void* context) {
    auto* call = static_cast<JobCall*>(context);
    call->returned = call->job(call->argument, call->result);
}

// A worker terminated inside caller code: its job is reported as failed so that no collector
// waits for it, and its share of the group goes.
void worker_unwinding(void* context) {
    auto* slot = static_cast<GroupSlot*>(context);
    tagHTTGROUP* group = slot->start.group;
    hold(group);
    if (relaxed_load(slot->status) == kAssigned && !closing(group)) {
        slot->job_failed = 1;
        carry_clear(&slot->error);
        slot->error.code = 17478;
        relaxed_store(slot->status, kFinished);
    }
    __atomic_store_n(&slot->ended, 1, __ATOMIC_RELEASE);
    send_event(&group->done_event, &group->group_mutex);
    drop_reference(group);
}

// The end callback; an exception fails the worker (17481 with an empty prompt unless an error is
// already saved).
void end_callback(tagHTTGROUP* group, GroupSlot* slot) {
    if (group->callback == nullptr) return;
    int result = 0;
    if (!run_thread_callback(group->callback, group->callback_argument, 0, &result, worker_unwinding, slot)) {
        slot->worker_failed = 1;
        relaxed_store(group->failed, 1);
        slot->job_failed = 1;
        if (slot->error.code == 0) {
            carry_clear(&slot->error);
            slot->error.code = 17481;
        }
    }
}

uint32_t take_command(GroupSlot* slot) {
    const uint32_t command = relaxed_load(slot->command);
    relaxed_store(slot->command, kNoCommand);
    return command;
}

enum class Leave { Command, Closing, Failure, Retired, Terminated };

// Under the assignment mutex: the worker has a command, or the group closes.
int command_or_closing(void* argument) {
    const auto* slot = static_cast<const GroupSlot*>(argument);
    return slot->command != kNoCommand || closing(slot->start.group) ? 1 : 0;
}

Leave wait_for_command(tagHTTGROUP* group, GroupSlot* slot, uint32_t* command) {
    spin_for_command(slot->command, group->closing);
    for (;;) {
        set_state(slot, 5);
        // The wake event counts the hand-overs; a command is taken (consuming its signal) before
        // the closing flag is looked at: its allot succeeded, so the job runs and its result is
        // drained by the close.
        const uint32_t wait = relaxed_load(group->idle_wait);
        if (T_WaitCritEventEx(&group->wake[slot->start.index], &group->assign_mutex, wait, command_or_closing,
                              slot) != 0) {
            *command = take_command(slot);
            T_ReleaseCritMutex(&group->assign_mutex);
            if (*command != kNoCommand) return Leave::Command;
            if (closing(group)) return Leave::Closing;
        } else if (wait == 0 || T_GetLastError() != QAV_ERR_WAIT_TIMEOUT) {
            return Leave::Failure;
        }
        set_state(slot, 6);
        const uint32_t limit = relaxed_load(group->idle_limit);
        if (closing(group) || limit == 0 || monotonic_seconds() - slot->idle_since < limit) continue;
        hold(group);
        // A result that waits to be collected keeps its worker.
        if (slot->reserved == 0 && relaxed_load(slot->status) == kFree) {
            __atomic_store_n(&slot->ended, 1, __ATOMIC_RELEASE);
            relaxed_store(slot->status, group->callback != nullptr ? kAssigned : kFree);
            release(group);
            set_state(slot, 7);
            end_callback(group, slot);
            hold(group);
            relaxed_store(slot->status, kFree);
            send_event(&group->done_event, &group->group_mutex);
            return Leave::Retired;
        }
        release(group);
    }
}

void worker_loop(tagHTTGROUP* group, int32_t index) {
    plat::NoCancelScope library_code;
    GroupSlot* slot = &group->slots[index];
    tagHTTHREAD* self = routine_current_record();
    bool failure = false;

    if (T_SetThreadRoutineID(static_cast<uint32_t>(group->thread_routine_id),
                             static_cast<uint32_t>(group->process_routine_id)) == 0) {
        failure = true;
    } else if (group->callback != nullptr) {
        set_state(slot, 1);
        int result = 0;
        if (!run_thread_callback(group->callback, group->callback_argument, 1, &result, worker_unwinding,
                                 slot)) {
            T_SetLastError(17481, nullptr, nullptr, 0);
            slot->worker_failed = 1;
            failure = true;
        } else if (result == 0) {
            failure = true;
        }
    }
    set_state(slot, 2);
    T_HoldCritMutex(&group->assign_mutex);
    uint32_t command = take_command(slot);
    T_ReleaseCritMutex(&group->assign_mutex);
    bool unpublished = command == kRun;  // a job given whose result is not yet in the slot

    Leave leave = failure ? Leave::Failure : Leave::Command;
    while (!failure && command != kExit) {
        set_state(slot, 3);
        if (command == kRun) {
            JobCall call{slot->job, slot->argument, &slot->result, 0};
            if (!run_caller_code(call_job, &call, worker_unwinding, slot)) {
                T_SetLastError(17482, nullptr, nullptr, 0);
                slot->worker_failed = 1;
                leave = Leave::Failure;
                break;
            }
            slot->job_failed = call.returned == 0 ? 1 : 0;
            if (slot->job_failed != 0) carry_capture(&slot->error);
        }
        if (self != nullptr && !alive(self)) {
            leave = Leave::Terminated;
            break;
        }
        if (relaxed_load(group->keep_workers) == 0 || closing(group)) {
            leave = Leave::Closing;
            break;
        }
        set_state(slot, 4);
        slot->job = nullptr;
        slot->idle_since = monotonic_seconds();
        hold(group);
        relaxed_store(slot->status, command == kRun ? kFinished : kFree);
        unpublished = false;
        send_event(&group->done_event, &group->group_mutex);

        leave = wait_for_command(group, slot, &command);
        if (leave == Leave::Retired) {
            drop_reference(group);
            return;
        }
        if (leave != Leave::Command) break;
        unpublished = command == kRun;
        set_state(slot, 8);
    }

    if (leave == Leave::Failure) {
        slot->job_failed = 1;
        if (T_GetLastError() == 0) T_SetLastError(17478, nullptr, nullptr, 0);
        carry_capture(&slot->error);
        if (slot->worker_failed != 0) relaxed_store(group->failed, 1);
    }
    if (leave != Leave::Terminated) {
        set_state(slot, 9);
        end_callback(group, slot);
    }
    set_state(slot, 10);
    hold(group);
    __atomic_store_n(&slot->ended, 1, __ATOMIC_RELEASE);
    if (unpublished) relaxed_store(slot->status, kFinished);
    if (relaxed_load(slot->status) == kAssigned) relaxed_store(slot->status, kFree);
    if (closing(group) || command == kExit)
        release(group);
    else
        send_event(&group->done_event, &group->group_mutex);
    drop_reference(group);
}

uint16_t group_thread(void* argument) {
    const auto* start = static_cast<const GroupStart*>(argument);
    worker_loop(start->group, start->index);
    return 0;
}

// The job given to a borrowed pool; cancelled when the pool could not run it.
void group_pool_job(void* argument, int cancelled) {
    const auto* start = static_cast<const GroupStart*>(argument);
    tagHTTGROUP* group = start->group;
    if (cancelled == 0) {
        worker_loop(group, start->index);
        return;
    }
    plat::NoCancelScope library_code;
    GroupSlot* slot = &group->slots[start->index];
    slot->job_failed = 1;
    if (T_GetLastError() == 0) T_SetLastError(17497, nullptr, nullptr, 0);
    carry_capture(&slot->error);
    // The job is delivered as a failed result, so that its failure is seen and not waited for.
    hold(group);
    __atomic_store_n(&slot->ended, 1, __ATOMIC_RELEASE);
    relaxed_store(slot->status, kFinished);
    send_event(&group->done_event, &group->group_mutex);
    drop_reference(group);
}

// ---- Operations ----

// Hands a command to the reserved idle worker of the slot; the slot's wake event counts the
// signal, so the worker takes it however late it comes to wait.
bool hand_over(tagHTTGROUP* group, GroupSlot* slot, uint32_t command, PFN_GroupJob job, void* argument,
               int32_t tag) {
    slot->job = job;
    slot->argument = argument;
    slot->tag = tag;
    slot->result = nullptr;
    slot->job_failed = 0;
    hold(group);
    if (command == kRun) relaxed_store(slot->status, kAssigned);
    release(group);

    bool handed = true;
    T_HoldCritMutex(&group->assign_mutex);
    relaxed_store(slot->command, command);
    // The send releases the assignment mutex.
    if (T_SendCritEvent(&group->wake[slot->start.index], &group->assign_mutex) == 0) {
        relaxed_store(slot->command, kNoCommand);
        handed = false;
        T_ReleaseCritMutex(&group->assign_mutex);
    }
    hold(group);
    if (!handed) relaxed_store(slot->status, kFree);
    slot->reserved = 0;
    release(group);
    return handed;
}

// Wakes every worker that waits idle, so that it checks its idle time and the closing flag.
void wake_idle_workers(tagHTTGROUP* group) {
    for (int32_t i = 0; i < group->slot_count; ++i) {
        if (T_HoldCritMutex(&group->assign_mutex) == 0) return;
        send_event(&group->wake[i], &group->assign_mutex);
    }
}

bool start_worker(tagHTTGROUP* group, int32_t index) {
    GroupSlot* slot = &group->slots[index];
    T_HoldCritMutex(&group->assign_mutex);
    relaxed_store(slot->command, kRun);
    T_ReleaseCritMutex(&group->assign_mutex);
    take_reference(group);
    tagHTTHREAD* thread = nullptr;
    bool started = false;
    if (group->pool != nullptr) {
        started = T_AllotThreadPool(group->pool, group_pool_job, &slot->start, &thread) != 0;
        if (!started) {
            const uint32_t code = T_GetLastError();
            if (code == QAV_ERR_WAIT_TIMEOUT) T_SetLastError(QAV_ERR_POOL_NO_WORKER, nullptr, nullptr, 0);
            if (code != QAV_ERR_POOL_NO_WORKER) goto failed;
        }
    }
    if (!started) {
        GroupStart start = slot->start;
        started = T_CreateNewThread(group_thread, &start, sizeof start, &thread) != 0;
    }
    if (started) {
        hold(group);
        slot->thread = thread;
        release(group);
        return true;
    }
failed:
    __atomic_sub_fetch(&group->references, 1, __ATOMIC_RELAXED);
    T_HoldCritMutex(&group->assign_mutex);
    relaxed_store(slot->command, kNoCommand);
    T_ReleaseCritMutex(&group->assign_mutex);
    hold(group);
    relaxed_store(slot->status, kFree);
    release(group);
    return false;
}

int reduce(tagHTTGROUP* group, uint32_t seconds, int set) {
    if (relaxed_load(group->idle_limit) != 0) {
        wake_idle_workers(group);
        if (T_HoldCritMutex(&group->group_mutex) == 0) return -1;
        for (int32_t i = 0; i < group->slot_count; ++i) {
            GroupSlot* slot = &group->slots[i];
            if (slot->thread != nullptr && relaxed_load(slot->status) == kFree && worker_done(slot))
                close_worker(slot);
        }
        release(group);
    } else {
        for (;;) {
            if (T_HoldCritMutex(&group->group_mutex) == 0) return -1;
            const int64_t now = monotonic_seconds();
            GroupSlot* chosen = nullptr;
            for (int32_t i = 0; i < group->slot_count && chosen == nullptr; ++i) {
                GroupSlot* slot = &group->slots[i];
                if (slot->thread == nullptr || relaxed_load(slot->status) != kFree) continue;
                if (worker_done(slot)) {
                    close_worker(slot);
                    continue;
                }
                if (alive(slot->thread) && slot->reserved == 0 &&
                    (seconds == 0 || now - slot->idle_since >= static_cast<int64_t>(seconds))) {
                    slot->reserved = 1;
                    chosen = slot;
                }
            }
            release(group);
            if (chosen == nullptr) break;
            if (!hand_over(group, chosen, kExit, nullptr, nullptr, 0)) return -1;
            // The worker leaves at once: wait a little for it, so that the count below is exact.
            for (int i = 0; i < 1000 && relaxed_load(chosen->ended) == 0; ++i) plat::sleep_ms(1);
        }
    }
    int32_t workers = 0;
    if (T_HoldCritMutex(&group->group_mutex) == 0) return -1;
    for (int32_t i = 0; i < group->slot_count; ++i) {
        GroupSlot* slot = &group->slots[i];
        if (slot->thread != nullptr && relaxed_load(slot->status) == kFree && worker_done(slot))
            close_worker(slot);
        if (slot->thread != nullptr) ++workers;
    }
    release(group);
    if (workers != 0) return workers;
    if (set != 0) {
        relaxed_store(group->idle_limit, seconds);
        relaxed_store(group->idle_wait, seconds * 1000u);
    }
    return 0;
}

int close_failed(int32_t* detail, int32_t value) {
    if (detail != nullptr) *detail = value;
    return 0;
}

int close_group(tagHTTGROUP* group, int terminate, int32_t* detail) {
    relaxed_store(group->closing, 1);
    relaxed_store(group->idle_limit, 1);
    relaxed_store(group->idle_wait, 0);
    if (T_ReduceThreadGroup(group, 0, 0) < 0) return close_failed(detail, 1);
    relaxed_store(group->idle_limit, 0);

    if (T_HoldCritMutex(&group->group_mutex) == 0) return close_failed(detail, 2);
    for (int32_t i = 0; i < group->slot_count; ++i) {
        GroupSlot* slot = &group->slots[i];
        if (slot->thread == nullptr) continue;
        if (relaxed_load(slot->status) != kFree) {
            if (!alive(slot->thread)) {
                empty_slot(group, slot);
            } else if (terminate != 0) {
                T_TerminateThread(slot->thread);
                empty_slot(group, slot);
            }
        } else if (__atomic_load_n(&slot->ended, __ATOMIC_ACQUIRE) != 0) {
            close_worker(slot);
        }
    }
    release(group);
    carry_capture(&group->saved);

    uint64_t deadline = monotonic_ms() + kCloseMs;
    for (;;) {
        const uint64_t pass_start = monotonic_ms();
        bool live = false;
        bool finished = false;
        if (T_HoldCritMutex(&group->group_mutex) == 0) return close_failed(detail, 2);
        for (int32_t i = 0; i < group->slot_count; ++i) {
            GroupSlot* slot = &group->slots[i];
            const uint8_t status = relaxed_load(slot->status);
            if (status == kFinished) finished = true;
            if (slot->thread == nullptr) continue;
            const bool ended = __atomic_load_n(&slot->ended, __ATOMIC_ACQUIRE) != 0;
            if ((ended && status == kFree) || !alive(slot->thread)) {
                if (status == kFinished)
                    close_worker(slot);
                else
                    empty_slot(group, slot);
                deadline = pass_start + kCloseMs;
                continue;
            }
            if (ended) continue;  // a result waits and is drained below
            if (pass_start >= deadline) {
                const int32_t value = 5 + (relaxed_load(slot->state) << 8) + (status << 16) +
                                      (ended ? 1 << 24 : 0) + (slot->reserved != 0 ? 1 << 25 : 0) +
                                      (slot->job_failed != 0 ? 1 << 26 : 0) +
                                      (slot->worker_failed != 0 ? 1 << 27 : 0);
                release(group);
                T_SetLastError(17480, nullptr, nullptr, 0);
                return close_failed(detail, value);
            }
            live = true;
        }
        release(group);
        if (finished) {
            void* result = nullptr;
            int32_t tag = 0;
            if (T_WaitThreadGroup(group, 1, &result, &tag) == 0 && T_GetLastError() != QAV_ERR_WAIT_TIMEOUT)
                return close_failed(detail, 4);
            continue;
        }
        if (!live) break;
        if (T_ReduceThreadGroup(group, 0, 0) < 0) return close_failed(detail, 6);
        plat::sleep_ms(1);
    }
    // Every worker has left its loop: wait, within the deadline, until none holds a share.
    while (__atomic_load_n(&group->references, __ATOMIC_ACQUIRE) > 1 && monotonic_ms() < deadline)
        plat::sleep_ms(1);

    if (group->saved.code != 0)
        carry_raise(&group->saved);
    else
        T_ClearError();
    if (detail != nullptr) *detail = relaxed_load(group->failed) != 0 ? -1 : 0;
    drop_reference(group);
    return 1;
}

}  // namespace
}  // namespace kit

using namespace kit;

extern "C" {

QAV_API tagHTTGROUP* T_CreateThreadGroup(int32_t slots, PFN_ThreadCallback thread_callback,
                                         void* callback_argument, int32_t keep_workers, const char* file,
                                         int32_t line) {
    const char* traced = given_file(file);
    if (slots <= 0) {
        T_SetLastMarkError(QAV_ERR_ARGUMENT_EX, 43, traced, traced != nullptr ? line : 0);
        return nullptr;
    }
    const uint64_t size =
        sizeof(tagHTTGROUP) + static_cast<uint64_t>(slots) * (sizeof(GroupSlot) + sizeof(tagCRITEVENT));
    auto* group = static_cast<tagHTTGROUP*>(traced != nullptr ? T_MemTraceAlloc(size, 1, traced, line)
                                                              : T_MemAlloc(size, 1));
    if (group == nullptr) return nullptr;
    group->thread_routine_id = -1;
    group->process_routine_id = -1;
    group->callback = thread_callback;
    group->callback_argument = callback_argument;
    group->keep_workers = keep_workers;
    group->slot_count = slots;
    group->slots = reinterpret_cast<GroupSlot*>(group + 1);
    group->wake = reinterpret_cast<tagCRITEVENT*>(group->slots + slots);
    group->references = 1;
    for (int32_t i = 0; i < slots; ++i) group->slots[i].start = GroupStart{i, group};
    bool made = true;
    for (int32_t i = 0; i < slots && made; ++i) made = T_CreateCritEvent(&group->wake[i], 0) != 0;
    if (!made || T_CreateCritMutex(&group->group_mutex, 1) == 0 ||
        T_CreateCritMutex(&group->assign_mutex, 1) == 0 || T_CreateCritEvent(&group->done_event, 0) == 0) {
        close_records(group);
        T_MemFree(group);
        return nullptr;
    }
    return group;
}

QAV_API void T_CustomThreadGroup(tagHTTGROUP* group, int32_t thread_routine_id, int32_t process_routine_id,
                                 tagHTTPOOL* pool) {
    if (group == nullptr) return;
    int32_t workers = 0;
    if (T_AvailThreadGroup(group, nullptr, &workers) < 0 || workers != 0) return;
    if (thread_routine_id == 0) thread_routine_id = static_cast<int32_t>(T_GetCurrentThreadID());
    if (thread_routine_id != -1) group->thread_routine_id = thread_routine_id;
    if (process_routine_id == 0) process_routine_id = static_cast<int32_t>(T_GetCurrentProcessID());
    if (process_routine_id != -1) group->process_routine_id = process_routine_id;
    group->pool = pool;
}

QAV_API int T_AllotThreadGroup(tagHTTGROUP* group, PFN_GroupJob job, void* argument, int32_t tag) {
    if (group == nullptr || job == nullptr || tag < 0) {
        KIT_MARK_ERROR(QAV_ERR_ARGUMENT_EX, 45);
        return 0;
    }
    int32_t chosen = -1;
    int32_t free_slot = -1;
    if (T_HoldCritMutex(&group->group_mutex) == 0) return 0;
    for (int32_t i = 0; i < group->slot_count; ++i) {
        GroupSlot* slot = &group->slots[i];
        if (slot->thread != nullptr) {
            if (relaxed_load(slot->status) != kFree) continue;
            if (!worker_done(slot) && alive(slot->thread)) {
                if (slot->reserved != 0) continue;
                slot->reserved = 1;
                chosen = i;
                break;
            }
            if (!worker_done(slot)) continue;  // terminated, still on its way out
            close_worker(slot);
        }
        if (free_slot < 0 && relaxed_load(slot->status) == kFree) free_slot = i;
    }
    if (chosen < 0 && free_slot >= 0) {
        // The free slot is taken for this allot at once.
        GroupSlot* slot = &group->slots[free_slot];
        slot->job = job;
        slot->argument = argument;
        slot->tag = tag;
        slot->result = nullptr;
        relaxed_store(slot->ended, 0);
        slot->job_failed = 0;
        slot->worker_failed = 0;
        carry_clear(&slot->error);
        relaxed_store(slot->status, kAssigned);
    }
    release(group);
    if (chosen < 0 && free_slot < 0) {
        T_SetLastError(17479, nullptr, nullptr, 0);
        return 0;
    }
    // Counted before the worker can finish, so that a collector never sees more collected than allotted.
    __atomic_add_fetch(&group->outstanding, 1, __ATOMIC_RELAXED);
    const bool started = chosen >= 0 ? hand_over(group, &group->slots[chosen], kRun, job, argument, tag)
                                     : start_worker(group, free_slot);
    if (started) return 1;
    __atomic_sub_fetch(&group->outstanding, 1, __ATOMIC_RELAXED);
    return 0;
}

QAV_API int T_WaitThreadGroup(tagHTTGROUP* group, uint32_t timeout, void** result, int32_t* tag) {
    if (group == nullptr || result == nullptr) {
        KIT_MARK_ERROR(QAV_ERR_ARGUMENT_EX, 46);
        return 0;
    }
    const uint64_t deadline = timeout == 0 ? 0 : monotonic_ms() + timeout;
    for (;;) {
        if (T_HoldCritMutex(&group->group_mutex) == 0) return 0;
        GroupSlot* finished = nullptr;
        int32_t running = 0;
        for (int32_t i = 0; i < group->slot_count; ++i) {
            GroupSlot* slot = &group->slots[i];
            if (slot->thread != nullptr && relaxed_load(slot->status) != kAssigned && worker_done(slot))
                close_worker(slot);
            const uint8_t status = relaxed_load(slot->status);
            if (status == kFinished && finished == nullptr) finished = slot;
            if (status == kAssigned) ++running;
        }
        if (finished != nullptr) {
            if (finished->job_failed != 0) carry_raise(&finished->error);
            if (tag != nullptr) *tag = finished->tag;
            *result = finished->result;
            finished->job_failed = 0;
            finished->result = nullptr;
            relaxed_store(finished->status, kFree);
            __atomic_sub_fetch(&group->outstanding, 1, __ATOMIC_RELAXED);
            release(group);
            return 1;
        }
        release(group);
        if (running == 0) {
            if (tag != nullptr) *tag = -1;
            *result = nullptr;
            return 1;
        }
        uint32_t wait = 0;  // without limit
        if (deadline != 0) {
            const uint64_t now = monotonic_ms();
            if (now >= deadline) {
                KIT_SET_ERROR(QAV_ERR_WAIT_TIMEOUT, "WaitEvent");
                return 0;
            }
            wait = static_cast<uint32_t>(deadline - now);
        }
        if (T_WaitCritEvent(&group->done_event, &group->group_mutex, wait) != 0) {
            release(group);
        } else if (T_GetLastError() != QAV_ERR_WAIT_TIMEOUT) {
            return 0;
        }
    }
}

QAV_API void T_ErrorThreadGroup(tagHTTGROUP* group, int mode, uint32_t ignored_code) {
    if (group == nullptr) return;
    if (mode < 0) {
        carry_clear(&group->saved);
    } else if (mode > 0) {
        const uint32_t code = T_GetLastError();
        if (code != 0 && code != ignored_code) carry_capture(&group->saved);
    } else if (group->saved.code != 0 && group->saved.code != ignored_code) {
        carry_raise(&group->saved);
    }
}

QAV_API int T_ReduceThreadGroup(tagHTTGROUP* group, uint32_t seconds, int set) {
    if (group == nullptr) return 0;
    return reduce(group, seconds, set);
}

QAV_API int T_AvailThreadGroup(tagHTTGROUP* group, int32_t* slots, int32_t* workers) {
    if (group == nullptr) {
        KIT_MARK_ERROR(QAV_ERR_ARGUMENT_EX, 44);
        return -1;
    }
    if (slots != nullptr) *slots = group->slot_count;
    if (workers != nullptr) {
        int32_t holding = 0;
        if (T_HoldCritMutex(&group->group_mutex) == 0) return -1;
        for (int32_t i = 0; i < group->slot_count; ++i) {
            GroupSlot* slot = &group->slots[i];
            if (slot->thread != nullptr && relaxed_load(slot->status) == kFree && worker_done(slot))
                close_worker(slot);
            if (slot->thread != nullptr) ++holding;
        }
        release(group);
        *workers = holding;
    }
    return group->slot_count - __atomic_load_n(&group->outstanding, __ATOMIC_RELAXED);
}

QAV_API int T_CloseThreadGroup(tagHTTGROUP* group, int terminate, int32_t* detail) {
    if (group == nullptr) {
        if (detail != nullptr) *detail = 0;
        return 1;
    }
    return close_group(group, terminate, detail);
}

}  // extern "C"
