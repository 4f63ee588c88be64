#include "core/log/CGLogDropSummary.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log/CGLog.h"
#include "support/CapturingLogDestination.h"

namespace {

// One input of a kind handled at a moment: it logs its line at a level
// (warning and above make it a drop), or, with kind 0, only a flush.
struct Step {
    uint64_t atMs;
    uint32_t kind;
    int level;
    const char* line;
};

void Handle(CGLogDropSummary& drops, uint64_t atMs, uint32_t kind, int level, const std::string& line)
{
    CGLogLineHold hold(drops.ShouldHold(atMs));
    CGLog(CGLOG_INFO, "handling %u", kind);  // a line of every input, dropped or not
    CGLog(level, "%s", line.c_str());
    drops.Finish(kind, kind == 1 ? "kind-one" : "kind-two", hold, atMs);
}

}  // namespace

TEST(CGLogDropSummary, FirstDropInFullTheRestCountedOnceASecond)
{
    CapturingLogDestination log(CGLOG_NONE, CapturingLogDestination::Scope::ThisThread);
    CGLogDropSummary drops("Handler");
    const Step kSteps[] = {
        {0, 1, CGLOG_ERROR, "bad"},
        {10, 1, CGLOG_ERROR, "bad"},
        {20, 1, CGLOG_WARNING, "bad"},
        {30, 1, CGLOG_IMPORTANT, "good"},        // not a drop: logged
        {40, 2, CGLOG_ERROR, "bad"},             // another kind: logged in full
        {45, 1, CGLOG_ERROR, "bad, otherwise"},  // another reason: logged in full
        {50, 1, CGLOG_CRITICAL, "bad"},
        {999, 0, 0, nullptr},
        {1000, 0, 0, nullptr},          // kind one's second is over
        {1500, 1, CGLOG_ERROR, "bad"},  // the flood goes on: counted
        {2000, 0, 0, nullptr},
        {2500, 2, CGLOG_ERROR, "bad"},  // kind two's window closed quietly
        {3000, 0, 0, nullptr},          // kind one's window closes with nothing to say
        {3001, 1, CGLOG_ERROR, "bad"},
    };
    for (const Step& step : kSteps) {
        if (step.kind == 0)
            drops.Flush(step.atMs);
        else
            Handle(drops, step.atMs, step.kind, step.level, step.line);
    }
    const std::vector<std::string> expected = {
        "handling 1", "bad",
        "handling 1", "good",
        "handling 2", "bad",
        "handling 1", "bad, otherwise",
        "Handler: 3 more kind-one dropped in the last 1000 ms (not logged; the first: bad)",
        "Handler: 1 more kind-one dropped in the last 1000 ms (not logged; the first: bad)",
        "handling 2", "bad",
        "handling 1", "bad",
    };
    EXPECT_EQ(log.Texts(), expected);
    // A summary carries the highest level of the lines it stands for.
    const std::vector<CGLogLineRecord> records = log.Records();
    ASSERT_EQ(records.size(), expected.size());
    EXPECT_EQ(records[8].level, CGLOG_CRITICAL);
    EXPECT_EQ(records[9].level, CGLOG_ERROR);
}

// A flood that stops is counted by the frame loop's flush of every live
// summary, with no later input, each summary by its own clock.
TEST(CGLogDropSummary, FlushAllDueCountsEveryLiveSummarysFloodThatStoppedByItsOwnClock)
{
    CapturingLogDestination log;
    uint64_t pageNow = 5000, serverNow = 90000;
    CGLogDropSummary page("Page", 0, [&] { return pageNow; });
    CGLogDropSummary server("Server", 0, [&] { return serverNow; });
    for (int i = 0; i < 3; ++i) {
        Handle(page, pageNow, 1, CGLOG_ERROR, "bad");
        Handle(server, serverNow, 1, CGLOG_ERROR, "bad");
    }
    pageNow += CGLogDropSummary::kWindowMs - 1;
    CGLogDropSummary::FlushAllDue();
    EXPECT_FALSE(log.Contains("Page: "));
    pageNow += 1;
    CGLogDropSummary::FlushAllDue();
    EXPECT_TRUE(log.Contains("Page: 2 more kind-one dropped in the last 1000 ms (not logged; the first: bad)"));
    EXPECT_FALSE(log.Contains("Server: ")) << "its own clock has not moved";
    serverNow += CGLogDropSummary::kWindowMs;
    CGLogDropSummary::FlushAllDue();
    EXPECT_EQ(log.Count("Server: 2 more kind-one dropped"), 1u);
    EXPECT_EQ(log.Count("Page: "), 1u);
}

