// The shell's own timings:
// - PacedWaitError: the frame pacing's wait to the target time T while
//   another thread queues 1,000 operations a second that the wait runs one at
//   a time; the error is how late the wait returns after T (p50/p99/max us).
// - SecondStartHandOver: a second instance's start-up parameters, from its
//   hand-over call to the text at the first instance's hook (p50/p99/max us).
// - LaunchToFirstFrame: the application's run, from its start to the first
//   frame swapped, over a scripted window library and GPU device (the X
//   server, the driver and the browser's own start are not in it; the
//   browser's is BrowserLaunchToFirstPaint).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/AppDelegate.h"
#include "app/FramePacing.h"
#include "app/QuorvellaScene.h"
#include "app/SingleInstance.h"
#include "bench/BenchLatency.h"
#include "engine/window/DXViewImpl.h"
#include "engine/window/FakeWindowSystem.h"
#include "platform/gfx/RecordingDevice.h"
#include "tests/app/MemorySettings.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

uint32_t NowMs()
{
    return static_cast<uint32_t>(NowNs() / 1000000);
}

// Operations as the scene queues them from other threads, with the wake
// event the pacing waits on.
class OperationQueue {
public:
    void Push(std::function<void()> op)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ops.push_back(std::move(op));
        }
        m_wake.notify_one();
    }
    bool RunNext()
    {
        std::function<void()> op;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_ops.empty())
                return false;
            op = std::move(m_ops.front());
            m_ops.pop_front();
        }
        op();
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_ops.empty();
    }
    void Wait(uint32_t ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_ops.empty(); });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_ops;
};

void BM_PacedWaitError(benchmark::State& state)
{
    OperationQueue queue;
    std::atomic<bool> stop{false};
    std::atomic<int> ran{0};
    std::thread producer([&] {
        auto next = Clock::now();
        while (!stop.load()) {
            queue.Push([&ran] { ran.fetch_add(1); });
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
        }
    });
    PacingHooks hooks;
    hooks.now = NowMs;
    hooks.refreshRate = [] { return 60.0f; };
    hooks.sessionSyncDelay = [](uint32_t* delayMs) {
        *delayMs = 16;
        return true;
    };
    hooks.runNextOperation = [&] { return queue.RunNext(); };
    hooks.waitForWake = [&](uint32_t ms) { queue.Wait(ms); };
    hooks.newPictureWaiting = [] { return false; };

    std::vector<int64_t> errors;
    for (auto _ : state) {
        for (int frame = 0; frame < 120; ++frame) {
            const uint32_t target = PaceFrame(kRedrawBySyncDelay, 6, hooks);
            const int64_t returned = NowNs();
            if (target != 0) {
                // T is a whole millisecond of the same clock (well inside 32 bits
                // of milliseconds since boot): lateness from its start.
                const int64_t late = returned - static_cast<int64_t>(target) * 1000000;
                errors.push_back(late > 0 ? late : 0);
            }
        }
    }
    stop.store(true);
    producer.join();
    ReportLatencies(state, errors, "frames", false);
    state.counters["ops_run"] = ran.load();
}
BENCHMARK(BM_PacedWaitError)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SecondStartHandOver(benchmark::State& state)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qv-bench-instance-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    const std::string instanceFolder = (folder / "instance").string();

    SingleInstance first(instanceFolder);
    if (first.Acquire() != SingleInstance::Role::First) {
        state.SkipWithError("could not take the single-instance lock");
        return;
    }
    std::atomic<bool> stop{false};
    std::atomic<int64_t> arrived{0};
    // The first instance answers from its frame loop: a pass about every millisecond.
    std::thread pump([&] {
        while (!stop.load()) {
            first.Poll([&](const std::string&) { arrived.store(NowNs()); });
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const std::string text = "-deeplink=quorvella://game/1234 --front-end=https://example.invalid";
    std::vector<int64_t> latencies;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            arrived.store(0);
            SingleInstance second(instanceFolder);
            const int64_t start = NowNs();
            if (second.Acquire() != SingleInstance::Role::Second || second.HandOver(text) != SingleInstance::HandOverResult::Taken) {
                state.SkipWithError("the hand-over failed");
                break;
            }
            while (arrived.load() == 0)
                std::this_thread::yield();
            latencies.push_back(arrived.load() - start);
        }
    }
    stop.store(true);
    pump.join();
    std::filesystem::remove_all(folder);
    ReportLatencies(state, latencies, "hand_overs", false);
}
BENCHMARK(BM_SecondStartHandOver)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A scripted GPU device that notes its first present (the frame swapped).
class FirstFrameDevice final : public gfx::RecordingDevice {
public:
    explicit FirstFrameDevice(std::function<void()> presented) : m_presented(std::move(presented)) {}
    void Present() override
    {
        RecordingDevice::Present();
        m_presented();
    }

private:
    std::function<void()> m_presented;
};

void BM_LaunchToFirstFrame(benchmark::State& state)
{
    setenv("SDL_JOYSTICK_HIDAPI", "0", 1);
    setenv("SDL_JOYSTICK_DISABLE_UDEV", "1", 1);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("qv-bench-launch-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    MemorySettings settings;
    QuorvellaScene::SetSettingsBackend(&settings);
    std::vector<int64_t> latencies;
    for (auto _ : state) {
        int64_t swappedAt = 0;
        engine2d::FakeWindowSystem* window = nullptr;
        engine2d::DXViewImpl::setDeviceFactory([&](gfx::GlWindowHooks) {
            return std::make_unique<FirstFrameDevice>([&] {
                if (swappedAt == 0)
                    swappedAt = NowNs();
                if (window)
                    window->closeFlag = true;   // the loop ends after this frame
            });
        });
        AppDelegate::Options options;
        options.instanceFolder = (folder / "instance").string();
        options.windowSystem = [&window] {
            auto fake = std::make_unique<engine2d::FakeWindowSystem>();
            window = fake.get();
            return fake;
        };
        const int64_t start = NowNs();
        {
            AppDelegate app(std::move(options));
            if (app.run() != 0 || swappedAt == 0) {
                state.SkipWithError("the launch drew no frame");
                break;
            }
        }
        latencies.push_back(swappedAt - start);
    }
    engine2d::DXViewImpl::setDeviceFactory(nullptr);
    QuorvellaScene::SetSettingsBackend(nullptr);
    std::filesystem::remove_all(folder);
    ReportLatencies(state, latencies, "launches", false);
}
// One launch per run: the scene is made once per process.
BENCHMARK(BM_LaunchToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
