// The input target's polling thread (start, cooperative stop, queued
// functions, the sink's tick, waking on keys) and the virtual-joystick
// tracking of touches on the on-screen sticks.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "ControllerTestSupport.h"
#include "FakeInputSink.h"
#include "input/CACInputTarget.h"
#include "input/ControllerPump.h"
#include "input/KeyStateSource.h"
#include "input/ProcessKeyTable.h"
#include "input/InputSetup.h"
#include "input/OSAKeyboard.h"
#include "input/PlatformController.h"
#include "input/SDLController.h"
#include "VirtualPads.h"
#include "input/VirtualJoystickTracker.h"
#include "support/WaitUntil.h"

using QuorvellaConnection::CACInputTarget;
using QuorvellaConnection::VirtualJoystickTouch;
using QuorvellaConnection::VirtualJoystickTracker;

namespace {

// Counts by op alone, whatever the other fields hold, so a press and its release count as two.
size_t CountOf(const std::vector<SinkCall>& calls, const std::string& op)
{
    size_t n = 0;
    for (const SinkCall& call : calls)
        n += call.op == op;
    return n;
}

// The style goes into the third byte and the cast keeps its low eight bits only: 8 stays 8, but
// 0x108 would also become 8.
InputSetup SetupWithStyle(uint16_t style)
{
    InputSetup setup;
    setup.bytes[0] = 0xFF;
    setup.bytes[1] = 0xFF;
    setup.bytes[2] = static_cast<uint8_t>(style);
    return setup;
}

}  // namespace

TEST(InputPollingThread, PollsRunsQueuedFunctionsTicksAndStops)
{
    FakeInputSink sink;
    CACInputTarget target(&sink, 0, nullptr, 1);
    ASSERT_TRUE(target.StartPollingThread());
    EXPECT_FALSE(target.StartPollingThread());  // one thread only
    // Polls happen on another thread at their own pace, so the test waits for a count to be
    // reached and does not expect an exact number.
    ASSERT_TRUE(WaitUntil([&] { return target.GetPollCount() >= 3; }));
    ASSERT_TRUE(WaitUntil([&] { return CountOf(sink.Calls(), "tick") >= 3; }));

    // Atomic because the queued functions write these on the polling thread while the test thread
    // reads them.
    std::atomic<int> ran{0};
    std::atomic<bool> onPollingThread{false};
    for (int i = 0; i < 10; ++i)
        target.QueueInputFunction([&](CACInputTarget&) {
            // Stored before the count rises, so once the wait below sees 10, the flag has been
            // written by all ten functions.
            onPollingThread.store(CACInputTarget::IsInputThread());
            ran.fetch_add(1);
        });
    ASSERT_TRUE(WaitUntil([&] { return ran.load() == 10; }));
    EXPECT_TRUE(onPollingThread.load());

    target.StopPollingThread();
    EXPECT_FALSE(target.IsPollingThreadRunning());
    // Both counts are read after the stop has returned. The sleep then gives a loop that was still
    // running time to move them.
    const uint32_t polls = target.GetPollCount();
    const size_t ticks = CountOf(sink.Calls(), "tick");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(target.GetPollCount(), polls) << "nothing polls after the stop";
    EXPECT_EQ(CountOf(sink.Calls(), "tick"), ticks);
    target.StopPollingThread();  // a second stop is harmless
    // And it can be started again.
    ASSERT_TRUE(target.StartPollingThread());
    // The count kept from the first run is the mark to pass, so this wait needs a poll made after
    // the second start.
    ASSERT_TRUE(WaitUntil([&] { return target.GetPollCount() > polls; }));
    target.StopPollingThread();
}

TEST(InputPollingThread, StopsWhileOtherThreadsHoldItBusy)
{
    // The stop must not wait on a lock the thread needs: the main thread keeps
    // taking the polling lock (map changes) and queueing functions meanwhile.
    for (int round = 0; round < 5; ++round) {
        FakeInputSink sink;
        CACInputTarget target(&sink, 0, nullptr, 1);
        ASSERT_TRUE(target.StartPollingThread());
        std::atomic<bool> stop{false};
        std::thread busy([&] {
            while (!stop.load()) {
                target.ResetMapper(u"");
                target.QueueInputFunction([](CACInputTarget& t) { t.ClearInput(0x04); });
            }
        });
        // Waiting for polls first makes sure the stop meets a thread that is already at work, not
        // one still starting.
        ASSERT_TRUE(WaitUntil([&] { return target.GetPollCount() >= 2; }));
        // The stop comes while the busy thread is still looping. Setting the flag first would let
        // that thread finish, and the stop would no longer have to compete with it.
        target.StopPollingThread();
        stop.store(true);
        // The lambda holds target and stop by reference, so the thread has to end before they
        // leave scope. Destroying a std::thread that was not joined would also terminate the
        // program.
        busy.join();
        EXPECT_FALSE(target.IsPollingThreadRunning());
    }
}

