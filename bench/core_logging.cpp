// Costs paid on every log call, lock and clock read.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/sync/CCritSect.h"
#include "core/log/CGLog.h"
#include "core/log/CGLogDestination.h"
#include "core/os/CReadWriteCritSect.h"
#include "core/sync/CThread.h"
#include "core/os/osa_time.h"

namespace {

// Accepts every line and drops each batch: measures formatting and delivery.
class DiscardingDestination final : public CGLogDestination {
public:
    explicit DiscardingDestination(int minimumLevel) : CGLogDestination(minimumLevel, 9, 500)
    {
        CGLogAddDestination(this);
    }
    ~DiscardingDestination() override { CGLogRemoveDestination(this); }
    void WriteLines(std::vector<CGLogLineRecord>& batch) override { batch.clear(); }
    void AddDebugDetails() override {}
};

void BM_LogBelowGate(benchmark::State& state)
{
    DiscardingDestination destination(5);
    for (auto _ : state)
        CGLog(CGLOG_INFO, "frame %d decoded in %d us", 42, 1234);
}
BENCHMARK(BM_LogBelowGate);

void BM_LogDelivered(benchmark::State& state)
{
    DiscardingDestination destination(5);
    for (auto _ : state)
        CGLog(CGLOG_V_IMPORTANT, "frame %d decoded in %d us", 42, 1234);
}
BENCHMARK(BM_LogDelivered)->ThreadRange(1, 4);

void BM_CritSectLock(benchmark::State& state)
{
    static CCritSect section("Bench");
    for (auto _ : state)
        CCritSectLock lock(section);
}
BENCHMARK(BM_CritSectLock)->ThreadRange(1, 4);

void BM_ReadLock(benchmark::State& state)
{
    static CReadWriteCritSect lock("Bench");
    for (auto _ : state)
        CReadLock read(lock);
}
BENCHMARK(BM_ReadLock)->ThreadRange(1, 4);

void BM_ThreadFreezePoint(benchmark::State& state)
{
    for (auto _ : state)
        ThreadFreezePoint();
}
BENCHMARK(BM_ThreadFreezePoint);

void BM_ClockRead(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(osa_get_time_ms());
}
BENCHMARK(BM_ClockRead);

void BM_MonotonicClockRead(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(osa_get_monotonic_ms());
}
BENCHMARK(BM_MonotonicClockRead);

}  // namespace
