// The queue the engine thread drains: order, waiting and waking, the single
// waiter, and what the destructor releases.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "core/os/CEvent.h"
#include "core/sync/CLockedQueue.h"
#include "support/CapturingLogDestination.h"

namespace {

struct Item {
    explicit Item(uint32_t v, std::atomic<int>* released = nullptr) : value(v), releasedCount(released) {}
    uint32_t value;
    std::atomic<int>* releasedCount;
    uint32_t LogId() const { return value; }
    static void Release(std::unique_ptr<Item> item)
    {
        if (item && item->releasedCount)
            ++*item->releasedCount;
    }
};

// A clock that never moves: a wait measured on it never runs out by itself.
class StillClock final : public OSATimeProvider {
public:
    uint64_t GetTimeMs() override { return 1000000; }
};

}  // namespace

TEST(CLockedQueue, KeepsOrderAndHandsOverEverything)
{
    CLockedQueue<Item> queue;
    for (uint32_t i = 0; i < 5; ++i)
        queue.AddItem(std::make_unique<Item>(i));
    EXPECT_EQ(queue.Count(), 5u);
    CLockedQueue<Item>::ItemList out;
    queue.GetAll(out, 0);
    ASSERT_EQ(out.size(), 5u);
    uint32_t expected = 0;
    for (const auto& item : out)
        EXPECT_EQ(item->value, expected++);
    EXPECT_EQ(queue.Count(), 0u);
}

TEST(CLockedQueue, ZeroTimeOutOnAnEmptyQueueReturnsAtOnce)
{
    StillClock clock;
    CLockedQueue<Item> queue(&clock);
    CLockedQueue<Item>::ItemList out;
    const auto start = std::chrono::steady_clock::now();
    queue.GetAll(out, 0);
    EXPECT_TRUE(out.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(CLockedQueue, AddItemWakesTheWaiter)
{
    // The clock says when the waiter is really waiting; a queue that did not
    // wake it would hand the item over only at the end of the 20 s wait.
    class AnnouncingClock final : public OSATimeProvider {
    public:
        uint64_t GetTimeMs() override { return 0; }
        void AnnounceWait(uint32_t) override { waiting.Set(); }
        CEvent waiting;
    } clock;
    constexpr uint32_t kWaitMs = 20000;
    CLockedQueue<Item> queue(&clock);
    CLockedQueue<Item>::ItemList out;
    std::atomic<uint64_t> tookMs{0};
    std::thread waiter([&] {
        const auto start = std::chrono::steady_clock::now();
        queue.GetAll(out, kWaitMs);
        tookMs.store(static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()));
    });
    ASSERT_TRUE(clock.waiting.Wait(5000));
    queue.AddItem(std::make_unique<Item>(7));
    waiter.join();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.front()->value, 7u);
    EXPECT_LT(tookMs.load(), kWaitMs / 2);
}

TEST(CLockedQueue, RefusesASecondWaiter)
{
    // The queue announces a wait to its clock once it is the waiter.
    class AnnouncingClock final : public OSATimeProvider {
    public:
        uint64_t GetTimeMs() override { return 0; }
        void AnnounceWait(uint32_t) override { waiting.Set(); }
        CEvent waiting;
    } clock;
    CapturingLogDestination log;
    CLockedQueue<Item> queue(&clock);
    CLockedQueue<Item>::ItemList first;
    std::thread waiter([&] { queue.GetAll(first, 10000); });
    ASSERT_TRUE(clock.waiting.Wait(5000));
    CLockedQueue<Item>::ItemList second;
    queue.GetAll(second, 50);
    EXPECT_TRUE(second.empty());
    EXPECT_TRUE(log.Contains("Cannot have another waiting thread."));
    // The first waiter is unaffected and still takes the next item.
    queue.AddItem(std::make_unique<Item>(1));
    waiter.join();
    EXPECT_EQ(first.size(), 1u);
}

TEST(CLockedQueue, DestructorReleasesWhatIsLeft)
{
    std::atomic<int> released{0};
    {
        CLockedQueue<Item> queue;
        queue.AddItem(std::make_unique<Item>(1, &released));
        queue.AddItem(std::make_unique<Item>(2, &released));
    }
    EXPECT_EQ(released.load(), 2);
}
