/*
 * Counts packets and frames in lock-free atomics and keeps lag samples in rolling windows behind
 * one lock. A packet event adds to a lifetime total and to a period count, and ResetPeriodCounters
 * clears only the period side. The frame counters have no total.
 */
#include "session/stats/CClientStatistics.h"

#include "core/log/CGLog.h"

void CClientStatistics::AddReceivedPackets(uint32_t n)
{
    m_packetsReceivedTotal.fetch_add(n);
    m_packetsReceivedPeriod.fetch_add(n);
}

void CClientStatistics::AddPacketLoss(int n)
{
    // The guard must come before the casts below: -1 as uint32_t would add 4294967295 to both
    // counters.
    if (n <= 0) {
        CGLog(CGLOG_ERROR, "Negative packet loss requested - can happen if a very old frame turns up");
        return;
    }
    m_packetsLostTotal.fetch_add(static_cast<uint32_t>(n));
    m_packetsLostPeriod.fetch_add(static_cast<uint32_t>(n));
}

void CClientStatistics::ResetPeriodCounters()
{
    // These are four separate stores, so another thread can see some counters cleared and others
    // not yet.
    m_packetsReceivedPeriod.store(0);
    m_packetsLostPeriod.store(0);
    m_framesSubmittedPeriod.store(0);
    m_framesDecodedPeriod.store(0);
}

void CClientStatistics::AddLagSamples(float videoLag, float inputLag, float burstiness)
{
    // One hold of the lock covers all three samples, so a reset cannot fall between them.
    CCritSectLock lock(m_lagWindowsLock);
    m_videoLag.AddSample(videoLag);
    m_inputLag.AddSample(inputLag);
    m_burstiness.AddSample(burstiness);
}

void CClientStatistics::AddVideoLagSample(float videoLag, float burstiness)
{
    CCritSectLock lock(m_lagWindowsLock);
    m_videoLag.AddSample(videoLag);
    m_burstiness.AddSample(burstiness);
}

void CClientStatistics::AddInputLagSample(float inputLag)
{
    CCritSectLock lock(m_lagWindowsLock);
    m_inputLag.AddSample(inputLag);
}

void CClientStatistics::AddBurstinessSample(float burstiness)
{
    CCritSectLock lock(m_lagWindowsLock);
    m_burstiness.AddSample(burstiness);
}

float CClientStatistics::GetLagStat(int window, uint32_t kind)
{
    CCritSectLock lock(m_lagWindowsLock);
    switch (window) {
    case LAG_VIDEO: return m_videoLag.GetStat(kind);
    case LAG_INPUT: return m_inputLag.GetStat(kind);
    case LAG_BURSTINESS: return m_burstiness.GetStat(kind);
    default: return 0.0f;
    }
}

void CClientStatistics::ResetLagWindows()
{
    CCritSectLock lock(m_lagWindowsLock);
    m_videoLag.Reset();
    m_inputLag.Reset();
    m_burstiness.Reset();
}
