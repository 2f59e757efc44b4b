// Files by handle: open and close with the failure codes the toolkit expects.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "plat/error.h"
#include "plat/fs.h"

namespace plat {

bool file_open(const char* path, Access access, Disp disp, File* out) {
    int flags = O_CLOEXEC | (access == Access::Read ? O_RDONLY : O_RDWR);
    switch (disp) {
        case Disp::CreateAlways: flags |= O_CREAT | O_TRUNC; break;
        case Disp::OpenExisting: break;
        case Disp::OpenAlways: flags |= O_CREAT; break;
        case Disp::CreateNew: flags |= O_CREAT | O_EXCL; break;
    }
    int fd;
    do {
        fd = open(path, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fail_errno(disp == Disp::CreateNew ? ErrContext::CreateNewFile : ErrContext::NameLookup, path);
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        return fail_code(err::kAccessDenied);
    }
    out->fd = fd;
    return true;
}

bool file_close(File* file) {
    if (file->fd < 0) return fail_code(err::kInvalidHandle);
    int rc = close(file->fd);
    file->fd = -1;
    return rc == 0 ? true : fail_errno();
}

}  // namespace plat
