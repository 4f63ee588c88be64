// The debug tools' cost per shown frame and of their recordings:
// - ProfilerSampleRows: one sample into the rings and all 25 row graphs
//   scrolled with their newest column drawn (the texture upload is the
//   renderer's and not in it).
// - ProfilerLagColumn: the lag graph's 512 x 128 scroll and new column.
// - ControllerPanelUpdate: the controller debug panel's 95 sprites set from
//   five readings.
// - ProfilerSaveRecording / ProfilerLoadRecording: a full ring of 1800
//   frames written to and read back from a temporary folder.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/NativeUIRoot.h"
#include "app/debug/ControllerDebugPanel.h"
#include "app/debug/ProfilerData.h"
#include "app/debug/ProfilerPictures.h"
#include "engine/scene/Node.h"
#include "engine/window/EngineWiring.h"
#include "tests/app/NodeRoot.h"

namespace {

// A fixed date, so saves get the same input whatever day the benchmark runs. struct tm counts
// months and days of the year from 0: month 11 is December, and its 13th day in a common year is
// 334 + 12 = 346.
struct tm Today()
{
    struct tm date {};
    date.tm_year = 126;
    date.tm_mon = 11;
    date.tm_mday = 13;
    date.tm_yday = 346;
    return date;
}

// Both callers call Start(0) first. The loop takes one sample less than kProfilerRingFrames, 16
// apart: with 1800 frames the last k is 1798 and its time 28768.
void FillRing(ProfilerData& data)
{
    std::vector<int> stage(33, 5);
    ProfilerStats stats;
    for (uint32_t k = 0; k < kProfilerRingFrames - 1; ++k)
        data.Sample(stage.data(), 33, &stats, k * 16);
}

std::string TempFolder()
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array, not a pointer
    // to a literal.
    char pattern[] = "/tmp/qv_bench_profiler_XXXXXX";
    return mkdtemp(pattern) ? pattern : "/tmp";
}

void ProfilerSampleRows(benchmark::State& state)
{
    ProfilerData data;
    data.Start(0);
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<const ProfilerRow*> rows;
    for (const auto& row : kProfilerRows)
        if (row.slot >= 0) {
            // Points into kProfilerRows itself, so the loop must take row by reference. rows and
            // pictures grow together: index k is the same graph in both.
            rows.push_back(&row);
            pictures.emplace_back(size_t{kGraphWidth} * kGraphHeight * 4);
            FillGraphPicture(pictures.back().data());
        }
    std::vector<int> stage(33, 7);
    ProfilerStats stats;
    uint64_t now = 0;
    for (auto _ : state) {
        // The time is advanced before it is passed, so the first sample is at 16.
        const int slot = data.Sample(stage.data(), 33, &stats, now += 16);
        const uint32_t* frame = data.Frame(static_cast<uint32_t>(slot));
        for (size_t k = 0; k < rows.size(); ++k) {
            // Shift first, then draw: the other order would move the new column one to the left
            // with the rest.
            ShiftPictureLeft(pictures[k].data(), kGraphWidth, kGraphHeight);
            DrawGraphColumn(pictures[k].data(), kGraphWidth - 1, frame[rows[k]->slot], rows[k]->kind, rows[k]->min,
                            rows[k]->max);
        }
        benchmark::DoNotOptimize(pictures[0].data());
    }
}
BENCHMARK(ProfilerSampleRows)->Unit(benchmark::kMicrosecond);

void ProfilerLagColumn(benchmark::State& state)
{
    std::vector<uint8_t> picture(size_t{kLagWidth} * kLagHeight * 4);
    const int steps[15] = {1, 2, 3, 4, 2, 2, 3, 1, 1, 2, 4, 1, 1, 2, 1};
    for (auto _ : state) {
        DrawLagColumn(picture.data(), steps, 15);
        benchmark::DoNotOptimize(picture.data());
    }
}
BENCHMARK(ProfilerLagColumn)->Unit(benchmark::kMicrosecond);

void ControllerPanelUpdate(benchmark::State& state)
{
    engine2d::InstallEngineWiring();
    NodeRoot root;
    ControllerDebugPanel panel;
    if (!panel.Create(root)) {
        // SkipWithError does not leave the function, so the return is needed to keep the loop from
        // running without a panel.
        state.SkipWithError("panel not built");
        return;
    }
    std::array<ControllerDebugPanel::Input, ControllerDebugPanel::kPanels> inputs{};
    int16_t x = 0;
    for (auto _ : state) {
        for (auto& input : inputs) {
            input.connected = true;
            // Flips the same three bits on each pass (0, 0x1011, 0, ...), as inputs outlives the
            // loop.
            input.state.buttons ^= 0x1011;
            input.state.leftX = x;
            input.state.rightY = static_cast<int16_t>(-x);
            // Keeps the low byte only: x = 997 gives 229.
            input.state.leftTrigger = static_cast<uint8_t>(x);
        }
        // The sum is made in int and then narrowed, so x wraps: after 32 passes it is 31904, and
        // the next gives 32901 - 65536 = -32635.
        x = static_cast<int16_t>(x + 997);
        panel.Update(inputs);
    }
    panel.Destroy(root);
}
BENCHMARK(ControllerPanelUpdate)->Unit(benchmark::kMicrosecond);

void ProfilerSaveRecording(benchmark::State& state)
{
    const std::string folder = TempFolder();
    ProfilerData data;
    data.Start(0);
    // Filled once before the loop, so the timing holds the saves alone.
    FillRing(data);
    data.m_recordingName = "bench";
    for (auto _ : state) {
        const std::string path = data.SaveRecording(folder, Today());
        if (path.empty())
            state.SkipWithError("not saved");
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(ProfilerSaveRecording)->Unit(benchmark::kMillisecond);

void ProfilerLoadRecording(benchmark::State& state)
{
    const std::string folder = TempFolder();
    ProfilerData data;
    data.Start(0);
    FillRing(data);
    data.m_recordingName = "bench";
    const std::string path = data.SaveRecording(folder, Today());
    for (auto _ : state) {
        // A new object for each pass, so its construction and Start are timed along with the load.
        ProfilerData loaded;
        loaded.Start(0);
        if (!loaded.LoadRecording(path))
            state.SkipWithError("not loaded");
        benchmark::DoNotOptimize(loaded.FrameCount());
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(ProfilerLoadRecording)->Unit(benchmark::kMillisecond);

}  // namespace
