// The last-error slot and the errno translation: the one place where native failures become
// system codes.
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "plat/config.h"
#include "plat/error.h"

namespace plat {
namespace detail {
// __thread accepts only a constant initializer, so a thread's slot starts at 0 with no code run on
// first use.
__thread uint32_t t_last_error = 0;
}  // namespace detail
using detail::t_last_error;

namespace {
// The errno behind this thread's latest failure, or 0 when fail_code set the code directly. as_crt
// in fileops.cpp relies on that 0 to know that it must derive an errno from the code.
thread_local int t_native_errno = 0;

// ENOENT on a name: 3 when the directory that should hold it is missing, else 2.
uint32_t not_found_code(const char* path) {
    // Without a path, a separator or a parent other than the root there is no directory to check,
    // so the name itself is what is missing.
    if (path == nullptr) return err::kFileNotFound;
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr || slash == path) return err::kFileNotFound;
    char parent[4096];
    // For "/a/b/c" the slash is at offset 4, so parent becomes "/a/b".
    size_t n = static_cast<size_t>(slash - path);
    if (n >= sizeof parent) return err::kPathNotFound;
    std::memcpy(parent, path, n);
    parent[n] = '\0';
    struct stat st;
    // A parent that exists but is not a directory counts as missing too. This stat may change
    // errno, which fail_errno has already saved by then.
    if (stat(parent, &st) != 0 || !S_ISDIR(st.st_mode)) return err::kPathNotFound;
    return err::kFileNotFound;
}
}  // namespace

// Still holds the cause after fail_errno, when errno itself has been cleared; a later fail_errno
// or fail_code on the same thread replaces it.
int last_native_errno() { return t_native_errno; }
int crt_errno() { return errno; }
// Touches errno only; the last-error slot and the saved native errno stay as they are.
void set_crt_errno(int value) { errno = value; }

// The context matters only for ENOENT, ENOTDIR, EEXIST and EINVAL, which mean different things to
// different operations; path is used only for ENOENT under NameLookup. That one case looks at the
// file system again, so its answer reflects the moment of the call, not of the failure.
uint32_t translate_errno(int native, ErrContext context, const char* path) {
    switch (native) {
        case 0: return err::kSuccess;
        case ENOENT: return context == ErrContext::NameLookup ? not_found_code(path) : err::kFileNotFound;
        // Where a directory itself was asked for, the object is of the wrong kind; elsewhere a
        // component on the way to the name was no directory.
        case ENOTDIR: return context == ErrContext::DirectoryOp ? err::kDirectory : err::kPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR: return err::kAccessDenied;
        case EBADF: return err::kInvalidHandle;
        case ENOMEM: return err::kNotEnoughMemory;
        case EMFILE:
        case ENFILE: return err::kTooManyOpenFiles;
        case EXDEV: return err::kNotSameDevice;
        case EROFS: return err::kWriteProtect;
        case EBUSY:
        case ETXTBSY: return err::kSharingViolation;
        case EAGAIN: return err::kLockViolation;
        case ENOSPC:
        case EDQUOT: return err::kHandleDiskFull;
        case ENOSYS:
        case EOPNOTSUPP: return err::kNotSupported;
        // Only exclusive creation of a file reports kFileExists; every other context, directories
        // included, gets kAlreadyExists.
        case EEXIST: return context == ErrContext::CreateNewFile ? err::kFileExists : err::kAlreadyExists;
        case EINVAL: return context == ErrContext::Seek ? err::kNegativeSeek : err::kInvalidParameter;
        case ESRCH: return err::kInvalidParameter;
        case EPIPE: return err::kNoData;
        case ENAMETOOLONG: return err::kFilenameExcedRange;
        case ENOTEMPTY: return err::kDirNotEmpty;
        case ETIMEDOUT: return err::kTimeout;
        case EFBIG:
        case EOVERFLOW: return err::kFileTooLarge;
        case ELOOP: return err::kCantResolveFilename;
        case EIO: return err::kIoDevice;
        // Anything not listed ends here, EINTR and ERANGE among them, so a caller that needs a
        // finer answer must check errno before fail_errno.
        default: return err::kGenFailure;
    }
}

// Returns false so that a caller can fail in one statement. It must run before any other call that
// could change errno, cleanup such as close included, or the wrong cause is recorded.
bool fail_errno(ErrContext context, const char* path) {
    // Saved first because the translation may itself call stat.
    int native = errno;
    t_native_errno = native;
    t_last_error = translate_errno(native, context, path);
    // The failure now lives in the two thread-local slots; a runtime-role caller that needs errno
    // has to set it again, as as_crt does.
    errno = 0;
    return false;
}

// For conditions the library detects itself. Clearing the native errno keeps an earlier system
// failure from being taken for the cause of this one.
bool fail_code(uint32_t code) {
    t_native_errno = 0;
    t_last_error = code;
    errno = 0;
    return false;
}

// The strings are literals and need no release. A code without a case gives null, which the caller
// must handle before printing. Two constants of equal value would not compile here, so each name
// stands for a distinct code.
const char* system_code_name(uint32_t code) {
    switch (code) {
        case err::kSuccess: return "SUCCESS";
        case err::kInvalidFunction: return "INVALID_FUNCTION";
        case err::kFileNotFound: return "FILE_NOT_FOUND";
        case err::kPathNotFound: return "PATH_NOT_FOUND";
        case err::kTooManyOpenFiles: return "TOO_MANY_OPEN_FILES";
        case err::kAccessDenied: return "ACCESS_DENIED";
        case err::kInvalidHandle: return "INVALID_HANDLE";
        case err::kNotEnoughMemory: return "NOT_ENOUGH_MEMORY";
        case err::kNotSameDevice: return "NOT_SAME_DEVICE";
        case err::kNoMoreFiles: return "NO_MORE_FILES";
        case err::kWriteProtect: return "WRITE_PROTECT";
        case err::kGenFailure: return "GEN_FAILURE";
        case err::kSharingViolation: return "SHARING_VIOLATION";
        case err::kLockViolation: return "LOCK_VIOLATION";
        case err::kHandleDiskFull: return "HANDLE_DISK_FULL";
        case err::kNotSupported: return "NOT_SUPPORTED";
        case err::kBadNetPath: return "BAD_NETPATH";
        case err::kFileExists: return "FILE_EXISTS";
        case err::kInvalidParameter: return "INVALID_PARAMETER";
        case err::kInvalidName: return "INVALID_NAME";
        case err::kModNotFound: return "MOD_NOT_FOUND";
        case err::kProcNotFound: return "PROC_NOT_FOUND";
        case err::kNegativeSeek: return "NEGATIVE_SEEK";
        case err::kDirNotEmpty: return "DIR_NOT_EMPTY";
        case err::kAlreadyExists: return "ALREADY_EXISTS";
        case err::kFilenameExcedRange: return "FILENAME_EXCED_RANGE";
        case err::kFileTooLarge: return "FILE_TOO_LARGE";
        case err::kNoData: return "NO_DATA";
        case err::kStillActive: return "STILL_ACTIVE";
        case err::kDirectory: return "DIRECTORY";
        case err::kNotOwner: return "NOT_OWNER";
        case err::kTooManyPosts: return "TOO_MANY_POSTS";
        case err::kIoDevice: return "IO_DEVICE";
        case err::kNotAllAssigned: return "NOT_ALL_ASSIGNED";
        case err::kTimeout: return "TIMEOUT";
        case err::kCantResolveFilename: return "CANT_RESOLVE_FILENAME";
        default: return nullptr;
    }
}

}  // namespace plat
