// The engine thread and its command queue: waiting, waking, stopping, the
// release of commands that will not be processed, settings and the queue's
// high-water mark.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SessionTestSupport.h"
#include "core/os/CEvent.h"
#include "support/CapturingLogDestination.h"
#include "support/TempPath.h"
#include "support/WaitUntil.h"

using namespace sessiontest;

namespace {

std::unique_ptr<CCGEngineCmd> Command(uint32_t id, CEvent* event = nullptr, int* result = nullptr)
{
    auto command = std::make_unique<CCGEngineCmd>();
    command->id = id;
    command->event = event;
    command->result = result;
    return command;
}

// A packet command as the connection thread would post it.
std::unique_ptr<CCGEngineCmd> PacketCommand(uint16_t type, CEvent* event = nullptr, int* result = nullptr)
{
    auto command = Command(CMD_RECVPACKET, event, result);
    command->header = std::make_unique<CGNetHeader>(CGNetHeader{type, 0});
    return command;
}

}  // namespace

TEST(CCGEngineCmd, ReleaseSetsTheEventAndFlagsUnknownIds)
{
    CapturingLogDestination log;
    CEvent event;
    CCGEngineCmd::Release(Command(CMD_NULL, &event));
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(log.Contains("Unrecognised message type to delete"));
    CCGEngineCmd::Release(Command(13));
    EXPECT_TRUE(log.Contains("Unrecognised message type to delete"));
}

TEST(CCGEngineThread, CommandResultIsStoredBeforeTheEventIsSet)
{
    // The events outlive the engine thread: Set may still be returning on
    // that thread when the waiter wakes.
    CEvent done[6];
    TestEngine engine;
    ASSERT_TRUE(engine.Init(""));
    const std::pair<uint32_t, int> kCases[] = {
        {CMD_NULL, 0}, {CMD_VIDEOPACKETSEND, 1}, {CMD_VIDEOSTALLED, 0}, {CMD_VIDEOFLUSH, 0}, {42, 0}};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(kCases[i].first);
        int result = -99;
        engine.PostCommand(Command(kCases[i].first, &done[i], &result));
        ASSERT_TRUE(done[i].Wait(5000));
        EXPECT_EQ(result, kCases[i].second);
    }
    // A packet command reaches the router (type 12: game event, result 1).
    int result = -99;
    engine.PostCommand(PacketCommand(CG_PACKET_GAME_EVENT, &done[5], &result));
    ASSERT_TRUE(done[5].Wait(5000));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(engine.HandledCount(CG_PACKET_GAME_EVENT), 1u);
    EXPECT_TRUE(engine.StopThread());
}

TEST(CCGEngineThread, StopWakesAWaitingThreadAndLaterCommandsAreReleased)
{
    CapturingLogDestination log;
    TestEngine engine;
    ASSERT_TRUE(engine.Init(""));
    ASSERT_TRUE(log.WaitFor("EngineThreadProc: Start"));
    // The thread sits in its 100 ms wait; stopping wakes it through CMD_NULL.
    EXPECT_TRUE(engine.StopThread());
    EXPECT_TRUE(engine.IsStopped());
    EXPECT_TRUE(log.Contains("EngineThreadProc: Exit"));

    CEvent done;
    int result = -99;
    engine.PostCommand(PacketCommand(CG_PACKET_GAME_EVENT, &done, &result));
    EXPECT_TRUE(done.Wait(0));  // released at once, unprocessed
    EXPECT_EQ(result, -99);
    EXPECT_EQ(engine.HandledCount(CG_PACKET_GAME_EVENT), 0u);
    // An engine runs its thread once.
    EXPECT_FALSE(engine.StartThread());
}

