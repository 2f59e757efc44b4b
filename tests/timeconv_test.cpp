// Calendar conversions, the library's time-zone offset, clocks and the per-thread helpers.
// Zones are fixed POSIX rule strings set in TZ by the test and restored afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qavkit.h"

namespace {

// Expected values in the library's numbering, not that of the C library: full year, month from 1,
// weekday 1 to 7 with Sunday as 7, and day of year from 1. Sunday 2000-12-31 is therefore weekday
// 7, day 366.
struct Fields {
    int year, month, mday, hour, min, sec, wday, yday;
};

// Leaves tm_isdst out because the conversions differ there: t_gmtime sets -1, while the runtime
// ones set 0 or 1. Callers check it themselves.
void expect_fields(const struct tm& tm, const Fields& f) {
    EXPECT_EQ(tm.tm_year, f.year);
    EXPECT_EQ(tm.tm_mon, f.month);
    EXPECT_EQ(tm.tm_mday, f.mday);
    EXPECT_EQ(tm.tm_hour, f.hour);
    EXPECT_EQ(tm.tm_min, f.min);
    EXPECT_EQ(tm.tm_sec, f.sec);
    EXPECT_EQ(tm.tm_wday, f.wday);
    EXPECT_EQ(tm.tm_yday, f.yday);
}

bool all_zero(const struct tm& tm) {
    return tm.tm_year == 0 && tm.tm_mon == 0 && tm.tm_mday == 0 && tm.tm_hour == 0 && tm.tm_min == 0 &&
           tm.tm_sec == 0 && tm.tm_wday == 0 && tm.tm_yday == 0 && tm.tm_isdst == 0;
}

struct tm record(int year, int month, int mday, int hour, int min, int sec) {
    struct tm tm;
    // Clears the weekday, the day of year and any extra platform fields, which would otherwise
    // hold indeterminate values when the whole record is compared by memcmp.
    std::memset(&tm, 0, sizeof tm);
    tm.tm_year = year;
    tm.tm_mon = month;
    tm.tm_mday = mday;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    tm.tm_isdst = -1;
    return tm;
}

// Seconds the library's offset adds to UTC.
int64_t library_offset() {
    // Reads the epoch's calendar fields as local time. At eight hours east that moment is -28800,
    // returned as a wrapped unsigned value; the cast restores the sign and the negation gives
    // 28800.
    struct tm epoch = record(1970, 1, 1, 0, 0, 0);
    return -static_cast<int64_t>(t_mktime(&epoch));
}

// Sets TZ and lets the library re-read the zone and measure its offset; restores both at the end.
class TimeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        had_tz_ = tz != nullptr;
        // Copied because a later setenv may invalidate the pointer from getenv. The separate flag
        // tells an unset TZ from an empty one.
        if (had_tz_) saved_tz_ = tz;
    }
    void TearDown() override {
        if (had_tz_)
            setenv("TZ", saved_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        // Has to follow the restoring of TZ, or the library would go on with the offset of the
        // test's zone.
        t_tzset(nullptr, -1, -1, 0);
    }
    static void use_zone(const char* tz) {
        setenv("TZ", tz, 1);
        t_tzset(nullptr, -1, -1, 0);
    }
    bool had_tz_ = false;
    std::string saved_tz_;
};

