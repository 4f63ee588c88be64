#pragma once
// A settable millisecond clock for the scheduler's queued operations. Any
// thread may read or advance it.
#include <atomic>
#include <cstdint>

#include "core/os/osa_time.h"

class FakeOperationClock final : public OSATimeProvider {
public:
    explicit FakeOperationClock(uint64_t startMs = 1000) : m_nowMs(startMs) {}
    uint64_t GetTimeMs() override { return m_nowMs.load(); }
    void Advance(uint64_t ms) { m_nowMs.fetch_add(ms); }
    void Set(uint64_t ms) { m_nowMs.store(ms); }

private:
    std::atomic<uint64_t> m_nowMs;
};
