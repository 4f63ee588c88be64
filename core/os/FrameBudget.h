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
#include <array>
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
    void Charge(uint64_t ms)
    {
        const uint64_t charged = std::min(ms, kMostOwedMs);
        m_frameSpent += charged;
        m_left = std::max(m_left - static_cast<int64_t>(charged), -kMostOwed);
    }
    // Outside work waited for a later frame (the share was spent).
    void NoteHeld() { m_frameHeld = true; }
    // What outside work took of the frame current at `now` (a read long
    // after the last work finds an empty frame, not the last busy one), with
    // what it owes beyond its share. Begins no frame.
    uint64_t SpentMs(uint64_t now) const { return static_cast<uint64_t>(std::max<int64_t>(kShare - LeftAt(now), 0)); }
    bool LoopMarking(uint64_t now) const { return m_loopMarks && now >= m_marked && now - m_marked < kLoopGapMs; }

    // What the share was over the frames that began within `windowMs` before
    // `now` (at most kPastFrames of them), the current one included: a
    // stall's line reads this, since the frame just begun as the line is
    // written has done nothing yet.
    struct Recent {
        uint32_t frames = 0;        // frames begun in the window
        uint64_t spentMs = 0;       // outside work charged to them
        uint32_t heldFrames = 0;    // of them, frames in which outside work waited
        uint64_t owedMs = 0;        // owed beyond the share now
        uint64_t longestMs = 0;  // the longest a frame lasted (a frame's start to the next's, or to now)
        bool any = false;           // a frame has begun at all
    };
    Recent RecentFrames(uint64_t now, uint64_t windowMs) const
    {
        Recent recent;
        if (!m_started)
            return recent;
        recent.any = true;
        // The debt as it stands now: time since the last work has paid some.
        recent.owedMs = static_cast<uint64_t>(std::max<int64_t>(-LeftAt(now), 0));
        // Newest first; each frame lasts until the next began. The first
        // frame older than the window still counts for its gap, which
        // reaches into the window.
        uint64_t end = now;
        const auto count = [&](uint64_t start, uint64_t spent, bool held) {
            if (start > end)
                return false;
            recent.longestMs = std::max(recent.longestMs, end - start);
            end = start;
            if (now - start > windowMs)
                return false;
            ++recent.frames;
            recent.spentMs += spent;
            recent.heldFrames += held ? 1 : 0;
            return true;
        };
        if (!count(m_frameStart, m_frameSpent, m_frameHeld))
            return recent;
        for (size_t k = 0; k < m_pastCount; ++k) {
            const Past& past = m_past[(m_pastNext + kPastFrames - 1 - k) % kPastFrames];
            if (!count(past.start, past.spent, past.held))
                break;
        }
        return recent;
    }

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

    // Whether the clock's frame at `now` is a new one (the current one's
    // kFrameMs are over), and where it begins. A flood keeps the frames'
    // cadence; after a quiet spell (or a clock that went back) the first
    // work begins a frame.
    bool RollDue(uint64_t now, uint64_t* start) const
    {
        if (m_started && now >= m_frameStart &&
            (now - m_frameStart < FrameBudget::kFrameMs || InLongLoopFrame(now)))
            return false;
        if (m_started && now >= m_frameStart && now - m_frameStart < 2 * FrameBudget::kFrameMs)
            *start = m_frameStart + FrameBudget::kFrameMs;
        else
            *start = now;
        return true;
    }

    // Begins the clock's frame once the current one's kFrameMs are over.
    void Roll(uint64_t now)
    {
        uint64_t start = 0;
        if (RollDue(now, &start))
            StartFrame(start);
    }

    // The one place where the clock pays for outside work: by its time
    // since the last payment, at the share's rate, up to one share left.
    // Time that could not pay (an odd millisecond) waits for the next frame
    // while less than a share is left, and is dropped once a share is: a
    // quiet spell banks nothing. Gives what is left, and the clock's time
    // paid for, once a frame begins at `start`.
    void PaidAt(uint64_t start, int64_t* left, uint64_t* paidUntil) const
    {
        if (!m_started || start < m_paidUntil) {
            // The first frame, or a clock that went back: nothing is owed.
            *left = kShare;
            *paidUntil = start;
            return;
        }
        const uint64_t paid = (start - m_paidUntil) / kMsPerShareMs;
        const int64_t owed = kShare - m_left;
        if (paid >= static_cast<uint64_t>(owed)) {
            *left = kShare;
            *paidUntil = start;
        } else {
            *left = m_left + static_cast<int64_t>(paid);
            *paidUntil = m_paidUntil + paid * kMsPerShareMs;
        }
    }

    // What is left at `now`, as a roll then would leave it, without rolling:
    // a read-out begins no frame.
    int64_t LeftAt(uint64_t now) const
    {
        uint64_t start = 0;
        if (!RollDue(now, &start))
            return m_left;
        int64_t left = 0;
        uint64_t paidUntil = 0;
        PaidAt(start, &left, &paidUntil);
        return left;
    }

    void StartFrame(uint64_t start)
    {
        PaidAt(start, &m_left, &m_paidUntil);
        if (m_started) {
            m_past[m_pastNext] = Past{m_frameStart, m_frameSpent, m_frameHeld};
            m_pastNext = (m_pastNext + 1) % kPastFrames;
            m_pastCount = std::min(m_pastCount + 1, kPastFrames);
        }
        m_frameSpent = 0;
        m_frameHeld = false;
        m_frameStart = start;
        m_started = true;
    }

    // The frames before the current one, newest last: what a stall's line
    // looks back over (StartStallWatch's 10 s at a share's frame of 16 ms
    // is 625), 24 KiB.
    struct Past {
        uint64_t start = 0;
        uint64_t spent = 0;
        bool held = false;
    };
    static constexpr size_t kPastFrames = 1024;
    std::array<Past, kPastFrames> m_past{};
    size_t m_pastNext = 0;
    size_t m_pastCount = 0;
    uint64_t m_frameSpent = 0;  // charged to the current frame
    bool m_frameHeld = false;   // outside work waited in the current frame

    MonotonicTimeProvider m_monotonic;
    OSAOverridableTimeProvider m_clock;
    uint64_t m_frameStart = 0;
    uint64_t m_paidUntil = 0;  // the clock's time that has paid for outside work
    uint64_t m_marked = 0;     // when the loop last began a frame
    int64_t m_left = kShare;   // of this frame's share, ms; below 0 what is owed
    bool m_started = false;
    bool m_loopMarks = false;
};