TEST_F(TimeTest, LibraryCalendarBreakDown) {
    use_zone("UTC0");
    const struct {
        int64_t time;
        Fields f;
    } cases[] = {
        {0, {1970, 1, 1, 0, 0, 0, 4, 1}},
        {-1, {1969, 12, 31, 23, 59, 59, 3, 365}},
        {951782400, {2000, 2, 29, 0, 0, 0, 2, 60}},
        {978307199, {2000, 12, 31, 23, 59, 59, 7, 366}},
        {-2203891200, {1900, 3, 1, 0, 0, 0, 4, 60}},  // 1900 is not a leap year
        {-62135596800, {1, 1, 1, 0, 0, 0, 1, 1}},
        {-62135596801, {0, 12, 31, 23, 59, 59, 7, 366}},  // year 0 is a leap year
        {253402300799, {9999, 12, 31, 23, 59, 59, 5, 365}},
        {4102444800, {2100, 1, 1, 0, 0, 0, 5, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        struct tm tm;
        t_gmtime(c.time, &tm);
        expect_fields(tm, c.f);
        EXPECT_EQ(tm.tm_isdst, -1);
        EXPECT_EQ(t_mktime(&tm), static_cast<uint64_t>(c.time));
        // The return value is the day of the year, given even without a record to fill. It matches
        // the UTC day here because the zone's offset is zero.
        EXPECT_EQ(t_localtime(c.time, nullptr), static_cast<uint32_t>(c.f.yday));
    }
    // Times whose year does not fit the record give a zeroed record and no text.
    for (int64_t t : {INT64_MAX, INT64_MIN}) {
        struct tm tm;
        t_gmtime(t, &tm);
        EXPECT_TRUE(all_zero(tm));
        // Filled beforehand so that an empty result proves the call wrote the terminator.
        char text[26] = "x";
        t_asctime(t, 0, text);
        EXPECT_STREQ(text, "");
    }
}

// The library calendar agrees with the C library's proleptic Gregorian UTC conversion.
TEST_F(TimeTest, LibraryCalendarMatchesRuntimeUtc) {
    use_zone("UTC0");
    std::mt19937_64 rng(3);
    for (int i = 0; i < 20000; ++i) {
        // Spans about 6300 years either side of 1970, so negative years are covered too. The fixed
        // seed makes a failure repeatable.
        const int64_t t = static_cast<int64_t>(rng() % 400'000'000'000ull) - 200'000'000'000;
        const time_t tt = static_cast<time_t>(t);
        struct tm want, got;
        ASSERT_NE(gmtime_r(&tt, &want), nullptr);
        t_gmtime(t, &got);
        ASSERT_EQ(got.tm_year, want.tm_year + 1900) << t;
        ASSERT_EQ(got.tm_mon, want.tm_mon + 1) << t;
        ASSERT_EQ(got.tm_mday, want.tm_mday) << t;
        ASSERT_EQ(got.tm_hour * 3600 + got.tm_min * 60 + got.tm_sec,
                  want.tm_hour * 3600 + want.tm_min * 60 + want.tm_sec)
            << t;
        // The remainder maps the library's Sunday, 7, to the C library's 0 and leaves the other
        // days unchanged.
        ASSERT_EQ(got.tm_wday % 7, want.tm_wday) << t;
        ASSERT_EQ(got.tm_yday, want.tm_yday + 1) << t;
        ASSERT_EQ(t_mktime(&got), static_cast<uint64_t>(t));
    }
}

TEST_F(TimeTest, OffsetTexts) {
    const struct {
        const char* text;
        int64_t offset;  // expected afterwards, starting from E3
    } cases[] = {
        {"E8", 8 * 3600},   {"e8", 8 * 3600}, {"W5", -5 * 3600}, {"w12", -12 * 3600}, {"E12", 12 * 3600},
        {"E08", 8 * 3600},  {"E0", 0},        {"W13", 3 * 3600}, {"E8x", 3 * 3600},   {"E", 3 * 3600},
        {"E123", 3 * 3600}, {"X5", 3 * 3600}, {"E+8", 3 * 3600}, {" E8", 3 * 3600},   {"W99", 3 * 3600},
    };
    for (const auto& c : cases) {
        // Starting from three hours east makes a rejected text visible: it leaves 10800 in place,
        // whereas the accepted E0 gives 0.
        t_tzset("E3", 0, 0, 0);
        t_tzset(c.text, 0, 0, 0);
        EXPECT_EQ(library_offset(), c.offset) << c.text;
    }
    // A null or empty text measures the runtime's zone (east positive).
    const struct {
        const char* tz;
        int64_t offset;
    } zones[] = {{"CST-8", 8 * 3600}, {"EST5", -5 * 3600}, {"UTC0", 0}, {"XYZ-5:30", 5 * 3600 + 1800}};
    // POSIX zone strings count west as positive, so CST-8 lies east and gives 28800, and XYZ-5:30
    // gives 19800. E3 is set before each measurement so that a call doing nothing would be
    // noticed.
    for (const auto& z : zones) {
        use_zone(z.tz);
        t_tzset("E3", 0, 0, 0);
        t_tzset("", 0, 0, 0);
        EXPECT_EQ(library_offset(), z.offset) << z.tz;
        t_tzset("E3", 0, 0, 0);
        t_tzset(nullptr, 0, 0, 0);
        EXPECT_EQ(library_offset(), z.offset) << z.tz;
    }
}

TEST_F(TimeTest, LocalTimeWithOffset) {
    t_tzset("E8", 0, 0, 0);
    struct tm tm;
    EXPECT_EQ(t_localtime(0, &tm), 1u);
    expect_fields(tm, {1970, 1, 1, 8, 0, 0, 4, 1});
    EXPECT_EQ(t_mktime(&tm), 0u);
    t_tzset("W5", 0, 0, 0);
    // Five hours before the epoch falls on the previous day, so the date, weekday and returned day
    // of the year all change with the hour.
    EXPECT_EQ(t_localtime(0, &tm), 365u);
    expect_fields(tm, {1969, 12, 31, 19, 0, 0, 3, 365});
    EXPECT_EQ(t_mktime(&tm), 0u);
    // Holds the 24 characters of the text, its newline and the terminator.
    char text[26];
    t_ctime(0, text);
    EXPECT_STREQ(text, "Wed Dec 31 19:00:00 1969\n");
    t_asctime(0, 0, text);
    EXPECT_STREQ(text, "Thu Jan  1 00:00:00 1970\n");
    // The second argument selects the offset: 1700000000 is 22:13:20 UTC, and with 1 the five
    // hours west are applied, giving 17:13:20.
    t_asctime(1700000000, 1, text);
    EXPECT_STREQ(text, "Tue Nov 14 17:13:20 2023\n");
    // The offset at the very end of the range does not overflow.
    EXPECT_EQ(t_localtime(INT64_MIN, &tm), 0u);
    EXPECT_TRUE(all_zero(tm));
    // An eastern offset is needed for the upper end, since adding 28800 to INT64_MAX would pass
    // the range, just as subtracting 18000 from INT64_MIN would at the lower end.
    t_tzset("E8", 0, 0, 0);
    EXPECT_EQ(t_localtime(INT64_MAX, &tm), 0u);
    t_asctime(253402300800, 0, text);  // year 10000 does not fit the text
    EXPECT_STREQ(text, "");
}

TEST_F(TimeTest, ComposingNormalises) {
    t_tzset("E0", 0, 0, 0);
    const int64_t base = 1709251200;  // 2024-03-01 00:00:00
    const struct {
        struct tm tm;
        int64_t want;
    } cases[] = {
        {record(2024, 3, 1, 0, 0, 75), base + 75},           // seconds carry into minutes
        {record(2024, 3, 0, 0, 0, 0), base - 86400},         // day 0: 2024-02-29
        {record(2024, 1, 0, 12, 0, 0), 1704067200 - 43200},  // day 0 of January: last year
        {record(2024, 3, -30, 0, 0, 0), base - 31 * 86400},  // borrows across a month
        {record(2024, 1, 366, 0, 0, 0), 1735603200},         // 2024-12-31
        {record(2024, 3, 1, -1, 0, 0), base - 3600},         // negative hours borrow a day
        {record(2024, 3, 1, 0, -1, -1), base - 61},
        {record(2023, 14, 1, 0, 0, 0), base - 29 * 86400},  // month 14 of 2023: 2024-02
        {record(2024, 0, 1, 0, 0, 0), 1701388800},          // month 0: December 2023
        {record(2024, -11, 1, 0, 0, 0), 1672531200},        // 2023-01-01
    };
    for (const auto& c : cases) {
        // Works on a copy so that the original stays available for the comparison showing that
        // t_mktime does not normalise its input in place.
        struct tm tm = c.tm;
        EXPECT_EQ(static_cast<int64_t>(t_mktime(&tm)), c.want)
            << tm.tm_year << "-" << tm.tm_mon << "-" << tm.tm_mday << " " << tm.tm_hour << ":" << tm.tm_min;
        EXPECT_EQ(std::memcmp(&tm, &c.tm, sizeof tm), 0);  // the record is left as given
    }
    // Null gives 0, which is also the valid result for the epoch below, so a caller cannot
    // recognise failure from the value alone.
    EXPECT_EQ(t_mktime(nullptr), 0u);
    t_tzset("E8", 0, 0, 0);
    struct tm tm = record(1970, 1, 1, 8, 0, 0);
    EXPECT_EQ(t_mktime(&tm), 0u);
}

TEST_F(TimeTest, RuntimeConversionsInAFixedZone) {
    use_zone("CST-8");
    struct tm tm;
    // Uses 1 rather than 0, because these conversions take a time of 0 as the present moment.
    ts_localtime(1, &tm);
    expect_fields(tm, {1970, 1, 1, 8, 0, 1, 4, 1});
    EXPECT_EQ(tm.tm_isdst, 0);
    EXPECT_EQ(ts_mktime(&tm), 1u);
    ts_gmtime(951782400, &tm);
    expect_fields(tm, {2000, 2, 29, 0, 0, 0, 2, 60});
    // The last second the runtime conversions accept; the loop below starts its upper failures one
    // second later.
    ts_gmtime(32535215999, &tm);
    expect_fields(tm, {3000, 12, 31, 23, 59, 59, 3, 365});
    char text[26];
    ts_ctime(951782400, text);
    EXPECT_STREQ(text, "Tue Feb 29 08:00:00 2000\n");
    ts_asctime(951782400, 0, text);
    EXPECT_STREQ(text, "Tue Feb 29 00:00:00 2000\n");
    ts_asctime(951782400, 1, text);
    EXPECT_STREQ(text, "Tue Feb 29 08:00:00 2000\n");

    // Outside 1970 to 3000-12-31 23:59:59 UTC the runtime conversions fail.
    for (int64_t t : {int64_t{-1}, int64_t{32535216000}, INT64_MIN, INT64_MAX}) {
        SCOPED_TRACE(t);
        ts_gmtime(t, &tm);
        EXPECT_TRUE(all_zero(tm));
        ts_localtime(t, &tm);
        EXPECT_TRUE(all_zero(tm));
        // Refilled before each call, or the empty text left by the previous one would hide a call
        // that wrote nothing.
        std::strcpy(text, "x");
        ts_ctime(t, text);
        EXPECT_STREQ(text, "");
        std::strcpy(text, "x");
        ts_asctime(t, 1, text);
        EXPECT_STREQ(text, "");
    }
    struct tm early = record(1970, 1, 1, 7, 59, 59);  // 1969-12-31 23:59:59 UTC
    EXPECT_EQ(ts_mktime(&early), 0u);
    // Eight in the morning in this zone is midnight UTC, so the record stands for 32535216000, the
    // first second past the range.
    struct tm late = record(3001, 1, 1, 8, 0, 0);
    EXPECT_EQ(ts_mktime(&late), 0u);
    struct tm sunday = record(2024, 3, 10, 0, 0, 0);
    // Weekday and day of year are given in the library's numbering, Sunday as 7 and March 10 as 31
    // + 29 + 10 = 70, and must not disturb the result.
    sunday.tm_wday = 7;
    sunday.tm_yday = 70;
    EXPECT_EQ(ts_mktime(&sunday), 1710000000u);  // 2024-03-09 16:00 UTC
    EXPECT_EQ(ts_mktime(nullptr), 0u);
    // Fields at the limits of int would overflow if years, months or seconds were combined in int
    // arithmetic.
    struct tm extreme = record(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MAX);
    EXPECT_EQ(ts_mktime(&extreme), 0u);
    t_mktime(&extreme);  // any result, no overflow
    ts_localtime(1, nullptr);
    ts_ctime(1, nullptr);

    // A time of 0 means now.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    ts_gmtime(0, &tm);
    // The record holds UTC fields but ts_mktime reads them as local time, eight hours east, so the
    // result lies 28800 seconds behind now. Five more seconds are allowed as slack.
    EXPECT_GE(ts_mktime(&tm), static_cast<uint64_t>(now - 8 * 3600 - 5));
    EXPECT_GE(tm.tm_year, 2024);
    ts_ctime(0, text);
    EXPECT_EQ(std::strlen(text), 25u);
}

TEST_F(TimeTest, DaylightSavingChanges) {
    use_zone("EST5EDT,M3.2.0,M11.1.0");
    const struct {
        int64_t time;
        Fields f;
        int dst;
    } cases[] = {
        {1710053999, {2024, 3, 10, 1, 59, 59, 7, 70}, 0},  // last second of standard time
        {1710054000, {2024, 3, 10, 3, 0, 0, 7, 70}, 1},    // the hour 2 is skipped
        {1730613599, {2024, 11, 3, 1, 59, 59, 7, 308}, 1},
        {1730613600, {2024, 11, 3, 1, 0, 0, 7, 308}, 0},  // the hour 1 repeats
    };
    // The skipped hour shows as 1:59:59 followed by 3:00:00. In November 1:59:59 is followed by
    // 1:00:00, and only tm_isdst changing from 1 to 0 tells the two passes through that hour
    // apart.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        struct tm tm;
        ts_localtime(c.time, &tm);
        expect_fields(tm, c.f);
        EXPECT_EQ(tm.tm_isdst, c.dst);
        EXPECT_EQ(ts_mktime(&tm), static_cast<uint64_t>(c.time));  // the flag picks the repeated hour
    }
    // The library's own calendar has no daylight saving: a fixed offset either side.
    t_tzset("W5", 0, 0, 0);
    struct tm tm;
    // This moment is 07:00 UTC, so the fixed five hours give 02:00, an hour the runtime's zone
    // skips on that day.
    t_localtime(1710054000, &tm);
    expect_fields(tm, {2024, 3, 10, 2, 0, 0, 7, 70});
}

TEST(TimeHelpers, StrtokKeepsItsPlacePerThread) {
    char outer[] = "a,b;c";
    // An arbitrary recognisable value: the place is kept per thread, not here, and the comparison
    // further down shows that the pointer was left alone.
    char* context = reinterpret_cast<char*>(&outer);
    EXPECT_EQ(t_strtok(outer, ",;", nullptr), nullptr);
    char* token = t_strtok(outer, ",;", &context);
    ASSERT_NE(token, nullptr);
    EXPECT_STREQ(token, "a");
    std::vector<std::string> other;
    // Runs a whole scan on another thread between the tokens a and b of this one. Joining first
    // makes the order certain, so the next token here must still be b.
    std::thread([&] {
        char inner[] = " x  y ";
        char* ctx = nullptr;
        EXPECT_EQ(t_strtok(nullptr, " ", &ctx), nullptr);  // no place yet on this thread
        // Leading, doubled and trailing spaces yield no empty tokens, so only x and y are
        // collected.
        for (char* t = t_strtok(inner, " ", &ctx); t != nullptr; t = t_strtok(nullptr, " ", &ctx))
            other.push_back(t);
    }).join();
    EXPECT_EQ(other, (std::vector<std::string>{"x", "y"}));
    token = t_strtok(nullptr, ",;", &context);
    ASSERT_NE(token, nullptr);
    EXPECT_STREQ(token, "b");
    EXPECT_STREQ(t_strtok(nullptr, ",;", &context), "c");
    EXPECT_EQ(t_strtok(nullptr, ",;", &context), nullptr);
    EXPECT_EQ(context, reinterpret_cast<char*>(&outer));  // never written
    EXPECT_EQ(t_strtok(nullptr, nullptr, &context), nullptr);
}

TEST(TimeHelpers, RandIsReproduciblePerThread) {
    // Sized before the threads start, since each keeps a reference to its own element. No lock is
    // needed because no two threads write the same run.
    std::vector<std::vector<uint32_t>> runs(4);
    std::vector<std::thread> threads;
    for (auto& run : runs)
        threads.emplace_back([&run] {
            for (int i = 0; i < 3; ++i) run.push_back(t_rand(nullptr));  // a fresh thread starts at seed 1
            uint32_t seed = 12345;
            // The first pass seeds with 12345 and sets seed to 1; the later passes hand in that 1,
            // which continues the sequence instead of restarting it.
            for (int i = 0; i < 1000; ++i) {
                run.push_back(t_rand(&seed));
                EXPECT_EQ(seed, 1u);  // seeded once, then left alone
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::vector<uint32_t>(runs[0].begin(), runs[0].begin() + 3),
              (std::vector<uint32_t>{41, 18467, 6334}));
    for (const auto& run : runs) {
        EXPECT_EQ(run, runs[0]);
        for (uint32_t v : run) EXPECT_LE(v, 32767u);
    }
    // Reseeding with the same value repeats the sequence; seed 1 does not reseed.
    uint32_t seed = 777;
    const uint32_t first = t_rand(&seed);
    // Has to be assigned again because the previous call replaced it with 1.
    seed = 777;
    EXPECT_EQ(t_rand(&seed), first);
    seed = 1;
    EXPECT_NE(t_rand(&seed), first);
}

TEST(TimeHelpers, ClocksNeverGoBackAcrossThreads) {
    std::mutex lock;
    uint64_t last_us = 0, last_ms = 0;
    std::atomic<bool> backwards{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                // Holding the lock over both the readings and the comparison puts all threads'
                // readings in one order. Without it, a thread delayed after reading could compare
                // an old time with a newer one and report a false step back.
                std::lock_guard<std::mutex> hold(lock);
                // Milliseconds are read first so that us / 1000 cannot fall behind. In the other
                // order, 4999 microseconds followed by millisecond 5 would look like an error.
                const uint64_t ms = T_GetMillisecondTime();
                const uint64_t us = T_GetMicrosecondTime();
                if (us < last_us || ms < last_ms || us / 1000 < ms) backwards = true;
                last_us = us;
                last_ms = ms;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_FALSE(backwards.load());
    EXPECT_GT(last_us, 0u);

    const uint64_t before = T_GetMillisecondTime();
    t_sleep(20);
    EXPECT_GE(T_GetMillisecondTime() - before, 20u);
    t_sleep(0);
}

TEST(TimeHelpers, ProcessTimeCost) {
    // The volatile sink keeps the loop from being optimised away, so the process really uses
    // processor time. The sum wraps, which is well defined for unsigned values.
    volatile uint64_t sink = 0;
    for (uint64_t i = 0; i < 50'000'000; ++i) sink = sink + i * i;
    float seconds = -1.0f;
    const uint32_t rounded = T_GetProcessTimeCost(&seconds);
    EXPECT_GT(seconds, 0.0f);
    EXPECT_EQ(rounded, static_cast<uint32_t>(std::lround(seconds)));
    // Total process time cannot shrink, so a later reading is at least the earlier rounded one;
    // the null argument shows that the exact figure is optional.
    EXPECT_GE(T_GetProcessTimeCost(nullptr), rounded);
}

}  // namespace
