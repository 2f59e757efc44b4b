// The clock contract: a 10 MHz monotonic counter drives the toolkit's clocks. Local time
// gives the C library's answer, field for field, in every kind of zone and after zone changes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "plat/clock.h"
#include "qavkit.h"

namespace {

TEST(PlatClockTest, ClocksRunOnTheMonotonicCounter) {
    static_assert(plat::kCounterFrequency == 10'000'000u);
    uint64_t before = 0, after = 0;
    ASSERT_TRUE(plat::read_counter(&before));
    const uint64_t us = T_GetMicrosecondTime();
    const uint64_t ms = T_GetMillisecondTime();
    ASSERT_TRUE(plat::read_counter(&after));
    EXPECT_LE(before / 10, us);
    EXPECT_LE(us, after / 10);
    EXPECT_LE(before / 10000, ms);
    EXPECT_LE(ms, after / 10000);
}

TEST(PlatClockTest, RuntimeRangeOfCalendarHelpers) {
    std::tm tm{};
    EXPECT_TRUE(plat::crt_gmtime(0, &tm));
    EXPECT_TRUE(plat::crt_gmtime(plat::kMaxCrtTime, &tm));
    EXPECT_EQ(tm.tm_year, 1100);
    EXPECT_FALSE(plat::crt_gmtime(-1, &tm));
    EXPECT_FALSE(plat::crt_gmtime(plat::kMaxCrtTime + 1, &tm));
    EXPECT_FALSE(plat::crt_localtime(-1, &tm));
}

// --- local time against localtime_r ---

bool same_state(const std::tm& a, const std::tm& b) {
    return a.tm_gmtoff == b.tm_gmtoff && a.tm_isdst == b.tm_isdst && std::strcmp(a.tm_zone, b.tm_zone) == 0;
}

std::tm runtime_local(int64_t t) {
    const time_t tt = static_cast<time_t>(t);
    std::tm tm;
    EXPECT_NE(localtime_r(&tt, &tm), nullptr) << t;
    return tm;
}

// crt_localtime of a time, compared field for field with localtime_r asked afterwards.
::testing::AssertionResult same_as_runtime(int64_t t) {
    std::tm got;
    std::memset(&got, 0x5A, sizeof got);
    if (!plat::crt_localtime(t, &got)) return ::testing::AssertionFailure() << "no answer for " << t;
    const std::tm want = runtime_local(t);
    const bool same = got.tm_sec == want.tm_sec && got.tm_min == want.tm_min && got.tm_hour == want.tm_hour &&
                      got.tm_mday == want.tm_mday && got.tm_mon == want.tm_mon &&
                      got.tm_year == want.tm_year && got.tm_wday == want.tm_wday &&
                      got.tm_yday == want.tm_yday && same_state(got, want);
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "time " << t << ": got " << got.tm_year + 1900 << "-" << got.tm_mon + 1 << "-" << got.tm_mday
           << " " << got.tm_hour << ":" << got.tm_min << ":" << got.tm_sec << " wday " << got.tm_wday
           << " yday " << got.tm_yday << " dst " << got.tm_isdst << " off " << got.tm_gmtoff << " "
           << got.tm_zone << "; runtime " << want.tm_year + 1900 << "-" << want.tm_mon + 1 << "-"
           << want.tm_mday << " " << want.tm_hour << ":" << want.tm_min << ":" << want.tm_sec << " wday "
           << want.tm_wday << " yday " << want.tm_yday << " dst " << want.tm_isdst << " off "
           << want.tm_gmtoff << " " << want.tm_zone;
}

constexpr int64_t k2040 = 2208988800;

// Every change of offset, flag or name between 1970 and 2040, located to the second.
std::vector<int64_t> runtime_changes() {
    std::vector<int64_t> changes;
    std::tm prev = runtime_local(0);
    for (int64_t t = 3600; t < k2040; t += 3600) {
        const std::tm next = runtime_local(t);
        if (same_state(prev, next)) continue;
        int64_t lo = t - 3600, hi = t;
        while (hi - lo > 1) {
            const int64_t mid = lo + (hi - lo) / 2;
            if (same_state(runtime_local(mid), prev))
                lo = mid;
            else
                hi = mid;
        }
        changes.push_back(hi);
        prev = next;
    }
    return changes;
}

// Saves TZ and restores it, with the zone re-read, at the end.
class PlatLocalTimeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        had_tz_ = tz != nullptr;
        if (had_tz_) saved_tz_ = tz;
    }
    void TearDown() override {
        if (had_tz_)
            setenv("TZ", saved_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        plat::crt_tzset();
    }
    // Sets TZ (null: unset) and re-reads the zone.
    static void use_zone(const char* tz) {
        if (tz == nullptr)
            unsetenv("TZ");
        else
            setenv("TZ", tz, 1);
        plat::crt_tzset();
    }
    bool had_tz_ = false;
    std::string saved_tz_;
};

