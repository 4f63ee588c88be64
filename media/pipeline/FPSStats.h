#pragma once
// Counts events (decoded or displayed frames) and turns them into per-second
// rates over a 10-second window.
//
// Threading: AddFrame is called by the owner's thread; FPSGet and the other
// readers may be called from any thread (the "FPSStats" lock keeps them
// consistent with a concurrent AddFrame).
#include <cstdint>
#include <memory>

#include "core/text/RollingWindow.h"
#include "core/os/osa_time.h"
#include "core/os/MonotonicTimeProvider.h"

class CCritSect;

class FPSStats {
public:
    FPSStats();
    ~FPSStats();
    FPSStats(const FPSStats&) = delete;
    FPSStats& operator=(const FPSStats&) = delete;

    // Counts one event at timeMs (0 = the provider's now); returns the
    // milliseconds since the current second began.
    int64_t AddFrame(int64_t timeMs = 0);
    // A STATS_VALUE kind; STATS_STDDEV and unknown kinds log and give 0.
    float FPSGet(uint32_t kind) const;

    // How many consecutive closed seconds had the last count.
    uint32_t GetLastCountRepeats() const;

    // Counts run on the monotonic clock; a test overrides it before counting.
    OSAOverridableTimeProvider& TimeProvider() { return m_timeProvider; }

private:
    void CloseSecond(uint32_t count);

    // One slot per second of the 10-second window.
    static constexpr uint32_t kWindowSeconds = 10;

    std::unique_ptr<CCritSect> m_lock;
    RollingWindow<uint32_t, kWindowSeconds> m_window;
    uint32_t m_lastCount = 0;
    uint32_t m_lastCountRepeats = 0;
    MonotonicTimeProvider m_monotonic;
    OSAOverridableTimeProvider m_timeProvider;
    uint32_t m_framesCounted = 0;
    uint32_t m_framesAtBoundary = 0;
    int64_t m_lastTime = -1;
    int64_t m_secondStart = -1;
};
