// The engine client's statistics: which window each kind of sample reaches,
// the period counters against the totals, and a refused packet loss.
#include "session/stats/CClientStatistics.h"

#include <gtest/gtest.h>

#include "support/CapturingLogDestination.h"

// Each case adds one kind of sample to fresh statistics and reads the last value of the three
// windows. A window that should not be reached has to stay at 0.
TEST(ClientStatistics, EachSampleReachesOnlyItsWindows)
{
    using Add = void (*)(CClientStatistics&);
    struct Case {
        const char* name;
        Add add;
        float video, input, burstiness;  // the last sample of each window afterwards
    };
    const Case kCases[] = {
        {"all three", [](CClientStatistics& s) { s.AddLagSamples(30, 40, 5); }, 30, 40, 5},
        {"video and burstiness", [](CClientStatistics& s) { s.AddVideoLagSample(33, 7); }, 33, 0, 7},
        {"input", [](CClientStatistics& s) { s.AddInputLagSample(44); }, 0, 44, 0},
        {"burstiness", [](CClientStatistics& s) { s.AddBurstinessSample(9); }, 0, 0, 9},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // New for each case, so a value left by an earlier one cannot pass for a result.
        CClientStatistics stats;
        c.add(stats);
        EXPECT_EQ(stats.GetLagStat(CClientStatistics::LAG_VIDEO, STATS_LAST), c.video);
        EXPECT_EQ(stats.GetLagStat(CClientStatistics::LAG_INPUT, STATS_LAST), c.input);
        EXPECT_EQ(stats.GetLagStat(CClientStatistics::LAG_BURSTINESS, STATS_LAST), c.burstiness);
        EXPECT_EQ(stats.GetLagStat(3, STATS_LAST), 0.0f);  // no such window
        // Matters for the windows that got a sample: their last value has to fall back to 0, as if
        // nothing had been added.
        stats.ResetLagWindows();
        EXPECT_EQ(stats.GetLagStat(CClientStatistics::LAG_VIDEO, STATS_LAST), 0.0f);
        EXPECT_EQ(stats.GetLagStat(CClientStatistics::LAG_INPUT, STATS_LAST), 0.0f);
        EXPECT_EQ(stats.GetLagStat(CClientStatistics::LAG_BURSTINESS, STATS_LAST), 0.0f);
    }
}

// 10 packets before the reset and 3 after it give a total of 13 and a period count of 3. The loss
// of 2 stays in its total and leaves the period.
TEST(ClientStatistics, APeriodEndsWithoutTouchingTheTotals)
{
    CClientStatistics stats;
    stats.AddReceivedPackets(10);
    stats.AddPacketLoss(2);
    stats.AddFrameSubmitted();
    stats.AddFrameDecoded();
    stats.ResetPeriodCounters();
    stats.AddReceivedPackets(3);
    EXPECT_EQ(stats.GetPacketsReceivedTotal(), 13u);
    EXPECT_EQ(stats.GetPacketsReceivedPeriod(), 3u);
    EXPECT_EQ(stats.GetPacketsLostTotal(), 2u);
    EXPECT_EQ(stats.GetPacketsLostPeriod(), 0u);
    EXPECT_EQ(stats.GetFramesSubmittedPeriod(), 0u);
    EXPECT_EQ(stats.GetFramesDecodedPeriod(), 0u);
}

// The total is unsigned, so adding -3 to 0 would turn it into 4294967293. Zero is refused with the
// same line, although it is not negative.
TEST(ClientStatistics, ALossOfNothingOrLessIsRefusedWithALine)
{
    for (int n : {0, -3}) {
        SCOPED_TRACE(n);
        CapturingLogDestination log;
        CClientStatistics stats;
        stats.AddPacketLoss(n);
        EXPECT_EQ(stats.GetPacketsLostTotal(), 0u);
        EXPECT_TRUE(log.Contains("Negative packet loss requested"));
    }
}
