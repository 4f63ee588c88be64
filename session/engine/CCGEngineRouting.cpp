// The engine's session logic: connection records, routing of received packets
// to their handlers, the handlers the base implements itself (identification,
// ping, RTP handshake, input set-ups) and sending.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "core/log/CGLog.h"
#include "core/os/LockWait.h"
#include "core/os/osa_system.h"
#include "core/os/osa_time.h"
#include "media/pipeline/CCoder.h"
#include "session/net/CCGConnection.h"
#include "session/engine/CCGEngine.h"
#include "session/engine/CGPacketRoute.h"
#include "session/engine/CRTPSession.h"
#include "core/text/RandomSource.h"
#include "core/text/WireBytes.h"
#include "session/net/CGAvHeader.h"
#include "session/net/CGAvPacket.h"
#include "session/net/WrapAwareDiff.h"

namespace {

// Handlers slower than these are reported after the fact.
constexpr uint32_t kSlowHandlerMs = 32;
// Strictly greater than, as for the limit above: 32 ms is silent, 33 to 1000 ms gives a warning
// and 1001 ms an error.
constexpr uint32_t kVerySlowHandlerMs = 1000;
// Ping replies above this are treated as lost rather than recorded; so is a
// negative one (an echoed time from the future), which would otherwise count
// as an excellent sample.
constexpr int32_t kMaxRecordedPingMs = 1000;
// Hello pacing: quickly until the peer's number is known, then slowly to keep
// the NAT mapping and the peer's view of the handshake fresh.
constexpr uint32_t kHelloIntervalUnknownMs = 50;
// The switch between the two intervals depends on peerHelloNumber alone, not on handshakeDone.
constexpr uint32_t kHelloIntervalKnownMs = 1000;
// A ping travels in front of a packet only while both fit one 1414-byte
// transmit budget (a payload of at most 1368 bytes).
constexpr int64_t kPingPiggybackBudget = 1414;
constexpr int64_t kPingPiggybackRoom = 46;
// The hello number proves that the peer's hellos echo what we sent, so it
// must not be guessable: it comes from the kernel's generator, not from a
// clock-seeded one (two clients started in the same second would share it).
uint32_t NewHelloNumber()
{
    // Zero is excluded because a peerHelloNumber of 0 means "not received yet": a peer that was
    // sent 0 would go on waiting for our number. Staying within 31 bits also keeps the number
    // positive in the %d log lines.
    return SecureRandomNonZero31();
}

using Line = CGShortPayloadLine;

// Ping requests are answered on the connection thread and never reach the
// router; types 24 and 25 go only from the client to its server.
constexpr CGPacketRoute kEngineRoutes[] = {
    {CG_PACKET_ID, kCGIdPayloadSize, false, Line::kLayout, "ProcessReceiveIdPacket",
     RoutePacket<&CCGEngine::ProcessReceiveIdPacket>},
    {CG_PACKET_VIDEO_SETUP, 0, false, Line::kQuiet, "ProcessVideoSetup", RoutePacket<&CCGEngine::ProcessVideoSetup>},
    {CG_PACKET_VIDEO, kCGAvShortHeaderBytes, false, Line::kLayout, "ProcessReceivePacket: video",
     RouteAvPacket<CCGEngine, &CCGEngine::ProcessVideo>},
    {CG_PACKET_AUDIO_SETUP, 0, false, Line::kQuiet, "ProcessAudioSetup", RoutePacket<&CCGEngine::ProcessAudioSetup>},
    {CG_PACKET_AUDIO, kCGAvShortHeaderBytes, false, Line::kLayout, "ProcessReceivePacket: audio",
     RouteAvPacket<CCGEngine, &CCGEngine::ProcessAudio>},
    {CG_PACKET_INPUT_SETUP, kCGInputSetupSize, true, Line::kQuiet, "ProcessInputSetup",
     RoutePacket<&CCGEngine::ProcessInputSetup>},
    {CG_PACKET_INPUT, 0, false, Line::kQuiet, "ProcessInput", RouteTimedPacket<&CCGEngine::ProcessInput>},
    {CG_PACKET_PING_REPLY, kCGPingPayloadSize, false, Line::kLayout, "ProcessPingReply",
     RouteTimedPacket<&CCGEngine::ProcessPingReply>},
    // Only out-of-date peers send it; consumed quietly.
    {CG_PACKET_PACKET_LOST, 0, false, Line::kQuiet, "PacketLost",
     [](CCGEngine&, const CGRoutedPacket&) { return CGPacketResult::kIgnored; }},
    {CG_PACKET_HELLO_RTP, kCGHelloRTPPayloadSize, false, Line::kLayout, "ProcessHelloRTP",
     RoutePacket<&CCGEngine::ProcessHelloRTP>},
    {CG_PACKET_GAME_EVENT, 0, false, Line::kQuiet, "ProcessGameEvent", RoutePacket<&CCGEngine::ProcessGameEvent>},
    {CG_PACKET_PAUSE_CONTROL, 0, false, Line::kQuiet, "ProcessPauseControl",
     RoutePacket<&CCGEngine::ProcessPauseControl>},
    {CG_PACKET_DATA_DISPLAY_SETUP, 0, false, Line::kQuiet, "ProcessDataDisplaySetup",
     RoutePacket<&CCGEngine::ProcessDataDisplaySetup>},
    {CG_PACKET_CLIENTSTATS, 0, false, Line::kQuiet, "ProcessClientStats", RoutePacket<&CCGEngine::ProcessClientStats>},
    {CG_PACKET_DATA_DISPLAY_UPDATE, 0, false, Line::kQuiet, "ProcessDataDisplayUpdate",
     RoutePacket<&CCGEngine::ProcessDataDisplayUpdate>},
    {CG_PACKET_FRAME_REPORT, 0, false, Line::kQuiet, "ProcessFrameReport", RoutePacket<&CCGEngine::ProcessFrameReport>},
    {CG_PACKET_INPUT_HISTORY, 0, false, Line::kQuiet, "ProcessInputHistory",
     RouteTimedPacket<&CCGEngine::ProcessInputHistory>},
    {CG_PACKET_SAVE, 0, false, Line::kQuiet, "ProcessSave", RoutePacket<&CCGEngine::ProcessSave>},
    {CG_PACKET_PAUSE_CONFIRM, 0, false, Line::kQuiet, "ProcessPauseConfirm",
     RoutePacket<&CCGEngine::ProcessPauseConfirm>},
    {CG_PACKET_FRAME_DEBUG_INFO, 0, false, Line::kQuiet, "ProcessFrameDebugInfo",
     RoutePacket<&CCGEngine::ProcessFrameDebugInfo>},
    {CG_PACKET_LOCAL_PLAYER_SLOT, 0, false, Line::kQuiet, "ProcessLocalPlayerSlot",
     RoutePacket<&CCGEngine::ProcessLocalPlayerSlot>},
    {CG_PACKET_SAVE_RESPONSE, 0, false, Line::kQuiet, "ProcessSaveResponse",
     RoutePacket<&CCGEngine::ProcessSaveResponse>},
    {CG_PACKET_RAW_INPUT_SETUP, kCGRawInputSetupSize, true, Line::kQuiet, "ProcessRawInputSetup",
     RoutePacket<&CCGEngine::ProcessRawInputSetup>},
};

}  // namespace

