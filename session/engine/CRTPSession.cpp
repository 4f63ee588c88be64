/*
 * Carries engine packets over one RTP session in both directions. A receive turn starts in
 * PollOnce, which reads the sockets and empties the library's queues into a local list under
 * m_sessionLock; DispatchPackets then gives each packet to ProcessRTPPacket, which checks it and
 * calls the handler for its type. InjectDatagram enters the same path without a socket. The base
 * class forwards hello packets to the owner and only logs an error for the other types, so a
 * derived session overrides the ones it expects. m_stop is set once and never cleared, so a
 * stopped session cannot run its thread again.
 */
#include "session/engine/CRTPSession.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/log/CGLog.h"
#include "core/os/osa_system.h"
#include "core/os/osa_time.h"
#include "session/engine/CCGEngine.h"
#include "session/net/CGAvHeader.h"
#include "session/net/CGAvPacket.h"
#include "session/rtp/RTPSession.h"

namespace {

// The RTP-layer packet being dispatched on this thread, whose bytes its media
// handler may take (DispatchPackets drops it right after).
thread_local rtp::RTPPacket* t_takeable = nullptr;

// Line numbers of the receive loop's error reports.
constexpr int kLinePoll = 329;
constexpr int kLineBeginDataAccess = 333;
// An engine packet type fits one byte on the RTP path; anything above is noise.
constexpr uint16_t kMaxRTPPacketType = 255;
// The RTP thread wakes for a readable socket or WakeThread; this bounds its
// wait only as a fallback (a socket closed and reopened under it, a lost
// wake-up), short enough that such a case costs no more than the old 1 ms
// polling did.
constexpr int kSafetyWaitMs = 2;

}  // namespace

const char* RTPErrorText(int status)
{
    // This status belongs to the class and not to the library, so it is answered here before the
    // library is asked for its text.
    if (status == kRTPStatusNotActive)
        return "The RTP session is not active";
    return rtp::GetErrorString(status);
}

bool CheckRTPError(int status, int line)
{
    // Only 0 is success; a positive status counts as an error just as a negative one does.
    if (status == 0)
        return false;
    if (status == rtp::ERR_RTP_SESSION_NOTCREATED)
        return true;
    CGLog(CGLOG_ERROR, "%s at line %d\n", RTPErrorText(status), line);
    return true;
}

CRTPSession::CRTPSession(OSATimeProvider* clock) : m_library(std::make_unique<rtp::RTPSession>()), m_clock(clock)
{
    // Non-blocking, so neither the write in WakeThread nor the read in WaitForTraffic can stall
    // its thread. If eventfd fails the descriptor is -1: WakeThread then does nothing, and the
    // thread notices changes through socket traffic or the kSafetyWaitMs time-out.
    m_wakeEvent = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_library->SetClock(clock);
    m_lastKeepAliveTime = NowMs();
    // The line keeps the name of the library whose interface the layer follows.
    CGLog(CGLOG_IMPORTANT, "Using jrtplib version %s", rtp::GetVersionText());
}

CRTPSession::~CRTPSession()
{
    // A derived session stops the thread in its own destructor: the thread
    // calls its overrides. One still running here is stopped all the same.
    if (m_thread.IsRunning())
        CGLog(CGLOG_ERROR, "CRTPSession: destroyed with RTPThread running; call StopThread() first");
    // A session whose thread never ran still has m_stop clear, so it also goes through StopThread
    // and has its owner detached. One that was stopped properly skips this.
    if (m_thread.IsRunning() || !m_stop.load())
        StopThread();
    {
        CCritSectLock lock(m_sessionLock);
        m_library->Destroy();
    }
    // Closed only after the thread has been stopped, because WaitForTraffic polls and reads this
    // descriptor.
    if (m_wakeEvent >= 0)
        ::close(m_wakeEvent);
}

uint32_t CRTPSession::NowMs() const
{
    // Cut to 32 bits, so the value wraps to 0 after about 49.7 days. Compare two times by unsigned
    // subtraction rather than by size.
    return static_cast<uint32_t>(m_clock ? m_clock->GetTimeMs() : osa_get_monotonic_ms());
}

bool CRTPSession::IsActive()
{
    CCritSectLock lock(m_sessionLock);
    return m_library->IsActive();
}

// Clearing the flags also re-arms RaiseFlag: the next packet of a kind is reported as the first
// one again.
void CRTPSession::ResetReceiveFlags()
{
    m_dataReceived.exchange(0);
    m_mediaReceived.exchange(0);
}

