/*
 * Runs one RTP session over a pair of non-blocking UDP sockets, one for RTP and one for RTCP.
 * Create opens both and picks the random starting values; SendPacket builds each packet once and
 * sends it to every destination. Poll drains the sockets through ProcessDatagram, which filters by
 * sender, parses, and queues packets per SSRC. The caller then walks the sources with the Goto
 * methods and takes packets with GetNextPacket. The queues, the current-source iterator and the
 * counters are shared without a lock, so calls must not overlap.
 */
#include "session/rtp/RTPSession.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "core/os/osa_time.h"
#include "core/text/RandomSource.h"

namespace rtp {

namespace {

// The largest UDP payload over IPv4: every datagram fits the receive buffer.
constexpr size_t kMaxDatagram = 65507;

// Opens, configures and binds one UDP socket. The two outputs are written only on success, and
// each failure path closes the socket first, so the caller never has to clean up a half-open one.
// bindError lets the caller tell an RTP bind failure from an RTCP one.
int OpenSocket(const RTPUDPv4TransmissionParams& transmission, uint16_t port, int sendBuffer, int receiveBuffer,
               int bindError, int* fd, uint16_t* boundPort)
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0)
        return ERR_RTP_UDPV4TRANS_CANTCREATESOCKET;
    const int on = 1;
    // A port the kernel picks is taken alone and shared only afterwards: a
    // socket asking for reuse at bind time may be handed a port another
    // process holds with reuse, and would take its datagrams.
    const bool shareAfterBind = transmission.GetAllowAddressReuse() && port == 0;
    if (transmission.GetAllowAddressReuse() && !shareAfterBind &&
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        ::close(s);
        return ERR_RTP_UDPV4TRANS_CANTSETSOCKETOPTION;
    }
    // The kernel caps the sizes at its own limits; only a refusal is an error.
    if (setsockopt(s, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer)) != 0 ||
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer)) != 0) {
        ::close(s);
        return ERR_RTP_UDPV4TRANS_CANTSETSOCKETOPTION;
    }
    // The multicast settings are best effort: their results are not checked, so a refusal does not
    // fail the open.
    const int ttl = transmission.GetMulticastTTL();
    setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
    if (transmission.GetMulticastInterfaceIP() != 0) {
        in_addr interface{};
        interface.s_addr = htonl(transmission.GetMulticastInterfaceIP());
        setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof(interface));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(transmission.GetBindIP());
    address.sin_port = htons(port);
    socklen_t length = sizeof(address);
    // Reading the address back gives the real port when the requested one was 0 and the kernel
    // chose it.
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(s);
        return bindError;
    }
    if (shareAfterBind && setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        ::close(s);
        return ERR_RTP_UDPV4TRANS_CANTSETSOCKETOPTION;
    }
    *fd = s;
    *boundPort = ntohs(address.sin_port);
    return 0;
}

}  // namespace

RTPSession::RTPSession() = default;

RTPSession::~RTPSession()
{
    Destroy();
}

// Uses the session's own clock when one is set, else the monotonic system clock. Cutting to 32
// bits makes the value wrap about every 49.7 days, so readings must be compared by wrap-aware
// difference.
uint32_t RTPSession::NowMs() const
{
    return static_cast<uint32_t>(m_clock ? m_clock->GetTimeMs() : osa_get_monotonic_ms());
}

