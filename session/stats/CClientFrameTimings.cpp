/*
 * Turns packet arrivals and presentation reports for 16-bit frame numbers into rows of the
 * inherited stage table, and derives timing figures from them. OnFirstPacket opens a row and fills
 * the first three stages, and SetFrameStage fills the later ones. The buffer swap closes a frame:
 * its row is logged, it becomes the newest id that IsOldFrame measures against, and its draw time
 * joins the window that ReviewSyncTimings reads. The table's m_lock guards the rows and both
 * windows.
 */
#include "session/stats/CClientFrameTimings.h"

#include <algorithm>

#include "core/log/CGLog.h"

namespace {

// The review aims the draw to end this many ms before the frame period does.
constexpr uint32_t kDrawMarginMs = 4;
constexpr uint32_t kDrawSamples = 5;

}  // namespace

CClientFrameTimings::CClientFrameTimings() : CStageTimingTable(FRAME_STAGE_COUNT, "ClientFrameTimings") {}

bool CClientFrameTimings::IsOldFrame(uint16_t frame) const
{
    const uint32_t newest = GetNewestId();
    // With newest at 5000, frames 4001 to 5000 count as old, the newest itself included. A larger
    // distance is taken as a number that has wrapped: newest 65530 and frame 3 are 65527 apart, so
    // frame 3 is new.
    return newest >= frame && newest - frame < kOldFrameSpan;
}

bool CClientFrameTimings::OnFirstPacket(uint16_t frame, uint32_t arrivalMs, uint32_t queuedMs)
{
    {
        CCritSectLock lock(m_lock);
        if (HasStageLocked(frame, FIRST_PACKET_ARRIVAL)) {
            // Later packets keep moving this time forward until the frame is ready to submit, so
            // it ends as the queue time of the last packet before that.
            if (!HasStageLocked(frame, FRAME_READY_TO_SUBMIT) && !IsOldFrame(frame))
                SetStageTimeLocked(frame, LAST_PACKET_QUEUED, queuedMs);
            return false;
        }
        AddEntryLocked(frame);
        if (!IsOldFrame(frame)) {
            SetStageTimeLocked(frame, FIRST_PACKET_ARRIVAL, arrivalMs);
            SetStageTimeLocked(frame, FIRST_PACKET_ENGINE_QUEUED, queuedMs);
            SetStageTimeLocked(frame, LAST_PACKET_QUEUED, queuedMs);
        }
    }
    CGLogTopic(g_logLevelVideoFrames, "Video frame %d : FIRST_PACKET_ARRIVAL %d  FIRST_PACKET_ENGINE_QUEUED %d",
               frame, static_cast<int>(arrivalMs), static_cast<int>(queuedMs));
    // 0 stands for no earlier frame, so the first frame adds no gap.
    if (m_lastFirstPacketArrival != 0) {
        // Unsigned subtraction keeps the gap right when the millisecond clock wraps.
        const uint32_t gap = arrivalMs - m_lastFirstPacketArrival;
        if (gap > kLongGapMs)
            CGLog(CGLOG_WARNING, "Time gap between frames was too long: %d", static_cast<int>(gap));
        CCritSectLock lock(m_lock);
        m_arrivalGaps.AddSample(gap);
    }
    m_lastFirstPacketArrival = arrivalMs;
    return true;
}

bool CClientFrameTimings::SetFrameStage(uint16_t frame, uint32_t stage, uint32_t ms)
{
    if (stage < FRAME_READY_TO_SUBMIT || stage > GL_BUFFER_SWAP)
        return false;
    // Every presentation counts in the display rate, old frame or not.
    if (stage == GL_BUFFER_SWAP)
        m_displayFrameRate.AddFrame(ms);
    {
        CCritSectLock lock(m_lock);
        if (IsOldFrame(frame))
            return false;
        SetStageTimeLocked(frame, stage, ms);
        if (stage != GL_BUFFER_SWAP)
            return true;
    }
    // m_lock is no longer held here; LogFrameLifetime and GetElapsed take it themselves.
    LogFrameLifetime(frame);
    // After this a repeated swap report for the same frame is refused as old and adds no second
    // draw time.
    SetNewestId(frame);
    // Both values count from the first packet: arrival 1000, draw begin 1012 and swap 1018 give 18
    // - 12 = 6 ms.
    const uint32_t swap = GetElapsed(frame, GL_BUFFER_SWAP);
    const uint32_t drawBegin = GetElapsed(frame, GL_DRAW_BEGIN);
    CCritSectLock lock(m_lock);
    m_drawTimes.AddSample(swap - drawBegin);
    return true;
}

