// The engine in a real window on a private Xvfb at 1280 x 720 (GLX on
// llvmpipe): frame time and unpaced frames per second of a typical frame (a
// 720p picture uploaded and drawn, the page overlay, the present) against a
// bare upload-draw-swap GL loop, and the paced 60 fps loop's interval error
// and CPU time. Each run is a qv_engine_demo process of its own: a window,
// its GL context and the purge at the end belong to one process.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "tests/support/XvfbServer.h"

namespace {

std::map<std::string, double> runDemo(const char* measure, int frames, std::string* error)
{
    std::map<std::string, double> figures;
    XvfbServer xvfb;
    if (!xvfb.Start(1280, 720, error))
        return figures;
    const std::string command =
        std::string(QV_ENGINE_DEMO_PATH) + " --measure " + measure + " --frames " + std::to_string(frames);
    FILE* out = popen(command.c_str(), "r");
    if (!out) {
        *error = "cannot start qv_engine_demo";
        return figures;
    }
    char line[256];
    while (std::fgets(line, sizeof line, out)) {
        const std::string text = line;
        const size_t eq = text.find('=');
        if (eq != std::string::npos)
            figures[text.substr(0, eq)] = std::atof(text.c_str() + eq + 1);
    }
    if (pclose(out) != 0)
        *error = "qv_engine_demo failed";
    return figures;
}

void report(benchmark::State& state, const char* measure, int frames)
{
    std::string error;
    std::map<std::string, double> figures;
    for (auto _ : state)
        figures = runDemo(measure, frames, &error);
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (const auto& [name, value] : figures)
        state.counters[name] = value;
}

void BM_WindowTypicalFrameUnpaced(benchmark::State& state) { report(state, "frame", 600); }
void BM_WindowRawGlLoop(benchmark::State& state) { report(state, "raw", 600); }
void BM_WindowPaced60(benchmark::State& state) { report(state, "paced", 300); }

}  // namespace

BENCHMARK(BM_WindowTypicalFrameUnpaced)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowRawGlLoop)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowPaced60)->Iterations(1)->Unit(benchmark::kMillisecond);
