// The engine scheduler: how long a queued operation waits between another
// thread's post and its run on the main thread, and the cost of one update
// pass with many timers and per-frame callbacks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/os/CEvent.h"
#include "engine/base/Scheduler.h"

using engine2d::Ref;
using engine2d::Scheduler;

namespace {

using Clock = std::chrono::steady_clock;

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
    return values[index];
}

// Arg 0: the main loop runs flat out, waking on the scheduler's event.
// Arg 1: the main loop is paced at 60 frames a second and drains the queue
// once per frame, as the Director does on frames it does not draw.
void BM_QueuedOperationPostToRun(benchmark::State& state)
{
    const bool paced = state.range(0) != 0;
    const int posts = paced ? 1200 : 20000;
    const auto gap = std::chrono::microseconds(paced ? 1000 : 50);
    std::vector<double> latencies;
    for (auto _ : state) {
        latencies.clear();
        latencies.reserve(static_cast<size_t>(posts));
        auto* scheduler = new Scheduler();
        CEvent wake;
        scheduler->setWakeEvent(&wake);
        std::thread producer([&] {
            for (int i = 0; i < posts; ++i) {
                const Clock::time_point posted = Clock::now();
                scheduler->queueNamedOperation("bench", [posted, &latencies] {
                    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - posted).count());
                });
                std::this_thread::sleep_for(gap);
            }
        });
        const auto frame = std::chrono::microseconds(16667);
        Clock::time_point nextFrame = Clock::now() + frame;
        while (latencies.size() < static_cast<size_t>(posts)) {
            if (paced) {
                std::this_thread::sleep_until(nextFrame);
                nextFrame += frame;
                scheduler->runAllOperations();
            } else {
                while (scheduler->runNextOperation()) {
                }
                wake.Wait(5);
            }
        }
        producer.join();
        scheduler->setWakeEvent(nullptr);
        scheduler->release();
    }
    state.counters["p50_us"] = Percentile(latencies, 0.50);
    state.counters["p99_us"] = Percentile(latencies, 0.99);
}
BENCHMARK(BM_QueuedOperationPostToRun)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

class BenchTarget : public Ref {
public:
    void tick(float dt) { elapsed += dt; }
    float elapsed = 0.0f;
};

// One update pass of a busy scene: 1,000 timer targets (each timer fires
// every frame) and 1,000 per-frame callbacks spread over three priorities.
void BM_SchedulerUpdate1000Timers1000Callbacks(benchmark::State& state)
{
    constexpr int kCount = 1000;
    auto* scheduler = new Scheduler();
    std::vector<BenchTarget*> timerTargets;
    std::vector<BenchTarget> perFrameTargets(kCount);
    for (int i = 0; i < kCount; ++i) {
        timerTargets.push_back(new BenchTarget());
        scheduler->scheduleTimer(static_cast<engine2d::SEL_SCHEDULE>(&BenchTarget::tick), timerTargets.back(),
                                 1.0f / 60.0f, false);
    }
    for (int i = 0; i < kCount; ++i) {
        BenchTarget* target = &perFrameTargets[static_cast<size_t>(i)];
        scheduler->schedulePerFrame([target](float dt) { target->elapsed += dt; }, target, (i % 3) - 1, false);
    }
    for (auto _ : state)
        scheduler->update(1.0f / 60.0f);
    benchmark::DoNotOptimize(perFrameTargets.front().elapsed);
    scheduler->unscheduleAll();
    scheduler->release();
    for (BenchTarget* target : timerTargets)
        target->release();
}
BENCHMARK(BM_SchedulerUpdate1000Timers1000Callbacks)->Unit(benchmark::kMicrosecond);

}  // namespace
