#include "core/sync/TimedCallSequence.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/CapturingLogDestination.h"

namespace {

struct Update {
    uint32_t now;
    std::string calls;  // the calls this update makes, in order
};

}  // namespace

TEST(TimedCallSequence, RunsCallsAndWaits)
{
    struct Case {
        const char* name;
        uint32_t created;
        std::function<void(TimedCallSequence&, std::string&)> build;
        std::vector<Update> updates;
        uint32_t remainingAfter;  // remaining time of the current step at the end
    };
    auto call = [](std::string& out, char c) { return [&out, c] { out += c; }; };
    const Case kCases[] = {
        {"a wait is over only after more than its delay", 1000,
         [&](TimedCallSequence& s, std::string& o) { s.AddCall(call(o, 'A')).AddDelay(250).AddCall(call(o, 'B')); },
         {{1000, "A"}, {1250, ""}, {1251, "B"}, {5000, ""}}, 0},
        {"a late update catches up through a loop", 0,
         [&](TimedCallSequence& s, std::string& o) {
             s.AddCall(call(o, 'A')).AddDelay(100).AddCall(call(o, 'B')).AddDelay(100).AddCall(call(o, 'C')).AddLoop();
         },
         {{350, "ABCAB"}}, 50},
        {"an update at the same time finishes no wait", 0,
         [&](TimedCallSequence& s, std::string& o) { s.AddCall(call(o, 'A')).AddDelay(10).AddCall(call(o, 'B')); },
         {{0, "A"}, {0, ""}, {10, ""}, {11, "B"}}, 0},
        {"a zero delay waits for nothing", 0,
         [&](TimedCallSequence& s, std::string& o) { s.AddCall(call(o, 'A')).AddDelay(0).AddCall(call(o, 'B')); },
         {{0, "AB"}}, 0},
        {"elapsed time wraps in 32 bits", 0xFFFFFF00u,
         [&](TimedCallSequence& s, std::string& o) { s.AddDelay(0x100).AddCall(call(o, 'A')); },
         {{0xFFFFFFFFu, ""}, {0x00000000u, ""}, {0x00000001u, "A"}}, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string calls;
        TimedCallSequence sequence(c.created);
        c.build(sequence, calls);
        for (const Update& update : c.updates) {
            SCOPED_TRACE(update.now);
            calls.clear();
            sequence.Update(update.now);
            EXPECT_EQ(calls, update.calls);
        }
        EXPECT_EQ(sequence.CurrentRemainingMs(), c.remainingAfter);
    }
}

TEST(TimedCallSequence, FinishedSequenceDoesNothingMore)
{
    int calls = 0;
    TimedCallSequence sequence(0);
    sequence.AddCall([&] { ++calls; });
    sequence.Update(1);
    EXPECT_TRUE(sequence.IsFinished());
    sequence.Update(100000);
    EXPECT_EQ(calls, 1);
}

// Without a wait a loop would spin inside one update for ever.
TEST(TimedCallSequence, RefusesLoopWithoutWait)
{
    CapturingLogDestination log;
    struct Case {
        const char* name;
        std::function<void(TimedCallSequence&, int&)> build;
        int callsAfterTwoUpdates;
    };
    const Case kCases[] = {
        {"only calls", [](TimedCallSequence& s, int& n) { s.AddCall([&n] { ++n; }).AddLoop(); }, 1},
        {"only zero delays", [](TimedCallSequence& s, int& n) { s.AddCall([&n] { ++n; }).AddDelay(0).AddLoop(); }, 1},
        {"empty", [](TimedCallSequence& s, int&) { s.AddLoop(); }, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        int calls = 0;
        TimedCallSequence sequence(0);
        c.build(sequence, calls);
        bool refusedAtError = false;
        for (const CGLogLineRecord& record : log.Records())
            refusedAtError |= record.level == CGLOG_ERROR &&
                              record.text.find("TimedCallSequence: loop without a wait refused") != std::string::npos;
        EXPECT_TRUE(refusedAtError);
        sequence.Update(10);
        sequence.Update(20);
        EXPECT_EQ(calls, c.callsAfterTwoUpdates);
        EXPECT_TRUE(sequence.IsFinished());
    }
}

TEST(TimedCallSequence, ThrowingStepRunsAgainOnNextUpdate)
{
    int attempts = 0;
    std::string order;
    TimedCallSequence sequence(0);
    sequence.AddCall([&] {
        if (++attempts == 1)
            throw std::runtime_error("not yet");
        order += 'A';
    });
    sequence.AddCall([&] { order += 'B'; });
    EXPECT_THROW(sequence.Update(0), std::runtime_error);
    EXPECT_EQ(sequence.CurrentStep(), 0u);
    sequence.Update(0);
    EXPECT_EQ(order, "AB");

    TimedCallSequence empty(0);
    empty.AddCall(std::function<void()>());
    EXPECT_THROW(empty.Update(0), std::bad_function_call);
    EXPECT_EQ(empty.CurrentStep(), 0u);
}

// The loop step must restart the sequence it belongs to, also in a copy.
TEST(TimedCallSequence, CopiedLoopingSequenceRestartsItself)
{
    int calls = 0;
    TimedCallSequence original(0);
    original.AddCall([&] { ++calls; }).AddDelay(10).AddLoop();
    TimedCallSequence copy = original;
    copy.Update(25);  // call, wait, loop, call, wait, loop, call: three calls
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(original.CurrentStep(), 0u);
    EXPECT_EQ(copy.CurrentStep(), 1u);
    EXPECT_EQ(copy.CurrentRemainingMs(), 5u);
}
