// Time-zone state and clock arithmetic shared with library start-up and the clock tests.
#pragma once

#include <cstdint>

namespace kit {
// Start-up step: re-reads the runtime's time zone and measures the process-wide offset from it.
void time_zone_init();
// Microseconds of a counter value at a divisor of counter ticks per millisecond, exact and
// without overflow for any counter whose millisecond count x 1000 fits in 64 bits.
uint64_t counter_to_microseconds(uint64_t counter, uint64_t divisor);
}  // namespace kit
