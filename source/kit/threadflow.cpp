// Thread flows: pipelines of N stages run by N workers, one item per stage at a time.
//
// One stage function serves every stage. A worker makes an item at stage 0 from the flow's
// context and carries it through the stages hand over hand: it takes the next stage's mutex
// before it lets go of the current one, so items never overtake each other. A stage 0 that marks
// the end of its input makes its worker the gate holder: it keeps stage 0's mutex while its last
// item goes through, then parks the flow at stage 0 until the controller resumes it. The
// controller may pause the flow (holding every stage), resume, restart it with a new stage
// function, or close it; workers' errors are carried back to it.
//
// Lock order: the entry mutex before stage 0's mutex; stage mutexes in increasing order. The
// stage function runs with its stage's mutex held (so that a pause waits for it), with
// cancellation enabled. The flow record is shared by its owner and each worker started on it; a
// close waits, within its deadline, until no worker holds a share.
#include <cstring>

#include "critex.h"
#include "kit_error.h"
#include "plat/clock.h"
#include "plat/thread.h"
#include "qavkit.h"
#include "routine.h"
#include "threadpool.h"

KIT_MODULE("threadflow")

namespace kit {

struct FlowStart {
    int32_t index;
    tagHTTFLOW* flow;
};

struct FlowStage {
    tagCRITMUTEX mutex;
    uint32_t calls;  // odd while the stage function runs on this stage
    int32_t abort;
};

struct FlowSlot {
    tagHTTHREAD* thread;
    void* item;
    int32_t holds_gate;
    int32_t ended;
    int32_t error_state;  // 0 none, 1 the worker's error is saved, -1 the flow failed the worker
    int32_t current_stage;
    CarriedError error;
    FlowStart start;
};

}  // namespace kit

struct tagHTTFLOW {
    int32_t thread_routine_id;
    int32_t process_routine_id;
    tagHTTPOOL* pool;
    PFN_FlowStage stage_function;
    void* context;
    PFN_FlowIdle idle_callback;
    PFN_ThreadCallback callback;
    void* callback_argument;
    kit::FlowSlot* slots;
    kit::FlowStage* stages;
    int32_t stage_count;
    int32_t stop;
    int32_t pause_request;
    int32_t parked;
    uint32_t park_count;
    uint32_t resume_mark;
    tagCRITMUTEX control_mutex;  // with the resume event
    tagCRITEVENT resume_event;
    tagCRITMUTEX entry_mutex;
    tagCRITEVENT acknowledge_event;
    tagCRITMUTEX state_mutex;  // parked, park count, resume mark; the acknowledge event
    int32_t references;        // the owner and each worker started on the flow
};

