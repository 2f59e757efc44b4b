// Status of a name through statx: kind, owner permissions, size, the three times (birth time where
// the file system keeps it), volume, inode and link count.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "plat/error.h"
#include "plat/fs.h"

namespace plat {

// With follow false a final symbolic link is described itself, not its target. On failure *info is
// reset first, so no fields of an earlier call survive.
bool file_info(const char* path, FileInfo* info, bool follow) {
    struct statx sx;
    const int flags = AT_STATX_SYNC_AS_STAT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
    if (statx(AT_FDCWD, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        *info = FileInfo{};
        return fail_errno(ErrContext::NameLookup, path);
    }
    const uint32_t type = sx.stx_mode & S_IFMT;
    info->kind = type == S_IFDIR   ? Kind::Directory
                 : type == S_IFREG ? Kind::Regular
                 : type == S_IFCHR ? Kind::CharDevice
                 : type == S_IFIFO ? Kind::Fifo
                                   : Kind::Other;
    // Set only when follow is false, since a followed link reports its target's type; kind is then
    // Other.
    info->symlink = type == S_IFLNK;
    info->read_only = (sx.stx_mode & S_IWUSR) == 0;
    info->owner_exec = (sx.stx_mode & S_IXUSR) != 0;
    info->size = info->kind == Kind::Directory ? 0 : sx.stx_size;
    // The mask tells whether the file system supplied a birth time; without that bit the field
    // means nothing. 0 stands for unknown, and also for times at or before the epoch.
    info->birth_time = (sx.stx_mask & STATX_BTIME) != 0 && sx.stx_btime.tv_sec > 0
                           ? static_cast<uint64_t>(sx.stx_btime.tv_sec)
                           : 0;
    info->modify_time = sx.stx_mtime.tv_sec > 0 ? static_cast<uint64_t>(sx.stx_mtime.tv_sec) : 0;
    info->access_time = sx.stx_atime.tv_sec > 0 ? static_cast<uint64_t>(sx.stx_atime.tv_sec) : 0;
    // Major 8, minor 1 gives 0x800001 here; device_full keeps both numbers whole.
    info->device = (sx.stx_dev_major << 20) | (sx.stx_dev_minor & 0xFFFFF);
    info->device_full = (static_cast<uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    info->inode = sx.stx_ino;
    info->links = sx.stx_nlink;
    errno = 0;
    return true;
}

}  // namespace plat
