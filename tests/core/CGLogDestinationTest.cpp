/*
 * Checks how log destinations buffer lines and how the threaded kind hands them to its writer
 * thread. BatchRecorder keeps the batches that a plain destination passes to WriteLines, which
 * shows when a flush happens and what it carries. SendRecorder does the same for SendLines on the
 * writer's thread, and can hold the writer there by a delay or a gate. Several tests register
 * their destination with the global log, so it has to be unregistered before it is destroyed, and
 * the writer has to be joined while the derived object still exists.
 */
#include "core/log/CGLogDestination.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/log/CGLog.h"
#include "core/net/CGLogThreadedDestination.h"
#include "support/CapturingLogDestination.h"
#include "support/FixedClock.h"
#include "support/WaitUntil.h"

namespace {

// Records each batch handed to WriteLines.
class BatchRecorder : public CGLogDestination {
public:
    BatchRecorder(int minimumLevel, int immediateLevel, unsigned flushSize)
        : CGLogDestination(minimumLevel, immediateLevel, flushSize)
    {
    }
    // Runs for recorders that were never registered too, so a test may create one without adding
    // it to the log.
    ~BatchRecorder() override { CGLogRemoveDestination(this); }

    void WriteLines(std::vector<CGLogLineRecord>& batch) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Stored as a copy, since the batch comes by non-const reference and still belongs to the
        // caller.
        batches.push_back(batch);
    }
    // A marker line that shows where in the printed details the derived class gets its turn.
    void AddDebugDetails() override { AddRawLine("derived details"); }

    // Keeps the grouping: an empty batch becomes an empty inner vector, so tests can tell when
    // lines were flushed as well as which.
    std::vector<std::vector<std::string>> BatchTexts()
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<std::vector<std::string>> texts;
        for (const auto& batch : batches) {
            texts.emplace_back();
            for (const CGLogLineRecord& record : batch)
                texts.back().push_back(record.text);
        }
        return texts;
    }

    std::mutex mutex;
    std::vector<std::vector<CGLogLineRecord>> batches;
};

using Batches = std::vector<std::vector<std::string>>;

}  // namespace

TEST(CGLogDestinationBuffering, FlushBySizeAndImmediateLevel)
{
    struct Line {
        int level;
        const char* text;
    };
    struct Case {
        const char* name;
        int minimumLevel, immediateLevel;
        unsigned flushSize;
        std::vector<Line> lines;
        Batches batches;
        size_t leftInBuffer;
    };
    // Lines below the minimum level are dropped and don't count towards the flush size. In the
    // second case "a", "b" and "c" are the three accepted lines that trigger the flush, and "d"
    // then waits alone. A line at or above the immediate level takes the lines buffered before it
    // along, as "b" does with "a" in the third case.
    const Case kCases[] = {
        {"client settings flush every accepted line", 5, 5, 500,
         {{5, "a"}, {4, "ignored"}, {6, "b"}}, {{"a"}, {"b"}}, 0},
        {"third accepted line flushes", 2, 8, 3,
         {{2, "a"}, {1, "ignored"}, {3, "b"}, {4, "c"}, {2, "d"}}, {{"a", "b", "c"}}, 1},
        {"level 8 flushes whatever the count", 2, 8, 3,
         {{2, "a"}, {8, "b"}, {8, "c"}}, {{"a", "b"}, {"c"}}, 0},
        {"without a flush lines stay buffered", 2, 8, 100,
         {{2, "a"}, {7, "b"}}, {}, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BatchRecorder destination(c.minimumLevel, c.immediateLevel, c.flushSize);
        for (const Line& line : c.lines)
            destination.AddLine(line.level, line.text);
        EXPECT_EQ(destination.BatchTexts(), c.batches);
        EXPECT_EQ(destination.BufferedLineCount(), c.leftInBuffer);
    }
}

TEST(CGLogDestinationBuffering, RecordsKeepLevelAndLow32BitsOfTime)
{
    FixedClock clock;
    // The record keeps the time modulo 2^32: 0x100000005 is stored as 5, and 0x2000000FF below as
    // 0xFF.
    clock.now = 0x100000005ull;
    // Immediate level 9 and flush size 100 are both out of reach for these two lines, so they stay
    // together until the explicit Flush.
    BatchRecorder destination(2, 9, 100);
    destination.TimeProvider().Override(&clock);
    destination.AddLine(3, "first");
    clock.now = 0x2000000FFull;
    destination.AddLine(7, "second");
    destination.Flush();
    ASSERT_EQ(destination.batches.size(), 1u);
    const std::vector<CGLogLineRecord>& batch = destination.batches[0];
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0].time, 5u);
    EXPECT_EQ(batch[0].level, 3);
    EXPECT_EQ(batch[1].time, 0xFFu);
    EXPECT_EQ(batch[1].level, 7);
    // Detaches the local clock, so the provider does not refer to it once the test is over.
    destination.TimeProvider().Override(nullptr);
}

