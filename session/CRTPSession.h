#pragma once
// The RTP media session as the engine sees it: sending one engine packet per
// RTP packet and the session's byte rates. The RTP library itself is not part
// of the build yet, so a session never becomes active: every send answers
// kRTPStatusNotActive and the engine's senders fall back to TCP. The RTP media
// path replaces the bodies of this class; the engine's calls stay as they are.
//
// Threading: SendRTPLocked and the rate readers from any thread.
#include <cstddef>
#include <cstdint>

#include "core/CCritSect.h"
#include "session/CBandwidthCounter.h"

// Status of a send on a session that is not active.
constexpr int kRTPStatusNotActive = -20;
// The payload type of every engine packet sent over RTP.
constexpr uint8_t kRTPEnginePayloadType = 127;

class CRTPSession {
public:
    CRTPSession();
    virtual ~CRTPSession();
    CRTPSession(const CRTPSession&) = delete;
    CRTPSession& operator=(const CRTPSession&) = delete;

    // Sends one RTP packet; 0 or a negative library status. The caller holds
    // the session lock.
    virtual int SendRTP(const void* data, size_t length, uint8_t payloadType, bool marker,
                        uint32_t timestampIncrement);
    // Takes the session lock "CRTPSession" and sends.
    int SendRTPLocked(const void* data, size_t length, uint8_t payloadType, bool marker,
                      uint32_t timestampIncrement);

    bool IsMediaActive() const { return false; }
    int32_t GetReceivedRate() const { return m_receivedCounter.GetRate(); }
    int32_t GetSentRate() const { return m_sentCounter.GetRate(); }

protected:
    CBandwidthCounter m_receivedCounter;
    CBandwidthCounter m_sentCounter;
    CCritSect m_sessionLock{"CRTPSession"};
};

// The RTP library's text for a status code.
const char* RTPErrorText(int status);
