/*
 * Drives one Scheduler through its two jobs: a queue of operations, and the callbacks and timers
 * run by update(). The fixture replaces the operation clock with a fake one, so an operation
 * "takes" time only by advancing it, and run time, lag and budgets come out as exact numbers.
 * Queue tests compare the order of execution, the return values and the captured log lines. Update
 * tests pass the time step in directly and compare what fired; a timer needs one update to start
 * before a later one can fire it. Targets are not kept alive by their timers, so the tests
 * unschedule them before the final release.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/os/CEvent.h"
#include "engine/base/FakeOperationClock.h"
#include "engine/base/Scheduler.h"
#include "support/CapturingLogDestination.h"

using namespace engine2d;

namespace {

// A timer target that records every firing.
class Ticker : public Ref {
public:
    void tick(float dt)
    {
        // Recorded before onTick runs, so a firing counts even when the hook unschedules this very
        // timer.
        fired.push_back(dt);
        if (onTick)
            onTick();
    }
    void tock(float dt) { tocks.push_back(dt); }

    std::vector<float> fired;
    std::vector<float> tocks;
    std::function<void()> onTick;
};

const SEL_SCHEDULE kTick = static_cast<SEL_SCHEDULE>(&Ticker::tick);
const SEL_SCHEDULE kTock = static_cast<SEL_SCHEDULE>(&Ticker::tock);

class SchedulerTest : public testing::Test {
protected:
    // The clock is declared before the scheduler, so it outlives it: the destructor body releases
    // the scheduler while the clock it points to still exists. A test that replaces the scheduler
    // must override the clock again if it goes on to measure time.
    SchedulerTest() { scheduler->getOperationClock().Override(&clock); }
    ~SchedulerTest() override { scheduler->release(); }

    // Keeps the per-operation timing lines. The space and colon in the pattern matter: "Operation
    // queue: ..." lines about dropped work do not match, while a "Slow Operation :" line would.
    std::vector<std::string> OperationTexts(CapturingLogDestination& log)
    {
        std::vector<std::string> texts;
        for (const std::string& text : log.Texts())
            if (text.find("Operation :") != std::string::npos)
                texts.push_back(text);
        return texts;
    }

    FakeOperationClock clock;
    Scheduler* scheduler = new Scheduler();
};

}  // namespace

// ---- Queued operations ----

TEST_F(SchedulerTest, RunNextOperationRunsOldestAndReportsWhatRemains)
{
    EXPECT_FALSE(scheduler->runNextOperation());
    std::vector<int> ran;
    for (int i = 0; i < 3; ++i)
        scheduler->queueNamedOperation("op", [&ran, i] { ran.push_back(i); });
    // The result tells whether work remains after this run, not whether something ran: the third
    // call below runs the last operation and still returns false, just as a call on an empty queue
    // does.
    EXPECT_TRUE(scheduler->runNextOperation());
    EXPECT_EQ(ran, std::vector<int>{0});
    EXPECT_TRUE(scheduler->runNextOperation());
    EXPECT_FALSE(scheduler->runNextOperation());
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(scheduler->runNextOperation());
}

TEST_F(SchedulerTest, OperationQueuedWhileRunningIsCountedInTheSameLine)
{
    CapturingLogDestination log;  // level 0: sees the timing lines the logger normally drops
    // The queued count in a line is taken after the operation has run, so the parent's line
    // already includes its child and shows 1, and the child's own line shows 0.
    scheduler->queueNamedOperation("parent", [this] { scheduler->queueUnnamedOperation([] {}); });
    EXPECT_TRUE(scheduler->runNextOperation());  // the child is waiting
    EXPECT_FALSE(scheduler->runNextOperation());
    EXPECT_EQ(OperationTexts(log), (std::vector<std::string>{
                                       "Operation :   0ms : Lag:   0ms :    1l queued : parent",
                                       "Operation :   0ms : Lag:   0ms :    0l queued : unnamed",
                                   }));
}

TEST_F(SchedulerTest, RunAllLeavesOperationsQueuedDuringTheRunForNextTime)
{
    CapturingLogDestination log;
    int children = 0;
    scheduler->queueNamedOperation("a", [&] { scheduler->queueNamedOperation("child", [&] { ++children; }); });
    scheduler->queueNamedOperation("b", [] {});
    // The run works on the batch present at its start. "a" queues its child meanwhile, but both
    // lines show 2 and the child stays queued, so an operation that keeps queueing itself cannot
    // make one run endless.
    scheduler->runAllOperations();
    EXPECT_EQ(children, 0);
    EXPECT_EQ(scheduler->getQueuedOperationCount(), 1u);
    // The count in each line is the size of the batch taken.
    EXPECT_EQ(OperationTexts(log), (std::vector<std::string>{
                                       "Operation :   0ms : Lag:   0ms :    2l queued : a",
                                       "Operation :   0ms : Lag:   0ms :    2l queued : b",
                                   }));
    scheduler->runAllOperations();
    EXPECT_EQ(children, 1);
    scheduler->runAllOperations();  // empty: nothing happens
    EXPECT_EQ(OperationTexts(log).size(), 3u);
}

TEST_F(SchedulerTest, BudgetedRunHoldsOnlyOutsideWorkToTheBudgetAndKeepsTheOrder)
{
    // Each operation advances the clock by its cost. Outside ones stop once
    // the budget is spent (with any budget at least one runs); the client's
    // own always run, whatever they cost: the budget must not delay them.
    struct Case {
        const char* name;
        std::string kinds;  // o: outside, c: the client's own
        std::vector<uint64_t> costs;
        uint32_t budgetMs;
        size_t firstRun;
    };
    const Case kCases[] = {
        {"free operations all run", "oooo", {0, 0, 0, 0}, 8, 4},
        {"stops at the budget", "ooooo", {3, 3, 3, 3, 3}, 8, 3},
        {"a slow first one still runs alone", "ooo", {20, 1, 1}, 8, 1},
        {"an empty budget runs no outside one", "oo", {0, 0}, 0, 0},
        {"exactly the budget stops", "ooo", {4, 4, 4}, 8, 2},
        {"own ones are not held, whatever they cost", "cccc", {20, 20, 20, 20}, 8, 4},
        {"own ones are not charged", "ccoo", {20, 20, 5, 5}, 8, 4},
        {"own ones behind a held one run", "oococ", {9, 1, 9, 1, 9}, 8, 3},
    };
    // The budget is compared before an outside operation starts, so the last one may overrun it.
    // Costs of 3 ms against 8 run at 0, 3 and 6 ms spent and stop at 9, which makes three. In
    // "oococ" the first outside one spends 9 ms, so the outside ones at 1 and 3 are held while the
    // own ones at 2 and 4 run: three again, with outsideMs 9.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<size_t> ran;
        for (size_t i = 0; i < c.costs.size(); ++i) {
            auto run = [&, i] {
                ran.push_back(i);
                clock.Advance(c.costs[i]);
            };
            if (c.kinds[i] == 'o')
                scheduler->queueOutsideOperation("op", run);
            else
                scheduler->queueNamedOperation("op", run);
        }
        uint32_t outsideMs = 0;
        const bool more = scheduler->runOperationsWithin(c.budgetMs, &outsideMs);
        EXPECT_EQ(ran.size(), c.firstRun);
        EXPECT_EQ(more, c.firstRun < c.costs.size());
        uint64_t outsideCost = 0;
        for (size_t i : ran)
            outsideCost += c.kinds[i] == 'o' ? c.costs[i] : 0;
        EXPECT_EQ(outsideMs, outsideCost);
        // Empties the queue before the next case, since the operations refer to this iteration's
        // ran. The loop ends because a budget above zero lets at least one outside operation run
        // per call.
        while (scheduler->runOperationsWithin(8)) {
        }
        // The outside ones keep their order among themselves, and so do the own ones.
        for (char kind : {'o', 'c'}) {
            std::vector<size_t> got, want;
            for (size_t i : ran)
                if (c.kinds[i] == kind)
                    got.push_back(i);
            for (size_t i = 0; i < c.costs.size(); ++i)
                if (c.kinds[i] == kind)
                    want.push_back(i);
            EXPECT_EQ(got, want) << kind;
        }
        EXPECT_EQ(scheduler->getQueuedOperationCount(), 0u);
    }
}

// The frame's pacing runs one operation at a time: the client's own pass
// outside ones that the spent budget holds, which keep their place.
TEST_F(SchedulerTest, OneOperationWithinABudgetPassesOnlyHeldOutsideOnes)
{
    struct Case {
        const char* name;
        std::string kinds;  // o: outside (3 ms each), c: the client's own (5 ms each)
        uint32_t budgetMs;
        int ran;  // the one that runs; -1: none
        bool more;
    };
    const Case kCases[] = {
        {"the oldest runs within a budget", "oc", 8, 0, true},
        {"the last outside one", "o", 1, 0, false},
        {"with none left, the client's own behind outside ones", "ooc", 0, 2, true},
        {"with none left, outside ones alone wait", "oo", 0, -1, false},
        {"the client's own with none left", "c", 0, 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<int> ran;
        for (size_t i = 0; i < c.kinds.size(); ++i) {
            const bool outside = c.kinds[i] == 'o';
            auto run = [&, i, outside] {
                ran.push_back(static_cast<int>(i));
                clock.Advance(outside ? 3 : 5);
            };
            if (outside)
                scheduler->queueOutsideOperation("op", run);
            else
                scheduler->queueNamedOperation("op", run);
        }
        // Starts at a value no case expects, to show that the call writes the result even when it
        // runs nothing or only the client's own work.
        uint32_t outsideMs = 99;
        // False does not mean an empty queue. With "oo" and no budget nothing runs, both stay
        // queued and the result is false; with "ooc" the own one runs, the two held ones remain
        // and the result is true. A loop on this result therefore stops once only held work is
        // left.
        EXPECT_EQ(scheduler->runNextOperationWithin(c.budgetMs, &outsideMs), c.more);
        EXPECT_EQ(ran, c.ran < 0 ? std::vector<int>{} : std::vector<int>{c.ran});
        EXPECT_EQ(outsideMs, c.ran >= 0 && c.kinds[static_cast<size_t>(c.ran)] == 'o' ? 3u : 0u);
        // The rest keep their order.
        scheduler->runAllOperations();
        std::vector<int> want = c.ran < 0 ? std::vector<int>{} : std::vector<int>{c.ran};
        for (int i = 0; i < static_cast<int>(c.kinds.size()); ++i)
            if (i != c.ran)
                want.push_back(i);
        EXPECT_EQ(ran, want);
    }
}

TEST_F(SchedulerTest, BudgetedRunPutsWhatIsLeftAheadOfWhatItQueued)
{
    std::vector<std::string> ran;
    scheduler->queueOutsideOperation("a", [&] {
        ran.push_back("a");
        scheduler->queueOutsideOperation("child", [&] { ran.push_back("child"); });
        // Overspends the 8 ms budget, so "b" is held although it was queued before the child. By
        // then the child is already waiting, and "b" must go back in front of it to keep the order
        // of queueing.
        clock.Advance(10);
    });
    scheduler->queueOutsideOperation("b", [&] { ran.push_back("b"); });
    EXPECT_TRUE(scheduler->runOperationsWithin(8));
    EXPECT_EQ(ran, (std::vector<std::string>{"a"}));
    EXPECT_FALSE(scheduler->runOperationsWithin(8));
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "child"}));
}

TEST_F(SchedulerTest, OutsideOperationsPastTheCapAreDroppedAndCountedWithinASecond)
{
    CapturingLogDestination log;
    const size_t cap = Scheduler::kMaxOutsideOperations;
    size_t ran = 0;
    for (size_t i = 0; i < cap; ++i)
        EXPECT_TRUE(scheduler->queueOutsideOperation("page", [&] { ++ran; }));
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(scheduler->queueOutsideOperation("page", [&] { ++ran; }));
    // The client's own operations are never refused.
    scheduler->queueNamedOperation("own", [&] { ++ran; });
    // The first of the ten refusals writes the "queue full" line at once; the other nine are only
    // counted, which is why the summary below says 9 while the total says 10.
    EXPECT_EQ(scheduler->getDroppedOutsideOperations(), 10u);
    EXPECT_EQ(log.Count("Operation queue full"), 1u);

    // The count does not wait for the queue to drain, nor for a later drop:
    // the loops' flush says it once the flood's second is over.
    clock.Advance(CGLogDropSummary::kWindowMs);
    CGLogDropSummary::FlushAllDue();
    EXPECT_EQ(log.Count("Operation queue: 9 more operations from outside dropped in the last 1000 ms"), 1u);
    scheduler->runAllOperations();
    EXPECT_EQ(ran, cap + 1);
    // Admitted again once there is room; a later flood gets a line of its own.
    EXPECT_TRUE(scheduler->queueOutsideOperation("page", [&] { ++ran; }));
    // The one admitted operation runs and leaves nothing behind, hence false. The total is then
    // the cap, the client's own one and this one. The two log lines counted below are the earlier
    // "full" line and its summary, as nothing was dropped since.
    EXPECT_TRUE(scheduler->runNextOperation() == false);
    EXPECT_EQ(ran, cap + 2);
    EXPECT_EQ(log.Count("Operation queue"), 2u);
}

// A flood in the scheduler's last second is said when it goes, with no flush
// after it: the count is never lost with its owner.
TEST_F(SchedulerTest, OutsideDropsInItsLastSecondAreSaidWhenItGoes)
{
    CapturingLogDestination log;
    for (size_t i = 0; i < Scheduler::kMaxOutsideOperations; ++i)
        EXPECT_TRUE(scheduler->queueOutsideOperation("page", [] {}));
    // The four drops fall at 0, 5, 10 and 15 ms on the fake clock. The first gets the "full" line,
    // which leaves three for the summary.
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(scheduler->queueOutsideOperation("page", [] {}));
        clock.Advance(5);
    }
    EXPECT_EQ(log.Count("Operation queue full"), 1u);
    scheduler->release();
    // A replacement is needed because the fixture's destructor releases whatever this pointer
    // holds.
    scheduler = new Scheduler();
    scheduler->getOperationClock().Override(&clock);
    EXPECT_EQ(log.Count("Operation queue: 3 more operations from outside dropped in the last 15 ms"), 1u)
        << ::testing::PrintToString(log.Texts());
}

TEST_F(SchedulerTest, SlowOperationLineOnlyPastFortyMilliseconds)
{
    struct Case {
        uint64_t runMs;
        bool slow;
    };
    // The limit is exclusive: exactly 40 ms is not slow, 41 ms is.
    const Case kCases[] = {{39, false}, {40, false}, {41, true}, {250, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.runMs);
        CapturingLogDestination warnings(CGLOG_WARNING, CapturingLogDestination::Scope::ThisThread);
        scheduler->queueNamedOperation("work", [&] { clock.Advance(c.runMs); });
        scheduler->runNextOperation();
        char line[128];
        // The run time is padded to three places, so 41 is printed with a leading space and 250
        // fills the field. The logged text is compared whole, padding included.
        snprintf(line, sizeof(line), "Slow Operation : %3dms : Lag:   0ms :    0l queued : work",
                 static_cast<int>(c.runMs));
        if (c.slow)
            EXPECT_EQ(warnings.Texts(), std::vector<std::string>{line});
        else
            EXPECT_TRUE(warnings.Texts().empty());
    }

    // runAllOperations never writes the slow line.
    CapturingLogDestination warnings(CGLOG_WARNING, CapturingLogDestination::Scope::ThisThread);
    scheduler->queueNamedOperation("batch", [&] { clock.Advance(500); });
    scheduler->runAllOperations();
    EXPECT_TRUE(warnings.Texts().empty());
}

TEST_F(SchedulerTest, LagIsMeasuredFromQueueingAcrossClockWrap)
{
    CapturingLogDestination log;
    clock.Set(0x1FFFFFFFDull);  // the low 32 bits are 3 ms short of wrapping
    scheduler->queueNamedOperation("late", [] {});
    // The low 32 bits go from 0xFFFFFFFD to 0x00000004. The lag must still come out as 7, as it
    // does for an unsigned 32-bit difference, which wraps: 4 - 0xFFFFFFFD = 7.
    clock.Advance(7);
    scheduler->runNextOperation();
    EXPECT_EQ(OperationTexts(log),
              std::vector<std::string>{"Operation :   0ms : Lag:   7ms :    0l queued : late"});
}

TEST_F(SchedulerTest, EmptyFunctionIsSkippedAndWakeEventIsSignalledPerQueue)
{
    CEvent wake;
    scheduler->setWakeEvent(&wake);
    // Calling an empty std::function throws, so the scheduler has to skip it. The wake event is
    // signalled for it all the same.
    scheduler->queueUnnamedOperation(std::function<void()>());
    EXPECT_TRUE(wake.Wait(0));
    EXPECT_FALSE(wake.Wait(0));  // auto-reset: one signal per queue
    EXPECT_FALSE(scheduler->runNextOperation());

    scheduler->setWakeEvent(nullptr);
    scheduler->queueUnnamedOperation([] {});
    EXPECT_FALSE(wake.Wait(0));
}

TEST_F(SchedulerTest, DestructionDropsQueuedOperationsUnrun)
{
    auto payload = std::make_shared<int>(0);
    bool ran = false;
    scheduler->queueNamedOperation("never", [payload, &ran] { ran = true; });
    // One reference is held here and one by the lambda in the queue. The drop to 1 below shows
    // that releasing the scheduler destroyed the queued lambda along with what it captured.
    EXPECT_EQ(payload.use_count(), 2);
    scheduler->release();
    scheduler = new Scheduler();
    EXPECT_FALSE(ran);
    EXPECT_EQ(payload.use_count(), 1);
}

// ---- Per-frame callbacks ----

TEST_F(SchedulerTest, PerFrameCallbacksRunByPriorityThenRegistration)
{
    std::vector<std::string> order;
    int targets[6];
    struct Registration {
        int priority;
        const char* name;
    };
    const Registration kRegistrations[] = {{-5, "-5"}, {0, "0"}, {3, "3"}, {-10, "-10"}, {2, "2a"}, {2, "2b"}};
    for (int i = 0; i < 6; ++i) {
        const std::string name = kRegistrations[i].name;
        // The target is only an address that identifies the entry, so a plain int will do. Each
        // needs its own, because registering the same target again would change the existing entry
        // instead of adding one.
        scheduler->schedulePerFrame([&order, name](float) { order.push_back(name); }, &targets[i],
                                    kRegistrations[i].priority, false);
    }
    scheduler->update(0.016f);
    EXPECT_EQ(order, (std::vector<std::string>{"-10", "-5", "0", "2a", "2b", "3"}));
}

TEST_F(SchedulerTest, RegisteringAgainKeepsOrMovesTheEntry)
{
    std::vector<std::string> order;
    int a = 0, b = 0;
    scheduler->schedulePerFrame([&](float) { order.push_back("a1"); }, &a, 1, true);
    scheduler->schedulePerFrame([&](float) { order.push_back("b"); }, &b, 2, false);
    // Same priority: neither the callback nor the paused flag changes.
    scheduler->schedulePerFrame([&](float) { order.push_back("a2"); }, &a, 1, false);
    scheduler->update(0);
    EXPECT_EQ(order, std::vector<std::string>{"b"});

    // Another priority: moved, and registered afresh.
    order.clear();
    // The new priority makes this a fresh registration, so unlike the call before it, its callback
    // and its unpaused flag both take effect. At 5 it now runs after "b" at 2.
    scheduler->schedulePerFrame([&](float) { order.push_back("a3"); }, &a, 5, false);
    scheduler->update(0);
    EXPECT_EQ(order, (std::vector<std::string>{"b", "a3"}));

    order.clear();
    scheduler->pauseTarget(&b);
    scheduler->update(0);
    EXPECT_EQ(order, std::vector<std::string>{"a3"});
    scheduler->resumeTarget(&b);
    scheduler->unschedulePerFrame(&a);
    order.clear();
    scheduler->update(0);
    EXPECT_EQ(order, std::vector<std::string>{"b"});
}

TEST_F(SchedulerTest, EntryRemovedDuringThePassIsSkippedAndFreedAtItsEnd)
{
    int first = 0, second = 0, third = 0;
    std::vector<std::string> order;
    auto capture = std::make_shared<int>(0);
    scheduler->schedulePerFrame(
        [&](float) {
            order.push_back("first");
            scheduler->unschedulePerFrame(&second);
            // The callback is removing the entry it is running from. Destroying the function at
            // once would destroy its captures while it still uses them, so removal only marks the
            // entry for skipping and the function goes when the pass ends.
            scheduler->unschedulePerFrame(&first);  // itself, too
            EXPECT_EQ(capture.use_count(), 2);      // not yet destroyed
        },
        &first, 0, false);
    scheduler->schedulePerFrame([&order, capture](float) { order.push_back("second"); }, &second, 0, false);
    scheduler->schedulePerFrame([&](float) { order.push_back("third"); }, &third, 0, false);
    scheduler->update(0);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(capture.use_count(), 1);  // its callback went at the end of the pass
    order.clear();
    scheduler->update(0);
    EXPECT_EQ(order, std::vector<std::string>{"third"});
}

TEST_F(SchedulerTest, UnscheduleAllWithMinPriorityKeepsLowerEntries)
{
    std::vector<int> called;
    int targets[4];
    const int kPriorities[] = {-7, -2, 0, 4};
    for (int i = 0; i < 4; ++i)
        scheduler->schedulePerFrame([&called, i, &kPriorities](float) { called.push_back(kPriorities[i]); },
                                    &targets[i], kPriorities[i], false);
    // The bound is inclusive: -2, 0 and 4 go, and only -7 stays.
    scheduler->unscheduleAllWithMinPriority(-2);
    scheduler->update(0);
    EXPECT_EQ(called, std::vector<int>{-7});

    auto* ticker = new Ticker();
    scheduler->scheduleTimer(kTick, ticker, 0, false);
    scheduler->unscheduleAll();
    called.clear();
    // Two updates, because the first would only start the timer; only the second could show that
    // it had survived.
    scheduler->update(1);
    scheduler->update(1);
    EXPECT_TRUE(called.empty());
    EXPECT_TRUE(ticker->fired.empty());
    EXPECT_EQ(ticker->getReferenceCount(), 1);  // the timers held no reference on the target
    ticker->release();
}

// ---- Timers ----

TEST_F(SchedulerTest, TimerFiringTable)
{
    struct Case {
        const char* name;
        float interval;
        // Repeats after the first firing: 2 means three firings and 0 means one.
        unsigned int repeat;
        float delay;
        std::vector<float> steps;             // dt of each update after the first
        std::vector<std::vector<float>> fired;  // firings per step
    };
    const Case kCases[] = {
        {"repeat 2 fires three times", 1, 2, 0, {1, 1, 1, 1}, {{1}, {1}, {1}, {}}},
        {"catch-up keeps the rest", 1, Scheduler::kRepeatForever, 0, {2.5f, 0.5f}, {{1, 1}, {1}}},
        {"delay first, then intervals", 0.5f, Scheduler::kRepeatForever, 2, {3}, {{2, 0.5f, 0.5f}}},
        {"delay not reached", 0.5f, Scheduler::kRepeatForever, 2, {1, 0.5f}, {{}, {}}},
        {"interval 0 fires once per step", 0, Scheduler::kRepeatForever, 0, {0.25f, 0.5f}, {{0.25f}, {0.5f}}},
        {"repeat 0 fires once", 1, 0, 0, {5, 5}, {{1}, {}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto* ticker = new Ticker();
        scheduler->scheduleTimer(kTick, ticker, c.interval, c.repeat, c.delay, false);
        // The 100 is discarded, not saved up: were it counted, a timer with interval 1 would fire
        // here. In the steps after it, 2.5 fires twice and keeps 0.5, which the next 0.5
        // completes. With a delay of 2 and an interval of 0.5, a step of 3 fires once with 2 and
        // spends the last 1 on two intervals.
        scheduler->update(100);  // the first step only starts the timer
        EXPECT_TRUE(ticker->fired.empty());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            ticker->fired.clear();
            scheduler->update(c.steps[i]);
            EXPECT_EQ(ticker->fired, c.fired[i]) << "step " << i;
        }
        // Must come before the release: the timer holds no reference, so it would be left pointing
        // at a freed target.
        scheduler->unscheduleAllForTarget(ticker);
        ticker->release();
    }
}

TEST_F(SchedulerTest, TimerThatUnschedulesItselfStopsAndTheNextStillRuns)
{
    auto* ticker = new Ticker();
    ticker->onTick = [&] { scheduler->unscheduleTimer(kTick, ticker); };
    scheduler->scheduleTimer(kTick, ticker, 0, false);
    scheduler->scheduleTimer(kTock, ticker, 0, false);
    scheduler->update(0);
    scheduler->update(1);
    // tick removed itself from index 0; tock moved down and still ran this pass.
    EXPECT_EQ(ticker->fired, std::vector<float>{1});
    EXPECT_EQ(ticker->tocks, std::vector<float>{1});
    scheduler->update(1);
    EXPECT_EQ(ticker->fired.size(), 1u);
    EXPECT_EQ(ticker->tocks.size(), 2u);

    // Unscheduling everything of the target from inside its own timer.
    ticker->onTick = nullptr;
    scheduler->unscheduleTimer(kTock, ticker);
    scheduler->scheduleTimer(kTick, ticker, 0, false);
    // The target's whole timer entry is removed while one of its timers is being fired. The firing
    // in progress completes and is recorded, which with the one from the first half makes 2, and
    // the last update adds none.
    ticker->onTick = [&] { scheduler->unscheduleAllForTarget(ticker); };
    scheduler->update(0);
    scheduler->update(1);
    scheduler->update(1);
    EXPECT_EQ(ticker->fired.size(), 2u);
    ticker->release();
}

TEST_F(SchedulerTest, RescheduleChangesOnlyTheIntervalAndPausedCountsAtCreation)
{
    auto* ticker = new Ticker();
    scheduler->scheduleTimer(kTick, ticker, 1, false);
    scheduler->update(0);
    // One step of 1 then fires twice at the new interval of 0.5. If the repeat count of 0 had been
    // taken over there would be one firing, and if the paused flag had been, none.
    scheduler->scheduleTimer(kTick, ticker, 0.5f, 0, 0, true);  // repeat and paused ignored
    scheduler->update(1);
    EXPECT_EQ(ticker->fired, (std::vector<float>{0.5f, 0.5f}));

    scheduler->pauseTarget(ticker);
    // Time that passes while paused is not made up. After the resume, a step of 0.5 gives exactly
    // one firing, where a saved second would have added two more.
    scheduler->update(1);
    EXPECT_EQ(ticker->fired.size(), 2u);
    scheduler->resumeTarget(ticker);
    scheduler->update(0.5f);
    EXPECT_EQ(ticker->fired.size(), 3u);
    scheduler->unscheduleTimer(kTick, ticker);

    // Created paused: nothing until resumed.
    auto* paused = new Ticker();
    scheduler->scheduleTimer(kTick, paused, 0, true);
    scheduler->update(0);
    scheduler->update(1);
    EXPECT_TRUE(paused->fired.empty());
    scheduler->resumeTarget(paused);
    scheduler->update(1);
    scheduler->update(1);
    EXPECT_EQ(paused->fired.size(), 1u);  // the first unpaused step starts it

    scheduler->unscheduleTimer(nullptr, paused);  // ignored
    scheduler->unscheduleTimer(kTick, nullptr);
    scheduler->unscheduleAllForTarget(nullptr);
    // The null selector above left the timer of "paused" in place, so it has to be removed here
    // before both targets are released.
    scheduler->unscheduleAll();
    ticker->release();
    paused->release();
}
