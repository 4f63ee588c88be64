#pragma once
// The project's test streaming server: listens on loopback, accepts one client
// at a time, speaks the server side of the control protocol over TCP
// (identification with a configurable version and style, ping replies and
// optional ping requests), records every packet it receives so tests can
// assert order and content, and injects faults into what it sends (delay,
// drop, duplicate, truncate, close).
//
// With RTP on, it also holds an RTP port pair (announced in a style-0
// identification), accepts RTP only from its TCP client's address, learns
// the client's RTP address from the client's probes, sends hellos every
// 50 ms echoing the client's hello number, records every RTP packet it
// receives and sends engine packets over RTP on request.
//
// One machine, two ends on the same port numbers: the client binds the
// server's RTP port (and the next) on every local address. So the server
// listens on a second loopback address, 127.0.0.2 (bindAddress), takes its
// UDP ports alone and then lets them be shared (SO_REUSEADDR), and the client
// binds them with SO_REUSEADDR too; the kernel then delivers
// datagrams addressed to 127.0.0.2 to the server's sockets (the more
// specific binding) and those addressed to 127.0.0.1 to the client's. No
// network namespace is needed (and none would work without privileges).
//
// Tests start it in-process; the qv_streamserver program wraps the same class
// for use by hand or as a child process.
//
// Threading: one server thread ("StreamServer") owns the sockets. Every public
// operation may be called from any thread; the observer runs on the server
// thread and must not call Stop.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/streamserver/WireCodec.h"

namespace streamserver {

// How a UDP socket takes its port.
enum class UdpPortUse {
    // The socket must be the port's only holder on every address when it
    // binds (port 0 then picks one nobody holds); address reuse is switched
    // on afterwards, so a client on this machine may then bind the same
    // number. Binding with reuse from the start would let the kernel hand out,
    // or let the bind take, a port another process's client holds with reuse,
    // and the newer socket would take that client's datagrams.
    Reserve,
    // Joins a port another socket already holds with reuse (a stand-in
    // intruder on another local address).
    Share,
};

// A UDP socket bound to ip:port (host order; port 0 picks a free one); *bound
// receives the port. -1 on failure. Shared by the server and the tests,
// benchmarks and fuzz targets that stand in for one end of an RTP path.
int BindUdpSocket(uint32_t ip, uint16_t port, uint16_t* bound, bool nonBlocking = false,
                  UdpPortUse use = UdpPortUse::Reserve);

struct ServerConfig {
    uint16_t port = 0;  // 0: a free port chosen by the system
    // The server's identification.
    int16_t peerType = 4;
    uint8_t versionMajor = 4;
    uint8_t versionMinor = 0;
    uint8_t versionPatch = 0;
    uint8_t idStyle = 1;  // 0: carries rtpPort; 1: carries styleValue
    uint16_t rtpPort = 0;
    int8_t styleValue = 0;
    uint8_t maxPlayers = 1;
    // Reactions.
    bool answerId = true;         // identify when the client's identification arrives
    bool idOnAccept = false;      // identify as soon as a client connects
    bool answerPings = true;      // reply to ping requests
    uint32_t pingIntervalMs = 0;  // send ping requests this often; 0: never
    // Where the server listens for TCP and, with rtp, holds its RTP ports.
    std::string bindAddress = "127.0.0.1";
    // Open an RTP port pair at Start; a style-0 identification then
    // announces its port instead of rtpPort.
    bool rtp = false;
    uint32_t helloIntervalMs = 50;  // hellos once the client's RTP address is known; 0: none
    uint32_t helloNumber = 0;       // the server's hello number; 0: a random one
};

// One RTP datagram from the client.
struct ReceivedRtpPacket {
    RtpFields rtp;
    RtpPayloadKind kind = RtpPayloadKind::Unknown;
    uint16_t type = 0;  // the engine packet's type (kind EnginePacket)
    Bytes packetPayload;  // the engine packet's payload (kind EnginePacket)
    uint32_t fromIp = 0;  // host order
    uint16_t fromPort = 0;
    uint64_t atMs = 0;  // steady clock
};

struct ReceivedPacket {
    int connection = 0;  // 1 for the first client accepted, 2 for the next, ...
    uint16_t type = 0;
    Bytes payload;
    uint64_t atMs = 0;  // steady clock
};

class StreamServer {
public:
    explicit StreamServer(ServerConfig config = {});
    ~StreamServer();
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;

