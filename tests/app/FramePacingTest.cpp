// The paced wait of a frame with a running session, over a scripted clock:
// the target time per strategy, refresh rate and client state, the early
// end on a new picture, operations run one per pass, and the clock's wrap.
#include <gtest/gtest.h>

#include <vector>

#include "app/FramePacing.h"

namespace {

struct ScriptedFrame {
    uint32_t clock = 1000;
    float refresh = 60.0f;
    bool haveSession = true;
    uint32_t syncDelay = 16;
    int queued = 0;       // operations waiting
    int ran = 0;
    std::vector<uint32_t> waits;
    int pictureAfterOps = -1;  // a new picture appears once this many ran
    // Each operation costs this many milliseconds.
    uint32_t opCost = 0;

    PacingHooks Hooks()
    {
        PacingHooks h;
        h.now = [this] { return clock; };
        h.refreshRate = [this] { return refresh; };
        h.sessionSyncDelay = [this](uint32_t* d) {
            *d = syncDelay;
            return haveSession;
        };
        h.runNextOperation = [this] {
            if (queued > 0) {
                --queued;
                ++ran;
                clock += opCost;
            }
            return queued > 0;
        };
        // The wake event times out: the clock moves by the wait.
        h.waitForWake = [this](uint32_t ms) {
            waits.push_back(ms);
            clock += ms;
        };
        h.newPictureWaiting = [this] { return pictureAfterOps >= 0 && ran >= pictureAfterOps; };
        return h;
    }
};

}  // namespace

TEST(FramePacing, TargetByStrategyRefreshAndState)
{
    struct Case { int strategy; float refresh; int state; uint32_t syncDelay; bool session; uint32_t wantOffset; };
    const Case cases[] = {
        {kRedrawByVBlank, 60, 6, 0, true, 25},   // 1000 / 40, truncated
        {kRedrawByVBlank, 60, 3, 0, true, 16},
        {kRedrawByVBlank, 60, 9, 0, true, 25},   // unknown state: the longer period
        {kRedrawByVBlank, 0, 3, 0, true, 16},    // no refresh rate reported: 60 Hz
        {kRedrawByVBlank, 0, 6, 0, true, 25},
        {kRedrawBySyncDelay, 60, 6, 33, true, 33},
        {kRedrawBySyncDelay, 60, 6, 0, true, 0},  // T = now: no wait
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "strategy " << c.strategy << " r " << c.refresh << " state " << c.state);
        ScriptedFrame f;
        f.refresh = c.refresh;
        f.syncDelay = c.syncDelay;
        f.haveSession = c.session;
        const uint32_t start = f.clock;
        const uint32_t target = PaceFrame(c.strategy, c.state, f.Hooks());
        EXPECT_EQ(target - start, c.wantOffset);
        EXPECT_EQ(f.clock, start + c.wantOffset);  // waited exactly to T
    }
}

TEST(FramePacing, SessionGoneMeansNoWait)
{
    ScriptedFrame f;
    f.haveSession = false;
    EXPECT_EQ(PaceFrame(kRedrawBySyncDelay, 6, f.Hooks()), 0u);
    EXPECT_TRUE(f.waits.empty());
}

TEST(FramePacing, PictureEndsTheVBlankWaitButNotTheSyncDelayWait)
{
    ScriptedFrame byVBlank;
    byVBlank.queued = 3;
    byVBlank.opCost = 1;
    byVBlank.pictureAfterOps = 2;  // the queued frame update brings a picture
    PaceFrame(kRedrawByVBlank, 3, byVBlank.Hooks());
    EXPECT_EQ(byVBlank.ran, 2);
    EXPECT_TRUE(byVBlank.waits.empty());

    ScriptedFrame bySync;
    bySync.queued = 3;
    bySync.opCost = 1;
    bySync.pictureAfterOps = 2;
    bySync.syncDelay = 20;
    const uint32_t start = bySync.clock;
    PaceFrame(kRedrawBySyncDelay, 3, bySync.Hooks());
    EXPECT_EQ(bySync.clock, start + 20);
    EXPECT_EQ(bySync.ran, 3);
}

TEST(FramePacing, OperationsRunOnePerPassAndTheWaitCoversOnlyWhatIsLeft)
{
    ScriptedFrame f;
    f.queued = 4;
    f.opCost = 2;
    f.syncDelay = 16;
    PaceFrame(kRedrawBySyncDelay, 6, f.Hooks());
    EXPECT_EQ(f.ran, 4);
    // Four operations took 8 ms; the one wait is the remaining 8.
    ASSERT_EQ(f.waits.size(), 1u);
    EXPECT_EQ(f.waits[0], 8u);
}

TEST(FramePacing, TargetAcrossTheClockWrap)
{
    ScriptedFrame f;
    f.clock = 0xFFFFFFF8u;  // T wraps past zero
    f.syncDelay = 16;
    const uint32_t target = PaceFrame(kRedrawBySyncDelay, 6, f.Hooks());
    EXPECT_EQ(target, 8u);
    EXPECT_EQ(f.clock, 8u);
    ASSERT_EQ(f.waits.size(), 1u);
    EXPECT_EQ(f.waits[0], 16u);
    EXPECT_TRUE(TimeReached(8u, 0xFFFFFFF8u));
    EXPECT_FALSE(TimeReached(0xFFFFFFF8u, 8u));
}
