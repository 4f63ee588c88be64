#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/browser/BrowserBackend.h"
#include "platform/browser/CefObjects.h"
#include "platform/browser/LoadBound.h"
#include "platform/browser/CefProcess.h"
#include "support/CapturingLogDestination.h"
#include "support/HandOverBackend.h"
#include "support/OutsideWorkWindows.h"
#include "support/WaitUntil.h"

namespace {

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
// the page may be pumped every millisecond or two. Whatever a piece costs,
// from 1 ms to well past a frame, a flood keeps to the share's rule as it is
// measured on the clock in every kWindowMs window from the flood's start:
// over the run (until what the flood took is paid for) at most 8 ms a window
// on average, and no window holds more than the share and one piece (the
// piece that crosses the share's end still ends). The frame's operations
// draw on the same share, so both together keep to it. Frames are counted
// from the flood's first pump (when the loop does not mark them) or from
// the loop's marks.
TEST(BrowserMainWork, AFloodKeepsToTheShareOnAverageAndEachFrameToOnePieceBeyond)
{
    struct Case {
        uint64_t costMs;       // what each piece of work takes
        int64_t operationsMs;  // the frame's queued operations, when the loop marks frames (-1: no loop)
    };
    std::vector<Case> cases;
    for (uint64_t cost : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 16, 20, 25, 32, 40})
        for (int64_t operations : {-1, 0, 3})
            cases.push_back({cost, operations});
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.costMs << " ms a piece, " << c.operationsMs << " ms of operations");
        HandOverBackend backend;
        StepClock clock;
        backend.Budget().Clock().Override(&clock);
        // A quiet spell: pumps with nothing to run.
        for (int pump = 0; pump < 200; ++pump) {
            ++clock.now;
            backend.DoMessageLoopWork();
        }
        const uint64_t floodStart = clock.now;
        OutsideWorkWindows windows(floodStart);
        // Fifty frames' worth at least.
        const int pieces = static_cast<int>(std::max<uint64_t>(400 / c.costMs, 12));
        int ran = 0;
        for (int i = 0; i < pieces; ++i)
            backend.PostPage([&] {
                ++ran;
                windows.Add(clock.now, c.costMs);
                clock.now += c.costMs;
            }, 10);
        uint64_t nextFrame = clock.now;
        auto pump = [&] {
            if (c.operationsMs >= 0 && clock.now >= nextFrame) {
                backend.Share().BeginFrame();
                // The frame's operations (a flood of them beside the page's)
                // run while the share has something left.
                if (c.operationsMs > 0 && ran < pieces && backend.Share().LeftMs(clock.now) > 0) {
                    windows.Add(clock.now, uint64_t(c.operationsMs));
                    clock.now += uint64_t(c.operationsMs);
                    backend.Share().Charge(uint64_t(c.operationsMs));
                }
                // A slow frame is still one frame.
                nextFrame = std::max(nextFrame + MainWorkBudget::kWindowMs, clock.now);
            }
            backend.DoMessageLoopWork();
            ++clock.now;
        };
        for (int i = 0; i < 100000 && ran < pieces; ++i)
            pump();
        ASSERT_EQ(ran, pieces);
        // The run ends once what the flood took is paid for.
        for (int i = 0; i < 100000 && backend.Share().LeftMs(clock.now) < MainWorkBudget::kBudgetMs; ++i)
            pump();
        ASSERT_EQ(backend.Share().LeftMs(clock.now), MainWorkBudget::kBudgetMs);
        const std::vector<uint64_t>& frameMs = windows.Windows();
        const uint64_t runWindows = (clock.now - floodStart + MainWorkBudget::kWindowMs - 1) / MainWorkBudget::kWindowMs;
        EXPECT_LE(windows.Total(), runWindows * MainWorkBudget::kBudgetMs)
            << runWindows << " windows: " << ::testing::PrintToString(frameMs);
        EXPECT_LE(*std::max_element(frameMs.begin(), frameMs.end()), MainWorkBudget::kBudgetMs + c.costMs)
            << ::testing::PrintToString(frameMs);
        // Held to the share, not starved: the flood used it.
        EXPECT_GE(windows.Total(), runWindows * MainWorkBudget::kBudgetMs * 3 / 4) << ::testing::PrintToString(frameMs);
    }
}

