// Calls of caller code that catch its exceptions and see the thread's cancellation go past.
//
// This file is built with exceptions enabled (the rest of the library is not): a cancellation or
// a thread exit unwinds as a forced unwind, which must be rethrown, and any other exception ends
// the call as a failure of the caller code.
#include <cxxabi.h>
#include <pthread.h>

#include "plat/thread.h"

namespace plat {

// Not instrumented by the address checker: it would reset its view of the stack on the rethrow of
// a cancellation, which some of its versions cannot do inside a thread that is being cancelled.
__attribute__((no_sanitize("address"))) bool call_caller_code(void (*call)(void*), void* context,
                                                              void (*unwinding)(void*),
                                                              void* unwinding_context) {
    CallerCodeScope caller_code;
    try {
        call(context);
        pthread_testcancel();
    } catch (...) {
        // A cancellation or an exit unwinds with no exception object of a type: it must go on.
        if (abi::__cxa_current_exception_type() == nullptr) {
            int ignored;
            pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &ignored);
            if (unwinding != nullptr) unwinding(unwinding_context);
            throw;
        }
        return false;
    }
    return true;
}

}  // namespace plat
