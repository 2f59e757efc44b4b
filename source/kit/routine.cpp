// Threads with shared, reference-counted records, and the two per-thread identities.
//
// A thread record belongs to the thread itself and to every holder of its handle; the last one to
// let go frees it, so a record outlives its thread for as long as someone holds it. One mutex
// guards every record's references and running flag and the creation of threads. Termination
// asks the thread to end at its next cancellation point (caller code only); the thread itself
// then drops its reference, so a record is never freed under a thread that still runs.
//
// A thread may carry a thread routine id and a process routine id (the logical process it works
// for); a new thread inherits its creator's process routine id. Each identity has a process-wide
// word: its content is what a thread without a value of its own reads, 0 until the identity is
// first set and -1 (not set) afterwards.
//
// It also answers process questions from the system: ids, liveness, the program of a process,
// and runs shell commands.
#include "routine.h"

#include <cstring>

#include "kit_error.h"
#include "plat/proc.h"
#include "plat/sys.h"
#include "plat/thread.h"
#include "qavkit.h"

KIT_MODULE("routine")

struct alignas(16) tagHTTHREAD {
    PFN_ThreadRoutine routine;
    int32_t running;     // 1 from creation until the routine returns or the thread is terminated
    int32_t terminated;  // set by T_TerminateThread: the routine's result is not kept
    uint16_t exit_code;  // the routine's result
    uint16_t result;     // written by the thread before its end
    uint32_t process_routine_id;
    void* argument;  // the copy after the record, or null
    plat::Thread* thread;
    int64_t references;
    // The copy of the caller's argument block follows the record.
};

namespace kit {
namespace {

constexpr uint32_t kUnchanged = 0xFFFFFFFFu;
constexpr uint64_t kNotSet = ~uint64_t{0};

// ---- The thread-record mutex ----

tagCRITMUTEX g_records{};

void hold_records() { T_HoldCritMutex(&g_records); }
void release_records() { T_ReleaseCritMutex(&g_records); }

// ---- Identities ----

// The process-wide words of the two identities (the value a thread without its own reads).
uint64_t g_thread_routine_word = 0;
uint64_t g_process_routine_word = 0;

// A thread's own values are its thread-local instances keyed by the words.
bool identity_read(uint64_t* word, uint64_t* value) { return T_GetTLSInst(word, value) != 0; }
bool identity_store(uint64_t* word, uint64_t value) { return T_SetTLSInst(word, value, nullptr) != 0; }
void identity_remove(uint64_t* word) { T_FreeTLSInst(word, nullptr); }

// Applies one argument of T_SetThreadRoutineID: -1 keeps, 0 removes, any other value is stored.
bool set_identity(uint64_t* word, uint32_t value) {
    if (value == kUnchanged) return true;
    if (value == 0 && __atomic_load_n(word, __ATOMIC_RELAXED) != 0) {
        identity_remove(word);
        return true;
    }
    // A first 0 of an identity that was never used is stored as a value.
    if (!identity_store(word, value)) return false;
    __atomic_store_n(word, kNotSet, __ATOMIC_RELAXED);
    return true;
}

// ---- Records ----

void free_record(tagHTTHREAD* record) {
    plat::thread_close(record->thread);
    T_MemFree(record);
}

// Drops one reference; the last one frees the record.
void drop_reference(tagHTTHREAD* record) {
    hold_records();
    const bool last = --record->references == 0;
    release_records();
    if (last) free_record(record);
}

thread_local tagHTTHREAD* t_current_record = nullptr;

void run_routine(void* context) {
    auto* record = static_cast<tagHTTHREAD*>(context);
    t_current_record = record;
    T_SetThreadRoutineID(kUnchanged, record->process_routine_id);
    uint16_t result;
    {
        plat::CallerCodeScope caller_code;
        result = record->routine(record->argument);
    }
    record->result = result;
}

void end_routine(void* context, bool cancelled) {
    auto* record = static_cast<tagHTTHREAD*>(context);
    hold_records();
    if (record->terminated == 0) {
        if (!cancelled) record->exit_code = record->result;
        __atomic_store_n(&record->running, 0, __ATOMIC_RELEASE);
    }
    const bool last = --record->references == 0;
    release_records();
    if (last) free_record(record);
    T_FreeThreadResource();
}

constexpr plat::ThreadProcs kThreadProcs{run_routine, end_routine};

// The base name of a program path without its extension (a leading dot is part of the name).
void program_name(const char* path, char* out, uint32_t size) {
    const char* name = std::strrchr(path, '/');
    name = name != nullptr ? name + 1 : path;
    size_t length = std::strlen(name);
    const char* dot = std::strrchr(name, '.');
    if (dot != nullptr && dot != name) length = static_cast<size_t>(dot - name);
    if (length > size - 1) length = size - 1;
    std::memcpy(out, name, length);
    out[length] = '\0';
}

}  // namespace

tagHTTHREAD* routine_current_record() { return t_current_record; }

bool routine_wait_ended(tagHTTHREAD* record, uint32_t milliseconds) {
    return plat::thread_wait(record->thread, milliseconds);
}

void routine_create_record_mutex() { T_CreateCritMutex(&g_records, 1); }

}  // namespace kit

