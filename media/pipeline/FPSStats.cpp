/*
 * Counts frames per second of stream time and feeds each finished second into a rolling window.
 * AddFrame alone moves time forward, closing the seconds that passed before the new frame; the
 * readers take the same lock and see closed seconds only, so their values stand still while no
 * frames arrive.
 */
#include "media/pipeline/FPSStats.h"

#include <cstdint>

#include "core/sync/CCritSect.h"
#include "core/log/CGLog.h"

namespace {

constexpr int64_t kSecondMs = 1000;

}  // namespace

FPSStats::FPSStats() : m_lock(std::make_unique<CCritSect>("FPSStats")), m_timeProvider(&m_monotonic) {}

FPSStats::~FPSStats() = default;

void FPSStats::CloseSecond(uint32_t count)
{
    // A repeat count of 0 means no run exists yet, so the first closed second starts one whatever
    // its count.
    if (count == m_lastCount && m_lastCountRepeats > 0) {
        ++m_lastCountRepeats;
    } else {
        m_lastCount = count;
        m_lastCountRepeats = 1;
    }
    m_window.AddSample(count);
}

int64_t FPSStats::AddFrame(int64_t timeMs)
{
    int64_t t = timeMs != 0 ? timeMs : static_cast<int64_t>(m_timeProvider.GetTimeMs());
    CCritSectLock hold(*m_lock);
    if (m_secondStart >= 0 && t < m_secondStart) {
        CGLog(CGLOG_WARNING, "FPSStats supplied sample with lower time than update time.");
        // Clamping keeps the offset from the second's start from going negative. A time below the
        // previous frame's but inside the current second is accepted unchanged.
        t = m_secondStart;
    }
    ++m_framesCounted;
    if (m_lastTime < 0) {
        m_lastTime = t;
        if (m_secondStart < 0)
            m_secondStart = t;
        return 0;
    }
    if (t - m_secondStart >= kSecondMs) {
        // The second that ended holds every event but the present one.
        CloseSecond(m_framesCounted - m_framesAtBoundary - 1);
        // The present frame opens the new second. With the boundary at 0 and frames at 0, 400, 900
        // and 1200 ms, the second closes with 3 and the boundary becomes 3.
        m_framesAtBoundary = m_framesCounted - 1;
        m_secondStart += kSecondMs;
        // Each further whole second was empty. After a long gap (or a clock
        // jump) only the window's ten slots can change; the rest is counted
        // in one step instead of one loop pass per second.
        const int64_t emptySeconds = (t - m_secondStart) / kSecondMs;
        const int64_t looped = emptySeconds < kWindowSeconds ? emptySeconds : kWindowSeconds;
        for (int64_t i = 0; i < looped; ++i)
            CloseSecond(0);
        if (emptySeconds > looped) {
            // The run is now one of zeros, and its length stops at UINT32_MAX instead of wrapping.
            const int64_t room = int64_t{UINT32_MAX} - m_lastCountRepeats;
            const int64_t more = emptySeconds - looped;
            m_lastCountRepeats += static_cast<uint32_t>(more < room ? more : room);
        }
        // Skipped seconds count here too: from a start of 0, a frame at 3500 closes one second,
        // then two empty ones, and the method returns 500.
        m_secondStart += emptySeconds * kSecondMs;
    }
    m_lastTime = t;
    return t - m_secondStart;
}

float FPSStats::FPSGet(uint32_t kind) const
{
    CCritSectLock hold(*m_lock);
    switch (kind) {
    case STATS_MIN:
    case STATS_MAX:
    case STATS_MEAN:
    case STATS_WINDOW_MIN:
    case STATS_WINDOW_MAX:
        return m_window.GetStat(kind);
    case STATS_LAST:
        return static_cast<float>(m_lastCount);
    default:
        CGLog(CGLOG_ERROR, "FPSGet: Asked for unsupported stat type: %d", static_cast<int>(kind));
        return 0.0f;
    }
}

uint32_t FPSStats::GetLastCountRepeats() const
{
    CCritSectLock hold(*m_lock);
    return m_lastCountRepeats;
}
