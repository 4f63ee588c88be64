#pragma once
// The latency benchmarks' one report of their samples.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

// Sorts the samples (ns) and reports their percentiles in microseconds.
inline void ReportLatencies(benchmark::State& state, std::vector<int64_t>& all, const char* countName, bool withP90)
{
    if (all.empty())
        return;
    std::sort(all.begin(), all.end());
    auto percentile = [&](double p) {
        return static_cast<double>(all[std::min(all.size() - 1, static_cast<size_t>(p * all.size()))]) / 1000.0;
    };
    state.counters["p50_us"] = percentile(0.50);
    if (withP90)
        state.counters["p90_us"] = percentile(0.90);
    state.counters["p99_us"] = percentile(0.99);
    state.counters["max_us"] = static_cast<double>(all.back()) / 1000.0;
    state.counters[countName] = static_cast<double>(all.size());
}
