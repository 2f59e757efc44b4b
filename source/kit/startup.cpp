// Library start-up, process end and thread end.
//
// The loader runs on_process_attach before main (or inside dlopen), on_process_detach at exit,
// and on_thread_detach when a thread that holds per-thread state ends. Attach runs the one-time
// initialisation of process-wide state; no thread is started or waited for while the loader's
// lock is held. At exit other threads may still be running: detach closes registries for good
// and leaves alive the locks and records such threads may still touch.
//
// Each step is a small function of its own, named for what it does, so that the modules that own
// a step can be found from here; steps whose module is not linked in yet say so and do nothing.
#include "startup.h"
#include "tokenex.h"

#include "kit_error.h"
#include "plat/clock.h"
#include "plat/console.h"
#include "plat/lifecycle.h"
#include "plat/lock.h"
#include "plat/sys.h"
#include "plat/timer.h"
#include "qavkit.h"
#include "readmode.h"
#include "routine.h"
#include "strfunc.h"
#include "tlsinst.h"

KIT_MODULE("startup")

namespace kit {
namespace {

constexpr int kSettleMilliseconds = 200;

// Free (zero) from load time on, before the first tagCRITMUTEX exists: start-up creates those.
plat::InlineLock g_init_lock{};
uint32_t g_initialised_pid = 0;
int32_t g_console_released = 0;
tagCRITMUTEX g_library_mutex{};

// ---- One-time initialisation ----

void install_string_functions() { string_table_init(); }

void initialise_time_zone() { t_tzset(nullptr, -1, -1, 0); }

// The error-list lock is constant-initialised: it is usable from load time on.
void initialise_error_list() {}

void initialise_catalogs() { T_CatalogInit(); }

// ---- Process attach and detach ----

void open_thread_local_registry() { tls_process_attach(); }

void create_library_mutex() { T_CreateCritMutex(&g_library_mutex, 1); }

// The close leaves a protected mutex alive for the threads that still run.
void protect_library_mutex() {
    T_ProtectCritMutex(&g_library_mutex);
    T_CloseCritMutex(&g_library_mutex);
}

void close_thread_local_registry() { tls_process_detach(); }

void cleanup_token_service() { T_CleanupTokenService(); }

// ---- Thread end ----

// Frees the thread's thread-local instances and returns the thread id its registry slot holds
// (the current id without a slot).
uint32_t free_thread_local_instances() {
    uint32_t thread_id = plat::thread_id();
    T_FreeTLSInst(nullptr, &thread_id);
    return thread_id;
}

// Closes the tokens this thread still has open. It runs with the error record locked up, so that
// it leaves no error behind.
void release_token_holds(uint32_t thread_id) { token_thread_end(thread_id); }

}  // namespace

tagCRITMUTEX* library_mutex() { return &g_library_mutex; }

bool g_exact_reads = false;

void read_mode_init() { __atomic_store_n(&g_exact_reads, plat::memory_checker_active(), __ATOMIC_RELAXED); }

void on_process_attach() {
    read_mode_init();
    T_MultithreadEnable(1);
    initialise_error_list();
    open_thread_local_registry();
    create_library_mutex();
}

void on_process_detach() {
    plat::timer_shutdown();
    protect_library_mutex();
    close_thread_local_registry();
    cleanup_token_service();
    error_process_detach();
}

void on_thread_detach() { T_FreeThreadResource(); }

}  // namespace kit

extern "C" {

QAV_API uint32_t T_MultithreadEnable(int enable) {
    if (enable == 0) return 1;
    const uint32_t pid = plat::process_id();
    if (__atomic_load_n(&kit::g_initialised_pid, __ATOMIC_ACQUIRE) == pid) return 1;
    plat::ScopedLock hold(kit::g_init_lock);
    if (kit::g_initialised_pid == pid) return 1;
    kit::install_string_functions();
    __atomic_store_n(&kit::g_initialised_pid, pid, __ATOMIC_RELEASE);
    kit::initialise_time_zone();
    kit::routine_create_record_mutex();
    kit::initialise_error_list();
    kit::initialise_catalogs();
    plat::sleep_ms(kit::kSettleMilliseconds);
    return 2;
}

QAV_API void T_FreeThreadResource(void) {
    const uint32_t thread_id = kit::free_thread_local_instances();
    {
        kit::ErrorLockup quiet;
        kit::release_token_holds(thread_id);
    }
    kit::error_thread_detach();
    // Nothing of this thread is left; state made again later arms the key again.
    plat::disarm_thread_exit();
}

QAV_API void T_FreePrcoessConsole(void) {
    __atomic_store_n(&kit::g_console_released, 1, __ATOMIC_RELEASE);
    plat::detach_console();
}

QAV_API int T_ValidPrcoessConsole(void) {
    return __atomic_load_n(&kit::g_console_released, __ATOMIC_ACQUIRE) == 0 ? 1 : 0;
}

// Accepted for compatibility; they have no effect.
QAV_API void T_CasenTempFileName(int value) { (void)value; }
QAV_API void T_ResetProcessUserID(const char* text) { (void)text; }
QAV_API void T_SetAtforkFunction(int value) { (void)value; }
QAV_API void T_UseLowLevelFile(int value) { (void)value; }

}  // extern "C"
