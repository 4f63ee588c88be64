// openURL as a page in a loop would use it: ten addresses handed to the
// system's opener, here an xdg-open that takes 200 ms, as a slow desktop's
// does. The caller's time only: the launchers are never waited for (they
// are reaped once they end, outside the timing).
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "engine/window/Application.h"

namespace {

class BenchApplication : public engine2d::Application {
public:
    bool launchFinished() override { return true; }
    void enteredBackground() override {}
    void enteringForeground() override {}
};

void BM_OpenUrlTimesTenWithASlowOpener(benchmark::State& state)
{
    char pattern[] = "/tmp/qv_bench_opener_XXXXXX";
    const char* folder = mkdtemp(pattern);
    if (folder == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string script = std::string(folder) + "/xdg-open";
    std::ofstream(script) << "#!/bin/sh\nsleep 0.2\n";
    chmod(script.c_str(), 0755);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (std::string(folder) + ":" + oldPath).c_str(), 1);
    engine2d::Application::setUrlLauncher(nullptr);
    BenchApplication app;
    for (auto _ : state) {
        for (int i = 0; i < 10; ++i)
            benchmark::DoNotOptimize(app.openUrl("https://example.com/" + std::to_string(i)));
        state.PauseTiming();
        while (engine2d::Application::runningUrlLaunchers() != 0) {
            engine2d::Application::reapUrlLaunchers();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        state.ResumeTiming();
    }
    setenv("PATH", oldPath.c_str(), 1);
    unlink(script.c_str());
    rmdir(folder);
}
BENCHMARK(BM_OpenUrlTimesTenWithASlowOpener)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