// Checks all parameters before it opens anything, and stores them only once both sockets are open.
// A failed call leaves the session inactive with no socket held, so Create can be tried again.
int RTPSession::Create(const RTPSessionParams& session, const RTPUDPv4TransmissionParams& transmission)
{
    if (m_active)
        return ERR_RTP_SESSION_ALREADYCREATED;
    const double unit = session.GetOwnTimestampUnit();
    // Written as !(unit > 0.0) so that NaN is refused too; the second test refuses infinity.
    if (!(unit > 0.0) || !std::isfinite(unit))
        return ERR_RTP_SESSION_ILLEGALTIMESTAMPUNIT;
    // The lower bound also matters to SendPacket, which subtracts the header size from this
    // maximum without a further check.
    if (session.GetMaximumPacketSize() < kRTPHeaderSize || session.GetMaximumPacketSize() > kMaxDatagram)
        return ERR_RTP_SESSION_ILLEGALMAXPACKETSIZE;
    // RTCP takes the port after the RTP port, which must exist.
    if (transmission.GetPortbase() == 65535)
        return ERR_RTP_UDPV4TRANS_ILLEGALPORTS;

    const uint16_t base = transmission.GetPortbase();
    int status = OpenSocket(transmission, base, transmission.GetRTPSendBuffer(), transmission.GetRTPReceiveBuffer(),
                            ERR_RTP_UDPV4TRANS_CANTBINDRTPSOCKET, &m_rtpSocket, &m_rtpPort);
    if (status == 0) {
        // A port base of 0 lets the system choose the RTP port; RTCP then
        // takes any free port too.
        const uint16_t rtcpPort = base == 0 ? 0 : static_cast<uint16_t>(base + 1);
        // With a port base of 5000, RTP gets 5000 and RTCP 5001. With a base of 0 the two ports
        // need not be neighbours.
        status = OpenSocket(transmission, rtcpPort, transmission.GetRTCPSendBuffer(),
                            transmission.GetRTCPReceiveBuffer(), ERR_RTP_UDPV4TRANS_CANTBINDRTCPSOCKET,
                            &m_rtcpSocket, &m_rtcpPort);
    }
    if (status != 0) {
        // When RTCP fails after RTP was opened, this releases the RTP socket and its port.
        CloseSockets();
        return status;
    }

    m_params = session;
    m_transmission = transmission;
    // RFC 3550 asks for random starting values, so that a third party
    // cannot guess them.
    m_ssrc = SecureRandomU32();
    m_sequenceNumber = static_cast<uint16_t>(SecureRandomU32());
    m_timestamp = SecureRandomU32();
    m_receiveMode = ReceiveMode::AcceptAll;
    m_receiveBuffer.assign(kMaxDatagram + 1, 0);
    // Sized to the maximum packet once, so that sending does not allocate a buffer for each
    // packet.
    m_sendBuffer.assign(m_params.GetMaximumPacketSize(), 0);
    m_counters = Counters();
    m_active = true;
    return 0;
}

// Resetting the descriptors to -1 makes a second call harmless; without it, a descriptor number
// reused elsewhere in the process could be closed.
void RTPSession::CloseSockets()
{
    if (m_rtpSocket >= 0)
        ::close(m_rtpSocket);
    if (m_rtcpSocket >= 0)
        ::close(m_rtcpSocket);
    m_rtpSocket = m_rtcpSocket = -1;
    m_rtpPort = m_rtcpPort = 0;
}

// Drops the sockets, both address lists and all packets still queued. m_haveCurrent must be
// cleared along with m_sources, since m_current would otherwise point into the emptied container.
// Can be called repeatedly or on a session that was never created. The counters keep their values
// until the next Create.
void RTPSession::Destroy()
{
    CloseSockets();
    m_active = false;
    m_acceptList.clear();
    m_destinations.clear();
    m_sources.clear();
    m_haveCurrent = false;
    m_queuedPackets = 0;
}

int RTPSession::SetReceiveMode(ReceiveMode mode)
{
    if (!m_active)
        return ERR_RTP_SESSION_NOTCREATED;
    m_receiveMode = mode;
    return 0;
}

// The list has an effect only in the modes other than AcceptAll, but it can be filled in any mode.
int RTPSession::AddToAcceptList(const RTPIPv4Address& address)
{
    if (!m_active)
        return ERR_RTP_SESSION_NOTCREATED;
    if (std::find(m_acceptList.begin(), m_acceptList.end(), address) != m_acceptList.end())
        return ERR_RTP_ADDRESS_ALREADYINLIST;
    m_acceptList.push_back(address);
    return 0;
}

int RTPSession::DeleteFromAcceptList(const RTPIPv4Address& address)
{
    if (!m_active)
        return ERR_RTP_SESSION_NOTCREATED;
    const auto found = std::find(m_acceptList.begin(), m_acceptList.end(), address);
    if (found == m_acceptList.end())
        return ERR_RTP_ADDRESS_NOTINLIST;
    m_acceptList.erase(found);
    return 0;
}

int RTPSession::AddDestination(const RTPIPv4Address& address)
{
    if (!m_active)
        return ERR_RTP_SESSION_NOTCREATED;
    if (std::find(m_destinations.begin(), m_destinations.end(), address) != m_destinations.end())
        return ERR_RTP_ADDRESS_ALREADYINLIST;
    m_destinations.push_back(address);
    return 0;
}

int RTPSession::DeleteDestination(const RTPIPv4Address& address)
{
    if (!m_active)
        return ERR_RTP_SESSION_NOTCREATED;
    const auto found = std::find(m_destinations.begin(), m_destinations.end(), address);
    if (found == m_destinations.end())
        return ERR_RTP_ADDRESS_NOTINLIST;
    m_destinations.erase(found);
    return 0;
}

