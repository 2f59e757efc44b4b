// Clocks, process CPU time and the runtime-compatible time helpers.
//
// The counter is the system's monotonic clock reported in 100-ns ticks (a fixed 10 MHz frequency),
// so that counter x 1000 stays within 64 bits for decades of uptime. The system time adjustment
// reports a coarse tick, which makes the toolkit's millisecond and microsecond clocks run on the
// monotonic counter. The calendar helpers take and give the C convention of struct tm and accept
// only times from 1970-01-01 00:00:00 to 3000-12-31 23:59:59 UTC, as the reference runtime does.
// strtok and rand keep their state per thread.
#pragma once

#include <cstdint>
#include <ctime>

namespace plat {

inline constexpr uint64_t kCounterFrequency = 10'000'000;
// Largest time the calendar helpers accept: 3000-12-31 23:59:59 UTC.
inline constexpr int64_t kMaxCrtTime = 32535215999;

// Ticks per second of the counter; false when there is no counter.
bool counter_frequency(uint64_t* frequency);
// Current counter value in ticks from an arbitrary start; never decreases, on any thread.
bool read_counter(uint64_t* ticks);
// The system clock's tick increment in 100-ns units; false when it cannot be read.
bool system_time_adjustment(uint32_t* tick_increment);
// Wall-clock time in 100-ns units since 1601-01-01 00:00:00 UTC.
uint64_t system_file_time();
// User plus kernel CPU time of the whole process in seconds; false when the system refuses.
bool process_cpu_seconds(double* seconds);
// Sleeps at least the given milliseconds (resumed after signals).
void sleep_ms(uint32_t milliseconds);

// Seconds since 1970-01-01 00:00:00 UTC.
int64_t crt_time();
// Re-reads the time zone from the environment.
void crt_tzset();
// Local and UTC break-down; false outside the accepted range (out then holds no result).
bool crt_localtime(int64_t time, std::tm* out);
bool crt_gmtime(int64_t time, std::tm* out);
// Local composition of a C-convention record (normalised in place); -1 when the result is
// outside the accepted range.
int64_t crt_mktime(std::tm* tm);
// strtok with the position kept per thread; null delimiters, or no text and no position, give null.
char* crt_strtok(char* text, const char* delimiters);
// The reference runtime's generator, per thread: x = x * 214013 + 2531011, result bits 16 to 30.
// A thread starts with seed 1.
void crt_srand(uint32_t seed);
uint32_t crt_rand();

}  // namespace plat
