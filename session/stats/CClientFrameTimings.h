#pragma once
// The frame timing table with what the client derives from it: the display
// frame rate, the draw times and the gaps between frames' first packets, the
// rules that turn packet arrivals and presentation reports into stage times,
// and the tuning of the application's vertical-blank sync value.
//
// Threading: OnFirstPacket runs on the engine thread, SetFrameStage on the
// engine thread (stages 3-5), the frame-delivery thread (6) and the rendering
// thread (7-10); readers on any thread. Stage times and the two windows are
// kept under the table's lock "ClientFrameTimings"; the display frame rate
// has its own.
#include <cstdint>

#include "core/text/RollingWindow.h"
#include "media/pipeline/FPSStats.h"
#include "session/stats/CStageTimingTable.h"
#include "core/os/ThreadSafety.h"

class CClientFrameTimings : public CStageTimingTable {
public:
    // A frame this many numbers (or fewer) behind the newest presented one
    // is old: its stage reports are ignored.
    static constexpr uint32_t kOldFrameSpan = 1000;
    // A gap between two frames' first packets above this is worth a warning.
    static constexpr uint32_t kLongGapMs = 150;

    CClientFrameTimings();

    // For every video packet: true when it opened a new frame.
    bool OnFirstPacket(uint16_t frame, uint32_t arrivalMs, uint32_t queuedMs);
    // Records stage 3-10; false for another stage or an old frame.
    bool SetFrameStage(uint16_t frame, uint32_t stage, uint32_t ms);
    void LogFrameLifetime(uint16_t frame);
    uint32_t GetFrameStageElapsed(uint32_t frame, uint32_t stage);
    float GetDisplayFPS(uint32_t kind) const;
    // Largest minus smallest stored arrival gap; 0 without gaps.
    uint32_t GetArrivalGapSpread();
    // The sync value after reviewing the last five draw times.
    uint32_t ReviewSyncTimings(uint32_t framePeriodMs, uint32_t syncValue);
    bool IsOldFrame(uint16_t frame) const;

    // For tests and the statistics.
    uint32_t GetDrawTimeCount();
    FPSStats& DisplayFrameRate() { return m_displayFrameRate; }

private:
    FPSStats m_displayFrameRate;
    RollingWindow<uint32_t, 5> m_drawTimes GUARDED_BY(m_lock);
    RollingWindow<uint32_t, 5> m_arrivalGaps GUARDED_BY(m_lock);
    uint32_t m_lastFirstPacketArrival = 0;     // engine thread only
};