extern "C" {

QAV_API uint32_t T_CreateNewThread(PFN_ThreadRoutine routine, void* argument, int32_t size,
                                   tagHTTHREAD** handle) {
    if (routine == nullptr) {
        KIT_BARE_MARK_ERROR(17496, 30);
        return 0;
    }
    if (size < 0 || argument == nullptr) size = 0;
    auto* record =
        static_cast<tagHTTHREAD*>(T_MemAlloc(sizeof(tagHTTHREAD) + static_cast<uint64_t>(size), 1));
    if (record == nullptr) return 0;
    record->routine = routine;
    record->references = 2;
    record->running = 1;
    if (size > 0) {
        record->argument = record + 1;
        std::memcpy(record->argument, argument, static_cast<size_t>(size));
    }
    if (T_GetThreadRoutineID(nullptr, &record->process_routine_id) == 0) {
        T_MemFree(record);
        return 0;
    }

    uint32_t id = 0;
    kit::hold_records();
    const bool started = plat::thread_create(kit::kThreadProcs, record, &record->thread, &id);
    kit::release_records();
    if (!started) {
        KIT_CAPTURE_ERROR(17423, nullptr);
        T_MemFree(record);
        return 0;
    }
    if (handle != nullptr)
        *handle = record;
    else
        T_CloseThreadHandle(record);
    return id;
}

QAV_API int T_TerminateThread(tagHTTHREAD* handle) {
    if (handle == nullptr) return 0;
    kit::hold_records();
    if (handle->running == 0) {
        kit::release_records();
        return 0;
    }
    if (!plat::thread_cancel(handle->thread)) {
        kit::release_records();
        KIT_CAPTURE_ERROR(0, nullptr);
        return -1;
    }
    // The thread drops its own reference when it has really ended.
    handle->terminated = 1;
    __atomic_store_n(&handle->running, 0, __ATOMIC_RELEASE);
    kit::release_records();
    return 1;
}

QAV_API int32_t T_CheckThreadActive(tagHTTHREAD* handle) {
    return handle != nullptr ? __atomic_load_n(&handle->running, __ATOMIC_ACQUIRE) : 0;
}

QAV_API void T_QuoteThreadHandle(tagHTTHREAD* handle, tagHTTHREAD** out) {
    if (out == nullptr) return;
    if (handle != nullptr) {
        kit::hold_records();
        ++handle->references;
        kit::release_records();
    }
    *out = handle;
}

QAV_API void T_CloseThreadHandle(tagHTTHREAD* handle) {
    if (handle != nullptr) kit::drop_reference(handle);
}

QAV_API int T_CleanDefunctThread(tagHTTHREAD* handle, uint16_t* exit_code) {
    if (handle == nullptr) return 1;
    if (__atomic_load_n(&handle->running, __ATOMIC_ACQUIRE) != 0) return 0;
    if (exit_code != nullptr) {
        kit::hold_records();
        *exit_code = handle->exit_code;
        kit::release_records();
    }
    T_CloseThreadHandle(handle);
    return 1;
}

QAV_API int T_SetThreadStackSize(uint32_t size) {
    (void)size;  // threads get the system's default stack
    return 0;
}

QAV_API uint32_t T_GetCurrentProcessID(void) { return plat::process_id(); }

QAV_API uint32_t T_GetThreadProcessID(void) { return plat::process_id(); }

QAV_API uint32_t T_GetCurrentThreadID(void) { return plat::thread_id(); }

QAV_API int T_GetThreadRoutineID(uint32_t* thread_routine_id, uint32_t* process_routine_id) {
    uint64_t value = 0;
    if (thread_routine_id != nullptr) {
        if (!kit::identity_read(&kit::g_thread_routine_word, &value)) return 0;
        *thread_routine_id = value == kit::kNotSet ? 0 : static_cast<uint32_t>(value);
    }
    if (process_routine_id != nullptr) {
        if (!kit::identity_read(&kit::g_process_routine_word, &value)) return 0;
        *process_routine_id =
            value == kit::kNotSet || value == 0 ? plat::process_id() : static_cast<uint32_t>(value);
    }
    return 1;
}

QAV_API int T_SetThreadRoutineID(uint32_t thread_routine_id, uint32_t process_routine_id) {
    if (!kit::set_identity(&kit::g_thread_routine_word, thread_routine_id)) return 0;
    if (process_routine_id == plat::process_id()) return 1;
    return kit::set_identity(&kit::g_process_routine_word, process_routine_id) ? 1 : 0;
}

QAV_API int T_CheckProcessActive(uint32_t process_id) {
    if (process_id == 0) return 0;
    if (process_id == plat::process_id()) return 1;
    switch (plat::process_state(process_id)) {
        case plat::ProcessState::Missing:
        case plat::ProcessState::Ended: return 0;
        case plat::ProcessState::Unknown: T_ClearSystemError(); return 1;
        case plat::ProcessState::Running: return 1;
    }
    return 0;
}

QAV_API void T_GetProcessProgram(uint32_t process_id, char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return;
    buffer[0] = '\0';
    if (size == 1) return;
    char path[4096];
    if (plat::process_program_path(process_id, path, sizeof path)) kit::program_name(path, buffer, size);
}

QAV_API int T_RunShellCommand(const char* command) { return plat::run_shell_command(command); }

}  // extern "C"
