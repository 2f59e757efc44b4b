// Calendar conversions, the process-wide time-zone offset, clocks and small runtime helpers.
//
// The ts_ family wraps the runtime's range-checked conversions of plat/clock.h and turns their
// records into the library's convention (month 1-12, full year, weekday 1-7 with 7 for Sunday,
// day of year 1-366). The t_ family computes the proleptic Gregorian calendar itself, with no
// daylight saving, and applies one signed offset word that t_tzset sets. The millisecond and
// microsecond clocks divide the platform's monotonic counter, so they never step back when the
// wall clock is set. Nothing here records errors: failures give zeroed records, 0 or empty texts.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "kit_error.h"
#include "plat/clock.h"
#include "qavkit.h"

KIT_MODULE("timeconv")

namespace kit {
namespace {

constexpr int64_t kDaySeconds = 86400;
constexpr char kDayNames[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr char kMonthNames[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Bytes of a time text with its terminator.
constexpr size_t kTimeTextSize = 26;

// Seconds added to UTC to give local time for the t_ family: positive east, negative west. One
// word, so a reader never sees a magnitude without its direction.
int64_t g_offset = 0;

int64_t offset() { return __atomic_load_n(&g_offset, __ATOMIC_RELAXED); }
void set_offset(int64_t seconds) { __atomic_store_n(&g_offset, seconds, __ATOMIC_RELAXED); }

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t floor_mod(int64_t a, int64_t b) {
    const int64_t r = a % b;
    return r != 0 && (r < 0) != (b < 0) ? r + b : r;
}

// Days from 1970-01-01 to the given proleptic Gregorian date (month 1-12).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = floor_div(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void zero_record(std::tm* tm) { std::memset(tm, 0, sizeof *tm); }

// Breaks down seconds since 1970 (UTC) into the library's convention; false (record zeroed)
// when the year does not fit the record.
bool break_down(int64_t s, std::tm* tm) {
    zero_record(tm);
    const int64_t second_of_day = floor_mod(s, kDaySeconds);
    const int64_t days = floor_div(s, kDaySeconds);
    // Civil date from the day count, in 400-year eras that start on March 1st.
    const int64_t z = days + 719468;
    const int64_t era = floor_div(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy_march = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy_march + 2) / 153;
    const int64_t mday = doy_march - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2);
    if (year < INT32_MIN || year > INT32_MAX) return false;
    const int64_t weekday = floor_mod(days + 4, 7);
    tm->tm_sec = static_cast<int>(second_of_day % 60);
    tm->tm_min = static_cast<int>(second_of_day / 60 % 60);
    tm->tm_hour = static_cast<int>(second_of_day / 3600);
    tm->tm_mday = static_cast<int>(mday);
    tm->tm_mon = static_cast<int>(month);
    tm->tm_year = static_cast<int>(year);
    tm->tm_wday = weekday == 0 ? 7 : static_cast<int>(weekday);
    tm->tm_yday = static_cast<int>(days - days_from_civil(year, 1, 1) + 1);
    tm->tm_isdst = -1;
    return true;
}

// Turns a runtime (C convention) record into the library's convention in place, keeping the
// runtime's extra fields. The fields are updated one at a time: a combined wide load of fields
// that the runtime has just stored one by one would stall on store forwarding.
void to_library(std::tm* tm) {
    tm->tm_mon += 1;
    if (tm->tm_wday == 0) tm->tm_wday = 7;
    tm->tm_year += 1900;
    tm->tm_yday += 1;
}

int64_t now_if_zero(int64_t time) { return time == 0 ? plat::crt_time() : time; }

// Writes the fixed-width time text of a library-convention record, or an empty text when the
// record is not a valid date or its text would not fit the buffer.
void format_time(const std::tm& tm, char* buffer) {
    buffer[0] = '\0';
    if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_wday < 1 || tm.tm_wday > 7) return;
    char text[64];
    const int n =
        std::snprintf(text, sizeof text, "%.3s %.3s%3d %.02d:%.02d:%.02d %d\n", kDayNames[tm.tm_wday % 7],
                      kMonthNames[tm.tm_mon - 1], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year);
    if (n > 0 && static_cast<size_t>(n) < kTimeTextSize)
        std::memcpy(buffer, text, static_cast<size_t>(n) + 1);
}

// Library-time break-down after the offset; false (record zeroed) when out of range.
bool local_break_down(int64_t time, std::tm* tm) {
    int64_t local;
    if (__builtin_add_overflow(time, offset(), &local)) {
        zero_record(tm);
        return false;
    }
    return break_down(local, tm);
}

}  // namespace

// Counter ticks per millisecond and per microsecond.
constexpr uint64_t kTicksPerMillisecond = plat::kCounterFrequency / 1000;
constexpr uint64_t kTicksPerMicrosecond = plat::kCounterFrequency / 1000000;
static_assert(plat::kCounterFrequency % 1000000 == 0, "the clocks divide the counter exactly");

}  // namespace kit

