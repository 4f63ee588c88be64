#pragma once
// The benchmark binary replaces the global operator new once (in
// bench_allocations.cpp): two replacements in one binary do not link. The
// benchmarks that count heap allocations set these.
#include <atomic>
#include <cstdint>

namespace benchalloc {
// Every thread's operator new is counted into g_news while either is set.
inline std::atomic<bool> g_countNews{false};
inline std::atomic<bool> g_countAlone{false};
inline std::atomic<uint64_t> g_news{0};
// Only the calling thread's, while it sets t_countAllocations.
inline thread_local bool t_countAllocations = false;
inline thread_local uint64_t t_allocations = 0;
}  // namespace benchalloc