// A drop told by its one line is counted whatever its level; a kind whose
// source is well again closes with its unsaid count, for the caller's own
// line; and a summary whose source goes away says every open count at once.
TEST(CGLogDropSummary, LogDropCountsAtAnyLevelAndAKindEndsWithItsSource)
{
    CapturingLogDestination log(CGLOG_NONE, CapturingLogDestination::Scope::ThisThread);
    uint64_t now = 7000;
    CGLogDropSummary drops("Endpoint", 0, [&] { return now; });
    struct Case {
        uint32_t kind;
        const char* text;
        int level;
        bool logged;
    };
    const Case kCases[] = {
        {1, "one fails", CGLOG_IMPORTANT, true},
        {1, "one fails", CGLOG_IMPORTANT, false},  // below warning level: counted all the same
        {1, "one fails", CGLOG_ERROR, false},
        {1, "one fails otherwise", CGLOG_IMPORTANT, true},  // another reason of the kind
        {1, "one fails otherwise", CGLOG_IMPORTANT, false},
        {2, "two fails", CGLOG_WARNING, true},
        {2, "two fails", CGLOG_WARNING, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        log.Clear();
        drops.LogDrop(c.kind, "failures", c.level, c.text, now);
        EXPECT_EQ(log.Texts().size(), c.logged ? 1u : 0u);
    }
    log.Clear();
    EXPECT_EQ(drops.EndKind(1), 3);  // every reason of the kind
    EXPECT_EQ(drops.EndKind(1), -1);
    EXPECT_TRUE(log.Texts().empty()) << "the caller says the count";
    drops.LogDrop(1, "failures", CGLOG_IMPORTANT, "one fails", now);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"one fails"}) << "followed afresh";
    now += 10;
    drops.FlushOpen();
    const std::vector<std::string> expected = {
        "one fails",
        "Endpoint: 1 more failures dropped in the last 10 ms (not logged; the first: two fails)",
    };
    EXPECT_EQ(log.Texts(), expected);
    EXPECT_EQ(log.Records().back().level, CGLOG_WARNING);
    log.Clear();
    drops.LogDrop(2, "failures", CGLOG_WARNING, "two fails", now);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"two fails"}) << "its window closed with its line";
}

TEST(CGLogDropSummary, KindsPastTheCapAreCountedTogether)
{
    CapturingLogDestination log(CGLOG_WARNING, CapturingLogDestination::Scope::ThisThread);
    CGLogDropSummary drops("Handler");
    // A peer that varies a number in its bad input makes a new reason each time.
    const size_t kReasons = CGLogDropSummary::kMaxKinds + 8;
    for (size_t i = 0; i < kReasons; ++i)
        Handle(drops, 0, 1, CGLOG_ERROR, "bad length " + std::to_string(i));
    EXPECT_EQ(log.Texts().size(), CGLogDropSummary::kMaxKinds);
    drops.Flush(CGLogDropSummary::kWindowMs);
    const std::vector<std::string> texts = log.Texts();
    ASSERT_EQ(texts.size(), CGLogDropSummary::kMaxKinds + 1);
    EXPECT_EQ(texts.back(), "Handler: 8 more of other kinds dropped in the last 1000 ms (not logged)");
}