// ---- Connections -------------------------------------------------------------

CConnectionInfo* CCGEngine::FindConnectionInfoLocked(CCGConnection* connection)
{
    // Caller holds m_connectionsLock. Only the address is compared, so a queued command that names
    // a connection already destroyed finds nothing instead of reading freed memory.
    if (!connection)
        return nullptr;
    for (CConnectionInfo& record : m_connections)
        if (record.connection.get() == connection)
            return &record;
    return nullptr;
}

// The record is no longer protected once this returns. The engine thread may keep the pointer,
// since it is the one that erases records; other threads should hold the lock and call
// FindConnectionInfoLocked.
CConnectionInfo* CCGEngine::FindConnectionInfo(CCGConnection* connection)
{
    CCritSectLock lock(m_connectionsLock);
    return FindConnectionInfoLocked(connection);
}

// Never reads through the record, so it can be asked about a pointer whose record may already be
// erased. Caller holds m_connectionsLock.
bool CCGEngine::IsListedLocked(const CConnectionInfo* record) const
{
    for (const CConnectionInfo& listed : m_connections)
        if (&listed == record)
            return true;
    return false;
}

// Each +1 needs its -1 with the same peer type. A type outside the table is logged and skipped
// both when it is added and when it is removed, so the counts of the valid types stay in balance.
void CCGEngine::CountPeerTypeLocked(int peerType, int delta)
{
    if (peerType >= 0 && peerType < kCGPeerTypeCount) {
        m_peerTypeCounts[peerType] += delta;
        return;
    }
    CGLog(CGLOG_ERROR, "Peer type %d is outside range - entity count will be wrong - cannot %s", peerType,
          delta > 0 ? "add" : "remove");
}

size_t CCGEngine::GetConnectionCount()
{
    CCritSectLock lock(m_connectionsLock);
    return m_connections.size();
}

int CCGEngine::GetPeerTypeCount(int peerType)
{
    // The type comes from the caller and indexes an array, so it is checked first; an unknown type
    // simply has no members.
    if (peerType < 0 || peerType >= kCGPeerTypeCount)
        return 0;
    CCritSectLock lock(m_connectionsLock);
    return m_peerTypeCounts[peerType];
}

// The visitor runs under the caller's lock and inside a range loop over the list: it must not
// erase records or do anything that waits for a connection's thread.
void CCGEngine::ForEachRecordLocked(const std::function<void(CConnectionInfo&)>& visit)
{
    for (CConnectionInfo& record : m_connections)
        visit(record);
}

// Gives the record its starting state, puts it in the list and only then hands out its address.
// The handshake fields are reset here whatever the caller had set, so every listed record starts
// with a fresh number of its own and no knowledge of the peer's.
CConnectionInfo* CCGEngine::AddConnectionRecord(CConnectionInfo&& record)
{
    CGLog(CGLOG_IMPORTANT, "CCGEngine : AddConnection");
    CCritSectLock lock(m_connectionsLock);
    const uint32_t now = NowMs();
    // The ping interval starts from now, because AddConnection queues the first ping itself.
    record.lastPingRequestTime = now;
    record.creationTime = now;
    record.myHelloNumber = NewHelloNumber();
    record.peerHelloNumber = 0;
    record.helloCounter = 0;
    // Zero lies far in the past for the millisecond clock, so SendDueHellos normally finds the
    // record due on its next pass.
    record.lastHelloTime = 0;
    record.iRTPPacketWaitCounter = 0;
    record.handshakeDone = 0;
    record.lastInputIndex = 65535;
    record.m_iTCPPackets = m_iTCPPackets.load();
    m_connections.push_back(std::move(record));
    CConnectionInfo* stored = &m_connections.back();
    // Must follow the push_back: the argument is a temporary that has been moved from, and only
    // the list element has the address that lasts until DisconnectConnection clears it.
    if (stored->connection)
        stored->connection->SetEngineRecord(stored);
    ApplyTransmitLimitLocked(*stored);
    // Counted under the provisional type; ProcessReceiveIdPacket moves the count once the peer has
    // said what it is, and DisconnectConnection takes it off again.
    CountPeerTypeLocked(stored->peerType, +1);
    return stored;
}

// Takes ownership of the connection. If the engine is stopping or no RTP session is available, the
// connection is destroyed on return; otherwise it belongs to the listed record.
void CCGEngine::AddConnection(std::unique_ptr<CCGConnection> connection)
{
    if (!connection)
        return;
    if (m_stop.load()) {
        // A listener that outlives the engine's stop: nothing would serve it.
        CGLog(CGLOG_ERROR, "CCGEngine : AddConnection after the engine stopped; connection closed");
        connection->Close();
        return;
    }
    CConnectionInfo prepared;
    prepared.connection = std::move(connection);
    prepared.peerType = 0;
    // Done before the record is listed, so a failure needs no clean-up: the local record goes out
    // of scope and takes the connection with it.
    if (!AssignRTPSession(prepared)) {
        CGLog(CGLOG_ERROR, "No available RTP session for new connection.");
        return;
    }
    CCGConnection* raw = prepared.connection.get();
    // Both callbacks must be in place before Start, as the connection's thread may report a packet
    // or an end of link straight away.
    raw->SetReceiver(this);
    raw->SetStatusSink(this);
    CConnectionInfo* record = AddConnectionRecord(std::move(prepared));

    // Everything that uses the record or the connection happens before the
    // connection's thread starts: once it runs, the peer may end the link and
    // the engine thread erase both at any moment. The greeting waits in the
    // transmit list until the thread sends it.
    CGNetHeader header{CG_PACKET_ID, kCGIdPayloadSize};
    CGIdPayload id{};
    id.peerType = static_cast<int16_t>(m_ownPeerType);
    id.major = kCGEngineVersionMajor;
    id.minor = kCGEngineVersionMinor;
    id.patch = kCGEngineVersionPatch;
    id.style = CG_ID_STYLE_RTP_PORT;
    id.portOrValue = GetLocalRTPPort(raw);
    id.players = 1;
    // The record argument may be null: TransmitPacket finds the record through the connection,
    // which is why AddConnectionRecord has to come first.
    TransmitPacket(nullptr, raw, 2, header, reinterpret_cast<const uint8_t*>(&id));
    CGPingPayload ping;
    BuildPingRequest(&header, &ping);
    TransmitPacket(nullptr, raw, 2, header, reinterpret_cast<const uint8_t*>(&ping));

    CGLog(CGLOG_IMPORTANT, "Address: %s:%s", raw->GetHost().c_str(), raw->GetService().c_str());
    in_addr parsed{};
    const uint32_t address = inet_pton(AF_INET, raw->GetHost().c_str(), &parsed) == 1 ? ntohl(parsed.s_addr) : 0;
    if (address != 0xFFFFFFFFu)
        OnPeerAddress(address, *record);
    raw->Start();
}

