#pragma once
// The reporting target: what the engine client learns about the session,
// kept for the session object and the statistics: the input packets sent and
// the frames in which the server acknowledged them (the raw material of the
// input-lag measurement), the pause states, the in-game events the server
// sends, and a short history of the connection health (0 None .. 4
// Excellent) with the event that tells the scene the health has settled.
//
// Threading: the engine client's threads report; the scene's main thread and
// the statistics read. Each data group has its own lock and no operation
// holds two: "ReportingTargetSentInputPackets", "ReportingTargetReceivedInput
// Packets", "ReportingHealthCritSect", and "ReportingGameEvents" for the
// game-event queue, which the engine thread pushes and the main thread pops.
// The pause fields are atomics. The event must outlive the target or be
// cleared first.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>

#include "core/sync/CCritSect.h"
#include "core/text/RollingWindow.h"
#include "core/os/osa_time.h"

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
    // Rounded mean; 4 (Excellent) while the window is empty.
    uint32_t GetHealthAverage();
    // A STATS_VALUE of the window as text ("3.75", "4").
    std::string GetHealthStat(uint32_t kind);
    void ResetHealth();

    virtual void SetFrameInfo(uint32_t a, uint32_t b, uint32_t c);
    virtual void ReportGameEvent(int player, const std::string& text);
    bool PopGameEvent(int* player, std::string* text);
    virtual void ReportInputSent(uint16_t index);
    virtual void ReportFrameInputs(uint16_t frame, const std::set<uint16_t>& indices);
    virtual void GetFrameInputs(uint16_t frame, std::set<uint16_t>* out);
    virtual void DeleteInputsUpTo(uint16_t index);
    virtual void DeleteFramesUpTo(uint16_t frame);
    virtual void ReportServerPauseState(bool state);
    virtual void SetClientPauseState(bool state);
    virtual bool IsServerPauseOutOfSync();
    virtual bool HasServerAnsweredPause();
    // The server's pause state has been reported at least once.
    bool HasServerPauseState() const { return m_firstServerPauseTime.load() != 0xFFFFFFFFu; }
    bool GetServerPauseState() const { return m_serverPauseState.load() != 0; }
    // The state the client asked for last.
    bool GetClientPauseState() const { return m_clientPauseState.load() != 0; }

    // For tests and the statistics.
    size_t GetSentInputCount();
    size_t GetAcknowledgedFrameCount();
    void GetFrameInfo(uint32_t* a, uint32_t* b, uint32_t* c);
    // The clock of the pause times (null: the monotonic clock).
    void SetTimeProvider(OSATimeProvider* provider) { m_clock.Override(provider); }

private:
    uint32_t Now() { return static_cast<uint32_t>(m_clock.GetTimeMs()); }

    std::atomic<uint32_t> m_frameInfo[3] = {};
    std::atomic<uint32_t> m_firstServerPauseTime{0xFFFFFFFFu};
    std::atomic<uint32_t> m_lastServerPauseTime{0xFFFFFFFFu};
    std::atomic<uint8_t> m_serverPauseState{0};
    std::atomic<uint32_t> m_clientPauseTime{0xFFFFFFFFu};
    std::atomic<uint8_t> m_clientPauseState{0};
    CCritSect m_gameEventsLock{"ReportingGameEvents"};
    std::deque<std::pair<int, std::string>> m_gameEvents;
    CCritSect m_sentInputsLock{"ReportingTargetSentInputPackets"};
    std::set<uint16_t> m_sentInputs;
    CCritSect m_receivedInputsLock{"ReportingTargetReceivedInputPackets"};
    std::map<uint16_t, std::set<uint16_t>> m_frameInputs;
    OSAOverridableTimeProvider m_clock;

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
