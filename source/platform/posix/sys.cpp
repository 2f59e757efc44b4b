// Process and machine facts from the kernel.
#include <unistd.h>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define PLAT_HAVE_VALGRIND 1
#endif

#include <cstdlib>
#include <cstring>

#include "plat/sys.h"

namespace plat {

uint32_t process_id() { return static_cast<uint32_t>(getpid()); }

uint32_t page_size() {
    long n = sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1, so the sign is tested before the cast could turn it into a
    // huge page size.
    return n > 0 ? static_cast<uint32_t>(n) : 4096u;
}

uint64_t total_physical_memory() {
    long pages = sysconf(_SC_PHYS_PAGES);
    long size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return 0;
    // Widened before multiplying: with a 32-bit long, 1048576 pages of 4096 bytes would overflow.
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
}

bool memory_checker_active() {
#if defined(PLAT_HAVE_VALGRIND)
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}

// An unset variable leaves buffer and length untouched; size 0 only queries the length.
bool env_get(const char* name, char* buffer, size_t size, size_t* length) {
    const char* value = std::getenv(name);
    if (value == nullptr) return false;
    const size_t n = std::strlen(value);
    *length = n;
    if (size > 0) {
        // Size 4 with value "hello" stores "hel" and a terminator while length stays 5, so length
        // >= size reveals truncation.
        const size_t copied = n < size - 1 ? n : size - 1;
        std::memcpy(buffer, value, copied);
        buffer[copied] = '\0';
    }
    return true;
}

}  // namespace plat
