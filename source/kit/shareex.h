// Shared-memory registry internals used by the token service.
#pragma once

#include <cstdint>

namespace kit {

// Bytes of a share directory path with its trailing separator and terminator.
inline constexpr unsigned kShareDirBytes = 260;
// The share directory (SHARE_MEMORY_PATH, else the temporary directory) with a trailing
// separator, into dir (kShareDirBytes bytes); false with the error recorded.
bool share_directory(char* dir);

// Starts the process's registry rooted at the directory page root_key (create: makes that page
// afresh). 1, or 0 with the error recorded.
int share_registry_start(uint32_t root_key, bool create);
// Unmaps every directory page and segment of the process and forgets the registry; with remove,
// also deletes the directory pages' files (following the chain from the root when none is
// mapped).
void share_registry_stop(uint32_t root_key, bool remove);

}  // namespace kit
