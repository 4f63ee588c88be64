// Controller discovery and readings over scripted sources and a test clock:
// the order of the listener's events, connection by first input, the missing
// and disconnected timeouts (across the 32-bit wrap too), the rescans, and the
// merging of two sources.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ControllerTestSupport.h"
#include "input/ControllerChanges.h"
#include "input/PlatformController.h"
#include "support/CapturingLogDestination.h"

namespace {

using Events = std::vector<std::string>;

class PlatformControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller.TimeProvider().Override(&clock);
        controller.AddSource(&source);
        controller.SetListener(&listener);
    }
    void TearDown() override { controller.SetListener(nullptr); }

    // Moves the clock on and updates; the default step is one scan interval.
    void Step(uint64_t ms = PlatformController::kScanIntervalMs)
    {
        clock.Advance(ms);
        controller.Update();
    }

    TestClock clock;
    ScriptedSource source;
    RecordingListener listener;
    PlatformController controller;
};

TEST_F(PlatformControllerTest, InputBeforeAnyScanConnectsFirstThenRaisesEventsInOrder)
{
    ControllerState state;
    state.leftX = 100;
    state.leftY = -5;
    state.rightY = 9;
    state.leftTrigger = 7;
    state.rightTrigger = 8;
    state.buttons = 0x10000 | 0x1000 | 0x1;
    controller.Update();  // the first scan, before the pad is there
    source.present[2] = true;
    source.states[2] = state;
    controller.Update();  // no time has passed: no scan

    EXPECT_EQ(listener.Take(), (Events{"connected 2", "left 2 100,-5", "right 2 0,9", "ltrigger 2 7",
                                       "rtrigger 2 8", "pressed 2 0x1", "pressed 2 0x1000", "pressed 2 0x10000"}));
    const ControllerReading reading = controller.GetControllerReading(GamepadIndex(2));
    EXPECT_EQ(reading.state, state);
    EXPECT_EQ(controller.GetControllerInputForms(GamepadIndex(2)), 0x0008);

    source.states[2].buttons = 0x1000;
    source.states[2].leftTrigger = 0;
    controller.Update();
    EXPECT_EQ(listener.Take(), (Events{"ltrigger 2 0", "released 2 0x1", "released 2 0x10000"}));
    EXPECT_EQ(controller.GetControllerReading(GamepadIndex(2)).changeCount, reading.changeCount + 1);
}

TEST_F(PlatformControllerTest, APressAndReleaseBetweenUpdatesRaisesNothing)
{
    source.present[0] = true;
    source.states[0] = ControllerState();
    Step();
    EXPECT_EQ(listener.Take(), (Events{"connected 0"}));
    // The source saw the press come and go before this update.
    controller.Update();
    EXPECT_TRUE(listener.Take().empty());
    EXPECT_EQ(controller.GetControllerReading(GamepadIndex(0)), ControllerReading());
}

TEST_F(PlatformControllerTest, UnknownIdsReadAsZero)
{
    EXPECT_EQ(controller.GetControllerReading(GamepadIndex(3)), ControllerReading());
    EXPECT_EQ(controller.GetControllerInputForms(GamepadIndex(3)), 0);
    controller.Update();
    // Forms are stored for every id, but only an id with a reading reports them.
    EXPECT_EQ(controller.GetControllerInputForms(GamepadIndex(3)), 0);
}

