// Clocks, process CPU time and the calendar and runtime helpers of the time module.
//
// The counter is the system's monotonic clock reported in 100-ns ticks (a fixed 10 MHz frequency);
// the toolkit's millisecond and microsecond clocks are whole divisions of it. The calendar helpers
// take and give the C convention of struct tm and accept only times from 1970-01-01 00:00:00 to
// 3000-12-31 23:59:59 UTC: the range the library's calendar functions promise. strtok and rand keep
// their state per thread.
#pragma once

#include <cstdint>
#include <ctime>

namespace plat {

inline constexpr uint64_t kCounterFrequency = 10'000'000;
// Largest time the calendar helpers accept: 3000-12-31 23:59:59 UTC.
inline constexpr int64_t kMaxCrtTime = 32535215999;

// Current counter value in ticks of 1 / kCounterFrequency seconds from an arbitrary start; never
// decreases, on any thread. False when the system has no such clock.
bool read_counter(uint64_t* ticks);
// User plus kernel CPU time of the whole process in seconds; false when the system refuses.
bool process_cpu_seconds(double* seconds);
// Sleeps at least the given milliseconds (resumed after signals).
void sleep_ms(uint32_t milliseconds);

// Seconds since 1970-01-01 00:00:00 UTC.
int64_t crt_time();
// Re-reads the time zone from the environment; crt_localtime then learns the zone afresh.
void crt_tzset();
// Local and UTC break-down; false outside the accepted range (out then holds no result). The local
// one gives localtime_r's fields, flag, offset and zone name, and follows changes of TZ by itself.
bool crt_localtime(int64_t time, std::tm* out);
bool crt_gmtime(int64_t time, std::tm* out);
// Local composition of a C-convention record (normalised in place); -1 when the result is
// outside the accepted range.
int64_t crt_mktime(std::tm* tm);
// strtok with the position kept per thread; null delimiters, or no text and no position, give null.
char* crt_strtok(char* text, const char* delimiters);
// The library's pseudo-random generator, per thread: x = x * 214013 + 2531011, result bits 16 to 30.
// A thread starts with seed 1.
void crt_srand(uint32_t seed);
uint32_t crt_rand();

}  // namespace plat