// With a line budget, a kind's ordinary inputs log only their first lines in
// a window; the rest are counted, and a new window logs in full again.
TEST(CGLogDropSummary, OrdinaryLinesPastTheBudgetAreCountedOnceASecond)
{
    struct Case {
        int inputs;          // ordinary inputs of kind one at 0 ms
        size_t linesBefore;  // lines before the window is over
        const char* summary; // the line once it is over (empty: none)
    };
    const Case kCases[] = {
        {2, 4, ""},
        {3, 6, ""},
        {10, 6, "Handler: 7 more kind-one in the last 1000 ms (not logged)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.inputs);
        CapturingLogDestination log(CGLOG_NONE, CapturingLogDestination::Scope::ThisThread);
        CGLogDropSummary drops("Handler", 3);
        for (int i = 0; i < c.inputs; ++i)
            Handle(drops, 0, 1, CGLOG_IMPORTANT, "fine");
        // Another kind has a budget of its own.
        Handle(drops, 0, 2, CGLOG_IMPORTANT, "fine");
        EXPECT_EQ(log.Texts().size(), c.linesBefore + 2);
        log.Clear();
        drops.Flush(CGLogDropSummary::kWindowMs);
        const std::vector<std::string> summary = log.Texts();
        EXPECT_EQ(summary.empty() ? std::string() : summary[0], c.summary);
        log.Clear();
        Handle(drops, CGLogDropSummary::kWindowMs + 1, 1, CGLOG_IMPORTANT, "fine");
        EXPECT_EQ(log.Texts().size(), 2u);
    }
}

TEST(CGLogLineHold, HoldsMarksAndCapsTheThreadsLines)
{
    CapturingLogDestination log(CGLOG_NONE, CapturingLogDestination::Scope::ThisThread);
    {
        CGLogLineHold outer(true);
        CGLog(CGLOG_INFO, "held");
        {
            CGLogLineHold inner(false);  // inside a mark: does nothing
            CGLog(CGLOG_ERROR, "held too");
            EXPECT_EQ(inner.Level(), 0);
        }
        EXPECT_TRUE(log.Texts().empty());
        EXPECT_EQ(outer.Level(), CGLOG_ERROR);
        EXPECT_EQ(outer.FirstWarning(), "held too");
        outer.End(false);
        CGLog(CGLOG_INFO, "after");
    }
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"after"});
    log.Clear();
    {
        // Marking without holding: lines go out at once, the level is kept.
        CGLogLineHold mark(false);
        CGLog(CGLOG_WARNING, "at once");
        EXPECT_EQ(log.Texts(), std::vector<std::string>{"at once"});
        EXPECT_EQ(mark.Level(), CGLOG_WARNING);
    }
    log.Clear();
    {
        // A handler that logs without end is no repeated drop: past the cap
        // its lines go out, in order, and nothing is lost.
        CGLogLineHold hold(true);
        for (int i = 0; i < 100; ++i)
            CGLog(CGLOG_INFO, "line %d", i);
        EXPECT_EQ(log.Texts().size(), 100u);
        hold.End(false);
    }
    const std::vector<std::string> texts = log.Texts();
    ASSERT_EQ(texts.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(texts[static_cast<size_t>(i)], "line " + std::to_string(i));
    log.Clear();
    {
        // Held lines still held at the end of the scope are delivered.
        CGLogLineHold hold(true);
        CGLog(CGLOG_INFO, "kept");
    }
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"kept"});
}

