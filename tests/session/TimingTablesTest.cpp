// Frame and input timing tables, the coder error tracker, the video
// efficiency statistics and the client's frame timings.
#include <cmath>

#include <gtest/gtest.h>

#include "SessionTestSupport.h"
#include "session/stats/CClientFrameTimings.h"
#include "session/stats/CStageTimingTable.h"
#include "session/stats/CoderErrorTracker.h"
#include "session/stats/VidEfficiencyStats.h"
#include "support/CapturingLogDestination.h"

using sessiontest::TestClock;

// ---- CStageTimingTable ------------------------------------------------------------------

TEST(StageTimingTable, RotatesOnceTheCurrentMapHoldsTheCapacity)
{
    CStageTimingTable table(6, "InputFrameTimings");
    // Generation A: ids 1..1000, generation B: ids 1001..2000.
    for (uint32_t id = 1; id <= 1000; ++id)
        ASSERT_TRUE(table.SetStageTime(id, 0, id));
    // Reaching 1000 entries does not rotate by itself. The next SetStageTime makes the check and
    // finds the map full, so the previous map is still empty here.
    EXPECT_EQ(table.GetCurrentSize(), 1000u);
    EXPECT_EQ(table.GetPreviousSize(), 0u);

    struct Step {
        const char* name;
        uint32_t id;
        size_t current;
        size_t previous;
    };
    // Setting a known id rotates first, then updates it in the previous map.
    table.SetStageTime(500, 1, 9);
    // The full map became the previous one before id 500 was looked up, so the id was found and
    // written there. The new current map stays empty, and the old stage 0 time is kept beside the
    // new stage 1 time.
    EXPECT_EQ(table.GetCurrentSize(), 0u);
    EXPECT_EQ(table.GetPreviousSize(), 1000u);
    EXPECT_EQ(table.GetStageTime(500, 1), 9u);
    EXPECT_EQ(table.GetStageTime(500, 0), 500u);

    for (uint32_t id = 1001; id <= 2000; ++id)
        table.SetStageTime(id, 0, id);
    EXPECT_EQ(table.GetCurrentSize(), 1000u);
    // A new id rotates: generation A is gone, B is the previous one.
    table.SetStageTime(3000, 2, 1);
    // Only two generations are kept: id 3000 is alone in the new map, ids 1001 to 2000 are behind
    // it, and ids 1 to 1000 are dropped. Id 500 goes with them, as its later update did not move
    // it to a newer map.
    EXPECT_EQ(table.GetCurrentSize(), 1u);
    EXPECT_EQ(table.GetPreviousSize(), 1000u);
    EXPECT_FALSE(table.HasStage(500, 0));
    EXPECT_EQ(table.GetStartTime(500), 0u);
    EXPECT_TRUE(table.HasStage(1500, 0));
    EXPECT_EQ(table.GetStartTime(1500), 1500u);
}

TEST(StageTimingTable, PreviousGenerationIsUpdatedInPlaceAndAddEntryStartsOver)
{
    CStageTimingTable table(6, "InputFrameTimings");
    for (uint32_t id = 1; id <= 1000; ++id)
        table.SetStageTime(id, 0, 100);
    table.SetStageTime(2000, 0, 5);  // rotates: 1..1000 are the previous generation
    table.SetStageTime(7, 3, 42);
    EXPECT_EQ(table.GetStageTime(7, 3), 42u);
    EXPECT_EQ(table.GetCurrentSize(), 1u);  // no copy in the current map

    table.AddEntry(7);
    // AddEntry takes id 7 out of the previous map and puts an empty entry in the current one,
    // beside id 2000. Without the removal, stale times would remain for an id that has started
    // over.
    EXPECT_EQ(table.GetCurrentSize(), 2u);
    EXPECT_EQ(table.GetPreviousSize(), 999u);
    EXPECT_FALSE(table.HasStage(7, 0));
    EXPECT_FALSE(table.HasStage(7, 3));

    // A stage without a slot writes nothing.
    EXPECT_FALSE(table.SetStageTime(7, 6, 1));
    EXPECT_FALSE(table.HasStage(7, 6));
    EXPECT_EQ(table.GetStageTime(7, 6), 0u);
}

