#include "core/sync/CThread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/os/CEvent.h"
#include "core/log/CGLog.h"
#include "core/os/CReadWriteCritSect.h"
#include "core/os/osa_time.h"
#include "support/CapturingLogDestination.h"
#include "support/WaitUntil.h"

namespace {

void* SetFlag(void* argument)
{
    static_cast<std::atomic<bool>*>(argument)->store(true);
    return nullptr;
}

struct Gate {
    CEvent release;
    std::atomic<bool> ended{false};
    std::atomic<int> nice{100};
};

void* WaitForRelease(void* argument)
{
    auto* gate = static_cast<Gate*>(argument);
    gate->release.Wait(5000);
    errno = 0;
    gate->nice.store(getpriority(PRIO_PROCESS, 0));
    gate->ended.store(true);
    return nullptr;
}

// Ignores every stop request: it ends on its own after 1300 ms, past the
// 1000 ms grace, so the join that follows is bounded.
void* IgnoreStop(void* argument)
{
    auto* gate = static_cast<Gate*>(argument);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    gate->ended.store(true);
    return nullptr;
}

int TookMs(const std::vector<std::string>& texts)
{
    static const std::regex kTook(R"(thread terminated: '0x[0-9a-f]+' took (\d+)ms)");
    for (const std::string& text : texts) {
        std::smatch match;
        if (std::regex_match(text, match, kTook))
            return std::stoi(match[1]);
    }
    return -1;
}

}  // namespace

TEST(CThread, NeverStartedWrapper)
{
    CapturingLogDestination log(CGLOG_NONE, CapturingLogDestination::Scope::ThisThread);
    CThread thread;
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(thread.Wait(0));
    EXPECT_TRUE(thread.ForceTerminate());
    thread.Terminate();
    thread.Close();
    EXPECT_TRUE(log.Lines().empty());
}

TEST(CThread, RunsProcedureAndStaysRunningUntilObserved)
{
    std::atomic<bool> ran{false};
    CThread thread;
    ASSERT_TRUE(thread.Start(SetFlag, &ran, "Quick"));
    ASSERT_TRUE(WaitUntil([&] { return ran.load(); }));
    EXPECT_TRUE(thread.IsRunning()) << "the mark stays until a wait observes the end";
    EXPECT_TRUE(thread.Wait(5000));
    EXPECT_FALSE(thread.IsRunning());
    thread.Close();

    // After Close the wrapper can be started again.
    ran.store(false);
    ASSERT_TRUE(thread.Start(SetFlag, &ran, "Again"));
    EXPECT_TRUE(thread.Wait(5000));
    EXPECT_TRUE(ran.load());
    thread.Close();
}

TEST(CThread, TerminateOfCooperativeThreadLogsBothLinesQuickly)
{
    CapturingLogDestination log;
    Gate gate;
    CThread thread;
    ASSERT_TRUE(thread.Start(WaitForRelease, &gate, "Cooperative"));
    gate.release.Set();  // the owner's own stop signal
    thread.Terminate();
    EXPECT_TRUE(gate.ended.load());
    EXPECT_FALSE(thread.IsRunning());
    const std::vector<std::string> texts = log.Texts();
    char requested[64];
    std::snprintf(requested, sizeof(requested), "Requested thread terminate: %p", static_cast<void*>(&thread));
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], requested);
    const int took = TookMs(texts);
    EXPECT_GE(took, 0);
    EXPECT_LT(took, 1000);
    for (const CGLogLineRecord& record : log.Records())
        EXPECT_EQ(record.level, CGLOG_IMPORTANT);
}

TEST(CThread, TerminateOfThreadIgnoringStopWaitsGraceThenJoins)
{
    CapturingLogDestination log;
    Gate gate;
    CThread thread;
    ASSERT_TRUE(thread.Start(IgnoreStop, &gate, "Stubborn"));
    const uint64_t started = osa_get_monotonic_ms();
    thread.Terminate();
    const uint64_t elapsed = osa_get_monotonic_ms() - started;
    // Joined, never killed or detached: the procedure ran to its end.
    EXPECT_TRUE(gate.ended.load());
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_GE(elapsed, 1000u);
    EXPECT_TRUE(log.Contains("Thread 'Stubborn'"));
    bool stuckLineAtError = false;
    for (const CGLogLineRecord& record : log.Records())
        stuckLineAtError |= record.level == CGLOG_ERROR && record.text.find("did not end within 1000ms") != std::string::npos;
    EXPECT_TRUE(stuckLineAtError);
    EXPECT_GE(TookMs(log.Texts()), 1000);
}

TEST(CThread, DestructorJoinsARunningThread)
{
    Gate gate;
    {
        CThread thread;
        ASSERT_TRUE(thread.Start(WaitForRelease, &gate, "Owned"));
        gate.release.Set();
    }
    EXPECT_TRUE(gate.ended.load()) << "the wrapper must not leave its thread behind";
}

TEST(CThread, SetPriorityReturnsPreviousLevelAndAppliesIt)
{
    Gate gate;
    CThread thread;
    ASSERT_TRUE(thread.Start(WaitForRelease, &gate, "Priority"));
    struct Case {
        int level;
        int previous;
    };
    // Level 0 would need CAP_SYS_NICE; its table entry is exercised elsewhere.
    const Case kCases[] = {{5, 1}, {1, 5}, {2, 1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(thread.SetPriority(c.level), c.previous);
    }
    gate.release.Set();
    EXPECT_TRUE(thread.Wait(5000));
    // Five steps below the process, as a Windows priority is relative to its
    // process's class: a suite run under nice keeps the same order.
    const int processNice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    EXPECT_EQ(gate.nice.load(), std::min(processNice + 5, 19)) << "below normal";
    thread.Close();
}

TEST(CThread, FreezePointPassesFromManyThreads)
{
    std::atomic<int> passed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                ThreadFreezePoint();
            passed.fetch_add(1);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(passed.load(), 4);
}