// Called from outside the engine thread, so it only posts; OnConnectResult does the work there.
// Running out of memory loses the command but does not change the answer.
bool CCGEngine::ConnectResult(CCGConnection* connection, bool ok)
{
    std::unique_ptr<CCGEngineCmd> command(new (std::nothrow) CCGEngineCmd());
    if (command) {
        command->id = CMD_CONNRESULT;
        command->connection = connection;
        command->argument = ok ? 1 : 0;
        PostCommand(std::move(command));
    }
    return true;  // the engine always wants another attempt
}

// Only posts, because the handler may destroy this connection, which cannot be done from inside
// the connection's own callback. The pointer serves as a key: ProcessEndConnection looks it up
// before using it.
void CCGEngine::ConnectionEnded(CCGConnection* connection)
{
    std::unique_ptr<CCGEngineCmd> command(new (std::nothrow) CCGEngineCmd());
    if (!command)
        return;
    command->id = CMD_CONNEND;
    command->connection = connection;
    PostCommand(std::move(command));
}

// Clearing the time makes the next hello due at once instead of up to a full interval later. This
// happens for failed attempts as well as for successful ones.
int CCGEngine::OnConnectResult(CCGConnection* connection, bool /*ok*/)
{
    CCritSectLock lock(m_connectionsLock);
    if (CConnectionInfo* record = FindConnectionInfoLocked(connection))
        record->lastHelloTime = 0;
    return 1;
}

int CCGEngine::OnVideoPacketSend(intptr_t /*argument*/)
{
    return 1;
}

// Ends a link in one of two ways. A connection that retries keeps its record and loses only its
// coders; any other is removed completely. A connection that is no longer listed is ignored, so a
// second end command for it does nothing.
int CCGEngine::ProcessEndConnection(CCGConnection* connection)
{
    CConnectionInfo* record;
    {
        CCritSectLock lock(m_connectionsLock);
        record = FindConnectionInfoLocked(connection);
        if (!record)
            return 0;
        CGLog(CGLOG_IMPORTANT, "CCGEngine : ProcessEndConnection");
        // The connection is used only after it was found in the list, under the same lock, so it
        // is known to exist.
        if (connection->RetriesAfterDisconnect()) {
            // The record and the connection stay for the next attempt.
            UnlinkConnection(record);
            return 0;
        }
    }
    // The connection's thread has ended (or is ending): the record goes.
    DisconnectConnection(record, true);
    return 0;
}

// Takes the record out of the engine and then destroys its connection. The record is dead
// afterwards, so the caller must not touch it. Pass alreadyClosed as true when the connection has
// ended by itself, which skips Close. Call it without holding m_connectionsLock, or the close at
// the end would wait for a thread that needs that lock.
void CCGEngine::DisconnectConnection(CConnectionInfo* record, bool alreadyClosed)
{
    if (!record)
        return;
    std::unique_ptr<CCGConnection> connection;
    {
        CCritSectLock lock(m_connectionsLock);
        CGLog(CGLOG_IMPORTANT, "CCGEngine::DisconnectConnection() calling UnlinkConnection()");
        // Must come while the record still owns its connection: UnlinkCoder uses that pointer to
        // take the connection out of the coder's receivers.
        UnlinkConnection(record);
        CountPeerTypeLocked(record->peerType, -1);
        // Ownership moves to the local pointer, so erasing the record below does not run the
        // connection's destructor under the lock.
        connection = std::move(record->connection);
        // Clears the back pointer set by AddConnectionRecord before the record it points to
        // disappears.
        if (connection)
            connection->SetEngineRecord(nullptr);
        if (IsListedLocked(record)) {
            CGLog(CGLOG_IMPORTANT, "CCGEngine::DisconnectConnection() erasing connection from list");
            // Matches by address; the record is not read again after this.
            m_connections.remove_if([record](const CConnectionInfo& listed) { return &listed == record; });
        }
    }
    // Outside the lock: closing joins the connection's thread, which may be
    // waiting for it to hand over a packet.
    if (connection && !alreadyClosed) {
        CGLog(CGLOG_IMPORTANT, "CCGEngine::DisconnectConnection() calling Close()");
        connection->Close();
    }
    if (connection) {
        CGLog(CGLOG_IMPORTANT, "CCGEngine::DisconnectConnection() deleting connection");
        connection.reset();
    }
}

// Takes the front record again and again instead of iterating, because each pass erases one and
// would invalidate an iterator. The lock is released before each disconnect so that the
// connection's thread can finish and be joined.
void CCGEngine::DisconnectAll()
{
    while (true) {
        CConnectionInfo* first;
        {
            CCritSectLock lock(m_connectionsLock);
            if (m_connections.empty())
                return;
            first = &m_connections.front();
        }
        DisconnectConnection(first, false);
    }
}

// Releases every coder the connection uses but leaves the record listed. Both callers already hold
// m_connectionsLock and it is taken again here, so the lock has to allow re-entry by the same
// thread.
void CCGEngine::UnlinkConnection(CConnectionInfo* record)
{
    CCritSectLock lock(m_connectionsLock);
    for (std::list<CCoder*>* list : {&record->videoCoders, &record->audioCoders}) {
        // Always works on the front entry, since UnlinkCoder removes entries from this very list
        // and a saved iterator could be left dangling.
        while (!list->empty()) {
            CCoder* coder = list->front();
            CCoderInfo* coderRecord = FindCoderInfo(coder);
            if (coderRecord)
                UnlinkCoder(coderRecord, record);  // removes the entry and releases the coder
            // Whatever UnlinkCoder did, the entry must not stay.
            list->remove(coder);
        }
    }
}

// ---- Receiving ----------------------------------------------------------------

const CGPacketRoute* CCGEngine::FindRoute(uint16_t type) const
{
    // Registered rows are searched first, so a derived engine can replace the handling of a type
    // that the base table also lists.
    if (const CGPacketRoute* own = FindPacketRoute(m_ownRoutes, type))
        return own;
    return FindPacketRoute(kEngineRoutes, type);
}

// Copies the rows, so the caller's span need not outlive the call. A type registered twice keeps
// one row, the later one. The table has no lock here, so register before packets are dispatched.
void CCGEngine::RegisterRoutes(std::span<const CGPacketRoute> rows)
{
    for (const CGPacketRoute& row : rows) {
        auto same = std::find_if(m_ownRoutes.begin(), m_ownRoutes.end(),
                                 [&](const CGPacketRoute& own) { return own.type == row.type; });
        if (same != m_ownRoutes.end())
            *same = row;
        else
            m_ownRoutes.push_back(row);
    }
}

