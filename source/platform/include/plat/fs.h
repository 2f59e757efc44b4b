// Files, directories and volumes at the operating-system boundary.
//
// Paths given to these functions are native paths, produced from the toolkit's path texts by
// to_native(). Every function is kernel-role: a failure returns false (or null), stores a system
// code in the thread's last-error slot and clears errno.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

enum class Access { Read, ReadWrite };
enum class Disp { CreateAlways, OpenExisting, OpenAlways, CreateNew };
// Access-pattern hints of an open; Temporary is random access (the temporary attribute has no
// counterpart here).
enum class Hint { Normal, Random, Sequential, Temporary };
enum class Whence { Begin, Current, End };

struct File {
    int fd = -1;
    // A regular file: transfers name their offset and the file's own position is not used. A
    // stream (pipe, terminal, device) transfers at its current point.
    bool positional = false;
};

// ---- path texts at the boundary ----

// The separator the library adds to the paths it builds.
inline constexpr char kPreferredSep = '/';
// Names that differ only in case are different files.
inline constexpr bool kCaseSensitiveNames = true;
// Longest native path the system accepts (with its NUL).
size_t native_path_max();

// The byte length of the character at p in charset (at least 1, never beyond left bytes).
using CharStep = uint32_t (*)(const char* p, size_t left, uint32_t charset);

// Converts a path text (either separator, drive prefixes and network names recognised) into a
// native path in out (cap bytes with the NUL), stepping over characters with step so that a
// separator byte inside a double-byte character is never taken for one. Refuses a drive prefix
// with 3, a network name (two leading separators and a name) with 53, the \\?\ and \\.\ forms with
// 123, and a result that does not fit with 206. The empty text stays empty.
bool to_native(const char* path, char* out, size_t cap, CharStep step, uint32_t charset);

// ---- files by handle ----

// Opens a file (never a directory, which fails with 5). Failure codes 2 missing file, 3 missing
// directory, 5 denied.
bool file_open(const char* path, Access access, Disp disp, File* out);
bool file_open(const char* path, Access access, Disp disp, Hint hint, File* out);
// Never retried: the descriptor is released whatever close reports.
bool file_close(File* file);
// One transfer of at most n bytes (a short count at the end of the file is not a failure), at
// the file's own position.
bool file_read(File* file, void* dst, size_t n, size_t* done);
bool file_write(File* file, const void* src, size_t n, size_t* done);
// The same at offset for a positional file (offsets of 2^63 and above fail with 131); a stream
// ignores offset. Never cancellation points.
bool file_read_at(File* file, uint64_t offset, void* dst, size_t n, size_t* done);
bool file_write_at(File* file, uint64_t offset, const void* src, size_t n, size_t* done);
// Positions: offsets of 2^63 and above are refused with 131.
bool file_seek(File* file, uint64_t offset, Whence whence, uint64_t* position);
bool file_position(File* file, uint64_t* position);
// Cuts or extends the file at its current position, or at size.
bool file_set_end(File* file);
bool file_set_size(File* file, uint64_t size);
bool file_flush(File* file);
// The file's length in bytes (of an open file: what its descriptor sees).
bool file_size(File* file, uint64_t* size);

// ---- names ----

enum class Kind { Missing, Directory, Regular, CharDevice, Fifo, Other };

struct FileInfo {
    Kind kind = Kind::Missing;
    bool read_only = false;  // the owner may not write
    bool owner_exec = false;
    bool symlink = false;     // the name itself is a symbolic link (lstat only)
    uint64_t size = 0;        // 0 for directories
    uint64_t birth_time = 0;  // Unix seconds; 0 when the file system does not keep it
    uint64_t modify_time = 0;
    uint64_t access_time = 0;
    uint32_t device = 0;  // a 32-bit encoding of the volume
    uint64_t device_full = 0;
    uint64_t inode = 0;
    uint64_t links = 0;
};

// Status by name, following a final symbolic link (follow) or not.
bool file_info(const char* path, FileInfo* info, bool follow = true);
// Removes a file (a directory fails with 5, a missing name with 2 or 3).
bool remove_file(const char* path);
bool make_dir(const char* path);
bool remove_dir(const char* path);
bool change_dir(const char* path);
// The current directory into out (size bytes with the NUL); a longer one fails with 206.
bool current_dir(char* out, size_t size);
// Lexical full path: the current directory joined with path, "." and ".." resolved without
// looking at the disk, separators made single; a trailing separator is kept.
bool full_path(const char* path, char* out, size_t size);

// ---- directories ----

struct DirScan;
struct DirEntry {
    const char* name = nullptr;  // valid until the next dir_next or dir_close
    bool is_dir = false;         // a symbolic link is never a directory here
};
// Opens a directory for a scan; null on failure. With follow false a final symbolic link is
// refused as no directory (267) instead of being entered.
DirScan* dir_open(const char* path, bool follow = true);
// The next entry ("." and ".." included); false at the end (last-error 0) or on failure.
bool dir_next(DirScan* scan, DirEntry* entry);
void dir_close(DirScan* scan);

// ---- volumes ----

struct Volume {
    const char* root = nullptr;     // mount point
    const char* fs_type = nullptr;  // file system name
    bool readable = false;
    bool writable = false;
};
// Calls visit for every local disk volume (the root first, each volume once); visit returns
// false to stop. Fails when the mount table cannot be read.
bool list_volumes(bool (*visit)(const Volume& volume, void* data), void* data);

struct Space {
    uint64_t free_units = 0;  // available to unprivileged callers
    uint64_t total_units = 0;
    uint64_t unit_bytes = 0;
};
// Space of the volume holding path (its nearest existing ancestor).
bool volume_space(const char* path, Space* space);

}  // namespace plat
