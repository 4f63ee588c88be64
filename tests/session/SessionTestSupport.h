#pragma once
// Shared pieces of the session tests: a concrete engine that records what its
// handlers saw, a settable clock, a loopback socket pair and raw socket I/O
// helpers. Raw bytes are built with the test server's own codec, so the
// client's framing is checked against an independent reading of the format.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/os/osa_time.h"
#include "media/stages/CDecoder.h"
#include "session/net/CCGConnection.h"
#include "session/engine/CCGEngine.h"
#include "session/engine/CRTPSession.h"
#include "support/WaitUntil.h"
#include "tools/streamserver/WireCodec.h"

namespace sessiontest {

using streamserver::Bytes;

// A clock the test moves by hand.
class TestClock final : public OSATimeProvider {
public:
    explicit TestClock(uint64_t start = 1000000) : m_now(start) {}
    uint64_t GetTimeMs() override { return m_now.load(); }
    void Set(uint64_t ms) { m_now.store(ms); }
    void Advance(uint64_t ms) { m_now.fetch_add(ms); }

private:
    std::atomic<uint64_t> m_now;
};

// An RTP session stand-in that records what it was asked to send.
class RecordingRTPSession final : public CRTPSession {
public:
    ~RecordingRTPSession() override { StopThread(); }
    int SendRTP(const void* data, size_t length, uint8_t payloadType, bool, uint32_t) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto* bytes = static_cast<const uint8_t*>(data);
        sent.emplace_back(bytes, bytes + length);
        lastPayloadType = payloadType;
        return status;
    }
    std::vector<Bytes> Sent()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sent;
    }

    std::mutex mutex;
    std::vector<Bytes> sent;
    uint8_t lastPayloadType = 0;
    int status = 0;
};

struct HandledPacket {
    uint16_t type;
    uint32_t length;
    Bytes payload;
    uint32_t receiveTime;
};

// The engine with what its derived class must provide, recording the packets
// routed and the connection events seen on the engine thread.
class TestEngine : public CCGEngine {
public:
    TestEngine() { SetOwnPeerType(kCGPeerTypeClient); }
    ~TestEngine() override
    {
        if (stopOnDestroy && !IsStopped())
            StopThread();
        if (stopOnDestroy)
            DisconnectAll();
    }

    CRTPSession* GetRTPSession(CConnectionInfo&) override { return rtpSession; }
    void OnPeerAddress(uint32_t address, CConnectionInfo&) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        peerAddresses.push_back(address);
    }
    uint16_t GetLocalRTPPort(CCGConnection*) override { return localRtpPort; }
    void PollRTP() override {}
    std::unique_ptr<CCoder> CreateCoder() override
    {
        return coderFactory ? coderFactory() : std::make_unique<CDecoder>();
    }
    bool OpenRTP(CConnectionInfo&, uint16_t port) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        openedRtpPorts.push_back(port);
        return openRtpResult;
    }
    int OnConnectResult(CCGConnection* connection, bool ok) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            connectResults.push_back(ok);
        }
        if (ok && identifyOnConnect) {
            // What the client does once its link is up.
            const bool sent = SendIdPacket(connection, 0, 1) && SendPingRequest(connection);
            return sent ? 1 : 0;
        }
        return CCGEngine::OnConnectResult(connection, ok);
    }
    int ProcessEndConnection(CCGConnection* connection) override
    {
        ++endedConnections;
        return CCGEngine::ProcessEndConnection(connection);
    }
    int ProcessReceivePacket(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload,
                             uint32_t receiveTime) override
    {
        if (handlerHook)
            handlerHook(header);
        // Recorded once handled, so a test that sees the count sees the effects.
        const int result = CCGEngine::ProcessReceivePacket(connection, header, payload, receiveTime);
        {
            std::lock_guard<std::mutex> lock(mutex);
            HandledPacket handled{header.type, header.length, {}, receiveTime};
            if (payload)
                handled.payload.assign(payload, payload + header.length);
            handled_.push_back(std::move(handled));
        }
        return result;
    }
    int OnInputSetup(const uint8_t* setup) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lastInputSetup.assign(setup, setup + kCGInputSetupSize);
        return 1;
    }
    int OnRawInputSetup(const uint8_t* setup) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lastRawInputSetup.assign(setup, setup + kCGRawInputSetupSize);
        return 1;
    }

    std::vector<HandledPacket> Handled()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return handled_;
    }
    size_t HandledCount(uint16_t type)
    {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (const HandledPacket& p : handled_)
            n += p.type == type;
        return n;
    }
    // Ping samples of the first record, read under the engine's lock.
    uint32_t PingSamples()
    {
        CCritSectLock lock(m_connectionsLock);
        CConnectionInfo* first = FindFirstRecordLocked();
        return first ? first->pingWindow.GetCount() : 0;
    }
    int32_t FirstPeerType()
    {
        CCritSectLock lock(m_connectionsLock);
        CConnectionInfo* first = FindFirstRecordLocked();
        return first ? first->peerType : -1;
    }
    std::vector<bool> ConnectResults()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return connectResults;
    }

    CCritSect& ConnectionsLock() { return m_connectionsLock; }
    using CCGEngine::GetIniFile;
    using CCGEngine::GetOwnPeerType;
    using CCGEngine::GetPacketBuffer;
    using CCGEngine::QueueReceivedPacket;

    CRTPSession* rtpSession = nullptr;
    uint16_t localRtpPort = 0;
    bool openRtpResult = false;
    bool identifyOnConnect = false;
    bool stopOnDestroy = true;
    std::function<std::unique_ptr<CCoder>()> coderFactory;
    std::function<void(const CGNetHeader&)> handlerHook;
    std::atomic<int> endedConnections{0};

    std::mutex mutex;
    std::vector<uint32_t> peerAddresses;
    std::vector<uint16_t> openedRtpPorts;
    std::vector<bool> connectResults;
    Bytes lastInputSetup;
    Bytes lastRawInputSetup;

