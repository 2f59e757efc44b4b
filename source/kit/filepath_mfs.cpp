// The memory file system seen from the file handle, while the library is built without one:
// it never runs, so no handle or delete ever reaches the functions below them. They fail the way
// a stopped memory file system does.
#include "filepath_mfs.h"

#include "kit_error.h"

KIT_MODULE("filepath")

namespace kit::mfs {

namespace {
// Memory file system code for "not started".
constexpr uint32_t kNotRunning = 19801;

tagMFSFILE* not_running(uint32_t* code) {
    KIT_SET_ERROR(kNotRunning, nullptr);
    *code = kNotRunning;
    return nullptr;
}
}  // namespace

bool active() { return false; }

tagMFSFILE* create(const char*, uint32_t* code) { return not_running(code); }
tagMFSFILE* open(const char*, bool, uint32_t* code) { return not_running(code); }
tagMFSFILE* append(const char*, uint32_t* code) { return not_running(code); }
uint32_t read(tagMFSFILE*, void*, uint32_t) { return 0; }
uint32_t write(tagMFSFILE*, const void*, uint32_t) { return 0; }
bool seek(tagMFSFILE*, uint64_t) { return false; }
bool seek_back(tagMFSFILE*, uint64_t) { return false; }
bool seek_end(tagMFSFILE*) { return false; }
bool offset(tagMFSFILE*, uint64_t*) { return false; }
bool truncate(tagMFSFILE*, uint64_t, int32_t) { return false; }
int32_t end_of_file(tagMFSFILE*) { return 1; }
int32_t file_error(tagMFSFILE*) { return 1; }
int32_t close(tagMFSFILE*) { return 0; }
int32_t remove(const char*) { return 0; }

}  // namespace kit::mfs