TEST(CGLogDestinationBuffering, FlushOfEmptyBufferWritesEmptyBatch)
{
    BatchRecorder destination(2, 8, 10);
    destination.Flush();
    // Flush does not skip an empty buffer, so a WriteLines implementation must cope with a batch
    // of no lines.
    ASSERT_EQ(destination.batches.size(), 1u);
    EXPECT_TRUE(destination.batches[0].empty());
}

TEST(CGLogDestinationRawLine, BypassesGateAtOwnLevel)
{
    // The level gate is shared by the whole process; a destination left registered by another test
    // would open it and spoil the premise here.
    ASSERT_FALSE(CGLogIsLevelEnabled(8)) << "expects no registered destination";
    BatchRecorder destination(5, 5, 500);  // not registered: the gate stays 9
    destination.AddRawLine("raw text");
    ASSERT_EQ(destination.batches.size(), 1u);
    ASSERT_EQ(destination.batches[0].size(), 1u);
    const CGLogLineRecord& record = destination.batches[0][0];
    // A raw line takes the destination's minimum level, 5. That equals the immediate level here,
    // which is why the batch arrived without a call to Flush.
    EXPECT_EQ(record.level, 5);
    EXPECT_NE(record.text.find(" :  V_IMPORTANT : CGLog : raw text"), std::string::npos) << record.text;
}

