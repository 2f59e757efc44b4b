// How toolkit modules report failures.
//
// Each module names itself once with KIT_MODULE("name"); the setters below then pass that name and
// the source line, so that prompts read "{line@name}text". The bare forms pass no location, for
// the failures whose prompt is the text alone. Every failure of the library goes through these
// macros.
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstdint>

#include "plat/error.h"
#include "qavkit.h"

#define KIT_MODULE(name)                                 \
    namespace {                                          \
    [[maybe_unused]] constexpr char kKitModule[] = name; \
    }

#define KIT_SET_ERROR(code, text) T_SetLastError((code), (text), kKitModule, __LINE__)
#define KIT_SET_ERROR_EX(code, text, charset) \
    T_SetLastErrorEx((code), (text), (charset), kKitModule, __LINE__)
#define KIT_SET_FILE_ERROR(code, text) T_SetLastFileError((code), (text), kKitModule, __LINE__)
#define KIT_SET_CORE_ERROR(code, text) T_SetLastCoreError((code), (text), kKitModule, __LINE__)
#define KIT_MARK_ERROR(code, mark) T_SetLastMarkError((code), (mark), kKitModule, __LINE__)
#define KIT_CAPTURE_ERROR(code, text) T_CaptureError((code), (text), kKitModule, __LINE__)
#define KIT_CAPTURE_FILE_ERROR(code, text) T_CaptureFileError((code), (text), kKitModule, __LINE__)
#define KIT_CAPTURE_CORE_ERROR(code, text) T_CaptureCoreError((code), (text), kKitModule, __LINE__)
// Failures recorded without a location, so that the prompt is the text alone ("#30",
// "WaitEvent"): callers read the mark number back from such a prompt as it stands.
#define KIT_BARE_MARK_ERROR(code, mark) T_SetLastMarkError((code), (mark), nullptr, 0)
#define KIT_BARE_SET_ERROR(code, text) T_SetLastError((code), (text), nullptr, 0)
// Formatted text: KIT_SET_ERRORF(17459, "the line %lu in \"%s\"", n, name).
#define KIT_SET_ERRORF(code, ...) \
    kit::set_errorf(kit::ErrorKind::Plain, (code), kKitModule, __LINE__, __VA_ARGS__)
#define KIT_SET_FILE_ERRORF(code, ...) \
    kit::set_errorf(kit::ErrorKind::File, (code), kKitModule, __LINE__, __VA_ARGS__)
#define KIT_CAPTURE_ERRORF(code, ...) \
    kit::capture_errorf(kit::ErrorKind::Plain, (code), kKitModule, __LINE__, __VA_ARGS__)
#define KIT_CAPTURE_FILE_ERRORF(code, ...) \
    kit::capture_errorf(kit::ErrorKind::File, (code), kKitModule, __LINE__, __VA_ARGS__)

namespace kit {

enum class ErrorKind { Plain, File, Core };

void set_errorf(ErrorKind kind, uint32_t code, const char* file, int32_t line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
uint32_t capture_errorf(ErrorKind kind, uint32_t code, const char* file, int32_t line, const char* format,
                        ...) __attribute__((format(printf, 5, 6)));

// Brackets internal clean-up that may fail harmlessly: errors raised inside are not recorded.
class ErrorLockup {
  public:
    ErrorLockup() { T_LockupError(); }
    ~ErrorLockup() { T_UnlockError(); }
    ErrorLockup(const ErrorLockup&) = delete;
    ErrorLockup& operator=(const ErrorLockup&) = delete;
};

// T_ClearSystemError without the exported call: errno and the last-error slot to 0.
inline void clear_system_error() {
    errno = 0;
    plat::set_last_error(0);
}

// Frees the calling thread's error record (thread end).
void error_thread_detach();
// Frees every record (process end).
void error_process_detach();

}  // namespace kit
