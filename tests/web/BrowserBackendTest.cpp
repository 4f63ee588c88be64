#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/browser/BrowserBackend.h"
#include "platform/browser/CefObjects.h"
#include "platform/browser/CefProcess.h"
#include "support/CapturingLogDestination.h"
#include "support/OutsideWorkWindows.h"
#include "support/WaitUntil.h"

namespace {

// A clock that moves only when the test (or the work it times) says so.
class StepClock final : public OSATimeProvider {
public:
    uint64_t GetTimeMs() override { return now; }
    uint64_t now = 5000;
};

// The real backends' shared hand-over to the main thread, with no browser.
// Its budget's clock stands still unless a test moves it: a pump's order must
// not depend on how long the machine took to run the work.
class HandOverBackend final : public ThreadedBrowserBackend {
public:
    HandOverBackend()
    {
        // A share of its own: the process's is the frame loop's.
        m_budget.UseShare(m_share);
        m_budget.Clock().Override(&m_still);
    }
    ~HandOverBackend() override { m_io.Stop(); }
    int ExecuteProcess(const CefMainArgs&, CefRefPtr<CefApp>) override { return -1; }
    bool Initialize(const CefMainArgs&, const CefSettings&, CefRefPtr<CefApp>) override { return true; }
    void DoMessageLoopWork() override { RunMainWork(); }
    void Shutdown() override { DropMainWork(); }
    bool CreateBrowser(const CefWindowInfo&, CefRefPtr<CefClient>, const CefString&, const CefBrowserSettings&) override
    {
        return false;
    }
    void Post(std::function<void()> work) { PostTask(TID_UI, std::make_shared<CefFunctionTask>(std::move(work))); }
    bool PostPage(std::function<void()> work, size_t bytes) { return PostPageWork(std::move(work), bytes); }
    MainWorkBudget& Budget() { return m_budget; }
    FrameShare& Share() { return m_share; }
    PageCallBound& PageCalls() { return m_pageCalls; }

private:
    FrameShare m_share;
    StepClock m_still;
};

// Posts a chain of `depth` tasks, each posting the next, recording its link.
void PostChain(HandOverBackend& backend, std::string& trail, int depth, int link = 0)
{
    backend.Post([&backend, &trail, depth, link] {
        trail += std::to_string(link);
        if (link + 1 < depth)
            PostChain(backend, trail, depth, link + 1);
    });
}

// A page's call reaches the client in two posts (the page's side, then the
// message to the client); both run in the pump that finds the first, or the
// call would wait a whole frame of the client's loop per hop.
TEST(BrowserMainWork, WorkPostedByWorkRunsInTheSamePump)
{
    struct Case {
        int depth;
        const char* afterOnePump;
        const char* afterTwo;
    };
    const Case cases[] = {
        {1, "0", "0"},
        {2, "01", "01"},
        {4, "0123", "0123"},
        // Work that keeps posting runs a few rounds a pump, so it cannot
        // hold the frame; the rest waits for the next pump, in order.
        {6, "0123", "012345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        HandOverBackend backend;
        std::string trail;
        PostChain(backend, trail, c.depth);
        EXPECT_EQ(trail, "");
        backend.DoMessageLoopWork();
        EXPECT_EQ(trail, c.afterOnePump);
        backend.DoMessageLoopWork();
        EXPECT_EQ(trail, c.afterTwo);
    }
}

TEST(BrowserMainWork, KeepsTheOrderOfPostsAcrossRounds)
{
    HandOverBackend backend;
    std::string trail;
    backend.Post([&] {
        trail += "a";
        backend.Post([&] { trail += "c"; });
    });
    backend.Post([&] { trail += "b"; });
    backend.DoMessageLoopWork();
    EXPECT_EQ(trail, "abc");
}

TEST(BrowserMainWork, ShutdownDropsWhatIsStillQueued)
{
    HandOverBackend backend;
    int ran = 0;
    backend.Post([&] { ++ran; });
    backend.Shutdown();
    backend.DoMessageLoopWork();
    EXPECT_EQ(ran, 0);
}

// A storm of page calls costs a pump no more than the budget: the rest runs
// in later pumps, in order, and each new window lets work run again.
TEST(BrowserMainWork, APumpRunsWorkOnlyWithinItsBudget)
{
    struct Case {
        uint64_t costMs;        // what each piece of work takes
        int firstPump;          // pieces run by the first pump
    };
    // A full budget lasts one pump its 8 ms (time refills it at half speed
    // during the work, and the bucket holds only what that leaves), never the
    // 15-16 ms a bucket of a whole window's budget would let one pump run.
    const Case cases[] = {
        {0, 40},   // free work all runs at once
        {1, 8},
        {2, 4},
        {3, 3},    // the piece that crosses the budget still ends
        {50, 1},   // one slow piece runs; the next waits for a later window
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.costMs);
        HandOverBackend backend;
        StepClock clock;
        backend.Budget().Clock().Override(&clock);
        std::vector<int> ran;
        for (int i = 0; i < 40; ++i)
            backend.PostPage([&, i] {
                ran.push_back(i);
                clock.now += c.costMs;
            }, 10);
        backend.DoMessageLoopWork();
        ASSERT_EQ(static_cast<int>(ran.size()), c.firstPump);
        EXPECT_LT(c.costMs * ran.size(), MainWorkBudget::kBudgetMs + std::max<uint64_t>(c.costMs, 1));
        // Within the same window nothing more runs.
        if (c.firstPump < 40) {
            backend.DoMessageLoopWork();
            EXPECT_EQ(static_cast<int>(ran.size()), c.firstPump);
            EXPECT_EQ(backend.Budget().Deferrals(), 1u);
        }
        for (int pump = 0; pump < 1000 && ran.size() < 40; ++pump) {
            clock.now += MainWorkBudget::kWindowMs;
            backend.DoMessageLoopWork();
        }
        ASSERT_EQ(ran.size(), 40u);
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(ran[static_cast<size_t>(i)], i);
        EXPECT_EQ(backend.PageCalls().Waiting(), 0u);
    }
}

// The frame loop pumps on every wake while it waits for the next frame, so
// the page may be pumped every millisecond or two. Whatever the rate and
// whatever a piece costs, a flood after a quiet spell takes 8 ms of each
// 16 ms frame: the first frame is no larger (nothing is banked while the page
// was quiet), the piece that crosses the share's end still ends and the next
// frame owes what it took beyond (never forgiven, never more than one share),
// and the frame's queued operations draw on the same share, so both together
// keep to it. Frames are counted from the flood's first pump (when the loop
// does not mark them) or from the loop's marks every kWindowMs; the work is
// measured on the clock in every kWindowMs window of the flood.
TEST(BrowserMainWork, AFloodGetsNoMoreThanTheShareOfAnyFrame)
{
    struct Case {
        uint64_t gapMs;        // between pumps
        uint64_t costMs;       // what each piece of work takes
        int64_t operationsMs;  // the frame's queued operations, when the loop marks frames (-1: no loop)
    };
    const Case cases[] = {
        {1, 1, -1},  // a pump every 1 ms after a quiet spell
        {2, 1, -1},
        {4, 1, -1},
        {3, 2, -1},
        {1, 3, -1},  // the piece that crosses the share still ends
        {1, 4, -1},
        {1, 5, -1},
        {1, 6, -1},
        {1, 7, -1},
        {3, 7, -1},
        {1, 1, 0},
        {1, 2, 0},
        {1, 3, 0},
        {1, 4, 0},
        {1, 5, 0},
        {1, 6, 0},
        {1, 7, 0},
        {1, 1, 5},   // operations took 5 ms: the page gets the other 3
        {2, 3, 5},
        {1, 7, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "a pump every " << c.gapMs << " ms, " << c.costMs << " ms a piece, "
                                          << c.operationsMs << " ms of operations");
        HandOverBackend backend;
        StepClock clock;
        backend.Budget().Clock().Override(&clock);
        // A quiet spell: pumps with nothing to run.
        for (int pump = 0; pump < 200; ++pump) {
            clock.now += c.gapMs;
            backend.DoMessageLoopWork();
        }
        OutsideWorkWindows windows(clock.now);
        // About fifty frames' worth.
        const int pieces = static_cast<int>(400 / c.costMs);
        int ran = 0;
        for (int i = 0; i < pieces; ++i)
            backend.PostPage([&] {
                ++ran;
                windows.Add(clock.now, c.costMs);
                clock.now += c.costMs;
            }, 10);
        uint64_t nextFrame = clock.now;
        for (int pump = 0; pump < 10000 && ran < pieces; ++pump) {
            if (c.operationsMs >= 0 && clock.now >= nextFrame) {
                backend.Share().BeginFrame();
                windows.Add(clock.now, uint64_t(c.operationsMs));
                clock.now += uint64_t(c.operationsMs);
                backend.Share().Charge(uint64_t(c.operationsMs));
                nextFrame += MainWorkBudget::kWindowMs;
            }
            backend.DoMessageLoopWork();
            clock.now += c.gapMs;
        }
        ASSERT_EQ(ran, pieces);
        const std::vector<uint64_t>& frameMs = windows.Windows();
        // The piece that crosses the share ends: up to costMs - 1 past it.
        const uint64_t crossing = c.costMs - 1;
        EXPECT_LE(windows.MostBeyondTheShares(), MainWorkBudget::kBudgetMs + crossing)
            << ::testing::PrintToString(frameMs);
        for (size_t f = 0; f + 1 < frameMs.size(); ++f)
            EXPECT_LE(frameMs[f], MainWorkBudget::kBudgetMs + crossing) << "frame " << f;
        // Each full frame of the flood is used: the page is held to the share, not starved.
        EXPECT_GE(frameMs[0], MainWorkBudget::kBudgetMs);
        EXPECT_GE(windows.Total(), (frameMs.size() - 1) * MainWorkBudget::kBudgetMs * 3 / 4)
            << ::testing::PrintToString(frameMs);
    }
}

// A piece that looked slow (the process was descheduled under it, say)
// leaves one share of debt at most: later work waits one frame after it,
// whether the loop marks the frames or the clock counts them, never two
// frames and never for its whole time again.
TEST(BrowserMainWork, ASlowPieceHoldsLaterWorkBackOneShareAtMost)
{
    struct Case {
        bool loopMarks;  // the loop begins the frames (else the clock counts them)
        uint64_t slowMs;
    };
    // 40 ms: a long frame the loop still marks; 5000 ms: a stall past it.
    const Case cases[] = {{false, 40}, {false, 5000}, {true, 40}, {true, 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.loopMarks ? "the loop marks frames, " : "the clock counts frames, ")
                                          << "a piece of " << c.slowMs << " ms");
        HandOverBackend backend;
        StepClock clock;
        backend.Budget().Clock().Override(&clock);
        int ran = 0;
        if (c.loopMarks)
            backend.Share().BeginFrame();
        backend.PostPage([&] {
            ++ran;
            clock.now += c.slowMs;
        }, 10);
        backend.PostPage([&] { ++ran; }, 10);
        backend.DoMessageLoopWork();
        EXPECT_EQ(ran, 1);
        // The frame after the piece pays its debt; the next runs the work.
        for (int frame = 1; frame <= 2; ++frame) {
            if (c.loopMarks)
                backend.Share().BeginFrame();
            backend.DoMessageLoopWork();
            EXPECT_EQ(ran, frame) << "frame " << frame << " after the piece";
            clock.now += MainWorkBudget::kWindowMs;
        }
    }
}

