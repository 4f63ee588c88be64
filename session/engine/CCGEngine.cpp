// The engine's shell: construction, settings, the engine thread with its
// command loop, and shut-down. Routing and connections are in
// CCGEngineRouting.cpp, coders, players and queries in CCGEngineCoders.cpp.
#include "session/engine/CCGEngine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/os/CEvent.h"
#include "core/log/CGLog.h"
#include "media/buffers/CVideoBufferInfo.h"
#include "session/net/CCGConnection.h"
#include "session/net/WrapAwareDiff.h"

namespace {

// An upper bound on how much of the caller's name Init copies: strnlen stops there, so a
// 300-character name is cut to 256 characters.
constexpr size_t kMaxIniName = 256;
// The packet buffer holds one received packet with room to spare.
constexpr size_t kPacketBufferBytes = 2000;
// A connection gets a ping from the loop's check once its last request is at
// least this old.
constexpr int32_t kLoopPingAgeMs = 5001;

// One loop counter for the whole process: the periodic ping check runs on
// every 120th loop of whichever engine is running.
std::atomic<uint32_t> g_engineLoopCounter{0};

}  // namespace

CCGEngine::CCGEngine()
{
    // Paired with osa_end_timer_period at the end of the destructor, after the last connection is
    // closed, so the timer period covers the engine's whole lifetime.
    osa_begin_timer_period();
}

CCGEngine::~CCGEngine()
{
    if (!m_stop.load()) {
        CGLog(CGLOG_ERROR, "CGEngine Destructor: You need to call StopThread() before destruction! (Can't call in "
                           "destructor as it's virtual)");
        // A thread left running would use the members destroyed below (and
        // its wrapper's destructor would wait for it for ever), so it is
        // stopped here all the same.
        StopEngineThread();
    }
    // Connections still listed stop their threads before the engine (their
    // receiver and status sink) goes.
    std::vector<std::unique_ptr<CCGConnection>> connections;
    {
        CCritSectLock lock(m_connectionsLock);
        for (CConnectionInfo& record : m_connections) {
            if (record.connection) {
                // The connection's pointer back to its record is cleared before the connection
                // leaves the record, since its thread may still be running until Close below.
                record.connection->SetEngineRecord(nullptr);
                connections.push_back(std::move(record.connection));
            }
        }
    }
    // Closing waits until the lock is released: it joins the connection's thread, and that thread
    // may itself be waiting for the connections lock.
    for (auto& connection : connections)
        connection->Close();
    connections.clear();
    osa_end_timer_period();
}

bool CCGEngine::Init(const char* iniName)
{
    // The first non-empty name stays. A later Init with another name loads the first file again,
    // and a null name leaves the member as it is.
    if (m_iniName.empty() && iniName)
        m_iniName.assign(iniName, strnlen(iniName, kMaxIniName));
    CGLog(CGLOG_IMPORTANT, "IniName:%s\r\n", m_iniName.c_str());
    if (!m_iniName.empty())
        m_iniFile.Load(m_iniName);

    m_iTransmitBufferLimit =
        SettingToInt32(m_iniFile.GetValue("Engine", "TransmitBufferMax", "500"));
    CGLog(CGLOG_IMPORTANT, "m_iTransmitBufferLimit:%d\r\n", m_iTransmitBufferLimit);

    CVideoBufferInfo format;
    format.pixelFormat = CG_FORMAT_STREAM;
    format.dataFormat = CG_FORMAT_STREAM;
    const bool bufferOk = m_packetBuffer.SetFormat(format, kPacketBufferBytes);

    if (m_iTransmitBufferLimit < 1)
        CGLog(CGLOG_WARNING, "TransmitBufferMax %d is not a packet count; each connection keeps %zu",
              m_iTransmitBufferLimit, CCGConnection::kDefaultTransmitLimit);
    {
        // Connections can be listed before the settings are read, so the limit is applied here to
        // those already present. The engine-wide counter leaves its initial -1 at this point.
        CCritSectLock lock(m_connectionsLock);
        m_iTCPPackets = 0;
        for (CConnectionInfo& record : m_connections) {
            record.m_iTCPPackets = 0;
            ApplyTransmitLimitLocked(record);
        }
    }
    CGLog(CGLOG_IMPORTANT, "m_iTCPPackets:%d", m_iTCPPackets.load());

    // The thread is started even when the packet buffer could not be set up, so a false result
    // does not prove that nothing is running, and StopThread is still due.
    const bool threadOk = StartThread();
    return threadOk && bufferOk;
}

