#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/log/CGLogDropSummary.h"
#include "core/os/CEvent.h"
#include "engine/base/FakeOperationClock.h"
#include "engine/base/Scheduler.h"
#include "support/CapturingLogDestination.h"

using namespace engine2d;

namespace {

constexpr int kProducers = 4;
constexpr int kPerProducer = 400;

enum class Drain { OneAtATime, AllAtOnce, Mixed, Budgeted };

// Producers queue numbered operations from their own threads while the main
// thread drains the queue, woken by the scheduler's wake event.
void RunProducers(Drain drain)
{
    FakeOperationClock clock;
    auto* scheduler = new Scheduler();
    scheduler->getOperationClock().Override(&clock);
    CEvent wake;
    scheduler->setWakeEvent(&wake);
    CapturingLogDestination warnings(CGLOG_WARNING);

    // Touched only by operations, which all run on this thread.
    std::vector<std::vector<int>> seen(kProducers);
    int ran = 0;
    const int expected = kProducers * kPerProducer + 2;

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                scheduler->queueNamedOperation("produce", [&seen, &ran, p, i] {
                    seen[p].push_back(i);
                    ++ran;
                });
                // Midway, one operation that runs 41 ms and one that runs 40 ms by the test clock.
                // Outside work in the budgeted drain, which holds only that to its budget.
                auto queueSlow = [&](const char* name, std::function<void()> run) {
                    if (drain == Drain::Budgeted)
                        scheduler->queueOutsideOperation(name, std::move(run));
                    else
                        scheduler->queueNamedOperation(name, std::move(run));
                };
                if (p == 0 && i == kPerProducer / 2)
                    queueSlow("slow", [&] {
                        clock.Advance(41);
                        ++ran;
                    });
                if (p == 1 && i == kPerProducer / 2)
                    queueSlow("borderline", [&] {
                        clock.Advance(40);
                        ++ran;
                    });
            }
        });
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool useAll = false;
    while (ran < expected && std::chrono::steady_clock::now() < deadline) {
        const bool all = drain == Drain::AllAtOnce || (drain == Drain::Mixed && useAll);
        useAll = !useAll;
        if (drain == Drain::Budgeted) {
            // The slow outside operations spend the budget: the other waits.
            while (scheduler->runOperationsWithin(8)) {
            }
        } else if (all) {
            scheduler->runAllOperations();
        } else {
            while (scheduler->runNextOperation()) {
            }
        }
        if (ran < expected)
            wake.Wait(50);
    }
    for (std::thread& producer : producers)
        producer.join();
    // Whatever the last wake-up missed (nothing, if the count is right).
    while (scheduler->runNextOperation()) {
    }

    EXPECT_EQ(ran, expected);
    for (int p = 0; p < kProducers; ++p) {
        SCOPED_TRACE(p);
        ASSERT_EQ(seen[p].size(), static_cast<size_t>(kPerProducer));
        for (int i = 0; i < kPerProducer; ++i)
            ASSERT_EQ(seen[p][i], i);  // each once, in the producer's order
    }
    EXPECT_FALSE(scheduler->runNextOperation());
    EXPECT_EQ(scheduler->getQueuedOperationCount(), 0u);

    std::vector<std::string> slow;
    for (const std::string& text : warnings.Texts())
        if (text.rfind("Slow Operation", 0) == 0)
            slow.push_back(text);
    if (drain == Drain::OneAtATime) {
        ASSERT_EQ(slow.size(), 1u);
        EXPECT_EQ(slow[0].rfind("Slow Operation :  41ms : Lag: ", 0), 0u) << slow[0];
        EXPECT_NE(slow[0].find(" queued : slow"), std::string::npos) << slow[0];
    } else if (drain == Drain::AllAtOnce) {
        EXPECT_TRUE(slow.empty());  // the batch form never writes it
    }

    scheduler->setWakeEvent(nullptr);
    scheduler->release();
}

}  // namespace

TEST(SchedulerThreadTest, ProducersOperationsRunOnceInOrderOneAtATime) { RunProducers(Drain::OneAtATime); }

TEST(SchedulerThreadTest, ProducersOperationsRunOnceInOrderAllAtOnce) { RunProducers(Drain::AllAtOnce); }

TEST(SchedulerThreadTest, ProducersOperationsRunOnceInOrderMixedDrain) { RunProducers(Drain::Mixed); }

TEST(SchedulerThreadTest, ProducersOperationsRunOnceInOrderWithinABudget) { RunProducers(Drain::Budgeted); }

// Producers flood outside operations at once: exactly the cap waits, the
// rest are counted, and the flood gets one line in full.
TEST(SchedulerThreadTest, OutsideOperationsFromManyThreadsStopAtTheCap)
{
    auto* scheduler = new Scheduler();
    FakeOperationClock clock;
    scheduler->getOperationClock().Override(&clock);
    CapturingLogDestination warnings(CGLOG_WARNING);
    std::atomic<int> admitted{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&] {
            for (int i = 0; i < kPerProducer; ++i)
                if (scheduler->queueOutsideOperation("flood", [] {}))
                    ++admitted;
        });
    for (std::thread& producer : producers)
        producer.join();
    const auto cap = static_cast<int>(Scheduler::kMaxOutsideOperations);
    EXPECT_EQ(admitted.load(), cap);
    EXPECT_EQ(scheduler->getDroppedOutsideOperations(), static_cast<uint64_t>(kProducers * kPerProducer - cap));
    EXPECT_EQ(scheduler->getQueuedOperationCount(), static_cast<size_t>(cap));
    EXPECT_EQ(warnings.Count("Operation queue full"), 1u);
    // The rest are counted, a line a second; the last line comes once the
    // flood's second is over, without waiting for the queue to drain.
    clock.Advance(CGLogDropSummary::kWindowMs);
    CGLogDropSummary::FlushAllDue();
    uint64_t counted = 0;
    for (const std::string& line : warnings.Lines()) {
        const size_t at = line.find("Operation queue: ");
        unsigned long long more = 0;
        if (at != std::string::npos && std::sscanf(line.c_str() + at, "Operation queue: %llu more", &more) == 1)
            counted += more;
    }
    EXPECT_EQ(counted + 1, scheduler->getDroppedOutsideOperations());
    scheduler->runAllOperations();
    scheduler->getOperationClock().Override(nullptr);
    scheduler->release();
}

// The owner replaces and removes the wake event while producers signal it.
TEST(SchedulerThreadTest, WakeEventChangesWhileProducersSignal)
{
    auto* scheduler = new Scheduler();
    CEvent first, second;
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        while (!stop.load())
            scheduler->queueUnnamedOperation([] {});
    });
    for (int i = 0; i < 200; ++i) {
        scheduler->setWakeEvent(i % 3 == 0 ? nullptr : (i % 3 == 1 ? &first : &second));
        scheduler->runAllOperations();
    }
    stop.store(true);
    producer.join();
    scheduler->setWakeEvent(nullptr);
    scheduler->release();
}