// Sends one packet to all destinations with the same sequence number and timestamp. The increment
// is added after sending, so it sets the timestamp of the next packet, not of this one. With no
// destinations the call still succeeds and advances the numbering.
int RTPSession::SendPacket(const void* data, size_t length, uint8_t payloadType, bool marker,
                           uint32_t timestampIncrement)
{
    if (!m_active)
        return ERR_RTP_SESSION_NOTCREATED;
    if (payloadType > 127 || (length > 0 && !data))
        return ERR_RTP_INVALIDPARAMETER;
    // With a maximum packet size of 1400, the largest payload is 1388 bytes.
    if (length > m_params.GetMaximumPacketSize() - kRTPHeaderSize)
        return ERR_RTP_PACKET_TOOBIG;
    const size_t size = RTPPacket::Build(m_sendBuffer.data(), m_sendBuffer.size(), payloadType, marker,
                                         m_sequenceNumber, m_timestamp, m_ssrc, data, length);
    if (size == 0)
        return ERR_RTP_PACKET_TOOBIG;

    int status = 0;
    for (const RTPIPv4Address& destination : m_destinations) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(destination.ip);
        to.sin_port = htons(destination.port);
        // Never blocks: a full send buffer loses this datagram, as the
        // network may lose any other.
        const ssize_t sent = sendto(m_rtpSocket, m_sendBuffer.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL,
                                    reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        // One failed destination does not stop the others; the error is reported after all have
        // been tried.
        if (sent != static_cast<ssize_t>(size))
            status = ERR_RTP_UDPV4TRANS_SENDERROR;
    }
    // The number advances even after a send error, because some destinations may have received
    // this packet and must not see its number again. It wraps from 65535 to 0.
    ++m_sequenceNumber;
    m_timestamp += timestampIncrement;
    ++m_counters.packetsSent;
    return status;
}

// Matches the sender against the accept list by IP and port, where a listed port of 0 matches any
// port. RTCP datagrams are compared with the entry's rtcpPort, because they come from a different
// port than RTP.
bool RTPSession::IsAccepted(const RTPIPv4Address& from, bool rtcp) const
{
    if (m_receiveMode == ReceiveMode::AcceptAll)
        return true;
    bool listed = false;
    for (const RTPIPv4Address& entry : m_acceptList) {
        const uint16_t port = rtcp ? entry.rtcpPort : entry.port;
        if (entry.ip == from.ip && (port == 0 || port == from.port)) {
            listed = true;
            break;
        }
    }
    // AcceptSome takes only listed senders; the remaining mode takes everyone except them. An
    // empty list therefore refuses everyone in the first case and no one in the second.
    return m_receiveMode == ReceiveMode::AcceptSome ? listed : !listed;
}

// Handles one datagram and returns why it was not queued, or 0. The datagram is counted by kind
// before any test, so the totals include refused ones. The sender filter comes before parsing, so
// refused senders cost no allocation.
int RTPSession::ProcessDatagram(const uint8_t* data, size_t length, const RTPIPv4Address& from, bool rtcp)
{
    if (!m_active)
        return ERR_RTP_SESSION_NOTCREATED;
    if (rtcp)
        ++m_counters.rtcpDatagrams;
    else
        ++m_counters.rtpDatagrams;
    if (!IsAccepted(from, rtcp)) {
        ++m_counters.notAccepted;
        return ERR_RTP_PACKET_NOTACCEPTED;
    }
    if (rtcp) {
        // A compound RTCP packet starts with a version-2 SR or RR (or, from
        // some senders, any RTCP type); nothing in it is used here.
        if (!data || length < 4 || (data[0] >> 6) != kRTPVersion || !IsRTCPPacketType(data[1])) {
            ++m_counters.invalid;
            return ERR_RTP_RTCP_INVALIDPACKET;
        }
        return 0;
    }

    int status = 0;
    std::unique_ptr<RTPPacket> packet = RTPPacket::Parse(data, length, NowMs(), &status);
    if (!packet) {
        ++m_counters.invalid;
        return status;
    }
    // Our own packets can come back, for example through multicast loopback; they are recognised
    // by SSRC.
    if (!m_params.AcceptOwnPackets() && packet->GetSSRC() == m_ssrc) {
        ++m_counters.dropped;
        return ERR_RTP_PACKET_OWNSSRC;
    }
    // The limit covers all sources together. When it is reached the new packet is lost and the
    // older ones stay queued.
    if (m_queuedPackets >= kMaxQueuedPackets) {
        ++m_counters.dropped;
        return ERR_RTP_PACKET_QUEUEFULL;
    }
    auto source = m_sources.find(packet->GetSSRC());
    if (source == m_sources.end()) {
        // A cap on the number of sources keeps a stream of changing SSRCs from growing the
        // container without end. Known sources are still served when it is reached.
        if (m_sources.size() >= kMaxSources) {
            ++m_counters.dropped;
            return ERR_RTP_PACKET_QUEUEFULL;
        }
        source = m_sources.emplace(packet->GetSSRC(), std::deque<std::unique_ptr<RTPPacket>>()).first;
    }
    // Packets are appended in arrival order; nothing here sorts them by sequence number or removes
    // duplicates.
    source->second.push_back(std::move(packet));
    ++m_queuedPackets;
    return 0;
}