TEST(CCGEngineThread, CommandsOfABatchAfterTheStopAreReleasedUnprocessed)
{
    CEvent handlerEntered;
    CEvent allowHandler;
    CEvent laterDone;
    TestEngine engine;
    engine.handlerHook = [&](const CGNetHeader& header) {
        if (header.type == CG_PACKET_SAVE) {
            handlerEntered.Set();
            allowHandler.Wait(5000);
        }
    };
    ASSERT_TRUE(engine.Init(""));
    engine.PostCommand(PacketCommand(CG_PACKET_SAVE));
    ASSERT_TRUE(handlerEntered.Wait(5000));
    // Two more commands arrive while the first is handled; they are taken in
    // the next batch only after the stop flag is set, so never processed.
    int laterResult = -99;
    engine.PostCommand(PacketCommand(CG_PACKET_GAME_EVENT, &laterDone, &laterResult));
    std::thread stopper([&] { engine.StopThread(); });
    ASSERT_TRUE(WaitUntil([&] { return engine.IsStopped(); }));
    allowHandler.Set();
    stopper.join();
    EXPECT_TRUE(laterDone.Wait(5000));
    EXPECT_EQ(laterResult, -99);
    EXPECT_EQ(engine.HandledCount(CG_PACKET_GAME_EVENT), 0u);
}

TEST(CCGEngineThread, DestroyingWithoutStopThreadIsReported)
{
    // (Only with the thread not started: a running thread would call the
    // derived engine's overrides while it is being destroyed, which is the
    // fault the message names.)
    CapturingLogDestination log;
    {
        TestEngine engine;
        engine.stopOnDestroy = false;
    }
    EXPECT_TRUE(log.Contains("CGEngine Destructor: You need to call StopThread() before destruction!"));
    {
        TestEngine engine;
        log.Clear();
    }
    EXPECT_FALSE(log.Contains("You need to call StopThread()"));
}

namespace {

// An engine derived as the shutdown rule asks: its destructor calls
// StopThread and nothing more, so StopThread itself must leave no thread
// (engine or connection) that could call into the half-destroyed engine.
class StoppingEngine final : public TestEngine {
public:
    StoppingEngine() { stopOnDestroy = false; }
    ~StoppingEngine() override { StopThread(); }
};

}  // namespace

// Regression: StopThread left the connection threads running, and their
// ReceivePacket calls raced the destructors (a race on the vptr under TSan).
TEST(CCGEngineShutdown, DestroyedWhileItsConnectionThreadCallsIn)
{
    const Bytes packet = streamserver::EncodePacket(CG_PACKET_GAME_EVENT, Bytes(16, 1));
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        SocketPair pair;
        ASSERT_TRUE(MakeLoopbackPair(&pair));
        PacketFeeder feeder;  // outlives the engine
        StoppingEngine engine;
        ASSERT_TRUE(engine.Init(""));
        CCGConnection* connection = nullptr;
        ASSERT_NE(LinkIncoming(engine, pair.TakeA(), &connection), nullptr);
        ASSERT_TRUE(connection->Start());
        feeder.Start(pair.b, packet);
        ASSERT_TRUE(WaitUntil([&] { return engine.HandledCount(CG_PACKET_GAME_EVENT) > 0; }));
        EXPECT_TRUE(engine.StopThread());
        EXPECT_EQ(engine.GetConnectionCount(), 0u);  // disconnected, its thread joined
    }
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        SocketPair pair;
        ASSERT_TRUE(MakeLoopbackPair(&pair));
        PacketFeeder feeder;
        auto engine = std::make_unique<StoppingEngine>();
        ASSERT_TRUE(engine->Init(""));
        CCGConnection* connection = nullptr;
        ASSERT_NE(LinkIncoming(*engine, pair.TakeA(), &connection), nullptr);
        ASSERT_TRUE(connection->Start());
        feeder.Start(pair.b, packet);
        ASSERT_TRUE(WaitUntil([&] { return engine->HandledCount(CG_PACKET_GAME_EVENT) > 0; }));
        engine.reset();  // while the connection thread keeps handing packets in
    }
}

