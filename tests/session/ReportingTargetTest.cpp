// The reporting target's acknowledgements, inputs, pause states, game events
// and health statistics.
#include <gtest/gtest.h>

#include <thread>

#include "session/targets/CCGReportingBase.h"
#include "support/CapturingLogDestination.h"

namespace {

// Time stands still until a test moves now, so waiting periods are exact and cost no real time.
class ManualClock final : public OSATimeProvider {
public:
    uint64_t GetTimeMs() override { return now; }
    uint64_t now = 10000;
};

}  // namespace

TEST(ReportingTarget, FramesAreDeletedUpToAnExactMatchOnly)
{
    CapturingLogDestination log;
    CCGReportingBase reporting;
    for (uint16_t frame : {3, 5, 7, 9})
        reporting.ReportFrameInputs(frame, {frame});
    // Frame 8 was never reported, so nothing may go, although 3, 5 and 7 are older. The exact
    // match on 7 then removes those three and leaves 9.
    reporting.DeleteFramesUpTo(8);
    EXPECT_TRUE(log.Contains("Trying to delete info for frame 8 that is not in list"));
    EXPECT_EQ(reporting.GetAcknowledgedFrameCount(), 4u);
    reporting.DeleteFramesUpTo(7);
    EXPECT_EQ(reporting.GetAcknowledgedFrameCount(), 1u);
    std::set<uint16_t> inputs;
    reporting.GetFrameInputs(9, &inputs);
    EXPECT_EQ(inputs, (std::set<uint16_t>{9}));
}

TEST(ReportingTarget, SecondAcknowledgementMerges)
{
    CapturingLogDestination log;
    CCGReportingBase reporting;
    reporting.ReportFrameInputs(4, {1, 2});
    reporting.ReportFrameInputs(4, {2, 3});
    std::set<uint16_t> inputs;
    reporting.GetFrameInputs(4, &inputs);
    EXPECT_EQ(inputs, (std::set<uint16_t>{1, 2, 3}));
    EXPECT_TRUE(log.Contains("Duplicate acknowledgement for frame 4"));
}

TEST(ReportingTarget, SentInputsAreDeletedUpToAnIndex)
{
    CCGReportingBase reporting;
    for (uint16_t i = 1; i <= 5; ++i)
        reporting.ReportInputSent(i);
    reporting.DeleteInputsUpTo(3);
    EXPECT_EQ(reporting.GetSentInputCount(), 2u);
    // Inputs 1 to 3 are already gone, so the repeat must leave 4 and 5 alone.
    reporting.DeleteInputsUpTo(3);
    EXPECT_EQ(reporting.GetSentInputCount(), 2u);
}

TEST(ReportingTarget, ServerOutOfSyncIsReportedOnlyAfterTheGrace)
{
    struct Case {
        uint32_t afterMs;
        bool logged;
    };
    // One delay on either side of the grace period. Only the log line depends on it: the
    // out-of-sync state is set in both cases, and a differing answer still counts as an answer.
    for (const Case c : {Case{1500, true}, Case{500, false}}) {
        SCOPED_TRACE(c.afterMs);
        CapturingLogDestination log;
        ManualClock clock;
        CCGReportingBase reporting;
        reporting.SetTimeProvider(&clock);
        EXPECT_TRUE(reporting.HasServerAnsweredPause());
        reporting.SetClientPauseState(true);
        clock.now += c.afterMs;
        reporting.ReportServerPauseState(false);
        EXPECT_EQ(log.Contains("but server is not in sync"), c.logged);
        EXPECT_TRUE(reporting.IsServerPauseOutOfSync());
        EXPECT_TRUE(reporting.HasServerAnsweredPause());
        reporting.SetTimeProvider(nullptr);
    }
}

TEST(ReportingTarget, HealthAverageAndWindowStatistics)
{
    CCGReportingBase reporting;
    // Without samples the average is 4.
    EXPECT_EQ(reporting.GetHealthAverage(), 4u);
    for (int v : {4, 4, 3, 4})
        reporting.AddHealthSample(v);
    EXPECT_EQ(reporting.GetHealthStat(STATS_MEAN), "3.75");
    // The mean is 15 / 4 = 3.75, so the whole-number average must not be cut down to 3.
    EXPECT_EQ(reporting.GetHealthAverage(), 4u);
    CCGReportingBase eleven;
    // The window holds ten samples, so the eleventh pushes out the 1: the mean is 65 / 10 = 6.50
    // and the window minimum 2, while STATS_MIN still remembers the 1. An unknown statistic reads
    // as "0".
    for (int v = 1; v <= 11; ++v)
        eleven.AddHealthSample(v);
    EXPECT_EQ(eleven.GetHealthStat(STATS_MEAN), "6.50");
    EXPECT_EQ(eleven.GetHealthStat(STATS_WINDOW_MIN), "2");
    EXPECT_EQ(eleven.GetHealthStat(STATS_WINDOW_MAX), "11");
    EXPECT_EQ(eleven.GetHealthStat(STATS_MIN), "1");
    EXPECT_EQ(eleven.GetHealthStat(99), "0");
}

// Regression: the game-event queue was pushed by the engine thread and popped
// by the main thread without a lock.
TEST(ReportingTarget, GameEventQueueIsSafeBetweenTwoThreads)
{
    CCGReportingBase reporting;
    constexpr int kEvents = 2000;
    std::thread producer([&] {
        for (int i = 0; i < kEvents; ++i)
            reporting.ReportGameEvent(i % 4, "event " + std::to_string(i));
    });
    int popped = 0;
    int expected = 0;
    while (popped < kEvents) {
        int player = -1;
        std::string text;
        // False means that the queue is empty for now, not that the producer has finished, so only
        // the count of popped events ends the loop.
        if (!reporting.PopGameEvent(&player, &text)) {
            std::this_thread::yield();
            continue;
        }
        // EXPECT, not ASSERT: returning from here would destroy a thread that is still joinable,
        // which terminates the program.
        EXPECT_EQ(text, "event " + std::to_string(expected));
        EXPECT_EQ(player, expected % 4);
        ++expected;
        ++popped;
    }
    producer.join();
    EXPECT_FALSE(reporting.PopGameEvent(nullptr, nullptr));
}
