#include "core/text/RollingWindow.h"

#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "support/CapturingLogDestination.h"

namespace {

template <typename Window>
void Feed(Window& window, std::initializer_list<typename std::remove_reference_t<decltype(window.GetLast())>> values)
{
    for (auto v : values)
        window.AddSample(v);
}

}  // namespace

TEST(RollingWindow, KeepsTheLastNSamplesAndRunningExtremes)
{
    RollingWindow<uint32_t, 5> window;
    Feed(window, {1, 2, 3, 4, 5, 6, 7});

    EXPECT_EQ(window.GetCount(), 5u);
    EXPECT_EQ(window.GetSum(), 25u);
    EXPECT_EQ(window.GetSumOfSquares(), 135u);
    EXPECT_EQ(window.GetLast(), 7u);
    EXPECT_FLOAT_EQ(window.GetStat(STATS_MIN), 1.0f);
    EXPECT_FLOAT_EQ(window.GetStat(STATS_MAX), 7.0f);
    EXPECT_FLOAT_EQ(window.GetStat(STATS_LAST), 7.0f);
    EXPECT_FLOAT_EQ(window.GetStat(STATS_WINDOW_MIN), 3.0f);
    EXPECT_FLOAT_EQ(window.GetStat(STATS_WINDOW_MAX), 7.0f);
    EXPECT_FLOAT_EQ(window.GetStat(STATS_MEAN), 5.0f);
    EXPECT_FLOAT_EQ(window.GetStat(STATS_STDDEV), std::sqrt(2.0f));
    EXPECT_EQ(window.GetSamplesMin(), 3u);
    EXPECT_EQ(window.GetSamplesMax(), 7u);
}

TEST(RollingWindow, EmptyAndResetWindowsReadZero)
{
    struct Case {
        uint32_t kind;
        float emptyValue;
    };
    const Case kCases[] = {
        {STATS_MIN, 0}, {STATS_MAX, 0}, {STATS_LAST, 0}, {STATS_MEAN, 0},
        {STATS_STDDEV, 0}, {STATS_WINDOW_MIN, 0}, {STATS_WINDOW_MAX, 0},
    };
    RollingWindow<int32_t, 8> fresh;
    RollingWindow<int32_t, 8> reset;
    Feed(reset, {40, 50, 60});
    reset.Reset();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(fresh.GetStat(c.kind), c.emptyValue);
        EXPECT_EQ(reset.GetStat(c.kind), c.emptyValue);
    }
    EXPECT_EQ(reset.GetCount(), 0u);
    EXPECT_EQ(reset.GetSamplesMax(), 0);
    EXPECT_EQ(reset.GetMinimum(), INT32_MAX);

    // Old samples stay stored but hidden: new ones start the window afresh.
    reset.AddSample(9);
    EXPECT_FLOAT_EQ(reset.GetStat(STATS_WINDOW_MAX), 9.0f);
    EXPECT_FLOAT_EQ(reset.GetStat(STATS_MEAN), 9.0f);
}

TEST(RollingWindow, IllegalKindLogsAndGivesZero)
{
    CapturingLogDestination log;
    RollingWindow<uint32_t, 5> window;
    window.AddSample(3);
    EXPECT_EQ(window.GetStat(7), 0.0f);
    EXPECT_TRUE(log.Contains("Calamity! Illegal STATS_VALUE 7"));
}

TEST(RollingWindow, SignedSamplesCompareAsSigned)
{
    RollingWindow<int32_t, 8> pings;
    Feed(pings, {-5, 10, -20, 3});
    EXPECT_FLOAT_EQ(pings.GetStat(STATS_MIN), -20.0f);
    EXPECT_FLOAT_EQ(pings.GetStat(STATS_MAX), 10.0f);
    EXPECT_FLOAT_EQ(pings.GetStat(STATS_WINDOW_MIN), -20.0f);
    EXPECT_EQ(pings.GetSum(), -12);
    EXPECT_EQ(pings.GetSumOfSquares(), 25u + 100u + 400u + 9u);
}

TEST(RollingWindow, ByteCountsDoNotOverflowTheSums)
{
    // 200 frames of 3 MB: the sum passes 32 bits and the squares pass 64 bits
    // per few samples if kept narrow.
    RollingWindow<uint32_t, 200> frames;
    for (int i = 0; i < 400; ++i)
        frames.AddSample(3'000'000);
    EXPECT_EQ(frames.GetSum(), 600'000'000ull);
    EXPECT_FLOAT_EQ(frames.GetStat(STATS_MEAN), 3'000'000.0f);
    EXPECT_FLOAT_EQ(frames.GetStat(STATS_STDDEV), 0.0f);
}

TEST(RollingWindow, FloatWindowTracksMeanOverReplacement)
{
    RollingWindow<float, 3> lag;
    Feed(lag, {1.5f, 2.5f, 3.5f, 10.0f});
    EXPECT_FLOAT_EQ(lag.GetStat(STATS_MEAN), (2.5f + 3.5f + 10.0f) / 3);
    EXPECT_FLOAT_EQ(lag.GetStat(STATS_WINDOW_MIN), 2.5f);
    EXPECT_FLOAT_EQ(lag.GetStat(STATS_MIN), 1.5f);
    EXPECT_EQ(lag.GetIndex(), 1u);
}