// The entry point for packets from a connection. Ping requests are answered here and now;
// everything else is copied into a command and handled later by ProcessReceivePacket on the engine
// thread, stamped with the time of arrival and not the time of handling.
void CCGEngine::HandleReceivedPacket(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload)
{
    if (header.type == CG_PACKET_PING_REQ) {
        // Answered at once on this thread, so the peer's measurement does not
        // include the engine queue.
        CGPingPayload request;
        if (!ReadWire(payload, header.length, &request)) {
            // Under the packet summary too: a peer that repeats it is counted.
            CGLogLineHold lines(m_packetDrops.ShouldHold(NowMs()));
            LogShortLayout("ReceivePacket: ping request", header.length, kCGPingPayloadSize);
            m_packetDrops.Finish(header.type, GetPacketTypeNameView(static_cast<int16_t>(header.type)), lines, NowMs());
            return;
        }
        osa_timeval32 now{};
        osa_gettimeofday(&now, nullptr);
        CGPingPayload reply{};
        reply.seconds = now.tv_sec;
        reply.microseconds = now.tv_usec;
        reply.milliseconds = NowMs();
        // The start of the request goes back unchanged after our three clock fields. The
        // requester's millisecond value, the third field of its request, thus lands in bytes 20-23
        // of the reply, where ProcessPingReply reads it. The two machines' clocks need not agree,
        // because only the requester's own is used.
        std::memcpy(reply.echo, &request, sizeof(reply.echo));
        std::memcpy(reply.tail, request.tail, sizeof(reply.tail));
        const CGNetHeader replyHeader{CG_PACKET_PING_REPLY, kCGPingPayloadSize};
        // With a null record, TransmitPacket finds it by connection, and still sends when there is
        // none.
        TransmitPacket(nullptr, connection, 2, replyHeader, reinterpret_cast<const uint8_t*>(&reply));
        return;
    }
    QueueReceivedPacket(connection, header, payload, NowMs());
}

namespace {

// A received packet's command without its payload; null when memory ran out.
std::unique_ptr<CCGEngineCmd> MakeReceiveCommand(CCGConnection* connection, const CGNetHeader& header,
                                                 uint32_t receiveTime)
{
    // Allocation failures are turned into a null result that the callers pass on as false, so a
    // lack of memory loses one packet and throws nothing from here.
    std::unique_ptr<CCGEngineCmd> command(new (std::nothrow) CCGEngineCmd());
    if (!command)
        return nullptr;
    command->id = CMD_RECVPACKET;
    command->connection = connection;
    command->receiveTime = receiveTime;
    command->header.reset(new (std::nothrow) CGNetHeader(header));
    if (!command->header) {
        CCGEngineCmd::Release(std::move(command));
        return nullptr;
    }
    return command;
}

}  // namespace

// Copies the header and payload into a command for the engine thread, so the caller's buffer only
// has to live until this returns. False means nothing was queued.
bool CCGEngine::QueueReceivedPacket(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload,
                                    uint32_t receiveTime)
{
    // A length without bytes would make the copy below read from null. A length of 0 is valid and
    // leaves the command's payload null.
    if (header.length > 0 && !payload)
        return false;
    std::unique_ptr<CCGEngineCmd> command = MakeReceiveCommand(connection, header, receiveTime);
    if (!command)
        return false;
    if (header.length > 0) {
        command->payload.reset(new (std::nothrow) uint8_t[header.length]);
        if (!command->payload) {
            CCGEngineCmd::Release(std::move(command));
            return false;
        }
        std::memcpy(command->payload.get(), payload, header.length);
    }
    PostCommand(std::move(command));
    return true;
}

// Wraps DispatchPacket with measurement: it holds back repeated log lines, counts good and bad
// packets, and explains slow handlers. The handler's result is returned untouched.
int CCGEngine::ProcessReceivePacket(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload,
                                    uint32_t receiveTime)
{
    // Also serves as the key for the thread usage reading and for the per-second drop limit, so
    // one clock read covers all three.
    const uint32_t t0 = NowMs();
    // The name is built only when something will print it.
    const bool tracing = CGLogIsLevelEnabled(g_logLevelEngineQueue);
    if (tracing)
        CGLogTopic(g_logLevelEngineQueue, "ProcessReceivePacket: receive time: %8d Starting processing : %s",
                   static_cast<int>(t0 - receiveTime), GetPacketTypeName(static_cast<int16_t>(header.type)).c_str());

    // The thread's usage is a system call: read it at most once per clock
    // millisecond (a flood of small packets paid it on every one and ran at a
    // third of its speed), so a slow packet still has a reading from no
    // earlier than the millisecond it began in to say whether the thread
    // computed, waited or was starved of a core.
    if (!m_threadTimesRead || t0 != m_threadTimesMs) {
        m_threadTimesRead = osa_get_thread_times(&m_threadTimes);
        m_threadTimesMs = t0;
    }
    // The result is dropped on purpose: this clears whatever wait was noted earlier, so that the
    // reading after a slow handler concerns this packet alone.
    TakeLongestLockWait();
    int result = 0;
    {
        // A peer that repeats one bad packet must not flood the log: after
        // the first drop of a kind, more within a second are only counted.
        CGLogLineHold lines(m_packetDrops.ShouldHold(t0));
        result = DispatchPacket(connection, header, payload, receiveTime);
        // The name, the table's own text, is looked up for a drop only.
        const bool dropped = lines.Level() >= CGLOG_WARNING;
        ++(dropped ? m_malformedPackets : m_wellFormedPackets);
        m_packetDrops.Finish(header.type,
                             dropped ? GetPacketTypeNameView(static_cast<int16_t>(header.type)) : std::string_view{},
                             lines, NowMs());
    }

    // Unsigned subtraction stays right when the millisecond clock wraps: a start at 0xFFFFFFF0 and
    // an end at 0x10 give 32.
    const uint32_t elapsed = NowMs() - t0;
    if (tracing)
        CGLogTopic(g_logLevelEngineQueue, "ProcessReceivePacket: Finished processing : %s took %dms",
                   GetPacketTypeName(static_cast<int16_t>(header.type)).c_str(), static_cast<int>(elapsed));
    if (elapsed > kVerySlowHandlerMs)
        CGLog(CGLOG_ERROR, "ProcessReceivePacket: Took too long processing : %s (%dms)",
              GetPacketTypeName(static_cast<int16_t>(header.type)).c_str(), static_cast<int>(elapsed));
    else if (elapsed > kSlowHandlerMs)
        CGLog(CGLOG_WARNING, "ProcessReceivePacket: Took a long time processing : %s (%dms)",
              GetPacketTypeName(static_cast<int16_t>(header.type)).c_str(), static_cast<int>(elapsed));
    if (elapsed > kSlowHandlerMs) {
        // The reading taken for this packet's millisecond is still the last.
        const osa_thread_times& before = m_threadTimes;
        osa_thread_times after;
        // Both readings are needed for the differences below; if either failed, the line is left
        // out and only the slowness itself is reported.
        if (m_threadTimesRead && osa_get_thread_times(&after))
            CGLog(CGLOG_IMPORTANT,
                  "ProcessReceivePacket: in those %dms the engine thread ran %llu ms, waited %llu times (%llu of "
                  "them for a page from disk) and was preempted %llu times",
                  static_cast<int>(elapsed), static_cast<unsigned long long>(after.cpuMs - before.cpuMs),
                  static_cast<unsigned long long>(after.waits - before.waits),
                  static_cast<unsigned long long>(after.diskFaults - before.diskFaults),
                  static_cast<unsigned long long>(after.preemptions - before.preemptions));
        const LockWait lockWait = TakeLongestLockWait();
        if (lockWait.ms > 0)
            CGLog(CGLOG_IMPORTANT, "ProcessReceivePacket: its longest wait for a lock was %u ms, for \"%s\"",
                  lockWait.ms, lockWait.name);
    }
    return result;
}

