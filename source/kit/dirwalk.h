// Path rules shared by the directory module and the file modules.
//
// Every scan of a path text moves by characters of the path charset through path_step, the one
// place where these modules take the character step; the native form of a path is built by
// native_path, the one conversion before a system call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plat/fs.h"
#include "strchar.h"

namespace kit {

// Size of the library's fixed path buffers; paths of this many bytes or more do not fit.
constexpr size_t kPathBytes = 260;

// The byte length of the character at p (at least 1, within left bytes).
inline uint32_t path_step(const char* p, size_t left, uint32_t charset) {
    return char_step(p, left, charset);
}

// The path charset of the calling thread (T_GetPathPanCharset(0)).
uint32_t path_charset_now();

inline bool is_path_sep(char c) { return c == '\\' || c == '/'; }

// Offset just after the last separator character, or 0 (length: bytes of path, or -1 to its NUL).
size_t name_offset(const char* path, uint32_t charset);
// Length of the directory part (T_GetFileNamePathLength) in a given charset.
size_t dir_part_length(const char* path, uint32_t charset);
// Removes trailing separator characters in place (T_DeappendSubdirSymbol).
void strip_trailing_seps(char* path, uint32_t charset);

// Converts a path text to its native form in out (cap bytes); false with the system code in the
// last-error slot (3 drive, 53 network name, 123 device forms, 206 too long).
bool native_path(const char* path, char* out, size_t cap, uint32_t charset);
// The same into a buffer of the system's path limit.
struct NativePath {
    char text[4096];
    bool from(const char* path, uint32_t charset) { return native_path(path, text, sizeof text, charset); }
};

// Exact or case-blind equality of two names as the system compares them.
bool same_name(const char* a, const char* b, uint32_t charset);

// The common delete rule: a memory file when the memory file system runs (asked once per
// operation through mfs_on), else the disk file; a missing file counts as deleted. Failures
// capture 17400 with the name.
bool delete_one(const char* name, bool mfs_on, uint32_t charset);

}  // namespace kit
