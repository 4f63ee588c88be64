/*
 * Stores one row of millisecond times per id, where 0 means the stage has not been reported. Rows
 * live in two maps: when the current one reaches capacity it becomes the previous one, and the
 * rows of the older generation are dropped, which bounds memory without tracking the age of single
 * rows. Methods ending in Locked expect the caller to hold m_lock; their public counterparts take
 * it.
 */
#include "session/stats/CStageTimingTable.h"

#include <cstdio>
#include <string>

#include "core/log/CGLog.h"

// LogEntry indexes these by stage number, so their order must match the stage enum. A missing
// entry at the end would leave a null pointer there.
const char* const kFrameStageNames[FRAME_STAGE_COUNT] = {
    "FIRST_PACKET_ARRIVAL", "FIRST_PACKET_ENGINE_QUEUED", "LAST_PACKET_QUEUED", "FRAME_READY_TO_SUBMIT",
    "FRAME_SUBMITTED",      "FRAME_DECODED",              "FRAME_SET_TO_VIDEO_TARGET", "FRAME_SET_TO_TEXTURE",
    "GL_DRAW_BEGIN",        "GL_BUFFER_PRESWAP",          "GL_BUFFER_SWAP",
};

const char* const kInputStageNames[INPUT_STAGE_COUNT] = {
    "MESSAGE_GENERATED", "MESSAGE_PROCESSED", "EMULATOR_PICKUP", "FRAME_GENERATED", "FRAME_RECEIVED",
    "FRAME_DISPLAYED",
};

CStageTimingTable::CStageTimingTable(uint32_t stageCount, const char* lockName)
    : m_lock(lockName), m_stageCount(stageCount)
{
}

CStageTimingTable::~CStageTimingTable() = default;

// The pointer leads into a map, so it is good only while m_lock stays held; a rotation can destroy
// the row.
const CStageTimingTable::Entry* CStageTimingTable::FindLocked(uint32_t id) const
{
    auto found = m_current.find(id);
    if (found != m_current.end())
        return &found->second;
    found = m_previous.find(id);
    return found != m_previous.end() ? &found->second : nullptr;
}

void CStageTimingTable::AddEntryLocked(uint32_t id)
{
    // SetStageTimeLocked looks in the previous map first, so a stale row left there would take the
    // times meant for the new one.
    m_previous.erase(id);
    // Assignment also zeroes a row already present, so a reused id starts with no stages set.
    m_current[id] = Entry(m_stageCount, 0);
}

void CStageTimingTable::AddEntry(uint32_t id)
{
    CCritSectLock lock(m_lock);
    AddEntryLocked(id);
}

bool CStageTimingTable::SetStageTimeLocked(uint32_t id, uint32_t stage, uint32_t ms)
{
    if (stage >= m_stageCount)
        return false;
    // Rotation comes before the lookup. A row that was in the current map is then found in the
    // previous one and keeps its earlier times.
    if (m_current.size() >= m_capacity) {
        m_previous.swap(m_current);
        m_current.clear();
    }
    auto inPrevious = m_previous.find(id);
    if (inPrevious != m_previous.end()) {
        inPrevious->second[stage] = ms;
        return true;
    }
    auto inCurrent = m_current.find(id);
    // A report for an unknown or already dropped id opens a fresh row. Its start time stays 0
    // unless stage 0 is reported, and GetElapsed then gives 0.
    if (inCurrent == m_current.end())
        inCurrent = m_current.emplace(id, Entry(m_stageCount, 0)).first;
    inCurrent->second[stage] = ms;
    return true;
}

bool CStageTimingTable::SetStageTime(uint32_t id, uint32_t stage, uint32_t ms)
{
    CCritSectLock lock(m_lock);
    return SetStageTimeLocked(id, stage, ms);
}