namespace kit {
namespace {

constexpr int32_t kSavedError = 1;
constexpr int32_t kFlowFailed = -1;
constexpr uint32_t kCallbackRaised = 17910;
constexpr uint32_t kStageRaised = 17911;
constexpr int kGiveUpWaits = 5000;
constexpr uint64_t kCloseMs = 5000;
constexpr int kStageSpins = 4000;

void close_records(tagHTTFLOW* flow) {
    T_CloseCritMutex(&flow->control_mutex);
    T_CloseCritEvent(&flow->resume_event);
    T_CloseCritMutex(&flow->entry_mutex);
    T_CloseCritEvent(&flow->acknowledge_event);
    T_CloseCritMutex(&flow->state_mutex);
    for (int32_t s = 0; s < flow->stage_count; ++s) T_CloseCritMutex(&flow->stages[s].mutex);
}

void take_reference(tagHTTFLOW* flow) { __atomic_add_fetch(&flow->references, 1, __ATOMIC_RELAXED); }

void drop_reference(tagHTTFLOW* flow) {
    if (__atomic_sub_fetch(&flow->references, 1, __ATOMIC_ACQ_REL) != 0) return;
    close_records(flow);
    T_MemFree(flow);
}

bool stopping(const tagHTTFLOW* flow) { return relaxed_load(flow->stop) != 0; }
bool aborted(const tagHTTFLOW* flow, int32_t stage) { return relaxed_load(flow->stages[stage].abort) != 0; }
bool alive(tagHTTHREAD* thread) { return thread_alive(thread); }

// Items follow each other closely through the stages: a worker waits for the next stage with a
// few tries before it sleeps on the mutex.
void hold_stage(tagHTTFLOW* flow, int32_t stage) {
    tagCRITMUTEX* mutex = &flow->stages[stage].mutex;
    for (int spin = 0; spin < kStageSpins; ++spin) {
        if (crit_try_in_process(mutex)) return;
        plat::cpu_relax();
    }
    T_HoldCritMutex(mutex);
}
void release_stage(tagHTTFLOW* flow, int32_t stage) { T_ReleaseCritMutex(&flow->stages[stage].mutex); }

void abort_through(tagHTTFLOW* flow, int32_t stage) {
    for (int32_t s = 0; s <= stage; ++s) relaxed_store(flow->stages[s].abort, 1);
}

// Saves an error into the slot (the first one stays): a code of the flow's own fails the worker,
// otherwise the calling thread's error is taken (17909 when it has none).
void save_error(FlowSlot* slot, uint32_t code) {
    if (relaxed_load(slot->error_state) != 0) return;
    if (code != 0) {
        carry_clear(&slot->error);
        slot->error.code = code;
        __atomic_store_n(&slot->error_state, kFlowFailed, __ATOMIC_RELEASE);
        return;
    }
    carry_capture(&slot->error);
    if (slot->error.code == 0) slot->error.code = 17909;
    __atomic_store_n(&slot->error_state, kSavedError, __ATOMIC_RELEASE);
}

// The first slot with a saved error, or null.
FlowSlot* first_error(tagHTTFLOW* flow) {
    for (int32_t i = 0; i < flow->stage_count; ++i) {
        FlowSlot* slot = &flow->slots[i];
        if (__atomic_load_n(&slot->error_state, __ATOMIC_ACQUIRE) != 0) return slot;
    }
    return nullptr;
}

bool any_ended_or_failed(tagHTTFLOW* flow) {
    for (int32_t i = 0; i < flow->stage_count; ++i) {
        const FlowSlot* slot = &flow->slots[i];
        if (__atomic_load_n(&slot->ended, __ATOMIC_ACQUIRE) != 0 || relaxed_load(slot->error_state) != 0)
            return true;
    }
    return false;
}

void raise_acknowledge(tagHTTFLOW* flow) { T_RaiseCritEvent(&flow->acknowledge_event, &flow->state_mutex); }
void raise_resume(tagHTTFLOW* flow) { T_RaiseCritEvent(&flow->resume_event, &flow->control_mutex); }

// Waits up to 1 ms for an acknowledgement from a worker.
void wait_acknowledge(tagHTTFLOW* flow, uint32_t ms = 1) {
    if (T_WaitCritEvent(&flow->acknowledge_event, &flow->state_mutex, ms) != 0)
        T_ReleaseCritMutex(&flow->state_mutex);
}

// Parked is written under the state mutex and read without it.
bool parked(const tagHTTFLOW* flow) { return __atomic_load_n(&flow->parked, __ATOMIC_ACQUIRE) != 0; }
void set_parked(tagHTTFLOW* flow, int32_t value) { __atomic_store_n(&flow->parked, value, __ATOMIC_RELEASE); }

// ---- Caller code ----

struct StageCall {
    PFN_FlowStage function;
    void* item;
    void** next;
    int32_t* stage;
    int result;
};

void call_stage(void* context) {
    auto* call = static_cast<StageCall*>(context);
    call->result = call->function(call->item, call->next, call->stage);
}

// A worker terminated inside caller code lets go of the stage mutexes it holds (the stage
// function runs with its stage's, and the gate holder keeps stage 0's) and of its share.
void worker_unwinding(void* context) {
    auto* slot = static_cast<FlowSlot*>(context);
    tagHTTFLOW* flow = slot->start.flow;
    const int32_t stage = relaxed_load(slot->current_stage);
    if (stage >= 0) T_ReleaseCritMutex(&flow->stages[stage].mutex);
    if (stage != 0 && slot->holds_gate != 0) T_ReleaseCritMutex(&flow->stages[0].mutex);
    __atomic_store_n(&slot->ended, 1, __ATOMIC_RELEASE);
    drop_reference(flow);
}

// Runs the stage function; false when it raised an exception.
bool run_stage(FlowSlot* slot, PFN_FlowStage function, void* item, void** next, int32_t* stage, int* result) {
    StageCall call{function, item, next, stage, 0};
    if (!run_caller_code(call_stage, &call, worker_unwinding, slot)) return false;
    *result = call.result;
    return true;
}

// Releases an item meant for stage (a positive index) that will not be processed; false when
// the release failed (its error is saved and the stages up to from are aborted).
bool release_item(tagHTTFLOW* flow, FlowSlot* slot, PFN_FlowStage function, void* item, int32_t stage,
                  int32_t from) {
    if (item == nullptr) return true;
    int32_t release = -stage;
    int result = 0;
    if (!run_stage(slot, function, item, nullptr, &release, &result)) {
        save_error(slot, kStageRaised);
    } else if (result >= 0) {
        return true;
    } else {
        save_error(slot, 0);
    }
    abort_through(flow, from);
    return false;
}

// ---- The worker ----

// Parks the flow (the worker holds the entry mutex and stage 0's); false when it must leave.
bool park(tagHTTFLOW* flow, FlowSlot* slot) {
    T_HoldCritMutex(&flow->state_mutex);
    slot->holds_gate = 0;
    set_parked(flow, 1);
    flow->park_count = flow->park_count == 0xFFFFFFFFu ? 1 : flow->park_count + 1;
    const uint32_t mark = flow->park_count;
    T_ReleaseCritMutex(&flow->state_mutex);
    release_stage(flow, 0);
    for (;;) {
        if (stopping(flow) || aborted(flow, 0)) break;
        T_HoldCritMutex(&flow->state_mutex);
        const bool resumed = flow->resume_mark == mark;
        T_ReleaseCritMutex(&flow->state_mutex);
        if (resumed) break;
        if (relaxed_load(flow->pause_request) != 0) raise_acknowledge(flow);
        if (T_WaitCritEvent(&flow->resume_event, &flow->control_mutex, 100) != 0)
            T_ReleaseCritMutex(&flow->control_mutex);
    }
    T_HoldCritMutex(&flow->state_mutex);
    set_parked(flow, 0);
    flow->resume_mark = 0;
    if (T_SendCritEvent(&flow->acknowledge_event, &flow->state_mutex) == 0) {
        T_ReleaseCritMutex(&flow->state_mutex);
        save_error(slot, 0);
        relaxed_store(flow->stages[0].abort, 1);
    }
    return !stopping(flow) && !aborted(flow, 0);
}

// Carries items from stage 0 to the end until the flow stops, fails or is aborted.
void run_stages(tagHTTFLOW* flow, FlowSlot* slot) {
    const int32_t last = flow->stage_count - 1;
    for (;;) {
        // Stage 0 entry.
        relaxed_store(slot->current_stage, 0);
        bool entry = false;
        if (parked(flow) || slot->holds_gate != 0 ||
            __atomic_load_n(&flow->stage_function, __ATOMIC_ACQUIRE) == nullptr) {
            T_HoldCritMutex(&flow->entry_mutex);
            entry = true;
        }
        if (slot->holds_gate != 0 && !park(flow, slot)) {
            T_ReleaseCritMutex(&flow->entry_mutex);
            return;
        }
        if (entry) T_ReleaseCritMutex(&flow->entry_mutex);
        hold_stage(flow, 0);
        if (stopping(flow) || aborted(flow, 0)) {
            release_stage(flow, 0);
            return;
        }
        if (parked(flow)) {
            release_stage(flow, 0);
            continue;
        }
        PFN_FlowStage function = __atomic_load_n(&flow->stage_function, __ATOMIC_ACQUIRE);
        if (function == nullptr) {
            release_stage(flow, 0);
            continue;
        }
        void* item = flow->context;
        int32_t s = 0;
        for (;;) {
            // Stage s's mutex is held; item is what it works on (the context at stage 0).
            relaxed_store(slot->current_stage, s);
            slot->item = item;
            if (stopping(flow) || aborted(flow, s)) {
                if (s > 0) release_item(flow, slot, function, item, s, s);
                if (s != 0 || slot->holds_gate == 0) release_stage(flow, s);
                return;
            }
            void* next = nullptr;
            int32_t stage = s;
            int result = 0;
            FlowStage* record = &flow->stages[s];
            __atomic_add_fetch(&record->calls, 1, __ATOMIC_RELAXED);
            const bool returned =
                run_stage(slot, function, item, s < last ? &next : nullptr, &stage, &result);
            __atomic_add_fetch(&record->calls, 1, __ATOMIC_RELAXED);
            if (!returned || result < 0) {
                save_error(slot, returned ? 0 : kStageRaised);
                abort_through(flow, s);
                release_item(flow, slot, function, next, s + 1, s);
                if (s != 0 || slot->holds_gate == 0) release_stage(flow, s);
                return;
            }
            if (stopping(flow) || aborted(flow, s)) {
                release_item(flow, slot, function, next, s + 1, s);
                if (s != 0 || slot->holds_gate == 0) release_stage(flow, s);
                return;
            }
            if (s == 0 && stage < 0) {
                // The last item for now: this worker parks the flow once it has gone through.
                slot->holds_gate = 1;
                if (result == 0 || last == 0) {
                    if (!release_item(flow, slot, function, next, 1, 0)) return;
                    break;
                }
                hold_stage(flow, 1);
                s = 1;
                item = next;
                continue;
            }
            if (result > 0 && s < last) {
                hold_stage(flow, s + 1);
                if (s != 0 || slot->holds_gate == 0) release_stage(flow, s);
                ++s;
                item = next;
                continue;
            }
            // Dropped here, or done at the last stage: the worker is back at stage 0 (seen so by a
            // resume) before the next item can follow this one.
            const bool released = release_item(flow, slot, function, next, s + 1, s);
            relaxed_store(slot->current_stage, 0);
            if (s != 0 || slot->holds_gate == 0) release_stage(flow, s);
            if (!released) return;
            break;
        }
    }
}

void worker(tagHTTFLOW* flow, int32_t index) {
    plat::NoCancelScope library_code;
    FlowSlot* slot = &flow->slots[index];
    if (T_SetThreadRoutineID(static_cast<uint32_t>(flow->thread_routine_id),
                             static_cast<uint32_t>(flow->process_routine_id)) == 0) {
        save_error(slot, 0);
    } else if (flow->callback != nullptr) {
        int result = 0;
        if (!run_thread_callback(flow->callback, flow->callback_argument, 1, &result, worker_unwinding, slot))
            save_error(slot, kCallbackRaised);
        else if (result == 0)
            save_error(slot, 0);
    }
    if (relaxed_load(slot->error_state) == 0) run_stages(flow, slot);
    if (slot->holds_gate != 0) {
        slot->holds_gate = 0;
        release_stage(flow, 0);
    }
    if (flow->callback != nullptr) {
        int result = 0;
        if (!run_thread_callback(flow->callback, flow->callback_argument, 0, &result, worker_unwinding, slot))
            save_error(slot, kCallbackRaised);
    }
    __atomic_store_n(&slot->ended, 1, __ATOMIC_RELEASE);
    if (aborted(flow, 0)) raise_acknowledge(flow);
    drop_reference(flow);
}

uint16_t flow_thread(void* argument) {
    const auto* start = static_cast<const FlowStart*>(argument);
    worker(start->flow, start->index);
    return 0;
}

// The job given to a borrowed pool; cancelled when the pool could not run it.
void flow_pool_job(void* argument, int cancelled) {
    const auto* start = static_cast<const FlowStart*>(argument);
    if (cancelled == 0) {
        worker(start->flow, start->index);
        return;
    }
    FlowSlot* slot = &start->flow->slots[start->index];
    save_error(slot, 0);
    __atomic_store_n(&slot->ended, 1, __ATOMIC_RELEASE);
    raise_acknowledge(start->flow);
    drop_reference(start->flow);
}

// ---- Control ----

bool slot_ended(const FlowSlot* slot) {
    return slot->thread == nullptr || __atomic_load_n(&slot->ended, __ATOMIC_ACQUIRE) != 0 ||
           !alive(slot->thread);
}

// Waits for every started worker to end (at most 5000 waits of 1 ms) and lets go of its handle.
bool wait_workers_ended(tagHTTFLOW* flow) {
    for (int waits = 0;; ++waits) {
        bool all = true;
        for (int32_t i = 0; i < flow->stage_count && all; ++i) all = slot_ended(&flow->slots[i]);
        if (all) break;
        if (waits >= kGiveUpWaits) return false;
        raise_resume(flow);
        wait_acknowledge(flow);
    }
    for (int32_t i = 0; i < flow->stage_count; ++i) {
        T_CloseThreadHandle(flow->slots[i].thread);
        flow->slots[i].thread = nullptr;
    }
    return true;
}

void release_all_stages(tagHTTFLOW* flow) {
    for (int32_t s = 0; s < flow->stage_count; ++s) release_stage(flow, s);
}

// Resumes the parked worker and waits until it has taken the resume; false after 5000 waits.
bool resume_parked(tagHTTFLOW* flow) {
    for (int waits = 0; waits < kGiveUpWaits; ++waits) {
        T_HoldCritMutex(&flow->state_mutex);
        const bool taken = flow->resume_mark == 0 || flow->parked == 0;
        T_ReleaseCritMutex(&flow->state_mutex);
        if (taken) return true;
        raise_resume(flow);
        wait_acknowledge(flow);
    }
    return false;
}

bool start_worker(tagHTTFLOW* flow, FlowSlot* slot) {
    take_reference(flow);
    tagHTTHREAD* thread = nullptr;
    bool started = false;
    if (flow->pool != nullptr) {
        started = T_AllotThreadPool(flow->pool, flow_pool_job, &slot->start, &thread) != 0;
        if (!started) {
            const uint32_t code = T_GetLastError();
            if (code == QAV_ERR_WAIT_TIMEOUT) T_SetLastError(QAV_ERR_POOL_NO_WORKER, nullptr, nullptr, 0);
            if (code != QAV_ERR_POOL_NO_WORKER && code != QAV_ERR_WAIT_TIMEOUT) {
                __atomic_sub_fetch(&flow->references, 1, __ATOMIC_RELAXED);
                return false;
            }
        }
    }
    if (!started) {
        FlowStart start = slot->start;
        started = T_CreateNewThread(flow_thread, &start, sizeof start, &thread) != 0;
    }
    if (!started) {
        __atomic_sub_fetch(&flow->references, 1, __ATOMIC_RELAXED);
        return false;
    }
    slot->thread = thread;
    return true;
}

int start_flow(tagHTTFLOW* flow, PFN_FlowStage function, void* context, PFN_FlowIdle idle) {
    if (__atomic_load_n(&flow->stage_function, __ATOMIC_ACQUIRE) != nullptr) {
        const bool paused = relaxed_load(flow->pause_request) != 0;
        const bool is_parked = parked(flow);
        bool restart = false;
        for (int32_t i = 0; i < flow->stage_count; ++i) {
            const FlowSlot* slot = &flow->slots[i];
            const bool ended = slot_ended(slot);
            if (!ended && !(is_parked && relaxed_load(slot->current_stage) == 0) && !paused) {
                T_SetLastError(17912, nullptr, nullptr, 0);
                return 0;
            }
            if (ended || relaxed_load(slot->error_state) != 0) restart = true;
        }
        T_HoldCritMutex(&flow->state_mutex);
        flow->resume_mark = flow->parked != 0 ? flow->park_count : 0;
        const bool resume = flow->parked != 0;
        T_ReleaseCritMutex(&flow->state_mutex);
        flow->context = context;
        flow->idle_callback = idle;
        __atomic_store_n(&flow->stage_function, function, __ATOMIC_RELEASE);
        if (restart) relaxed_store(flow->stop, 1);
        if (resume) raise_resume(flow);
        if (paused) {
            relaxed_store(flow->pause_request, 0);
            release_all_stages(flow);
        }
        if (resume && !resume_parked(flow)) {
            T_SetLastMarkError(17914, 1, nullptr, 0);
            return 0;
        }
        if (!restart) return 1;
    }

    // A fresh start or a restart: every worker of before has ended.
    if (!wait_workers_ended(flow)) {
        T_SetLastMarkError(17914, 2, nullptr, 0);
        return 0;
    }
    relaxed_store(flow->stop, 0);
    set_parked(flow, 0);
    __atomic_store_n(&flow->stage_function, static_cast<PFN_FlowStage>(nullptr), __ATOMIC_RELEASE);
    flow->context = nullptr;
    flow->idle_callback = nullptr;
    for (int32_t s = 0; s < flow->stage_count; ++s) {
        relaxed_store(flow->stages[s].calls, 0);
        relaxed_store(flow->stages[s].abort, 0);
    }
    for (int32_t i = 0; i < flow->stage_count; ++i) {
        FlowSlot* slot = &flow->slots[i];
        const FlowStart start = slot->start;
        std::memset(static_cast<void*>(slot), 0, sizeof *slot);
        slot->start = start;
    }

    T_HoldCritMutex(&flow->entry_mutex);
    bool all = true;
    for (int32_t i = 0; i < flow->stage_count && all; ++i) {
        relaxed_store(flow->slots[i].current_stage, -1);
        all = start_worker(flow, &flow->slots[i]);
    }
    if (all) {
        flow->context = context;
        flow->idle_callback = idle;
        __atomic_store_n(&flow->stage_function, function, __ATOMIC_RELEASE);
        T_ReleaseCritMutex(&flow->entry_mutex);
        return 1;
    }
    relaxed_store(flow->stop, 1);
    T_ReleaseCritMutex(&flow->entry_mutex);
    T_ClearError();
    if (!wait_workers_ended(flow)) {
        T_SetLastMarkError(17914, 3, nullptr, 0);
        return 0;
    }
    const FlowSlot* failed = first_error(flow);
    if (failed != nullptr)
        carry_raise(&failed->error);
    else
        T_SetLastMarkError(17914, 4, nullptr, 0);
    return 0;
}

int pause_flow(tagHTTFLOW* flow, int no_wait, int stop, int32_t* error) {
    if (relaxed_load(flow->pause_request) != 0) return 1;
    relaxed_store(flow->pause_request, 1);
    if (no_wait == 0) {
        while (!parked(flow) && !any_ended_or_failed(flow)) {
            if (T_WaitCritEvent(&flow->acknowledge_event, &flow->state_mutex, 100) != 0) {
                T_ReleaseCritMutex(&flow->state_mutex);
            } else if (T_GetLastError() == QAV_ERR_WAIT_TIMEOUT) {
                if (flow->idle_callback != nullptr) {
                    plat::CallerCodeScope caller_code;
                    flow->idle_callback(flow->context);
                }
            } else if (!parked(flow) && !any_ended_or_failed(flow)) {
                relaxed_store(flow->pause_request, 0);
                return 0;
            }
        }
    }
    for (int32_t s = 0; s < flow->stage_count; ++s) {
        if (T_HoldCritMutex(&flow->stages[s].mutex) == 0) {
            for (int32_t held = 0; held < s; ++held) release_stage(flow, held);
            relaxed_store(flow->pause_request, 0);
            return 0;
        }
    }
    bool stopping_now = stop != 0 || any_ended_or_failed(flow);
    if (error != nullptr) {
        const FlowSlot* failed = first_error(flow);
        if (failed != nullptr) {
            carry_raise(&failed->error);
            *error = failed->error_state;
            stopping_now = true;
        }
    }
    if (!stopping_now) return 1;
    relaxed_store(flow->stop, 1);
    relaxed_store(flow->pause_request, 0);
    release_all_stages(flow);
    for (int waits = 0; parked(flow); ++waits) {
        if (waits >= kGiveUpWaits) {
            T_SetLastMarkError(17914, 5, nullptr, 0);
            return 0;
        }
        raise_resume(flow);
        wait_acknowledge(flow);
    }
    __atomic_store_n(&flow->stage_function, static_cast<PFN_FlowStage>(nullptr), __ATOMIC_RELEASE);
    flow->context = nullptr;
    return 1;
}

int close_flow(tagHTTFLOW* flow, int terminate, int32_t* detail) {
    relaxed_store(flow->stop, 1);
    const bool paused = relaxed_load(flow->pause_request) != 0;
    relaxed_store(flow->pause_request, 0);
    const bool was_parked = parked(flow);
    if (was_parked) raise_resume(flow);
    if (paused) {
        for (int32_t s = 0; s < flow->stage_count; ++s) relaxed_store(flow->stages[s].abort, 1);
        release_all_stages(flow);
    }
    for (int32_t i = 0; i < flow->stage_count; ++i) {
        FlowSlot* slot = &flow->slots[i];
        if (slot->thread == nullptr) continue;
        if (slot_ended(slot)) {
            T_CloseThreadHandle(slot->thread);
            slot->thread = nullptr;
        } else if (terminate != 0 && !(was_parked && relaxed_load(slot->current_stage) == 0) && !paused &&
                   relaxed_load(slot->error_state) == 0) {
            T_TerminateThread(slot->thread);
            T_CloseThreadHandle(slot->thread);
            slot->thread = nullptr;
        }
    }
    uint64_t deadline = monotonic_ms() + kCloseMs;
    for (;;) {
        bool live = false;
        for (int32_t i = 0; i < flow->stage_count; ++i) {
            FlowSlot* slot = &flow->slots[i];
            if (slot->thread == nullptr) continue;
            if (slot_ended(slot)) {
                T_CloseThreadHandle(slot->thread);
                slot->thread = nullptr;
                deadline = monotonic_ms() + kCloseMs;
            } else {
                live = true;
            }
        }
        if (!live) break;
        if (monotonic_ms() >= deadline) {
            T_SetLastError(17913, nullptr, nullptr, 0);
            if (detail != nullptr) *detail = 1;
            return 0;
        }
        raise_resume(flow);
        wait_acknowledge(flow);
    }
    // Every worker has ended its work: wait, within the deadline, until none holds a share.
    while (__atomic_load_n(&flow->references, __ATOMIC_ACQUIRE) > 1 && monotonic_ms() < deadline)
        plat::sleep_ms(1);
    bool failed = false;
    for (int32_t i = 0; i < flow->stage_count; ++i)
        failed = failed || flow->slots[i].error_state == kFlowFailed;
    if (detail != nullptr) *detail = failed ? -1 : 0;
    drop_reference(flow);
    return 1;
}

}  // namespace
}  // namespace kit

