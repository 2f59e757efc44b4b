// The thread's last-error slot and the translation of native failures into system codes.
//
// Kernel-role calls of the layer (files by handle, mappings, synchronisation objects, processes,
// threads, modules) report failure the way the library's system codes expect: they return false or
// null, store a system code (below 17000) in the thread's last-error slot and set errno to 0.
// Runtime-role calls (named crt_*) leave errno as the C library set it.
#pragma once

#include <cstdint>

namespace plat {

namespace detail {
// The slot itself; __thread keeps access to one instruction (no dynamic initialisation).
extern __thread uint32_t t_last_error;
}  // namespace detail

inline uint32_t last_error() { return detail::t_last_error; }
inline void set_last_error(uint32_t code) { detail::t_last_error = code; }
// The errno behind the latest translation, kept for diagnostics only.
int last_native_errno();

// errno access for modules that must not include system headers themselves.
int crt_errno();
void set_crt_errno(int value);

// Where a native failure happened decides the ambiguous rows of the translation.
enum class ErrContext {
    Generic,
    NameLookup,     // ENOENT becomes 3 when the parent directory is missing
    DirectoryOp,    // ENOTDIR becomes 267
    CreateNewFile,  // EEXIST becomes 80
    CreateObject,   // EEXIST becomes 183
    Seek,           // EINVAL becomes 131
};

// Translates a native errno into a system code (path is consulted only for NameLookup).
uint32_t translate_errno(int native, ErrContext context = ErrContext::Generic, const char* path = nullptr);
// Records the translation of the current errno in the last-error slot and clears errno.
// Always returns false so that a layer function can write: return fail_errno(...);
bool fail_errno(ErrContext context = ErrContext::Generic, const char* path = nullptr);
// Records a synthesised system code (no errno behind it) and clears errno.
bool fail_code(uint32_t code);

namespace err {
inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kInvalidFunction = 1;
inline constexpr uint32_t kFileNotFound = 2;
inline constexpr uint32_t kPathNotFound = 3;
inline constexpr uint32_t kTooManyOpenFiles = 4;
inline constexpr uint32_t kAccessDenied = 5;
inline constexpr uint32_t kInvalidHandle = 6;
inline constexpr uint32_t kNotEnoughMemory = 8;
inline constexpr uint32_t kNotSameDevice = 17;
inline constexpr uint32_t kNoMoreFiles = 18;
inline constexpr uint32_t kWriteProtect = 19;
inline constexpr uint32_t kGenFailure = 31;
inline constexpr uint32_t kSharingViolation = 32;
inline constexpr uint32_t kLockViolation = 33;
inline constexpr uint32_t kHandleDiskFull = 39;
inline constexpr uint32_t kNotSupported = 50;
inline constexpr uint32_t kBadNetPath = 53;
inline constexpr uint32_t kFileExists = 80;
inline constexpr uint32_t kInvalidParameter = 87;
inline constexpr uint32_t kInvalidName = 123;
inline constexpr uint32_t kModNotFound = 126;
inline constexpr uint32_t kProcNotFound = 127;
inline constexpr uint32_t kNegativeSeek = 131;
inline constexpr uint32_t kDirNotEmpty = 145;
inline constexpr uint32_t kAlreadyExists = 183;
inline constexpr uint32_t kFilenameExcedRange = 206;
inline constexpr uint32_t kFileTooLarge = 223;
inline constexpr uint32_t kNoData = 232;
inline constexpr uint32_t kStillActive = 259;
inline constexpr uint32_t kDirectory = 267;
inline constexpr uint32_t kNotOwner = 288;
inline constexpr uint32_t kTooManyPosts = 298;
inline constexpr uint32_t kIoDevice = 1117;
inline constexpr uint32_t kNotAllAssigned = 1300;
inline constexpr uint32_t kFileCorrupt = 1392;
inline constexpr uint32_t kTimeout = 1460;
inline constexpr uint32_t kCantResolveFilename = 1921;

inline bool is_not_found(uint32_t c) { return c == kFileNotFound || c == kPathNotFound; }
inline bool is_access_denied(uint32_t c) { return c == kAccessDenied; }
inline bool is_disk_full(uint32_t c) { return c == kHandleDiskFull || c == 112; }
}  // namespace err

// Short symbolic name of a system code ("FILE_NOT_FOUND"), or null when the layer has none.
const char* system_code_name(uint32_t code);

}  // namespace plat
