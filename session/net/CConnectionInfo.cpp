/*
 * Decides when a record may send over RTP and when its next ping request is due.
 */
#include "session/net/CConnectionInfo.h"

#include <cstdlib>

#include "media/pipeline/CCoder.h"
#include "session/net/CCGConnection.h"
#include "session/net/WrapAwareDiff.h"

namespace {

// A ping request goes out at most this often per connection.
constexpr int32_t kPingIntervalMs = 5000;

}  // namespace

bool IsRtpUsable(int32_t waitCounter, int32_t tcpPackets, bool handshakeDone)
{
    return handshakeDone && tcpPackets != -1 && waitCounter >= tcpPackets;
}

// Defined here, where CCGConnection is a complete type, because destroying the unique_ptr member
// needs it.
CConnectionInfo::CConnectionInfo() = default;
CConnectionInfo::~CConnectionInfo() = default;
CConnectionInfo::CConnectionInfo(CConnectionInfo&&) noexcept = default;

bool CConnectionInfo::IsPingDue(uint32_t nowMs)
{
    // Widened before abs so the most negative 32-bit difference cannot overflow; exactly 5000 is
    // not yet due.
    if (std::abs(static_cast<int64_t>(TimeDiffMs(nowMs, lastPingRequestTime))) > kPingIntervalMs) {
        lastPingRequestTime = nowMs;
        return true;
    }
    return false;
}
