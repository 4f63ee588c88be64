#pragma once
// A small RTP layer (RFC 3550) over UDP/IPv4, shaped after what the engine
// uses of an RTP library: session and transmission parameters, destinations,
// an accept list, polling, iteration over sources and their packets, sending
// and error texts. It has no thread of its own: the owner polls it.
//
// Sockets: one UDP socket for RTP on the port base and one for RTCP on the
// next port. RTCP is received and checked but not answered; the engine uses
// no RTCP report. Address reuse is off unless the caller asks for it: with it
// a peer on another local address (the test server on 127.0.0.2) may hold the
// same port numbers on one machine, but so could any other local process.
//
// Threading: none inside. The owner serialises every call (the engine holds
// its "CRTPSession" lock around each use).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "session/rtp/RTPErrors.h"
#include "session/rtp/RTPPacket.h"

class OSATimeProvider;

namespace rtp {

// An IPv4 address (host byte order) with its RTP and RTCP ports.
struct RTPIPv4Address {
    RTPIPv4Address() = default;
    RTPIPv4Address(uint32_t ip, uint16_t rtpPort) : ip(ip), port(rtpPort), rtcpPort(static_cast<uint16_t>(rtpPort + 1)) {}
    RTPIPv4Address(uint32_t ip, uint16_t rtpPort, uint16_t rtcpPort) : ip(ip), port(rtpPort), rtcpPort(rtcpPort) {}

    bool operator==(const RTPIPv4Address& other) const
    {
        return ip == other.ip && port == other.port && rtcpPort == other.rtcpPort;
    }

    uint32_t ip = 0;
    uint16_t port = 0;      // RTP; in an accept list 0 accepts any port
    uint16_t rtcpPort = 0;  // RTCP; in an accept list 0 accepts any port
};

class RTPSessionParams {
public:
    // Seconds per timestamp tick (1/90000 for video).
    void SetOwnTimestampUnit(double seconds) { m_timestampUnit = seconds; }
    double GetOwnTimestampUnit() const { return m_timestampUnit; }
    // Keep packets that carry this session's own SSRC (a loop back to us).
    void SetAcceptOwnPackets(bool accept) { m_acceptOwnPackets = accept; }
    bool AcceptOwnPackets() const { return m_acceptOwnPackets; }
    // Largest RTP packet (header included) the session sends.
    void SetMaximumPacketSize(size_t bytes) { m_maximumPacketSize = bytes; }
    size_t GetMaximumPacketSize() const { return m_maximumPacketSize; }
    // Bytes per second; kept for the RTCP interval, which this layer does not send.
    void SetSessionBandwidth(double bytesPerSecond) { m_sessionBandwidth = bytesPerSecond; }
    double GetSessionBandwidth() const { return m_sessionBandwidth; }
    // The layer has no thread; a request for one is recorded and changes nothing.
    void SetUsePollThread(bool use) { m_usePollThread = use; }
    bool GetUsePollThread() const { return m_usePollThread; }

private:
    double m_timestampUnit = 0.0;  // must be set
    bool m_acceptOwnPackets = false;
    size_t m_maximumPacketSize = 1400;
    double m_sessionBandwidth = 10000.0;
    bool m_usePollThread = false;
};

class RTPUDPv4TransmissionParams {
public:
    // The RTP port; RTCP uses the next one. 0 takes any two free ports.
    void SetPortbase(uint16_t port) { m_portbase = port; }
    uint16_t GetPortbase() const { return m_portbase; }
    // Host byte order; 0 binds to every local address.
    void SetBindIP(uint32_t ip) { m_bindIP = ip; }
    uint32_t GetBindIP() const { return m_bindIP; }
    void SetMulticastInterfaceIP(uint32_t ip) { m_multicastInterface = ip; }
    uint32_t GetMulticastInterfaceIP() const { return m_multicastInterface; }
    void SetMulticastTTL(uint8_t ttl) { m_multicastTTL = ttl; }
    uint8_t GetMulticastTTL() const { return m_multicastTTL; }
    void SetRTPSendBuffer(int bytes) { m_rtpSendBuffer = bytes; }
    void SetRTPReceiveBuffer(int bytes) { m_rtpReceiveBuffer = bytes; }
    void SetRTCPSendBuffer(int bytes) { m_rtcpSendBuffer = bytes; }
    void SetRTCPReceiveBuffer(int bytes) { m_rtcpReceiveBuffer = bytes; }
    int GetRTPSendBuffer() const { return m_rtpSendBuffer; }
    int GetRTPReceiveBuffer() const { return m_rtpReceiveBuffer; }
    int GetRTCPSendBuffer() const { return m_rtcpSendBuffer; }
    int GetRTCPReceiveBuffer() const { return m_rtcpReceiveBuffer; }
    // SO_REUSEADDR on both sockets (see the file comment).
    void SetAllowAddressReuse(bool allow) { m_allowAddressReuse = allow; }
    bool GetAllowAddressReuse() const { return m_allowAddressReuse; }

private:
    uint16_t m_portbase = 5000;
    uint32_t m_bindIP = 0;
    uint32_t m_multicastInterface = 0;
    uint8_t m_multicastTTL = 1;
    int m_rtpSendBuffer = 32768;
    int m_rtpReceiveBuffer = 32768;
    int m_rtcpSendBuffer = 32768;
    int m_rtcpReceiveBuffer = 32768;
    bool m_allowAddressReuse = false;
};

enum class ReceiveMode {
    AcceptAll,   // every sender
    AcceptSome,  // only the addresses on the accept list
    IgnoreSome,  // every sender except those on the list
};

class RTPSession {
public:
    // Bounds on what waits to be taken, so a sender (or a stalled owner)
    // cannot grow memory: at 60 frames of 20 packets a second this is over
    // three seconds of media.
    static constexpr size_t kMaxQueuedPackets = 4096;
    static constexpr size_t kMaxSources = 32;
    // Datagrams read per socket in one Poll, so one busy sender cannot keep
    // the owner inside Poll for ever.
    static constexpr size_t kMaxDatagramsPerPoll = 1024;

