#pragma once
// A byte-rate counter: bytes added during each period of 1000 ms become the
// rate (bytes per second) when the first bytes after that period are added.
// With no traffic the rate keeps its last value. Any thread may add and read.
#include <cstdint>
#include <memory>

#include "core/os/ThreadSafety.h"

class CCritSect;
class OSATimeProvider;

class CBandwidthCounter {
public:
    // The clock must outlive the counter; null uses the monotonic clock.
    explicit CBandwidthCounter(OSATimeProvider* clock = nullptr);
    // A copy has its own locks and the source's bytes, period start and rate.
    CBandwidthCounter(const CBandwidthCounter& other);
    CBandwidthCounter& operator=(const CBandwidthCounter&) = delete;
    ~CBandwidthCounter();

    void AddBytes(uint32_t n);
    int32_t GetRate() const;

private:
    uint32_t NowMs() const;

    OSATimeProvider* m_clock;
    uint32_t m_periodMs = 1000;
    int32_t m_rate GUARDED_BY(m_lastReportLock) = 0;
    uint32_t m_accumulated GUARDED_BY(m_counterLock) = 0;
    uint32_t m_periodStart GUARDED_BY(m_lastReportLock) = 0;
    // Lock order: "BandwidthCounter", then "BandwidthLastReport"; the reader
    // takes only the second.
    std::unique_ptr<CCritSect> m_lastReportLock;
    std::unique_ptr<CCritSect> m_counterLock;
};