void CClientFrameTimings::LogFrameLifetime(uint16_t frame)
{
    LogEntry(g_logLevelVideoFrames, frame, "Video decode lifetime", kFrameStageNames);
}

uint32_t CClientFrameTimings::GetFrameStageElapsed(uint32_t frame, uint32_t stage)
{
    // Rows are keyed by the 16-bit number, so a wider frame count is cut down first: 65541 finds
    // row 5.
    return GetElapsed(frame & 0xFFFF, stage);
}

float CClientFrameTimings::GetDisplayFPS(uint32_t kind) const
{
    return m_displayFrameRate.FPSGet(kind);
}

uint32_t CClientFrameTimings::GetArrivalGapSpread()
{
    CCritSectLock lock(m_lock);
    if (m_arrivalGaps.GetCount() == 0)
        return 0;
    return m_arrivalGaps.GetSamplesMax() - m_arrivalGaps.GetSamplesMin();
}

uint32_t CClientFrameTimings::GetDrawTimeCount()
{
    CCritSectLock lock(m_lock);
    return m_drawTimes.GetCount();
}

// The shortest draw time decides first; the longest matters only when the shortest is exactly 4
// ms. The new value is only returned, so applying it is up to the caller.
uint32_t CClientFrameTimings::ReviewSyncTimings(uint32_t framePeriodMs, uint32_t syncValue)
{
    uint32_t max;
    if (framePeriodMs > kDrawMarginMs) {
        // A 16 ms period gives a max of 12.
        max = framePeriodMs - kDrawMarginMs;
    } else {
        CGLog(CGLOG_WARNING, "Frame rate seems to be reporting 250Hz+. I worry.");
        // A period of 0 or 1 ms would leave no valid sync value (and a
        // modulo by zero below); 1 keeps the value at 0.
        max = framePeriodMs > 1 ? framePeriodMs - 1 : 1;
    }

    float low;
    float high;
    {
        CCritSectLock lock(m_lock);
        // Until the window is full the value stays as it is.
        if (m_drawTimes.GetCount() != kDrawSamples)
            return syncValue;
        low = static_cast<float>(m_drawTimes.GetSamplesMin());
        high = static_cast<float>(m_drawTimes.GetSamplesMax());
    }
    if (low > static_cast<float>(kDrawMarginMs)) {
        // Stops at the top instead of wrapping: with max 12, 11 becomes 12 and 12 stays.
        const uint32_t changed = std::min(syncValue + 1, max);
        CGLog(CGLOG_IMPORTANT, "ReviewSyncTimings: Bottom end too high (%2.1f). Changing from %d to %d (max %d)",
              static_cast<double>(low), static_cast<int>(syncValue), static_cast<int>(changed), static_cast<int>(max));
        return changed;
    }
    if (low < static_cast<float>(kDrawMarginMs)) {
        // One step down, wrapping below 0. Adding max - 1 avoids unsigned underflow: with max 12,
        // 5 becomes 16 % 12 = 4 and 0 becomes 11.
        const uint32_t changed = (syncValue + max - 1) % max;
        CGLog(CGLOG_IMPORTANT, "ReviewSyncTimings: Bottom end too low (%2.1f). Changing from %d to %d (max %d)",
              static_cast<double>(low), static_cast<int>(syncValue), static_cast<int>(changed), static_cast<int>(max));
        return changed;
    }
    if (high > static_cast<float>(max)) {
        // Here 0 wraps to max itself, not to max - 1 as in the branch above.
        const uint32_t changed = syncValue == 0 ? max : syncValue - 1;
        CGLog(CGLOG_IMPORTANT, "ReviewSyncTimings: Top end too high (%2.1f). Reducing to %d. Max %d",
              static_cast<double>(high), static_cast<int>(changed), static_cast<int>(max));
        return changed;
    }
    CGLogTopic(g_logLevelVideoFrames, "ReviewSyncTimings: Sync timing: fine: %d (max %d)", static_cast<int>(syncValue),
               static_cast<int>(max));
    return syncValue;
}
