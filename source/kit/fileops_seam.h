// Whole-file operations that the URL and plug-in modules need from the file operations module.
//
// Until that module's exported calls (deleting, copying by hand, temporary names) are built into
// the library, these internal forms stand in for them with the same results and error codes;
// the change that brings them turns each function here into the one exported call named beside
// it and removes fileops_seam.cpp.
#pragma once

#include <cstdint>

namespace kit::seam {

// T_DeleteFile(path): 1 also for a null, empty or missing path; a directory records 17045.
int32_t delete_file(const char* path);
// T_CopyFile(from, to, 0, 1): a copy by hand into a new or emptied to; a failure deletes to.
int32_t copy_file_by_hand(const char* from, const char* to);
// T_MakeTempFileNameEx(out, size, suffix, nullptr) (suffix may be null): a name that does not
// exist yet in the temporary directory, written to out; on failure out is emptied.
int32_t make_temp_name(char* out, int32_t size, const char* suffix);

}  // namespace kit::seam