TEST(CGLogDestinationDebugDetails, ReportsLevelsFlushSizeAndBufferedCount)
{
    struct Case {
        const char* name;
        int immediateLevel;
        unsigned flushSize;
        const char* flushLine;
    };
    const Case kCases[] = {
        // Two old lines plus its own first two texts are buffered.
        {"large flush size", 8, 100000,
         "CGLogDestination: Buffer Flush Size: 100000 Lines in Buffer (not including this): 4"},
        // Every text is flushed at once.
        {"client settings", 5, 500, "CGLogDestination: Buffer Flush Size: 500 Lines in Buffer (not including this): 0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BatchRecorder destination(5, c.immediateLevel, c.flushSize);
        destination.AddLine(5, "old one");
        destination.AddLine(6, "old two");
        destination.PrintDebugDetails();
        // Delivers what the large flush size has held back. With the client settings it just adds
        // an empty batch, which the flattening below ignores.
        destination.Flush();
        std::vector<std::string> texts;
        for (const auto& batch : destination.BatchTexts())
            for (const std::string& line : batch)
                texts.push_back(CapturingLogDestination::TextOf(line));
        // The first name is fixed because both cases use minimum level 5; the second follows the
        // case's immediate level.
        const std::string levels = std::string("CGLogDestination: Lowest Log Level: V_IMPORTANT Immediate Log Level: ") +
                                   CGLogLevelName(c.immediateLevel);
        EXPECT_EQ(texts, (std::vector<std::string>{"old one", "old two", "CGLogDestination Debug Details", levels,
                                                   c.flushLine, "derived details"}));
    }
}

namespace {

// Records what reaches the writer thread, and on which thread.
class SendRecorder : public CGLogThreadedDestination {
public:
    // holdInSend keeps the writer inside SendLines for that long after each
    // batch is recorded, so a test can act while the writer is still in there.
    SendRecorder(const std::string& name, int minimumLevel, int immediateLevel, unsigned flushSize,
                 std::chrono::microseconds holdInSend = std::chrono::microseconds(0))
        : CGLogThreadedDestination(name, minimumLevel, immediateLevel, flushSize), m_holdInSend(holdInSend)
    {
    }
    // Shutdown has to be called at this level: after this body the members go, and the writer may
    // still be using them in SendLines.
    ~SendRecorder() override { Shutdown(); }

    std::vector<std::string> Sent()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_sent;
    }
    // Waits for at least count lines in total, not for new ones, so lines sent before the call are
    // included. Returns false on timeout.
    bool WaitForSent(size_t count, uint32_t timeoutMs = 30000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_sent.size() >= count; });
    }
    std::string SenderThreadName()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_senderName;
    }
    int SendCalls()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_calls;
    }
    // A closed gate keeps the writer inside SendLines (after recording its
    // batch) until it opens: a transport that stalls.
    void SetGate(bool open)
    {
        {
            // Changed under the mutex so that a writer about to wait at the gate can't miss it
            // between its test and its sleep.
            std::lock_guard<std::mutex> guard(m_mutex);
            m_gateOpen = open;
        }
        // Waiting tests and a gated writer share this one condition variable, so waking a single
        // thread could pick the wrong one.
        m_changed.notify_all();
    }

protected:
    // Records the batch first and stalls afterwards, so a test that sees a line through
    // WaitForSent knows the writer has reached this function and may still be held in it.
    void SendLines(std::vector<CGLogLineRecord>& batch) override
    {
        {
            // Held just for the recording. Sleeping with the mutex locked would block Sent and the
            // other accessors while the writer is delayed.
            std::lock_guard<std::mutex> guard(m_mutex);
            ++m_calls;
            // Taken here because this code runs on the writer's thread, so it is the writer's name
            // that gets recorded.
            m_senderName = CGLogGetThreadName();
            for (const CGLogLineRecord& record : batch)
                m_sent.push_back(CapturingLogDestination::TextOf(record.text));
        }
        m_changed.notify_all();
        if (m_holdInSend.count() > 0)
            std::this_thread::sleep_for(m_holdInSend);
        std::unique_lock<std::mutex> lock(m_mutex);
        // The wait gives up the mutex while the gate is closed, so tests can still read the
        // results and SetGate can open it.
        m_changed.wait(lock, [&] { return m_gateOpen; });
    }
    void AddDebugDetails() override {}

private:
    const std::chrono::microseconds m_holdInSend;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_sent;
    std::string m_senderName;
    int m_calls = 0;
    bool m_gateOpen = true;
};

}  // namespace