    // Binds 127.0.0.1:port, listens and starts the thread. False when the
    // port cannot be had.
    bool Start();
    // Closes every socket and joins the thread; safe to call twice.
    void Stop();
    uint16_t Port() const { return m_port; }
    // "<bindAddress>:<port>", the form the client's connect takes.
    std::string Address() const;

    // ---- What arrived --------------------------------------------------------
    std::vector<ReceivedPacket> Received() const;
    std::vector<ReceivedPacket> ReceivedOfType(uint16_t type) const;
    size_t CountOf(uint16_t type) const;
    // Waits (bounded) until at least count packets of the type have arrived.
    bool WaitForCount(uint16_t type, size_t count, uint32_t timeoutMs) const;
    void ClearReceived();

    int AcceptedCount() const;
    int ClosedCount() const;
    bool ClientConnected() const;
    // The connected client's number (ReceivedPacket::connection), 0 when none.
    int CurrentConnection() const;
    bool WaitForAccepted(int count, uint32_t timeoutMs) const;
    bool WaitForClosed(int count, uint32_t timeoutMs) const;
    // The client sent a header announcing more than 1420 bytes.
    bool FramingError() const;

    // ---- Sending (in order; the faults below apply) --------------------------
    bool Send(uint16_t type, const Bytes& payload);
    // Exactly these bytes, as one unit (no faults), e.g. a lying header.
    bool SendRaw(const Bytes& bytes);
    bool SendId();
    bool SendPingRequest();
    // Bytes written to the current client so far.
    uint64_t BytesSent() const;

    // ---- Faults on what the server sends --------------------------------------
    void SetSendDelay(uint32_t ms);
    void DropNext(uint16_t type, int count = 1);
    void DuplicateNext(uint16_t type, int count = 1);
    // The next packet of the type goes out cut to keepBytes, then the client
    // is closed, as a server dying mid-packet would.
    void TruncateNext(uint16_t type, size_t keepBytes);
    // Closes the current client once what is already queued has been written.
    void CloseClient();
    // The same, but aborts the connection: the client sees a reset (RST), as
    // from a server that crashed or a middlebox that dropped the flow.
    void ResetClient();
    // Closes the client as soon as a packet of this type arrives from it.
    void CloseWhenReceived(uint16_t type);

    // ---- RTP (with config.rtp) -------------------------------------------------
    uint16_t RtpPort() const { return m_rtpPort; }
    std::vector<ReceivedRtpPacket> RtpReceived() const;
    // The clock of the packets' atMs: milliseconds of the steady clock.
    static uint64_t NowMs();
    // RTP packets of the kind (and, for engine packets, of the type).
    size_t CountRtp(RtpPayloadKind kind, uint16_t type = 0) const;
    bool WaitForRtp(RtpPayloadKind kind, uint16_t type, size_t count, uint32_t timeoutMs) const;
    // Datagrams refused because they came from another address than the client's.
    size_t RtpRefused() const;
    bool ClientRtpKnown() const;
    uint32_t ServerHelloNumber() const;
    // The client's hello number, once one of its hellos arrived (else 0).
    uint32_t ClientHelloNumber() const;
    // A client hello has echoed the server's number.
    bool HandshakeSeen() const;
    bool WaitForHandshake(uint32_t timeoutMs) const;
    uint32_t HellosSent() const;
    // One engine packet in one RTP packet (payload type 127) to the client's
    // RTP address; false while it is unknown.
    bool SendRtp(uint16_t type, const Bytes& payload);
    // Send and SendRtp for one client only: false, and nothing sent, when
    // the connected client is another (or none), so what was made for a
    // client that left never reaches the next one.
    bool SendTo(int connection, uint16_t type, const Bytes& payload);
    bool SendRtpTo(int connection, uint16_t type, const Bytes& payload);
    // Any RTP payload, with the given payload type and marker.
    bool SendRtpPayload(const Bytes& payload, uint8_t payloadType = 127, bool marker = false);
    // Exactly these bytes as one datagram from the RTP port (not even an
    // RTP header of the server's making).
    bool SendRtpDatagram(const Bytes& datagram);

