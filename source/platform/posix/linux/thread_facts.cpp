// Facts about threads that only Linux and its C library give: the kernel's thread id, and whether
// the process has ever run a second thread.
#include <unistd.h>
#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define PLAT_HAVE_SINGLE_THREADED 1
#endif

#include "plat/lock.h"
#include "plat/sys.h"
#include "plat/thread.h"

namespace plat {

#ifdef PLAT_HAVE_SINGLE_THREADED
const char* const g_only_thread_flag = &__libc_single_threaded;
#else
namespace {
const char kNeverKnown = 0;
}
const char* const g_only_thread_flag = &kNeverKnown;
#endif

uint32_t thread_id() {
    thread_local uint32_t t_tid = 0;
    if (t_tid == 0) t_tid = static_cast<uint32_t>(gettid());
    return t_tid;
}

bool only_thread() {
#ifdef PLAT_HAVE_SINGLE_THREADED
    return __libc_single_threaded != 0;
#else
    return false;
#endif
}

}  // namespace plat
