// The whole input road: an SDL virtual pad changes, the controller pump reads
// it through the SDL controller source and hands it to the input polling
// thread, which maps it and hands it to the
// engine client, which sends an INPUT packet over TCP to the test streaming
// server; the time runs until the server's thread has the packet.
// - PadToWire/switch: button A pressed or released; p50_us, p99_us, max_us.
// - PadToWire/stick: the left stick pushed past the dead zone and back (a
//   direction switch from an analogue source).
// - PadFlood1000Hz: A toggled every millisecond for a second; lost_pairs is
//   how many press/release pairs never reached the server as two packets.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "input/CACInputTarget.h"
#include "input/ControllerPump.h"
#include "input/PlatformController.h"
#include "input/SDLController.h"
#include "session/client/CCGEngineClient.h"
#include "tests/input/VirtualPads.h"
#include "tools/streamserver/StreamServer.h"

namespace {

using Clock = std::chrono::steady_clock;
using QuorvellaConnection::CACInputTarget;

class BenchClient final : public CCGEngineClient {
public:
    explicit BenchClient(const CCGEngineClientTargets& targets) : CCGEngineClient(targets) {}
    ~BenchClient() override { StopThreads(); }

    // Notes when the polling thread hands a change over, which splits the
    // delay into the poll's share and the send's.
    void SubmitJoystickInput(unsigned player, unsigned stick, uint16_t bits, bool pressed) override
    {
        lastSubmit.store(Clock::now().time_since_epoch().count());
        CCGEngineClient::SubmitJoystickInput(player, stick, bits, pressed);
    }