// ---- Thread ------------------------------------------------------------------------

bool CRTPSession::StartThread()
{
    if (m_stop.load())
        return false;  // a session runs its thread once
    // Set before the thread starts, so that even its first packet is queued to the engine and not
    // handled on the RTP thread.
    m_queueToEngine.store(true);
    const bool started = m_thread.Start(&CRTPSession::ThreadEntry, this, "RTPThread");
    if (started)
        m_thread.SetPriority(0);
    return started;
}

void CRTPSession::StopThread()
{
    // The flag goes up before the wake-up below; in the other order the thread could wake, find
    // nothing to stop for and go back to waiting.
    m_stop.exchange(true);
    {
        // A handler forwarding a packet holds this lock, so the owner is cleared only once that
        // call is over. Handlers that run later find a null owner and return.
        CCritSectLock lock(m_ownerLock);
        m_owner = nullptr;
    }
    WakeThread();
    if (m_thread.IsRunning())
        m_thread.Terminate();
    m_thread.Close();
}

void CRTPSession::WakeThread()
{
    if (m_wakeEvent < 0)
        return;
    const uint64_t one = 1;
    // EAGAIN means the counter is already non-zero: the thread wakes anyway.
    [[maybe_unused]] const ssize_t written = ::write(m_wakeEvent, &one, sizeof(one));
}

void* CRTPSession::ThreadEntry(void* argument)
{
    static_cast<CRTPSession*>(argument)->ThreadProc();
    return nullptr;
}

void CRTPSession::ThreadProc()
{
    CGLogSetThreadName("RTPThread");
    CGLog(CGLOG_IMPORTANT, "RTPThread: Start");
    // The stop flag is looked at once a turn, and PollOnce runs whatever ended the wait: traffic,
    // a wake-up or the time-out.
    while (!m_stop.load()) {
        WaitForTraffic();
        PollOnce();
        ThreadFreezePoint();
    }
    CGLog(CGLOG_IMPORTANT, "RTPThread: End");
}

void CRTPSession::WaitForTraffic()
{
    // Room for the wake-up descriptor, the RTP socket and the RTCP socket. With the session closed
    // only the first is filled in, so the wait then ends by a wake-up or by the time-out.
    pollfd waits[3];
    nfds_t count = 0;
    if (m_wakeEvent >= 0)
        waits[count++] = pollfd{m_wakeEvent, POLLIN, 0};
    {
        // Read under the lock; waited on without it. A session closed during
        // the wait shows as an invalid or readable descriptor, and the next
        // turn looks again.
        CCritSectLock lock(m_sessionLock);
        if (m_library->IsActive()) {
            for (const int fd : {m_library->GetRTPSocket(), m_library->GetRTCPSocket()}) {
                if (fd >= 0)
                    waits[count++] = pollfd{fd, POLLIN, 0};
            }
        }
    }
    // Which socket is readable is never looked at, because PollOnce lets the library read them
    // all.
    const int ready = ::poll(waits, count, kSafetyWaitMs);
    // EINTR is treated as an ordinary wake-up and falls through to a normal turn.
    if (ready < 0 && errno != EINTR) {
        osa_sleep(1);  // never spin on a failing wait
        return;
    }
    // Slot 0 is the wake-up descriptor only when that descriptor exists; otherwise a socket may
    // sit there, hence the test on m_wakeEvent. The read sets the eventfd counter back to 0, so
    // three wake-ups before it cost one turn. Left unread, the descriptor would stay readable and
    // poll would return at once every time.
    if (ready > 0 && m_wakeEvent >= 0 && (waits[0].revents & POLLIN)) {
        uint64_t value = 0;
        [[maybe_unused]] const ssize_t got = ::read(m_wakeEvent, &value, sizeof(value));
    }
}

void CRTPSession::PollOnce()
{
    TakenPackets packets;
    {
        CCritSectLock lock(m_sessionLock);
        // Looked at again because the session may have been closed between the wait and this lock.
        if (!m_library->IsActive())
            return;
        // A failed poll is logged but does not end the turn: packets already queued in the library
        // are still taken below.
        const int pollStatus = m_library->Poll();
        if (pollStatus != rtp::ERR_RTP_SESSION_NOTCREATED)
            CheckRTPError(pollStatus, kLinePoll);
        CGLog(CGLOG_TRACE, "Processing RTP Thread");
        TakePacketsLocked(packets);
    }
    DispatchPackets(packets);
    CGLog(CGLOG_TRACE, "RTP Thread Processed");
}

