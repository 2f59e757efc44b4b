// Sleeping and waking for the in-process mutex word, on a private futex.
//
// The word is 0 free, 1 held, 2 held with possible sleepers. A thread that finds it taken spins
// briefly, then marks it 2 and sleeps until an exchange returns 0; the releaser wakes one
// sleeper when it saw 2.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "plat/cpu.h"
#include "plat/lock.h"

namespace plat {

void lock_wait_slow(uint32_t* word) {
    for (int spin = 0; spin < 100; ++spin) {
        uint32_t expected = 0;
        if (__atomic_load_n(word, __ATOMIC_RELAXED) == 0 &&
            __atomic_compare_exchange_n(word, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            return;
        cpu_relax();
    }
    while (__atomic_exchange_n(word, 2u, __ATOMIC_ACQUIRE) != 0)
        syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, 2u, nullptr, nullptr, 0);
}

void lock_wake_slow(uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

}  // namespace plat
