// A start that stalls says so: after init with no call from the page, or a
// start without its first picture, one line at the bound with what the road
// holds, on the test's clock; and that line read from the road itself while
// part of it is held.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/StartStallWatch.h"
#include "core/os/osa_time.h"
#include "engine/base/Scheduler.h"
#include "engine/scene/Director.h"
#include "support/CapturingLogDestination.h"
#include "tests/app/FrontEndTestScene.h"

namespace {

struct Event {
    uint32_t at;
    const char* what;   // "init", "call", "start", "picture", "ended"
};

}  // namespace

TEST(StartStallWatchTest, AStallIsSaidOnceAtItsBound)
{
    constexpr uint32_t kBound = StartStallWatch::kStallMs;
    struct Case {
        const char* name;
        std::vector<Event> events;
        bool gameRunning;
        uint32_t saidAt;            // 0: never
        const char* line;
    };
    const Case kCases[] = {
        {"init and not a call since", {{0, "init"}}, false, kBound, "the page received init 10000 ms ago"},
        {"init and a call before the bound", {{0, "init"}, {kBound - 1, "call"}}, false, 0, ""},
        {"a call before init does not count", {{0, "call"}, {100, "init"}}, false, kBound + 100,
         "has sent no call since"},
        {"silent page while a game runs", {{0, "init"}}, true, 0, ""},
        {"a start without its picture", {{0, "start"}}, true, kBound, "shown no picture in 10000 ms"},
        {"a start and its picture", {{0, "start"}, {kBound - 1, "picture"}}, true, 0, ""},
        {"a start that ended", {{0, "start"}, {50, "ended"}}, false, 0, ""},
        {"init, then a start: the start is the watch", {{0, "init"}, {10, "start"}}, true, kBound + 10,
         "shown no picture"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        uint32_t now = 0xFFFFF000u;   // the clock wraps during the case
        const uint32_t base = now;
        int described = 0;
        uint32_t describedSpan = 0;
        StartStallWatch watch([&] { return now; }, [&](uint32_t stallMs) {
            ++described;
            describedSpan = stallMs;
            return std::string("the road holds: held");
        });
        CapturingLogDestination log;
        uint32_t saidAt = 0;
        size_t next = 0;
        for (uint32_t t = 0; t <= 3 * kBound; t += 10) {
            now = base + t;
            while (next < c.events.size() && c.events[next].at <= t) {
                const std::string what = c.events[next++].what;
                if (what == "init") watch.InitSent();
                if (what == "call") watch.PageCalled();
                if (what == "start") watch.GameStarting();
                if (what == "picture") watch.FirstPicture();
                if (what == "ended") watch.GameEnded();
            }
            const int before = described;
            watch.Check(c.gameRunning);
            if (described > before && saidAt == 0)
                saidAt = t;
        }
        EXPECT_EQ(saidAt, c.saidAt);
        EXPECT_EQ(described, c.saidAt ? 1 : 0) << "said more than once";
        if (c.saidAt) {
            EXPECT_TRUE(log.Contains(c.line)) << ::testing::PrintToString(log.Texts());
            EXPECT_TRUE(log.Contains("Start stalled:"));
            EXPECT_TRUE(log.Contains("the road holds: held"));
            // The road is described over the stall's whole span.
            EXPECT_EQ(describedSpan, kBound);
        }
    }
}

// The road as it is, read while the main thread's queue holds an operation
// that has not run: the last one that ran, how long ago on the scheduler's
// clock, what waits, and the frame share's state.
TEST(StartStallWatchTest, TheLineSaysWhatTheRoadHoldsWhileAnOperationIsHeld)
{
    struct TestClock final : OSATimeProvider {
        uint64_t now = 500000;
        uint64_t GetTimeMs() override { return now; }
    } clock;
    engine2d::Scheduler* scheduler = engine2d::Director::getInstance()->getScheduler();
    ASSERT_NE(scheduler, nullptr);
    scheduler->getOperationClock().Override(&clock);
    scheduler->runAllOperations();
    scheduler->queueNamedOperation("Test::RanLast", [] {});
    scheduler->runAllOperations();
    clock.now += 12345;
    bool heldRan = false;
    scheduler->queueNamedOperation("Test::Held", [&] { heldRan = true; });

    uint32_t now = 0;
    StartStallWatch watch([&] { return now; });
    CapturingLogDestination log;
    watch.InitSent();
    now = StartStallWatch::kStallMs;
    watch.Check(false);
    EXPECT_TRUE(log.Contains("last operation 'Test::RanLast' ended 12345 ms ago, 1 waiting"))
        << ::testing::PrintToString(log.Texts());
    EXPECT_TRUE(log.Contains("frame share")) << ::testing::PrintToString(log.Texts());
    EXPECT_TRUE(log.Contains("no browser pump of its own")) << ::testing::PrintToString(log.Texts());
    scheduler->runAllOperations();
    EXPECT_TRUE(heldRan);
    scheduler->getOperationClock().Override(nullptr);
}

namespace {

class StartStallSceneTest : public FrontEndSceneTest {};

}  // namespace

// The scene's wiring: its init message arms the watch and its frames check
// it, on the scene's pacing clock; a call from the page disarms it.
TEST_F(StartStallSceneTest, TheScenesInitArmsItAndAPageCallEndsIt)
{
    QuorvellaScene* scene = MakeScene();
    ASSERT_NE(scene, nullptr);
    uint32_t now = 1000;
    scene->SetPacingHooks([&] { return now; }, [](uint32_t) {}, [] { return 60.0f; });
    for (bool pageCalls : {false, true}) {
        SCOPED_TRACE(pageCalls ? "the page calls" : "the page stays silent");
        CapturingLogDestination log;
        scene->SendInitMessage();
        now += 100;
        if (pageCalls)
            handleProtocolCommand("quorvella://logMessage?level=4&message=here");
        now += StartStallWatch::kStallMs;
        scene->onBeforeFrame();
        EXPECT_EQ(log.Contains("Start stalled: the page received init"), !pageCalls)
            << ::testing::PrintToString(log.Texts());
    }
    scene->SetPacingHooks(nullptr, nullptr, nullptr);
}

// The line's share is the stall's frames, read as the line is written: a
// flood's held frames and a stop of the loop show, where the frame just
// begun as the line is written showed nothing at all.
TEST(StartStallWatchTest, TheSharePartDescribesTheFramesOfTheStall)
{
    struct TestClock final : OSATimeProvider {
        uint64_t now = 100000;
        uint64_t GetTimeMs() override { return now; }
    };
    struct Case {
        const char* name;
        uint64_t floodFrames;   // frames at the start, each spending 12 ms (4 beyond the share)
        uint64_t stopMs;        // then the loop stops this long
        uint64_t readAfterMs;   // the line is written this long after the flood began
        const char* says;
    };
    const Case kCases[] = {
        {"a 4 s stop after a flood", 5, 4000, 10000,
         "frame share over the last 10000 ms: 6 frames, outside work 60 ms (at most 8 ms a frame), held in 5 of them, "
         "the longest frame 5920 ms, 0 ms owed now (no frame loop marking frames)"},
        {"a debt still owed as the line is written", 3, 0, 40,
         "frame share over the last 10000 ms: 3 frames, outside work 36 ms (at most 8 ms a frame), held in 3 of them, "
         "the longest frame 16 ms, 12 ms owed now (the frame loop marks frames)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TestClock clock;
        FrameShare share;
        share.Clock().Override(&clock);
        const uint64_t base = clock.now;
        for (uint64_t k = 0; k < c.floodFrames; ++k) {
            clock.now = base + 16 * k;
            share.BeginFrame();
            share.Charge(12);
            share.NoteHeld();
        }
        if (c.stopMs > 0) {
            clock.now = base + 16 * c.floodFrames + c.stopMs;
            share.BeginFrame();
        }
        clock.now = base + c.readAfterMs;
        EXPECT_EQ(DescribeRecentShare(share, StartStallWatch::kStallMs), c.says);
        share.Clock().Override(nullptr);
    }
}
