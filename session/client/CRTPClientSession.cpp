/*
 * Sets up the client's RTP session with the server, sends probes, keep-alives and frame reports
 * over it, and passes received packets to the engine. SetupClientSession stores the owner and
 * connection, creates the library session, narrows it to one sender and probes it. The receive
 * handlers then raise the receive flags and, as QueueToEngine decides, either queue the packet or
 * have the engine handle it at once. The library session and the frame tracker are used under
 * m_sessionLock, the owner and connection under m_ownerLock; set-up, which needs both, takes the
 * session lock first.
 */
#include "session/client/CRTPClientSession.h"

#include <arpa/inet.h>

#include <cstring>

#include "core/log/CGLog.h"
#include "session/engine/CCGEngine.h"
#include "session/net/CGAvHeader.h"
#include "session/net/CGAvPacket.h"
#include "session/net/CConnectionInfo.h"
#include "session/rtp/RTPSession.h"

namespace {

// Line numbers of the set-up's and the receive path's error reports.
constexpr int kLineCreate = 115;
constexpr int kLineReceiveMode = 122;
constexpr int kLineAcceptList = 147;
constexpr int kLineDestination = 155;
constexpr int kLineProbe = 165;
constexpr int kLineKeepAliveHeld = 182;

// The client session's settings.
constexpr double kTimestampUnit = 1.0 / 90000.0;  // the 90 kHz video clock
constexpr size_t kMaximumPacketSize = 4000;
constexpr double kSessionBandwidth = 2000000.0;
constexpr uint8_t kMulticastTTL = 1;
constexpr int kSocketBuffer = 32768;
// Media bursts arrive faster than the 1 ms poll drains them at times.
constexpr int kRTPReceiveBuffer = 1000000;

// Nine 'a' and the terminating zero.
constexpr char kProbePayload[] = "aaaaaaaaa";
static_assert(sizeof(kProbePayload) == 10);
// An array and not a string: there is no terminating zero, so sizeof covers exactly the ten
// characters.
constexpr char kPeerProbePayload[10] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
constexpr uint8_t kKeepAlivePayload = '!';

constexpr uint32_t kFrameReportPacketSize = kCGNetHeaderSize + sizeof(CGFrameReportPayload);
// The report is copied to the wire as raw structs, so padding or a new field would change the
// packet; this stops the build instead.
static_assert(kFrameReportPacketSize == 15);

}  // namespace

CRTPClientSession::CRTPClientSession(OSATimeProvider* clock) : CRTPSession(clock) {}

CRTPClientSession::~CRTPClientSession()
{
    // The thread calls this class's overrides: it must end before they go.
    StopThread();
}

