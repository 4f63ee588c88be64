#pragma once
// The project's test streaming server: listens on loopback, accepts one client
// at a time, speaks the server side of the control protocol over TCP
// (identification with a configurable version and style, ping replies and
// optional ping requests), records every packet it receives so tests can
// assert order and content, and injects faults into what it sends (delay,
// drop, duplicate, truncate, close).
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
    // "127.0.0.1:<port>", the form the client's connect takes.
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
    // Closes the client as soon as a packet of this type arrives from it.
    void CloseWhenReceived(uint16_t type);

    void SetObserver(std::function<void(const ReceivedPacket&)> observer);
    ServerConfig GetConfig() const;
    void SetConfig(const ServerConfig& config);  // port changes apply at the next Start

private:
    struct Outgoing {
        uint64_t dueMs = 0;
        Bytes bytes;
        bool closeAfter = false;
    };

    void Run();
    void Wake();
    void AcceptClient();
    void ReadClient();
    void WriteClient();
    void CloseClientSocket();
    void React(const ReceivedPacket& packet);
    // Caller holds m_mutex.
    bool QueueLocked(uint16_t type, const Bytes& payload);
    Bytes BuildIdLocked() const;
    Bytes BuildPingRequest() const;
    static uint64_t NowMs();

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
    uint64_t m_nextPingMs = 0;

    // Server thread only.
    StreamDeframer m_deframer;
    Bytes m_writeBuffer;
    bool m_closeAfterWrite = false;
};

}  // namespace streamserver
