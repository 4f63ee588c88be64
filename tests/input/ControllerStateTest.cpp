// Merging two controllers' states, splitting an analogue axis into its digital
// halves and s16 value, and the injected test controller.
#include <gtest/gtest.h>

#include "input/ControllerState.h"
#include "input/SimpleInjectedController.h"
#include "support/CapturingLogDestination.h"

namespace {

// The four axis arguments share one type, as do the two triggers, so swapped values still compile;
// the order is left before right and x before y.
ControllerState State(uint32_t buttons, uint8_t lt, uint8_t rt, int16_t lx, int16_t ly, int16_t rx, int16_t ry)
{
    ControllerState state;
    state.buttons = buttons;
    state.leftTrigger = lt;
    state.rightTrigger = rt;
    state.leftX = lx;
    state.leftY = ly;
    state.rightX = rx;
    state.rightY = ry;
    return state;
}

// Each field is merged by itself, so one stick can end up with x from one controller and y from
// the other: (100,-300) merged with (-200,200) gives (-200,-300). The magnitude of -32768 does not
// fit in an int16_t, so the comparison has to be made in a wider type for that row to hold.
TEST(ControllerStateTest, MergeKeepsTheStrongerOfEachField)
{
    struct Case {
        const char* what;
        ControllerState mine, other, expected;
    };
    const Case kCases[] = {
        {"buttons are or-ed", State(0x1001, 0, 0, 0, 0, 0, 0), State(0x2001, 0, 0, 0, 0, 0, 0),
         State(0x3001, 0, 0, 0, 0, 0, 0)},
        {"triggers keep the larger", State(0, 10, 200, 0, 0, 0, 0), State(0, 20, 100, 0, 0, 0, 0),
         State(0, 20, 200, 0, 0, 0, 0)},
        {"axes keep the larger magnitude", State(0, 0, 0, 100, -300, 5, 0), State(0, 0, 0, -200, 200, 0, -1),
         State(0, 0, 0, -200, -300, 5, -1)},
        {"equal magnitudes take the other's", State(0, 0, 0, 100, -7, 0, 0), State(0, 0, 0, -100, 7, 0, 0),
         State(0, 0, 0, -100, 7, 0, 0)},
        {"-32768 outweighs 32767", State(0, 0, 0, 32767, 0, 0, 0), State(0, 0, 0, -32768, 0, 0, 0),
         State(0, 0, 0, -32768, 0, 0, 0)},
        {"zero changes nothing", State(0x10, 3, 4, 1, 2, 3, 4), ControllerState(), State(0x10, 3, 4, 1, 2, 3, 4)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ControllerState merged = c.mine;
        merged.Merge(c.other);
        EXPECT_EQ(merged, c.expected);
    }
}

// A reading with the same state but another changeCount counts as different, so comparing readings
// also notices a changed count behind equal values.
TEST(ControllerStateTest, ReadingsDifferByChangeCountToo)
{
    ControllerReading a;
    ControllerReading b;
    EXPECT_EQ(a, b);
    b.changeCount = 1;
    EXPECT_NE(a, b);
    // Back to equal first, so that the trigger is the single difference in the next check.
    b.changeCount = 0;
    b.state.rightTrigger = 1;
    EXPECT_NE(a, b);
}

// The value is scaled and then truncated: 0.5 * 32767 is 16383.5 and gives 16383. The negative end
// reaches one further, to -32768. The flip changes the sign of the value but leaves the two halves
// as they were, so 0.6 flipped still reports positive while its value is -19660.
TEST(ControllerStateTest, SplitAxisValue)
{
    struct Case {
        float x;
        bool flip;
        bool negative, positive;
        int16_t value;
    };
    const Case kCases[] = {
        {0.0f, false, false, false, 0},
        {0.5f, false, false, false, 16383},       // exactly half is not a press
        {0.6f, false, false, true, 19660},
        {0.6f, true, false, true, -19660},        // halves are taken before the flip
        {-0.6f, false, true, false, -19660},
        {-0.51f, true, true, false, 16711},
        {1.0f, false, false, true, 32767},
        {-1.0f, false, true, false, -32768},
        {-1.0f, true, true, false, 32767},
        {1.0f, true, false, true, -32768},
        {7.5f, false, false, true, 32767},        // out of range clamps
        {-7.5f, false, true, false, -32768},
        {0.99999f, false, false, true, 32766},    // truncated toward zero
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "x=" << c.x << " flip=" << c.flip);
        // The outputs start out wrong on purpose: each flag is the opposite of what is expected
        // and 1234 appears in no row, so an output that is left unwritten fails the check.
        bool negative = !c.negative;
        bool positive = !c.positive;
        int16_t value = 1234;
        SplitAxisValue(c.x, negative, positive, value, c.flip);
        EXPECT_EQ(negative, c.negative);
        EXPECT_EQ(positive, c.positive);
        EXPECT_EQ(value, c.value);
    }
}

// Injections made before a reading are merged into it, here 0x1000 and 0x0010 into 0x1010, and
// that reading uses them up. The next one still returns the remote's input form, but with a zero
// state, so a caller cannot take a nonzero form to mean that something is pressed.
TEST(SimpleInjectedControllerTest, EachInjectionIsSeenByOneReadingOnly)
{
    SimpleInjectedController injector;
    ControllerState a;
    a.buttons = 0x1000;
    ControllerState b;
    b.buttons = 0x0010;
    injector.Inject(a);
    injector.Inject(b);

    ControllerReading reading;
    EXPECT_EQ(injector.GetReading(GamepadIndex(-1), reading), kInputFormsTvRemote);
    EXPECT_EQ(reading.state.buttons, 0x1010u);
    EXPECT_EQ(reading.changeCount, 0u);

    ControllerReading next;
    EXPECT_EQ(injector.GetReading(GamepadIndex(-1), next), kInputFormsTvRemote);
    EXPECT_TRUE(next.state.IsZero());
}

TEST(SimpleInjectedControllerTest, OnlyTheRemoteIdExists)
{
    SimpleInjectedController injector;
    ControllerState a;
    a.buttons = 0x1;
    injector.Inject(a);
    // The injected state is still waiting during these reads, so they show that it does not leak
    // to another id, and the return of 0 comes with an untouched reading.
    for (int id : {0, 1, 2, 3}) {
        SCOPED_TRACE(id);
        ControllerReading reading;
        EXPECT_EQ(injector.GetReading(GamepadIndex(id), reading), 0);
        EXPECT_TRUE(reading.IsZero());
        EXPECT_FALSE(injector.HasController(GamepadIndex(id)));
    }
    EXPECT_TRUE(injector.HasController(GamepadIndex(-1)));
    EXPECT_TRUE(injector.GetNotifiableControllers().empty());

    CapturingLogDestination log(CGLOG_NONE, CapturingLogDestination::Scope::ThisThread);
    injector.LogControllers(5);
    ASSERT_EQ(log.Records().size(), 1u);
    // The level passed to LogControllers is the level the line is logged at.
    EXPECT_EQ(log.Records()[0].level, 5);
    EXPECT_EQ(CapturingLogDestination::TextOf(log.Records()[0].text), "Controller: Test input injector");
}

}  // namespace
