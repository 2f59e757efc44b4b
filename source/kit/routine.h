// Thread records and identities: the parts that library start-up and thread end call.
#pragma once

#include <cstdint>

#include "qavkit.h"

namespace kit {
// The record of the calling thread when T_CreateNewThread started it, else null.
tagHTTHREAD* routine_current_record();
// True once the thread of the record has really ended (no more code of any kind runs on it);
// waits up to milliseconds for that.
bool routine_wait_ended(tagHTTHREAD* record, uint32_t milliseconds);
// Creates the process-wide mutex of the thread records (one-time initialisation).
void routine_create_record_mutex();
}  // namespace kit
