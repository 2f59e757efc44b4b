// Named events, mutexes and semaphores shared by processes, with a uniform error report, an
// exclusive-create mode (renew: fail when the object already exists) and a process-wide hook that
// may take over creating or opening objects (for example a privileged server that creates them on
// the caller's behalf). Also the name prefix under which the library's own cross-process objects
// live. Relies on the error records, the critical mutex and the platform layer's named objects.
#include <cstring>

#include "kit_error.h"
#include "plat/named.h"
#include "plat/sys.h"
#include "qavkit.h"

KIT_MODULE("synamed")

namespace {

PFN_SynobjectHook g_hook = nullptr;
void* g_hook_data = nullptr;
// Creations go through the hook only when the environment asked for it.
bool g_create_plain = true;
tagCRITMUTEX g_hook_lock{};
char g_global_prefix[] = "Global\\";
char g_no_prefix[] = "";
char* g_prefix = nullptr;

constexpr char kServeVariable[] = "SERVE_CREATE_SYNO";

void* call_hook(const char* operation, const char* name, int32_t first, int32_t second) {
    T_HoldCritMutex(&g_hook_lock);
    void* result = g_hook(g_hook_data, operation, name, first, second);
    T_ReleaseCritMutex(&g_hook_lock);
    return result;
}

void* create_object(plat::HandleKind kind, const char* name, plat::NamedValues values, int renew,
                    const char* create_op, const char* renew_op) {
    if (g_hook != nullptr && !g_create_plain)
        return call_hook(renew != 0 ? renew_op : create_op, name, values.first, values.second);
    kit::clear_system_error();
    bool existed = false;
    plat::Handle* handle = plat::named_create(kind, name, values, &existed);
    if (handle != nullptr) {
        if (renew != 0 && existed) {
            plat::handle_close(handle);
            KIT_SET_ERROR(17442, name);
            return nullptr;
        }
        return handle;
    }
    if (plat::last_error() == plat::err::kInvalidHandle) {
        KIT_SET_ERROR(17442, name);
    } else {
        KIT_CAPTURE_ERROR(17440, name);
    }
    return nullptr;
}

void* open_object(plat::HandleKind kind, const char* name, uint32_t access, const char* open_op) {
    kit::clear_system_error();
    plat::Handle* handle = plat::named_open(kind, name);
    if (handle != nullptr) return handle;
    const uint32_t code = plat::last_error();
    if (g_hook != nullptr && (code == plat::err::kFileNotFound || code == plat::err::kAccessDenied)) {
        void* hooked = call_hook(open_op, name, static_cast<int32_t>(access), 0);
        if (hooked != nullptr) return hooked;
        kit::clear_system_error();
        handle = plat::named_open(kind, name);
        if (handle != nullptr) return handle;
    }
    KIT_CAPTURE_ERROR(17441, name);
    return nullptr;
}

}  // namespace

extern "C" {

QAV_API void T_SetSynobjectHook(PFN_SynobjectHook hook, void* hook_data) {
    if (hook != nullptr) {
        if (g_hook != nullptr) return;
        if (T_CreateCritMutex(&g_hook_lock, 1) == 0) return;
        g_hook_data = hook_data;
        g_hook = hook;
        char value[256];
        size_t length = 0;
        if (plat::env_get(kServeVariable, value, sizeof value, &length) && length < sizeof value &&
            TSTRCMPI(value, "TRUE") == 0)
            g_create_plain = false;
        else
            g_create_plain = true;
        return;
    }
    if (g_hook == nullptr) return;
    // A hook call in progress ends before the hook goes.
    T_HoldCritMutex(&g_hook_lock);
    g_create_plain = true;
    g_hook = nullptr;
    g_hook_data = nullptr;
    T_ReleaseCritMutex(&g_hook_lock);
    T_CloseCritMutex(&g_hook_lock);
    std::memset(&g_hook_lock, 0, sizeof g_hook_lock);
}

QAV_API void* T_CreateEvent(const char* name, int manual_reset, int initial_state, int renew) {
    return create_object(plat::HandleKind::Event, name, plat::NamedValues{manual_reset, initial_state}, renew,
                         "CreateEvent", "RenewEvent");
}

QAV_API void* T_CreateMutex(const char* name, int renew) {
    return create_object(plat::HandleKind::Mutex, name, plat::NamedValues{0, 0}, renew, "CreateMutex",
                         "RenewMutex");
}

QAV_API void* T_CreateSemaphore(const char* name, int32_t initial_count, int32_t maximum_count, int renew) {
    return create_object(plat::HandleKind::Semaphore, name, plat::NamedValues{initial_count, maximum_count},
                         renew, "CreateSemaphore", "RenewSemaphore");
}

QAV_API void* T_OpenEvent(const char* name, uint32_t desired_access) {
    return open_object(plat::HandleKind::Event, name, desired_access, "OpenEvent");
}

QAV_API void* T_OpenMutex(const char* name, uint32_t desired_access) {
    return open_object(plat::HandleKind::Mutex, name, desired_access, "OpenMutex");
}

QAV_API void* T_OpenSemaphore(const char* name, uint32_t desired_access) {
    return open_object(plat::HandleKind::Semaphore, name, desired_access, "OpenSemaphore");
}

QAV_API char* T_GetSynobjectPrefix(void) {
    char* prefix = __atomic_load_n(&g_prefix, __ATOMIC_ACQUIRE);
    if (prefix == nullptr) {
        // Two threads computing it at once store the same answer.
        prefix = plat::global_namespace_available() ? g_global_prefix : g_no_prefix;
        __atomic_store_n(&g_prefix, prefix, __ATOMIC_RELEASE);
    }
    return prefix;
}

}  // extern "C"