TEST(CGLogThreadedDestination, WriterSendsImmediateLinesAtOnceOnItsOwnThread)
{
    // Minimum and immediate level are both 5, so each accepted line is flushed by itself and the
    // flush size of 500 plays no part.
    SendRecorder destination("TestDestinationThread", 5, 5, 500);
    CGLogAddDestination(&destination);
    CGLog(4, "ignored");
    CGLog(5, "first");
    CGLog(7, "second");
    // Well inside the writer's 5000 ms sleep: the flush woke it.
    ASSERT_TRUE(destination.WaitForSent(2, 2500));
    EXPECT_EQ(destination.Sent(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(destination.SenderThreadName(), "TestDestinationThread");
    CGLogRemoveDestination(&destination);
}

TEST(CGLogThreadedDestination, ShutdownSendsBufferedLinesUnregistersAndRunsOnce)
{
    // Declared before the destination, so it is still there to capture what the writer logs when
    // it ends.
    CapturingLogDestination log;
    auto destination = std::make_unique<SendRecorder>("ShutdownDestinationThread", 2, 8, 100);
    // Waited for before registering, so that the writer's own start message can't land in this
    // destination's buffer and upset the count below.
    ASSERT_TRUE(log.WaitFor("ShutdownDestinationThread thread proc: Start"));
    CGLogAddDestination(destination.get());
    CGLog(3, "buffered one");
    CGLog(3, "buffered two");
    // Level 3 is under the immediate level of 8 and two lines are far from the flush size of 100,
    // so nothing has been handed to the writer yet.
    EXPECT_EQ(destination->BufferedLineCount(), 2u);
    EXPECT_EQ(destination->SendCalls(), 0);

    destination->Shutdown();
    // Read without waiting: Shutdown returns after the writer has sent the remaining lines and
    // ended.
    EXPECT_EQ(destination->Sent(), (std::vector<std::string>{"buffered one", "buffered two"}));
    EXPECT_TRUE(log.Contains("ShutdownDestinationThread thread proc: End"));
    EXPECT_TRUE(log.Contains("Requested thread terminate"));

    // Unregistered: later lines no longer arrive.
    CGLog(9, "after shutdown");
    EXPECT_EQ(destination->BufferedLineCount(), 0u);

    // Removes the first shutdown's messages, so the check at the end can match only what the
    // second call or the destructor logs.
    log.Clear();
    destination->Shutdown();
    destination.reset();  // its destructor shuts down again
    EXPECT_FALSE(log.Contains("Requested thread terminate")) << "the second shutdown must not stop the writer again";
}

// Two threads may flush at once and hand their batches over in either order,
// so only completeness is guaranteed: every accepted line arrives exactly once.
TEST(CGLogThreadedDestination, ConcurrentThreadsReachTheWriterOnce)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    // Level 5 stays under the immediate level of 9, so flushing goes by count. 800 lines in
    // batches of 7 make 114 batches with 2 lines over, and such a remainder depends on Shutdown.
    SendRecorder destination("ConcurrentDestinationThread", 5, 9, 7);
    CGLogAddDestination(&destination);
    std::vector<std::thread> loggers;
    for (int t = 0; t < kThreads; ++t) {
        loggers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                CGLog(5, "thread %d line %d", t, i);
        });
    }
    // The loggers must be finished before Shutdown, which unregisters the destination; lines
    // logged after that would not arrive.
    for (std::thread& thread : loggers)
        thread.join();
    destination.Shutdown();

    const std::vector<std::string> sent = destination.Sent();
    ASSERT_EQ(sent.size(), static_cast<size_t>(kThreads * kLines));
    // One counter for each thread and line number, so a lost line can't be hidden by a duplicate
    // of another although the total would still be right.
    std::vector<std::vector<int>> seen(kThreads, std::vector<int>(kLines, 0));
    for (const std::string& text : sent) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(text.c_str(), "thread %d line %d", &t, &i), 2) << text;
        // Keeps a garbled line from indexing outside the table.
        ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kLines) << text;
        ++seen[static_cast<size_t>(t)][static_cast<size_t>(i)];
    }
    for (const auto& lines : seen)
        EXPECT_EQ(std::count(lines.begin(), lines.end(), 1), kLines);
}

