#include "core/sync/SayingWait.h"

#include <chrono>

#include <gtest/gtest.h>

#include "support/CapturingLogDestination.h"

// A polled watch's bound counts the watched work's own time: the time it was
// excused for (it waited on the watcher) moves the bound on. The checks are a
// second or more from the bound, so the few instructions between the watch's
// start and the test's reading of the clock never decide a case.
TEST(SayingWatch, BoundCountsOnlyTheWatchedWorksOwnTime)
{
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        int excusedMs;
        int checkedAtMs;  // after the start
        bool expired;
    };
    const Case kCases[] = {
        {"within the bound", 0, 5000, false},
        {"at the bound", 0, 10000, true},
        {"an excused wait moves the bound on", 3000, 12000, false},
        {"past the moved bound", 3000, 13000, true},
        {"a wait that went back adds no time", -3000, 8000, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CapturingLogDestination log;
        SayingWatch watch;
        watch.Start("the test's work", milliseconds(20000), milliseconds(10000), "it is given up");
        const auto start = std::chrono::steady_clock::now();
        watch.Excuse(milliseconds(c.excusedMs));
        EXPECT_EQ(watch.Expired(start + milliseconds(c.checkedAtMs)), c.expired);
        EXPECT_EQ(watch.Active(), !c.expired);
        EXPECT_EQ(log.Contains("the test's work"), c.expired);
    }
}
