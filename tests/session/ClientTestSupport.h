#pragma once
// Shared pieces of the engine client and RTP tests: recording targets, an
// engine client that exposes its record and records what its handlers saw,
// an RTP owner that records direct handler calls, a stand-in server end for
// the RTP path (plain UDP sockets on 127.0.0.2) and RTP datagrams built with
// the test server's own codec.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "SessionTestSupport.h"
#include "input/CCGInputBase.h"
#include "input/InputSetup.h"
#include "media/buffers/CAudioBuffer.h"
#include "media/buffers/CVideoBuffer.h"
#include "session/targets/CCGAudioBase.h"
#include "session/targets/CCGDisplayBase.h"
#include "session/client/CCGEngineClient.h"
#include "session/engine/CGPacketRoute.h"
#include "session/targets/CCGReportingBase.h"
#include "tools/streamserver/StreamServer.h"
#include "tools/streamserver/WireCodec.h"

namespace clienttest {

using streamserver::Bytes;

// 127.0.0.2 in host order: the server end of every RTP test (see
// tools/streamserver/StreamServer.h for why a second loopback address).
constexpr uint32_t kServerIp = 0x7F000002u;
constexpr uint32_t kClientIp = 0x7F000001u;
constexpr const char* kServerAddress = "127.0.0.2";

class FakeVideoTarget final : public CCGDisplayBase {
public:
    bool DrawScreen(CVideoBuffer& buffer, const int& frameKind) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++draws;
        lastKind = frameKind;
        lastFormat = buffer.GetInfo().pixelFormat;
        lastWidth = buffer.GetInfo().width;
        lastHeight = buffer.GetInfo().height;
        const uint8_t* data = buffer.GetData();
        lastPixels.assign(data, data + buffer.GetSize());
        return true;
    }
    bool HasDrawnFirstFrame() override { return false; }
    int Draws()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return draws;
    }

    std::mutex mutex;
    int draws = 0;
    int lastKind = -1;
    int32_t lastFormat = 0;
    int32_t lastWidth = 0;
    int32_t lastHeight = 0;
    Bytes lastPixels;
};

class FakeAudioTarget final : public CCGAudioBase {
public:
    void StreamEnded() override { ++ended; }
    bool SubmitAudio(int, CAudioBuffer& buffer) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++submitted;
        pcm.insert(pcm.end(), buffer.GetData(), buffer.GetData() + buffer.GetSize());
        return true;
    }
    std::atomic<int> ended{0};
    std::mutex mutex;
    int submitted = 0;
    Bytes pcm;
};

class FakeInputTarget final : public CCGInputBase {
public:
    FakeInputTarget() : CCGInputBase(nullptr) {}
    bool ReceiveInputSetup(const InputSetup& setup) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        setups.push_back(setup);
        return true;
    }
    void Dispatch(int, uint32_t, float, bool) override {}
    void DispatchButton(int, uint32_t, bool) override {}
    void DispatchSignal(int, uint32_t, float, bool) override {}
    size_t SetupCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return setups.size();
    }

    std::mutex mutex;
    std::vector<InputSetup> setups;
};

// The engine client with its first record and handled packets in view.
class TestClient : public CCGEngineClient {
public:
    // The test server holds the same RTP port numbers on 127.0.0.2.
    explicit TestClient(const CCGEngineClientTargets& targets = {}) : CCGEngineClient(targets)
    {
        RTPClientSession().SetAllowAddressReuse(true);
        RegisterRoutes(kRows);
    }
    ~TestClient() override { StopThreads(); }

    int ProcessReceivePacket(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload,
                             uint32_t receiveTime) override
    {
        // Recorded once handled, so a test that sees the count sees the effects.
        const int result = CCGEngineClient::ProcessReceivePacket(connection, header, payload, receiveTime);
        std::lock_guard<std::mutex> lock(mutex);
        sessiontest::HandledPacket handled{header.type, header.length, {}, receiveTime};
        if (payload)
            handled.payload.assign(payload, payload + header.length);
        handled_.push_back(std::move(handled));
        return result;
    }
    // Video is counted, not assembled.
    int CountVideo(CCGConnection*, const CGNetHeader&, const uint8_t*, const uint8_t*, uint32_t dataLength, uint32_t)
    {
        videoBytes.fetch_add(dataLength);
        return 1;
    }

    size_t HandledCount(uint16_t type)
    {
        std::lock_guard<std::mutex> lock(mutex);
        size_t n = 0;
        for (const auto& p : handled_)
            n += p.type == type;
        return n;
    }