TEST(InputPollingThread, KeyboardChangesReachTheSinkThroughTheThread)
{
    OSAKeyboard::Initialise();
    FakeInputSink sink;
    CACInputTarget target(&sink, 0, nullptr, 1);
    target.ReceiveInputSetup(SetupWithStyle(8));
    // ResetMapper returns the error text, so an empty string means the map was accepted. With an
    // empty map a key acts as itself, and the event below should reach the sink as a key.
    ASSERT_EQ(target.ResetMapper(u""), u"");
    target.ResumeInput();
    ASSERT_TRUE(target.StartPollingThread());
    // Discards what was recorded during the set-up, so the count below starts from the event.
    sink.TakeCalls();
    target.QueueInputFunction([](CACInputTarget& t) { t.ReceiveKeyboardEvent(65, 0, true); });
    ASSERT_TRUE(WaitUntil([&] { return CountOf(sink.Calls(), "key") >= 1; }));
    target.StopPollingThread();
    // The keyboard is released only after the thread that was handling its event has stopped.
    OSAKeyboard::Release();
}

TEST(InputPollingThread, APressAndReleaseBetweenTwoPollsAreBothSent)
{
    // Comes before the SDL controller is created, so that host devices are already kept out when
    // SDL starts looking for joysticks.
    VirtualPads::KeepHostDevicesOut();
    VirtualPads pads;
    SDLController sdl(nullptr, [] { return true; });
    ASSERT_TRUE(sdl.IsInitialised());
    if (pads.HostJoysticks() != 0)
        GTEST_SKIP() << "a joystick of this machine is attached; this test uses virtual pads only";
    PlatformController controllers;
    controllers.AddSource(&sdl);
    const int32_t pad = pads.Attach("Flood Pad");
    ASSERT_GE(pad, 0);
    controllers.Update();  // opened before its buttons move
    ASSERT_TRUE(sdl.HasController(GamepadIndex(0)));

    FakeInputSink sink;
    CACInputTarget target(&sink, 0, &controllers, 1);
    // From here on only the pump updates the controllers.
    ControllerPump pump(controllers);
    ASSERT_TRUE(pump.Start());
    target.ReceiveInputSetup(SetupWithStyle(8));
    ASSERT_EQ(target.ResetMapper(u""), u"");
    target.ResumeInput();
    ASSERT_TRUE(target.StartPollingThread());
    sink.TakeCalls();
    // Run between two polls on the polling thread itself, so both edges of
    // each press are likely made before the next poll; the pump hands over
    // each edge whenever it reads them.
    target.QueueInputFunction([&](CACInputTarget&) {
        // Four edges that end with the button up. A poll that compared only the latest state with
        // the one before would find the button up both times and send nothing.
        for (int press = 0; press < 2; ++press) {
            pads.Button(pad, SDL_CONTROLLER_BUTTON_A, true);
            pads.Button(pad, SDL_CONTROLLER_BUTTON_A, false);
        }
    });
    // Waits for at least four and leaves the exact number to the comparison below, where a fifth
    // joystick call would make the vectors differ.
    ASSERT_TRUE(WaitUntil([&] { return CountOf(sink.Calls(), "joystick") >= 4; }));
    target.StopPollingThread();
    std::vector<SinkCall> joystick;
    for (const SinkCall& call : sink.TakeCalls())
        if (call.op == "joystick")
            joystick.push_back(call);
    // The order matters as much as the count: press, release, press, release, each with 0x10, the
    // bit that the pad's A button has in the word. Merged edges or two presses in a row would
    // fail.
    EXPECT_EQ(joystick, (std::vector<SinkCall>{{"joystick", 0, 0, 0x10, 0, true},
                                               {"joystick", 0, 0, 0x10, 0, false},
                                               {"joystick", 0, 0, 0x10, 0, true},
                                               {"joystick", 0, 0, 0x10, 0, false}}));
    EXPECT_FALSE(target.HasQueuedControllerChanges()) << "the stop empties the inbox";
    // The pump is stopped before the virtual pads go away, since it is what still updates the
    // controllers at this point.
    pump.Stop();
    pads.Shutdown();
}

