#pragma once
// Per item (a video frame number or an input index), the millisecond time at
// which each of a fixed list of stages was reached. Two maps hold the items:
// the current one and the generation before it; once the current map holds
// the capacity, the next stage time rotates them, so the table remembers
// about two capacities of items without evicting them one by one.
//
// Threading: every operation takes the table's lock (named by the owner:
// "ClientFrameTimings", "InputFrameTimings"); LogEntry formats from a copy
// after releasing it. Callable from any thread.
#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "core/sync/CCritSect.h"

class CStageTimingTable {
public:
    // Entries the current map holds before the maps rotate.
    static constexpr uint32_t kCapacity = 1000;

    // lockName must be a literal (the lock keeps the pointer).
    CStageTimingTable(uint32_t stageCount, const char* lockName);
    virtual ~CStageTimingTable();
    CStageTimingTable(const CStageTimingTable&) = delete;
    CStageTimingTable& operator=(const CStageTimingTable&) = delete;

    // Starts the id over: every stage 0, in the current map, gone from the
    // previous one. Does not rotate.
    void AddEntry(uint32_t id);
    // Rotates first when the current map is full, then records ms at stage
    // (in the previous map when the id lives there). False, and nothing
    // changes, for a stage at or beyond the stage count.
    bool SetStageTime(uint32_t id, uint32_t stage, uint32_t ms);
    bool HasStage(uint32_t id, uint32_t stage);
    // 0 when the id is unknown or the stage has no slot.
    uint32_t GetStageTime(uint32_t id, uint32_t stage);
    uint32_t GetStartTime(uint32_t id);
    // Milliseconds from stage 0 to stage; 0 when either is unset, and 0 with
    // a warning when the stage is earlier than stage 0.
    uint32_t GetElapsed(uint32_t id, uint32_t stage);
    // One line: the start, then per later stage its difference from the last
    // stage reached and its time, then the total. names holds stageCount texts.
    void LogEntry(int level, uint32_t id, const char* title, const char* const* names);

    // The newest completed item, as the table's users define it.
    uint32_t GetNewestId() const { return m_newestId.load(); }
    void SetNewestId(uint32_t id) { m_newestId.store(id); }
    uint32_t GetStageCount() const { return m_stageCount; }
    size_t GetCurrentSize();
    size_t GetPreviousSize();

protected:
    using Entry = std::vector<uint32_t>;
    // Caller holds m_lock. Null when the id is in neither map.
    const Entry* FindLocked(uint32_t id) const;
    bool HasStageLocked(uint32_t id, uint32_t stage) const;
    uint32_t GetStageTimeLocked(uint32_t id, uint32_t stage) const;
    bool SetStageTimeLocked(uint32_t id, uint32_t stage, uint32_t ms);
    void AddEntryLocked(uint32_t id);

    CCritSect m_lock;

private:
    std::atomic<uint32_t> m_newestId{0};
    const uint32_t m_capacity = kCapacity;
    std::map<uint32_t, Entry> m_current;
    std::map<uint32_t, Entry> m_previous;
    const uint32_t m_stageCount;
};

// Frame stages, in the order a frame reaches them.
enum FrameStage : uint32_t {
    FIRST_PACKET_ARRIVAL = 0,
    FIRST_PACKET_ENGINE_QUEUED = 1,
    LAST_PACKET_QUEUED = 2,
    FRAME_READY_TO_SUBMIT = 3,
    FRAME_SUBMITTED = 4,
    FRAME_DECODED = 5,
    FRAME_SET_TO_VIDEO_TARGET = 6,
    FRAME_SET_TO_TEXTURE = 7,
    GL_DRAW_BEGIN = 8,
    GL_BUFFER_PRESWAP = 9,
    GL_BUFFER_SWAP = 10,
    FRAME_STAGE_COUNT = 11,
};

// Input stages, from sending an input to seeing its answer on screen.
enum InputStage : uint32_t {
    MESSAGE_GENERATED = 0,
    MESSAGE_PROCESSED = 1,
    EMULATOR_PICKUP = 2,
    FRAME_GENERATED = 3,
    FRAME_RECEIVED = 4,
    FRAME_DISPLAYED = 5,
    INPUT_STAGE_COUNT = 6,
};

// The stage names as the lifetime lines print them.
extern const char* const kFrameStageNames[FRAME_STAGE_COUNT];
extern const char* const kInputStageNames[INPUT_STAGE_COUNT];