    void SetObserver(std::function<void(const ReceivedPacket&)> observer);
    // Runs on the server thread for every RTP packet from the client.
    void SetRtpObserver(std::function<void(const ReceivedRtpPacket&)> observer);
    // A long-running server (the program) stops recording what arrives, so
    // its memory stays flat; the observers still see every packet.
    void SetKeepReceived(bool keep);
    ServerConfig GetConfig() const;
    void SetConfig(const ServerConfig& config);  // port changes apply at the next Start

private:
    struct Outgoing {
        uint64_t dueMs = 0;
        Bytes bytes;
        bool closeAfter = false;
        bool resetAfter = false;  // with closeAfter: abort with a reset
    };

    void Run();
    void Wake();
    bool OpenRtp(uint32_t ip);
    void CloseRtp();
    void ReadRtp(int fd, bool rtcp);
    // Caller holds m_mutex.
    void SendDueHelloLocked(uint64_t now);
    bool SendRtpDatagramLocked(const Bytes& datagram);
    bool SendRtpPayloadLocked(const Bytes& payload, uint8_t payloadType, bool marker);
    void AcceptClient();
    void ReadClient();
    void WriteClient();
    void CloseClientSocket();
    void React(const ReceivedPacket& packet);
    // Caller holds m_mutex.
    bool QueueLocked(uint16_t type, const Bytes& payload);
    int CurrentConnectionLocked() const { return m_clientConnected ? m_accepted : 0; }
    Bytes BuildIdLocked() const;
    Bytes BuildPingRequest() const;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    ServerConfig m_config;
    uint16_t m_port = 0;
    int m_listenFd = -1;
    int m_clientFd = -1;  // server thread only
    int m_wakeFd = -1;
    bool m_stop = false;
    std::thread m_thread;

    // Guarded by m_mutex.
    std::vector<ReceivedPacket> m_received;
    int m_accepted = 0;
    int m_closed = 0;
    bool m_clientConnected = false;
    bool m_framingError = false;
    uint64_t m_bytesSent = 0;
    std::deque<Outgoing> m_outgoing;
    uint32_t m_sendDelayMs = 0;
    std::map<uint16_t, int> m_drop;
    std::map<uint16_t, int> m_duplicate;
    std::map<uint16_t, size_t> m_truncate;
    std::map<uint16_t, bool> m_closeOnReceive;
    bool m_closeRequested = false;
    std::function<void(const ReceivedPacket&)> m_observer;
    std::function<void(const ReceivedRtpPacket&)> m_rtpObserver;
    bool m_keepReceived = true;
    uint64_t m_nextPingMs = 0;

    // RTP: the sockets are opened by Start and closed by Stop; the rest is
    // guarded by m_mutex.
    int m_rtpFd = -1;
    int m_rtcpFd = -1;
    uint16_t m_rtpPort = 0;
    uint32_t m_clientIp = 0;       // the TCP client's address, host order
    bool m_clientRtpKnown = false;
    uint32_t m_clientRtpIp = 0;
    uint16_t m_clientRtpPort = 0;
    uint32_t m_serverHelloNumber = 0;
    uint32_t m_clientHelloNumber = 0;
    bool m_handshakeSeen = false;
    uint16_t m_helloCounter = 0;
    uint32_t m_hellosSent = 0;
    uint64_t m_nextHelloMs = 0;
    uint16_t m_rtpSequence = 0;
    uint32_t m_rtpTimestamp = 0;
    uint32_t m_rtpSsrc = 0;
    size_t m_rtpRefused = 0;
    std::vector<ReceivedRtpPacket> m_rtpReceived;

    // Server thread only.
    StreamDeframer m_deframer;
    Bytes m_writeBuffer;
    bool m_closeAfterWrite = false;
    bool m_resetOnClose = false;
};

}  // namespace streamserver