// True only once the session is created, limited to the server and every probe has been sent. A
// failure after Create destroys the library session before returning false.
bool CRTPClientSession::SetupClientSession(CCGEngine* owner, CConnectionInfo* record, const char* address,
                                           uint16_t port)
{
    CGLog(CGLOG_IMPORTANT, "SetupClientSession: RTP connection to '%s:%d'", address ? address : "", port);

    rtp::RTPSessionParams session;
    session.SetOwnTimestampUnit(kTimestampUnit);
    session.SetAcceptOwnPackets(true);
    session.SetMaximumPacketSize(kMaximumPacketSize);
    session.SetSessionBandwidth(kSessionBandwidth);
    // The library starts no poll thread of its own: receiving belongs to this session's RTP
    // thread, which is woken below.
    session.SetUsePollThread(false);
    rtp::RTPUDPv4TransmissionParams transmission;
    // The local port base is the server's port number as well, so both ends use the same pair:
    // 5004 for RTP and 5005 for RTCP, for example.
    transmission.SetPortbase(port);
    transmission.SetBindIP(0);
    transmission.SetMulticastInterfaceIP(0);
    transmission.SetMulticastTTL(kMulticastTTL);
    transmission.SetRTPSendBuffer(kSocketBuffer);
    transmission.SetRTPReceiveBuffer(kRTPReceiveBuffer);
    transmission.SetRTCPSendBuffer(kSocketBuffer);
    transmission.SetRTCPReceiveBuffer(kSocketBuffer);
    transmission.SetAllowAddressReuse(m_allowAddressReuse.load());

    {
        // Held from the reset until the destination is added, so another thread that takes this
        // lock finds either no session or a fully configured one, never one that still lacks its
        // accept list.
        CCritSectLock lock(m_sessionLock);
        ResetReceiveFlags();
        {
            // The three fields change together, so a handler can't pair a new owner with an old
            // connection. The lock ends before Create, which keeps the handlers from waiting for
            // the sockets to open.
            CCritSectLock ownerLock(m_ownerLock);
            m_owner = owner;
            m_record = record;
            // Read here, on the engine thread that alone changes records; the
            // RTP thread then never touches the record itself.
            m_connection = record ? record->connection.get() : nullptr;
        }

        int status = m_library->Create(session, transmission);
        // CheckRTPError returns true for an error status. There is no session to destroy yet,
        // hence the plain return instead of fail.
        if (CheckRTPError(status, kLineCreate)) {
            CGLog(CGLOG_ERROR, "RTPSession Create Error");
            return false;
        }
        // Any failure from here on closes the session again, so that no
        // sender believes in a session that cannot reach the server.
        // The analysis does not follow the lock into a lambda; this one only
        // runs inside the locked block above.
        auto fail = [this](const char* text) NO_THREAD_SAFETY_ANALYSIS {
            CGLog(CGLOG_ERROR, "%s", text);
            m_library->Destroy();
            return false;
        };
        // This has to come before AddToAcceptList, since the list belongs to this mode. Until the
        // server is on it, no sender is accepted.
        status = m_library->SetReceiveMode(rtp::ReceiveMode::AcceptSome);
        if (CheckRTPError(status, kLineReceiveMode))
            return fail("RTPSession Set Receive Mode Error");

        // Only the server we connected to over TCP may send us RTP: an
        // address that does not convert (0.0.0.0) or the broadcast address
        // would accept or reach the wrong hosts.
        in_addr parsed{};
        // inet_pton takes numeric addresses only, so a host name ends up as 0 just like a null
        // address, and both are refused below. Its result is in network order, while the library's
        // address type wants host order.
        const uint32_t ip = address && inet_pton(AF_INET, address, &parsed) == 1 ? ntohl(parsed.s_addr) : 0;
        if (ip == 0xFFFFFFFFu || ip == 0)
            return fail("RTPSession Bad IP address specified");

        const rtp::RTPIPv4Address server(ip, port, static_cast<uint16_t>(port + 1));
        status = m_library->AddToAcceptList(server);
        if (CheckRTPError(status, kLineAcceptList))
            return fail("RTPSession AddToAcceptList Error");
        status = m_library->AddDestination(server);
        if (CheckRTPError(status, kLineDestination))
            return fail("RTPSession AddDestination Error");
    }
    // The RTP thread waits on the new sockets from now on, not after its
    // fallback time-out.
    WakeThread();

    // m_sessionLock is no longer held here, which is why the failure path takes it again. A single
    // failed probe ends the set-up, even when earlier ones went out.
    for (int sent = 0; sent < kProbeCount; ++sent) {
        const int status = SendRTPLocked(kProbePayload, sizeof(kProbePayload), kRTPEnginePayloadType, false, 0);
        if (CheckRTPError(status, kLineProbe)) {
            CGLog(CGLOG_ERROR, "RTPSession SendSinglePacket Error %d", sent);
            // Closed like every other failure: no sender may believe in it.
            CCritSectLock lock(m_sessionLock);
            m_library->Destroy();
            return false;
        }
    }
    return true;
}

// Adds the peer as a destination but not to the accept list, so this call doesn't let packets from
// it in. The peer stays a destination after the probe. The return value is the status of the send
// alone.
int CRTPClientSession::ProbePeerPort(uint32_t hostOrderAddress, uint16_t port)
{
    CCritSectLock lock(m_sessionLock);
    // Added before the send, because SendRTP is given no address and goes to the session's
    // destinations.
    m_library->AddDestination(rtp::RTPIPv4Address(hostOrderAddress, port, static_cast<uint16_t>(port + 1)));
    return SendRTP(kPeerProbePayload, sizeof(kPeerProbePayload), kRTPEnginePayloadType, true, 0);
}

// The caller must hold m_sessionLock, as SendKeepAlive does.
int CRTPClientSession::SendKeepAliveHeld()
{
    const uint32_t now = NowMs();
    // The unsigned difference stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 it is 32.
    // A return of 0 covers an inactive session and a keep-alive that isn't due as well as a good
    // send.
    if (!m_library->IsActive() || now - m_lastKeepAliveTime <= kKeepAliveIntervalMs)
        return 0;
    CGLog(CGLOG_INFO, "Sending NAT keep alive\n");
    const int status = SendRTP(&kKeepAlivePayload, 1, kRTPEnginePayloadType, false, 0);
    // Noted even when the send failed, so the next try waits a full interval instead of coming
    // with the next packet.
    m_lastKeepAliveTime = now;
    return status;
}

