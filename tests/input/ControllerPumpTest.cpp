// The pump's rate follows the session: fast while one runs, the frame rate
// on the menu, and back to fast at once when a session starts.
#include <gtest/gtest.h>

#include "input/ControllerPump.h"
#include "input/PlatformController.h"
#include "support/WaitUntil.h"

TEST(ControllerPump, PollsFastOnlyWhileASessionRuns)
{
    PlatformController controllers;   // no sources: an update reads nothing
    ControllerPump pump(controllers);
    // A pump nobody tells about sessions (the headless player) stays fast.
    EXPECT_EQ(pump.CurrentInterval(), ControllerPump::kInterval);
    pump.SetSessionRunning(false);
    EXPECT_EQ(pump.CurrentInterval(), ControllerPump::kIdleInterval);
    ASSERT_TRUE(pump.Start());
    // Idle, it still reads the pads, for the front end.
    const uint64_t idle = pump.UpdateCount();
    EXPECT_TRUE(WaitUntil([&] { return pump.UpdateCount() >= idle + 3; }));
    pump.SetSessionRunning(true);
    EXPECT_EQ(pump.CurrentInterval(), ControllerPump::kInterval);
    const uint64_t fast = pump.UpdateCount();
    EXPECT_TRUE(WaitUntil([&] { return pump.UpdateCount() >= fast + 3; }));
    // Told twice, nothing changes; the stop still ends the thread.
    pump.SetSessionRunning(true);
    pump.Stop();
    EXPECT_FALSE(pump.IsRunning());
}
