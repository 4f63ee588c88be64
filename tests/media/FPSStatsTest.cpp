/*
 * Feeds a frame counter chosen millisecond times and reads back its per-second figures. A time at
 * or past the end of the open second closes it with the frames counted so far, and the return
 * value is the new frame's offset into its own second. Seconds are measured from the first frame's
 * time, and closed counts feed the last, min, max, mean and window figures.
 */
#include <gtest/gtest.h>

#include "tools/mediatestkit/MediaTestHelpers.h"
#include "media/pipeline/FPSStats.h"
#include "support/CapturingLogDestination.h"

TEST(FPSStats, EmptyCounterReadsZero)
{
    FPSStats fps;
    for (uint32_t kind : {STATS_MIN, STATS_MAX, STATS_LAST, STATS_MEAN, STATS_WINDOW_MIN, STATS_WINDOW_MAX})
        EXPECT_EQ(fps.FPSGet(kind), 0.0f) << kind;
}

TEST(FPSStats, ASecondClosesWithTheEventsBeforeThePresentOne)
{
    FPSStats fps;
    EXPECT_EQ(fps.AddFrame(5000), 0);
    EXPECT_EQ(fps.AddFrame(5100), 100);
    EXPECT_EQ(fps.AddFrame(5900), 900);
    EXPECT_EQ(fps.FPSGet(STATS_LAST), 0.0f);  // nothing closed yet
    EXPECT_EQ(fps.AddFrame(6000), 0);
    EXPECT_EQ(fps.FPSGet(STATS_LAST), 3.0f);
    EXPECT_EQ(fps.FPSGet(STATS_MIN), 3.0f);
    EXPECT_EQ(fps.FPSGet(STATS_MAX), 3.0f);
    EXPECT_EQ(fps.FPSGet(STATS_MEAN), 3.0f);
    EXPECT_EQ(fps.GetLastCountRepeats(), 1u);
}

TEST(FPSStats, AGapClosesEverySecondItSpans)
{
    FPSStats fps;
    fps.AddFrame(1000);
    fps.AddFrame(1200);
    EXPECT_EQ(fps.AddFrame(4500), 500);  // closes 2, then 0 and 0
    EXPECT_EQ(fps.FPSGet(STATS_WINDOW_MIN), 0.0f);
    EXPECT_EQ(fps.FPSGet(STATS_WINDOW_MAX), 2.0f);
    EXPECT_EQ(fps.FPSGet(STATS_LAST), 0.0f);
    EXPECT_FLOAT_EQ(fps.FPSGet(STATS_MEAN), 2.0f / 3.0f);
    EXPECT_EQ(fps.GetLastCountRepeats(), 2u);
}

TEST(FPSStats, AnEarlierTimeIsLoggedAndCountedAtTheSecondStart)
{
    CapturingLogDestination log;
    FPSStats fps;
    fps.AddFrame(2000);
    fps.AddFrame(2500);
    // The late frame still counts: 2000, 2500 and 1500 make up the 3 read once 3000 closes the
    // second.
    EXPECT_EQ(fps.AddFrame(1500), 0);
    EXPECT_TRUE(log.Contains("FPSStats supplied sample with lower time than update time."));
    fps.AddFrame(3000);
    EXPECT_EQ(fps.FPSGet(STATS_LAST), 3.0f);
}

TEST(FPSStats, StandardDeviationAndUnknownKindsAreRefused)
{
    CapturingLogDestination log;
    FPSStats fps;
    fps.AddFrame(1000);
    // Closes one second with a count of 1, so the zeros below come from the refusal and not from
    // an empty counter.
    fps.AddFrame(2000);
    EXPECT_EQ(fps.FPSGet(STATS_STDDEV), 0.0f);
    EXPECT_TRUE(log.Contains("FPSGet: Asked for unsupported stat type: 4"));
    EXPECT_EQ(fps.FPSGet(9), 0.0f);
    EXPECT_TRUE(log.Contains("FPSGet: Asked for unsupported stat type: 9"));
}

TEST(FPSStats, AfterAClockJumpLoopsAtMostOverTheWindow)
{
    FPSStats fps;
    fps.AddFrame(1000);
    // 24 empty seconds after the closing one: ten zeros fill the window, the
    // rest only extend the run of equal counts.
    EXPECT_EQ(fps.AddFrame(26500), 500);
    EXPECT_EQ(fps.GetLastCountRepeats(), 24u);
    EXPECT_EQ(fps.FPSGet(STATS_WINDOW_MAX), 0.0f);
    EXPECT_EQ(fps.FPSGet(STATS_MAX), 1.0f);

    // A jump of about 35 years completes at once.
    const int64_t far = int64_t{1} << 40;
    // The open second started at 26000 and holds the frame at 26500. It closes with 1 at 27000, so
    // the run of zeros covers the whole seconds from there to far.
    EXPECT_EQ(fps.AddFrame(far), (far - 26000) % 1000);
    EXPECT_EQ(fps.GetLastCountRepeats(), static_cast<uint32_t>((far - 27000) / 1000));
    fps.AddFrame(far + 1000);
    EXPECT_EQ(fps.FPSGet(STATS_LAST), 1.0f);
}

TEST(FPSStats, NowComesFromTheTimeProvider)
{
    ManualClock clock(10000);
    FPSStats fps;
    fps.TimeProvider().Override(&clock);
    for (int i = 0; i < 30; ++i) {
        fps.AddFrame();
        clock.Advance(50);
    }
    // The frame at 11000 closes the second with the 20 frames from 10000 to 10950. The last frame
    // is at 11450, before another second can close.
    EXPECT_EQ(fps.FPSGet(STATS_LAST), 20.0f);
}