int CRTPClientSession::SendKeepAlive()
{
    CCritSectLock lock(m_sessionLock);
    return SendKeepAliveHeld();
}

void CRTPClientSession::ReportFrameOK(uint16_t frame)
{
    // The tracker is shared with SendFrameReport, which reads it and marks a frame as reported
    // under the same lock.
    CCritSectLock lock(m_sessionLock);
    m_tracker.ReportFrameOK(frame);
}

void CRTPClientSession::ReportFrameError(uint16_t frame)
{
    CCritSectLock lock(m_sessionLock);
    m_tracker.ReportFrameError(frame);
}

CoderErrorTracker CRTPClientSession::GetTracker()
{
    // The copy is made under the lock, so the caller can read it at leisure; changes to it don't
    // reach m_tracker.
    CCritSectLock lock(m_sessionLock);
    return m_tracker;
}

void CRTPClientSession::SendFrameReport(int streamNumber)
{
    // Held from reading the report to SetLastReported, so two callers can't both send the same
    // frame.
    CCritSectLock lock(m_sessionLock);
    CGFrameReportPayload report = m_tracker.GetReport();
    if (report.lastFrame == kCoderTrackerNoFrame) {
        CGLog(CGLOG_INFO, "No last frame, so not sending frame report");
        return;
    }
    // Only the frame number is compared: a history that changed for the same last frame does not
    // lead to another report.
    if (report.lastFrame == m_tracker.GetLastReported()) {
        CGLog(CGLOG_INFO, "Not sending a repeated frame.");
        return;
    }
    if (streamNumber > 255)
        CGLog(CGLOG_WARNING, "Error report: Truncating stream number");
    // A number above 255 is still sent, with its low byte only: 257 goes out as 1.
    report.streamNumber = static_cast<uint8_t>(streamNumber & 0xFF);

    uint8_t packet[kFrameReportPacketSize];
    // The header's length counts the payload alone, so it is kCGNetHeaderSize less than the 15
    // bytes handed to SendRTP.
    const CGNetHeader header{CG_PACKET_FRAME_REPORT, sizeof(CGFrameReportPayload)};
    std::memcpy(packet, &header, kCGNetHeaderSize);
    std::memcpy(packet + kCGNetHeaderSize, &report, sizeof(report));
    // Bit 0 of the history picks the wording of the log line and nothing else; the packet is
    // already built and is the same either way.
    if (report.history & 1u)
        CGLogTopic(g_logLevelRepeatedFrames, "Sending OK Report from client with frame %d. Flags: %08X",
                   static_cast<int>(report.lastFrame), report.history);
    else
        CGLogTopic(g_logLevelRepeatedFrames, "Sending ERROR Report from client with frame %d. Flags: %08X",
                   static_cast<int>(report.lastFrame), report.history);
    const int status = SendRTP(packet, sizeof(packet), kRTPEnginePayloadType, false, 0);
    CGLog(CGLOG_INFO, "Sending error report: Send was %d (%d / %08x)", status, static_cast<int>(report.lastFrame),
          report.history);
    // A failed send is only logged above and the frame still counts as reported, so the next
    // report waits for a different last frame.
    m_tracker.SetLastReported(static_cast<uint16_t>(report.lastFrame & 0xFFFF));
}

void CRTPClientSession::ProcessRTPPacket(uint32_t sourceSSRC, const rtp::RTPPacket& packet)
{
    CGLog(CGLOG_TRACE, "Processing RTP Packet");
    // Incoming packets drive the keep-alive, so it needs no timer here; the interval check keeps
    // it from answering each packet. SendKeepAlive releases m_sessionLock before the packet is
    // processed, and a failed send is reported without dropping the packet.
    CheckRTPError(SendKeepAlive(), kLineKeepAliveHeld);
    CRTPSession::ProcessRTPPacket(sourceSSRC, packet);
    CGLog(CGLOG_TRACE, "RTP Packet Processed");
}

void CRTPClientSession::OnVideo(const CGNetHeader& header, const uint8_t* avHeader, const uint8_t* data,
                                uint32_t dataLength, uint32_t receiveTime)
{
    // Held until the engine call returns, so the owner can't be cleared or replaced while it is in
    // use. A slow direct dispatch therefore also delays whoever wants to change it.
    CCritSectLock lock(m_ownerLock);
    if (!m_owner || !avHeader || !m_connection)
        return;
    const CGAvHeader av = ReadAvHeader(avHeader);  // the RTP path has checked it is whole
    CGLogTopic(g_logLevelRTPReceive, "ProcessRTPPacket : Received CG_PACKET_VIDEO : %d.%d", av.frame, av.Index());
    RaiseFlag(m_dataReceived);
    // Raised for video and audio only; the data display and frame debug handlers leave it alone,
    // so it tells media from other traffic.
    RaiseFlag(m_mediaReceived);
    if (QueueToEngine())
        m_owner->AddReceivedVideoPacket(m_connection, header, avHeader, data, dataLength, receiveTime);
    else
        m_owner->DispatchPacket(m_connection, header, avHeader, receiveTime);
}