void CRTPSession::TakePacketsLocked(TakenPackets& out)
{
    // A successful BeginDataAccess must be paired with EndDataAccess. The early return below skips
    // it because access was never granted, while a loop cut short by m_stop still reaches it.
    const int status = m_library->BeginDataAccess();
    if (status != 0) {
        if (status != rtp::ERR_RTP_SESSION_NOTCREATED)
            CGLog(CGLOG_ERROR, "%s at line %d\n", RTPErrorText(status), kLineBeginDataAccess);
        return;
    }
    out.reserve(m_library->GetQueuedPacketCount());
    if (m_library->GotoFirstSourceWithData()) {
        // One source's queue is emptied before the next is visited, so the list is grouped by
        // source and not by arrival across sources. The stop flag is looked at between sources,
        // not between packets.
        do {
            const uint32_t ssrc = m_library->GetCurrentSourceSSRC();
            while (std::unique_ptr<rtp::RTPPacket> packet = m_library->GetNextPacket())
                out.push_back(TakenPacket{ssrc, std::move(packet)});
        } while (!m_stop.load() && m_library->GotoNextSourceWithData());
    }
    m_library->EndDataAccess();
}

// The session lock is taken only when handling inline, which the analysis
// cannot follow.
void CRTPSession::DispatchPackets(TakenPackets& packets) NO_THREAD_SAFETY_ANALYSIS
{
    // Returning here also spares an idle inline turn the session lock.
    if (packets.empty())
        return;
    // Handled inline, the owner may send or report frames from inside the
    // handler (taking this lock under "CRTPOwner"): the lock is taken first,
    // as before, so the order stays "CRTPSession" then "CRTPOwner".
    const bool inlineHandling = !QueueToEngine();
    if (inlineHandling)
        m_sessionLock.Enter();
    for (TakenPacket& taken : packets) {
        // After a stop the remaining packets are not handled; they are freed with the caller's
        // list.
        if (m_stop.load())
            break;
        // The packet is dropped after this call: a media handler may take its bytes.
        t_takeable = taken.packet.get();
        ProcessRTPPacket(taken.ssrc, *taken.packet);
        // Cleared after each packet, so that a later direct call of ProcessRTPPacket on this
        // thread cannot match a stale pointer.
        t_takeable = nullptr;
    }
    if (inlineHandling)
        m_sessionLock.Leave();
}

int CRTPSession::InjectDatagram(const uint8_t* data, size_t length, uint32_t fromIp, uint16_t fromPort)
{
    TakenPackets packets;
    int status;
    {
        CCritSectLock lock(m_sessionLock);
        status = m_library->ProcessDatagram(data, length, rtp::RTPIPv4Address(fromIp, fromPort), false);
        // Takes everything waiting whatever the status, so packets queued earlier are handed on
        // even when this datagram was refused.
        TakePacketsLocked(packets);
    }
    DispatchPackets(packets);
    return status;
}

// ---- Sending ------------------------------------------------------------------------

int CRTPSession::SendRTP(const void* data, size_t length, uint8_t payloadType, bool marker,
                         uint32_t timestampIncrement)
{
    if (!m_library->IsActive())
        return kRTPStatusNotActive;
    m_library->BeginDataAccess();
    CGLogTopic(g_logLevelRTPTransmit, "Sending RTP packet: %zu bytes", length);
    CGLogHexDump(g_logLevelRTPTransmit, static_cast<const uint8_t*>(data), static_cast<unsigned>(length));
    // Counts the RTP header along with the payload, and does so before the outcome of the send is
    // known.
    m_sentCounter.AddBytes(static_cast<uint32_t>(length + rtp::kRTPHeaderSize));
    const int status = m_library->SendPacket(data, length, payloadType, marker, timestampIncrement);
    m_library->EndDataAccess();
    return status;
}

int CRTPSession::SendRTPLocked(const void* data, size_t length, uint8_t payloadType, bool marker,
                               uint32_t timestampIncrement)
{
    CCritSectLock lock(m_sessionLock);
    return SendRTP(data, length, payloadType, marker, timestampIncrement);
}

// ---- Receiving ----------------------------------------------------------------------

