/*
 * Turns server frame numbers and displayed frames into one ratio per second and feeds it to a
 * rolling window. There is no timer: the calls that record an event or read a figure first run
 * UpdateLocked, which closes the seconds that have ended, so an event counts in the second it
 * arrives in. The start then moves by whole seconds, so the boundaries do not drift with the times
 * of the calls.
 */
#include "session/stats/VidEfficiencyStats.h"

#include <algorithm>
#include <cmath>

#include "core/log/CGLog.h"
#include "core/os/osa_time.h"
#include "session/net/WrapAwareDiff.h"

namespace {

constexpr uint32_t kSecondMs = 1000;
constexpr uint32_t kNotStarted = 0xFFFFFFFFu;

bool IsUsableRate(double rate)
{
    return std::isfinite(rate) && rate > 0.0 && rate <= VidEfficiencyStats::kMaxNominalRate;
}

}  // namespace

VidEfficiencyStats::VidEfficiencyStats(OSATimeProvider* provider, double nominalRate)
    : m_nominalRate(IsUsableRate(nominalRate) ? nominalRate : kDefaultNominalRate), m_provider(provider)
{
}

uint32_t VidEfficiencyStats::NowMs() const
{
    return m_provider ? static_cast<uint32_t>(m_provider->GetTimeMs()) : 0;
}

void VidEfficiencyStats::SetNominalRate(double rate)
{
    if (!IsUsableRate(rate)) {
        // GetNominalRate takes m_lock itself, so the warning comes before the lock is taken here.
        CGLog(CGLOG_WARNING, "VidEfficiencyStats: nominal frame rate %f refused; keeping %f", rate, GetNominalRate());
        return;
    }
    CCritSectLock lock(m_lock);
    m_nominalRate = rate;
}

double VidEfficiencyStats::GetNominalRate()
{
    CCritSectLock lock(m_lock);
    return m_nominalRate;
}

void VidEfficiencyStats::CloseSecondLocked()
{
    // At a nominal rate of 60, 120 frames produced and 30 displayed give 30 / 60 = 0.5; 62
    // produced and 57 displayed give 57 / 60 = 0.95. A second without new frames adds 0.0 instead
    // of dividing by zero.
    const uint32_t produced = FrameDistance16(m_frameAtSecondStart, m_newestFrame);
    double sample = 0.0;
    if (produced != 0)
        sample = std::min(static_cast<double>(m_displayed), m_nominalRate) /
                 std::min(static_cast<double>(produced), m_nominalRate);
    m_window.AddSample(sample);
    m_secondStart += kSecondMs;
    m_frameAtSecondStart = m_newestFrame;
    m_displayed = 0;
}

void VidEfficiencyStats::UpdateLocked(uint32_t now)
{
    if (m_secondStart == kNotStarted)
        m_secondStart = now;
    const uint32_t missed = (now - m_secondStart) / kSecondMs;
    // After the first closed second every further one of a long gap adds 0.0;
    // more than a window's worth of them leaves the same figures, so a long
    // pause (or a clock that stepped back) cannot spin here for millions of
    // seconds.
    constexpr uint32_t kEnough = 1 + 10;
    // A gap of 15000 ms gives missed = 15: 11 seconds are closed, the start moves on by the other
    // 4, and the loop below finds less than a second left.
    if (missed > kEnough) {
        CloseSecondLocked();
        for (uint32_t i = 1; i < kEnough; ++i)
            CloseSecondLocked();
        m_secondStart += (missed - kEnough) * kSecondMs;
    }
    while (now - m_secondStart >= kSecondMs)
        CloseSecondLocked();
}

void VidEfficiencyStats::Update()
{
    const uint32_t now = NowMs();
    CCritSectLock lock(m_lock);
    UpdateLocked(now);
}

void VidEfficiencyStats::SetServerFrameNumber(uint16_t frame)
{
    const uint32_t now = NowMs();
    CCritSectLock lock(m_lock);
    UpdateLocked(now);
    m_newestFrame = frame;
}

void VidEfficiencyStats::CountDisplayedFrame()
{
    const uint32_t now = NowMs();
    CCritSectLock lock(m_lock);
    UpdateLocked(now);
    ++m_displayed;
}

float VidEfficiencyStats::GetStat(uint32_t kind)
{
    const uint32_t now = NowMs();
    CCritSectLock lock(m_lock);
    UpdateLocked(now);
    return m_window.GetStat(kind);
}

uint32_t VidEfficiencyStats::GetSampleCount()
{
    // Closes no seconds itself, so the count is as of the last call that did.
    CCritSectLock lock(m_lock);
    return m_window.GetCount();
}
