// The clock contract: a 10 MHz monotonic counter drives the toolkit's clocks, and turning the
// counter into microseconds neither overflows nor rounds differently for long uptimes.
#include <gtest/gtest.h>

#include <cstdint>

#include "../../source/kit/timeconv.h"
#include "plat/clock.h"
#include "qavkit.h"

namespace {

__extension__ typedef unsigned __int128 Wide;

TEST(PlatClockTest, ClocksRunOnTheMonotonicCounter) {
    uint64_t frequency = 0;
    ASSERT_TRUE(plat::counter_frequency(&frequency));
    EXPECT_EQ(frequency, 10'000'000u);
    uint32_t tick = 0;
    ASSERT_TRUE(plat::system_time_adjustment(&tick));
    EXPECT_GT(tick, 10000u);  // coarser than a millisecond: the counter path is chosen

    uint64_t before = 0, after = 0;
    ASSERT_TRUE(plat::read_counter(&before));
    const uint64_t us = T_GetMicrosecondTime();
    const uint64_t ms = T_GetMillisecondTime();
    ASSERT_TRUE(plat::read_counter(&after));
    EXPECT_LE(before / 10, us);
    EXPECT_LE(us, after / 10);
    EXPECT_LE(before / 10000, ms);
    EXPECT_LE(ms, after / 10000);
    // The wall clock counts from 1601: far larger than any uptime.
    EXPECT_GT(plat::system_file_time() / 10, us);
}

TEST(PlatClockTest, MicrosecondsOfLongUptimes) {
    constexpr uint64_t kDivisor = 10'000;  // 10 MHz ticks per millisecond
    constexpr uint64_t kYear = 365ull * 86400 * 10'000'000;
    const uint64_t counters[] = {0,           1,
                                 9'999,       10'000,
                                 123'456'789, kYear,
                                 10 * kYear,  10 * kYear + 9'999,
                                 58 * kYear,  UINT64_MAX / 1000 * 9};
    for (uint64_t c : counters) {
        const Wide want = static_cast<Wide>(c) * 1000 / kDivisor;
        EXPECT_EQ(kit::counter_to_microseconds(c, kDivisor), static_cast<uint64_t>(want)) << c;
    }
    // Other divisors (counter frequencies) give the same exact quotient.
    for (uint64_t d : {3ull, 1'000ull, 2'929'687ull}) {
        const uint64_t c = 10 * kYear + 12345;
        EXPECT_EQ(kit::counter_to_microseconds(c, d), static_cast<uint64_t>(static_cast<Wide>(c) * 1000 / d));
    }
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

}  // namespace
