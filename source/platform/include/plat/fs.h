// Files by handle at the operating-system boundary. Paths given here are native paths.
#pragma once

#include <cstdint>

namespace plat {

enum class Access { Read, ReadWrite };
enum class Disp { CreateAlways, OpenExisting, OpenAlways, CreateNew };

struct File {
    int fd = -1;
};

// Opens a file (never a directory, which fails with 5). Kernel-role: failure sets the last-error
// (2 missing file, 3 missing directory, 5 denied) and returns false.
bool file_open(const char* path, Access access, Disp disp, File* out);
bool file_close(File* file);

}  // namespace plat
