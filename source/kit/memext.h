// Allocation internals shared by the allocator, the tracer and the pools.
#pragma once

#include <cstdint>

namespace kit {
// Records a failed allocation of size bytes (the caller's position, or null and 0) and raises the
// overflow flag.
void mem_report_overflow(uint64_t size, const char* file, int32_t line);
// Total physical memory in MB (0 when unknown).
uint32_t memory_total_mb();
}  // namespace kit
