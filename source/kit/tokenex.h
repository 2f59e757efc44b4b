// Token service internals used by the shared-memory registry and by library start-up.
#pragma once

#include <cstdint>

namespace kit {

// The service's directory mutex, re-entrant per thread. Without a started service the lock
// fails with 17439 "case#2" (unless a start was attempted); while the service is being wiped or
// exported it succeeds without any mutex.
bool token_directory_lock();
void token_directory_unlock();
// Closes every token the thread still has open (thread end); leaves no error behind.
void token_thread_end(uint32_t thread_id);

}  // namespace kit
