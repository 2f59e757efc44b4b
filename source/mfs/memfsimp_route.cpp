// The memory file system as the buffered file handle and the directory operations reach it: the
// functions of the handle's seam over the memory files.
//
// A read that stops at the end of a memory file is the end of the file here, as it is for a disk
// file: the handle then returns a short count instead of failing.
#include "filepath_mfs.h"
#include "memfs.h"
#include "qavkit.h"

namespace kit::mfs {

bool active() { return T_MFSCheckActive() != 0 && store_running(); }

// A disk file of the name goes first, so that the new file lives in memory (a disk file found
// when the record is made would keep it on disk).
tagMFSFILE* create(const char* name, uint32_t* code) {
    *code = 0;
    if (!admit_new_file(name)) {
        *code = kErrNoRoom;
        return nullptr;
    }
    if (!delete_disk_file(name)) {
        *code = T_GetLastError();
        return nullptr;
    }
    return open_file(name, kCreate | kReadWrite, false, code);
}

tagMFSFILE* open(const char* name, bool read_only, uint32_t* code) {
    return open_file(name, read_only ? kReadOnly : kReadWrite, true, code);
}

tagMFSFILE* append(const char* name, uint32_t* code) {
    return open_file(name, kAppend | kReadWrite, false, code);
}

uint32_t read(tagMFSFILE* file, void* dst, uint32_t count) {
    const uint32_t got = T_MFSReadFile(file, dst, count);
    if (got < count && read_met_end(file)) forgive_error(file);
    return got;
}

uint32_t write(tagMFSFILE* file, const void* src, uint32_t count) { return T_MFSWriteFile(file, src, count); }
bool seek(tagMFSFILE* file, uint64_t offset) { return T_MFSSeekFile(file, offset) != 0; }
bool seek_back(tagMFSFILE* file, uint64_t count) { return T_MFSSeekFileBack(file, count) != 0; }
bool seek_end(tagMFSFILE* file) { return T_MFSSeekFileEnd(file) != 0; }
bool offset(tagMFSFILE* file, uint64_t* offset) { return T_MFSGetFileOffset(file, offset) != 0; }
bool truncate(tagMFSFILE* file, uint64_t size, int32_t now) {
    return T_MFSTruncateFile(file, size, now) != 0;
}
int32_t end_of_file(tagMFSFILE* file) { return T_MFSEndOfFile(file); }
int32_t file_error(tagMFSFILE* file) { return T_MFSFileError(file); }
int32_t close(tagMFSFILE* file) { return T_MFSCloseFile(file); }
int32_t remove(const char* name) { return T_MFSDeleteFile(name); }

}  // namespace kit::mfs