// What waits for the main thread is bounded in calls and in bytes; the drops
// are counted, with one line as the flood starts and one once its second is over.
TEST(BrowserMainWork, PageCallsPastTheBoundAreDroppedAndCounted)
{
    struct Case {
        size_t calls;
        size_t bytesEach;
        size_t admitted;
    };
    const Case cases[] = {
        {PageCallBound::kMaxCalls + 500, 1024, PageCallBound::kMaxCalls},
        {10, 5u * 1024 * 1024, 3},   // four would pass the byte bound
        {1, PageCallBound::kMaxBytes + 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calls);
        CapturingLogDestination log;
        HandOverBackend backend;
        size_t ran = 0, admitted = 0;
        for (size_t i = 0; i < c.calls; ++i)
            admitted += backend.PostPage([&] { ++ran; }, c.bytesEach) ? 1 : 0;
        EXPECT_EQ(admitted, c.admitted);
        EXPECT_EQ(backend.PageCalls().Dropped(), c.calls - c.admitted);
        EXPECT_EQ(log.Count("Page calls dropped: "), 1u);
        for (int pump = 0; pump < 1000 && backend.PageCalls().Waiting() > 0; ++pump)
            backend.DoMessageLoopWork();
        EXPECT_EQ(ran, c.admitted);
        // The rest are counted in one line once the flood's second is over
        // (the frame loop flushes as this does).
        const size_t more = c.calls - c.admitted - 1;
        if (more > 0) {
            EXPECT_TRUE(WaitUntil(
                [&] {
                    CGLogDropSummary::FlushAllDue();
                    return log.Contains("Page calls: " + std::to_string(more) + " more page calls dropped");
                },
                10000));
        }
        // Drained, the page may call again.
        EXPECT_TRUE(backend.PostPage([] {}, 10));
    }
}