// The process key table as the poll reads it, with the focus taken as given.
class FocusedKeyTable final : public KeyStateSource {
public:
    // A reference to the one table of the process, not a copy. Keys set through it outlast this
    // object, so the test releases all of them both before and after its run.
    ProcessKeyTable& table = ProcessKeyTable::GetInstance();
    bool IsAppFocused() override { return true; }
    bool IsVirtualKeyDown(uint8_t virtualKey) override { return table.IsVirtualKeyDown(virtualKey); }
    bool TakeVirtualKeyPressed(uint8_t virtualKey) override { return table.TakeVirtualKeyPressed(virtualKey); }
};

TEST(InputPollingThread, AKeyTappedInsideOnePollIsSentAsPressAndRelease)
{
    // The key table is indexed by virtual key, 0x41 for A, while the sink receives the stream's
    // own number, 36, the same as KEY_A in the mapper tests. The expected calls therefore also
    // check the translation.
    constexpr uint8_t kVirtualKeyA = 0x41;
    constexpr int kStreamKeyA = 36;
    FocusedKeyTable keys;
    keys.table.ReleaseAllKeys();
    SetKeyStateSource(&keys);
    FakeInputSink sink;
    CACInputTarget target(&sink, 0, nullptr, 1);
    target.ReceiveInputSetup(SetupWithStyle(8));
    ASSERT_EQ(target.ResetMapper(u""), u"");
    target.ResumeInput();
    ASSERT_TRUE(target.StartPollingThread());
    sink.TakeCalls();
    // Both edges between two polls, on the polling thread itself.
    target.QueueInputFunction([&](CACInputTarget&) {
        // Both edges are over before the next poll. Reading only whether the key is down would
        // then find it up, as before, and the tap would be lost.
        keys.table.SetVirtualKeyDown(kVirtualKeyA, true);
        keys.table.SetVirtualKeyDown(kVirtualKeyA, false);
    });
    // A timeout here must not leave the test at once, because the lines below still have to stop
    // the thread and take out the key source, which points to a local object.
    EXPECT_TRUE(WaitUntil([&] { return CountOf(sink.Calls(), "key") >= 2; }));
    target.StopPollingThread();
    // Done after the stop, so the polling thread no longer reads the source when it is taken out,
    // and before keys goes out of scope.
    SetKeyStateSource(nullptr);
    keys.table.ReleaseAllKeys();
    std::vector<SinkCall> sent;
    for (const SinkCall& call : sink.TakeCalls())
        if (call.op == "key")
            sent.push_back(call);
    EXPECT_EQ(sent, (std::vector<SinkCall>{{"key", 0, kStreamKeyA, 0, 0, true}, {"key", 0, kStreamKeyA, 0, 0, false}}));
}

// ---- Virtual joystick tracking -------------------------------------------------------------

class VirtualJoystickTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Target and tracker share one clock that moves only when a test advances it, so the age
        // of a touch is exact.
        target.TimeProvider().Override(&clock);
        tracker.TimeProvider().Override(&clock);
        target.ReceiveInputSetup(SetupWithStyle(8));
        EXPECT_EQ(target.ResetMapper(u"vj{count=2}"), u"");
        tracker.SetInputTarget(&target);
        // With this layout the halves of the screen meet at x = 500 and a stick's radius is 200
        // units, the figures the tests below count with.
        tracker.SetScreenLayout(1000, 800, 1.0);
    }
    // Detaches the tracker while the target is still alive.
    void TearDown() override { tracker.SetInputTarget(nullptr); }

    // Members are destroyed in reverse order, so the clock and the sink outlive the target and the
    // tracker that were given pointers to them.
    TestClock clock{50000};
    FakeInputSink sink;
    CACInputTarget target{&sink, 0, nullptr, 1};
    VirtualJoystickTracker tracker;
};