void CCGEngine::ApplyTransmitLimitLocked(CConnectionInfo& record)
{
    // Until Init has read the setting the limit is -1, so a connection handled earlier keeps its
    // own default, just as with a configured value of 0 or less.
    if (record.connection && m_iTransmitBufferLimit >= 1)
        record.connection->SetTransmitLimit(static_cast<size_t>(m_iTransmitBufferLimit));
}

bool CCGEngine::IsStopped() const
{
    return m_stop.load();
}

bool CCGEngine::StartThread()
{
    if (m_stop.load())
        return false;  // an engine runs its thread once
    return m_thread.Start(&CCGEngine::EngineThreadEntry, this, "EngineThread");
}

bool CCGEngine::StopThread()
{
    StopEngineThread();
    // The connection threads call into the engine too: they end here, not in
    // a base destructor that runs after the derived parts are gone.
    DisconnectAll();
    // Comes after the engine thread and the connection threads have ended, so that media drops
    // they counted are part of the last summary.
    m_queueDrops.FlushOpen();
    return true;
}

void CCGEngine::StopEngineThread()
{
    // The flag must be set before the wake command is queued. The other way round, the thread
    // could take CMD_NULL, still find the flag clear and go back to waiting.
    m_stop.exchange(true);
    // Straight into the queue: PostCommand releases commands once stopped.
    auto wake = std::make_unique<CCGEngineCmd>();
    wake->id = CMD_NULL;
    m_queue.AddItem(std::move(wake));
    m_thread.Terminate();
    m_thread.Close();
    // The engine thread empties the queue on its way out, but a PostCommand that tested the flag
    // just before it was set can append afterwards, and a thread that never started has emptied
    // nothing.
    ReleaseQueuedCommands();
}

void CCGEngine::ReleaseQueuedCommands()
{
    // Whoever waits on a command's event learns that it will not be processed.
    CLockedQueue<CCGEngineCmd>::ItemList left;
    // A wait of 0 takes what is there and returns at once, even when the queue is empty.
    m_queue.GetAll(left, 0);
    for (auto& command : left)
        CCGEngineCmd::Release(std::move(command));
}

void CCGEngine::PostCommand(std::unique_ptr<CCGEngineCmd> command)
{
    if (!command)
        return;
    if (m_stop.load()) {
        CCGEngineCmd::Release(std::move(command));
        return;
    }
    // With the default mark of 4096, a media packet is still accepted at 4095 queued commands and
    // dropped at 4096, while control packets and connection events are appended regardless. Count
    // and AddItem are separate steps, so several posting threads can push the queue slightly past
    // the mark.
    if (command->id == CMD_RECVPACKET && command->header &&
        (command->header->type == CG_PACKET_VIDEO || command->header->type == CG_PACKET_AUDIO) &&
        m_queue.Count() >= m_queueHighWater.load()) {
        m_queueDroppedMedia.fetch_add(1);
        // Static, so that a flood of drops does not build both strings again for each packet.
        static const std::string kName = "media packets (engine queue full)";
        static const std::string kText = "Engine queue full: media packet dropped";
        m_queueDrops.LogDrop(0, kName, CGLOG_WARNING, kText, NowMs());
        CCGEngineCmd::Release(std::move(command));
        return;
    }
    m_queue.AddItem(std::move(command));
}

void CCGEngine::ReceivePacket(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload)
{
    const CGPacketRef packet{&header, payload};
    ReceivePackets(connection, &packet, 1);
}

void CCGEngine::ReceivePackets(CCGConnection* connection, const CGPacketRef* packets, size_t count)
{
    if (!packets || count == 0)
        return;
    // Summed in 64 bits and capped at UINT32_MAX for the counter, so a huge batch cannot wrap to a
    // small number. Two packets with payloads of 100 and 50 bytes count as 150 plus two headers.
    uint64_t bytes = 0;
    for (size_t i = 0; i < count; ++i)
        bytes += kCGNetHeaderSize + static_cast<uint64_t>(packets[i].header->length);
    {
        // One lookup serves the whole batch, and the lock is released before the packets are
        // handled. Packets of a connection without a record are not counted but are still handled.
        CCritSectLock lock(m_connectionsLock);
        if (CConnectionInfo* record = FindConnectionInfoLocked(connection))
            record->receivedCounter.AddBytes(static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX)));
    }
    for (size_t i = 0; i < count; ++i)
        HandleReceivedPacket(connection, *packets[i].header, packets[i].payload);
}