using namespace kit;

extern "C" {

QAV_API tagHTTFLOW* T_CreateThreadFlow(int32_t stages, PFN_ThreadCallback thread_callback,
                                       void* callback_argument, const char* file, int32_t line) {
    const char* traced = given_file(file);
    if (stages <= 1) {
        T_SetLastMarkError(QAV_ERR_ARGUMENT_EX, 47, traced, traced != nullptr ? line : 0);
        return nullptr;
    }
    const uint64_t count = static_cast<uint64_t>(stages);
    const uint64_t size = sizeof(tagHTTFLOW) + count * sizeof(FlowStage) + count * sizeof(FlowSlot);
    auto* flow = static_cast<tagHTTFLOW*>(traced != nullptr ? T_MemTraceAlloc(size, 1, traced, line)
                                                            : T_MemAlloc(size, 1));
    if (flow == nullptr) return nullptr;
    flow->thread_routine_id = -1;
    flow->process_routine_id = -1;
    flow->callback = thread_callback;
    flow->callback_argument = callback_argument;
    flow->stage_count = stages;
    flow->stages = reinterpret_cast<FlowStage*>(flow + 1);
    flow->slots = reinterpret_cast<FlowSlot*>(flow->stages + count);
    flow->references = 1;
    bool made =
        T_CreateCritMutex(&flow->control_mutex, 1) != 0 && T_CreateCritEvent(&flow->resume_event, 0) != 0 &&
        T_CreateCritMutex(&flow->entry_mutex, 1) != 0 &&
        T_CreateCritEvent(&flow->acknowledge_event, 0) != 0 && T_CreateCritMutex(&flow->state_mutex, 1) != 0;
    for (int32_t s = 0; s < stages && made; ++s) made = T_CreateCritMutex(&flow->stages[s].mutex, 1) != 0;
    if (!made) {
        close_records(flow);
        T_MemFree(flow);
        return nullptr;
    }
    for (int32_t i = 0; i < stages; ++i) {
        flow->slots[i].start = FlowStart{i, flow};
        flow->slots[i].current_stage = -1;
    }
    return flow;
}

QAV_API void T_CustomThreadFlow(tagHTTFLOW* flow, int32_t thread_routine_id, int32_t process_routine_id,
                                tagHTTPOOL* pool) {
    if (flow == nullptr || flow->slots[0].thread != nullptr) return;
    if (thread_routine_id == 0) thread_routine_id = static_cast<int32_t>(T_GetCurrentThreadID());
    if (thread_routine_id != -1) flow->thread_routine_id = thread_routine_id;
    if (process_routine_id == 0) process_routine_id = static_cast<int32_t>(T_GetCurrentProcessID());
    if (process_routine_id != -1) flow->process_routine_id = process_routine_id;
    flow->pool = pool;
}

QAV_API int T_StartThreadFlow(tagHTTFLOW* flow, PFN_FlowStage stage_function, void* context,
                              PFN_FlowIdle idle_callback) {
    if (flow == nullptr || stage_function == nullptr) {
        KIT_MARK_ERROR(QAV_ERR_ARGUMENT_EX, 48);
        return 0;
    }
    return start_flow(flow, stage_function, context, idle_callback);
}

QAV_API int T_PauseThreadFlow(tagHTTFLOW* flow, int no_wait, int stop, int32_t* error) {
    if (error != nullptr) *error = 0;
    if (flow == nullptr) {
        KIT_MARK_ERROR(QAV_ERR_ARGUMENT_EX, 49);
        return 0;
    }
    return pause_flow(flow, no_wait, stop, error);
}

QAV_API uint32_t T_CheckThreadFlow(tagHTTFLOW* flow, int32_t stage, int32_t* stages, int32_t* idle,
                                   int32_t* error) {
    if (stages != nullptr) *stages = flow != nullptr ? flow->stage_count : 0;
    if (idle != nullptr) *idle = 0;
    if (error != nullptr) *error = 0;
    if (flow == nullptr) return 0;
    if (idle != nullptr)
        *idle = relaxed_load(flow->pause_request) != 0 || parked(flow) ||
                        __atomic_load_n(&flow->stage_function, __ATOMIC_ACQUIRE) == nullptr
                    ? 1
                    : 0;
    if (error != nullptr) {
        const FlowSlot* failed = first_error(flow);
        if (failed != nullptr) {
            carry_raise(&failed->error);
            *error = failed->error_state;
        }
    }
    if (stage < 0 || stage >= flow->stage_count) return 0;
    return relaxed_load(flow->stages[stage].calls);
}

QAV_API int T_CloseThreadFlow(tagHTTFLOW* flow, int terminate, int32_t* detail) {
    if (flow == nullptr) {
        if (detail != nullptr) *detail = 0;
        return 1;
    }
    return close_flow(flow, terminate, detail);
}

}  // extern "C"