// The browser's own steps (a load's, a process's end, a UI-thread task) are
// not the page's: posted while a flood of the page's calls holds the share,
// one runs at the next pump, in the same frame, and what it takes is charged
// to nobody.
TEST(BrowserMainWork, TheBrowsersOwnStepsRunWithinAFrameOfAFloodAndAreNotCharged)
{
    // Up to a long step: within the frame the loop marked.
    for (uint64_t stepMs : {0, 5, 30}) {
        SCOPED_TRACE(::testing::Message() << "a step of " << stepMs << " ms");
        HandOverBackend backend;
        StepClock clock;
        backend.Budget().Clock().Override(&clock);
        int pageRan = 0;
        for (int i = 0; i < 200; ++i)
            backend.PostPage([&] {
                ++pageRan;
                clock.now += 20;
            }, 10);
        backend.Share().BeginFrame();
        backend.DoMessageLoopWork();
        ASSERT_EQ(pageRan, 1);
        const uint32_t left = backend.Share().LeftMs(clock.now);
        bool stepRan = false;
        backend.Post([&] {
            stepRan = true;
            clock.now += stepMs;
        });
        ++clock.now;
        backend.DoMessageLoopWork();
        EXPECT_TRUE(stepRan);
        EXPECT_EQ(pageRan, 1) << "the page's flood still waits for its share";
        EXPECT_EQ(backend.Share().LeftMs(clock.now), left);
        backend.Shutdown();
    }
}

