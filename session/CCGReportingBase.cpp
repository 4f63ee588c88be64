/*
 * Keeps the recent health values and signals an event once they stop changing. Each sample updates
 * the repeat count, then the window, and then decides on the event, all under one lock that the
 * readers and the event setter share.
 */
#include "session/CCGReportingBase.h"

#include "core/CEvent.h"
#include "core/CGLog.h"

CCGReportingBase::CCGReportingBase(CEvent* healthEvent) : m_healthEvent(healthEvent) {}

CCGReportingBase::~CCGReportingBase() = default;

void CCGReportingBase::SetHealthEvent(CEvent* event)
{
    CCritSectLock lock(m_healthLock);
    m_healthEvent = event;
}

void CCGReportingBase::AddHealthSample(int32_t value)
{
    CGLogTopic(g_logLevelConnectionThread, "Connection: New health stat: %d", value);
    // The event is set under the lock: the session clears it (under the same
    // lock) before destroying it, and a set never blocks.
    CCritSectLock lock(m_healthLock);
    // The first sample gives a count of 1 by either branch, since the count starts at 0.
    if (value == m_health.GetLast())
        ++m_repeats;
    else
        m_repeats = 1;
    m_health.AddSample(value);
    if (m_healthEvent && m_health.GetCount() == m_health.Capacity() && m_repeats >= kSettledRepeats) {
        // Signals once per settled run: the tenth equal value sets the event, the eleventh does
        // not, and a different value clears the flag so that ten more can signal again.
        if (!m_eventSet)
            m_healthEvent->Set();
        m_eventSet = true;
    } else {
        m_eventSet = false;
    }
}

int32_t CCGReportingBase::GetLastHealth()
{
    CCritSectLock lock(m_healthLock);
    return m_health.GetLast();
}

uint32_t CCGReportingBase::GetHealthSampleCount()
{
    CCritSectLock lock(m_healthLock);
    return m_health.GetCount();
}

const char* HealthName(int32_t value)
{
    switch (value) {
    case 0: return "None";
    case 1: return "Poor";
    case 2: return "Acceptable";
    case 3: return "Good";
    case 4: return "Excellent";
    default: return "??? INVALID ???";
    }
}
