// Costs of the event-hub reporting path: what a logging thread pays per line
// (escaping and buffering), what the writer pays per line (the line object and
// its validation), and one diagnostics record.
#include <benchmark/benchmark.h>

#include <string>

#include "core/net/CGLogEventHubDestination.h"
#include "core/net/Diagnostics.h"
#include "core/text/json11.h"

namespace {

const std::string kLine =
    "3913251022 :     42 :         EngineThread :  V_IMPORTANT : CGLog : Frame 1234 \"late\" by 12 ms on stream 2";

void BM_EventHubAddLine(benchmark::State& state)
{
    // Unconfigured: the writer drops the batches, so only the logging side is measured.
    CGLogEventHubDestination destination("device-1", "run-1", 5, 9, 500);
    for (auto _ : state)
        destination.AddLine(5, kLine);
}
BENCHMARK(BM_EventHubAddLine);

void BM_FormatEventHubLogLine(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(FormatEventHubLogLine(kLine, 5, "sess-9", "user-1", "game-7", "req-3", "run-1",
                                                       "prod", "eu-west", "device-1", "2986", "f00d"));
    }
}
BENCHMARK(BM_FormatEventHubLogLine);

void BM_FormatDiagnosticsRecord(benchmark::State& state)
{
    // The engine's statistics object: 33 string values.
    json11::Json::object members;
    for (int i = 0; i < 33; ++i)
        members["Statistic" + std::to_string(i)] = std::to_string(i * 1.25);
    const json11::Json statistics(members);
    DiagnosticsRecordValues values;
    values.userId = "user-1";
    values.sessionId = "sess-9";
    values.timestamp = "2024-03-05T14:07:09";
    for (auto _ : state)
        benchmark::DoNotOptimize(FormatDiagnosticsRecord(values, statistics));
}
BENCHMARK(BM_FormatDiagnosticsRecord);

}  // namespace