// A summary that goes says what it still counts, at the last time it was
// given: its clock (which often reads its owner) is never called then, so an
// owner's last second is counted whatever order its members go in.
TEST(CGLogDropSummary, SaysEveryOpenCountWhenItGoesWithoutReadingItsClock)
{
    struct Case {
        const char* name;
        std::function<void(CGLogDropSummary&)> feed;  // at 7000 ms, then at 7040 ms
        const char* line;                             // said at the end ("" for none)
    };
    const Case kCases[] = {
        {"a logged drop's flood",
         [](CGLogDropSummary& drops) {
             for (uint64_t at : {7000, 7040})
                 drops.LogDrop(1, "drops", CGLOG_WARNING, "bad", at);
         },
         "Owner: 1 more drops dropped in the last 40 ms (not logged; the first: bad)"},
        {"a held handler's flood",
         [](CGLogDropSummary& drops) {
             for (uint64_t at : {7000, 7040})
                 Handle(drops, at, 1, CGLOG_ERROR, "bad");
         },
         "Owner: 1 more kind-one dropped in the last 40 ms (not logged; the first: bad)"},
        {"repeats",
         [](CGLogDropSummary& drops) {
             for (uint64_t at : {7000, 7040})
                 drops.CountRepeat(3, "set-ups", at);
         },
         "Owner: 2 more set-ups repeated unchanged in the last 40 ms (not logged)"},
        {"a failing source",
         [](CGLogDropSummary& drops) {
             for (uint64_t at : {7000, 7040})
                 drops.LogFailure(4, "failures", CGLOG_IMPORTANT, "fails", at);
         },
         "Owner: 1 more failures in the last 40 ms (not logged; still failing; the first: fails)"},
        {"kinds past the cap",
         [](CGLogDropSummary& drops) {
             for (uint32_t kind = 0; kind < CGLogDropSummary::kMaxKinds + 2; ++kind)
                 drops.LogDrop(kind, "drops", CGLOG_WARNING, "bad", kind == 0 ? 7000 : 7040);
         },
         "Owner: 2 more of other kinds dropped in the last 0 ms (not logged)"},
        {"a drop with nothing counted after it", [](CGLogDropSummary& drops) {
             drops.LogDrop(1, "drops", CGLOG_WARNING, "bad", 7000);
         },
         ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CapturingLogDestination log;
        bool clockRead = false;
        {
            CGLogDropSummary drops("Owner", 0, [&] {
                clockRead = true;
                return uint64_t{0};
            });
            c.feed(drops);
            log.Clear();
        }
        EXPECT_FALSE(clockRead);
        const std::vector<std::string> texts = log.Texts();
        if (*c.line == '\0')
            EXPECT_TRUE(texts.empty()) << ::testing::PrintToString(texts);
        else
            EXPECT_EQ(texts, std::vector<std::string>{c.line});
    }
}

// A failing source's failures are counted however far apart they come, and
// said once a kFailingReportMs while it fails; it is followed until it
// answers, and then afresh.
TEST(CGLogDropSummary, AFailingSourceIsCountedUntilItAnswers)
{
    struct Case {
        const char* name;
        uint64_t apartMs;
        int failures;
        size_t countLines;
        long unsaid;  // when it answers
    };
    const Case kCases[] = {
        {"1.1 s apart", 1100, 8, 0, 7},
        {"5 s apart", 5000, 8, 0, 7},
        // 145 s: 12 counted by 60 s, 12 more by 120 s, 5 after
        {"past the report's period", 5000, 30, 2, 5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CapturingLogDestination log(CGLOG_NONE, CapturingLogDestination::Scope::ThisThread);
        CGLogDropSummary drops("Sender", 0, [] { return uint64_t{0}; });
        uint64_t now = 1000;
        for (int i = 0; i < c.failures; ++i, now += c.apartMs) {
            drops.LogFailure(9, "failed passes", CGLOG_IMPORTANT, "send failed", now);
            drops.Flush(now);
            CGLogDropSummary::FlushAllDue();  // never says a failing source's count
        }
        EXPECT_EQ(log.Count("send failed"), 1 + c.countLines) << "one full line, the rest in the counts";
        EXPECT_EQ(log.Count("Sender: 12 more failed passes in the last 60000 ms (not logged; still failing; "
                            "the first: send failed)"),
                  c.countLines);
        EXPECT_EQ(drops.EndKind(9), c.unsaid);
        EXPECT_EQ(drops.EndKind(9), -1);
        EXPECT_FALSE(drops.CountFailure(9, CGLOG_WARNING, now)) << "not failing: the caller logs its line";
        log.Clear();
        drops.LogFailure(9, "failed passes", CGLOG_IMPORTANT, "send failed", now);
        EXPECT_EQ(log.Texts(), std::vector<std::string>{"send failed"}) << "followed afresh";
        EXPECT_TRUE(drops.CountFailure(9, CGLOG_WARNING, now));
        EXPECT_EQ(drops.EndKind(9), 1);
    }
}
