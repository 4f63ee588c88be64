#pragma once
// The reporting target, as far as the connection quality feeds it: a short
// history of the connection health (0 None .. 4 Excellent) and the event that
// tells the scene the health has settled. The session's other reports (sent
// inputs, acknowledgements, pause states, game events) join it later.
//
// Threading: the engine thread adds samples; any thread reads. The health
// lock "ReportingHealthCritSect" guards the window, the repeat count and the
// event. The event must outlive the target or be cleared first.
#include <cstdint>

#include "core/CCritSect.h"
#include "core/RollingWindow.h"

class CEvent;

class CCGReportingBase {
public:
    // The event (may be null) is set once ten equal health values in a row
    // fill the window.
    explicit CCGReportingBase(CEvent* healthEvent = nullptr);
    virtual ~CCGReportingBase();
    CCGReportingBase(const CCGReportingBase&) = delete;
    CCGReportingBase& operator=(const CCGReportingBase&) = delete;

    void AddHealthSample(int32_t value);
    int32_t GetLastHealth();
    uint32_t GetHealthSampleCount();
    void SetHealthEvent(CEvent* event);

private:
    // Samples in a row that make the health "settled".
    static constexpr uint32_t kSettledRepeats = 10;

    CCritSect m_healthLock{"ReportingHealthCritSect"};
    RollingWindow<int32_t, 10> m_health;
    uint32_t m_repeats = 0;
    CEvent* m_healthEvent;
    bool m_eventSet = false;
};

// "None", "Poor", "Acceptable", "Good", "Excellent" for 0-4; anything else
// "??? INVALID ???".
const char* HealthName(int32_t value);