// Finds the route, checks the payload against it and calls the handler. HandleAvPacket comes in
// here as well, with the media header as the payload. Unknown types and payloads that do not fit
// return 0 and never reach a handler.
int CCGEngine::DispatchPacket(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload,
                              uint32_t receiveTime)
{
    const CGPacketRoute* route = FindRoute(header.type);
    if (!route) {
        CGLog(CGLOG_ERROR, "ProcessReceivePacket: Unknown packet type %d ", static_cast<int>(header.type));
        return 0;
    }
    // Must precede the call: the row's size rule is what protects handlers from a payload that is
    // too short or missing.
    if (!PayloadFitsRoute(*route, header, payload))
        return 0;
    return static_cast<int>(route->handle(*this, CGRoutedPacket{connection, header, payload, receiveTime}));
}

// Records who the peer is. The version is stored first, then RTP is opened if the peer sent a
// port, and the peer type is moved last. The lock is released in between because OpenRTP sends
// packets.
int CCGEngine::ProcessReceiveIdPacket(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload)
{
    CGLog(CGLOG_INFO, "Received ID packet.");
    CGIdPayload id;
    if (!ReadWire(payload, header.length, &id))
        return 0;  // the router has reported it
    CConnectionInfo* record;
    {
        CCritSectLock lock(m_connectionsLock);
        // Looked up by connection, because the link may have ended while this packet waited in the
        // queue.
        record = FindConnectionInfoLocked(connection);
        if (!record)
            return 0;
        record->peerVersionMajor = id.major;
        record->peerVersionMinor = id.minor;
        record->peerVersionPatch = id.patch;
    }
    CGLog(CGLOG_IMPORTANT, "ID from peer version %u.%u.%u", id.major, id.minor, id.patch);

    if (id.style == CG_ID_STYLE_RTP_PORT) {
        // A port is unsigned: read as a signed 16-bit number, ports above 32767 were logged negative.
        CGLog(CGLOG_IMPORTANT, "New-style server. Received RTP port %d.", static_cast<int>(id.portOrValue));
        // Not under the lock: opening RTP sends probe packets. Only the engine
        // thread erases records, so the record outlives the call.
        if (!OpenRTP(*record, id.portOrValue))
            CGLog(CGLOG_ERROR, "ProcessReceiveIdPacket: Could not open RTP connection");
    }

    CCritSectLock lock(m_connectionsLock);
    // The low byte is read as signed: 200 is stored as -56. SendIdPacket writes this style with
    // the other byte 0.
    if (id.style == CG_ID_STYLE_VALUE)
        record->style1Value = static_cast<int8_t>(id.portOrValue & 0xFF);
    // Take the old type off before overwriting it, or there would be no way to know which count to
    // lower. The type comes from the peer unchecked; CountPeerTypeLocked does the range test.
    CountPeerTypeLocked(record->peerType, -1);
    record->peerType = id.peerType;
    CountPeerTypeLocked(record->peerType, +1);
    return 1;
}

// Computes the round trip from the echoed time and the arrival time. Using receiveTime and not the
// current time keeps the wait in the engine queue out of the result: sent at 5000, received at
// 5042 and handled at 5100 still gives 42 ms.
int CCGEngine::ProcessPingReply(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload,
                                uint32_t receiveTime)
{
    CGPingPayload reply;
    if (!ReadWire(payload, header.length, &reply))
        return 0;  // the router has reported it
    // Bytes 20-23: our own millisecond clock when the request went out.
    const int32_t ping = TimeDiffMs(ReadLE32(payload + 20), receiveTime);
    CGLog(CGLOG_INFO, "Ping=%dms", ping);
    CCritSectLock lock(m_connectionsLock);
    CConnectionInfo* record = FindConnectionInfoLocked(connection);
    // An unusable sample or a vanished connection still returns 1, as the packet itself was well
    // formed.
    if (!record || ping < 0 || ping > kMaxRecordedPingMs)
        return 1;
    record->pingWindow.AddSample(ping);
    return 1;
}

int CCGEngine::ProcessInputSetup(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload)
{
    // The size must match exactly, since the copies below always take the full fixed size from the
    // payload.
    if (header.length != kCGInputSetupSize || !payload)
        return 0;
    // A local copy lets OnInputSetup run after the lock is released, so it may take other locks or
    // be slow, and the record may change meanwhile.
    uint8_t copy[kCGInputSetupSize];
    {
        CCritSectLock lock(m_connectionsLock);
        CConnectionInfo* record = FindConnectionInfoLocked(connection);
        if (!record) {
            CGLog(CGLOG_ERROR, "Receive input setup packet, but I can't find the connection");
            return 0;
        }
        std::memcpy(record->inputSetup, payload, kCGInputSetupSize);
        std::memcpy(copy, record->inputSetup, kCGInputSetupSize);
    }
    return OnInputSetup(copy);
}

// Works like ProcessInputSetup, storing the set-up in the record and passing a copy on outside the
// lock, and in addition notices when the peer sends the same bytes again.
int CCGEngine::ProcessRawInputSetup(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload)
{
    if (header.length != kCGRawInputSetupSize || !payload)
        return 0;
    uint8_t copy[kCGRawInputSetupSize];
    bool repeat = false;
    {
        CCritSectLock lock(m_connectionsLock);
        CConnectionInfo* record = FindConnectionInfoLocked(connection);
        if (!record) {
            CGLog(CGLOG_ERROR, "Receive input setup packet, but I can't find the connection");
            return 0;
        }
        // Compared before the copy overwrites the old bytes. The flag keeps the very first set-up
        // from counting as a repeat when it happens to equal the array's initial contents.
        repeat = record->rawInputSetupReceived &&
                 std::memcmp(record->rawInputSetup, payload, kCGRawInputSetupSize) == 0;
        record->rawInputSetupReceived = true;
        std::memcpy(record->rawInputSetup, payload, kCGRawInputSetupSize);
        std::memcpy(copy, record->rawInputSetup, kCGRawInputSetupSize);
    }
    // The input target says so only when the set-up changes: a server that
    // sends the same one again and again is counted in the packet summary.
    if (repeat)
        m_packetDrops.CountRepeat(header.type, "CG_PACKET_RAW_INPUT_SETUP", NowMs());
    // Called for repeats too; only the counting above treats them differently.
    return OnRawInputSetup(copy);
}

// ---- RTP handshake --------------------------------------------------------------

void CCGEngine::SendDueHellos()
{
    const uint32_t now = NowMs();
    // The due records are collected under the lock and served after it is released, because
    // SendHelloRTP calls into the RTP session, which must not happen with an engine lock held.
    std::vector<CConnectionInfo*> due;
    {
        CCritSectLock lock(m_connectionsLock);
        for (CConnectionInfo& record : m_connections) {
            const uint32_t interval = record.peerHelloNumber == 0 ? kHelloIntervalUnknownMs : kHelloIntervalKnownMs;
            // The comparison is strict. With an unknown peer number and a last hello at 1000, 1050
            // is still too early and 1051 is due.
            if (now - record.lastHelloTime > interval)
                due.push_back(&record);
        }
    }
    // Engine thread: the records outlive the sends.
    for (CConnectionInfo* record : due) {
        SendHelloRTP(record);
        CCritSectLock lock(m_connectionsLock);
        // Set even when the send failed, so a session that is not ready is tried again after the
        // normal interval and not on every pass.
        record->lastHelloTime = now;
    }
}

