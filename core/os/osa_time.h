#pragma once
// The millisecond clock, the 1 ms timer-period request, the stopwatch and the
// time providers. Every clock read is callable from any thread.
#include <cstdint>
#include <memory>

// Milliseconds since 1601-01-01 UTC from the wall clock: for time stamps that
// are printed or sent. It steps with the system clock.
uint64_t osa_get_time_ms();
// Monotonic milliseconds: use this for every duration, time-out and rate.
uint64_t osa_get_monotonic_ms();

// Reference-counted request for 1 ms timer resolution (no-op on Linux beyond the count).
void osa_begin_timer_period();
void osa_end_timer_period();
int osa_timer_period_users();
bool osa_timer_period_active();

class OSAStopwatch {
public:
    OSAStopwatch();
    ~OSAStopwatch();
    void Start();
    void Stop();
    void Reset();
    double GetTotalMs() const;        // whole milliseconds
    double GetMaxIntervalMs() const;  // keeps fractions

private:
    struct Counters;
    std::unique_ptr<Counters> m_counters;
};

class OSATimeProvider {
public:
    virtual ~OSATimeProvider() = default;
    virtual uint64_t GetTimeMs() = 0;
    // Called right before the user waits that long; lets a test clock advance.
    virtual void AnnounceWait(uint32_t /*milliseconds*/) {}
};

class OSAAccurateTimeProvider : public OSATimeProvider {
public:
    uint64_t GetTimeMs() override { return osa_get_time_ms(); }
};

class OSAOverridableTimeProvider : public OSATimeProvider {
public:
    // The provider given must outlive this one; null uses the real clock.
    explicit OSAOverridableTimeProvider(OSATimeProvider* provider = nullptr)
        : m_inUse(provider ? provider : &m_accurate) {}
    uint64_t GetTimeMs() override { return m_inUse->GetTimeMs(); }
    void AnnounceWait(uint32_t milliseconds) override { m_inUse->AnnounceWait(milliseconds); }
    void Override(OSATimeProvider* provider) { m_inUse = provider ? provider : &m_accurate; }

private:
    OSAAccurateTimeProvider m_accurate;
    OSATimeProvider* m_inUse;
};
