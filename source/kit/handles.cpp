// The companions that close and wait on the handles the library gives out (process handles and
// named objects), standing in for the system calls that callers use for them elsewhere.
#include "kit_error.h"
#include "plat/handle.h"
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

}  // extern "C"
