#pragma once
// The main thread's time for work that outside input can multiply (the
// page's calls, operations a page or a server queues): all of it together
// takes kOutsideWorkMs of each kFrameMs frame, about half of a 60 Hz frame,
// so a flood waits for later frames instead of holding one. The share is
// whole again when a frame begins, never banked over a quiet spell, so a
// flood's first frame gets no more than any other. The page-work pump and
// the frame's queued operations both draw on FrameShare::Main(); the
// client's own work is never held to it.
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
// something is left, so the piece that crosses the share still ends; past a
// clock frame what it took beyond the share is owed by the next (at most one
// share), while a frame the loop begins is whole. Main thread.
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

    // The frame loop began a frame: the share is whole.
    void BeginFrame()
    {
        const uint64_t now = Now();
        m_frameStart = m_marked = now;
        m_started = m_loopMarks = true;
        m_spent = 0;
    }

    // What is left of this frame's share at `now` (read by the caller).
    uint32_t LeftMs(uint64_t now)
    {
        Roll(now);
        return m_spent < kShare ? static_cast<uint32_t>(kShare - m_spent) : 0;
    }

    // Charges `ms` of outside work that began at `startMs` and ended at `now`.
    void Spend(uint64_t startMs, uint64_t now)
    {
        Roll(startMs);
        Charge(now > startMs ? now - startMs : 0);
        // The frames the piece itself ran through were its own: the next
        // begins at its end and owes what it took beyond this one's share.
        if (now > m_frameStart && now - m_frameStart >= FrameBudget::kFrameMs && !LoopMarksFrames(now)) {
            m_spent = m_spent > kShare ? m_spent - kShare : 0;
            m_frameStart = now;
        }
    }

    // Charges `ms` to the current frame (work timed on a clock of its own).
    void Charge(uint64_t ms) { m_spent = std::min<uint64_t>(m_spent + ms, kMaxSpent); }

private:
    static constexpr uint64_t kShare = FrameBudget::kOutsideWorkMs;
    // This frame's share and one more of debt: a piece that looked slow (the
    // process was descheduled under it) holds later work back a frame or
    // two, never for its whole time again.
    static constexpr uint64_t kMaxSpent = kShare + FrameBudget::kFrameMs;

    // The loop marks frames while it began one in the last four frames'
    // time: a slow frame (a long draw, a slow operation) is still one frame,
    // but a paused loop (four frames a second) leaves the clock to count.
    static constexpr uint64_t kLoopGapMs = 4 * FrameBudget::kFrameMs;
    bool LoopMarksFrames(uint64_t now) const
    {
        return m_loopMarks && now >= m_marked && now - m_marked < kLoopGapMs;
    }

    void Roll(uint64_t now)
    {
        if (m_started && now >= m_frameStart && (now - m_frameStart < FrameBudget::kFrameMs || LoopMarksFrames(now)))
            return;
        const uint64_t frames = m_started && now >= m_frameStart ? (now - m_frameStart) / FrameBudget::kFrameMs : 2;
        // Each frame gone by paid a share of what was owed.
        m_spent = m_spent > frames * kShare ? m_spent - frames * kShare : 0;
        // A flood keeps the frames' cadence; after a quiet spell (or a clock
        // that went back) the first work begins a frame.
        m_frameStart = frames == 1 ? m_frameStart + FrameBudget::kFrameMs : now;
        m_started = true;
    }

    MonotonicTimeProvider m_monotonic;
    OSAOverridableTimeProvider m_clock;
    uint64_t m_frameStart = 0;
    uint64_t m_marked = 0;  // when the loop last began a frame
    uint64_t m_spent = 0;   // this frame's outside work, ms, with what it owes
    bool m_started = false;
    bool m_loopMarks = false;
};
