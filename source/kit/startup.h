// Process-wide state owned by library start-up that other modules use.
#pragma once

#include "qavkit.h"

namespace kit {
// The library-wide critical mutex (in-process kind): created at process attach, protected at
// process end and never closed while threads may still use it. Modules that find it not created
// (state 0) create it with T_CreateCritMutex.
tagCRITMUTEX* library_mutex();
}  // namespace kit