// Tells how long the engine thread may sleep before some record needs a hello. The result never
// exceeds kCommandWaitMs, which is also the answer when there are no connections.
uint32_t CCGEngine::HelloWaitMs()
{
    const uint32_t now = NowMs();
    uint32_t wait = kCommandWaitMs;
    CCritSectLock lock(m_connectionsLock);
    for (const CConnectionInfo& record : m_connections) {
        const uint32_t interval = record.peerHelloNumber == 0 ? kHelloIntervalUnknownMs : kHelloIntervalKnownMs;
        // SendDueHellos sends once more than the interval has passed.
        const uint32_t since = now - record.lastHelloTime;
        // With an interval of 50, 20 ms since the last hello leaves 31, 50 ms leaves 1, and 51 ms
        // leaves 0. The extra 1 matches the strict comparison in SendDueHellos; without it the
        // thread would wake one millisecond early and find nothing due. The test for 0 comes first
        // because the subtraction is unsigned.
        const uint32_t left = since > interval ? 0 : interval + 1 - since;
        wait = std::min(wait, left);
    }
    return wait;
}

// Builds the hello under the lock, sends it without, then takes the lock again to record the
// outcome. The record has to survive the gap, which holds on the engine thread. False means that
// nothing was sent.
bool CCGEngine::SendHelloRTP(CConnectionInfo* record)
{
    uint8_t packet[kCGNetHeaderSize + kCGHelloRTPPayloadSize];
    {
        CCritSectLock lock(m_connectionsLock);
        // Raised before sending so the number goes into the packet; a failed send takes it back
        // below, so the counter reflects hellos that were accepted for sending.
        ++record->helloCounter;
        if (record->helloCounter % 30 == 0)
            CGLog(CGLOG_IMPORTANT, "RTP Handshake : sending : %d me: %d them: %d", record->helloCounter,
                  record->myHelloNumber, record->peerHelloNumber);
        const CGNetHeader header{CG_PACKET_HELLO_RTP, kCGHelloRTPPayloadSize};
        CGHelloRTPPayload hello{};
        hello.peerType = static_cast<int16_t>(m_ownPeerType);
        // Only the low 16 bits travel: hello 65537 is sent as 1. ProcessHelloRTP just logs this
        // number, so the wrap has no effect there.
        hello.helloCounter = static_cast<uint16_t>(record->helloCounter);
        hello.myNumber = record->myHelloNumber;
        // Zero until the peer's first hello has arrived; from then on this echo is what lets the
        // peer complete its side.
        hello.peerNumber = record->peerHelloNumber;
        // Header and payload are joined in one buffer because the RTP send takes a single block.
        std::memcpy(packet, &header, kCGNetHeaderSize);
        std::memcpy(packet + kCGNetHeaderSize, &hello, kCGHelloRTPPayloadSize);
    }
    CRTPSession* session = GetRTPSession(*record);
    const int status = session ? session->SendRTPLocked(packet, sizeof(packet), kRTPEnginePayloadType, false, 0)
                               : kRTPStatusNotActive;
    CCritSectLock lock(m_connectionsLock);
    const bool changed = status != record->lastHelloSendStatus;
    // Any success is stored as 0, so the first failure after it differs from the stored value and
    // is logged again.
    record->lastHelloSendStatus = status < 0 ? status : 0;
    if (status < 0) {
        // Once per change: a TCP-only server would otherwise have this logged
        // at every hello, 20 times a second.
        if (changed)
            CGLog(CGLOG_IMPORTANT, "Could not send handshake because: %d (RTP might not be set up yet)", status);
        --record->helloCounter;
        return false;
    }
    CGLogTopic(g_logLevelRTPTransmit, "RTP Handshake: %s hello #%d: \"I'm %d, you're %d.\"", "Sending",
               record->helloCounter, record->myHelloNumber, record->peerHelloNumber);
    return true;
}

int CCGEngine::ProcessHelloRTP(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload)
{
    CGHelloRTPPayload hello;
    if (!ReadWire(payload, header.length, &hello))
        return 0;  // the router has reported it
    CGLogTopic(g_logLevelRTPReceive, "RTP Handshake: %s hello #%d: \"I'm %d, you're %d.\"", "Received",
               hello.helloCounter, hello.myNumber, hello.peerNumber);
    CCritSectLock lock(m_connectionsLock);
    CConnectionInfo* record = FindConnectionInfoLocked(connection);
    if (!record) {
        CGLog(CGLOG_IMPORTANT, "Unable to find corresponding connection for RTP hello packet.\n");
        return 0;
    }
    // Only the first number is kept. A later hello with a different one does not replace it on
    // this record.
    if (record->peerHelloNumber == 0) {
        CGLog(CGLOG_IMPORTANT, "Peer RTP handshake number received.");
        record->peerHelloNumber = hello.myNumber;
        record->lastHelloTime = 0;  // answer with the peer's number at the next idle step
    }
    // The echo must equal the number made in AddConnectionRecord. It proves that our hellos get
    // through as well as the peer's.
    if (!record->handshakeDone && hello.peerNumber == record->myHelloNumber) {
        record->handshakeDone = 1;
        CGLog(CGLOG_IMPORTANT, "RTP handshake successful from my side.");
    }
    return 1;
}

// ---- Sending ------------------------------------------------------------------------

void CCGEngine::BuildPingRequest(CGNetHeader* header, CGPingPayload* payload)
{
    osa_timeval32 now{};
    osa_gettimeofday(&now, nullptr);
    *header = CGNetHeader{CG_PACKET_PING_REQ, kCGPingPayloadSize};
    // Cleared first so that the bytes not filled in below go out as zeros and not as leftover
    // stack contents.
    std::memset(payload, 0, sizeof(*payload));
    payload->seconds = now.tv_sec;
    payload->microseconds = now.tv_usec;
    // The one field that comes back to matter: ProcessPingReply subtracts it from the arrival
    // time. The other two are wall-clock time.
    payload->milliseconds = NowMs();
}

