// The first hop of the input road: SDL virtual pads read through the SDL
// controller source and PlatformController.
// - ControllerPoll4Pads: one controller poll (Update and the four readings)
//   with four pads attached and idle; time per poll in microseconds.
// - ButtonToReading: a pad's button changes, then updates run until the
//   reading shows it; p50_us and p99_us of that delay over the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "input/PlatformController.h"
#include "input/SDLController.h"
#include "tests/input/VirtualPads.h"

namespace {

struct PadRig {
    PadRig()
    {
        VirtualPads::KeepHostDevicesOut();
        sdl = std::make_unique<SDLController>(nullptr, [] { return true; });
        platform.AddSource(sdl.get());
        for (const char* name : {"Bench Pad 1", "Bench Pad 2", "Bench Pad 3", "Bench Pad 4"})
            instances.push_back(pads.Attach(name));
        for (int i = 0; i < 3; ++i)
            platform.Update();
    }
    ~PadRig()
    {
        pads.Shutdown();
        sdl.reset();
    }

    bool Ready() { return sdl->IsInitialised() && sdl->HasController(GamepadIndex(3)); }

    VirtualPads pads;
    std::vector<int32_t> instances;
    PlatformController platform;
    std::unique_ptr<SDLController> sdl;
};

void ControllerPoll4Pads(benchmark::State& state)
{
    PadRig rig;
    if (!rig.Ready()) {
        state.SkipWithError("four virtual pads did not come up");
        return;
    }
    for (auto _ : state) {
        rig.platform.Update();
        for (int id = 0; id < 4; ++id)
            benchmark::DoNotOptimize(rig.platform.GetControllerReading(GamepadIndex(id)));
    }
}
BENCHMARK(ControllerPoll4Pads)->Unit(benchmark::kMicrosecond);

void ButtonToReading(benchmark::State& state)
{
    PadRig rig;
    if (!rig.Ready()) {
        state.SkipWithError("four virtual pads did not come up");
        return;
    }
    std::vector<double> delaysUs;
    bool down = false;
    for (auto _ : state) {
        down = !down;
        const auto start = std::chrono::steady_clock::now();
        rig.pads.Button(rig.instances[0], SDL_CONTROLLER_BUTTON_A, down);
        for (;;) {
            rig.platform.Update();
            if (((rig.platform.GetControllerReading(GamepadIndex(0)).state.buttons & 0x1000) != 0) == down)
                break;
        }
        const std::chrono::duration<double, std::micro> delay = std::chrono::steady_clock::now() - start;
        delaysUs.push_back(delay.count());
    }
    if (delaysUs.empty())
        return;
    std::sort(delaysUs.begin(), delaysUs.end());
    auto percentile = [&](double p) { return delaysUs[static_cast<size_t>(p * static_cast<double>(delaysUs.size() - 1))]; };
    state.counters["p50_us"] = percentile(0.50);
    state.counters["p99_us"] = percentile(0.99);
}
BENCHMARK(ButtonToReading)->Unit(benchmark::kMicrosecond);

}  // namespace
