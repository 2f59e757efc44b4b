// Block reads of the fast text paths: whole 8-, 16- or 32-byte blocks that may extend past a
// text's end, never past the page that holds it.
//
// The word and vector paths of search, comparison and translation read such blocks and then use
// only the bytes that belong to the text; the hardware allows any read inside a mapped page. Every
// build keeps those paths, sanitizer builds included, so that the sanitizers check the code users
// run. Only the few helpers that do the block loads themselves are exempt from the sanitizers
// (KIT_BLOCK_READ): they cannot see that the bytes past the end are read but never used. The
// guarded-page tests prove that the loads stay inside the page.
//
// Memory checkers that run the program on a simulated processor (valgrind) cannot be told so:
// under one the library finds out at start-up (plat::memory_checker_active) and the text paths then
// read byte by byte (exact_reads()). That switch is the only run-time difference between the modes.
#pragma once

#include <cstdint>

// Defined when the build runs under AddressSanitizer or ThreadSanitizer (g++ and clang spell it
// differently).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KIT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KIT_SANITIZED 1
#endif
#endif

#if defined(KIT_SANITIZED)
// Sanitizer builds leave the block loads uninstrumented and count them (block_reads()), so that a
// test can prove that the sanitized runs take the fast paths.
#define KIT_BLOCK_READ __attribute__((no_sanitize("address", "thread"), noinline))
#define KIT_COUNT_BLOCK_READ() __atomic_fetch_add(&::kit::g_block_reads, 1, __ATOMIC_RELAXED)
#else
#define KIT_BLOCK_READ
#define KIT_COUNT_BLOCK_READ() ((void)0)
#endif

namespace kit {

extern bool g_exact_reads;

inline bool exact_reads() { return __atomic_load_n(&g_exact_reads, __ATOMIC_RELAXED); }

// Decides the read mode once, at library start-up.
void read_mode_init();

// Block loads made since the process started; counted in sanitizer builds only (0 elsewhere).
inline uint64_t g_block_reads = 0;
inline uint64_t block_reads() { return __atomic_load_n(&g_block_reads, __ATOMIC_RELAXED); }

// The page size the block reads are checked against: no system has smaller pages.
constexpr uintptr_t kBlockPage = 4096;

// True when n bytes from p lie inside p's page.
template <uintptr_t n>
[[gnu::always_inline]] inline bool inside_page(const void* p) {
    return (reinterpret_cast<uintptr_t>(p) & (kBlockPage - 1)) <= kBlockPage - n;
}

// The eight bytes at p, which may pass the text's end inside its page: a block read as above.
KIT_BLOCK_READ inline uint64_t load_word(const void* p) {
    KIT_COUNT_BLOCK_READ();
    uint64_t v = 0;
    __builtin_memcpy(&v, p, 8);
    return v;
}

}  // namespace kit
