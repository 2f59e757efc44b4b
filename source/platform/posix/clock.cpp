// Clocks and the calendar and runtime helpers on POSIX.
//
// The counter is CLOCK_MONOTONIC in 100-ns ticks; CPU time comes from getrusage. Calendar
// conversions are the C library's reentrant forms behind the library's accepted range (local time
// and tzset are in localtime.cpp), and strtok and rand keep per-thread state.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/resource.h>

#include "plat/clock.h"

namespace plat {
namespace {
thread_local char* t_strtok_position = nullptr;
thread_local uint32_t t_rand_state = 1;

bool in_range(int64_t time) { return time >= 0 && time <= kMaxCrtTime; }
}  // namespace

bool read_counter(uint64_t* ticks) {
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
    *ticks = static_cast<uint64_t>(ts.tv_sec) * kCounterFrequency + static_cast<uint64_t>(ts.tv_nsec) / 100;
    return true;
}

bool process_cpu_seconds(double* seconds) {
    rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0) return false;
    const double user =
        static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
    const double kernel =
        static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
    *seconds = user + kernel;
    return true;
}

void sleep_ms(uint32_t milliseconds) {
    timespec want{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1'000'000};
    timespec left;
    while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}

int64_t crt_time() { return static_cast<int64_t>(std::time(nullptr)); }

bool crt_gmtime(int64_t time, std::tm* out) {
    if (!in_range(time)) return false;
    const time_t t = static_cast<time_t>(time);
    return gmtime_r(&t, out) != nullptr;
}

int64_t crt_mktime(std::tm* tm) {
    const time_t t = mktime(tm);
    const int64_t result = static_cast<int64_t>(t);
    return in_range(result) ? result : -1;
}

char* crt_strtok(char* text, const char* delimiters) {
    if (delimiters == nullptr || (text == nullptr && t_strtok_position == nullptr)) return nullptr;
    return strtok_r(text, delimiters, &t_strtok_position);
}

void crt_srand(uint32_t seed) { t_rand_state = seed; }

uint32_t crt_rand() {
    t_rand_state = t_rand_state * 214013u + 2531011u;
    return (t_rand_state >> 16) & 0x7FFFu;
}

}  // namespace plat