bool CStageTimingTable::HasStageLocked(uint32_t id, uint32_t stage) const
{
    if (stage >= m_stageCount)
        return false;
    auto found = m_current.find(id);
    // A row with a zero in this stage does not count as having it.
    if (found != m_current.end() && found->second[stage] != 0)
        return true;
    found = m_previous.find(id);
    return found != m_previous.end() && found->second[stage] != 0;
}

bool CStageTimingTable::HasStage(uint32_t id, uint32_t stage)
{
    CCritSectLock lock(m_lock);
    return HasStageLocked(id, stage);
}

uint32_t CStageTimingTable::GetStageTimeLocked(uint32_t id, uint32_t stage) const
{
    const Entry* entry = FindLocked(id);
    if (!entry || stage >= entry->size())
        return 0;
    return (*entry)[stage];
}

uint32_t CStageTimingTable::GetStageTime(uint32_t id, uint32_t stage)
{
    CCritSectLock lock(m_lock);
    return GetStageTimeLocked(id, stage);
}

uint32_t CStageTimingTable::GetStartTime(uint32_t id)
{
    return GetStageTime(id, 0);
}

uint32_t CStageTimingTable::GetElapsed(uint32_t id, uint32_t stage)
{
    uint32_t start;
    uint32_t time;
    {
        CCritSectLock lock(m_lock);
        // Both times are read under one hold of the lock, so no rotation or new entry can come
        // between them.
        start = GetStageTimeLocked(id, 0);
        time = start ? GetStageTimeLocked(id, stage) : 0;
    }
    // A result of 0 can mean an unset stage or one that shares the start time; callers cannot tell
    // these apart.
    if (start == 0 || time == 0)
        return 0;
    if (time >= start)
        return time - start;
    // Logged after the lock is released. The difference is not computed across a clock wrap: start
    // 4294967290 and time 10 return 0, not 16.
    CGLog(CGLOG_WARNING, "Timing %u end time (%u) is less than the start time (%u). Hope the clock wrapped. Type %u",
          id, time, start, stage);
    return 0;
}

void CStageTimingTable::LogEntry(int level, uint32_t id, const char* title, const char* const* names)
{
    // Lifetime lines are normally below every gate: one comparison per frame.
    if (!CGLogIsLevelEnabled(level))
        return;
    Entry copy;
    {
        CCritSectLock lock(m_lock);
        const Entry* entry = FindLocked(id);
        if (!entry) {
            CGLog(level, "%s : No items for entry '%d'", title, static_cast<int>(id));
            return;
        }
        // Working on a copy lets the text be built and logged without holding the lock.
        copy = *entry;
    }

    const uint32_t start = copy.empty() ? 0 : copy[0];
    char field[64];
    std::string line = title;
    std::snprintf(field, sizeof(field), " : %8u : %u", id, start);
    line += field;
    uint32_t previous = start;
    for (size_t i = 1; i < copy.size(); ++i) {
        line += " , ";
        line += names[i];
        line += " : ";
        const uint32_t time = copy[i];
        // An unset stage leaves previous alone, so the next delta spans the gap: times 1000, 0 and
        // 1005 print dashes and then 5.
        if (time == 0) {
            line += "----    ----";
            continue;
        }
        if (time < previous)
            CGLog(CGLOG_WARNING, "Frame order confusion. Stage'%s' has earlier time (%d) than later stage '%s' (%d)",
                  names[i], static_cast<int>(time), names[i - 1], static_cast<int>(previous));
        std::snprintf(field, sizeof(field), "%4u    %10u", time - previous, time);
        line += field;
        previous = time;
    }
    // previous now holds the last stage that was set, so the total ends there even if later stages
    // are missing: 1000, 1005 and 1020 give 20.
    std::snprintf(field, sizeof(field), " : Total : %4u", previous - start);
    line += field;
    CGLog(level, "%s", line.c_str());
}

size_t CStageTimingTable::GetCurrentSize()
{
    CCritSectLock lock(m_lock);
    return m_current.size();
}

size_t CStageTimingTable::GetPreviousSize()
{
    CCritSectLock lock(m_lock);
    return m_previous.size();
}