// A piece that took long is paid for before later work runs: from its start
// to the next piece's, the clock counts twice what it took, less the share
// it began with, and hardly more. A stall past a frame (the process was
// descheduled under it) holds later work for its own time and a second at
// most, whether the loop marks the frames or the clock counts them.
TEST(BrowserMainWork, ASlowPieceIsPaidForBeforeLaterWorkRuns)
{
    struct Case {
        bool loopMarks;  // the loop begins the frames (else the clock counts them)
        uint64_t slowMs;
        uint64_t leastWaitMs;  // from the piece's start to the next's
        uint64_t mostWaitMs;
    };
    const Case cases[] = {
        {false, 20, 2 * 20 - 16, 2 * 20 + 16},
        {false, 40, 2 * 40 - 16, 2 * 40 + 16},
        {true, 40, 2 * 40 - 16, 2 * 40 + 16},
        {false, 5000, 5000, 5000 + 1024 + 16},
        {true, 5000, 5000, 5000 + 1024 + 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.loopMarks ? "the loop marks frames, " : "the clock counts frames, ")
                                          << "a piece of " << c.slowMs << " ms");
        HandOverBackend backend;
        StepClock clock;
        backend.Budget().Clock().Override(&clock);
        const uint64_t start = clock.now;
        uint64_t nextStart = 0;
        if (c.loopMarks)
            backend.Share().BeginFrame();
        backend.PostPage([&] { clock.now += c.slowMs; }, 10);
        backend.PostPage([&] { nextStart = clock.now; }, 10);
        backend.DoMessageLoopWork();
        for (int frame = 0; frame < 1000 && nextStart == 0; ++frame) {
            clock.now += MainWorkBudget::kWindowMs;
            if (c.loopMarks)
                backend.Share().BeginFrame();
            backend.DoMessageLoopWork();
        }
        ASSERT_NE(nextStart, 0u);
        EXPECT_GE(nextStart - start, c.leastWaitMs);
        EXPECT_LE(nextStart - start, c.mostWaitMs);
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
        {10, PageCallBound::kMaxBytes / 4 + 1, 3},   // four would pass the byte bound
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

// The page's calls and the events they depend on are one ordered stream:
// an event (a context cleared, a document committed) never runs ahead of a
// call that came before it, however long the share holds that call, and a
// call read after it arrived keeps its place until it is read. The
// browser's own steps still run first, unheld. Each post is a letter: 'c' a
// call, 'm' a call that sends the client its message as it runs (which
// leaves '>' and the call's index), 's' an ordered step, 'l' an ordered load
// step, 'o' one of the browser's own steps, 'p' a place for a call read
// later (filled, cancelled or dropped after the first pump); each leaves
// its letter and its index.
TEST(BrowserMainWork, EventsACallDependsOnNeverOvertakeIt)
{
    struct Case {
        const char* name;
        const char* posts;
        uint64_t callMs;        // what each call takes of the share
        char place;             // after the first pump: 'F' filled, 'X' cancelled, 'D' dropped unfilled
        const char* firstPump;  // what ran in the first pump
        const char* whole;      // what ran once the share came back
    };
    const Case kCases[] = {
        {"cheap calls and events, in arrival order", "cscso", 0, 0, "o4c0s1c2s3", "o4c0s1c2s3"},
        // The share is spent by the first call: the context's event and the
        // navigation's commit wait behind the held call, the browser's own
        // step does not.
        {"a held call keeps the context's event behind it", "ccso", 20, 0, "o3c0", "o3c0c1s2"},
        {"a held call keeps the commit behind it", "cclo", 20, 0, "o3c0", "o3c0c1l2"},
        // A load's commit and its failure are steps of one road: held
        // together, in the order they came.
        {"a load's commit, then its failure, behind a held call", "ccllo", 20, 0, "o4c0", "o4c0c1l2l3"},
        {"steps ahead of a held call still run", "sccs", 20, 0, "s0c1", "s0c1c2s3"},
        // A call still being read holds its place, and what came after it.
        {"a place filled after the pump", "psc", 0, 'F', "", "p0s1c2"},
        {"a place cancelled (the call was no call)", "psc", 0, 'X', "", "s1c2"},
        {"a place dropped unfilled (its reader stopped)", "psc", 0, 'D', "", "s1c2"},
        {"a place behind a held call", "cpso", 20, 'F', "o3c0", "o3c0p1s2"},
        // A call's message to the client is its effect: the event after the
        // call waits for it too, held or not.
        {"a call's message before the event after it", "msc", 0, 0, "m0>0s1c2", "m0>0s1c2"},
        {"a held call's message before the event after it", "ms", 20, 0, "m0", "m0>0s1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HandOverBackend backend;
        StepClock clock;
        backend.Budget().Clock().Override(&clock);
        std::string trail;
        std::unique_ptr<HandOverBackend::PageSlot> place;
        size_t placeIndex = 0;
        for (size_t i = 0; c.posts[i]; ++i) {
            const std::string mark = c.posts[i] + std::to_string(i);
            const auto record = [&trail, mark] { trail += mark; };
            switch (c.posts[i]) {
            case 'c':
                ASSERT_TRUE(backend.PostPage([&trail, mark, &clock, ms = c.callMs] {
                    trail += mark;
                    clock.now += ms;
                }));
                break;
            case 'm':
                ASSERT_TRUE(backend.PostPage([&backend, &trail, mark, &clock, ms = c.callMs, i] {
                    trail += mark;
                    clock.now += ms;
                    backend.PostEffect([&trail, i] { trail += ">" + std::to_string(i); });
                }));
                break;
            case 's':
                backend.PostStep(record);
                break;
            case 'l':
                backend.PostLoad(record, true);
                break;
            case 'o':
                backend.Post(record);
                break;
            case 'p':
                place = backend.Reserve();
                ASSERT_NE(place, nullptr);
                placeIndex = i;
                break;
            }
        }
        backend.DoMessageLoopWork();
        EXPECT_EQ(trail, c.firstPump);
        if (c.place == 'F')
            place->Fill([&trail, mark = "p" + std::to_string(placeIndex)] { trail += mark; }, 10);
        else if (c.place == 'X')
            place->Cancel();
        place.reset();
        for (int pump = 0; pump < 100 && trail.size() < std::string(c.whole).size(); ++pump) {
            clock.now += MainWorkBudget::kWindowMs;
            backend.DoMessageLoopWork();
        }
        EXPECT_EQ(trail, c.whole);
        EXPECT_EQ(backend.PageCalls().Waiting(), 0u);
    }
}

// One rule for the load bound on every backend: a step of the load (the
// client's answer the browser waits for, the commit, the failure) that waits
// for the main thread is the client's time, whether a long frame kept the
// main thread away or the share holds it behind the page's calls; a load
// with no step waiting is judged on the browser's time.
TEST(BrowserMainWork, ALoadIsJudgedOnlyOnTheTimeNoStepOfItWaitsForTheClient)
{
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        char step;              // posted during the long frame: 'L' the browser's own, 'l' ordered, 0 none
        bool shareHeld;         // a call ahead of it holds the share
        bool expired;           // reported at the pump after the long frame
        bool late = false;      // the step came at the long frame's end, not its start
    };
    const Case kCases[] = {
        {"no step waited: the browser's time", 0, false, true},
        {"the answer the browser asked for waited out a long frame", 'L', false, false},
        {"the commit waited out a long frame", 'l', false, false},
        {"the commit waits behind a call the share holds", 'l', true, false},
        // Only the step's own wait is the client's: the browser's time
        // before it came (a sub-frame's request each pump, say) is not.
        {"a step that came just before the pump excuses nothing before it", 'l', false, true, true},
        {"an answer that came just before the pump excuses nothing before it", 'L', false, true, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HandOverBackend backend;
        StepClock share;
        backend.Budget().Clock().Override(&share);
        LoadBound::TimePoint now = LoadBound::TimePoint{} + 1000s;
        LoadBound bound;
        bound.SetClock([&now] { return now; });
        bound.Start("WebKit", "ms-appx-web:///index.html");
        // A pump just after the ask.
        now += 10ms;
        backend.DoMessageLoopWork();
        EXPECT_FALSE(bound.Expired(backend.Hold()));
        // A long frame: the main thread is away past the bound while the
        // browser hands it the load's step.
        if (c.shareHeld) {
            backend.PostPage([&share] { share.now += 50; });
            backend.PostPage([] {});
        }
        bool stepRan = false;
        backend.SetLoadStepClock([&now] { return now; });
        if (c.step && !c.late)
            backend.PostLoad([&stepRan] { stepRan = true; }, c.step == 'l');
        now += LoadBound::kBound + 5s;
        if (c.step && c.late)
            backend.PostLoad([&stepRan] { stepRan = true; }, c.step == 'l');
        backend.DoMessageLoopWork();
        EXPECT_EQ(bound.Expired(backend.Hold()), c.expired);
        EXPECT_EQ(stepRan, c.step != 0 && !c.shareHeld);
        if (c.expired)
            continue;
        if (c.shareHeld) {
            // While the step stays held the load is not judged.
            now += LoadBound::kBound;
            backend.DoMessageLoopWork();
            EXPECT_FALSE(bound.Expired(backend.Hold()));
            share.now += 10 * MainWorkBudget::kWindowMs;
            backend.DoMessageLoopWork();
            EXPECT_TRUE(stepRan);
            EXPECT_FALSE(bound.Expired(backend.Hold()));
        }
        // Once the step has run the bound counts the browser's time again.
        now += LoadBound::kBound - 1s;
        backend.DoMessageLoopWork();
        EXPECT_FALSE(bound.Expired(backend.Hold()));
        now += 2s;
        backend.DoMessageLoopWork();
        EXPECT_TRUE(bound.Expired(backend.Hold()));
    }
}

// Calls refused where they arrive are counted in the page calls' summary,
// not logged one by one: a flood of one reason writes its first line and
// then one count once the second is over; each reason has its own first line.
TEST(BrowserMainWork, RefusedCallsAreCountedNotLoggedOneByOne)
{
    struct Case {
        const char* name;
        PageCallRefusal why;
        uint64_t reports;       // 0: single calls; else reports of the page's side
        const char* firstLine;
    };
    const Case kCases[] = {
        {"a sub-frame's calls on Chromium", PageCallRefusal::kNotTopDocument, 0,
         "Page call refused: not from the front end's top document"},
        {"calls of a replaced document", PageCallRefusal::kDocumentGone, 0,
         "Page call refused: its document was replaced before it ran"},
        {"a sub-frame's reports on WebKitGTK", PageCallRefusal::kNone, 5, "Page calls refused where a sub-frame"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CapturingLogDestination log;
        HandOverBackend backend;
        constexpr uint64_t kFlood = 1900;
        for (uint64_t i = 0; i < kFlood; ++i) {
            if (c.reports)
                backend.PageCalls().CountRefusedBeforeArrival(c.reports, "where a sub-frame made them");
            else
                backend.PageCalls().CountRefused(c.why);
        }
        EXPECT_EQ(backend.PageCalls().Refused(), kFlood * (c.reports ? c.reports : 1));
        EXPECT_EQ(backend.PageCalls().Dropped(), 0u);
        EXPECT_EQ(log.Count(c.firstLine), 1u) << ::testing::PrintToString(log.Texts());
        EXPECT_TRUE(WaitUntil(
            [&] {
                CGLogDropSummary::FlushAllDue();
                return log.Contains("Page calls: " + std::to_string(kFlood - 1) + " more ");
            },
            10000))
            << ::testing::PrintToString(log.Texts());
    }
}

// A place filled on another thread (the IO thread reading a call) while the
// main thread pumps: however the two meet, each call runs once and leaves
// nothing counted in the page's bound, whether it was read larger or smaller
// than it was admitted at, or was no call and its place cancelled.
TEST(BrowserMainWork, PlacesFilledOnAnotherThreadLeaveNothingCounted)
{
    struct Case {
        const char* name;
        size_t admitted;
        size_t read;    // 0: no call, cancelled
    };
    const Case kCases[] = {
        {"read smaller (cut)", 4096, 64},
        {"read larger (the message around it)", 64, 4096},
        {"no call", 64, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HandOverBackend backend;
        std::atomic<int> ran{0};
        int expected = 0;
        for (int round = 0; round < 1000; ++round) {
            std::shared_ptr<HandOverBackend::PageSlot> place = backend.Reserve(c.admitted);
            ASSERT_NE(place, nullptr);
            std::thread reader([&, place] {
                if (c.read)
                    place->Fill([&ran] { ++ran; }, c.read);
                else
                    place->Cancel();
            });
            expected += c.read ? 1 : 0;
            // Pumped without a pause while the place is filled (so the two
            // meet at every point), then until it is gone.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (ran.load() != expected && std::chrono::steady_clock::now() < deadline)
                backend.DoMessageLoopWork();
            reader.join();
            backend.DoMessageLoopWork();
            ASSERT_EQ(ran.load(), expected) << "round " << round;
            ASSERT_EQ(backend.PageCalls().Waiting(), 0u) << "round " << round;
        }
    }
}

}  // namespace

// Dropping the queue (the browser's end) gives back only what the bound
// counted: a call admitted on another thread and not yet queued keeps its
// count, whatever steps and cancelled places were dropped beside it.
TEST(BrowserMainWork, DroppingTheQueueGivesBackOnlyWhatWasCounted)
{
    HandOverBackend backend;
    backend.PostStep([] {});
    backend.PostLoad([] {}, true);
    auto place = backend.Reserve();
    ASSERT_NE(place, nullptr);
    place->Cancel();
    ASSERT_TRUE(backend.PostPage([] {}));
    // Admitted where it arrived, on its way into the queue.
    ASSERT_TRUE(backend.PageCalls().Admit(10));
    ASSERT_EQ(backend.Waiting(), 2u);
    backend.Shutdown();
    EXPECT_EQ(backend.Waiting(), 1u);
    backend.PageCalls().Release(10);
    EXPECT_EQ(backend.Waiting(), 0u);
}
