/*
 * Answers sends with the not-active status and turns status codes into text. The locked send wraps
 * the virtual one, so an override runs with the session lock already held.
 */
#include "session/CRTPSession.h"

CRTPSession::CRTPSession() = default;
CRTPSession::~CRTPSession() = default;

int CRTPSession::SendRTP(const void*, size_t, uint8_t, bool, uint32_t)
{
    return kRTPStatusNotActive;
}

int CRTPSession::SendRTPLocked(const void* data, size_t length, uint8_t payloadType, bool marker,
                               uint32_t timestampIncrement)
{
    // Held until the send returns, which keeps sends made through this method from overlapping.
    CCritSectLock lock(m_sessionLock);
    return SendRTP(data, length, payloadType, marker, timestampIncrement);
}

const char* RTPErrorText(int status)
{
    switch (status) {
    case 0: return "No error";
    case kRTPStatusNotActive: return "The RTP session is not active";
    default: return "Unknown RTP error";
    }
}
