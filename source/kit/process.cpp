// Process-level operations: the right to act on other users' processes (tried once and then
// remembered), opening processes by id (retried once with that right), opening the calling
// process up to inspection, termination by id, and re-launching the calling program as a copy
// that tells the launcher it is ready by deleting a lock file.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "kit_error.h"
#include "plat/clock.h"
#include "plat/handle.h"
#include "qavkit.h"

KIT_MODULE("process")

namespace kit {
namespace {

// 0 not tried, 1 raised, -1 failed.
std::atomic<int> g_debug_right{0};
std::atomic<bool> g_self_widened{false};

// The length of the quoted form of an argument under the command-line splitting rules, and the
// form itself when out is not null. Arguments without blanks or quotes stay as they are.
size_t quote_argument(const char* argument, char* out) {
    const bool plain = *argument != '\0' && std::strpbrk(argument, " \t\"") == nullptr;
    size_t n = 0;
    auto put = [&](char c) {
        if (out) out[n] = c;
        ++n;
    };
    if (plain) {
        for (const char* p = argument; *p; ++p) put(*p);
        return n;
    }
    put('"');
    size_t slashes = 0;
    for (const char* p = argument; *p; ++p) {
        if (*p == '\\') {
            ++slashes;
        } else if (*p == '"') {
            for (size_t i = 0; i < slashes + 1; ++i) put('\\');
            slashes = 0;
        } else {
            slashes = 0;
        }
        put(*p);
    }
    for (size_t i = 0; i < slashes; ++i) put('\\');
    put('"');
    return n;
}

// The program's file name: the path without its directory part (the path text rule, which steps
// by characters of the path charset).
const char* program_name(const char* path) { return path + T_GetFileNamePathLength(path); }

// "\"program\" switch" and each further argument after a blank, quoted where it holds blanks
// or quotes so that the copy receives exactly the arguments the caller has.
char* build_command_line(int count, char** vector, const char* switch_text) {
    const char* name = program_name(vector[0]);
    size_t size = std::strlen(name) + std::strlen(switch_text) + 8;
    for (int i = 1; i < count; ++i)
        if (vector[i] != nullptr) size += quote_argument(vector[i], nullptr) + 8;
    auto* line = static_cast<char*>(T_MemAlloc(size, 0));
    if (line == nullptr) return nullptr;
    size_t at = static_cast<size_t>(std::snprintf(line, size, "\"%s\" %s", name, switch_text));
    for (int i = 1; i < count; ++i) {
        if (vector[i] == nullptr) continue;
        line[at++] = ' ';
        at += quote_argument(vector[i], line + at);
    }
    line[at] = '\0';
    return line;
}

bool has_blank(const char* text) {
    for (const char* p = text; *p; ++p)
        if (*p == ' ' || (*p >= '\t' && *p <= '\r')) return true;
    return false;
}

void remove_lock(const char* lock_file) {
    if (lock_file == nullptr) return;
    ErrorLockup quiet;
    T_DeleteFile(lock_file);
}

// Creates the lock file empty; false with the creator's error recorded.
bool create_lock(const char* lock_file) {
    tagHTFILE* file = T_CreateFile(lock_file, 0, 0, __FILE__, __LINE__);
    return file != nullptr && T_CloseFile(file) != 0;
}

}  // namespace
}  // namespace kit

