// Costs paid on every log call, lock and clock read.
#include <benchmark/benchmark.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "core/sync/CCritSect.h"
#include "core/log/CGLog.h"
#include "core/log/CGLogDestination.h"
#include "core/log/CGLogDropSummary.h"
#include "core/log/CGLogMaskedValues.h"
#include "core/text/CommandRedaction.h"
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

// Values a launcher chose: 256 of them, each sharing its start with the
// words of the line, the worst a value-by-value search could meet.
std::vector<std::string> ChosenValues()
{
    std::vector<std::string> values;
    for (int n = 0; n < 256; ++n)
        values.push_back("frame" + std::to_string(n) + "x");
    return values;
}

// The same number of values handed over as start-up text and kept as the
// client keeps them (PlatformCache::SetStartupParams): each in the forms a
// page may echo it, with its words and its runs of letters and digits, so
// the registry holds several entries a value. Each value has pieces of every
// kind kept ("frame7x_key7.Zq7w": the word "frame7x_key7", the runs
// "frame7x", "key7" and "Zq7w") and shares its start with the line's words.
std::vector<std::string> StartupValues()
{
    std::string params;
    for (int n = 0; n < 256; ++n)
        params += "-AUTH_PASSWORD=frame" + std::to_string(n) + "x_key" + std::to_string(n) + ".Zq7w ";
    return ShapeStartupParamsForLog(params).masked;
}

enum class Kept { Chosen, Startup };

void KeepValues(benchmark::State& state, Kept kept = Kept::Chosen)
{
    if (state.thread_index() != 0)
        return;
    CGLogForgetMaskedValues();
    if (state.range(0) == 0)
        return;
    const std::vector<std::string> values = kept == Kept::Chosen ? ChosenValues() : StartupValues();
    CGLogAddMaskedValues(values);
    state.counters["handed"] = static_cast<double>(std::set<std::string>(values.begin(), values.end()).size());
    // A full registry withholds the line: nothing would be masked.
    if (CGLogMaskedValuesFull())
        state.SkipWithError("the values do not fit the registry");
}

// A client's own line with nothing kept and with 256 values kept: the kept
// values guard the page's text alone, so the line costs the same.
void BM_LogLineKept(benchmark::State& state)
{
    DiscardingDestination destination(5);
    KeepValues(state);
    for (auto _ : state)
        CGLog(CGLOG_V_IMPORTANT, "frame %d decoded in %d us", 42, 1234);
    if (state.thread_index() == 0)
        CGLogForgetMaskedValues();
}
BENCHMARK(BM_LogLineKept)->ArgName("kept")->Arg(0)->Arg(256)->Threads(1)->Threads(4);

// The page's line at its bound (2 KB, words sharing the values' starts and
// matching none), shaped, masked and logged.
void LogPageLine(benchmark::State& state, Kept kept)
{
    DiscardingDestination destination(5);
    KeepValues(state, kept);
    std::string text;
    while (text.size() < kMaxPageLineBytes)
        text += "frame" + std::to_string(text.size() % 256) + " ";
    text.resize(kMaxPageLineBytes);
    for (auto _ : state)
        CGLog(CGLOG_V_IMPORTANT, "UI : %s", MaskPageTextForLog(text).c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    if (state.thread_index() == 0)
        CGLogForgetMaskedValues();
}

// With nothing kept and with 256 values kept.
void BM_PageLineKept(benchmark::State& state) { LogPageLine(state, Kept::Chosen); }
BENCHMARK(BM_PageLineKept)->ArgName("kept")->Arg(0)->Arg(256)->Threads(1)->Threads(4);

// With 256 start-up values kept in all their forms: what the forms and runs
// kept beside each value cost a line.
void BM_PageLineKeptFromStartup(benchmark::State& state) { LogPageLine(state, Kept::Startup); }
BENCHMARK(BM_PageLineKeptFromStartup)->ArgName("kept")->Arg(256)->Threads(1)->Threads(4);

// The counter a bound kept before the drop summary: the floor a counted drop
// is measured against.
void BM_DropCountedByCounter(benchmark::State& state)
{
    static std::atomic<uint32_t> dropped{0};
    for (auto _ : state)
        dropped.fetch_add(1);
}
BENCHMARK(BM_DropCountedByCounter)->ThreadRange(1, 4);

// A drop of a kind whose window is open, as the engine's queue counts media
// under a flood: found and counted, never logged. The window's clock stays
// put, so every drop after the first is counted.
void BM_DropCountedBySummary(benchmark::State& state)
{
    static CGLogDropSummary* drops = nullptr;
    if (state.thread_index() == 0)
        drops = new CGLogDropSummary("Bench", 0, [] { return uint64_t{1}; });
    static const std::string kName = "media packets (engine queue full)";
    static const std::string kText = "Engine queue full: media packet dropped";
    for (auto _ : state)
        drops->LogDrop(0, kName, CGLOG_WARNING, kText, 1);
    if (state.thread_index() == 0) {
        delete drops;
        drops = nullptr;
    }
}
BENCHMARK(BM_DropCountedBySummary)->ThreadRange(1, 4);

// A handler's drop through a line hold, as the engine thread drops a bad
// packet: the line is held, found by its text and counted.
void BM_DropCountedThroughHold(benchmark::State& state)
{
    DiscardingDestination destination(5);
    CGLogDropSummary drops("Bench", 0, [] { return uint64_t{1}; });
    for (auto _ : state) {
        CGLogLineHold hold(drops.ShouldHold(1));
        CGLog(CGLOG_WARNING, "bad packet of type %d", 7);
        drops.Finish(7, "CG_PACKET_RAW_INPUT_SETUP", hold, 1);
    }
}
BENCHMARK(BM_DropCountedThroughHold);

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
