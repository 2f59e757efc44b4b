// Machine-wide statistics: processors, processor times since boot, physical memory and the name of
// the operating system.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// Processors online; 0 when the system does not say.
uint32_t processor_count();
// Seconds since boot and idle seconds summed over all processors since boot; false with the
// last-error when the system's counters cannot be read.
bool cpu_times(double* uptime_seconds, double* idle_seconds);
// Total and available physical memory in bytes (available: what can be had without swapping);
// false with the last-error when neither the memory table nor the system call answers.
bool memory_status(uint64_t* total_bytes, uint64_t* available_bytes);
// The system's name and release, "Linux 6.1.0-18-amd64", into out (size bytes, terminated, cut
// when longer); false with the last-error when the system does not say.
bool os_name(char* out, size_t size);

}  // namespace plat
