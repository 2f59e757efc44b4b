// Memory that the memory file system keeps its blocks in: a pool of pages held outside the
// address space and mapped into windows only while used, and a file mapped view by view.
//
// Both kinds are one shared memory object behind a descriptor, addressed by offset. Every function
// is kernel-role: a failure returns false (or null) with a system code in the last-error slot.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

struct MemObject {
    int fd = -1;
};

// Unit of block sizes for mapped views: the page size, at least 64 KiB, so that block arithmetic
// and view offsets stay valid on every system.
uint32_t allocation_granularity();

// ---- page pool ----

// Pages outside the address space are always available here; no privilege is needed.
inline constexpr bool kPagePoolAvailable = true;
// An anonymous pool of size bytes with no pages committed yet.
bool pool_open(uint64_t size, MemObject* pool);
// Commits size bytes at offset (8 when the system cannot supply them).
bool pool_commit(MemObject* pool, uint64_t offset, uint64_t size);
// Gives the pages back to the system; their content is lost.
void pool_decommit(MemObject* pool, uint64_t offset, uint64_t size);
void mem_close(MemObject* object);

// A window: size bytes of address space that hold nothing until pages are mapped into it.
void* window_reserve(size_t size);
// Maps the pool's pages at offset into the window, replacing what it showed before.
bool window_map(MemObject* pool, void* window, uint64_t offset, size_t size);
// Shows nothing in the window again; the address space stays reserved.
bool window_clear(void* window, size_t size);
void window_release(void* window, size_t size);

// ---- file mapping ----

// Creates (or empties) the file at the native path, makes it size bytes with its space allocated
// (so a full disk shows here, not later), and removes its name at once: the space goes back to
// the system when the object is closed, also when the process dies.
bool backing_create(const char* path, uint64_t size, MemObject* file);
// A read-write view of size bytes at offset (a multiple of the granularity).
void* view_map(MemObject* object, uint64_t offset, size_t size);
bool view_unmap(void* address, size_t size);

// ---- disk names of memory files ----

// True when the native path names an existing entry other than a directory. One lookup, and no
// failure is recorded: a name that cannot be looked up does not exist here.
bool file_name_exists(const char* path);
// Removes the file of the native path; a missing one counts as removed. Failure codes as for
// remove_file.
bool remove_file_name(const char* path);

}  // namespace plat
