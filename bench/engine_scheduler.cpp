// The engine scheduler: how long a queued operation waits between another
// thread's post and its run on the main thread, the cost of one update pass
// with many timers and per-frame callbacks, and the frame gaps floods of
// outside work cause against the frame budget.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "core/os/CEvent.h"
#include "core/os/FrameBudget.h"
#include "engine/base/Scheduler.h"
#include "platform/browser/BrowserBackend.h"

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

// Busy work of a known length, as a page's call or a server's operation.
void Spin(std::chrono::microseconds length)
{
    const Clock::time_point end = Clock::now() + length;
    while (Clock::now() < end) {
    }
}

// Two floods at once, as the frame loop meets them at 60 frames a second
// with a 2 ms draw: a page that makes calls without end (0.5 ms of main
// thread work each, bounded by PageCallBound, pumped under MainWorkBudget)
// and a hostile server whose operations are queued from outside without end
// (0.5 ms each, bounded by the scheduler's outside cap, run by
// runOperationsWithin). Once a second the client's own operation (a game
// start's) is queued behind them. Reports the gaps between frame starts
// (p50/p99/max ms) and how long the own operation waited (max ms).
// Arg: 0 no budget (all that waits runs in the frame); 1 each its own share
// of the frame budget (the pump's MainWorkBudget, the operations' own count, not charged to it);
// 2 one share for both (the pump gets what the operations left).
void BM_OutsideFloodFrameGap(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    // Five seconds of frames; without a budget a frame drains the bounded
    // queues (about 4.2 s), so fewer of them.
    const int kFrames = mode == 0 ? 5 : 300;
    const auto piece = std::chrono::microseconds(500);
    std::vector<double> gaps, ownWaits;
    for (auto _ : state) {
        auto* scheduler = new Scheduler();
        PageCallBound pageCalls;
        MainWorkBudget budget;
        std::mutex pageMutex;
        std::deque<std::function<void()>> pageWork;
        std::atomic<bool> stop{false};
        std::thread server([&] {
            while (!stop.load())
                if (!scheduler->queueOutsideOperation("flood", [&] { Spin(piece); }))
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
        });
        std::thread page([&] {
            while (!stop.load()) {
                if (!pageCalls.Admit(64)) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    continue;
                }
                std::lock_guard<std::mutex> guard(pageMutex);
                pageWork.push_back([&] { Spin(piece); });
            }
        });
        const auto frame = std::chrono::microseconds(16667);
        Clock::time_point last = Clock::now();
        for (int i = 0; i < kFrames; ++i) {
            const Clock::time_point start = Clock::now();
            if (i > 0)
                gaps.push_back(std::chrono::duration<double, std::milli>(start - last).count());
            last = start;
            Spin(std::chrono::microseconds(2000));
            if (i % 60 == 30) {
                const Clock::time_point queued = Clock::now();
                scheduler->queueNamedOperation("game start", [&ownWaits, queued] {
                    ownWaits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - queued).count());
                });
            }
            uint32_t operationsMs = 0;
            const uint32_t share = mode == 0 ? std::numeric_limits<uint32_t>::max() : FrameBudget::kOutsideWorkMs;
            scheduler->runOperationsWithin(share, &operationsMs);
            // The page's pump, as RunMainWork takes what waits.
            std::deque<std::function<void()>> work;
            {
                std::lock_guard<std::mutex> guard(pageMutex);
                work.swap(pageWork);
            }
            const Clock::time_point pumpStart = Clock::now();
            while (!work.empty()) {
                const double pumpedMs = std::chrono::duration<double, std::milli>(Clock::now() - pumpStart).count();
                const bool left = mode == 0   ? true
                                  : mode == 1 ? budget.Left()
                                              : operationsMs + pumpedMs < FrameBudget::kOutsideWorkMs;
                if (!left)
                    break;
                const uint64_t at = budget.Now();
                work.front()();
                work.pop_front();
                pageCalls.Release(64);
                if (mode == 1)
                    budget.Spend(at);
            }
            {
                std::lock_guard<std::mutex> guard(pageMutex);
                pageWork.insert(pageWork.begin(), work.begin(), work.end());
            }
            std::this_thread::sleep_until(start + frame);
        }
        stop = true;
        server.join();
        page.join();
        scheduler->runAllOperations();
        scheduler->release();
    }
    state.counters["gap_p50_ms"] = Percentile(gaps, 0.50);
    state.counters["gap_p99_ms"] = Percentile(gaps, 0.99);
    state.counters["gap_max_ms"] = gaps.empty() ? 0.0 : *std::max_element(gaps.begin(), gaps.end());
    state.counters["own_wait_max_ms"] = ownWaits.empty() ? 0.0 : *std::max_element(ownWaits.begin(), ownWaits.end());
}
BENCHMARK(BM_OutsideFloodFrameGap)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
