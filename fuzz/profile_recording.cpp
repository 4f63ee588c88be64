// A profiler recording from the writable folder: whatever the bytes, a
// refused file leaves the live rings as they were, an accepted one holds
// between 321 and 1800 whole frames, and scrolling and sampling over it stay
// inside the rings.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/debug/Profiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ProfilerServices services;
    services.nowMs = [] { return uint64_t{5000}; };
    services.localDate = [](struct tm*) {};
    services.folder = [] { return std::string("/nonexistent"); };
    Profiler profiler(services);
    ProfilerData& rings = profiler.Data();
    rings.Start(0);
    const std::vector<uint32_t> before = rings.Frames();
    std::string why;
    if (rings.LoadRecordingBytes(data, size, &why)) {
        const uint32_t frames = rings.FrameCount();
        if (frames < kProfilerMinFrames || frames > kProfilerRingFrames ||
            rings.Frames().size() != size_t{frames} * kProfilerFrameValues || rings.Times().size() != frames ||
            !rings.Loaded())
            std::abort();
    } else if (rings.Frames() != before || rings.Loaded() || why.empty()) {
        std::abort();
    }
    profiler.Redraw(2);
    profiler.Redraw(-2);
    const int steps[15] = {};
    const int stage[33] = {};
    profiler.Sample(steps, 15, stage, 33, nullptr);
    if (rings.WriteIndex() >= rings.FrameCount())
        std::abort();
    return 0;
}
