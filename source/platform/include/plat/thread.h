// Threads: creation that hands back the new thread's id, an "ended" latch with timed waits,
// termination by cancellation, and the scopes that say where cancellation may act.
//
// Cancellation policy: library code runs with cancellation disabled. A thread started here runs
// its procedures with cancellation disabled; the library enables it (CallerCodeScope) only while
// caller code runs, so a termination acts only at a cancellation point of caller code (or of a
// designated wait) and never while a library lock is held. A cancelled thread runs its finish
// procedure exactly once, from the thread itself, as a normally ending thread does; only then does
// its latch report it ended. Code that never reaches a cancellation point keeps running.
#pragma once

#include <cstdint>

namespace plat {

struct Thread;

inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

struct ThreadProcs {
    // The thread's work; its context stays valid until finish() has started.
    void (*run)(void* context);
    // Runs once when the thread ends: after run() returned (cancelled false) or in place of the
    // rest of run() when the thread was cancelled or exited inside it (cancelled true).
    void (*finish)(void* context, bool cancelled);
};

// True while the process has only ever run one thread (no thread has been started in it), as far
// as the C runtime knows; false when it cannot tell. Only the one thread can start a second, so
// an answer of true stays true until that thread itself starts one: a lock whose holder would
// start no thread inside it may then be left alone.
bool only_thread();

// Starts a thread on procs with the default stack size and waits until it has published its
// kernel id. Kernel-role: false with the last-error set (8 when the system lacks resources).
bool thread_create(const ThreadProcs& procs, void* context, Thread** thread, uint32_t* id);
uint32_t thread_id_of(const Thread* thread);
// Asks the thread to end at its next cancellation point. Only valid until thread_close.
bool thread_cancel(Thread* thread);
// True once the thread has ended (its finish procedure has returned). Waits up to milliseconds
// (kWaitForever: no limit); the wait itself is not a cancellation point.
bool thread_wait(Thread* thread, uint32_t milliseconds);
// The owner gives the thread up; its system resources go once the thread has ended as well. A
// thread may close its own handle.
void thread_close(Thread* thread);

// Tells the processor that the caller spins waiting for another thread.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

// Enables cancellation for caller code that the library calls; restores the previous state.
class CallerCodeScope {
  public:
    CallerCodeScope();
    ~CallerCodeScope();
    CallerCodeScope(const CallerCodeScope&) = delete;
    CallerCodeScope& operator=(const CallerCodeScope&) = delete;

  private:
    int previous_;
};

// Runs call(context) as caller code, with cancellation enabled as by CallerCodeScope; a
// termination asked for while it ran acts before this returns. Returns false when the call ended
// by raising an exception, which is caught here. When the thread is cancelled or exits inside the
// call, unwinding(unwinding_context) runs (if given) before the thread goes on ending: the place
// where the caller of the call lets go of what the ending thread will no longer release.
bool call_caller_code(void (*call)(void* context), void* context, void (*unwinding)(void* context),
                      void* unwinding_context);

// Disables cancellation for library code that may be reached from caller code.
class NoCancelScope {
  public:
    NoCancelScope();
    ~NoCancelScope();
    NoCancelScope(const NoCancelScope&) = delete;
    NoCancelScope& operator=(const NoCancelScope&) = delete;

  private:
    int previous_;
};

}  // namespace plat
