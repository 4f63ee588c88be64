#include "core/os/osa_system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

TEST(OsaTimeOfDayTest, NullArgumentsDoNothing)
{
    EXPECT_EQ(osa_gettimeofday(nullptr, nullptr), 0);
}

TEST(OsaTimeOfDayTest, SecondsSince1970AndTheLocalZone)
{
    const time_t before = time(nullptr);
    osa_timeval32 tv{};
    osa_timezone tz{12345, 12345};
    EXPECT_EQ(osa_gettimeofday(&tv, &tz), 0);
    const time_t after = time(nullptr);
    EXPECT_GE(static_cast<time_t>(tv.tv_sec), before);
    EXPECT_LE(static_cast<time_t>(tv.tv_sec), after);
    EXPECT_LT(tv.tv_usec, 1000000u);
    EXPECT_EQ(tz.tz_minuteswest, static_cast<int>(timezone / 60));
    EXPECT_TRUE(tz.tz_dsttime == 0 || tz.tz_dsttime == 1);
}

TEST(OsaSleepTest, SleepsAtLeastTheTime)
{
    const auto start = std::chrono::steady_clock::now();
    osa_sleep(5);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5));
}

TEST(OsaGlobalAllocTest, ZeroedBlocksAndSizes)
{
    struct Case {
        size_t bytes;
        bool zeroed;
    };
    const Case kCases[] = {{1420, true}, {1420, false}, {1, true}, {0, true}, {0, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.bytes << (c.zeroed ? " zeroed" : " fixed"));
        size_t size = 12345;
        auto* block = static_cast<unsigned char*>(osa_global_alloc(c.bytes, c.zeroed, &size));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(size, c.bytes);
        if (c.zeroed) {
            for (size_t i = 0; i < c.bytes; ++i)
                ASSERT_EQ(block[i], 0) << i;
        }
        for (size_t i = 0; i < c.bytes; ++i)
            block[i] = 0xAB;   // the whole block is usable
        EXPECT_EQ(osa_global_free(block), nullptr);
    }
    void* block = osa_global_alloc(16, false, nullptr);
    ASSERT_NE(block, nullptr);
    osa_global_free(block);
}
