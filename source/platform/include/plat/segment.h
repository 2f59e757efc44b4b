// Shared segment files: a file mapped by every process that opens it, so that its contents are
// shared memory that outlives the processes. Paths are native.
//
// A process that has a segment mapped keeps the file open with a shared lock on a byte far past
// any data (the liveness lock). "Some process maps the file" means such a lock exists; the kernel
// drops it when the process ends, so a crashed mapper never keeps a segment in use. Removing a
// file fails with 32 (sharing violation) while any process maps it, and so does creating over it.
#pragma once

#include <cstdint>

namespace plat {

struct Segment;

// Whether some process (this one included) maps the file; false with 2 when it does not exist.
bool segment_in_use(const char* path, bool* in_use);
// Creates the file (replacing a file nobody maps) with size zero bytes, mapped read-write; null
// with 32 when another process maps the file, else the system code.
Segment* segment_create(const char* path, uint32_t size);
// Opens and maps an existing file whole; *size receives its length (the caller checks it against
// what it expects before reading anything). Null with 2 when it is missing, 1392 when it is empty.
Segment* segment_open(const char* path, uint64_t* size);
// The mapped bytes and their count.
void* segment_view(const Segment* segment);
uint64_t segment_size(const Segment* segment);
// Grows the file to size bytes (the new bytes read as zero) and maps it again: the view moves.
bool segment_grow(Segment* segment, uint32_t size);
// Maps the file again at its current length (after another process grew it).
bool segment_remap(Segment* segment);
// Unmaps the view and lets go of the file.
void segment_close(Segment* segment);
// Deletes the file; 32 while any process maps it, 2 when it does not exist.
bool segment_remove(const char* path);

}  // namespace plat
