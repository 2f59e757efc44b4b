// Life-cycle steps of the thread-local instance registry, run by the library's start-up code.
#pragma once

#include <cstdint>

namespace kit {
// Opens the registry (process attach); later sets and gets open it lazily too.
void tls_process_attach();
// Releases every instance of the calling thread and gives its slot back (thread end).
void tls_thread_detach();
// Closes the registry for good (process detach).
void tls_process_detach();
}  // namespace kit
