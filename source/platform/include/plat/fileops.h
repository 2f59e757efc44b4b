// Whole-file operations by name at the operating-system boundary: copies, moves, renames that
// never replace, file times, exclusive creation, the environment and console input.
//
// Paths are native paths (to_native). Kernel-role like fs.h: a failure returns false, stores a
// system code in the thread's last-error slot and clears errno.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plat/fs.h"

namespace plat {

// Copies data, permission bits and last-write time of the file from onto to, which is created or
// emptied. A source that is a directory fails with 5, a copy of a file onto itself with 32 (the
// target is then left alone). Data moves by copy_file_range while the kernel allows it, else by
// a read/write loop through scratch (scratch_bytes, from the caller). With exclusive a target that
// exists is refused (183) instead of being emptied. A copy that fails after the target was opened
// removes the target.
bool copy_file(const char* from, const char* to, void* scratch, size_t scratch_bytes, bool exclusive = false);

// Renames from to to unless to exists (183); directories too. Falls back to link and unlink (a
// directory: a check of the target and a rename) where the file system has no no-replace rename.
// A directory moved into its own subtree fails with 87.
bool rename_no_replace(const char* from, const char* to);

// The runtime-role form (the runtime library's rename): on failure errno holds the condition
// (EEXIST for an existing target, EINVAL for a directory moved into its own subtree) and the
// last-error slot is 0.
bool crt_rename_no_replace(const char* from, const char* to);

// rename_no_replace that also crosses file systems: a regular file is copied (data, permission
// bits, last-write time) through scratch and the source then removed; another kind of file fails
// with 17. When the source cannot be removed the copy is removed again.
bool move_file(const char* from, const char* to, void* scratch, size_t scratch_bytes);

// True when both names reach the same file (device and inode); false, with nothing recorded,
// when either cannot be read (b is looked at first).
bool same_file(const char* a, const char* b);

// Sets the access and modification times (Unix seconds), or both to now.
bool set_file_times(const char* path, uint64_t access_time, uint64_t modify_time);
bool set_file_times_now(const char* path);

// The same by an open file: its times, and new times for it.
bool file_times(File* file, uint64_t* access_time, uint64_t* modify_time);
bool file_set_times(File* file, uint64_t access_time, uint64_t modify_time);

// Runtime-role forms of the two above (the runtime library's set-file-times call): on failure errno
// holds the condition and the last-error slot is 0.
bool crt_set_file_times(const char* path, uint64_t access_time, uint64_t modify_time);
bool crt_set_file_times_now(const char* path);

// Creates an empty file that did not exist (O_EXCL: 80 when the name is taken) and closes it.
bool create_new_file(const char* path);

// True when path is an existing directory in which the caller may create files.
bool dir_writable(const char* path);

// Copies the value of an environment variable into out (cap bytes with the NUL); *length gets
// its length even when it does not fit (false then, with 122). False with 203 when it is unset.
bool env_value(const char* name, char* out, size_t cap, size_t* length);

// The next byte of the standard input (0 to 255), or -1 at its end or on failure.
int console_read_char();

}  // namespace plat