void CRTPClientSession::OnVideoPacket(CGAvPacket&& packet)
{
    CCritSectLock lock(m_ownerLock);
    if (!m_owner || !packet.avHeader || !m_connection)
        return;
    // Logged before the hand-over, since the packet may be moved from below.
    CGLogTopic(g_logLevelRTPReceive, "ProcessRTPPacket : Received CG_PACKET_VIDEO : %d.%d", packet.av.frame,
               packet.av.Index());
    RaiseFlag(m_dataReceived);
    RaiseFlag(m_mediaReceived);
    // Queueing moves the packet into the call, as it outlives this handler. The direct path passes
    // it by name, so it stays with the caller.
    if (QueueToEngine())
        m_owner->AddReceivedAvPacket(m_connection, std::move(packet));
    else
        m_owner->HandleAvPacket(m_connection, packet);
}

void CRTPClientSession::OnAudioPacket(CGAvPacket&& packet)
{
    // The owner is read under "CRTPOwner" here too: StopThread may clear it
    // at any moment.
    CCritSectLock lock(m_ownerLock);
    if (!m_owner || !packet.avHeader || !m_connection)
        return;
    RaiseFlag(m_dataReceived);
    RaiseFlag(m_mediaReceived);
    CGLogTopic(g_logLevelRTPReceive, "RTP Packet process lag audio : %04d",
               static_cast<int>(NowMs() - packet.receiveTime));
    if (QueueToEngine())
        m_owner->AddReceivedAvPacket(m_connection, std::move(packet));
    else
        m_owner->HandleAvPacket(m_connection, packet);
}

void CRTPClientSession::OnAudio(const CGNetHeader& header, const uint8_t* avHeader, const uint8_t* data,
                                uint32_t dataLength, uint32_t receiveTime)
{
    // The owner is read under "CRTPOwner" here too: StopThread may clear it
    // at any moment.
    CCritSectLock lock(m_ownerLock);
    if (!m_owner || !avHeader || !m_connection)
        return;
    RaiseFlag(m_dataReceived);
    RaiseFlag(m_mediaReceived);
    // The lag is the time from receipt to this handler: received at 1000 and handled at 1012 logs
    // 0012.
    CGLogTopic(g_logLevelRTPReceive, "RTP Packet process lag audio : %04d", static_cast<int>(NowMs() - receiveTime));
    if (QueueToEngine())
        m_owner->AddReceivedAudioPacket(m_connection, header, avHeader, data, dataLength, receiveTime);
    else
        m_owner->DispatchPacket(m_connection, header, avHeader, receiveTime);
}

void CRTPClientSession::OnDataDisplayUpdate(const CGNetHeader& header, const uint8_t* payload)
{
    CCritSectLock lock(m_ownerLock);
    if (!m_owner)
        return;
    CGLogTopic(g_logLevelRTPReceive, "ProcessRTPPacket : Received CG_PACKET_DATA_DISPLAY_UPDATE");
    RaiseFlag(m_dataReceived);
    // No receive time comes with this packet, so the direct path stamps it with the time of
    // dispatch; the queue call is given none.
    if (QueueToEngine())
        m_owner->AddReceivedDataDisplayPacket(m_connection, header, payload);
    else
        m_owner->DispatchPacket(m_connection, header, payload, NowMs());
}

void CRTPClientSession::OnFrameDebugInfo(const CGNetHeader& header, const uint8_t* payload)
{
    // The same path as the data display update: it needs only the owner, and m_connection is
    // passed on as it stands.
    CCritSectLock lock(m_ownerLock);
    if (!m_owner)
        return;
    CGLogTopic(g_logLevelRTPReceive, "ProcessRTPPacket : Received CG_PACKET_FRAME_DEBUG_INFO");
    RaiseFlag(m_dataReceived);
    if (QueueToEngine())
        m_owner->AddReceivedFrameDebugPacket(m_connection, header, payload);
    else
        m_owner->DispatchPacket(m_connection, header, payload, NowMs());
}
