#include "core/os/osa_time.h"

#include <chrono>
#include <ctime>
#include <thread>

#include <gtest/gtest.h>

namespace {

class FakeClock : public OSATimeProvider {
public:
    uint64_t GetTimeMs() override { return now; }
    void AnnounceWait(uint32_t milliseconds) override { now += milliseconds; }
    uint64_t now = 1234;
};

void Pause(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace

TEST(OsaClock, WallClockCountsFrom1601)
{
    // The same clock as the one under test: time() reads a coarse copy of it
    // that lags by up to a tick, so across a second's edge it read one less.
    auto nowMs = [] {
        timespec ts {};
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
    };
    const uint64_t before = nowMs();
    const uint64_t ms = osa_get_time_ms();
    const uint64_t after = nowMs();
    constexpr uint64_t kMsFrom1601To1970 = 11644473600000ull;
    EXPECT_GE(ms, before + kMsFrom1601To1970);
    EXPECT_LE(ms, after + kMsFrom1601To1970);
}

TEST(OsaClock, MonotonicNeverGoesBack)
{
    uint64_t last = osa_get_monotonic_ms();
    for (int i = 0; i < 1000; ++i) {
        const uint64_t now = osa_get_monotonic_ms();
        ASSERT_GE(now, last);
        last = now;
    }
    const uint64_t started = osa_get_monotonic_ms();
    Pause(20);
    EXPECT_GE(osa_get_monotonic_ms() - started, 20u);
}

TEST(OsaTimerPeriod, CountsBeginsAndEnds)
{
    // The count is process-wide and an unpaired end cannot be undone, so the
    // table holds only in a process that has not used the period yet.
    if (osa_timer_period_users() != 0 || osa_timer_period_active())
        GTEST_SKIP() << "the timer period was already used in this process";
    struct Step {
        bool begin;
        int users;
        bool active;
    };
    const Step kSteps[] = {
        {true, 1, true},
        {true, 2, true},
        {false, 1, true},   // two begins and one end keep the period
        {false, 0, false},  // the second end releases it
        {false, -1, false}, // a third end does nothing more
    };
    int index = 0;
    for (const Step& step : kSteps) {
        SCOPED_TRACE(index++);
        if (step.begin)
            osa_begin_timer_period();
        else
            osa_end_timer_period();
        EXPECT_EQ(osa_timer_period_users(), step.users);
        EXPECT_EQ(osa_timer_period_active(), step.active);
    }
    // A begin after the unpaired end only brings the count back to 0, yet the
    // period is active again, as with the counted Windows request.
    osa_begin_timer_period();
    EXPECT_EQ(osa_timer_period_users(), 0);
    EXPECT_TRUE(osa_timer_period_active());
}

TEST(OsaStopwatch, TotalsAndLongestInterval)
{
    OSAStopwatch stopwatch;
    EXPECT_EQ(stopwatch.GetTotalMs(), 0);
    EXPECT_EQ(stopwatch.GetMaxIntervalMs(), 0);

    stopwatch.Start();
    Pause(10);
    stopwatch.Stop();
    stopwatch.Start();
    Pause(30);
    stopwatch.Stop();
    const double total = stopwatch.GetTotalMs();
    const double longest = stopwatch.GetMaxIntervalMs();
    EXPECT_GE(total, 40);
    EXPECT_GE(longest, 30);
    EXPECT_LE(longest, total + 1);
    EXPECT_EQ(total, static_cast<double>(static_cast<int64_t>(total))) << "the total is whole milliseconds";

    stopwatch.Reset();
    EXPECT_EQ(stopwatch.GetTotalMs(), 0);
    EXPECT_EQ(stopwatch.GetMaxIntervalMs(), 0);
}

TEST(OsaStopwatch, SecondStopMeasuresFromSameStart)
{
    OSAStopwatch stopwatch;
    stopwatch.Start();
    Pause(10);
    stopwatch.Stop();
    Pause(10);
    stopwatch.Stop();  // measures 20+ ms, again from the one start
    EXPECT_GE(stopwatch.GetTotalMs(), 30);
    EXPECT_GE(stopwatch.GetMaxIntervalMs(), 20);
}

TEST(OsaTimeProvider, OverridableForwardsOrUsesRealClock)
{
    OSAOverridableTimeProvider real;
    const uint64_t before = osa_get_time_ms();
    const uint64_t value = real.GetTimeMs();
    EXPECT_GE(value, before);
    EXPECT_LE(value, osa_get_time_ms());
    real.AnnounceWait(100);  // ignored by the real clock

    FakeClock fake;
    OSAOverridableTimeProvider provider(&fake);
    EXPECT_EQ(provider.GetTimeMs(), 1234u);
    provider.AnnounceWait(100);
    EXPECT_EQ(fake.now, 1334u);
    EXPECT_EQ(provider.GetTimeMs(), 1334u);

    provider.Override(nullptr);
    EXPECT_GE(provider.GetTimeMs(), before);
    provider.Override(&fake);
    EXPECT_EQ(provider.GetTimeMs(), 1334u);
}
