// Allocation and resizing over the runtime heap.
//
// Blocks carry no header: a pointer returned here is the heap's own pointer. Failures are
// reported through the error records with mark numbers for bad arguments and a capture of the
// heap's condition for exhaustion, which also raises the process-wide overflow flag.
#include "memext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kit_error.h"
#include "plat/error.h"
#include "plat/sys.h"
#include "qavkit.h"

KIT_MODULE("memext")

namespace kit {
namespace {
uint32_t g_overflow = 0;
uint32_t g_leakable = 0;
uint32_t g_page_size = 0;

// The step a granularity is raised to before a size is rounded up to it.
uint64_t rounding_step(uint64_t granularity) {
    if (granularity <= 1024) return 1024;
    if (granularity <= 2048) return 2048;
    if (granularity <= 4096) return 4096;
    if (granularity <= 8192) return 8192;
    return 16384;
}

uint64_t round_size(uint64_t size, uint64_t granularity) {
    if (granularity <= 1 || size == 0) return size;
    const uint64_t step = rounding_step(granularity);
    if (size < step) return step;
    return (size + step - 1) / step * step;
}
}  // namespace

void mem_report_overflow(uint64_t size, const char* file, int32_t line) {
    // The heap's condition must survive the formatting of the size.
    const int pending = plat::crt_errno();
    char text[32];
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(size));
    plat::set_crt_errno(pending);
    T_CaptureCoreError(17009, text, file, line);
    __atomic_store_n(&g_overflow, 1u, __ATOMIC_RELAXED);
}

uint32_t memory_total_mb() { return static_cast<uint32_t>(plat::total_physical_memory() >> 20); }

}  // namespace kit

extern "C" {

QAV_API void* T_MemAlloc(uint64_t size, int zero) {
    if (size == 0) {
        KIT_MARK_ERROR(17496, 1);
        return nullptr;
    }
    kit::clear_system_error();
    void* block = zero != 0 ? std::calloc(1, size) : std::malloc(size);
    if (block == nullptr) kit::mem_report_overflow(size, nullptr, 0);
    return block;
}

QAV_API void* T_MemRealloc(void* block, uint64_t size) {
    if (size == 0) {
        KIT_MARK_ERROR(17496, 2);
        return nullptr;
    }
    kit::clear_system_error();
    void* grown = std::realloc(block, size);
    if (grown == nullptr) kit::mem_report_overflow(size, nullptr, 0);
    return grown;
}

QAV_API void* T_MemClone(const void* block, uint64_t size) {
    if (block == nullptr || size == 0) {
        KIT_MARK_ERROR(17496, 4);
        return nullptr;
    }
    void* copy = T_MemAlloc(size, 0);
    if (copy != nullptr) std::memcpy(copy, block, size);
    return copy;
}

QAV_API void* T_MemFree(void* block) {
    if (block != nullptr && __atomic_load_n(&kit::g_leakable, __ATOMIC_RELAXED) == 0) std::free(block);
    return nullptr;
}

QAV_API void* T_MemIncrease(void* block, uint64_t size, uint64_t extra, int zero) {
    if (extra == 0) {
        if (size != 0 && block != nullptr) return block;
        KIT_MARK_ERROR(17496, 3);
        return T_MemFree(block);
    }
    if (size + extra < size) {
        kit::mem_report_overflow(size, nullptr, 0);
        return T_MemFree(block);
    }
    void* grown = T_MemRealloc(block, size + extra);
    if (grown == nullptr) return T_MemFree(block);
    if (zero != 0) std::memset(static_cast<char*>(grown) + size, 0, extra);
    return grown;
}

QAV_API int T_MemResize(void** block, uint64_t size, uint64_t granularity, uint64_t* allocated) {
    const uint64_t rounded = kit::round_size(size, granularity);
    void* grown = nullptr;
    if (rounded == 0) {
        KIT_MARK_ERROR(17496, 5);
    } else if (rounded < size) {
        kit::mem_report_overflow(size, nullptr, 0);
    } else {
        grown = T_MemRealloc(*block, rounded);
    }
    if (grown == nullptr) {
        *block = T_MemFree(*block);
        if (allocated != nullptr) *allocated = 0;
        return 0;
    }
    *block = grown;
    if (allocated != nullptr) *allocated = rounded;
    return 1;
}

QAV_API void* T_MemPagealloc(void* block, uint64_t length, uint64_t need, uint64_t* allocated) {
    if (block != nullptr && length != 0 && length >= need) {
        if (allocated != nullptr) *allocated = length;
        return block;
    }
    T_MemResize(&block, need, T_MemPagesize(), allocated);
    return block;
}

QAV_API void* T_MemKiloalloc(void* block, uint64_t length, uint64_t need, uint64_t* allocated) {
    if (block != nullptr && length != 0 && length >= need) {
        if (allocated != nullptr) *allocated = length;
        return block;
    }
    T_MemResize(&block, need, 1024, allocated);
    return block;
}

QAV_API void* T_MemMove(void* destination, const void* source, uint64_t size) {
    if (destination != source && size != 0) std::memmove(destination, source, size);
    return destination;
}

QAV_API uint32_t T_MemPagesize(void) {
    uint32_t size = __atomic_load_n(&kit::g_page_size, __ATOMIC_RELAXED);
    if (size == 0) {
        size = plat::page_size();
        __atomic_store_n(&kit::g_page_size, size, __ATOMIC_RELAXED);
    }
    return size;
}

QAV_API uint32_t T_MemDetect(uint32_t unit) {
    const uint32_t total = kit::memory_total_mb();
    if (unit == 0 || total == 0) return total;
    return ((total - 1) / unit + 1) * unit;
}

QAV_API int T_MemOverflow(int reset) {
    if (__atomic_load_n(&kit::g_overflow, __ATOMIC_RELAXED) == 0) return 0;
    if (reset != 0) __atomic_store_n(&kit::g_overflow, 0u, __ATOMIC_RELAXED);
    return 1;
}

QAV_API void T_MemLeakable(void) { __atomic_store_n(&kit::g_leakable, 1u, __ATOMIC_RELAXED); }

}  // extern "C"
