#pragma once
// The engine's RTP session: one RTP session (the small layer in session/rtp)
// per server connection. It checks each received RTP payload as one engine
// packet (a CGNetHeader and its payload) and hands it to its owner, the
// engine client, and it sends engine packets as RTP packets of payload type
// 127. Its own thread, "RTPThread", sleeps in poll() on the session's sockets
// and a wake-up descriptor, and queues what arrives to the engine thread.
//
// Threading and lifetime:
// - The session lock "CRTPSession" guards every use of the RTP layer. The
//   RTP thread holds it only while it reads the sockets and takes the waiting
//   packets into a list of its own; it hands them on without it, so a sender
//   never waits behind a media burst. Senders on any thread go through
//   SendRTPLocked (or hold the lock and call SendRTP).
// - Without the thread (tests and the fuzz target drive PollOnce and
//   InjectDatagram), packets are handled inline by the owner, which may send
//   or report frames from inside the handler: there the session lock stays
//   held while they are handed on, keeping the lock order below.
// - "CRTPOwner" guards the owner and its connection against StopThread and
//   ForgetRecord; the handlers hold it while they forward a packet. Lock
//   order: "CRTPSession", then "CRTPOwner", then the engine's queue.
// - The two receive flags are atomic and read without a lock.
// - StopThread before the owner goes away, and first thing in the destructor
//   of a derived session (its overrides run on the RTP thread); the base
//   destructor logs at level 7 and stops a thread still running.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/sync/CCritSect.h"
#include "core/sync/CThread.h"
#include "session/net/CBandwidthCounter.h"
#include "session/net/CGNetHeader.h"

class CCGConnection;
class CCGEngine;
class CConnectionInfo;
struct CGAvPacket;
class OSATimeProvider;

namespace rtp {
class RTPPacket;
class RTPSession;
}  // namespace rtp

// Status of a send on a session that is not active.
constexpr int kRTPStatusNotActive = -20;
// The payload type of every engine packet sent over RTP.
constexpr uint8_t kRTPEnginePayloadType = 127;

class CRTPSession {
public:
    // clock: the millisecond clock of keep-alives and receive times (the
    // engine's); null uses the monotonic clock. It must outlive the session.
    explicit CRTPSession(OSATimeProvider* clock = nullptr);
    virtual ~CRTPSession();
    CRTPSession(const CRTPSession&) = delete;
    CRTPSession& operator=(const CRTPSession&) = delete;

    // Starts "RTPThread"; from now on received packets are queued to the
    // engine thread instead of being handled on the polling thread.
    bool StartThread();
    // Stops the thread (joining it) and detaches the owner.
    void StopThread();
    // Ends the RTP thread's wait at once, so it looks at the session again
    // (a session just opened, a stop). Any thread.
    void WakeThread();

    // Sends one RTP packet; 0 or a negative status. The caller holds the
    // session lock. kRTPStatusNotActive while no RTP session is open.
    virtual int SendRTP(const void* data, size_t length, uint8_t payloadType, bool marker,
                        uint32_t timestampIncrement) REQUIRES(m_sessionLock);
    // Takes the session lock "CRTPSession" and sends.
    int SendRTPLocked(const void* data, size_t length, uint8_t payloadType, bool marker,
                      uint32_t timestampIncrement);

    // Media (video or audio) has arrived over RTP.
    bool IsMediaActive() const { return m_mediaReceived.load() != 0; }
    // Any media, data-display, frame-debug or hello packet has arrived over RTP.
    bool IsDataActive() const { return m_dataReceived.load() != 0; }
    void ResetReceiveFlags();
    // The RTP layer's session is open.
    bool IsActive();
    int32_t GetReceivedRate() const { return m_receivedCounter.GetRate(); }
    int32_t GetSentRate() const { return m_sentCounter.GetRate(); }