    struct Counters {
        uint64_t rtpDatagrams = 0;    // read from the RTP socket (or handed in)
        uint64_t rtcpDatagrams = 0;   // read from the RTCP socket
        uint64_t notAccepted = 0;     // refused by the receive mode
        uint64_t invalid = 0;         // not valid RTP / RTCP
        uint64_t dropped = 0;         // own SSRC, or queues full
        uint64_t packetsSent = 0;
    };

    RTPSession();
    ~RTPSession();
    RTPSession(const RTPSession&) = delete;
    RTPSession& operator=(const RTPSession&) = delete;

    // Opens and binds the sockets and picks a random SSRC, sequence number
    // and timestamp. 0 or an error code; on error nothing stays open.
    int Create(const RTPSessionParams& session, const RTPUDPv4TransmissionParams& transmission);
    // Closes the sockets and forgets every packet, destination and list entry.
    void Destroy();
    bool IsActive() const { return m_active; }

    // The clock that stamps received packets; null uses the monotonic clock.
    // Must outlive the session.
    void SetClock(OSATimeProvider* clock) { m_clock = clock; }

    int SetReceiveMode(ReceiveMode mode);
    int AddToAcceptList(const RTPIPv4Address& address);
    int DeleteFromAcceptList(const RTPIPv4Address& address);
    void ClearAcceptList() { m_acceptList.clear(); }
    int AddDestination(const RTPIPv4Address& address);
    int DeleteDestination(const RTPIPv4Address& address);
    void ClearDestinations() { m_destinations.clear(); }

    // One RTP packet to every destination. The timestamp advances by
    // timestampIncrement after the send and the sequence number by one.
    int SendPacket(const void* data, size_t length, uint8_t payloadType, bool marker, uint32_t timestampIncrement);

    // Reads every datagram waiting on both sockets (up to the per-poll bound)
    // without blocking and files the valid RTP packets under their sources.
    int Poll();
    // What Poll does with one datagram read from `from`; public so tests and
    // the fuzz target can hand datagrams in without a socket.
    int ProcessDatagram(const uint8_t* data, size_t length, const RTPIPv4Address& from, bool rtcp);

    // Bracket the walk over sources and packets.
    int BeginDataAccess();
    int EndDataAccess();
    // Source iteration: only sources with waiting packets are visited.
    bool GotoFirstSourceWithData();
    bool GotoNextSourceWithData();
    uint32_t GetCurrentSourceSSRC() const;
    // The oldest waiting packet of the current source; the caller owns it.
    std::unique_ptr<RTPPacket> GetNextPacket();

    uint32_t GetLocalSSRC() const { return m_ssrc; }
    uint16_t GetNextSequenceNumber() const { return m_sequenceNumber; }
    uint32_t GetCurrentTimestamp() const { return m_timestamp; }
    uint16_t GetLocalRTPPort() const { return m_rtpPort; }
    uint16_t GetLocalRTCPPort() const { return m_rtcpPort; }
    // The open sockets (-1 when closed), for an owner that waits on them
    // before it polls. Only waited on: reading stays with Poll.
    int GetRTPSocket() const { return m_rtpSocket; }
    int GetRTCPSocket() const { return m_rtcpSocket; }
    double GetTimestampUnit() const { return m_params.GetOwnTimestampUnit(); }
    const Counters& GetCounters() const { return m_counters; }
    size_t GetQueuedPacketCount() const { return m_queuedPackets; }

private:
    bool IsAccepted(const RTPIPv4Address& from, bool rtcp) const;
    int ReadSocket(int fd, bool rtcp);
    uint32_t NowMs() const;
    void CloseSockets();

    bool m_active = false;
    RTPSessionParams m_params;
    RTPUDPv4TransmissionParams m_transmission;
    OSATimeProvider* m_clock = nullptr;
    int m_rtpSocket = -1;
    int m_rtcpSocket = -1;
    uint16_t m_rtpPort = 0;
    uint16_t m_rtcpPort = 0;
    uint32_t m_ssrc = 0;
    uint16_t m_sequenceNumber = 0;
    uint32_t m_timestamp = 0;
    ReceiveMode m_receiveMode = ReceiveMode::AcceptAll;
    std::vector<RTPIPv4Address> m_acceptList;
    std::vector<RTPIPv4Address> m_destinations;
    std::map<uint32_t, std::deque<std::unique_ptr<RTPPacket>>> m_sources;
    std::map<uint32_t, std::deque<std::unique_ptr<RTPPacket>>>::iterator m_current;
    bool m_haveCurrent = false;
    size_t m_queuedPackets = 0;
    std::vector<uint8_t> m_receiveBuffer;
    std::vector<uint8_t> m_sendBuffer;
    Counters m_counters;
};

}  // namespace rtp