extern "C" {

QAV_API int T_BoostupProcessRight(void) {
    const int state = kit::g_debug_right.load(std::memory_order_acquire);
    if (state != 0) return state == 1 ? 1 : 0;
    if (plat::process_may_debug()) {
        kit::g_debug_right.store(1, std::memory_order_release);
        return 1;
    }
    KIT_CAPTURE_ERROR(0, nullptr);
    kit::g_debug_right.store(-1, std::memory_order_release);
    return -1;
}

QAV_API void* T_OpenProcessHandle(uint32_t desired_access, int inheritable, uint32_t process_id) {
    plat::Handle* h = plat::process_open(process_id, desired_access, inheritable != 0);
    if (h == nullptr && plat::last_error() == plat::err::kAccessDenied &&
        kit::g_debug_right.load(std::memory_order_acquire) == 0) {
        T_BoostupProcessRight();
        h = plat::process_open(process_id, desired_access, inheritable != 0);
    }
    if (h == nullptr) KIT_CAPTURE_ERROR(0, nullptr);
    return h;
}

QAV_API int T_EnableProcessAccess(uint32_t process_id) {
    if (process_id == 0) {
        if (kit::g_self_widened.load(std::memory_order_acquire)) return 1;
        if (!plat::process_open_up_self()) {
            KIT_CAPTURE_ERROR(0, nullptr);
            return 0;
        }
        kit::g_self_widened.store(true, std::memory_order_release);
        return 1;
    }
    void* h = T_OpenProcessHandle(QAV_PROCESS_WRITE_DAC, 0, process_id);
    if (h == nullptr) return 0;
    const bool ok = plat::process_reachable(process_id);
    if (!ok) KIT_CAPTURE_ERROR(0, nullptr);
    {
        kit::ErrorLockup quiet;
        plat::handle_close(static_cast<plat::Handle*>(h));
    }
    return ok ? 1 : 0;
}

QAV_API int T_TerminateProcess(uint32_t process_id) {
    if (process_id == 0) return 0;
    void* h = T_OpenProcessHandle(QAV_PROCESS_TERMINATE, 0, process_id);
    if (h == nullptr) return -1;
    const bool ok = plat::process_terminate(static_cast<plat::Handle*>(h));
    if (!ok) KIT_CAPTURE_ERROR(0, nullptr);
    {
        kit::ErrorLockup quiet;
        plat::handle_close(static_cast<plat::Handle*>(h));
    }
    return ok ? 1 : -1;
}

QAV_API int T_BootProcessOffline(int argument_count, char** argument_vector, const char* lock_file,
                                 const char* switch_text) {
    if (switch_text == nullptr || *switch_text == '\0') {
        T_SetLastMarkError(QAV_ERR_BOOT_SWITCH, 21, nullptr, 0);
        return -1;
    }
    if (kit::has_blank(switch_text)) {
        T_SetLastMarkError(QAV_ERR_BOOT_SWITCH, 22, nullptr, 0);
        return -1;
    }
    if (argument_count < 1 || argument_vector == nullptr || argument_vector[0] == nullptr) {
        T_SetLastMarkError(QAV_ERR_BOOT_SWITCH, 23, nullptr, 0);
        return -1;
    }
    for (int i = 1; i < argument_count; ++i)
        if (argument_vector[i] != nullptr && TSTRCMPI(argument_vector[i], switch_text) == 0)
            return argument_count;

    // A null, empty or blank lock file path means none.
    const char* lock = lock_file;
    if (lock != nullptr && (*lock == '\0' || T_IsBlankStr(lock, -1, 0) != 0)) lock = nullptr;
    if (lock != nullptr && !kit::create_lock(lock)) return -1;
    char* line = kit::build_command_line(argument_count, argument_vector, switch_text);
    if (line == nullptr) {
        kit::remove_lock(lock);
        return -1;
    }
    plat::Handle* child = plat::process_spawn(line);
    T_MemFree(line);
    if (child == nullptr) {
        KIT_CAPTURE_ERROR(17423, nullptr);
        kit::remove_lock(lock);
        return -1;
    }
    int result = 0;
    while (lock != nullptr && T_IsValidFileName(lock) != 0) {
        plat::sleep_ms(900);
        const bool ended = plat::handle_wait(child, 100) == plat::WaitResult::Signalled;
        if (ended && T_IsValidFileName(lock) != 0) {
            kit::remove_lock(lock);
            result = 254;
        }
    }
    kit::ErrorLockup quiet;
    plat::handle_close(child);
    return result;
}

}  // extern "C"
