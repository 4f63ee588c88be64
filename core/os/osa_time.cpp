/*
 * Reads the wall and monotonic clocks in milliseconds, counts timer-period requests and implements
 * a stopwatch that sums intervals. Both clock functions use one reader, but only the wall clock is
 * shifted to the 1601 epoch, so their results must not be mixed. The period count is guarded by
 * its own mutex; the stopwatch has no lock and runs on the steady clock, so setting the wall clock
 * does not disturb it.
 */
#include "core/os/osa_time.h"

#include <chrono>
#include <mutex>
#include <time.h>

namespace {

// Milliseconds between 1601-01-01 (the file-time epoch the stamps keep) and 1970-01-01.
constexpr uint64_t kEpochDifferenceMs = 11644473600000ull;

uint64_t ReadClockMs(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// Linux timers already run at fine resolution, so the period request is only
// counted; the count and the active mark keep the begin/end pairing observable.
struct TimerPeriod {
    std::mutex mutex;
    int users = 0;
    bool active = false;
};

TimerPeriod& Period()
{
    static TimerPeriod period;
    return period;
}

int64_t SteadyNowTicks()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

uint64_t osa_get_time_ms()
{
    return ReadClockMs(CLOCK_REALTIME) + kEpochDifferenceMs;
}

uint64_t osa_get_monotonic_ms()
{
    return ReadClockMs(CLOCK_MONOTONIC);
}

void osa_begin_timer_period()
{
    TimerPeriod& period = Period();
    std::lock_guard<std::mutex> guard(period.mutex);
    ++period.users;
    period.active = true;
}

void osa_end_timer_period()
{
    TimerPeriod& period = Period();
    std::lock_guard<std::mutex> guard(period.mutex);
    --period.users;
    // The mark falls only with the last user: two begins and one end leave it active.
    if (period.users <= 0 && period.active)
        period.active = false;
}

int osa_timer_period_users()
{
    TimerPeriod& period = Period();
    std::lock_guard<std::mutex> guard(period.mutex);
    return period.users;
}

bool osa_timer_period_active()
{
    TimerPeriod& period = Period();
    std::lock_guard<std::mutex> guard(period.mutex);
    return period.active;
}

// Ticks are steady-clock nanoseconds.
struct OSAStopwatch::Counters {
    int64_t start = 0;
    int64_t total = 0;
    int64_t longest = 0;
    int64_t frequency = 1000000000;
};

OSAStopwatch::OSAStopwatch() : m_counters(std::make_unique<Counters>()) {}

// Defaulted here because unique_ptr needs the complete Counters type to delete it.
OSAStopwatch::~OSAStopwatch() = default;

void OSAStopwatch::Start()
{
    m_counters->start = SteadyNowTicks();
}

void OSAStopwatch::Stop()
{
    // Start's stamp is not cleared, so each Stop needs its own Start; a second Stop would count
    // the first interval again.
    const int64_t interval = SteadyNowTicks() - m_counters->start;
    m_counters->total += interval;
    if (interval > m_counters->longest)
        m_counters->longest = interval;
}

void OSAStopwatch::Reset()
{
    m_counters->start = 0;
    m_counters->total = 0;
    m_counters->longest = 0;
}

// The integer division drops part milliseconds: a total of 1,999,999 ns gives 1.
double OSAStopwatch::GetTotalMs() const
{
    if (m_counters->frequency <= 0)
        return 0;
    // 128-bit product: nanosecond totals times 1000 would overflow after about 106 days.
    return static_cast<double>(static_cast<int64_t>(static_cast<__int128>(m_counters->total) * 1000 / m_counters->frequency));
}

double OSAStopwatch::GetMaxIntervalMs() const
{
    if (m_counters->frequency <= 0)
        return 0;
    // Computed in double, which keeps the fraction: 1,500,000 ns gives 1.5.
    return static_cast<double>(m_counters->longest) * 1000.0 / static_cast<double>(m_counters->frequency);
}
