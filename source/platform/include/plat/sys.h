// Facts about the process and the machine.
#pragma once

#include <cstdint>

namespace plat {
// Kernel thread id of the caller: unique system-wide while the thread lives.
uint32_t thread_id();
uint32_t process_id();
uint32_t page_size();
// Total physical memory in bytes; 0 when it cannot be read.
uint64_t total_physical_memory();
}  // namespace plat
