#pragma once
// Outside work on a stepped clock as the frame share's rule reads it: the
// milliseconds it held the main thread in each kFrameMs window from the
// start of a run. Tests check "kOutsideWorkMs of each kFrameMs frame"
// itself with it, not the share's own arithmetic.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/os/FrameBudget.h"

class OutsideWorkWindows {
public:
    explicit OutsideWorkWindows(uint64_t runStartMs) : m_start(runStartMs) {}

    // A piece of outside work that ran `ms` from `startMs` (not before the run's start).
    void Add(uint64_t startMs, uint64_t ms)
    {
        for (uint64_t t = startMs; t < startMs + ms; ++t) {
            const size_t window = static_cast<size_t>((t - m_start) / FrameBudget::kFrameMs);
            if (m_windows.size() <= window)
                m_windows.resize(window + 1, 0);
            ++m_windows[window];
        }
    }

    const std::vector<uint64_t>& Windows() const { return m_windows; }
    uint64_t Total() const
    {
        uint64_t total = 0;
        for (uint64_t ms : m_windows)
            total += ms;
        return total;
    }

    // The most that any run of consecutive windows held beyond a share for
    // each of them. The rule allows one share (a frame's debt, or the share
    // of a frame that begins just before a window ends) and what the piece
    // that crosses the share's end takes past it. Over the whole run this is
    // "a share a window on average".
    uint64_t MostBeyondTheShares() const
    {
        uint64_t most = 0;
        for (size_t first = 0; first < m_windows.size(); ++first) {
            uint64_t sum = 0;
            for (size_t last = first; last < m_windows.size(); ++last) {
                sum += m_windows[last];
                const uint64_t shares = (last - first + 1) * FrameBudget::kOutsideWorkMs;
                if (sum > shares)
                    most = std::max(most, sum - shares);
            }
        }
        return most;
    }

private:
    uint64_t m_start;
    std::vector<uint64_t> m_windows;  // ms of outside work in each window
};