    struct RecordView {
        bool found = false;
        bool handshakeDone = false;
        uint32_t myHelloNumber = 0;
        uint32_t peerHelloNumber = 0;
        CCGConnection* connection = nullptr;
    };
    RecordView FirstRecord()
    {
        RecordView view;
        CCritSectLock lock(m_connectionsLock);
        ForEachRecordLocked([&](CConnectionInfo& record) {
            if (view.found)
                return;
            view.found = true;
            view.handshakeDone = record.handshakeDone != 0;
            view.myHelloNumber = record.myHelloNumber;
            view.peerHelloNumber = record.peerHelloNumber;
            view.connection = record.connection.get();
        });
        return view;
    }
    // A record for a connection object that is never started (for calling
    // the engine-thread operations straight from a test).
    CConnectionInfo* LinkIdleRecord()
    {
        CConnectionInfo record;
        record.connection = std::make_unique<CCGConnection>();
        record.peerType = kCGPeerTypeServerDefault;
        return AddConnectionRecord(std::move(record));
    }
    std::vector<uint32_t> HelloNumbers()
    {
        std::vector<uint32_t> numbers;
        CCritSectLock lock(m_connectionsLock);
        ForEachRecordLocked([&](CConnectionInfo& record) { numbers.push_back(record.myHelloNumber); });
        return numbers;
    }
    // Adds a ping sample to the first record.
    void AddPingSample(int32_t ms)
    {
        CCritSectLock lock(m_connectionsLock);
        bool done = false;
        ForEachRecordLocked([&](CConnectionInfo& record) {
            if (!done)
                record.pingWindow.AddSample(ms);
            done = true;
        });
    }

    std::atomic<uint32_t> videoBytes{0};
    std::mutex mutex;

private:
    static constexpr CGPacketRoute kRows[] = {
        {CG_PACKET_VIDEO, kCGAvShortHeaderBytes, false, CGShortPayloadLine::kLayout, "ProcessReceivePacket: video",
         RouteAvPacket<TestClient, &TestClient::CountVideo>},
    };
    std::vector<sessiontest::HandledPacket> handled_;
};

// What reached an RTP session's owner through the direct (unqueued) path.
class RecordingOwner final : public sessiontest::TestEngine {
public:
    RecordingOwner() { RegisterRoutes(kRows); }
    ~RecordingOwner() override { StopThread(); }  // its handlers run on the engine thread
    struct Call {
        std::string handler;
        uint16_t type;
        uint32_t dataLength;
    };
    int RecordVideo(CCGConnection*, const CGNetHeader& header, const uint8_t*, const uint8_t*, uint32_t dataLength,
                    uint32_t)
    {
        Record("video", header.type, dataLength);
        return 1;
    }
    int RecordAudio(CCGConnection*, const CGNetHeader& header, const uint8_t*, const uint8_t*, uint32_t dataLength,
                    uint32_t)
    {
        Record("audio", header.type, dataLength);
        return 1;
    }
    int RecordHello(CCGConnection* connection, const CGNetHeader& header, const uint8_t* payload)
    {
        Record("hello", header.type, header.length);
        return ProcessHelloRTP(connection, header, payload);
    }
    int RecordDisplay(CCGConnection*, const CGNetHeader& header, const uint8_t*)
    {
        Record("display", header.type, header.length);
        return 1;
    }
    int RecordDebug(CCGConnection*, const CGNetHeader& header, const uint8_t*)
    {
        Record("debug", header.type, header.length);
        return 1;
    }
    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> lock(callMutex);
        return calls;
    }
    void ClearCalls()
    {
        std::lock_guard<std::mutex> lock(callMutex);
        calls.clear();
    }

private:
    void Record(const char* handler, uint16_t type, uint32_t length)
    {
        std::lock_guard<std::mutex> lock(callMutex);
        calls.push_back({handler, type, length});
    }
    using Line = CGShortPayloadLine;
    static constexpr CGPacketRoute kRows[] = {
        {CG_PACKET_VIDEO, kCGAvShortHeaderBytes, false, Line::kLayout, "ProcessReceivePacket: video",
         RouteAvPacket<RecordingOwner, &RecordingOwner::RecordVideo>},
        {CG_PACKET_AUDIO, kCGAvShortHeaderBytes, false, Line::kLayout, "ProcessReceivePacket: audio",
         RouteAvPacket<RecordingOwner, &RecordingOwner::RecordAudio>},
        {CG_PACKET_HELLO_RTP, kCGHelloRTPPayloadSize, false, Line::kLayout, "ProcessHelloRTP",
         RouteToOwn<RecordingOwner, &RecordingOwner::RecordHello>},
        {CG_PACKET_DATA_DISPLAY_UPDATE, 0, false, Line::kQuiet, "ProcessDataDisplayUpdate",
         RouteToOwn<RecordingOwner, &RecordingOwner::RecordDisplay>},
        {CG_PACKET_FRAME_DEBUG_INFO, 0, false, Line::kQuiet, "ProcessFrameDebugInfo",
         RouteToOwn<RecordingOwner, &RecordingOwner::RecordDebug>},
    };
    std::mutex callMutex;
    std::vector<Call> calls;
};

