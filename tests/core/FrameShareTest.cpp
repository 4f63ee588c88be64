// The frame share's read-outs say what holds at the moment they are read:
// a frame long over is not the current one, and a look back over the frames
// before a moment counts those frames, not the empty one just begun.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/os/FrameBudget.h"

namespace {

struct TestClock final : OSATimeProvider {
    uint64_t now = 1000;
    uint64_t GetTimeMs() override { return now; }
};

// A share on the test's clock.
struct ClockedShare {
    ClockedShare() { share.Clock().Override(&clock); }
    ~ClockedShare() { share.Clock().Override(nullptr); }
    TestClock clock;
    FrameShare share;
};

}  // namespace

TEST(FrameShareReadOuts, SpentIsTheCurrentFramesAndRollsWithTheClock)
{
    struct Case {
        const char* name;
        uint64_t pieceMs;   // one piece of outside work at the start
        uint64_t readAfterMs;
        uint64_t spent;
    };
    const Case kCases[] = {
        {"within its frame", 5, 3, 5},
        {"a piece beyond the share, read in its frame", 40, 10, 40},
        // The next frame pays 8 ms of the debt at the share's rate.
        {"the same piece, read in the next frame", 40, 16, 32},
        {"the same piece, read long after", 40, 10000, 0},
        {"a small piece, read after its frame", 5, 16, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ClockedShare s;
        const uint64_t start = s.share.Now();
        s.share.LeftMs(start);
        s.clock.now += c.pieceMs;
        s.share.Spend(start, s.share.Now());
        s.clock.now = start + c.readAfterMs;
        EXPECT_EQ(s.share.SpentMs(s.share.Now()), c.spent);
    }
}

TEST(FrameShareReadOuts, RecentFramesLookBackOverTheFramesBeforeNow)
{
    struct Case {
        const char* name;
        std::vector<uint64_t> frameStarts;  // the loop begins a frame at each, ms after the start
        std::vector<bool> held;             // outside work waited in that frame
        std::vector<uint64_t> spent;        // outside work charged to that frame
        uint64_t readAt;
        uint64_t windowMs;
        uint32_t frames;
        uint64_t spentMs;
        uint32_t heldFrames;
        uint64_t longestMs;
    };
    const Case kCases[] = {
        {"a busy second, read in its last frame",
         {0, 16, 32, 48}, {false, true, true, false}, {2, 8, 9, 1}, 60, 1000, 4, 20, 2, 16},
        // A loop that stopped for 4 s: the line says so, where a read of
        // the frame just begun said nothing at all.
        {"a stop of the loop after a flood",
         {0, 16, 32, 4032}, {true, true, false, false}, {8, 8, 0, 0}, 4040, 10000, 4, 16, 2, 4000},
        {"the window leaves the older frames out",
         {0, 16, 32, 48}, {true, false, false, false}, {8, 1, 1, 1}, 60, 30, 2, 2, 0, 16},
        // The frame before the window still counts for how long it lasted.
        {"a long frame that began before the window",
         {0, 5000}, {false, false}, {0, 0}, 5010, 1000, 1, 0, 0, 5000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ClockedShare s;
        const uint64_t base = s.clock.now;
        for (size_t k = 0; k < c.frameStarts.size(); ++k) {
            s.clock.now = base + c.frameStarts[k];
            s.share.BeginFrame();
            s.share.Charge(c.spent[k]);
            if (c.held[k])
                s.share.NoteHeld();
        }
        s.clock.now = base + c.readAt;
        const FrameShare::Recent recent = s.share.RecentFrames(s.share.Now(), c.windowMs);
        EXPECT_TRUE(recent.any);
        EXPECT_EQ(recent.frames, c.frames);
        EXPECT_EQ(recent.spentMs, c.spentMs);
        EXPECT_EQ(recent.heldFrames, c.heldFrames);
        EXPECT_EQ(recent.longestMs, c.longestMs);
    }
}

TEST(FrameShareReadOuts, DebtIsReadAsItStandsNowAndTheHistoryKeepsItsNewestFrames)
{
    ClockedShare s;
    const uint64_t base = s.clock.now;
    s.share.BeginFrame();
    s.share.Charge(40);
    EXPECT_EQ(s.share.RecentFrames(s.share.Now(), 1000).owedMs, 32u);
    // 10 s later the debt is long paid, whatever the last busy frame said.
    s.clock.now = base + 10000;
    EXPECT_EQ(s.share.RecentFrames(s.share.Now(), 1000).owedMs, 0u);

    // More frames than the history holds: the newest are counted, no more
    // than it keeps.
    ClockedShare many;
    const uint64_t start = many.clock.now;
    for (uint64_t k = 0; k < 3000; ++k) {
        many.clock.now = start + 16 * k;
        many.share.BeginFrame();
        many.share.Charge(1);
    }
    const FrameShare::Recent recent = many.share.RecentFrames(many.share.Now(), 100000);
    EXPECT_GT(recent.frames, 600u);
    EXPECT_LE(recent.frames, 1025u);
    EXPECT_EQ(recent.spentMs, recent.frames);
    EXPECT_EQ(recent.longestMs, 16u);
}

TEST(FrameShareReadOuts, NothingBeforeTheFirstWork)
{
    ClockedShare s;
    const FrameShare::Recent recent = s.share.RecentFrames(s.share.Now(), 1000);
    EXPECT_FALSE(recent.any);
    EXPECT_EQ(recent.frames, 0u);
}
