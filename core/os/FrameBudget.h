#pragma once
// The main thread's time for work that outside input can multiply (the
// page's calls, operations a page or a server queues): all of it together
// takes kOutsideWorkMs of each kFrameMs frame, about half of a 60 Hz frame,
// so a flood waits for later frames instead of holding one. A frame has the
// share less what the frame before took beyond its own (one share at most),
// and nothing is banked over a quiet spell, so a flood's first frame gets no
// more than any other. The page-work pump and the frame's queued operations
// both draw on FrameShare::Main(); the client's own work is never held to it.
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
// runs yet, it is paused, or a frame ran very long) one begins every kFrameMs of
// the clock, counted from the first work after a quiet spell. Work runs while
// something is left, so the piece that crosses the share still ends; what it
// took beyond is the next frame's debt, never forgiven and never more than
// one share. What was spent is paid off as frames begin, a share for each
// kFrameMs of the clock they cover, so a loop that begins frames more often
// (a game paced to a fast display) gets no more than a share of each
// kFrameMs either. Main thread.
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

    // The frame loop began a frame.
    void BeginFrame()
    {
        const uint64_t now = Now();
        Roll(now);  // what the clock counted while no loop marked frames
        // A slow frame (a long draw, a slow piece) is still one frame.
        StartFrame(now, kShare);
        m_marked = now;
        m_loopMarks = true;
    }

    // What is left of this frame's share at `now` (read by the caller).
    uint32_t LeftMs(uint64_t now)
    {
        Roll(now);
        return m_spent < kShare ? static_cast<uint32_t>(kShare - m_spent) : 0;
    }

    // Charges the outside work that began at `startMs` and ended at `now`.
    void Spend(uint64_t startMs, uint64_t now)
    {
        Roll(startMs);
        Charge(now > startMs ? now - startMs : 0);
        // The clock's frames the piece itself ran through were its own: the
        // next begins at its end with one share paid, and the rest of the
        // piece's time pays nothing.
        if (now > m_frameStart && now - m_frameStart >= FrameBudget::kFrameMs && !LoopMarksFrames(now)) {
            StartFrame(now, kShare);
            m_paidUntil = now;
        }
    }

    // Charges `ms` to the current frame (work timed on a clock of its own).
    void Charge(uint64_t ms) { m_spent = std::min(m_spent + ms, kMaxSpent); }
    // Read only, for a stalled start's line: what is spent (of a share of
    // kOutsideWorkMs, up to two with the debt) and whether the frame loop
    // marks the frames at `now`.
    uint64_t SpentMs() const { return m_spent; }
    bool LoopMarking(uint64_t now) const { return LoopMarksFrames(now); }

private:
    static constexpr uint64_t kShare = FrameBudget::kOutsideWorkMs;
    // This frame's share and one more of debt: a piece that looked slow (the
    // process was descheduled under it) holds later work back one frame,
    // never for its whole time again.
    static constexpr uint64_t kMaxSpent = 2 * kShare;
    // The clock's milliseconds that pay for one of outside work.
    static_assert(FrameBudget::kFrameMs % FrameBudget::kOutsideWorkMs == 0);
    static constexpr uint64_t kMsPerShareMs = FrameBudget::kFrameMs / FrameBudget::kOutsideWorkMs;

    // The loop marks frames while it began one in the last four frames'
    // time: a slow frame (a long draw, a slow operation) is still one frame,
    // but a paused loop (four frames a second) leaves the clock to count.
    static constexpr uint64_t kLoopGapMs = 4 * FrameBudget::kFrameMs;
    bool LoopMarksFrames(uint64_t now) const
    {
        return m_loopMarks && now >= m_marked && now - m_marked < kLoopGapMs;
    }

    // Begins the clock's frame once the current one's kFrameMs are over.
    void Roll(uint64_t now)
    {
        if (m_started && now >= m_frameStart && (now - m_frameStart < FrameBudget::kFrameMs || LoopMarksFrames(now)))
            return;
        // A flood keeps the frames' cadence; after a quiet spell (or a clock
        // that went back) the first work begins a frame, and nothing is owed.
        if (m_started && now >= m_frameStart && now - m_frameStart < 2 * FrameBudget::kFrameMs)
            StartFrame(m_frameStart + FrameBudget::kFrameMs, kShare);
        else
            StartFrame(now, kMaxSpent);
    }

    // The one place where what was spent is paid off: by the clock's time
    // since the last payment, at the share's rate, and by at most `most`.
    // Time that could not pay (an odd millisecond, the rest of a slow
    // frame) waits for the next frame while anything is owed, and is
    // dropped once nothing is: a quiet spell banks nothing.
    void StartFrame(uint64_t start, uint64_t most)
    {
        if (!m_started || start < m_frameStart) {
            // The first frame, or a clock that went back: nothing is owed.
            m_spent = 0;
            m_paidUntil = start;
        } else {
            const uint64_t paid = std::min({m_spent, (start - m_paidUntil) / kMsPerShareMs, most});
            m_spent -= paid;
            m_paidUntil = m_spent == 0 ? start : m_paidUntil + paid * kMsPerShareMs;
        }
        m_frameStart = start;
        m_started = true;
    }

    MonotonicTimeProvider m_monotonic;
    OSAOverridableTimeProvider m_clock;
    uint64_t m_frameStart = 0;
    uint64_t m_paidUntil = 0;  // the clock's time that has paid for outside work
    uint64_t m_marked = 0;     // when the loop last began a frame
    uint64_t m_spent = 0;      // outside work not paid for yet, ms: this frame's and its debt
    bool m_started = false;
    bool m_loopMarks = false;
};