// A UDP socket on a port it holds alone, shareable afterwards (as the
// server's are); Share joins a port another socket holds.
inline int BindUdp(uint32_t ip, uint16_t port, uint16_t* bound = nullptr,
                   streamserver::UdpPortUse use = streamserver::UdpPortUse::Reserve)
{
    return streamserver::BindUdpSocket(ip, port, bound, false, use);
}

// The server end of an RTP path: sockets on 127.0.0.2 for an RTP port and
// the next one (its RTCP port), which a client session then binds too.
struct ServerRtpEnd {
    int rtp = -1;
    int rtcp = -1;
    uint16_t port = 0;

    ServerRtpEnd() { Bind(); }
    ServerRtpEnd(const ServerRtpEnd&) = delete;
    ServerRtpEnd& operator=(const ServerRtpEnd&) = delete;
    // Closes the pair and takes a new one: another process may bind the pair's
    // numbers on another address between this reservation and a client's bind.
    bool Rebind()
    {
        Close();
        Bind();
        return Ok();
    }
    void Bind()
    {
        for (int attempt = 0; attempt < 50 && rtp < 0; ++attempt) {
            uint16_t p = 0;
            const int a = BindUdp(kServerIp, 0, &p);
            const int b = (a >= 0 && p >= 1024 && p < 65535) ? BindUdp(kServerIp, static_cast<uint16_t>(p + 1)) : -1;
            if (b >= 0) {
                rtp = a;
                rtcp = b;
                port = p;
            } else {
                if (a >= 0)
                    ::close(a);
            }
        }
    }
    ~ServerRtpEnd() { Close(); }
    void Close()
    {
        if (rtp >= 0)
            ::close(rtp);
        if (rtcp >= 0)
            ::close(rtcp);
        rtp = rtcp = -1;
        port = 0;
    }
    bool Ok() const { return rtp >= 0; }

    // The next datagram within the time, with its sender's port.
    bool Receive(Bytes* datagram, uint32_t timeoutMs = 2000, uint16_t* fromPort = nullptr) const
    {
        pollfd entry{rtp, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(timeoutMs)) <= 0)
            return false;
        uint8_t buffer[65536];
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        const ssize_t got = recvfrom(rtp, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (got < 0)
            return false;
        datagram->assign(buffer, buffer + got);
        if (fromPort)
            *fromPort = ntohs(from.sin_port);
        return true;
    }
    // Every datagram that arrives within the quiet time.
    std::vector<Bytes> Drain(uint32_t quietMs = 100) const
    {
        std::vector<Bytes> all;
        Bytes one;
        while (Receive(&one, quietMs))
            all.push_back(one);
        return all;
    }
    bool SendTo(uint32_t ip, uint16_t toPort, const Bytes& datagram) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(ip);
        to.sin_port = htons(toPort);
        return sendto(rtp, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
               static_cast<ssize_t>(datagram.size());
    }
};

// Sets a client session up towards the server end, taking a new port pair
// when the set-up fails (its bind lost the pair to another process).
inline bool SetupAgainstServer(CRTPClientSession& session, ServerRtpEnd& server, CCGEngine* owner,
                               CConnectionInfo* record)
{
    session.SetAllowAddressReuse(true);  // the server end holds the same numbers
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (server.Ok() && session.SetupClientSession(owner, record, kServerAddress, server.port))
            return true;
        server.Rebind();
    }
    return false;
}

// An RTP datagram (payload type 127) carrying exactly `payload`.
inline Bytes RtpDatagram(const Bytes& payload, uint16_t sequence = 1, uint32_t ssrc = 0x5EED5EED)
{
    streamserver::RtpFields rtp;
    rtp.payloadType = 127;
    rtp.sequence = sequence;
    rtp.timestamp = 90000;
    rtp.ssrc = ssrc;
    rtp.payload = payload;
    return streamserver::EncodeRtp(rtp);
}

// An engine packet: header (type, declared length) and the given bytes.
inline Bytes EnginePacket(uint16_t type, uint32_t declaredLength, const Bytes& body)
{
    return streamserver::EncodePacketWithLength(type, declaredLength, body);
}

// The RTP payload of a datagram the client sent, read with the server's codec.
inline bool RtpPayloadOf(const Bytes& datagram, streamserver::RtpFields* rtp)
{
    return streamserver::DecodeRtp(datagram.data(), datagram.size(), rtp);
}

}  // namespace clienttest
