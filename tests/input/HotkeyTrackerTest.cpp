// The frame loop's hot keys: requests come from rising edges and are taken once.
#include <gtest/gtest.h>

#include <vector>

#include "input/HotkeyTracker.h"

namespace {

using QuorvellaConnection::HotkeyStates;

HotkeyStates Keys(bool back, bool start, bool stick, bool toggleKey, bool debug)
{
    HotkeyStates keys;
    keys.back = back;
    keys.start = start;
    keys.keyboardStick = stick;
    keys.keyboardToggleKey = toggleKey;
    keys.debugStats = debug;
    return keys;
}

TEST(HotkeyTracker, RequestsFollowRisingEdgesAndAreTakenOnce)
{
    struct Frame {
        HotkeyStates keys;
        bool usesKeyboard;
        bool back;        // TakeBackPress after this frame
        int toggle;       // TakeKeyboardToggle
        bool debug;       // TakeDebugToggle
        bool start;       // StartPressed
    };
    const std::vector<Frame> kFrames = {
        {Keys(false, false, false, false, false), true, false, 0, false, false},
        {Keys(true, true, false, false, false), true, true, 0, false, true},     // back pressed
        {Keys(true, true, false, false, false), true, false, 0, false, true},    // still held: once only
        {Keys(false, false, true, false, true), true, false, 2, true, false},    // stick button and debug key
        {Keys(false, false, true, true, true), true, false, 0, false, false},    // held: no new edge
        {Keys(false, false, false, false, false), true, false, 0, false, false},
        {Keys(false, false, false, true, false), false, false, 0, false, false}, // a game without keys: kept
        {Keys(false, false, false, true, false), true, false, 1, false, false},  // then taken as the key's
    };
    HotkeyTracker tracker;
    for (size_t i = 0; i < kFrames.size(); ++i) {
        SCOPED_TRACE(i);
        const Frame& f = kFrames[i];
        tracker.Update(f.keys);
        EXPECT_EQ(tracker.TakeBackPress(), f.back);
        EXPECT_EQ(tracker.TakeKeyboardToggle(f.usesKeyboard), f.toggle);
        EXPECT_EQ(tracker.TakeDebugToggle(), f.debug);
        EXPECT_EQ(tracker.StartPressed(), f.start);
    }
    tracker.Update(Keys(false, true, false, false, false));
    tracker.ReleaseStart();
    EXPECT_FALSE(tracker.StartPressed());
}

}  // namespace