private:
    CConnectionInfo* FindFirstRecordLocked()
    {
        CConnectionInfo* first = nullptr;
        ForEachRecordLocked([&](CConnectionInfo& record) {
            if (!first)
                first = &record;
        });
        return first;
    }

    std::vector<HandledPacket> handled_;
};

// Two connected loopback TCP sockets (blocking), or {-1, -1}.
struct SocketPair {
    int a = -1;
    int b = -1;
    ~SocketPair()
    {
        if (a >= 0)
            ::close(a);
        if (b >= 0)
            ::close(b);
    }
    // Hands a's descriptor over (the taker closes it).
    int TakeA()
    {
        const int fd = a;
        a = -1;
        return fd;
    }
};

inline bool MakeLoopbackPair(SocketPair* pair)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bool ok = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(listener, 1) == 0 &&
              getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (ok) {
        pair->b = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ok = pair->b >= 0 && connect(pair->b, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    if (ok) {
        pair->a = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ok = pair->a >= 0;
    }
    ::close(listener);
    if (ok) {
        const int on = 1;
        setsockopt(pair->b, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    }
    return ok;
}

inline bool WriteAll(int fd, const Bytes& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes one packet over and over to a socket from a thread of its own until
// it is destroyed or the socket fails (the other end closed). Declared before
// the engine it feeds, so that it outlives the engine.
class PacketFeeder {
public:
    PacketFeeder() = default;
    PacketFeeder(const PacketFeeder&) = delete;
    PacketFeeder& operator=(const PacketFeeder&) = delete;
    ~PacketFeeder() { Stop(); }

    void Start(int fd, Bytes packet)
    {
        m_thread = std::thread([this, fd, packet = std::move(packet)] {
            while (!m_stop.load() && WriteAll(fd, packet))
                m_written.fetch_add(1);
        });
    }
    void Stop()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }
    uint64_t Written() const { return m_written.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_written{0};
    std::thread m_thread;
};

// Reads exactly n bytes within the time; fewer on time-out or close.
inline Bytes ReadBytes(int fd, size_t n, uint32_t timeoutMs = 5000)
{
    Bytes out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            break;
        uint8_t chunk[4096];
        const ssize_t got = recv(fd, chunk, std::min(sizeof(chunk), n - out.size()), 0);
        if (got <= 0)
            break;
        out.insert(out.end(), chunk, chunk + got);
    }
    return out;
}

// Reads one whole packet (header and payload) with the test server's codec.
inline bool ReadPacket(int fd, streamserver::Packet* packet, uint32_t timeoutMs = 5000)
{
    const Bytes header = ReadBytes(fd, streamserver::kHeaderBytes, timeoutMs);
    if (header.size() != streamserver::kHeaderBytes)
        return false;
    streamserver::ByteReader reader(header);
    packet->type = reader.U16();
    const uint32_t length = reader.U32();
    packet->payload = ReadBytes(fd, length, timeoutMs);
    return packet->payload.size() == length;
}

// True when the peer has closed its end (a read gives end of stream).
inline bool PeerClosed(int fd, uint32_t timeoutMs = 5000)
{
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(timeoutMs)) <= 0)
        return false;
    uint8_t byte;
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// A CG_CONN_IN connection over the descriptor (which it then owns), linked
// into the engine as its peer's record. Not started.
inline CConnectionInfo* LinkIncoming(TestEngine& engine, int fd, CCGConnection** connection = nullptr,
                                     int peerType = kCGPeerTypeServerDefault)
{
    std::unique_ptr<CCGConnection> made = CCGConnection::CreateFromSocket(nullptr, fd, nullptr, 0);
    if (!made)
        return nullptr;
    made->SetReceiver(&engine);
    made->SetStatusSink(&engine);
    if (connection)
        *connection = made.get();
    CConnectionInfo record;
    record.connection = std::move(made);
    record.peerType = peerType;
    return engine.AddConnectionRecord(std::move(record));
}

inline CGNetHeader Header(uint16_t type, uint32_t length)
{
    return CGNetHeader{type, length};
}

}  // namespace sessiontest
