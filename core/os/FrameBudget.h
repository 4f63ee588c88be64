#pragma once
// The main thread's time for work that outside input can multiply (the
// page's calls, operations a page or a server queues): over any run of
// frames, all of it together takes at most kOutsideWorkMs of each kFrameMs
// on average, and a single frame at most one piece beyond its share, so a
// flood waits for later frames instead of holding one. The page-work pump
// and the frame's queued operations both draw on FrameShare::Main(); the
// client's own work and the browser's own steps (its loads, a process's
// end, its UI-thread tasks) are neither charged nor held.
#include "core/os/MonotonicTimeProvider.h"
#include "core/os/osa_time.h"

#include <algorithm>
#include <cstdint>

struct FrameBudget {
    static constexpr uint32_t kFrameMs = 16;
    static constexpr uint32_t kOutsideWorkMs = 8;
};

// One frame's share of outside work, for every kind together. A frame begins
// when the frame loop says so (BeginFrame); where no loop marks frames (none
// runs yet, it is paused, or a frame ran very long) one begins every kFrameMs
// of the clock, counted from the first work after a quiet spell. A frame
// begins with what the clock paid since the last (a share for each kFrameMs
// it counted) added to what is left, never more than one share: nothing is
// banked over a quiet spell, and a loop that begins frames more often (a
// game paced to a fast display) gets no more than a share of each kFrameMs.
// Work runs while something is left, so the piece that crosses the share
// still ends; what it took beyond is owed, and later frames pay it off
// before outside work runs again. Main thread.
class FrameShare {
public:
    // The main thread's: the page's pump and the frame's operations share it.
    static FrameShare& Main()
    {
        static FrameShare share;  // lives until the process ends
        return share;
    }

    FrameShare() : m_clock(&m_monotonic) {}
    FrameShare(const FrameShare&) = delete;
    FrameShare& operator=(const FrameShare&) = delete;

    uint64_t Now() { return m_clock.GetTimeMs(); }
    // Tests put a clock of their own here.
    OSAOverridableTimeProvider& Clock() { return m_clock; }

    // The frame loop began a frame. A loop that begins them more often than
    // kFrameMs (a game paced to a fast display) begins the share's frame at
    // the first of its frames a kFrameMs after the last, and the clock
    // between: a share's frame is never shorter, or a window of kFrameMs
    // could hold two shares.
    void BeginFrame()
    {
        const uint64_t now = Now();
        if (!m_started || now < m_frameStart || now - m_frameStart >= FrameBudget::kFrameMs)
            StartFrame(now);
        m_marked = now;
        m_loopMarks = true;
    }

    // What is left of this frame's share at `now` (read by the caller).
    uint32_t LeftMs(uint64_t now)
    {
        Roll(now);
        return m_left > 0 ? static_cast<uint32_t>(m_left) : 0;
    }

    // Charges the outside work that began at `startMs` and ended at `now`:
    // to the frame it began in, however many frames it ran through.
    void Spend(uint64_t startMs, uint64_t now)
    {
        Roll(startMs);
        Charge(now > startMs ? now - startMs : 0);
    }

    // Charges `ms` to the current frame (work timed on a clock of its own).
    void Charge(uint64_t ms) { m_left = std::max(m_left - static_cast<int64_t>(std::min(ms, kMostOwedMs)), -kMostOwed); }
    // Read only, for a stalled start's line: what outside work took of this
    // frame's share, with what it owes beyond it, and whether the frame loop
    // marks the frames at `now`.
    uint64_t SpentMs() const { return static_cast<uint64_t>(std::max<int64_t>(kShare - m_left, 0)); }
    bool LoopMarking(uint64_t now) const { return m_loopMarks && now >= m_marked && now - m_marked < kLoopGapMs; }

private:
    static constexpr int64_t kShare = FrameBudget::kOutsideWorkMs;
    // What outside work may owe: a piece longer than this was the machine
    // stalling under it (the process descheduled), not its work, and holds
    // later work back this long at most (a second at the share's rate).
    static constexpr uint64_t kMostOwedMs = 512;
    static constexpr int64_t kMostOwed = static_cast<int64_t>(kMostOwedMs);
    // The clock's milliseconds that pay for one of outside work.
    static_assert(FrameBudget::kFrameMs % FrameBudget::kOutsideWorkMs == 0);
    static constexpr uint64_t kMsPerShareMs = FrameBudget::kFrameMs / FrameBudget::kOutsideWorkMs;

    // The loop's frame is long while the loop began none since the share's
    // frame began but one in the last four frames' time: a slow frame (a long
    // draw, a slow operation) is still one frame, and the loop's next begins
    // the share's next; a paused loop (four frames a second) leaves the
    // clock to count.
    static constexpr uint64_t kLoopGapMs = 4 * FrameBudget::kFrameMs;
    bool InLongLoopFrame(uint64_t now) const
    {
        return m_loopMarks && m_marked <= m_frameStart && now >= m_marked && now - m_marked < kLoopGapMs;
    }

    // Begins the clock's frame once the current one's kFrameMs are over.
    void Roll(uint64_t now)
    {
        if (m_started && now >= m_frameStart &&
            (now - m_frameStart < FrameBudget::kFrameMs || InLongLoopFrame(now)))
            return;
        // A flood keeps the frames' cadence; after a quiet spell (or a clock
        // that went back) the first work begins a frame.
        if (m_started && now >= m_frameStart && now - m_frameStart < 2 * FrameBudget::kFrameMs)
            StartFrame(m_frameStart + FrameBudget::kFrameMs);
        else
            StartFrame(now);
    }

    // The one place where the clock pays for outside work: by its time
    // since the last payment, at the share's rate, up to one share left.
    // Time that could not pay (an odd millisecond) waits for the next frame
    // while less than a share is left, and is dropped once a share is: a
    // quiet spell banks nothing.
    void StartFrame(uint64_t start)
    {
        if (!m_started || start < m_paidUntil) {
            // The first frame, or a clock that went back: nothing is owed.
            m_left = kShare;
            m_paidUntil = start;
        } else {
            const uint64_t paid = (start - m_paidUntil) / kMsPerShareMs;
            const int64_t owed = kShare - m_left;
            if (paid >= static_cast<uint64_t>(owed)) {
                m_left = kShare;
                m_paidUntil = start;
            } else {
                m_left += static_cast<int64_t>(paid);
                m_paidUntil += paid * kMsPerShareMs;
            }
        }
        m_frameStart = start;
        m_started = true;
    }

    MonotonicTimeProvider m_monotonic;
    OSAOverridableTimeProvider m_clock;
    uint64_t m_frameStart = 0;
    uint64_t m_paidUntil = 0;  // the clock's time that has paid for outside work
    uint64_t m_marked = 0;     // when the loop last began a frame
    int64_t m_left = kShare;   // of this frame's share, ms; below 0 what is owed
    bool m_started = false;
    bool m_loopMarks = false;
};