// Elapsed time is the stage time minus the stage 0 time, and a time of 0 means not set. A result
// of 0 can thus mean equal times, a missing start, a missing stage or a stage before the start;
// only the last gives the warning.
TEST(StageTimingTable, ElapsedTable)
{
    struct Case {
        const char* name;
        uint32_t start;
        uint32_t stage3;
        uint32_t elapsed;
        bool warning;
    };
    const Case kCases[] = {
        {"both set", 1000, 1040, 40, false},
        {"equal", 1000, 1000, 0, false},
        {"no start", 0, 1040, 0, false},
        {"stage unset", 1000, 0, 0, false},
        {"earlier than the start", 1000, 990, 0, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CapturingLogDestination log;
        CStageTimingTable table(11, "ClientFrameTimings");
        table.AddEntry(5);
        table.SetStageTime(5, 0, c.start);
        table.SetStageTime(5, 3, c.stage3);
        EXPECT_EQ(table.GetElapsed(5, 3), c.elapsed);
        EXPECT_EQ(log.Contains("end time (990) is less than the start time (1000)"), c.warning);
    }
    CStageTimingTable table(11, "ClientFrameTimings");
    EXPECT_EQ(table.GetElapsed(99, 3), 0u);
}

TEST(StageTimingTable, LogEntryPrintsDifferencesFromTheLastStageReached)
{
    const char* const names[] = {"S0", "S1", "S2", "S3"};
    CStageTimingTable table(4, "InputFrameTimings");
    table.SetStageTime(12, 0, 1000);
    table.SetStageTime(12, 1, 1010);
    // Stage 2 is left unset. Its column prints dashes and stage 3 is measured from stage 1, the
    // last one reached: 1035 - 1010 = 25. The total runs from stage 0: 1035 - 1000 = 35.
    table.SetStageTime(12, 3, 1035);
    CapturingLogDestination log(CGLOG_NONE, CapturingLogDestination::Scope::ThisThread);
    table.LogEntry(CGLOG_IMPORTANT, 12, "Input Event Lifetime", names);
    EXPECT_TRUE(log.Contains("Input Event Lifetime :       12 : 1000 , S1 :   10          1010 , S2 : ----    ---- , "
                             "S3 :   25          1035 : Total :   35"))
        << (log.Lines().empty() ? "" : log.Lines().back());

    // Out of order: warned about, still printed (as an unsigned difference).
    table.SetStageTime(13, 0, 1000);
    table.SetStageTime(13, 1, 1050);
    table.SetStageTime(13, 2, 1040);
    table.LogEntry(CGLOG_IMPORTANT, 13, "Input Event Lifetime", names);
    EXPECT_TRUE(log.Contains("Frame order confusion. Stage'S2' has earlier time (1040) than later stage 'S1' (1050)"));
    // 1040 - 1050 is -10, which as an unsigned 32-bit value is 4294967296 - 10 = 4294967286.
    EXPECT_TRUE(log.Contains("S2 : 4294967286          1040"));

    table.LogEntry(CGLOG_IMPORTANT, 77, "Input Event Lifetime", names);
    EXPECT_TRUE(log.Contains("Input Event Lifetime : No items for entry '77'"));
}

// Id 77 is unknown and would give the no-items line at a level that passes, so an empty log shows
// that this line is held back too.
TEST(StageTimingTable, LogEntryBelowTheGateDoesNothing)
{
    const char* const names[] = {"S0", "S1"};
    CStageTimingTable table(2, "InputFrameTimings");
    CapturingLogDestination log(CGLOG_V_IMPORTANT, CapturingLogDestination::Scope::ThisThread);
    table.LogEntry(CGLOG_NONE, 77, "Input Event Lifetime", names);
    table.LogEntry(CGLOG_NONE, 77, "Input Event Lifetime", names);
    EXPECT_TRUE(log.Lines().empty());
}

// ---- CoderErrorTracker ------------------------------------------------------------------

TEST(CoderErrorTracker, SequenceTable)
{
    struct Step {
        const char* name;
        bool ok;
        uint16_t frame;
        bool advanced;
        uint32_t lastFrame;
        // Bit 0 stands for the last frame and each higher bit for the frame before it, with 1 for
        // decoded. An advance shifts the history left by the distance, so skipped frames come in
        // as 0, and ReportFrameOK then sets bit 0.
        uint32_t history;
    };
    // Frame 9 after 7 shifts by two and stays an error: 0xFFFFFFFC. Frame 10 shifts by one and
    // sets bit 0: 0xFFFFFFF9. A distance of 51 has to clear the history explicitly, because C++
    // leaves a shift of a 32-bit value by 32 or more undefined. Across the wrap 0 is not counted,
    // so 65535 to 1 is one step and 1 becomes 2; three steps on, 2 becomes 0x10 | 1 = 0x11.
    const Step kSteps[] = {
        {"first OK", true, 7, true, 7, 0xFFFFFFFF},
        {"error two on: frame 8 missing", false, 9, true, 9, 0xFFFFFFFC},
        {"the same frame again", true, 9, false, 9, 0xFFFFFFFC},
        {"an older frame", true, 8, false, 9, 0xFFFFFFFC},
        {"frame 0 refused", true, 0, false, 9, 0xFFFFFFFC},
        {"next frame OK", true, 10, true, 10, 0xFFFFFFF9},
        {"31 on: bits shift out", true, 41, true, 41, 0xFFFFFFF9u << 31 | 1u},
        {"51 on: history cleared", true, 92, true, 92, 1},
        {"up to the top", true, 65535, true, 65535, 1},
        {"wrap: 1 follows 65535", false, 1, true, 1, 2},
        {"wrap on by three", true, 4, true, 4, 0x11},
    };
    CoderErrorTracker tracker;
    EXPECT_EQ(tracker.GetLastFrame(), kCoderTrackerNoFrame);
    EXPECT_EQ(tracker.GetHistory(), 0xFFFFFFFFu);
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.name);
        const uint32_t before = tracker.GetHistory();
        if (s.ok)
            tracker.ReportFrameOK(s.frame);
        else
            tracker.ReportFrameError(s.frame);
        EXPECT_EQ(tracker.GetLastFrame(), s.lastFrame);
        EXPECT_EQ(tracker.GetHistory(), s.history);
        if (!s.advanced) {
            EXPECT_EQ(tracker.GetHistory(), before);
        }
    }
    const CGFrameReportPayload report = tracker.GetReport();
    EXPECT_EQ(report.lastFrame, 4u);
    EXPECT_EQ(report.history, 0x11u);
    EXPECT_EQ(report.streamNumber, 0);
}

