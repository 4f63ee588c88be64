// The scheduler's update pass runs every frame and must not allocate. This
// binary (of its own, since it replaces the allocation operators) counts the
// calling thread's operator new while a pass runs.
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/Scheduler.h"
#include "support/CountingAllocator.h"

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