bool CCGEngine::TransmitPacket(CConnectionInfo* record, CCGConnection* connection, int priority,
                               const CGNetHeader& header, const uint8_t* payload)
{
    // The lock keeps the record and its connection from being erased while
    // the packet is appended to the connection's list (which takes only the
    // connection's own transmit lock and never blocks on the network).
    CCritSectLock lock(m_connectionsLock);
    // The record is looked for by address before it is read, because a caller on another thread
    // may hold one that has been erased.
    if (record && !IsListedLocked(record)) {
        CGLog(CGLOG_ERROR, "TransmitPacket: the connection record is no longer listed; packet type %d dropped",
              static_cast<int>(header.type));
        return false;
    }
    // Finding no record is no error: a connection outside the list still sends, only without byte
    // counting or a ping.
    if (!record)
        record = FindConnectionInfoLocked(connection);
    if (!connection && record)
        connection = record->connection.get();
    if (!connection)
        return false;

    if (record) {
        const int64_t length = header.length;
        // The length is signed 64-bit so that one above the budget goes negative instead of
        // wrapping. At 1368 bytes 46 remain and a ping may go along; at 1369 it waits. Ping
        // requests are excluded so that one never carries another. IsPingDue is asked last, only
        // when a ping could really be sent.
        if (kPingPiggybackBudget - length >= kPingPiggybackRoom && header.type != CG_PACKET_PING_REQ &&
            record->IsPingDue(NowMs())) {
            CGNetHeader pingHeader;
            CGPingPayload ping;
            BuildPingRequest(&pingHeader, &ping);
            // Counts both payloads and both headers. The bytes are added when the packets are
            // queued, before the network has taken them.
            record->sentCounter.AddBytes(static_cast<uint32_t>(kCGPingPayloadSize + length + 2 * kCGNetHeaderSize));
            const CGPacketRef packets[2] = {{&pingHeader, reinterpret_cast<const uint8_t*>(&ping)}, {&header, payload}};
            // Handed over in one call, so the ping and the packet stay together and no other
            // thread's packet gets between them.
            return connection->TransmitPackets(priority, packets, 2);
        }
        record->sentCounter.AddBytes(static_cast<uint32_t>(length + kCGNetHeaderSize));
    }
    return connection->TransmitPacket(priority, header, payload);
}

// Prefers RTP and falls back to the TCP connection when RTP is not usable, memory is short or the
// send fails. True means that one of the two accepted the packet. The payload pointer is required
// even for a length of 0.
bool CCGEngine::TransmitPacketOnRTPIfPossible(CConnectionInfo* record, CRTPSession* session, int priority,
                                              const CGNetHeader* header, const uint8_t* payload)
{
    if (!header || !payload || !record)
        return false;
    // The decision's inputs are copied under the lock, since the RTP send has to happen without
    // it. They also feed the fallback log line, which then shows the values that were really used.
    bool useRTP;
    bool handshake;
    int32_t waitCounter;
    const int32_t tcpPackets = m_iTCPPackets.load();
    {
        CCritSectLock lock(m_connectionsLock);
        if (!IsListedLocked(record))
            return false;
        handshake = record->handshakeDone != 0;
        waitCounter = record->iRTPPacketWaitCounter;
        useRTP = session && IsRtpUsable(waitCounter, tcpPackets, handshake);
    }
    if (useRTP) {
        const size_t size = kCGNetHeaderSize + static_cast<size_t>(header->length);
        std::unique_ptr<uint8_t[]> packet(new (std::nothrow) uint8_t[size]);
        if (packet) {
            std::memcpy(packet.get(), header, kCGNetHeaderSize);
            std::memcpy(packet.get() + kCGNetHeaderSize, payload, header->length);
            CGLogTopic(g_logLevelRTPTransmit, "TransmitPacketOnRTPIfPossible() attempting RTP send");
            // The one path to the RTP library; no engine lock is held here.
            const int status = session->SendRTPLocked(packet.get(), size, kRTPEnginePayloadType, false, 0);
            // Return here, or the packet would go out a second time over TCP.
            if (status >= 0)
                return true;
            CGLog(CGLOG_ERROR, "%s", RTPErrorText(status));
        }
    }
    CGLogTopic(g_logLevelRTPTransmit,
               "TransmitPacketOnRTPIfPossible() TCP fallback: iRTPPacketWaitCounter=%d, m_iTCPPackets=%d, have "
               "handshake=%c",
               waitCounter, tcpPackets, handshake ? 'Y' : 'N');
    CCritSectLock lock(m_connectionsLock);
    // The lock was released for the RTP attempt, so the record may have been erased since the
    // first check and must be found in the list again before it is used.
    if (!IsListedLocked(record) || !record->connection)
        return false;
    return record->connection->TransmitPacket(priority, *header, payload);
}

// Sends our identity with one of two meanings in the shared field: -1 asks for the local RTP port,
// anything else sends the low byte of the value. 300 therefore goes out as 44. The receiving side
// tells the two apart by the style.
bool CCGEngine::SendIdPacket(CCGConnection* connection, int value, uint8_t players)
{
    const CGNetHeader header{CG_PACKET_ID, kCGIdPayloadSize};
    CGIdPayload id{};
    id.peerType = static_cast<int16_t>(m_ownPeerType);
    id.major = kCGEngineVersionMajor;
    id.minor = kCGEngineVersionMinor;
    id.patch = kCGEngineVersionPatch;
    if (value == -1) {
        id.style = CG_ID_STYLE_RTP_PORT;
        id.portOrValue = GetLocalRTPPort(connection);
    } else {
        id.style = CG_ID_STYLE_VALUE;
        id.portOrValue = static_cast<uint8_t>(value & 0xFF);  // byte 7 stays 0
    }
    id.players = players;
    return TransmitPacket(nullptr, connection, 2, header, reinterpret_cast<const uint8_t*>(&id));
}

// Sends a ping by itself, whether or not one is due; TransmitPacket leaves ping requests alone, so
// no second one is added.
bool CCGEngine::SendPingRequest(CCGConnection* connection)
{
    CGNetHeader header;
    CGPingPayload ping;
    BuildPingRequest(&header, &ping);
    return TransmitPacket(nullptr, connection, 2, header, reinterpret_cast<const uint8_t*>(&ping));
}

// ---- Handlers whose work belongs to the derived engine ----------------------------------

int CCGEngine::ProcessVideoSetup(CCGConnection*, const CGNetHeader&, const uint8_t*)
{
    // Reached only when the engine in use has not supplied its own handler. Because this logs an
    // error, ProcessReceivePacket also counts the packet as malformed; the handlers further down
    // that return quietly do not have that effect.
    CGLog(CGLOG_ERROR, "Attempt to process received video setup packet on device that isn't a video frame processor");
    return 0;
}

int CCGEngine::ProcessVideo(CCGConnection*, const CGNetHeader&, const uint8_t*, const uint8_t*, uint32_t, uint32_t)
{
    CGLog(CGLOG_ERROR, "Attempt to process received video packet on device that isn't a video frame processor");
    return 0;
}

int CCGEngine::ProcessAudioSetup(CCGConnection*, const CGNetHeader&, const uint8_t*)
{
    CGLog(CGLOG_ERROR, "Attempt to process received audio setup packet on device that isn't an audio processor");
    return 0;
}

int CCGEngine::ProcessAudio(CCGConnection*, const CGNetHeader&, const uint8_t*, const uint8_t*, uint32_t, uint32_t)
{
    CGLog(CGLOG_ERROR, "Attempt to process received audio packet on device that isn't an audio processor");
    return 0;
}

// Returns -1 where the routed handlers above return 0, so a caller that hands packets in directly
// can tell a refusal from an ordinary result.
int CCGEngine::AddReceivedVideoPacket(CCGConnection*, const CGNetHeader&, const uint8_t*, const uint8_t*, uint32_t,
                                      uint32_t)
{
    CGLog(CGLOG_ERROR,
          "AddReceivedVideoPacket: Engine component that shouldn't receive video packets received a video packet");
    return -1;
}

