#pragma once
// Per second, the share of the frames the server produced that were shown,
// both capped at the nominal frame rate, over the last 10 seconds.
//
// Threading: frame numbers come from the engine thread, displayed frames from
// the rendering thread, reads from the statistics reader; the lock
// "VidEfficiencyStatsCritSect" guards every field. The time provider must
// outlive the object.
#include <cstdint>

#include "core/sync/CCritSect.h"
#include "core/text/RollingWindow.h"

class OSATimeProvider;

class VidEfficiencyStats {
public:
    static constexpr double kDefaultNominalRate = 60.0;
    // Nominal rates are kept within this range: a rate of 0 (or a negative or
    // absurd one) would make every sample a division by zero.
    static constexpr double kMaxNominalRate = 10000.0;

    // provider may be null (time then stands at 0).
    VidEfficiencyStats(OSATimeProvider* provider, double nominalRate);

    // Refuses (with a warning, keeping the old rate) anything outside
    // (0, kMaxNominalRate] and NaN.
    void SetNominalRate(double rate);
    double GetNominalRate();
    void SetServerFrameNumber(uint16_t frame);
    void CountDisplayedFrame();
    float GetStat(uint32_t kind);
    // Closes every second that has ended.
    void Update();
    uint32_t GetSampleCount();

private:
    void UpdateLocked(uint32_t now);
    void CloseSecondLocked();
    uint32_t NowMs() const;

    CCritSect m_lock{"VidEfficiencyStatsCritSect"};
    RollingWindow<double, 10> m_window;
    uint32_t m_secondStart = 0xFFFFFFFFu;  // not started
    uint16_t m_frameAtSecondStart = 0;
    uint16_t m_newestFrame = 0;
    int32_t m_displayed = 0;
    double m_nominalRate = kDefaultNominalRate;
    OSATimeProvider* m_provider;
};