// The loop waits for commands no longer than its engine asks (the client
// asks for less while a 50 ms hello is due sooner than the usual 100 ms).
TEST(CCGEngineThread, LoopWaitsNoLongerThanItsEngineAsks)
{
    // Each announced wait moves the clock on by its length.
    class AdvancingClock final : public OSATimeProvider {
    public:
        uint64_t GetTimeMs() override { return now.load(); }
        void AnnounceWait(uint32_t ms) override
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                waits.push_back(ms);
            }
            now.fetch_add(ms);
        }
        std::vector<uint32_t> Waits()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return waits;
        }
        std::atomic<uint64_t> now{1000000};
        std::mutex mutex;
        std::vector<uint32_t> waits;
    } clock;
    class ShortWaitEngine final : public TestEngine {
    public:
        ~ShortWaitEngine() override { StopThread(); }
        uint32_t CommandWaitMs() override { return 7; }
    } engine;
    engine.SetTimeProvider(&clock);
    ASSERT_TRUE(engine.Init(""));
    ASSERT_TRUE(WaitUntil([&] { return clock.Waits().size() >= 3; }));
    engine.StopThread();
    for (uint32_t wait : clock.Waits())
        EXPECT_EQ(wait, 7u);
}

TEST(CCGEngineThread, InitReadsSettingsWithDefaults)
{
    CapturingLogDestination log;
    {
        TestEngine engine;
        ASSERT_TRUE(engine.Init(""));
        EXPECT_EQ(engine.GetTransmitBufferLimit(), 500);
        EXPECT_EQ(engine.GetTCPPackets(), 0);
        EXPECT_EQ(engine.GetPacketBuffer().GetInfo().dataFormat, CG_FORMAT_STREAM);
        EXPECT_TRUE(log.Contains("m_iTransmitBufferLimit:500"));
        engine.StopThread();
    }
    // The setting caps each connection's transmit lists, also for a record
    // linked before Init (the client links its server's first).
    SocketPair pair;
    ASSERT_TRUE(MakeLoopbackPair(&pair));

    const std::string path = ProcessTempPath("engine_settings.ini");
    {
        std::ofstream file(path);
        file << "[Engine]\nTransmitBufferMax=\"123\"\n";
    }
    TestEngine engine;
    CCGConnection* early = nullptr;
    ASSERT_NE(LinkIncoming(engine, pair.TakeA(), &early), nullptr);
    EXPECT_EQ(early->GetTransmitLimit(), CCGConnection::kDefaultTransmitLimit);
    ASSERT_TRUE(engine.Init(path.c_str()));
    EXPECT_EQ(engine.GetIniName(), path);
    EXPECT_EQ(engine.GetTransmitBufferLimit(), 123);
    EXPECT_EQ(early->GetTransmitLimit(), 123u);
    CCGConnection* late = nullptr;
    SocketPair second;
    ASSERT_TRUE(MakeLoopbackPair(&second));
    ASSERT_NE(LinkIncoming(engine, second.TakeA(), &late), nullptr);
    EXPECT_EQ(late->GetTransmitLimit(), 123u);
    engine.StopThread();
    std::remove(path.c_str());
}

TEST(CCGEngineThread, InitWithASecondNameKeepsTheFirst)
{
    TestEngine engine;
    // The file does not exist: defaults apply. A second Init cannot start the
    // thread again, but its name handling runs first.
    ASSERT_TRUE(engine.Init("first.ini"));
    engine.StopThread();
    EXPECT_FALSE(engine.Init("second.ini"));
    EXPECT_EQ(engine.GetIniName(), "first.ini");
}