TEST_F(VirtualJoystickTest, FreeTouchesClaimTheirHalfOfTheScreen)
{
    ASSERT_EQ(tracker.GetJoystickCount(), 2);
    tracker.addVJPosition(1, 700, 400);  // 0.7 x width: stick 1
    ASSERT_EQ(tracker.GetPositionCount(), 1u);
    EXPECT_EQ(tracker.GetPosition(0).stick, 1);
    // x = 800 is in the right half, which touch 1 holds. The touch is turned away and not given
    // the free left stick.
    tracker.addVJPosition(2, 800, 300);  // the right half is taken
    EXPECT_EQ(tracker.GetPositionCount(), 1u);
    tracker.addVJPosition(3, 100, 300);
    EXPECT_EQ(tracker.GetPositionCount(), 2u);
    tracker.deleteVJPosition(1);
    // The earlier refusal was not remembered, so touch 2 has to be added again once deleting touch
    // 1 has freed the half.
    tracker.addVJPosition(2, 800, 300);  // free again
    EXPECT_EQ(tracker.GetPositionCount(), 2u);
    EXPECT_EQ(tracker.GetPosition(5).touchId, -1);  // out of range: zeros
}

TEST_F(VirtualJoystickTest, DragBeyondTheRadiusSendsFullDeflectionAndMovesTheOrigin)
{
    tracker.addVJPosition(1, 100, 400);
    tracker.updateVJPosition(1, 400, 400);  // 300 units right, radius 200
    tracker.SendJoystickEvents();
    const VirtualJoystickTouch touch = tracker.GetPosition(0);
    // The origin is dragged along so that the touch stays one radius away: 400 - 200 = 200, from a
    // start of 100. The vector is then exactly one radius, which gives the full 32767.
    EXPECT_EQ(touch.origin[0], 200);
    EXPECT_EQ(target.GetVirtualJoystickOutput().leftX, 32767);

    // A tiny vector is inside the dead zone.
    tracker.updateVJPosition(1, 200, 400);
    // The touch now lies on the moved origin, so the vector is zero. Measured from the first
    // origin at 100 it would still be half a radius to the right.
    tracker.SendJoystickEvents();
    EXPECT_EQ(target.GetVirtualJoystickOutput().leftX, 0);
}

TEST_F(VirtualJoystickTest, StaleTouchesAreDroppedWithAZeroVector)
{
    tracker.addVJPosition(1, 100, 400);
    tracker.updateVJPosition(1, 300, 400);
    tracker.SendJoystickEvents();
    EXPECT_NE(target.GetVirtualJoystickOutput().leftX, 0);
    clock.Advance(1000);
    tracker.SendJoystickEvents();
    EXPECT_EQ(tracker.GetPositionCount(), 1u);  // 1000 ms is not yet stale
    // One more millisecond makes the age 1001 and crosses the limit. The next send has to give the
    // target a zero vector as it drops the touch, or the last deflection would stay on.
    clock.Advance(1);
    tracker.SendJoystickEvents();
    EXPECT_EQ(tracker.GetPositionCount(), 0u);
    EXPECT_EQ(target.GetVirtualJoystickOutput().leftX, 0);
}

TEST_F(VirtualJoystickTest, FixedSticksBindTheNearestAndClampToTheRadius)
{
    tracker.SetFixedPositions(true);
    // In fixed mode the entries are the sticks themselves, so there are two before any touch, and
    // deleting a touch below unbinds its stick without removing the entry.
    ASSERT_EQ(tracker.GetPositionCount(), 2u);
    // Centres: (340, 288) and (660, 288).
    tracker.addVJPosition(7, 600, 300);
    // The touch at (600, 300) is about 61 units from the right centre and about 260 from the left
    // one, so it binds stick 1.
    VirtualJoystickTouch right = tracker.GetPosition(1);
    EXPECT_TRUE(right.bound);
    EXPECT_EQ(right.touchId, 7);
    tracker.updateVJPosition(7, 660, 688);  // 400 below: clamped to 200
    // GetPosition gives a copy here, so it is read again after each change. The centre stays put,
    // unlike a free stick's origin, and the position is clamped instead: 288 + 200 = 488.
    right = tracker.GetPosition(1);
    EXPECT_EQ(right.position[1], 488);
    tracker.deleteVJPosition(7);
    right = tracker.GetPosition(1);
    EXPECT_FALSE(right.bound);
    EXPECT_EQ(right.position[0], 660);
    EXPECT_EQ(tracker.GetPositionCount(), 2u);
}