// A flood in the backend's last second is said when the backend goes, with
// no flush after it.
TEST(BrowserMainWork, PageCallsDroppedInTheBackendsLastSecondAreSaidWhenItGoes)
{
    CapturingLogDestination log;
    {
        HandOverBackend backend;
        for (size_t i = 0; i < PageCallBound::kMaxCalls + 3; ++i)
            backend.PostPage([] {}, 10);
        EXPECT_EQ(log.Count("Page calls dropped: "), 1u);
        EXPECT_FALSE(log.Contains("Page calls: "));
    }
    EXPECT_EQ(log.Count("Page calls: 2 more page calls dropped in the last "), 1u)
        << ::testing::PrintToString(log.Texts());
}

// Work posted from another thread tells the main thread's wake, so a frame
// loop waiting between frames takes it at once; a cleared wake hears nothing.
TEST(BrowserMainWork, PostFromAnotherThreadTellsTheWakeUntilItIsCleared)
{
    HandOverBackend backend;
    std::atomic<int> wakes{0};
    CefSetMainThreadWake([&] { ++wakes; });
    std::thread([&] { backend.Post([] {}); }).join();
    EXPECT_EQ(wakes.load(), 1);
    CefSetMainThreadWake(nullptr);
    std::thread([&] { backend.Post([] {}); }).join();
    EXPECT_EQ(wakes.load(), 1);
    backend.Shutdown();
}

}  // namespace
