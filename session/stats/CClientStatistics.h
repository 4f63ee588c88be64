#pragma once
// The engine client's running statistics: the media packets received and
// lost, the frames handed to and returned by the decoder, and the three lag
// windows (video lag, input lag, burstiness of the displayed frames). The
// statistics JSON, the connection quality and the frame path read them.
//
// Threading: any thread. The counters are atomic and read without a lock;
// the windows are written by the engine and rendering threads and read by
// the engine thread and the statistics, so all three share one lock,
// "ClientLagWindows", taken only inside this class and never while calling out.
#include <atomic>
#include <cstdint>

#include "core/sync/CCritSect.h"
#include "core/text/RollingWindow.h"
#include "core/os/ThreadSafety.h"

class CClientStatistics {
public:
    // Windows of 720 samples: 12 seconds of frames at 60 per second.
    static constexpr uint32_t kLagWindowSamples = 720;
    enum LagWindow : int { LAG_VIDEO = 0, LAG_INPUT = 1, LAG_BURSTINESS = 2 };

    // ---- Packets and frames -----------------------------------------------------
    void AddReceivedPackets(uint32_t n);
    // A count of 0 or less is refused with an error line (a very old frame
    // turning up makes one).
    void AddPacketLoss(int n);
    void AddFrameSubmitted() { m_framesSubmittedPeriod.fetch_add(1); }
    void AddFrameDecoded() { m_framesDecodedPeriod.fetch_add(1); }
    // Starts a new statistics period for the four period counters.
    void ResetPeriodCounters();

    uint32_t GetPacketsReceivedTotal() const { return m_packetsReceivedTotal.load(); }
    uint32_t GetPacketsReceivedPeriod() const { return m_packetsReceivedPeriod.load(); }
    uint32_t GetPacketsLostTotal() const { return m_packetsLostTotal.load(); }
    uint32_t GetPacketsLostPeriod() const { return m_packetsLostPeriod.load(); }
    uint32_t GetFramesSubmittedPeriod() const { return m_framesSubmittedPeriod.load(); }
    uint32_t GetFramesDecodedPeriod() const { return m_framesDecodedPeriod.load(); }

    // ---- Lag windows ----------------------------------------------------------------
    void AddLagSamples(float videoLag, float inputLag, float burstiness);
    void AddVideoLagSample(float videoLag, float burstiness);
    void AddInputLagSample(float inputLag);
    void AddBurstinessSample(float burstiness);
    // The window's statistic of that kind (RollingWindow::GetStat); 0 for an
    // unknown window.
    float GetLagStat(int window, uint32_t kind);
    void ResetLagWindows();

private:
    std::atomic<uint32_t> m_packetsReceivedTotal{0};
    std::atomic<uint32_t> m_packetsReceivedPeriod{0};
    std::atomic<uint32_t> m_packetsLostTotal{0};
    std::atomic<uint32_t> m_packetsLostPeriod{0};
    std::atomic<uint32_t> m_framesSubmittedPeriod{0};
    std::atomic<uint32_t> m_framesDecodedPeriod{0};

    CCritSect m_lagWindowsLock{"ClientLagWindows"};
    RollingWindow<float, kLagWindowSamples> m_videoLag GUARDED_BY(m_lagWindowsLock);
    RollingWindow<float, kLagWindowSamples> m_inputLag GUARDED_BY(m_lagWindowsLock);
    RollingWindow<float, kLagWindowSamples> m_burstiness GUARDED_BY(m_lagWindowsLock);
};
