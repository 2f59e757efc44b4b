// The companions that close and wait on the handles the library gives out (process handles and
// named objects), standing in for the system calls that callers use for them elsewhere.
#include "kit_error.h"
#include "plat/handle.h"
#include "plat/named.h"
#include "qavkit.h"

extern "C" {

QAV_API int QavCloseHandle(void* handle) {
    kit::clear_system_error();
    return plat::handle_close(static_cast<plat::Handle*>(handle)) ? 1 : 0;
}

QAV_API uint32_t QavWaitForObject(void* handle, uint32_t milliseconds) {
    kit::clear_system_error();
    return static_cast<uint32_t>(plat::handle_wait(static_cast<plat::Handle*>(handle), milliseconds));
}

QAV_API int QavSetEvent(void* event) {
    kit::clear_system_error();
    return plat::event_set(static_cast<plat::Handle*>(event)) ? 1 : 0;
}

QAV_API int QavResetEvent(void* event) {
    kit::clear_system_error();
    return plat::event_reset(static_cast<plat::Handle*>(event)) ? 1 : 0;
}

QAV_API int QavPulseEvent(void* event) {
    kit::clear_system_error();
    return plat::event_pulse(static_cast<plat::Handle*>(event)) ? 1 : 0;
}

QAV_API int QavReleaseMutex(void* mutex) {
    kit::clear_system_error();
    return plat::mutex_release(static_cast<plat::Handle*>(mutex)) ? 1 : 0;
}

QAV_API int QavReleaseSemaphore(void* semaphore, int32_t count, int32_t* previous) {
    kit::clear_system_error();
    return plat::semaphore_release(static_cast<plat::Handle*>(semaphore), count, previous) ? 1 : 0;
}

}  // extern "C"