// Reads until the socket is empty or the limit for one poll is reached, so that a steady flood
// cannot hold the caller here. Whatever is left stays in the kernel's buffer for the next poll.
// Skipped errors use up a turn as well, so they cannot loop forever.
int RTPSession::ReadSocket(int fd, bool rtcp)
{
    for (size_t n = 0; n < kMaxDatagramsPerPoll; ++n) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        const ssize_t got = recvfrom(fd, m_receiveBuffer.data(), m_receiveBuffer.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return 0;
            if (errno == EINTR || errno == ECONNREFUSED)
                continue;  // an ICMP error of an earlier send; nothing to read
            return ERR_RTP_UDPV4TRANS_RECEIVEERROR;
        }
        if (from.sin_family != AF_INET)
            continue;
        // The result is ignored on purpose of the loop: a refused or malformed datagram is already
        // counted and must not stop the ones behind it.
        ProcessDatagram(m_receiveBuffer.data(), static_cast<size_t>(got),
                        RTPIPv4Address(ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), ntohs(from.sin_port)),
                        rtcp);
    }
    return 0;
}

// Erasing sources invalidates iterators, and the current source may be among them, so any walk
// ends here and must restart with GotoFirstSourceWithData. Both sockets are read even if the first
// fails; the RTP error is returned in preference to the RTCP one.
int RTPSession::Poll()
{
    if (!m_active)
        return ERR_RTP_SESSION_NOTCREATED;
    // Sources whose packets were all taken are forgotten; they come back with
    // their next packet.
    for (auto it = m_sources.begin(); it != m_sources.end();)
        it = it->second.empty() ? m_sources.erase(it) : std::next(it);
    m_haveCurrent = false;
    const int rtpStatus = ReadSocket(m_rtpSocket, false);
    const int rtcpStatus = ReadSocket(m_rtcpSocket, true);
    return rtpStatus != 0 ? rtpStatus : rtcpStatus;
}

// Takes no lock; it only reports whether the session exists.
int RTPSession::BeginDataAccess()
{
    return m_active ? 0 : ERR_RTP_SESSION_NOTCREATED;
}

int RTPSession::EndDataAccess()
{
    m_haveCurrent = false;
    return m_active ? 0 : ERR_RTP_SESSION_NOTCREATED;
}

// Starts a walk over the sources that have packets waiting. The order is that of the container,
// not of arrival.
bool RTPSession::GotoFirstSourceWithData()
{
    m_haveCurrent = false;
    if (!m_active)
        return false;
    for (auto it = m_sources.begin(); it != m_sources.end(); ++it) {
        if (!it->second.empty()) {
            m_current = it;
            m_haveCurrent = true;
            return true;
        }
    }
    return false;
}

// Moves on even if the current source still has packets, so take all that are wanted first. At the
// end the selection is cleared, and a further call returns false until the walk is restarted.
bool RTPSession::GotoNextSourceWithData()
{
    if (!m_active || !m_haveCurrent)
        return false;
    for (auto it = std::next(m_current); it != m_sources.end(); ++it) {
        if (!it->second.empty()) {
            m_current = it;
            return true;
        }
    }
    m_haveCurrent = false;
    return false;
}

// Returns 0 when no source is selected.
uint32_t RTPSession::GetCurrentSourceSSRC() const
{
    return m_haveCurrent ? m_current->first : 0;
}

// Hands the oldest packet of the current source to the caller, who then owns it; null means the
// source is used up. The emptied source stays in the container until the next Poll, which keeps
// m_current valid for GotoNextSourceWithData.
std::unique_ptr<RTPPacket> RTPSession::GetNextPacket()
{
    if (!m_active || !m_haveCurrent || m_current->second.empty())
        return nullptr;
    std::unique_ptr<RTPPacket> packet = std::move(m_current->second.front());
    m_current->second.pop_front();
    --m_queuedPackets;
    return packet;
}

}  // namespace rtp
