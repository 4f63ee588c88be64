/*
 * Keeps a 32-bit history that slides along with the frame number. Both report methods go through
 * AdvanceTo, which shifts the history, and touch bit 0 only when it returns true. A late frame
 * therefore cannot change a bit that was already passed.
 */
#include "session/stats/CoderErrorTracker.h"

#include "core/log/CGLog.h"

namespace {

// A jump back by more than this is a wrap of the numbering, not an old frame.
constexpr uint32_t kWrapDistance = 20000;
// Frame numbers skip 0, so 65535 is followed by 1 at distance 1.
constexpr uint32_t kFrameNumberSpan = 65535;
constexpr uint32_t kHistoryBits = 32;

}  // namespace

bool IsFrameNumberWrapped(uint16_t reference, uint16_t other)
{
    return reference >= kWrapDistance && other < reference - kWrapDistance;
}

bool CoderErrorTracker::AdvanceTo(uint16_t frame)
{
    if (m_lastFrame == kCoderTrackerNoFrame) {
        m_history = 0xFFFFFFFFu;
        m_lastFrame = frame;
        return true;
    }
    if (frame == 0) {
        CGLog(CGLOG_WARNING, "CoderErrorTracker: Attempt to send error report for illegal frame 0");
        return false;
    }
    const uint32_t last = m_lastFrame & 0xFFFF;
    uint32_t distance;
    if (last >= kWrapDistance && frame < last - kWrapDistance) {
        // Since 0 is skipped, 65535 to 1 gives a distance of 1, and 65530 to 3 gives 3 + 65535 -
        // 65530 = 8.
        distance = frame + kFrameNumberSpan - m_lastFrame;
    } else {
        if (frame <= m_lastFrame)
            return false;
        distance = frame - m_lastFrame;
    }
    // Shifting a 32-bit value by 32 or more is undefined, so a long jump clears the history
    // outright.
    m_history = distance < kHistoryBits ? m_history << distance : 0;
    m_lastFrame = frame;
    return true;
}

void CoderErrorTracker::ReportFrameOK(uint16_t frame)
{
    if (AdvanceTo(frame))
        m_history |= 1u;
}

void CoderErrorTracker::ReportFrameError(uint16_t frame)
{
    // Needed for the first frame, where AdvanceTo sets all bits; after a shift, bit 0 is already
    // clear.
    if (AdvanceTo(frame))
        m_history &= ~1u;
}

CGFrameReportPayload CoderErrorTracker::GetReport() const
{
    return CGFrameReportPayload{m_lastFrame, m_history, m_trailer};
}