void CRTPSession::ProcessRTPPacket(uint32_t /*sourceSSRC*/, const rtp::RTPPacket& packet)
{
    // Counted before any check, so packets dropped below still show in the received rate.
    m_receivedCounter.AddBytes(static_cast<uint32_t>(packet.GetPacketLength()));
    CGLogTopic(g_logLevelRTPReceive, "Processing RTP packet %d time %u\n", packet.GetSequenceNumber(),
               packet.GetTimestamp());

    const uint8_t* payload = packet.GetPayloadData();
    const size_t length = packet.GetPayloadLength();
    if (length <= kCGNetHeaderSize - 1) {
        CGLog(CGLOG_WARNING, "Received RTP packet too small for CGNetHeader");
        return;
    }
    CGNetHeader header;
    // Copied out because the payload may start at an address that is not aligned for the
    // structure.
    std::memcpy(&header, payload, kCGNetHeaderSize);
    if (header.type > kMaxRTPPacketType) {
        CGLog(CGLOG_WARNING, "Received RTP packet with invalid packet type (%d)", static_cast<int>(header.type));
        return;
    }
    const size_t available = length - kCGNetHeaderSize;
    // Only a shortfall is refused. With 20 bytes behind the header, a declared length of 24 is
    // dropped, while 12 passes and the last 8 bytes are ignored.
    if (header.length > available) {
        CGLog(CGLOG_WARNING, "Received RTP packet too small for the reported data (%zu+%zu<%d)", available,
              static_cast<size_t>(kCGNetHeaderSize), static_cast<int>(header.length));
        return;
    }
    const uint8_t* body = payload + kCGNetHeaderSize;
    const uint32_t receiveTime = packet.GetReceiveTime();

    if (header.type == CG_PACKET_VIDEO || header.type == CG_PACKET_AUDIO) {
        CGAvHeader av;
        // On failure av.bytes tells which form of the AV header did not fit, and with it which of
        // the two warnings applies.
        if (!ParseAvHeader(body, length - kCGNetHeaderSize, &av)) {
            if (av.bytes == kCGAvShortHeaderBytes)
                CGLog(CGLOG_WARNING, "Received RTP packet too small for AV Header Type (%d), Size (%zu)",
                      static_cast<int>(header.type), length);
            else
                CGLog(CGLOG_WARNING, "Received RTP packet too small for AV Header Type (%d), Size (%zu/%zu)",
                      static_cast<int>(header.type), length, static_cast<size_t>(av.bytes));
            return;
        }
        // ParseAvHeader judged the bytes present, not the declared length. With 20 bytes present,
        // a declared length of 4 and an 8-byte AV header it succeeds, yet 4 - 8 would wrap to
        // 4294967292 as the data length.
        const size_t avBytes = av.bytes;
        // The declared length must cover the AV header too, or the data
        // length below would run backwards.
        if (header.length < avBytes) {
            CGLog(CGLOG_WARNING, "Received RTP packet too small for AV Header Type (%d), Size (%zu/%zu)",
                  static_cast<int>(header.type), static_cast<size_t>(header.length), avBytes);
            return;
        }
        const uint32_t dataLength = header.length - static_cast<uint32_t>(avBytes);
        CGAvPacket value;
        // The packet arrives as a const reference, so its bytes may be taken only when
        // DispatchPackets has marked this very object as about to be dropped. For any other caller
        // the data is copied and the packet stays intact.
        if (t_takeable == &packet) {
            // The datagram's own bytes travel on; body still points into them.
            rtp::RTPPacket* const owned = t_takeable;
            t_takeable = nullptr;
            value.header = header;
            value.av = av;
            // The header, lengths and receive time were read before this point; do not read the
            // packet again once its bytes are gone.
            value.buffer = owned->TakeBytes();
            value.avHeader = body;
            value.data = dataLength > 0 ? body + avBytes : nullptr;
            value.dataLength = dataLength;
            value.receiveTime = receiveTime;
        } else {
            value = CopyAvPacket(header, av, body, body + avBytes, dataLength, receiveTime);
        }
        if (header.type == CG_PACKET_VIDEO)
            OnVideoPacket(std::move(value));
        else
            OnAudioPacket(std::move(value));
    } else {
        // The body holds header.length bytes, which may be none. Nothing here compares that with
        // the layout of the type, so a handler must check the length before it reads.
        switch (header.type) {
        case CG_PACKET_INPUT: OnInput(header, body, receiveTime); break;
        case CG_PACKET_HELLO_RTP: OnHello(header, body); break;
        case CG_PACKET_DATA_DISPLAY_UPDATE: OnDataDisplayUpdate(header, body); break;
        case CG_PACKET_FRAME_REPORT: OnFrameReport(header, body); break;
        case CG_PACKET_INPUT_HISTORY: OnInputHistory(header, body, receiveTime); break;
        case CG_PACKET_FRAME_DEBUG_INFO: OnFrameDebugInfo(header, body); break;
        default:
            CGLog(CGLOG_WARNING, "Unexpected packet type: %d", static_cast<int>(header.type));
            break;
        }
    }
    CGLog(CGLOG_TRACE, "RTP packet processed");
}

