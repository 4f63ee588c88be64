#pragma once
// The engine's record of one connection to a peer: identity, RTP handshake,
// ping statistics, input set-ups, the coders it receives from and its TCP
// byte rates. Records live by value in the engine's connection list and are
// read and written under its lock "CCGEngineConnections"; the byte counters
// have locks of their own.
#include <cstdint>
#include <list>
#include <memory>

#include "core/text/RollingWindow.h"
#include "session/net/CBandwidthCounter.h"
#include "session/net/CGNetHeader.h"

class CCGConnection;
class CCoder;

class CConnectionInfo {
public:
    CConnectionInfo();
    ~CConnectionInfo();
    CConnectionInfo(CConnectionInfo&&) noexcept;
    CConnectionInfo& operator=(CConnectionInfo&&) = delete;
    CConnectionInfo(const CConnectionInfo&) = delete;

    // When more than 5000 ms (either way) have passed since the last ping
    // request, records now as that time and answers true.
    bool IsPingDue(uint32_t nowMs);

    // Owned: deleted when the engine disconnects the record.
    std::unique_ptr<CCGConnection> connection;
    int32_t peerType = 0;
    uint8_t peerVersionMajor = 0;
    uint8_t peerVersionMinor = 0;
    uint8_t peerVersionPatch = 0;
    // The input path's sequence fields: the last index sent (65535 once the
    // record is added) and the next input index (1 in a new record).
    uint16_t lastInputIndex = 0;
    uint16_t nextInputIndex = 1;
    int32_t iRTPPacketWaitCounter = 0;
    int32_t style1Value = 0;  // byte 6 of a style-1 identification, sign-extended
    uint32_t myHelloNumber = 0;
    uint32_t peerHelloNumber = 0;
    uint32_t helloCounter = 0;
    uint8_t handshakeDone = 0;
    uint32_t lastHelloTime = 0;  // 0 forces the next hello
    // Status of the last hello send (0 sent): a failure is logged when it
    // differs from the one before, not at every hello.
    int32_t lastHelloSendStatus = 0;
    RollingWindow<int32_t, 8> pingWindow;
    uint32_t lastPingRequestTime = 0;
    uint32_t creationTime = 0;
    uint8_t inputSetup[kCGInputSetupSize] = {};
    uint8_t rawInputSetup[kCGRawInputSetupSize] = {};
    bool rawInputSetupReceived = false;  // rawInputSetup holds the peer's, not the zeros
    std::list<CCoder*> videoCoders;
    std::list<CCoder*> audioCoders;
    CBandwidthCounter sentCounter;
    CBandwidthCounter receivedCounter;
    // -1: RTP is never used; otherwise RTP is tried once
    // iRTPPacketWaitCounter reaches it.
    int32_t m_iTCPPackets = -1;
};

// Whether a record's packets may go over RTP: its hello handshake is done
// and it has waited out the packets that go over TCP first. tcpPackets is the
// engine's setting, read once by the caller (-1: RTP is never used). The one
// rule for every sender, so input and the engine's own packets agree.
bool IsRtpUsable(int32_t waitCounter, int32_t tcpPackets, bool handshakeDone);

