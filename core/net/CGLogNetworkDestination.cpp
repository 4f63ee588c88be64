/*
 * Escapes log lines on their way into the buffer, keeps a history of which session ids held from
 * which time, and stores the lines a failed delivery gave back. AddLine runs on logging threads
 * and feeds the base class's batching, while the writer thread looks ids up by a line's time stamp
 * and takes or returns unsent lines. The history starts with one empty entry and pruning keeps the
 * entry in force, so the setters and the lookup can rely on it holding at least one.
 */
#include "core/net/CGLogNetworkDestination.h"

#include <iterator>

#include "core/log/CGLog.h"
#include "core/text/StringUtils.h"

CGLogNetworkDestination::CGLogNetworkDestination(const std::string& name, const std::string& deviceId,
                                                 const std::string& clientRunId, int minimumLevel,
                                                 int immediateLevel, unsigned flushSize)
    : CGLogThreadedDestination(name + "Thread", minimumLevel, immediateLevel, flushSize),
      m_deviceId(deviceId),
      m_clientRunId(clientRunId),
      m_parametersName(name + "Parameters"),
      m_unsentName(name + "UnsentLines"),
      m_parametersSection(m_parametersName.c_str()),
      m_history(1),
      m_unsentSection(m_unsentName.c_str())
{
}

CGLogNetworkDestination::~CGLogNetworkDestination()
{
    // No logging thread may reach the members once they start to go.
    CGLogRemoveDestination(this);
}

void CGLogNetworkDestination::SetSessionDetails(const std::string& gameId, const std::string& requestId,
                                                const std::string& sessionId)
{
    SessionDetails entry;
    {
        CCritSectLock lock(m_parametersSection);
        entry.userId = m_history.back().userId;
    }
    // Stamped on the same clock that lines are matched against, so a line written before this call
    // still finds the earlier ids.
    entry.time = static_cast<uint32_t>(TimeProvider().GetTimeMs());
    entry.gameId = gameId;
    entry.requestId = requestId;
    entry.sessionId = sessionId;
    AddSessionDetails(entry);
}

void CGLogNetworkDestination::SetUserID(const std::string& userId)
{
    SessionDetails entry;
    {
        CCritSectLock lock(m_parametersSection);
        entry = m_history.back();
    }
    entry.time = static_cast<uint32_t>(TimeProvider().GetTimeMs());
    entry.userId = userId;
    AddSessionDetails(entry);
}

void CGLogNetworkDestination::AddSessionDetails(const SessionDetails& entry)
{
    bool backwards;
    {
        CCritSectLock lock(m_parametersSection);
        backwards = entry.time < m_history.back().time;
        m_history.push_back(entry);
    }
    // Logged after the section is released, because the line may be routed back into this
    // destination.
    if (backwards)
        CGLog(CGLOG_WARNING, "Set Session details : Time going backwards");
}

// With entries at 0, 100 and 250, time 180 gives index 1 and time 250 gives index 2. The scan
// stops at the first later entry, so an out-of-order entry behind that one is not looked at. The
// caller holds the parameters section.
size_t CGLogNetworkDestination::IndexInForceLocked(uint32_t time) const
{
    size_t found = 0;
    for (size_t i = 0; i < m_history.size(); ++i) {
        if (m_history[i].time > time)
            break;
        found = i;
    }
    return found;
}

SessionDetails CGLogNetworkDestination::GetSessionDetailsAt(uint32_t time)
{
    CCritSectLock lock(m_parametersSection);
    return m_history[IndexInForceLocked(time)];
}

void CGLogNetworkDestination::PruneSessionHistory(uint32_t oldestLineTime)
{
    CCritSectLock lock(m_parametersSection);
    // Every lookup at or after the time passes the entries before the one in
    // force then, so they can go without changing any answer.
    const size_t inForce = IndexInForceLocked(oldestLineTime);
    m_history.erase(m_history.begin(), m_history.begin() + static_cast<std::ptrdiff_t>(inForce));
}

size_t CGLogNetworkDestination::SessionHistorySize()
{
    CCritSectLock lock(m_parametersSection);
    return m_history.size();
}

void CGLogNetworkDestination::AddLine(int level, const std::string& line)
{
    // Checked first so that a rejected line does not cost an escape.
    if (level < GetMinimumLevel())
        return;
    CGLogDestination::AddLine(level, JSONEscape(line, false));
}

void CGLogNetworkDestination::AddDebugDetails()
{
    SessionDetails last;
    {
        CCritSectLock lock(m_parametersSection);
        last = m_history.back();
    }
    const size_t unsent = UnsentLineCount();
    AddRawLine("CGLogNetworkDestination: SessionID '" + last.sessionId + "' UserID '" + last.userId +
               "' DeviceID '" + m_deviceId + "' ClientRunID '" + m_clientRunId +
               "' Unsent Messages: " + std::to_string(unsent));
}

size_t CGLogNetworkDestination::UnsentLineCount()
{
    CCritSectLock lock(m_unsentSection);
    return m_unsent.size();
}

std::vector<CGLogLineRecord> CGLogNetworkDestination::TakeUnsentLines()
{
    std::vector<CGLogLineRecord> taken;
    CCritSectLock lock(m_unsentSection);
    taken.swap(m_unsent);
    return taken;
}

// The returned lines are older than what is in the list, so they go in front and the cut falls on
// them first: 700 returned to a list of 400 makes 1100, and the first 100 returned are dropped.
size_t CGLogNetworkDestination::KeepUnsentLines(std::vector<CGLogLineRecord> lines)
{
    CCritSectLock lock(m_unsentSection);
    lines.insert(lines.end(), std::make_move_iterator(m_unsent.begin()), std::make_move_iterator(m_unsent.end()));
    const size_t dropped = lines.size() > kUnsentLimit ? lines.size() - kUnsentLimit : 0;
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(dropped));
    m_unsent.swap(lines);
    return dropped;
}