bool CCGEngine::IsReceiveBacklogged()
{
    // Once stopped, posted commands are released at once: nothing piles up.
    return !m_stop.load() && m_queue.Count() >= m_queueHighWater.load();
}

size_t CCGEngine::ReceiveRoom()
{
    if (m_stop.load())
        return SIZE_MAX;
    // Read once, so that the comparison and the subtraction use the same value. With a mark of
    // 4096, 4000 queued commands leave room for 96, and 5000 give 0 instead of an unsigned wrap.
    const size_t queued = m_queue.Count();
    const size_t highWater = m_queueHighWater.load();
    return queued >= highWater ? 0 : highWater - queued;
}

void* CCGEngine::EngineThreadEntry(void* argument)
{
    static_cast<CCGEngine*>(argument)->EngineThreadProc();
    return nullptr;
}

void CCGEngine::EngineThreadProc()
{
    CGLogSetThreadName("EngineThread");
    CGLog(CGLOG_IMPORTANT, "EngineThreadProc: Start");
    OSATimeProvider& queueClock = m_queue.TimeProvider();
    while (!m_stop.load()) {
        const uint32_t t0 = NowMs();
        PollRTP();
        CGLogTopic(g_logLevelEngineQueue, "EngineThreadProc: Processed RTP: %4d ms", static_cast<int>(NowMs() - t0));
        Idle();
        CGLogTopic(g_logLevelEngineQueue, "EngineThreadProc: Processed Idle: %4d ms", static_cast<int>(NowMs() - t0));
        if (m_stop.load())
            break;

        CLockedQueue<CCGEngineCmd>::ItemList batch;
        // A derived engine can shorten the wait but not lengthen it: an answer of 30 waits 30 ms,
        // an answer of 500 waits 100.
        const uint32_t waitMs = std::min(CommandWaitMs(), kCommandWaitMs);
        const uint64_t deadline = queueClock.GetTimeMs() + waitMs;
        uint64_t now = queueClock.GetTimeMs();
        // GetAll may come back empty before its time is up, so the loop waits again for the
        // remainder only: with a deadline of 1100 and a clock at 1040, for 60 ms.
        while (batch.empty() && now < deadline) {
            m_queue.GetAll(batch, static_cast<uint32_t>(deadline - now));
            now = queueClock.GetTimeMs();
        }

        while (!batch.empty()) {
            std::unique_ptr<CCGEngineCmd> command = std::move(batch.front());
            batch.pop_front();
            const int result = ProcessEngineCommand(*command);
            // The result is stored before the event is set, because the waiting thread may read
            // it, or give up its storage, as soon as it wakes.
            if (command->result)
                *command->result = result;
            if (command->event) {
                CEvent* event = command->event;
                // Detached before Set, since Release signals an event the command still holds, and
                // by then the woken waiter may have destroyed it.
                command->event = nullptr;
                event->Set();
            }
            CCGEngineCmd::Release(std::move(command));
            // Once stopped, the rest of the batch is released unprocessed. These commands have
            // already left the queue, so ReleaseQueuedCommands would not reach them and their
            // waiters would never wake.
            if (m_stop.load()) {
                for (auto& left : batch)
                    CCGEngineCmd::Release(std::move(left));
                batch.clear();
            }
        }

        // fetch_add gives the value before the increment, so the check runs at 119, 239 and so on,
        // not on the very first loop.
        if (g_engineLoopCounter.fetch_add(1) % kPingCheckLoops == kPingCheckLoops - 1)
            CheckDuePings(static_cast<uint32_t>(now));
        // A flood of bad packets that stopped is counted now, not at the next packet.
        m_packetDrops.Flush(NowMs());
        CGLogTopic(g_logLevelEngineQueue, "EngineThreadProc: Completing Loop : %4d ms", static_cast<int>(NowMs() - t0));
        ThreadFreezePoint();
    }
    ReleaseQueuedCommands();
    CGLog(CGLOG_IMPORTANT, "EngineThreadProc: Exit");
}