TEST_F(PlatLocalTimeTest, AgreesWithTheRuntimeInEveryZone) {
    const struct {
        const char* tz;
        bool file;  // a zone file, skipped when this system lacks it
    } zones[] = {
        {nullptr, false},  // the system's zone
        {"", false},       // UTC by another name
        {"UTC0", false},
        {"CST-8", false},
        {"XYZ-5:30", false},
        {"<+0545>-5:45", false},
        {"EST5EDT,M3.2.0,M11.1.0", false},
        {"NZST-12NZDT,M9.5.0,M4.1.0/3", false},  // daylight saving across the new year
        {"AAA3BBB,J100/1,J100/3", false},        // one hour of daylight saving a year
        {"Europe/London", true},
        {"Australia/Lord_Howe", true},  // a half-hour shift
        {"America/Sao_Paulo", true},
        {"Asia/Kathmandu", true},
        {"Africa/Casablanca", true},  // daylight saving suspended for weeks, then resumed
        {"right/UTC", true},          // leap seconds: the fields are not UTC plus an offset
    };
    std::mt19937_64 rng(5);
    for (const auto& zone : zones) {
        SCOPED_TRACE(zone.tz == nullptr ? "(no TZ)" : zone.tz);
        if (zone.file && access((std::string("/usr/share/zoneinfo/") + zone.tz).c_str(), R_OK) != 0) continue;
        use_zone(zone.tz);
        for (int64_t t : {int64_t{0}, int64_t{1}, plat::kMaxCrtTime - 1, plat::kMaxCrtTime})
            ASSERT_TRUE(same_as_runtime(t));
        for (int i = 0; i < 1000; ++i)
            ASSERT_TRUE(
                same_as_runtime(static_cast<int64_t>(rng() % static_cast<uint64_t>(plat::kMaxCrtTime + 1))));
        for (int i = 0; i < 3000; ++i)
            ASSERT_TRUE(same_as_runtime(static_cast<int64_t>(rng() % static_cast<uint64_t>(k2040))));
        // Every second around each change, and the hour before and after it by the minute.
        const std::vector<int64_t> changes = runtime_changes();
        for (int64_t change : changes) {
            for (int64_t t = change - 90; t <= change + 90; ++t) ASSERT_TRUE(same_as_runtime(t));
            for (int64_t t = change - 3600; t <= change + 3600; t += 60) ASSERT_TRUE(same_as_runtime(t));
        }
        std::tm tm;
        EXPECT_FALSE(plat::crt_localtime(-1, &tm));
        EXPECT_FALSE(plat::crt_localtime(plat::kMaxCrtTime + 1, &tm));
    }
}

// The zone is followed however TZ changes: through the library, with the C library's own tzset,
// and even without any tzset.
TEST_F(PlatLocalTimeTest, FollowsZoneChanges) {
    const int64_t summer = 1720000000;  // 2024-07-03
    auto offset = [&] {
        std::tm tm;
        EXPECT_TRUE(plat::crt_localtime(summer, &tm));
        EXPECT_TRUE(same_as_runtime(summer));
        return tm.tm_gmtoff;
    };
    use_zone("CST-8");
    EXPECT_EQ(offset(), 8 * 3600);
    use_zone("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(offset(), -4 * 3600);

    setenv("TZ", "JST-9", 1);
    tzset();
    EXPECT_EQ(offset(), 9 * 3600);
    unsetenv("TZ");
    tzset();
    const std::tm system_zone = runtime_local(summer);
    EXPECT_EQ(offset(), system_zone.tm_gmtoff);
    // A TZ entry that takes the place of a removed variable at the end of the environment.
    setenv("QAV_LOCALTIME_LAST", "1", 1);
    EXPECT_EQ(offset(), system_zone.tm_gmtoff);
    unsetenv("QAV_LOCALTIME_LAST");
    setenv("TZ", "AAA-3", 1);
    EXPECT_EQ(offset(), 3 * 3600);

    setenv("TZ", "IST-5:30", 1);  // no tzset at all
    EXPECT_EQ(offset(), 5 * 3600 + 1800);
    setenv("TZ", "IST-5:30", 1);
    setenv("QAV_LOCALTIME_OTHER", "1", 1);  // other variables come and go
    unsetenv("QAV_LOCALTIME_OTHER");
    EXPECT_EQ(offset(), 5 * 3600 + 1800);

    // A string given to putenv is the environment: rewriting it in place changes the zone.
    static char entry[16] = "TZ=AAA-1";
    putenv(entry);
    EXPECT_EQ(offset(), 3600);
    entry[7] = '2';
    EXPECT_EQ(offset(), 7200);
    std::strcpy(entry, "TZ=<-03>3");
    EXPECT_EQ(offset(), -3 * 3600);
    // A zone name too long to keep is still followed.
    const std::string long_name = "TZ=<" + std::string(60, 'A') + ">-3";
    static char long_entry[80];
    std::strcpy(long_entry, long_name.c_str());
    putenv(long_entry);
    EXPECT_EQ(offset(), 3 * 3600);
    long_entry[long_name.size() - 1] = '4';
    tzset();
    EXPECT_EQ(offset(), 4 * 3600);
    use_zone("UTC0");  // the environment takes a copy again
    EXPECT_EQ(offset(), 0);
}

// Threads convert while the zone is re-read over and over; every answer is the runtime's.
TEST_F(PlatLocalTimeTest, ConcurrentConversions) {
    use_zone("EST5EDT,M3.2.0,M11.1.0");
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            std::mt19937_64 rng(static_cast<uint64_t>(i));
            for (int n = 0; n < 20000; ++n)
                if (!same_as_runtime(static_cast<int64_t>(rng() % static_cast<uint64_t>(k2040)))) ++wrong;
            if (i == 0) stop = true;
        });
    while (!stop) plat::crt_tzset();
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
