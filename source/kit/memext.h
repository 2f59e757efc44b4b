// Allocation internals shared by the allocator, the tracer and the pools.
#pragma once

#include <cstdint>

namespace kit {
// Records a failed allocation of size bytes (the caller's position, or null and 0) and raises the
// overflow flag.
void mem_report_overflow(uint64_t size, const char* file, int32_t line);
// Total physical memory in MB, rounded up (0 when unknown).
uint32_t memory_total_mb();
// True once the leak tracer has been started (it stays on for the rest of the process).
bool tracing_on();
// Removes a block's trace record, if it has one (the free path while tracing is on).
void trace_forget(void* block);
}  // namespace kit