    std::atomic<Clock::rep> lastSubmit{0};
};

struct InputRig {
    InputRig()
    {
        VirtualPads::KeepHostDevicesOut();
        sdl = std::make_unique<SDLController>(nullptr, [] { return true; });
        platform.AddSource(sdl.get());
        pad = pads.Attach("Bench Road Pad");
        for (int i = 0; i < 3; ++i)
            platform.Update();

        streamserver::ServerConfig config;
        config.bindAddress = "127.0.0.2";
        config.versionMajor = 4;
        config.versionMinor = 0;
        config.versionPatch = 4;
        config.maxPlayers = 1;
        server = std::make_unique<streamserver::StreamServer>(config);
        server->SetObserver([this](const streamserver::ReceivedPacket& packet) {
            if (packet.type == streamserver::kInput) {
                lastArrival.store(Clock::now().time_since_epoch().count());
                {
                    std::lock_guard<std::mutex> lock(arrivalMutex);
                    inputs.fetch_add(1);
                }
                arrived.notify_all();
            }
        });
        if (!server->Start() || !client.Connect(server->Address().c_str()))
            return;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (client.GetPlayerCount() == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        target->SetSink(&client);
        target->ApplyDefaultInputSetup();
        target->ResetMapper(u"");
        target->ResumeInput();
        target->StartPollingThread();
        pump = std::make_unique<ControllerPump>(platform);
        pump->Start();
        ready = client.GetPlayerCount() > 0 && sdl->HasController(GamepadIndex(0));
    }
    ~InputRig()
    {
        if (pump)
            pump->Stop();
        if (target)
            target->StopPollingThread();
        client.StopThreads();
        target.reset();
        server->Stop();
        pads.Shutdown();
        sdl.reset();
    }

    // Applies the change, then waits (bounded) for the next INPUT packet;
    // the delay in microseconds, or a negative value when none came.
    template <typename Change>
    double Measure(Change change)
    {
        const uint64_t before = inputs.load();
        const auto start = Clock::now();
        change();
        // Waits rather than spins: a spinning bench thread takes a core the
        // polling and network threads need on a loaded machine.
        std::unique_lock<std::mutex> lock(arrivalMutex);
        if (!arrived.wait_until(lock, start + std::chrono::seconds(1), [&] { return inputs.load() != before; }))
            return -1;
        const Clock::time_point arrivedAt{Clock::duration(lastArrival.load())};
        const Clock::time_point submittedAt{Clock::duration(client.lastSubmit.load())};
        lastPollShare = std::chrono::duration<double, std::micro>(submittedAt - start).count();
        return std::chrono::duration<double, std::micro>(arrivedAt - start).count();
    }

    VirtualPads pads;
    int32_t pad = -1;
    PlatformController platform;
    std::unique_ptr<SDLController> sdl;
    std::unique_ptr<streamserver::StreamServer> server;
    // The target before the client, which is given it once and stops its
    // threads before the target goes; it reports to the client once connected.
    std::unique_ptr<CACInputTarget> target = std::make_unique<CACInputTarget>(nullptr, 0, &platform, 1);
    BenchClient client{{.input = target.get()}};
    std::unique_ptr<ControllerPump> pump;
    std::mutex arrivalMutex;
    std::condition_variable arrived;
    std::atomic<uint64_t> inputs{0};
    std::atomic<Clock::rep> lastArrival{0};
    bool ready = false;
    double lastPollShare = 0;  // of the last Measure: change to hand-over, in microseconds
};

void Report(benchmark::State& state, std::vector<double>& delays, const std::string& prefix = "")
{
    if (delays.empty())
        return;
    std::sort(delays.begin(), delays.end());
    state.counters[prefix + "p50_us"] = delays[delays.size() / 2];
    state.counters[prefix + "p99_us"] = delays[std::min(delays.size() - 1, delays.size() * 99 / 100)];
    state.counters[prefix + "max_us"] = delays.back();
}

void PadToWire(benchmark::State& state)
{
    const bool stick = state.range(0) == 1;
    InputRig rig;
    if (!rig.ready) {
        state.SkipWithError("the pad, client or server did not come up");
        return;
    }
    std::vector<double> delays;
    std::vector<double> pollShares;
    bool on = false;
    for (auto _ : state) {
        on = !on;
        const double us = rig.Measure([&] {
            if (stick)
                rig.pads.Axis(rig.pad, SDL_CONTROLLER_AXIS_LEFTX, on ? 32767 : 0);
            else
                rig.pads.Button(rig.pad, SDL_CONTROLLER_BUTTON_A, on);
        });
        if (us < 0) {
            state.SkipWithError("a change never reached the server");
            return;
        }
        delays.push_back(us);
        pollShares.push_back(rig.lastPollShare);
    }
    Report(state, delays);
    // The same changes up to the polling thread's hand-over to the client.
    Report(state, pollShares, "poll_");
}
BENCHMARK(PadToWire)->Arg(0)->Arg(1)->ArgName("stick")->Iterations(400)->Unit(benchmark::kMicrosecond)->UseRealTime();

void PadFlood1000Hz(benchmark::State& state)
{
    InputRig rig;
    if (!rig.ready) {
        state.SkipWithError("the pad, client or server did not come up");
        return;
    }
    constexpr int kToggles = 1000;
    uint64_t lost = 0;
    for (auto _ : state) {
        const uint64_t before = rig.inputs.load();
        auto next = Clock::now();
        bool down = false;
        for (int i = 0; i < kToggles; ++i) {
            down = !down;
            rig.pads.Button(rig.pad, SDL_CONTROLLER_BUTTON_A, down);
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
        }
        if (down)
            rig.pads.Button(rig.pad, SDL_CONTROLLER_BUTTON_A, false);
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (rig.inputs.load() - before < kToggles && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const uint64_t got = rig.inputs.load() - before;
        lost += got >= kToggles ? 0 : (kToggles - got + 1) / 2;
    }
    state.counters["lost_pairs"] = static_cast<double>(lost);
    // Where edges would have gone: merged in the SDL source or dropped from
    // the readings queued for the poll.
    state.counters["merged_edges"] = static_cast<double>(rig.sdl->MergedEdges());
    state.counters["dropped_readings"] = static_cast<double>(rig.target->DroppedControllerChanges());
}
BENCHMARK(PadFlood1000Hz)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
