// Library start-up, process end and thread end.
//
// The loader runs on_process_attach before main (or inside dlopen), on_process_detach at exit,
// and on_thread_detach when a thread that used per-thread state ends. Each step here is constant
// work: no thread is started or waited for while the loader's lock is held.
#include "kit_error.h"
#include "plat/lifecycle.h"
#include "qavkit.h"
#include "tlsinst.h"

namespace kit {

void on_process_attach() { tls_process_attach(); }

void on_process_detach() {
    tls_process_detach();
    error_process_detach();
}

// Thread-local instances first (their release functions may still report errors), the error
// record last.
void on_thread_detach() {
    tls_thread_detach();
    error_thread_detach();
}

}  // namespace kit
