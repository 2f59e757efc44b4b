// What the processor offers a waiting thread.
#pragma once

namespace plat {

// A hint inside a spin loop that the thread only waits: it saves power and, on processors with
// two threads per core, leaves the core to the other thread. Elsewhere a compiler barrier, so the
// loop still re-reads what it waits on.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__("yield" ::: "memory");
#else
    __asm__ __volatile__("" ::: "memory");
#endif
}

}  // namespace plat
