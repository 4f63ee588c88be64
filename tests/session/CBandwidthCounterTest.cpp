// The byte-rate counter, the connection record's ping timing and its RTP rule.
#include "session/net/CBandwidthCounter.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SessionTestSupport.h"
#include "session/net/CConnectionInfo.h"

using namespace sessiontest;

TEST(CBandwidthCounter, RateChangesOnlyWhenBytesAreAdded)
{
    TestClock clock(5000);
    CBandwidthCounter counter(&clock);
    counter.AddBytes(1000);
    clock.Advance(500);
    counter.AddBytes(1000);
    EXPECT_EQ(counter.GetRate(), 0);  // bytes only within the first second
    clock.Advance(500);
    counter.AddBytes(10);  // closes the period: 2000 bytes in 1000 ms
    EXPECT_EQ(counter.GetRate(), 2000);

    // Ten quiet seconds: the rate keeps the burst's value.
    clock.Advance(10000);
    EXPECT_EQ(counter.GetRate(), 2000);
    // The next addition closes a 10 s period holding 10 bytes.
    counter.AddBytes(0);
    EXPECT_EQ(counter.GetRate(), 1);
}

TEST(CBandwidthCounter, RateIsBytesPerSecondOverTheWholePeriod)
{
    struct Case {
        uint32_t bytes;
        uint64_t periodMs;
        int32_t rate;
    };
    // The last row: more than the rate's type holds saturates at its maximum.
    const Case kCases[] = {
        {3000, 1500, 2000},
        {999, 1000, 999},
        {1, 3000, 0},
        {4000000000u, 1000, 2147483647},
        {4000000000u, 2000, 2000000000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.bytes);
        TestClock clock;
        CBandwidthCounter counter(&clock);
        counter.AddBytes(c.bytes);
        clock.Advance(c.periodMs);
        counter.AddBytes(0);
        EXPECT_EQ(counter.GetRate(), c.rate);
    }
}

TEST(CBandwidthCounter, CopyKeepsTheFiguresWithItsOwnLocks)
{
    TestClock clock;
    CBandwidthCounter counter(&clock);
    counter.AddBytes(500);
    clock.Advance(1000);
    counter.AddBytes(7);
    CBandwidthCounter copy(counter);
    EXPECT_EQ(copy.GetRate(), 500);
    clock.Advance(1000);
    copy.AddBytes(0);  // the copy carried the 7 pending bytes
    EXPECT_EQ(copy.GetRate(), 7);
    EXPECT_EQ(counter.GetRate(), 500);
}

TEST(CBandwidthCounterConcurrency, ManyThreadsAdding)
{
    // A still clock keeps every addition in one period: none may be lost.
    TestClock clock;
    CBandwidthCounter counter(&clock);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                counter.AddBytes(10);
                counter.GetRate();
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter.GetRate(), 0);  // the period has not ended
    clock.Advance(1000);
    counter.AddBytes(0);
    EXPECT_EQ(counter.GetRate(), 4 * 10000 * 10);
}

TEST(CConnectionInfo, PingIsDueAfterMoreThanFiveSecondsEitherWay)
{
    CConnectionInfo record;
    record.lastPingRequestTime = 100000;
    struct Case {
        uint32_t now;
        bool due;
    };
    const Case kCases[] = {{105000, false}, {95000, false}, {105001, true}, {94999, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.now);
        record.lastPingRequestTime = 100000;
        EXPECT_EQ(record.IsPingDue(c.now), c.due);
        EXPECT_EQ(record.lastPingRequestTime, c.due ? c.now : 100000u);
    }
    // A new record holds the values the engine and the input path expect.
    CConnectionInfo fresh;
    EXPECT_EQ(fresh.pingWindow.GetMinimum(), 2147483647);
    EXPECT_EQ(fresh.pingWindow.GetMaximum(), 0);
    EXPECT_EQ(fresh.nextInputIndex, 1);
    EXPECT_EQ(fresh.m_iTCPPackets, -1);
}

TEST(CConnectionInfo, RtpIsUsableOnceTheHandshakeIsDoneAndTheTcpPacketsAreWaitedOut)
{
    struct Case {
        int32_t waitCounter;
        int32_t tcpPackets;
        bool handshake;
        bool usable;
    };
    const Case kCases[] = {
        {0, 0, true, true},       // no TCP packets first: at once
        {0, 0, false, false},     // never before the handshake
        {4, 5, true, false},      // one more packet over TCP first
        {5, 5, true, true},       // waited out exactly
        {6, 5, true, true},
        {100, -1, true, false},   // the setting that keeps everything on TCP
        {-1, -1, true, false},    // a counter equal to -1 does not match "never"
        {100, 5, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "wait " << c.waitCounter << ", tcp " << c.tcpPackets << ", handshake "
                                        << c.handshake);
        EXPECT_EQ(IsRtpUsable(c.waitCounter, c.tcpPackets, c.handshake), c.usable);
    }
}
