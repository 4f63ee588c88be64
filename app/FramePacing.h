#pragma once
// How the main thread waits for a running session's next frame: the target
// time T of the frame, and the wait until T during which queued operations
// run one at a time. Times are the low 32 bits of the millisecond clock,
// compared by signed difference so the wrap every 49.7 days is no cliff.
#include <cstdint>
#include <functional>

// Redraw strategies.
constexpr int kRedrawBySyncDelay = 1;  // the session's frame-sync delay
constexpr int kRedrawByVBlank = 2;     // the display's vertical blank

// A display that reports no refresh rate (Xvfb reports 0) is paced as a 60 Hz one.
constexpr float kDefaultRefreshRate = 60.0f;

// The vertical-blank period in milliseconds for a client state: one blank in
// states 2, 3, 7 and 8, one and a half in 0, 1, 4, 5 and 6 and in unknown
// states (logged at level 7). Truncated.
uint32_t VBlankPeriodMs(int clientState, float refreshRate);

// True when now has reached T.
inline bool TimeReached(uint32_t now, uint32_t target) { return static_cast<int32_t>(now - target) >= 0; }

struct PacingHooks {
    std::function<uint32_t()> now;
    std::function<float()> refreshRate;
    // Under the session lock: the sync delay, false when the session is gone.
    std::function<bool(uint32_t* delayMs)> sessionSyncDelay;
    // Runs one queued operation; true when more wait.
    std::function<bool()> runNextOperation;
    // Waits on the wake event at most that long.
    std::function<void(uint32_t ms)> waitForWake;
    // With strategy 2: a new picture waits to be presented.
    std::function<bool()> newPictureWaiting;
};

// Computes T, runs one operation and waits until T (ended early by a picture
// with strategy 2), running an operation per pass. Returns T (0: no wait).
uint32_t PaceFrame(int strategy, int clientState, const PacingHooks& hooks);