TEST(CCGEngineQueue, MediaBeyondTheHighWaterMarkIsDroppedAndCounted)
{
    CapturingLogDestination log;
    TestEngine engine;  // not started: commands stay queued
    engine.SetCommandQueueHighWater(3);
    for (int i = 0; i < 3; ++i)
        engine.PostCommand(PacketCommand(CG_PACKET_VIDEO));
    EXPECT_EQ(engine.GetQueuedCommandCount(), 3u);
    // Media over the mark goes; control packets are never dropped.
    engine.PostCommand(PacketCommand(CG_PACKET_VIDEO));
    engine.PostCommand(PacketCommand(CG_PACKET_AUDIO));
    engine.PostCommand(PacketCommand(CG_PACKET_ID));
    engine.PostCommand(Command(CMD_CONNEND));
    EXPECT_EQ(engine.GetQueuedCommandCount(), 5u);
    EXPECT_EQ(engine.GetQueueDroppedMediaPackets(), 2u);
    // The first drop is logged; a flood's further drops are only counted,
    // and the count is said when the engine stops.
    for (int i = 0; i < 3000; ++i)
        engine.PostCommand(PacketCommand(CG_PACKET_VIDEO));
    EXPECT_EQ(engine.GetQueueDroppedMediaPackets(), 3002u);
    EXPECT_EQ(log.Count("media packet dropped"), 1u);
    engine.StopThread();
    EXPECT_TRUE(log.Contains("CCGEngine: 3001 more media packets (engine queue full) dropped"));
}

// Control packets are never dropped, so a flood of them over TCP must wait in
// TCP: the connection stops reading while the queue is at its mark.
TEST(CCGEngineQueue, ConnectionsStopReadingWhileTheQueueIsFull)
{
    TestEngine engine;  // not started: commands stay queued
    engine.SetCommandQueueHighWater(3);
    SocketPair pair;
    ASSERT_TRUE(MakeLoopbackPair(&pair));
    CCGConnection* connection = nullptr;
    ASSERT_NE(LinkIncoming(engine, pair.TakeA(), &connection), nullptr);
    connection->NetworkThreadProc();  // to STATE_ACTIVE
    Bytes flood;
    for (uint8_t i = 0; i < 10; ++i) {
        const Bytes packet = streamserver::EncodePacket(CG_PACKET_GAME_EVENT, Bytes(4, i));
        flood.insert(flood.end(), packet.begin(), packet.end());
    }
    ASSERT_TRUE(WriteAll(pair.b, flood));
    EXPECT_FALSE(engine.IsReceiveBacklogged());
    for (int pass = 0; pass < 4; ++pass)
        connection->NetworkThreadProc();
    EXPECT_TRUE(engine.IsReceiveBacklogged());
    EXPECT_EQ(engine.GetQueuedCommandCount(), 3u);
    EXPECT_EQ(engine.GetQueueDroppedMediaPackets(), 0u);

    // Room again: reading resumes where it stopped and nothing was lost.
    engine.SetCommandQueueHighWater(100);
    for (int pass = 0; pass < 2; ++pass)
        connection->NetworkThreadProc();
    EXPECT_EQ(engine.GetQueuedCommandCount(), 10u);
}

TEST(CCGEngineThread, PingCheckSendsOnlyToConnectionsWithoutARecentRequest)
{
    TestClock clock;
    TestEngine engine;
    engine.SetTimeProvider(&clock);
    SocketPair pair;
    ASSERT_TRUE(MakeLoopbackPair(&pair));
    CCGConnection* connection = nullptr;
    CConnectionInfo* record = LinkIncoming(engine, pair.TakeA(), &connection);
    ASSERT_NE(record, nullptr);
    connection->NetworkThreadProc();  // to STATE_ACTIVE

    clock.Advance(5000);
    engine.CheckDuePings(engine.NowMs());
    clock.Advance(1);
    engine.CheckDuePings(engine.NowMs());  // 5001 ms: due
    connection->NetworkThreadProc();
    streamserver::Packet packet;
    ASSERT_TRUE(ReadPacket(pair.b, &packet, 2000));
    EXPECT_EQ(packet.type, streamserver::kPingRequest);
    EXPECT_EQ(record->lastPingRequestTime, engine.NowMs());
    // Just sent: nothing more is due.
    engine.CheckDuePings(engine.NowMs());
    connection->NetworkThreadProc();
    EXPECT_EQ(ReadBytes(pair.b, 1, 100).size(), 0u);
}