// Works in two passes: due records are collected and stamped under the lock, then sent to without
// it. The pointers stay valid in between because records are erased on the engine thread, which is
// the one running this.
void CCGEngine::CheckDuePings(uint32_t nowMs)
{
    std::vector<CConnectionInfo*> due;
    {
        CCritSectLock lock(m_connectionsLock);
        for (CConnectionInfo& record : m_connections) {
            // At 20000, a last request at 14999 is 5001 ms old and due, while one at 15000 is not.
            // Widening to 64 bits keeps abs defined for the lowest 32-bit difference.
            if (std::abs(static_cast<int64_t>(TimeDiffMs(nowMs, record.lastPingRequestTime))) >= kLoopPingAgeMs) {
                // Stamped before the send, so that TransmitPacket does not find a ping due on this
                // record and put a second one in front.
                record.lastPingRequestTime = nowMs;
                due.push_back(&record);
            }
        }
    }
    for (CConnectionInfo* record : due) {
        CGNetHeader header;
        CGPingPayload payload;
        BuildPingRequest(&header, &payload);
        TransmitPacket(record, nullptr, 2, header, reinterpret_cast<const uint8_t*>(&payload));
    }
}

int CCGEngine::ProcessEngineCommand(CCGEngineCmd& command)
{
    int result = 0;
    switch (command.id) {
    case CMD_CONNRESULT:
        CGLogTopic(g_logLevelEngineQueue, "ProcessEngineCommand: Event CMD_CONNRESULT");
        result = OnConnectResult(command.connection, command.argument != 0);
        break;
    case CMD_RECVPACKET:
        CGLogTopic(g_logLevelEngineQueue, "ProcessEngineCommand: Event CMD_RECVPACKET - Data packet received");
        // A set avHeader marks a packet queued by QueueAvPacket with its own bytes; otherwise the
        // payload copy is used. Without a header nothing is handled and the result stays 0.
        if (command.header && command.av.avHeader) {
            // Media handed on whole: its handler may keep the bytes.
            CGAvPacket* const outer = s_handledAv;
            // Published for this thread only, so that HandledAvPacket can give the media handler
            // the packet whose buffer it may take.
            s_handledAv = &command.av;
            result = ProcessReceivePacket(command.connection, *command.header, command.av.avHeader,
                                          command.receiveTime);
            // Restores the previous value, so a nested call leaves the outer packet visible and
            // the pointer does not outlive the command, which is released soon after.
            s_handledAv = outer;
        } else if (command.header) {
            result = ProcessReceivePacket(command.connection, *command.header, command.payload.get(),
                                          command.receiveTime);
        }
        break;
    case CMD_CONNEND:
        CGLogTopic(g_logLevelEngineQueue, "ProcessEngineCommand: Event CMD_CONNEND - Lost connection");
        result = ProcessEndConnection(command.connection);
        break;
    case CMD_VIDEOPACKETSEND:
        CGLogTopic(g_logLevelEngineQueue, "ProcessEngineCommand: Event CMD_VIDEOPACKETSEND - Sending a video packet");
        result = OnVideoPacketSend(command.argument);
        break;
    case CMD_VIDEOSTALLED:
        CGLogTopic(g_logLevelEngineQueue, "ProcessEngineCommand: Event CMD_VIDEOSTALLED - Shown same video for two "
                                          "frames. Do something if possible");
        result = OnVideoStalled();
        break;
    case CMD_VIDEOFLUSH:
        CGLogTopic(g_logLevelEngineQueue, "ProcessEngineCommand: Event CMD_VIDEOFLUSH for frame %d - Submit current "
                                          "decode video frame if possible, whatever state it's in",
                   static_cast<int>(command.argument));
        result = OnVideoFlush(static_cast<int>(command.argument));
        break;
    case CMD_NULL:
        CGLogTopic(g_logLevelEngineQueue, "ProcessEngineCommand: Event CMD_NULL - Nothing to do");
        break;
    default:
        break;
    }
    CGLogTopic(g_logLevelEngineQueue, "ProcessEngineCommand: Done");
    return result;
}

int CCGEngine::Idle()
{
    // The base engine has no periodic work, and the loop ignores this result.
    return 0;
}