extern "C" {

QAV_API void ts_localtime(int64_t time, struct tm* tm) {
    if (tm == nullptr) return;
    if (plat::crt_localtime(kit::now_if_zero(time), tm))
        kit::to_library(tm);
    else
        kit::zero_record(tm);
}

QAV_API void ts_gmtime(int64_t time, struct tm* tm) {
    if (tm == nullptr) return;
    if (plat::crt_gmtime(kit::now_if_zero(time), tm))
        kit::to_library(tm);
    else
        kit::zero_record(tm);
}

QAV_API uint64_t ts_mktime(struct tm* tm) {
    if (tm == nullptr) return 0;
    // Fields at the ends of the int range cannot name a time in the runtime's range.
    if (tm->tm_mon == INT32_MIN || tm->tm_year < INT32_MIN + 1900) return 0;
    std::tm c = *tm;
    c.tm_mon = tm->tm_mon - 1;
    c.tm_year = tm->tm_year - 1900;
    c.tm_wday = tm->tm_wday == 7 ? 0 : tm->tm_wday;
    c.tm_yday = 0;  // ignored by the conversion
    const int64_t t = plat::crt_mktime(&c);
    return t == -1 ? 0 : static_cast<uint64_t>(t);
}

QAV_API void ts_ctime(int64_t time, char* buffer) {
    if (buffer == nullptr) return;
    std::tm tm;
    ts_localtime(time, &tm);
    kit::format_time(tm, buffer);
}

QAV_API void ts_asctime(int64_t time, int local, char* buffer) {
    if (buffer == nullptr) return;
    std::tm tm;
    if (local != 0)
        ts_localtime(time, &tm);
    else
        ts_gmtime(time, &tm);
    buffer[0] = '\0';
    if (tm.tm_year != 0) kit::format_time(tm, buffer);
}

QAV_API void t_tzset(const char* text, int, int, int) {
    if (text == nullptr || text[0] == '\0') {
        plat::crt_tzset();
        const int64_t now = plat::crt_time();
        std::tm tm;
        ts_gmtime(now, &tm);
        const uint64_t m = ts_mktime(&tm);
        if (m == 0) return;
        kit::set_offset(now - static_cast<int64_t>(m));  // m later than now: west of UTC
        return;
    }
    int direction;
    switch (text[0]) {
        case 'E':
        case 'e': direction = 1; break;
        case 'W':
        case 'w': direction = -1; break;
        default: return;
    }
    auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
    if (!digit(text[1])) return;
    int hours = text[1] - '0';
    if (digit(text[2])) {
        hours = hours * 10 + (text[2] - '0');
        if (text[3] != '\0') return;
    } else if (text[2] != '\0') {
        return;
    }
    if (hours > 12) return;
    kit::set_offset(int64_t{direction} * hours * 3600);
}

QAV_API void t_gmtime(int64_t time, struct tm* tm) {
    if (tm != nullptr) kit::break_down(time, tm);
}

QAV_API uint32_t t_localtime(int64_t time, struct tm* tm) {
    std::tm local;
    std::tm* out = tm != nullptr ? tm : &local;
    kit::local_break_down(time, out);
    return static_cast<uint32_t>(out->tm_yday);
}

QAV_API uint64_t t_mktime(struct tm* tm) {
    if (tm == nullptr) return 0;
    // Months carry into years (floor division, so months below 1 borrow from earlier years);
    // everything finer is a plain sum, which is what carrying seconds into minutes, minutes into
    // hours, hours and days across month and year ends amounts to.
    const int64_t month0 = static_cast<int64_t>(tm->tm_mon) - 1;
    const int64_t year = tm->tm_year + kit::floor_div(month0, 12);
    const int64_t month = kit::floor_mod(month0, 12) + 1;
    const int64_t days = kit::days_from_civil(year, month, 1) + tm->tm_mday - 1;
    const int64_t seconds = days * kit::kDaySeconds + static_cast<int64_t>(tm->tm_hour) * 3600 +
                            static_cast<int64_t>(tm->tm_min) * 60 + tm->tm_sec;
    return static_cast<uint64_t>(seconds - kit::offset());
}

QAV_API void t_asctime(int64_t time, int local, char* buffer) {
    if (buffer == nullptr) return;
    std::tm tm;
    const bool ok = local != 0 ? kit::local_break_down(time, &tm) : kit::break_down(time, &tm);
    buffer[0] = '\0';
    if (ok) kit::format_time(tm, buffer);
}

QAV_API void t_ctime(int64_t time, char* buffer) { t_asctime(time, 1, buffer); }

QAV_API char* t_strtok(char* text, const char* delimiters, char** context) {
    if (context == nullptr) return nullptr;
    return plat::crt_strtok(text, delimiters);
}

QAV_API uint32_t t_rand(uint32_t* seed) {
    if (seed != nullptr && *seed != 1) {
        plat::crt_srand(*seed);
        *seed = 1;
    }
    return plat::crt_rand();
}

QAV_API void t_sleep(uint32_t milliseconds) {
    if (milliseconds != 0) plat::sleep_ms(milliseconds);
}

QAV_API uint64_t T_GetMillisecondTime(void) {
    uint64_t ticks = 0;
    return plat::read_counter(&ticks) ? ticks / kit::kTicksPerMillisecond : 0;
}

QAV_API uint64_t T_GetMicrosecondTime(void) {
    uint64_t ticks = 0;
    return plat::read_counter(&ticks) ? ticks / kit::kTicksPerMicrosecond : 0;
}

QAV_API uint32_t T_GetProcessTimeCost(float* seconds) {
    double cpu = 0.0;
    if (!plat::process_cpu_seconds(&cpu)) cpu = 0.0;
    if (seconds != nullptr) *seconds = static_cast<float>(cpu);
    return static_cast<uint32_t>(std::llround(cpu));
}

}  // extern "C"
