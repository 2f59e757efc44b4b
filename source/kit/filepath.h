// The buffered file handle as the file modules see it (line reading, profiles, cache control,
// file operations). Callers of the library see tagHTFILE as an opaque record.
//
// Invariant: the caller's position (the logical offset) is always os_offset + pending - unread,
// and at most one of pending and unread is non-zero: every read first writes out pending bytes,
// and every write first gives the read-ahead back to the file.
#pragma once

#include <cstdint>

#include "plat/fs.h"
#include "qavkit.h"

// Size of the buffer that comes with every disk handle.
constexpr uint32_t kFileBufferBytes = 4096;

struct tagHTFILE {
    char* name;                 // in the same allocation, after the record
    tagMFSFILE* mfs_file;       // the memory file, or null for a disk file
    plat::File os_handle;       // the system file of a disk handle
    unsigned char* buffer;      // write buffer or read cache; null for a memory file
    unsigned char* big_buffer;  // a larger buffer set by a cache resize (owned), else null
    uint64_t capacity;          // bytes of buffer
    uint64_t unread;            // read cache: bytes not yet delivered
    uint64_t read_index;        // read cache: index of the next byte to deliver
    uint64_t fill_offset;       // file offset at which the last cache fill started
    uint64_t seek_target;       // offset of the last seek; all ones after a seek to the end
    uint64_t os_offset;         // position of the underlying file
    uint64_t write_room;        // bytes that may still be written before the largest offset
    uint32_t pending;           // write buffer: bytes not yet written
    uint32_t line_no;           // line counter of the profile reader
    uint32_t saved_line_no;
    uint64_t saved_offset;
    uint64_t cut_offset;  // where to cut the file on close
    int32_t cut_on_close;
    int32_t end_state;    // 0 not at the end, 1 after a seek to the end, 2 a read met the end
    int32_t read_bypass;  // -1 cache off, 0 cache in use, 1 bypass for the next read only
    int32_t bypass_after_seek;
    int32_t just_sought;  // set by every seek, cleared by every transfer with the file
    int32_t auto_delete;
    int32_t read_only;
    int32_t append;
    int32_t error;  // the last operation failed
    PFN_RewriteHook rewrite_hook;
    void* rewrite_data;
    PFN_FileProgress progress_hook;
    void* progress_data;
};

namespace kit {

// The logical offset of a handle.
inline uint64_t logical_offset(const tagHTFILE* f) { return f->os_offset + f->pending - f->unread; }

// Writes out the pending bytes of the write buffer; false (error recorded) when that fails.
bool file_write_out(tagHTFILE* f);
// Reads count bytes straight from the file into dst, bypassing the cache (progress hook
// honoured); returns the bytes read and sets *ok to false on a failure (error recorded).
uint64_t file_read_direct(tagHTFILE* f, void* dst, uint64_t count, bool* ok);
// Moves the underlying file to offset, emptying the cache (pending bytes must be written out
// first); false with the error recorded.
bool file_move_to(tagHTFILE* f, uint64_t offset);

}  // namespace kit