TEST(CGLogThreadedDestination, StalledWriterKeepsTheNewestLinesAndSaysHowManyWent)
{
    constexpr size_t kLines = 100000;
    constexpr size_t kCap = CGLogThreadedDestination::kMaxPendingLines;
    // With a flush size of 1 each line goes straight to the pending queue, so the loop below fills
    // that queue and not the buffer.
    SendRecorder destination("StalledDestinationThread", 2, 9, 1);
    destination.SetGate(false);
    destination.AddLine(5, "first");
    // The writer has taken "first" out of the queue and is held at the gate, so the pending count
    // below covers the later lines alone.
    ASSERT_TRUE(destination.WaitForSent(1));  // the writer is stuck with it
    for (size_t i = 0; i < kLines; ++i) {
        destination.AddLine(5, "line " + std::to_string(i));
        // Checked after each line, because the cap must hold all the time and not just at the end.
        ASSERT_LE(destination.PendingLineCount(), kCap);
    }
    EXPECT_EQ(destination.PendingLineCount(), kCap);
    // The gate has to open first: Shutdown joins the writer, which could not leave SendLines
    // behind a closed gate.
    destination.SetGate(true);
    destination.Shutdown();

    const std::vector<std::string> sent = destination.Sent();
    ASSERT_EQ(sent.size(), 1 + 1 + kCap);
    EXPECT_EQ(sent[1], "StalledDestinationThread: " + std::to_string(kLines - kCap) +
                           " older lines dropped: more than " + std::to_string(kCap) + " were waiting to be sent");
    EXPECT_EQ(sent[2], "line " + std::to_string(kLines - kCap));
    EXPECT_EQ(sent.back(), "line " + std::to_string(kLines - 1));
}

namespace {

// A derived destination that forgets to shut down in its destructor.
class ForgetfulDestination : public CGLogThreadedDestination {
public:
    // This class has no destructor that calls Shutdown, so stopping the writer is left to the base
    // class destructor.
    ForgetfulDestination() : CGLogThreadedDestination("ForgetfulThread", 5, 5, 500) {}

protected:
    void SendLines(std::vector<CGLogLineRecord>&) override {}
    void AddDebugDetails() override {}
};

}  // namespace

TEST(CGLogThreadedDestination, WriterStopsWhenDestroyedWithoutShutdown)
{
    CapturingLogDestination log;
    {
        ForgetfulDestination destination;
        // Makes sure the writer is really running before the scope ends, so the destructor has a
        // live thread to stop.
        ASSERT_TRUE(log.WaitFor("ForgetfulThread thread proc: Start"));
        CGLogAddDestination(&destination);
    }
    // The writer was stopped and joined rather than left sleeping on a freed object.
    EXPECT_TRUE(log.Contains("ForgetfulThread thread proc: End"));
    // By the time the base destructor runs, the derived part is gone and its SendLines can no
    // longer be called, so ending without sending is what remains.
    EXPECT_TRUE(log.Contains("ForgetfulThread: destroyed without Shutdown(); its writer stops without sending"));
}

// Destroying a destination whose writer is inside its SendLines: the derived
// destructor's Shutdown joins the writer before any member goes. Under TSan a
// writer still running in the derived part would be a race on the object.
// The writer stays in SendLines for 2 ms after each batch, so the destruction
// lands while it is in there; the logger is paced, as a flooding one left a
// loaded machine tens of thousands of lines to flush (a minute a run).
TEST(CGLogThreadedDestination, DestroyedWhileTheWriterIsInsideSendLines)
{
    // Repeated because thread timing differs from round to round, and one pass might miss an
    // unlucky overlap.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> stop{false};
        // Level 5 lines are flushed one by one with these settings, so the writer gets new work
        // while it is still in its 2 ms delay.
        auto destination = std::make_unique<SendRecorder>("BusyWriterThread", 5, 5, 500, std::chrono::milliseconds(2));
        CGLogAddDestination(destination.get());
        std::thread logger([&] {
            while (!stop.load()) {
                CGLog(5, "busy");
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
        ASSERT_TRUE(destination->WaitForSent(1));
        destination.reset();  // the writer is inside SendLines, with more lines queued
        // Set after the destruction on purpose: the logger keeps calling CGLog while the
        // destination is unregistered and destroyed, and for a moment afterwards.
        stop.store(true);
        // The thread refers to the local stop flag, so it must be joined before the round ends.
        logger.join();
    }
}