TEST(CoderErrorTracker, FrameZeroIsAcceptedOnlyFirstAndWarnedAfter)
{
    CapturingLogDestination log;
    CoderErrorTracker tracker;
    EXPECT_TRUE(tracker.AdvanceTo(0));
    EXPECT_EQ(tracker.GetLastFrame(), 0u);
    EXPECT_FALSE(tracker.AdvanceTo(0));
    EXPECT_TRUE(log.Contains("CoderErrorTracker: Attempt to send error report for illegal frame 0"));
}

TEST(CoderErrorTracker, WrapTable)
{
    struct Case {
        uint16_t reference;
        uint16_t other;
        bool wrapped;
    };
    // A wrap is assumed when the other number is far below the reference. The limit is not reached
    // at 20000: 30000 - 10000 is no wrap, but 30000 - 9000 = 21000 is one.
    const Case kCases[] = {
        {30000, 9000, true}, {30000, 10000, false}, {19999, 0, false}, {20000, 0, false}, {65535, 1, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.reference << " " << c.other);
        EXPECT_EQ(IsFrameNumberWrapped(c.reference, c.other), c.wrapped);
    }
}

// ---- VidEfficiencyStats -------------------------------------------------------------------

TEST(VidEfficiencyStats, OneSecondTable)
{
    struct Case {
        const char* name;
        uint16_t startFrame;
        uint16_t endFrame;
        int displayed;
        double sample;
    };
    // The sample is displayed frames divided by produced frames, each limited to the nominal 60
    // for one second, so 70 of 75 becomes 60 / 60. The quotient itself is not limited: 30 / 20
    // gives 1.5. No produced frame gives 0 in place of a division by zero. From 65530 to 4 there
    // are five frames up to 65535 and four after it.
    const Case kCases[] = {
        {"58 of 60", 100, 160, 58, 58.0 / 60.0},
        {"70 of 75, both capped", 100, 175, 70, 1.0},
        {"30 of 20", 100, 120, 30, 1.5},
        {"no new frame", 100, 100, 30, 0.0},
        {"across the wrap: 9 produced", 65530, 4, 9, 1.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TestClock clock(10000);
        VidEfficiencyStats stats(&clock, 60.0);
        // The first second (from frame number 0) sets the starting frame.
        stats.SetServerFrameNumber(c.startFrame);
        clock.Set(11000);
        // Closes the first second while startFrame is still the newest number. Setting endFrame
        // earlier would count its frames into the first second and leave none for the one under
        // test.
        stats.Update();
        stats.SetServerFrameNumber(c.endFrame);
        for (int i = 0; i < c.displayed; ++i)
            stats.CountDisplayedFrame();
        clock.Set(12000);
        EXPECT_NEAR(stats.GetStat(STATS_LAST), c.sample, 1e-6);
        EXPECT_EQ(stats.GetSampleCount(), 2u);
    }
}

TEST(VidEfficiencyStats, MissedSecondsAddZeroSamplesAndLongGapsStayBounded)
{
    TestClock clock(10000);
    VidEfficiencyStats stats(&clock, 60.0);
    stats.SetServerFrameNumber(1);
    stats.SetServerFrameNumber(61);
    for (int i = 0; i < 60; ++i)
        stats.CountDisplayedFrame();
    // Three seconds have passed since 10000. The first holds all 60 displayed frames and gives
    // 1.0; the other two saw nothing and give 0.
    clock.Set(13000);
    EXPECT_FLOAT_EQ(stats.GetStat(STATS_MAX), 1.0f);
    EXPECT_EQ(stats.GetSampleCount(), 3u);
    EXPECT_FLOAT_EQ(stats.GetStat(STATS_LAST), 0.0f);

    // A clock that jumps a day ahead (or steps back) gives a full window of
    // zeros without closing every missed second one by one.
    clock.Set(13000 + 86400000);
    EXPECT_FLOAT_EQ(stats.GetStat(STATS_MEAN), 0.0f);
    EXPECT_EQ(stats.GetSampleCount(), 10u);
    clock.Set(5000);
    EXPECT_FLOAT_EQ(stats.GetStat(STATS_MEAN), 0.0f);
    // The next second closes normally afterwards.
    stats.SetServerFrameNumber(100);
    stats.CountDisplayedFrame();
    // The read at 5000 restarted the running second there, so 6000 closes it. Frame number 61 was
    // kept as the start: 100 - 61 = 39 frames produced and one displayed.
    clock.Advance(1000);
    EXPECT_NEAR(stats.GetStat(STATS_LAST), 1.0 / 39.0, 1e-6);
}

TEST(VidEfficiencyStats, NominalRateRefusesZeroNegativeAndNaN)
{
    TestClock clock(0);
    VidEfficiencyStats stats(&clock, 0.0);
    EXPECT_DOUBLE_EQ(stats.GetNominalRate(), 60.0);
    // NaN compares false with everything, so a test that only rejects values at or below zero
    // would let it in. The 1e9 shows that there is an upper limit too.
    for (double bad : {0.0, -5.0, std::nan(""), 1e9}) {
        stats.SetNominalRate(bad);
        EXPECT_DOUBLE_EQ(stats.GetNominalRate(), 60.0);
    }
    stats.SetNominalRate(50.0);
    EXPECT_DOUBLE_EQ(stats.GetNominalRate(), 50.0);
}

// ---- CClientFrameTimings ------------------------------------------------------------------

TEST(ClientFrameTimings, FirstPacketsOpenFramesAndMeasureTheirGaps)
{
    CapturingLogDestination log;
    CClientFrameTimings timings;
    EXPECT_TRUE(timings.OnFirstPacket(1, 1000, 1002));
    EXPECT_EQ(timings.GetArrivalGapSpread(), 0u);  // the first frame adds no gap
    EXPECT_FALSE(timings.OnFirstPacket(1, 1005, 1007));
    EXPECT_EQ(timings.GetStageTime(1, LAST_PACKET_QUEUED), 1007u);
    EXPECT_EQ(timings.GetStageTime(1, FIRST_PACKET_ARRIVAL), 1000u);

    EXPECT_TRUE(timings.OnFirstPacket(2, 1200, 1201));  // 200 ms later
    EXPECT_TRUE(log.Contains("Time gap between frames was too long: 200"));
    EXPECT_TRUE(timings.OnFirstPacket(3, 1216, 1217));
    // The spread is the largest gap less the smallest. Gaps run between the first packets of
    // frames, 1200 - 1000 and 1216 - 1200; the second packet of frame 1 has no part in them.
    EXPECT_EQ(timings.GetArrivalGapSpread(), 200u - 16u);

    // Once the frame is ready to submit, later packets do not move stage 2.
    EXPECT_TRUE(timings.SetFrameStage(3, FRAME_READY_TO_SUBMIT, 1220));
    EXPECT_FALSE(timings.OnFirstPacket(3, 1230, 1231));
    EXPECT_EQ(timings.GetStageTime(3, LAST_PACKET_QUEUED), 1217u);
}

TEST(ClientFrameTimings, OldFramesAreIgnoredButStillCountAsDisplayed)
{
    CClientFrameTimings timings;
    timings.OnFirstPacket(900, 1000, 1000);
    EXPECT_TRUE(timings.SetFrameStage(900, GL_DRAW_BEGIN, 1010));
    // The swap closes the frame: it adds the draw time, 1014 - 1010 = 4 ms, and from here on frame
    // 900 itself counts as old.
    EXPECT_TRUE(timings.SetFrameStage(900, GL_BUFFER_SWAP, 1014));
    EXPECT_EQ(timings.GetNewestId(), 900u);
    EXPECT_EQ(timings.GetDrawTimeCount(), 1u);

    EXPECT_FALSE(timings.SetFrameStage(500, FRAME_DECODED, 1020));
    EXPECT_FALSE(timings.HasStage(500, FRAME_DECODED));
    // A second swap report for the newest frame finds it old.
    EXPECT_FALSE(timings.SetFrameStage(900, GL_BUFFER_SWAP, 1030));
    EXPECT_EQ(timings.GetDrawTimeCount(), 1u);
    // Stages outside 3-10 are not this operation's.
    EXPECT_FALSE(timings.SetFrameStage(901, FIRST_PACKET_ARRIVAL, 1));

    CClientFrameTimings wrapped;
    wrapped.SetFrameStage(65500, GL_BUFFER_SWAP, 100);
    EXPECT_FALSE(wrapped.IsOldFrame(5));
    EXPECT_TRUE(wrapped.IsOldFrame(65000));
}

TEST(ClientFrameTimings, ReviewSyncTimingsTable)
{
    struct Case {
        const char* name;
        uint32_t period;
        uint32_t drawTime;   // the five draw times are drawTime, then highest
        uint32_t highest;
        int samples;
        uint32_t value;
        uint32_t result;
        const char* line;
    };
    // At 16 ms the maximum is 12. A lowest draw time of 6 raises the value by one, up to the
    // maximum; one of 2 lowers it by one, and 0 wraps to 11. A highest draw time of 13 also lowers
    // it, but takes 0 to 12. With 4 and 12 neither end is out of range and the value stays.
    const Case kCases[] = {
        {"bottom too high", 16, 6, 6, 5, 5, 6, "Bottom end too high (6.0). Changing from 5 to 6 (max 12)"},
        {"bottom too high at max", 16, 6, 6, 5, 12, 12, "Changing from 12 to 12 (max 12)"},
        {"bottom too low wraps to max - 1", 16, 2, 2, 5, 0, 11, "Bottom end too low (2.0). Changing from 0 to 11"},
        {"top too high from 0", 16, 4, 13, 5, 0, 12, "Top end too high (13.0). Reducing to 12. Max 12"},
        {"top too high", 16, 4, 13, 5, 7, 6, "Reducing to 6. Max 12"},
        {"fine", 16, 4, 12, 5, 7, 7, nullptr},
        {"fewer than five draw times", 16, 2, 2, 4, 3, 3, nullptr},
        {"250 Hz", 4, 2, 2, 5, 0, 2, "Frame rate seems to be reporting 250Hz+. I worry."},
        // Periods below 2 ms: no modulo by zero, the value settles at 0.
        {"1 ms period", 1, 2, 2, 5, 0, 0, "250Hz+"},
        {"0 ms period", 0, 6, 6, 5, 3, 1, "250Hz+"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CapturingLogDestination log;
        CClientFrameTimings timings;
        for (int i = 0; i < c.samples; ++i) {
            // Frame numbers have to rise: after a swap the same or a lower number is old and would
            // add no draw time.
            const uint16_t frame = static_cast<uint16_t>(1 + i);
            // Only the first frame takes the highest time. In the rows with 4 and 13, one slow
            // frame in five is therefore enough to move the top end.
            const uint32_t draw = i == 0 ? c.highest : c.drawTime;
            timings.OnFirstPacket(frame, 1000, 1000);
            timings.SetFrameStage(frame, GL_DRAW_BEGIN, 1100);
            timings.SetFrameStage(frame, GL_BUFFER_SWAP, 1100 + draw);
        }
        EXPECT_EQ(timings.ReviewSyncTimings(c.period, c.value), c.result);
        if (c.line) {
            EXPECT_TRUE(log.Contains(c.line)) << c.line;
        }
    }
}
