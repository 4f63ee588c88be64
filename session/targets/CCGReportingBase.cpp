/*
 * Collects what the reporting threads push in and hands it out on request, as copies or single
 * values. Health samples go through a rolling window that also decides when to set the health
 * event. Sent inputs and acknowledged frames are kept in ordered containers until a delete call
 * trims them from the low end. Pause reports from the server are compared with the client's last
 * request, using times from one overridable clock.
 */
#include "session/targets/CCGReportingBase.h"

#include <cstdio>

#include "core/os/CEvent.h"
#include "core/log/CGLog.h"

namespace {
// Input-lag trace lines are on only when someone asked for them.
int g_logLevelInputLag = 0;
// A server still out of step this long after a request is worth a line.
constexpr uint32_t kPauseSyncGraceMs = 1000;
}  // namespace

CCGReportingBase::CCGReportingBase(CEvent* healthEvent) : m_healthEvent(healthEvent) {}

CCGReportingBase::~CCGReportingBase() = default;

void CCGReportingBase::SetHealthEvent(CEvent* event)
{
    CCritSectLock lock(m_healthLock);
    m_healthEvent = event;
}

// Counts how many equal values arrived in a row and sets the event once per settled run. Ten
// samples of 3 set it on the tenth; further 3s do nothing, a single 4 re-arms it, and nine more 4s
// set it again.
void CCGReportingBase::AddHealthSample(int32_t value)
{
    CGLogTopic(g_logLevelConnectionThread, "Connection: New health stat: %d", value);
    // The event is set under the lock: the session clears it (under the same
    // lock) before destroying it, and a set never blocks.
    CCritSectLock lock(m_healthLock);
    if (value == m_health.GetLast())
        ++m_repeats;
    else
        m_repeats = 1;
    m_health.AddSample(value);
    // With no event attached the else branch keeps m_eventSet false, so an event attached later
    // can still be set by the next sample of a settled run.
    if (m_healthEvent && m_health.GetCount() == m_health.Capacity() && m_repeats >= kSettledRepeats) {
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

uint32_t CCGReportingBase::GetHealthAverage()
{
    CCritSectLock lock(m_healthLock);
    // Guards the division below, since an empty window has no mean.
    if (m_health.GetCount() == 0)
        return 4;
    const float mean = static_cast<float>(m_health.GetSum()) / static_cast<float>(m_health.GetCount());
    // Adding 0.5 before the cut to an integer rounds to nearest: 3, 4, 4 has a mean of 3.67 and
    // gives 4.
    return static_cast<uint32_t>(mean + 0.5f);
}

std::string CCGReportingBase::GetHealthStat(uint32_t kind)
{
    float value = 0.0f;
    {
        CCritSectLock lock(m_healthLock);
        const bool empty = m_health.GetCount() == 0;
        // An empty window reports 4 for the minimum and the mean, in line with GetHealthAverage;
        // the other kinds take what the window returns.
        switch (kind) {
        case STATS_MIN:
        case STATS_MEAN:
        case STATS_WINDOW_MIN: value = empty ? 4.0f : m_health.GetStat(kind); break;
        case STATS_MAX:
        case STATS_LAST:
        case STATS_STDDEV:
        case STATS_WINDOW_MAX: value = m_health.GetStat(kind); break;
        default:
            CGLog(CGLOG_ERROR, "Calamity! Illegal STATS_VALUE %d", static_cast<int>(kind));
            value = 0.0f;
        }
    }
    char text[32];
    // Whole values print without decimals. The test is exact, so 2.999 is not whole and prints as
    // "3.00".
    if (value == static_cast<float>(static_cast<int64_t>(value)))
        std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(value));
    else
        std::snprintf(text, sizeof(text), "%.2f", static_cast<double>(value));
    return text;
}

void CCGReportingBase::ResetHealth()
{
    CCritSectLock lock(m_healthLock);
    m_health.Reset();
}

void CCGReportingBase::SetFrameInfo(uint32_t a, uint32_t b, uint32_t c)
{
    m_frameInfo[0].store(a);
    m_frameInfo[1].store(b);
    m_frameInfo[2].store(c);
}

void CCGReportingBase::GetFrameInfo(uint32_t* a, uint32_t* b, uint32_t* c)
{
    if (a)
        *a = m_frameInfo[0].load();
    if (b)
        *b = m_frameInfo[1].load();
    if (c)
        *c = m_frameInfo[2].load();
}

void CCGReportingBase::ReportGameEvent(int player, const std::string& text)
{
    {
        // The lock covers only the push, so logging does not hold up a thread that is popping
        // events.
        CCritSectLock lock(m_gameEventsLock);
        m_gameEvents.emplace_back(player, text);
    }
    CGLog(CGLOG_INFO, "CCGReportingBase::ReportGameEvent(): In-game event for local player %d: %s", player,
          text.c_str());
}

// Hands out the oldest event and returns false when there is none. Either pointer may be null, but
// the event is removed all the same.
bool CCGReportingBase::PopGameEvent(int* player, std::string* text)
{
    CCritSectLock lock(m_gameEventsLock);
    if (m_gameEvents.empty())
        return false;
    if (player)
        *player = m_gameEvents.front().first;
    // The text is moved out, which is fine only because the entry is popped straight after, under
    // the same lock.
    if (text)
        *text = std::move(m_gameEvents.front().second);
    m_gameEvents.pop_front();
    return true;
}

void CCGReportingBase::ReportInputSent(uint16_t index)
{
    {
        CCritSectLock lock(m_sentInputsLock);
        m_sentInputs.insert(index);
    }
    CGLogTopic(g_logLevelInputLag, "Input Lag: Sending %u", static_cast<unsigned>(index));
}

void CCGReportingBase::ReportFrameInputs(uint16_t frame, const std::set<uint16_t>& indices)
{
    for (uint16_t index : indices)
        CGLogTopic(g_logLevelInputLag, "Input Lag: Received %u during %u", static_cast<unsigned>(index),
                   static_cast<unsigned>(frame));
    CCritSectLock lock(m_receivedInputsLock);
    // A repeated frame is merged, not replaced: {1, 2} followed by {2, 3} for the same frame
    // leaves {1, 2, 3}.
    auto [it, added] = m_frameInputs.try_emplace(frame, indices);
    if (!added) {
        CGLog(CGLOG_WARNING, "Duplicate acknowledgement for frame %d", static_cast<int>(frame));
        it->second.insert(indices.begin(), indices.end());
    }
}

void CCGReportingBase::GetFrameInputs(uint16_t frame, std::set<uint16_t>* out)
{
    if (!out)
        return;
    // Cleared before the lookup, so an unknown frame yields an empty set and not the caller's old
    // content.
    out->clear();
    CCritSectLock lock(m_receivedInputsLock);
    auto it = m_frameInputs.find(frame);
    if (it != m_frameInputs.end())
        *out = it->second;
}

// Works only from a frame that is present. With frames 3, 5 and 9 stored, deleting up to 5 leaves
// 9, while deleting up to 6 changes nothing.
void CCGReportingBase::DeleteFramesUpTo(uint16_t frame)
{
    CCritSectLock lock(m_receivedInputsLock);
    auto it = m_frameInputs.find(frame);
    if (it == m_frameInputs.end()) {
        CGLog(CGLOG_TRACE, "Trying to delete info for frame %d that is not in list", static_cast<int>(frame));
        return;
    }
    CGLog(CGLOG_INFO, "Deleted info for frames up to %d", static_cast<int>(frame));
    // std::next makes the range include the named frame itself.
    m_frameInputs.erase(m_frameInputs.begin(), std::next(it));
}

// Follows the same rule as DeleteFramesUpTo: the index must be in the set, and it is removed along
// with the lower ones.
void CCGReportingBase::DeleteInputsUpTo(uint16_t index)
{
    CCritSectLock lock(m_sentInputsLock);
    auto it = m_sentInputs.find(index);
    if (it == m_sentInputs.end()) {
        CGLog(CGLOG_WARNING, "Trying to delete info for input index %d that is not in list", static_cast<int>(index));
        return;
    }
    m_sentInputs.erase(m_sentInputs.begin(), std::next(it));
}

void CCGReportingBase::ReportServerPauseState(bool state)
{
    CGLog(CGLOG_INFO, "CCGReportingBase::ReportServerPauseState(): Server pause state: %d", state ? 1 : 0);
    const uint32_t now = Now();
    // 0xFFFFFFFF means that no time has been recorded yet; HasServerPauseState relies on the same
    // value.
    if (m_firstServerPauseTime.load() == 0xFFFFFFFFu) {
        CGLog(CGLOG_INFO, "First server pause state recorded");
        m_firstServerPauseTime.store(now);
    }
    m_lastServerPauseTime.store(now);
    m_serverPauseState.store(state ? 1 : 0);
    const uint32_t requested = m_clientPauseTime.load();
    const bool clientState = m_clientPauseState.load() != 0;
    // The unsigned difference stays right when the millisecond counter wraps. A request at 5000
    // with a differing report at 6200 is 1200 ms old and gets logged; at 5800 it is still within
    // the grace time.
    if (requested != 0xFFFFFFFFu && now - requested > kPauseSyncGraceMs && state != clientState)
        CGLog(CGLOG_ERROR, "Client requested pause state %s %ums ago, but server is not in sync",
              clientState ? "true" : "false", now - requested);
}

void CCGReportingBase::SetClientPauseState(bool state)
{
    m_clientPauseTime.store(Now());
    m_clientPauseState.store(state ? 1 : 0);
    CGLog(CGLOG_IMPORTANT, "Client pause state now: %s", state ? "true" : "false");
}

// Reports a difference at once, without the grace time used for the log line, but stays false
// until the server has reported a state.
bool CCGReportingBase::IsServerPauseOutOfSync()
{
    return m_firstServerPauseTime.load() != 0xFFFFFFFFu && m_clientPauseState.load() != m_serverPauseState.load();
}

bool CCGReportingBase::HasServerAnsweredPause()
{
    return m_lastServerPauseTime.load() >= m_clientPauseTime.load();
}

size_t CCGReportingBase::GetSentInputCount()
{
    CCritSectLock lock(m_sentInputsLock);
    return m_sentInputs.size();
}

size_t CCGReportingBase::GetAcknowledgedFrameCount()
{
    CCritSectLock lock(m_receivedInputsLock);
    return m_frameInputs.size();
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
