// Thread records and identities: the parts that library start-up and thread end call.
#pragma once

namespace kit {
// Creates the process-wide mutex of the thread records (one-time initialisation).
void routine_create_record_mutex();
}  // namespace kit
