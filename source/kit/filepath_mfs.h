// The seam between the buffered file handle and the memory file system.
//
// The handle and the directory operations reach memory files only through these functions. Until
// the memory file system is built into the library, filepath_mfs.cpp defines them with active()
// false, so every handle is a disk file. The memory file system then defines them over its T_MFS*
// functions in place of filepath_mfs.cpp, and nothing else in the file modules changes. Results
// follow the T_MFS* functions: failures leave their error (19801 to 19823) in the caller's record.
#pragma once

#include <cstdint>

#include "qavkit.h"

namespace kit::mfs {

// The memory file system is running (T_MFSCheckActive).
bool active();
// Memory codes on which the creators fall back to a disk file.
constexpr uint32_t kNotInStore = 19802;  // open: the name is not a memory file
constexpr uint32_t kStoreFull = 19803;   // create or append: no room for a new file

// Creators: the memory file, or null with the recorded code in *code.
tagMFSFILE* create(const char* name, uint32_t* code);
tagMFSFILE* open(const char* name, bool read_only, uint32_t* code);
tagMFSFILE* append(const char* name, uint32_t* code);  // positioned at the end

// Transfers return the bytes moved (a short read is the end of the file).
uint32_t read(tagMFSFILE* file, void* dst, uint32_t count);
uint32_t write(tagMFSFILE* file, const void* src, uint32_t count);
bool seek(tagMFSFILE* file, uint64_t offset);
bool seek_back(tagMFSFILE* file, uint64_t count);
bool seek_end(tagMFSFILE* file);
bool offset(tagMFSFILE* file, uint64_t* offset);
bool truncate(tagMFSFILE* file, uint64_t size, int32_t now);
int32_t end_of_file(tagMFSFILE* file);
int32_t file_error(tagMFSFILE* file);
int32_t close(tagMFSFILE* file);
// Deletes the memory file of that name (T_MFSDeleteFile).
int32_t remove(const char* name);

}  // namespace kit::mfs