void CRTPSession::OnHello(const CGNetHeader& header, const uint8_t* payload)
{
    CCritSectLock lock(m_ownerLock);
    if (!m_owner)
        return;
    CGLogTopic(g_logLevelRTPReceive, "ProcessRTPPacket : Received CG_PACKET_HELLO_RTP");
    if (RaiseFlag(m_dataReceived))
        CGLog(CGLOG_IMPORTANT, "RTP : Received first CG_PACKET_HELLO_RTP");
    // With the thread running the hello is queued for the engine thread; inline it is dispatched
    // at once, with the current time as its receive time.
    if (QueueToEngine())
        m_owner->AddReceivedHelloPacket(m_connection, header, payload);
    else
        m_owner->DispatchPacket(m_connection, header, payload, NowMs());
}

void CRTPSession::OnAudio(const CGNetHeader&, const uint8_t*, const uint8_t*, uint32_t, uint32_t)
{
    CGLog(CGLOG_ERROR, "Unexpected CRTP packet : CG_PACKET_AUDIO");
}

void CRTPSession::OnVideo(const CGNetHeader&, const uint8_t*, const uint8_t*, uint32_t, uint32_t)
{
    CGLog(CGLOG_ERROR, "Unexpected CRTP packet : CG_PACKET_VIDEO");
}

void CRTPSession::OnVideoPacket(CGAvPacket&& packet)
{
    // The pointers lead into storage held by the packet value, so OnVideo may use them only during
    // the call. A session that wants to keep the data without copying overrides OnVideoPacket and
    // moves the value.
    OnVideo(packet.header, packet.avHeader, packet.data, packet.dataLength, packet.receiveTime);
}

void CRTPSession::OnAudioPacket(CGAvPacket&& packet)
{
    OnAudio(packet.header, packet.avHeader, packet.data, packet.dataLength, packet.receiveTime);
}

void CRTPSession::OnDataDisplayUpdate(const CGNetHeader&, const uint8_t*)
{
    CGLog(CGLOG_ERROR, "Unexpected CRTP packet : CG_PACKET_DATA_DISPLAY_UPDATE");
}

void CRTPSession::OnFrameDebugInfo(const CGNetHeader&, const uint8_t*)
{
    CGLog(CGLOG_ERROR, "Unexpected CRTP packet : CG_PACKET_FRAME_DEBUG_INFO");
}

void CRTPSession::OnFrameReport(const CGNetHeader&, const uint8_t*)
{
    CGLog(CGLOG_ERROR, "Unexpected CRTP packet : CG_PACKET_FRAME_REPORT");
}

void CRTPSession::OnInput(const CGNetHeader&, const uint8_t*, uint32_t)
{
    CGLog(CGLOG_ERROR, "Unexpected CRTP packet : CG_PACKET_INPUT");
}

void CRTPSession::OnInputHistory(const CGNetHeader&, const uint8_t*, uint32_t)
{
    CGLog(CGLOG_ERROR, "Unexpected CRTP packet : CG_PACKET_INPUT_HISTORY");
}

void CRTPSession::ForgetRecord(const CConnectionInfo* record)
{
    CCritSectLock lock(m_ownerLock);
    // The null test keeps a null argument from matching an empty m_record. A record other than the
    // current one changes nothing, so a late call for an old record cannot detach its successor.
    if (record && record == m_record) {
        m_record = nullptr;
        m_connection = nullptr;
    }
}

// ---- Queries ------------------------------------------------------------------------

uint16_t CRTPSession::GetLocalRTPPort()
{
    CCritSectLock lock(m_sessionLock);
    return m_library->GetLocalRTPPort();
}

uint32_t CRTPSession::GetLocalSSRC()
{
    CCritSectLock lock(m_sessionLock);
    return m_library->IsActive() ? m_library->GetLocalSSRC() : 0;
}

uint16_t CRTPSession::GetNextSequenceNumber()
{
    CCritSectLock lock(m_sessionLock);
    // 0 is also a legal RTP sequence number, so a caller that must tell a closed session apart has
    // to ask IsActive.
    return m_library->IsActive() ? m_library->GetNextSequenceNumber() : 0;
}

uint64_t CRTPSession::GetNotAcceptedCount()
{
    CCritSectLock lock(m_sessionLock);
    return m_library->GetCounters().notAccepted;
}
