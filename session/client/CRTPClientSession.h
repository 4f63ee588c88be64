#pragma once
// The client's RTP session: set up towards the server's RTP port once the
// server's identification names it, probes the path, keeps the NAT mapping
// alive, hands the server's media and control packets to the engine client
// and sends the frame reports of the coder error tracker.
//
// Threading: as CRTPSession. SetupClientSession runs on the engine thread;
// the keep-alive from the engine thread (idle step) and the RTP thread
// (before each received packet); the frame-report operations on the engine
// thread. The tracker is guarded by the session lock "CRTPSession".
#include <atomic>
#include <cstdint>

#include "session/engine/CRTPSession.h"
#include "session/stats/CoderErrorTracker.h"

class CRTPClientSession : public CRTPSession {
public:
    // A keep-alive goes out when this long has passed since the last one.
    static constexpr uint32_t kKeepAliveIntervalMs = 500;
    // Probe packets sent when the session opens, to open NAT mappings and
    // firewalls on the way to the server before any media flows.
    static constexpr int kProbeCount = 100;

    explicit CRTPClientSession(OSATimeProvider* clock = nullptr);
    ~CRTPClientSession() override;

    // Opens the RTP session towards address:port (RTCP on port + 1), binding
    // the same ports locally, accepting only that address, then sends the
    // probes. False (the session closed again) on any failure; the engine
    // then stays on TCP.
    bool SetupClientSession(CCGEngine* owner, CConnectionInfo* record, const char* address, uint16_t port);
    // SO_REUSEADDR on the session's sockets, for a server on the same machine
    // that holds the same port numbers on another local address (tests, the
    // local demo). Off by default: no other local process may then share the
    // media ports. Set before SetupClientSession.
    void SetAllowAddressReuse(bool allow) { m_allowAddressReuse.store(allow); }
    // Adds address:port as a destination and sends one marked probe.
    int ProbePeerPort(uint32_t hostOrderAddress, uint16_t port);

    // The send status, or 0 when no keep-alive was due. The Held form
    // expects the caller to hold the session lock.
    int SendKeepAlive();
    int SendKeepAliveHeld() REQUIRES(m_sessionLock);

    void ReportFrameOK(uint16_t frame);
    void ReportFrameError(uint16_t frame);
    // Sends the tracker's report with the stream number, unless there is no
    // frame yet or the report's frame was already reported.
    void SendFrameReport(int streamNumber);
    // A copy of the tracker, taken under the session lock.
    CoderErrorTracker GetTracker();

    void ProcessRTPPacket(uint32_t sourceSSRC, const rtp::RTPPacket& packet) override;
    void OnVideoPacket(CGAvPacket&& packet) override;
    void OnAudioPacket(CGAvPacket&& packet) override;
    void OnAudio(const CGNetHeader& header, const uint8_t* avHeader, const uint8_t* data, uint32_t dataLength,
                 uint32_t receiveTime) override;
    void OnVideo(const CGNetHeader& header, const uint8_t* avHeader, const uint8_t* data, uint32_t dataLength,
                 uint32_t receiveTime) override;
    void OnDataDisplayUpdate(const CGNetHeader& header, const uint8_t* payload) override;
    void OnFrameDebugInfo(const CGNetHeader& header, const uint8_t* payload) override;

private:
    CoderErrorTracker m_tracker GUARDED_BY(m_sessionLock);
    std::atomic<bool> m_allowAddressReuse{false};
};