TEST_F(PlatformControllerTest, UnplugTimeouts)
{
    struct Case {
        const char* what;
        uint64_t startMs;
        uint64_t unpluggedMs;
        Events expected;
    };
    // Scans run every 1000 ms; a pad gone more than 5000 ms is given up at
    // the first scan after that.
    const Case kCases[] = {
        {"back within the timeout", 100000, 3000, {"missing 1", "connected 1"}},
        {"given up", 100000, 7000, {"missing 1", "disconnected 1"}},
        {"back within the timeout across the clock wrap", 0xFFFFF000ull, 3000, {"missing 1", "connected 1"}},
        {"given up across the clock wrap", 0xFFFFF000ull, 7000, {"missing 1", "disconnected 1"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TestClock caseClock(c.startMs);
        ScriptedSource caseSource;
        RecordingListener caseListener;
        PlatformController platform;
        platform.TimeProvider().Override(&caseClock);
        platform.AddSource(&caseSource);
        platform.SetListener(&caseListener);
        caseSource.present[1] = true;
        caseClock.Advance(1000);
        platform.Update();
        ASSERT_EQ(caseListener.Take(), (Events{"connected 1"}));

        caseSource.present[1] = false;
        for (uint64_t elapsed = 0; elapsed < c.unpluggedMs; elapsed += 1000) {
            caseClock.Advance(1000);
            platform.Update();
        }
        caseSource.present[1] = c.unpluggedMs < PlatformController::kMissingTimeoutMs;
        for (int i = 0; i < 3; ++i) {
            caseClock.Advance(1000);
            platform.Update();
        }
        EXPECT_EQ(caseListener.Take(), c.expected);
        platform.SetListener(nullptr);
    }
}

TEST_F(PlatformControllerTest, MissingPadIsNotGivenUpEarlyWhenTheClockWraps)
{
    // Gone just before the 32-bit millisecond clock wraps: "gone time + 5000"
    // overflows to a small value, which must not count as long past.
    clock.Set(0xFFFFF800ull);
    source.present[0] = true;
    Step();
    listener.Take();
    source.present[0] = false;
    Step();  // gone at 0xFFFFFFD0, 48 ms before the wrap
    EXPECT_EQ(listener.Take(), (Events{"missing 0"}));
    for (int i = 0; i < 5; ++i)
        Step();  // up to 5000 ms gone
    EXPECT_TRUE(listener.Take().empty());
    Step();
    EXPECT_EQ(listener.Take(), (Events{"disconnected 0"}));
}

TEST_F(PlatformControllerTest, RescansOnlyOncePerIntervalOrWhenTheClockGoesBack)
{
    Step();  // the first scan finds nothing
    source.present[3] = true;
    Step(999);
    EXPECT_TRUE(listener.Take().empty());
    Step(1);
    EXPECT_EQ(listener.Take(), (Events{"connected 3"}));

    source.present[3] = false;
    clock.Set(clock.GetTimeMs() - 10);  // the clock went back
    controller.Update();
    EXPECT_EQ(listener.Take(), (Events{"missing 3"}));
}

TEST_F(PlatformControllerTest, TwoSourcesReportingOneIdAreMerged)
{
    ScriptedSource second;
    second.forms = 0x0010;
    controller.AddSource(&second);
    ControllerState a;
    a.buttons = 0x1;
    a.leftTrigger = 10;
    a.leftX = -300;
    a.rightY = 50;
    ControllerState b;
    b.buttons = 0x2;
    b.leftTrigger = 20;
    b.leftX = 200;
    b.rightY = -60;
    source.states[-1] = a;
    second.states[-1] = b;
    second.present[-1] = true;
    controller.Update();

    const ControllerState merged = controller.GetControllerReading(GamepadIndex(-1)).state;
    EXPECT_EQ(merged.buttons, 0x3u);
    EXPECT_EQ(merged.leftTrigger, 20);
    EXPECT_EQ(merged.leftX, -300);
    EXPECT_EQ(merged.rightY, -60);
    EXPECT_EQ(controller.GetControllerInputForms(GamepadIndex(-1)), 0x0018);
}

TEST_F(PlatformControllerTest, NewListenerHearsKnownPadsLowestFirst)
{
    source.present[2] = true;
    source.present[0] = true;
    Step();
    RecordingListener late;
    controller.SetListener(&late);
    EXPECT_EQ(late.Take(), (Events{"connected 0", "connected 2"}));
    controller.SetListener(nullptr);
}

TEST_F(PlatformControllerTest, NotifiableKindsAreTheUnionOfTheSources)
{
    ScriptedSource second;
    controller.AddSource(&second);
    source.notifiable = {0};
    second.notifiable = {0, 4};
    EXPECT_EQ(controller.GetNotifiableControllers(), (std::set<int>{0, 4}));
}

TEST_F(PlatformControllerTest, ControllerIdsAreTheUnionOfTheSourcesAndRemovedSourcesGoQuiet)
{
    ScriptedSource second;
    controller.AddSource(&second);
    controller.AddSource(&second);  // a second add changes nothing
    source.notifiable = {0};
    second.notifiable = {0, 2};
    EXPECT_EQ(controller.GetControllerIds(), (std::set<int>{0, 2}));

    controller.RemoveSource(&second);
    controller.RemoveSource(&second);  // absent: ignored
    controller.RemoveSource(nullptr);
    EXPECT_EQ(controller.GetControllerIds(), (std::set<int>{0}));
    // The removed source is no longer read: its pad does not appear.
    second.present[1] = true;
    second.states[1].buttons = 0x1000;
    Step();
    EXPECT_EQ(controller.GetControllerReading(GamepadIndex(1)).state.buttons, 0u);
}

// ---- Readings kept for the input poll --------------------------------------------

ControllerState Buttons(uint32_t buttons, int16_t leftX = 0)
{
    ControllerState state;
    state.buttons = buttons;
    state.leftX = leftX;
    return state;
}

// What the inbox hands out until it is empty.
std::vector<ControllerState> TakeAll(ControllerChanges& changes, int id)
{
    std::vector<ControllerState> taken;
    while (const std::optional<ControllerReading> reading = changes.Take(GamepadIndex(id)))
        taken.push_back(reading->state);
    return taken;
}

TEST_F(PlatformControllerTest, APressAndReleaseInOneUpdateReachTheChangeSinkInOrder)
{
    source.present[0] = true;
    int wakes = 0;
    ControllerChanges changes([&] { ++wakes; });
    controller.AddChangeSink(&changes);
    // The device queued press A, release A, press B with the stick moved, all
    // before one update.
    source.queued = {{{0, Buttons(0x1000)}}, {{0, Buttons(0)}}, {{0, Buttons(0x2000, 500)}}};
    controller.Update();
    EXPECT_EQ(source.updates, 3) << "the update lets the source go on while it holds input back";
    EXPECT_EQ(listener.Take(), (Events{"connected 0", "pressed 0 0x1000", "released 0 0x1000", "left 0 500,0",
                                       "pressed 0 0x2000"}));
    EXPECT_EQ(wakes, 3) << "every change wakes the consumer";
    EXPECT_EQ(TakeAll(changes, 0), (std::vector<ControllerState>{Buttons(0x1000), Buttons(0), Buttons(0x2000, 500)}));
    EXPECT_FALSE(changes.Take(GamepadIndex(0)).has_value());
    EXPECT_EQ(changes.Dropped(), 0u);
    controller.RemoveChangeSink(&changes);
}

TEST_F(PlatformControllerTest, OnlyRegisteredSinksHearChangesAndTheInboxDropsWhatThePollSkips)
{
    source.present[0] = true;
    source.present[1] = true;
    ControllerChanges changes;
    source.queued = {{{0, Buttons(0x1)}}, {{0, Buttons(0)}}};
    controller.Update();
    EXPECT_FALSE(changes.HasAny()) << "not registered: hears nothing";

    controller.AddChangeSink(&changes);
    controller.AddChangeSink(&changes);
    source.queued = {{{0, Buttons(0x1)}, {1, Buttons(0x2)}}};
    controller.Update();
    EXPECT_EQ(TakeAll(changes, 0), (std::vector<ControllerState>{Buttons(0x1)})) << "added twice, told once";

    source.queued = {{{0, Buttons(0)}, {1, Buttons(0)}}};
    controller.Update();
    changes.DropAllBut(ControllerChanges::IdBit(GamepadIndex(1)));
    EXPECT_TRUE(TakeAll(changes, 0).empty());
    EXPECT_EQ(TakeAll(changes, 1), (std::vector<ControllerState>{Buttons(0x2), Buttons(0)}));

    controller.RemoveChangeSink(&changes);
    source.queued = {{{0, Buttons(0x1)}}};
    controller.Update();
    EXPECT_FALSE(changes.HasAny()) << "removed: hears nothing more";
}

TEST_F(PlatformControllerTest, StickMovesShareAReadingAndAStalledTakerLosesTheOldestChanges)
{
    source.present[0] = true;
    CapturingLogDestination log;
    auto owned = std::make_unique<ControllerChanges>();
    ControllerChanges& changes = *owned;
    controller.AddChangeSink(&changes);
    // Stick moves between button changes only update the newest reading.
    source.queued = {{{0, Buttons(0x1, 100)}}, {{0, Buttons(0x1, 200)}}, {{0, Buttons(0, 300)}}, {{0, Buttons(0, 400)}}};
    controller.Update();
    EXPECT_EQ(TakeAll(changes, 0), (std::vector<ControllerState>{Buttons(0x1, 200), Buttons(0, 400)}));

    // More button changes than the queue holds, nobody taking.
    const size_t extra = 6;
    for (size_t i = 0; i < ControllerChanges::kMaxQueuedReadings + extra; ++i)
        source.queued.push_back({{0, Buttons(i % 2 == 0 ? 0x1 : 0, static_cast<int16_t>(i))}});
    while (!source.queued.empty())
        controller.Update();
    EXPECT_EQ(changes.Dropped(), extra);
    const std::vector<ControllerState> taken = TakeAll(changes, 0);
    ASSERT_EQ(taken.size(), ControllerChanges::kMaxQueuedReadings);
    EXPECT_EQ(taken.front().leftX, static_cast<int16_t>(extra)) << "the oldest went first";
    EXPECT_EQ(taken.back(), controller.GetControllerReading(GamepadIndex(0)).state);
    controller.RemoveChangeSink(&changes);
    // A pad's first dropped change is logged, the rest counted and said,
    // at the latest when the inbox goes.
    const std::string kDropped = "ControllerChanges: 256 changes of a pad waiting for the poll; dropping the oldest";
    EXPECT_EQ(log.Count(kDropped), 1u);
    owned.reset();
    EXPECT_EQ(log.Count("ControllerChanges: 5 more controller changes (queue full) dropped in the last"), 1u)
        << ::testing::PrintToString(log.Texts());
}

TEST_F(PlatformControllerTest, AFloodingSourceCannotHoldTheUpdate)
{
    source.present[0] = true;
    for (int i = 0; i < 3 * PlatformController::kMaxSourceRounds; ++i)
        source.queued.push_back({{0, Buttons(i % 2 == 0 ? 0x1 : 0)}});
    controller.Update();
    EXPECT_EQ(source.updates, PlatformController::kMaxSourceRounds);
    EXPECT_EQ(source.queued.size(), 2u * PlatformController::kMaxSourceRounds) << "the rest waits for the next update";
}

}  // namespace
