// Gamepad notifications: key names for buttons and stick pushes (with the
// threshold's hysteresis, shared by every controller), raw button changes, and
// the missing and disappeared lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/GamepadNotifications.h"
#include "support/CapturingLogDestination.h"

namespace {

// Both callbacks write into the same list, so a test sees the order of key names and raw button
// changes relative to each other. Take empties the list, which makes each check cover just the
// events since the last one.
class GamepadNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        notifications.SetUiKeyCallback([this](const std::wstring& name) { calls.push_back(L"key " + name); });
        notifications.SetButtonCallback([this](GamepadIndex id, uint32_t button, bool pressed) {
            calls.push_back(L"button " + std::to_wstring(id.Value()) + L" " + std::to_wstring(button) +
                            (pressed ? L" down" : L" up"));
        });
    }

    std::vector<std::wstring> Take()
    {
        std::vector<std::wstring> taken;
        taken.swap(calls);
        return taken;
    }

    GamepadNotifications notifications;
    std::vector<std::wstring> calls;
};

using Calls = std::vector<std::wstring>;

// A press reports the key name first, if the button has one, and then the raw change; a release
// reports the raw change alone. Bit 0x1000 on controller 1 gives "key button_1" and "button 1 4096
// down", then "button 1 4096 up". Two bits, 0x0020 and 0x2000, share the name button_2.
TEST_F(GamepadNotificationsTest, ButtonsNameKeysBeforeTheRawChange)
{
    struct Case {
        uint32_t bit;
        const wchar_t* name;  // null: no key name
    };
    const Case kCases[] = {
        {0x0001, L"d_pad_up"}, {0x0002, L"d_pad_down"}, {0x0004, L"d_pad_left"}, {0x0008, L"d_pad_right"},
        {0x0010, L"start"},    {0x0020, L"button_2"},   {0x2000, L"button_2"},   {0x1000, L"button_1"},
        {0x4000, nullptr},     {0x8000, nullptr},       {0x0100, nullptr},       {0x10000, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.bit);
        notifications.ButtonPressed(GamepadIndex(1), c.bit);
        Calls expected;
        if (c.name != nullptr)
            expected.push_back(std::wstring(L"key ") + c.name);
        expected.push_back(L"button 1 " + std::to_wstring(c.bit) + L" down");
        EXPECT_EQ(Take(), expected);
        notifications.ButtonReleased(GamepadIndex(1), c.bit);
        EXPECT_EQ(Take(), (Calls{L"button 1 " + std::to_wstring(c.bit) + L" up"}));
    }
}

// The rows form one sequence and depend on their order, because each is judged against the stick's
// previous position. An axis is out from 24576 and inside at 24575, and a name is sent when it
// goes out or swaps sides. From (-24576, 24576) to (-30000, -30000) x stays out on the left and is
// silent, while y jumps from up to down and is named without passing the centre.
TEST_F(GamepadNotificationsTest, StickPushesNameADirectionOncePerCrossing)
{
    struct Step {
        bool right;  // which stick
        int16_t x, y;
        Calls expected;
    };
    const Step kSteps[] = {
        {false, 30000, 0, {L"key d_pad_right"}},
        {false, 32767, 0, {}},                     // still out: no second name
        {false, 0, 0, {}},
        {false, 30000, 0, {L"key d_pad_right"}},   // out again
        {false, 24575, 0, {}},                     // exactly the threshold is inside
        {false, 24576, 0, {L"key d_pad_right"}},
        {false, -24576, 24576, {L"key d_pad_left", L"key d_pad_up"}},
        {false, -30000, -30000, {L"key d_pad_down"}},
        {true, 0, 30000, {L"key d_pad_up"}},       // the right stick has its own previous values
        {true, 0, 30000, {}},
        {false, 0, 0, {}},
    };
    for (size_t i = 0; i < sizeof(kSteps) / sizeof(kSteps[0]); ++i) {
        const Step& step = kSteps[i];
        SCOPED_TRACE(i);
        if (step.right)
            notifications.RightStickMoved(GamepadIndex(0), step.x, step.y);
        else
            notifications.LeftStickMoved(GamepadIndex(0), step.x, step.y);
        EXPECT_EQ(Take(), step.expected);
    }
}