int CCGEngine::AddReceivedAudioPacket(CCGConnection*, const CGNetHeader&, const uint8_t*, const uint8_t*, uint32_t,
                                      uint32_t)
{
    CGLog(CGLOG_ERROR,
          "AddReceivedAudioPacket: Engine component that shouldn't receive audio packets received an audio packet");
    return -1;
}

// The media packet now being dispatched on this thread, or null. Being thread-local, it needs no
// lock, and one thread never sees another's packet.
thread_local CGAvPacket* CCGEngine::s_handledAv = nullptr;

// Unpacks the media packet into the longer parameter lists. Every type other than video goes to
// the audio side, so callers must pass only these two. The packet is not moved from here, so its
// bytes are valid only while the call lasts.
int CCGEngine::AddReceivedAvPacket(CCGConnection* connection, CGAvPacket&& packet)
{
    if (packet.header.type == CG_PACKET_VIDEO)
        return AddReceivedVideoPacket(connection, packet.header, packet.avHeader, packet.data, packet.dataLength,
                                      packet.receiveTime);
    return AddReceivedAudioPacket(connection, packet.header, packet.avHeader, packet.data, packet.dataLength,
                                  packet.receiveTime);
}

// Sends a whole media packet through the ordinary routing and publishes it in s_handledAv
// meanwhile, so that the handler, which only receives pointers, can get at the packet itself
// through HandledAvPacket.
int CCGEngine::HandleAvPacket(CCGConnection* connection, CGAvPacket& packet)
{
    CGAvPacket* const outer = s_handledAv;
    s_handledAv = &packet;
    const int result = DispatchPacket(connection, packet.header, packet.avHeader, packet.receiveTime);
    // Puts back the previous value and not null, so a nested call leaves the outer packet visible
    // to the handler that is still running.
    s_handledAv = outer;
    return result;
}

// Answers only for the packet being handled, recognised by the address of its media header. A
// handler that was called with plain bytes gets null and has to treat them as borrowed.
CGAvPacket* CCGEngine::HandledAvPacket(const uint8_t* avHeader)
{
    return s_handledAv && avHeader && s_handledAv->avHeader == avHeader ? s_handledAv : nullptr;
}

// The media counterpart of QueueReceivedPacket: the packet travels in the command's av member and
// its payload stays null. Bytes that the packet owns are moved, not copied. False means nothing
// was queued.
bool CCGEngine::QueueAvPacket(CCGConnection* connection, CGAvPacket&& packet)
{
    // The media header and the data must add up to the header's length: with a length of 1000 and
    // a 16-byte media header, dataLength has to be 984. The first comparison comes before the
    // subtraction because unsigned values would wrap.
    if (!packet.avHeader || packet.header.length < packet.av.bytes ||
        packet.header.length - packet.av.bytes != packet.dataLength || (packet.dataLength > 0 && !packet.data))
        return false;
    // Allocated before the packet is touched, so after a failure here the caller still has it
    // intact.
    std::unique_ptr<CCGEngineCmd> command = MakeReceiveCommand(connection, packet.header, packet.receiveTime);
    if (!command)
        return false;
    if (!packet.OwnsBytes()) {
        // Views of a caller's bytes cannot outlive the call: keep a copy.
        packet = CopyAvPacket(packet.header, packet.av, packet.avHeader, packet.data, packet.dataLength,
                              packet.receiveTime);
    }
    command->av = std::move(packet);
    PostCommand(std::move(command));
    return true;
}

// Puts the packet in the engine queue like any other. It returns 1 whether or not the queueing
// worked, so the result does not tell if the packet was lost.
int CCGEngine::AddReceivedHelloPacket(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload)
{
    QueueReceivedPacket(connection, header, payload, NowMs());
    return 1;
}

int CCGEngine::AddReceivedDataDisplayPacket(CCGConnection* connection, const CGNetHeader& header,
                                            const uint8_t* payload)
{
    QueueReceivedPacket(connection, header, payload, NowMs());
    return 1;
}

int CCGEngine::AddReceivedFrameDebugPacket(CCGConnection* connection, const CGNetHeader& header,
                                           const uint8_t* payload)
{
    QueueReceivedPacket(connection, header, payload, NowMs());
    return 1;
}

int CCGEngine::ProcessClientStats(CCGConnection*, const CGNetHeader&, const uint8_t*) { return 0; }
// This and the following quiet defaults accept the packet and do nothing with it. They log
// nothing, so a peer that sends a type this engine has no use for does not fill the log or the
// drop count.
int CCGEngine::ProcessInput(CCGConnection*, const CGNetHeader&, const uint8_t*, uint32_t) { return 1; }
int CCGEngine::ProcessInputHistory(CCGConnection*, const CGNetHeader&, const uint8_t*, uint32_t) { return 1; }
int CCGEngine::ProcessPauseControl(CCGConnection*, const CGNetHeader&, const uint8_t*) { return 1; }
int CCGEngine::ProcessDataDisplaySetup(CCGConnection*, const CGNetHeader&, const uint8_t*) { return 1; }
int CCGEngine::ProcessDataDisplayUpdate(CCGConnection*, const CGNetHeader&, const uint8_t*) { return 1; }
int CCGEngine::ProcessSave(CCGConnection*, const CGNetHeader&, const uint8_t*) { return 1; }
int CCGEngine::ProcessPauseConfirm(CCGConnection*, const CGNetHeader&, const uint8_t*) { return 1; }
int CCGEngine::ProcessGameEvent(CCGConnection*, const CGNetHeader&, const uint8_t*) { return 1; }
int CCGEngine::ProcessLocalPlayerSlot(CCGConnection*, const CGNetHeader&, const uint8_t*) { return 1; }
int CCGEngine::ProcessSaveResponse(CCGConnection*, const CGNetHeader&, const uint8_t*) { return 1; }
int CCGEngine::ProcessFrameDebugInfo(CCGConnection*, const CGNetHeader&, const uint8_t*) { return 1; }
int CCGEngine::ProcessFrameReport(CCGConnection*, const CGNetHeader&, const uint8_t*) { return 1; }
int CCGEngine::OnVideoStalled() { return 0; }
int CCGEngine::OnVideoFlush(int) { return 0; }
// Accepting by default lets an engine without RTP take connections; a false return makes
// AddConnection discard the new one.
bool CCGEngine::AssignRTPSession(CConnectionInfo&) { return true; }
// False makes ProcessReceiveIdPacket log that RTP could not be opened; the rest of the ID packet
// is still processed.
bool CCGEngine::OpenRTP(CConnectionInfo&, uint16_t) { return false; }
int CCGEngine::OnInputSetup(const uint8_t*) { return 1; }
int CCGEngine::OnRawInputSetup(const uint8_t*) { return 1; }
void CCGEngine::OnDecodedAudio(CCoderInfo&, CAudioBuffer&) {}

// Gives code outside the class hierarchy one way in to the OnDecodedAudio hook. The buffer is
// passed by reference, so the hook may change the caller's samples.
void CCGEngine::SubmitDecodedAudio(CCoderInfo& coder, CAudioBuffer& buffer)
{
    OnDecodedAudio(coder, buffer);
}
