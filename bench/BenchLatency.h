#pragma once
// The latency benchmarks' one report of their samples.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// Sorts the samples (ns) and reports their percentiles in microseconds,
// each counter's name after prefix (a case measuring several things).
inline void ReportLatencies(benchmark::State& state, std::vector<int64_t>& all, const char* countName, bool withP90,
                            const std::string& prefix = "")
{
    if (all.empty())
        return;
    std::sort(all.begin(), all.end());
    auto percentile = [&](double p) {
        return static_cast<double>(all[std::min(all.size() - 1, static_cast<size_t>(p * all.size()))]) / 1000.0;
    };
    state.counters[prefix + "p50_us"] = percentile(0.50);
    if (withP90)
        state.counters[prefix + "p90_us"] = percentile(0.90);
    state.counters[prefix + "p99_us"] = percentile(0.99);
    state.counters[prefix + "max_us"] = static_cast<double>(all.back()) / 1000.0;
    state.counters[prefix + countName] = static_cast<double>(all.size());
}
