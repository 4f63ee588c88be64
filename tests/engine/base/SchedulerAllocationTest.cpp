// The scheduler's update pass runs every frame and must not allocate. This
// binary counts the calling thread's operator new while a pass runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "engine/base/Scheduler.h"

namespace {
thread_local bool t_counting = false;
thread_local size_t t_allocations = 0;
}  // namespace

namespace {
void* Allocate(std::size_t size)
{
    if (t_counting)
        ++t_allocations;
    if (void* block = std::malloc(size ? size : 1))
        return block;
    std::abort();  // no exceptions in this code base
}
}  // namespace

// Every non-aligned form, so that each allocation and its release meet in malloc and free.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

using namespace engine2d;

namespace {

class Target : public Ref {
public:
    void tick(float dt) { elapsed += dt; }
    float elapsed = 0.0f;
};

}  // namespace

TEST(SchedulerAllocationTest, UpdatePassAllocatesNothing)
{
    auto* scheduler = new Scheduler();
    std::vector<Target*> timerTargets;
    std::vector<Target> perFrame(300);
    for (int i = 0; i < 300; ++i) {
        timerTargets.push_back(new Target());
        scheduler->scheduleTimer(static_cast<SEL_SCHEDULE>(&Target::tick), timerTargets.back(), 0.01f, false);
        Target* target = &perFrame[static_cast<size_t>(i)];
        scheduler->schedulePerFrame([target](float dt) { target->elapsed += dt; }, target, i % 5 - 2, false);
    }
    scheduler->update(0.0f);  // starts the timers
    // A removal during a counted pass goes to the pending list, which has room reserved.
    scheduler->schedulePerFrame([&](float) { scheduler->unschedulePerFrame(&perFrame[0]); }, scheduler, -9, false);
    t_allocations = 0;
    t_counting = true;
    for (int frame = 0; frame < 60; ++frame)
        scheduler->update(1.0f / 60.0f);
    t_counting = false;
    EXPECT_EQ(t_allocations, 0u);
    EXPECT_GT(timerTargets.front()->elapsed, 0.0f);
    EXPECT_GT(perFrame.back().elapsed, 0.0f);

    scheduler->release();
    for (Target* target : timerTargets)
        target->release();
}