// The previous position is kept per stick and not per controller, so reports from one pad affect
// what the other one names.
TEST_F(GamepadNotificationsTest, ControllersShareThePreviousStickValues)
{
    notifications.LeftStickMoved(GamepadIndex(0), 30000, 0);
    notifications.LeftStickMoved(GamepadIndex(1), 30000, 0);  // pushed right as well: no new name
    EXPECT_EQ(Take(), (Calls{L"key d_pad_right"}));
    // This puts the shared previous x back to 0, so the unchanged 30000 from controller 1 looks
    // like a new crossing.
    notifications.LeftStickMoved(GamepadIndex(0), 0, 0);      // the first comes back inside
    notifications.LeftStickMoved(GamepadIndex(1), 30000, 0);  // the second's next report names it again
    EXPECT_EQ(Take(), (Calls{L"key d_pad_right"}));
}

// Even a full pull produces neither a key name nor a raw button change.
TEST_F(GamepadNotificationsTest, TriggersNameNothing)
{
    notifications.LeftTriggerMoved(GamepadIndex(0), 255);
    notifications.RightTriggerMoved(GamepadIndex(0), 255);
    EXPECT_TRUE(Take().empty());
}

// An id is missing first and disappears only when it is given up, and a reconnection clears it
// from either list. The parts use different ids, 2 and 3, so their log messages cannot be mistaken
// for each other.
TEST_F(GamepadNotificationsTest, MissingAndDisappearedLists)
{
    CapturingLogDestination log;
    notifications.GamepadMissing(GamepadIndex(2));
    // A repeated report is logged with its own message and leaves a single entry in the set.
    notifications.GamepadMissing(GamepadIndex(2));
    EXPECT_TRUE(log.Contains("Gamepad Added to missing list: 2"));
    EXPECT_TRUE(log.Contains("Gamepad already in missing list: 2"));
    EXPECT_EQ(notifications.MissingGamepads(), (std::set<GamepadIndex>{GamepadIndex(2)}));

    // Back in time: off the missing list.
    notifications.GamepadConnected(GamepadIndex(2));
    EXPECT_TRUE(notifications.MissingGamepads().empty());
    EXPECT_TRUE(log.Contains("Gamepad Removed from missing list: 2"));

    // Given up: moves from missing to disappeared.
    notifications.GamepadMissing(GamepadIndex(3));
    notifications.GamepadDisconnected(GamepadIndex(3));
    EXPECT_TRUE(notifications.MissingGamepads().empty());
    ASSERT_EQ(notifications.DisappearedGamepads().size(), 1u);
    EXPECT_EQ(notifications.DisappearedGamepads().begin()->first, GamepadIndex(3));
    EXPECT_TRUE(log.Contains("Gamepad Disconnected/Abandoned: 3"));

    // Missing again forgets the disappearance; so does a reconnection.
    notifications.GamepadMissing(GamepadIndex(3));
    EXPECT_TRUE(notifications.DisappearedGamepads().empty());
    EXPECT_TRUE(log.Contains("Gamepad Removed from recently disappeared list: 3"));
    // Puts 3 back among the disappeared, so that the reconnection has something to clear.
    notifications.GamepadDisconnected(GamepadIndex(3));
    notifications.GamepadConnected(GamepadIndex(3));
    EXPECT_TRUE(notifications.DisappearedGamepads().empty());
    // Connection events change the lists and the log but reach neither callback.
    EXPECT_TRUE(calls.empty());
}

// The events are chosen to reach the places where a callback would be called: 0x1000 has both a
// key name and a raw change, and the stick crosses the threshold on both axes. The test passes by
// getting to the end.
TEST_F(GamepadNotificationsTest, WithoutCallbacksEventsStillWork)
{
    GamepadNotifications bare;
    bare.ButtonPressed(GamepadIndex(0), 0x1000);
    bare.ButtonReleased(GamepadIndex(0), 0x1000);
    bare.LeftStickMoved(GamepadIndex(0), 30000, 30000);
    SUCCEED();
}

}  // namespace
