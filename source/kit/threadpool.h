// What the pool, the group and the flow share: the clock of idle times, errors carried from a
// worker to the thread that collects its results, and caller code run under the cancellation
// policy.
#pragma once

#include <cstdint>

#include "qavkit.h"

namespace kit {

// Fields that one thread writes under its lock and another reads without it.
template <typename T>
inline T relaxed_load(const T& field) {
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}
template <typename T, typename V>
inline void relaxed_store(T& field, V value) {
    __atomic_store_n(&field, static_cast<T>(value), __ATOMIC_RELAXED);
}

// A file of a caller's source given for traced allocation and error locations (null or empty: none).
inline const char* given_file(const char* file) {
    return file != nullptr && file[0] != '\0' ? file : nullptr;
}

// A worker that has just become idle looks out for its next command for a moment before it
// sleeps (a hand-over to it then needs no wake-up): spins while command and closing are 0.
void spin_for_command(const uint32_t& command, const int32_t& closing);

// Seconds and milliseconds on the monotonic clock (idle times, deadlines).
int64_t monotonic_seconds();
uint64_t monotonic_ms();

// Sends a critical event with its mutex held; the mutex is released also when the send fails.
void send_event(tagCRITEVENT* event, tagCRITMUTEX* mutex);

// An error captured on one thread, to be raised on another.
struct CarriedError {
    int32_t file_flag;
    int32_t core_flag;
    uint32_t code;
    char prompt[QAV_ERR_PROMPT_SIZE];
};

// Takes the calling thread's current error (code, prompt and kind).
void carry_capture(CarriedError* error);
// Raises the error on the calling thread by its kind, without a location.
void carry_raise(const CarriedError* error);
void carry_clear(CarriedError* error);

// Runs call(context) as caller code: cancellation enabled, exceptions caught. Returns false when
// it raised an exception. When the thread is terminated inside it, unwinding(unwinding_context)
// runs before the thread ends.
bool run_caller_code(void (*call)(void*), void* context, void (*unwinding)(void*), void* unwinding_context);

// Calls a worker's thread callback (starting 1 or 0) as caller code, storing what it returned;
// false when it raised an exception.
bool run_thread_callback(PFN_ThreadCallback callback, void* argument, int starting, int* result,
                         void (*unwinding)(void*), void* unwinding_context);

// The thread of a worker still runs (it was not terminated and has not ended).
inline bool thread_alive(tagHTTHREAD* thread) { return T_CheckThreadActive(thread) != 0; }
// The thread no longer runs and has really ended: its slot may take another worker.
bool thread_gone(tagHTTHREAD* thread);

}  // namespace kit
