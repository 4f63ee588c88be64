/*
 * Turns byte counts into a rate without a timer: the AddBytes call that finds the period over
 * computes the rate, starts the next period and then counts its own bytes there. Two locks split
 * the state, so a reader of the rate waits only for the short report section and not for the whole
 * of an add.
 */
#include "session/net/CBandwidthCounter.h"

#include <cstdint>

#include "core/sync/CCritSect.h"
#include "core/os/osa_time.h"
#include "core/os/MonotonicTimeProvider.h"

namespace {

OSATimeProvider& DefaultClock()
{
    static MonotonicTimeProvider clock;
    return clock;
}

}  // namespace

CBandwidthCounter::CBandwidthCounter(OSATimeProvider* clock)
    : m_clock(clock ? clock : &DefaultClock()),
      m_lastReportLock(std::make_unique<CCritSect>("BandwidthLastReport")),
      m_counterLock(std::make_unique<CCritSect>("BandwidthCounter"))
{
    m_periodStart = NowMs();
}

CBandwidthCounter::CBandwidthCounter(const CBandwidthCounter& other)
    : m_clock(other.m_clock),
      m_lastReportLock(std::make_unique<CCritSect>("BandwidthLastReport")),
      m_counterLock(std::make_unique<CCritSect>("BandwidthCounter"))
{
    {
        CCritSectLock counter(*other.m_counterLock);
        m_accumulated = other.m_accumulated;
        CCritSectLock report(*other.m_lastReportLock);
        m_periodStart = other.m_periodStart;
    }
    CCritSectLock report(*other.m_lastReportLock);
    m_rate = other.m_rate;
}

CBandwidthCounter::~CBandwidthCounter() = default;

uint32_t CBandwidthCounter::NowMs() const
{
    return static_cast<uint32_t>(m_clock->GetTimeMs());
}

void CBandwidthCounter::AddBytes(uint32_t n)
{
    const uint32_t now = NowMs();
    CCritSectLock counter(*m_counterLock);
    {
        CCritSectLock report(*m_lastReportLock);
        // Unsigned subtraction stays right when the 32-bit clock wraps: from 4294967000 to 704
        // gives 1000. Dividing by the real elapsed time evens out late calls: 3000 bytes over 1500
        // ms give 2000 bytes per second.
        const uint32_t elapsed = now - m_periodStart;
        if (elapsed >= m_periodMs) {
            // A rate beyond the type's range (4 GB in a second) saturates; the
            // conversion of an out-of-range double is undefined.
            const double rate = m_accumulated * 1000.0 / elapsed;
            m_rate = rate >= static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(rate);
            m_periodStart = now;
            m_accumulated = 0;
        }
    }
    m_accumulated += n;
}

int32_t CBandwidthCounter::GetRate() const
{
    CCritSectLock report(*m_lastReportLock);
    return m_rate;
}