    // ---- Receiving (RTP thread without the session lock; see above) ---------
    // Checks the payload as an engine packet and dispatches it by type.
    virtual void ProcessRTPPacket(uint32_t sourceSSRC, const rtp::RTPPacket& packet);
    virtual void OnHello(const CGNetHeader& header, const uint8_t* payload);
    // avHeader is the payload's start; data follows the 6- or 8-byte AV
    // header and holds dataLength bytes (checked against the declared length).
    virtual void OnAudio(const CGNetHeader& header, const uint8_t* avHeader, const uint8_t* data,
                         uint32_t dataLength, uint32_t receiveTime);
    virtual void OnVideo(const CGNetHeader& header, const uint8_t* avHeader, const uint8_t* data,
                         uint32_t dataLength, uint32_t receiveTime);
    // The same packets parsed once: the value owns the datagram's bytes when
    // the packet came from the RTP layer. The defaults hand it to OnVideo and
    // OnAudio.
    virtual void OnVideoPacket(CGAvPacket&& packet);
    virtual void OnAudioPacket(CGAvPacket&& packet);
    virtual void OnDataDisplayUpdate(const CGNetHeader& header, const uint8_t* payload);
    virtual void OnFrameDebugInfo(const CGNetHeader& header, const uint8_t* payload);
    virtual void OnFrameReport(const CGNetHeader& header, const uint8_t* payload);
    virtual void OnInput(const CGNetHeader& header, const uint8_t* payload, uint32_t receiveTime);
    virtual void OnInputHistory(const CGNetHeader& header, const uint8_t* payload, uint32_t receiveTime);

    // One turn of the RTP thread: read the sockets and hand every waiting
    // packet on. Tests drive a session without its thread through it.
    void PollOnce();
    // Hands one datagram in as though it had been read from fromIp:fromPort
    // (host order) on the RTP port, then processes what it gave. For tests
    // and the fuzz target; the status of the RTP layer's check.
    int InjectDatagram(const uint8_t* data, size_t length, uint32_t fromIp, uint16_t fromPort);

    // The record is being disconnected: its packets are dropped from now on.
    void ForgetRecord(const CConnectionInfo* record);

    // Ports, SSRC and sequence number of the open session (0 when closed).
    uint16_t GetLocalRTPPort();
    uint32_t GetLocalSSRC();
    uint16_t GetNextSequenceNumber();
    // Datagrams the RTP layer refused because of their sender.
    uint64_t GetNotAcceptedCount();

protected:
    // The owner and the connection of its record; caller holds m_ownerLock.
    CCGEngine* m_owner = nullptr;
    CCGConnection* m_connection = nullptr;
    const CConnectionInfo* m_record = nullptr;
    CCritSect m_ownerLock{"CRTPOwner"};

    uint32_t NowMs() const;
    // Sets a flag with an atomic exchange; true when it was clear.
    static bool RaiseFlag(std::atomic<uint8_t>& flag) { return flag.exchange(1) == 0; }
    bool QueueToEngine() const { return m_queueToEngine.load(); }

    CBandwidthCounter m_receivedCounter;
    CBandwidthCounter m_sentCounter;
    std::atomic<uint8_t> m_dataReceived{0};
    std::atomic<uint8_t> m_mediaReceived{0};
    uint32_t m_lastKeepAliveTime GUARDED_BY(m_sessionLock) = 0;
    CCritSect m_sessionLock{"CRTPSession"};
    std::unique_ptr<rtp::RTPSession> m_library GUARDED_BY(m_sessionLock);

private:
    // A packet taken from the RTP layer, with its source.
    struct TakenPacket {
        uint32_t ssrc;
        std::unique_ptr<rtp::RTPPacket> packet;
    };
    using TakenPackets = std::vector<TakenPacket>;

    static void* ThreadEntry(void* argument);
    void ThreadProc();
    // Waits until a socket is readable, the thread is woken, or the safety
    // time-out passes.
    void WaitForTraffic();
    // Caller holds m_sessionLock.
    void TakePacketsLocked(TakenPackets& out) REQUIRES(m_sessionLock);
    // Hands the packets on: without the session lock on the RTP thread, under
    // it when handled inline (see above).
    void DispatchPackets(TakenPackets& packets);

    OSATimeProvider* m_clock;
    int m_wakeEvent = -1;  // eventfd: written by WakeThread, read by the thread
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_queueToEngine{false};
    CThread m_thread;
};

// The RTP layer's text for a status code.
const char* RTPErrorText(int status);

// false for 0. true for any error: logged at level 7 with its text and the
// call site's line number, except a session that was not created (-62),
// which is normal before the server has given its RTP port.
bool CheckRTPError(int status, int line);
