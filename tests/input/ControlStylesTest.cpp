// The control-style sets and the pad-to-word bit layouts, one row per style.
#include <gtest/gtest.h>

#include "input/ControlStyles.h"

namespace {

using namespace QuorvellaConnection;

// The forced columns show what forceanalogue does: styles 1, 2, 8, 9 and 11 move from digital to
// analogue, style 6 stays in both sets, and a style in neither, such as 3 or 10, stays in neither.
TEST(ControlStyles, EachStyleTurnsOnItsSets)
{
    struct Case {
        int style;
        bool vj, track, sticksTracked;
        bool analogue, digital;              // sticks, forceanalogue off
        bool analogueForced, digitalForced;  // sticks, forceanalogue on
        // Kept apart from analogue because the two differ for style 4, whose sticks are analogue
        // while its pointer is not.
        bool pointerAnalogue;                // forceanalogue off
    };
    const Case kCases[] = {
        {0, false, false, false, false, false, false, false, false},
        {1, true, false, false, false, true, true, false, false},
        {2, true, false, false, false, true, true, false, false},
        {3, false, true, false, false, false, false, false, false},
        {4, false, true, false, true, false, true, false, false},
        {5, false, false, false, true, false, true, false, true},
        {6, true, true, false, true, true, true, true, true},
        {7, false, false, false, false, false, false, false, false},
        {8, true, false, false, false, true, true, false, false},
        {9, true, false, false, false, true, true, false, false},
        {10, false, true, true, false, false, false, false, false},
        {11, true, true, true, false, true, true, false, false},
        {12, false, false, false, false, false, false, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.style);
        EXPECT_EQ(ControlStyles::HasVirtualJoysticks(c.style), c.vj);
        EXPECT_EQ(ControlStyles::TracksPointer(c.style), c.track);
        EXPECT_EQ(ControlStyles::SticksAreTracked(c.style), c.sticksTracked);
        EXPECT_EQ(ControlStyles::SticksAreAnalogue(c.style, false), c.analogue);
        EXPECT_EQ(ControlStyles::SticksAreDigital(c.style, false), c.digital);
        EXPECT_EQ(ControlStyles::SticksAreAnalogue(c.style, true), c.analogueForced);
        EXPECT_EQ(ControlStyles::SticksAreDigital(c.style, true), c.digitalForced);
        EXPECT_EQ(ControlStyles::PointerIsAnalogue(c.style, false), c.pointerAnalogue);
        // Reuses the sticks' digital column, so a style whose pointer and sticks differ in this
        // set would need a column of its own.
        EXPECT_EQ(ControlStyles::PointerIsDigital(c.style, false), c.digital);
    }
}

// Each group of pad bits moves by its own distance: 0x00C0 goes up four bits to 0x0C00, 0xF000
// goes down eight to 0x00F0, and 0x000F and 0x0300 keep their places. In 0x1001 the 0x1000 becomes
// 0x0010 and joins the unmoved 0x0001, giving 0x0011.
TEST(ButtonLayout, PadButtonsLandInTheGameWords)
{
    struct Case {
        const char* name;
        uint32_t pad;
        uint32_t joystick;
        // Takes the d-pad and A B X Y; stick presses and shoulders reach the joystick word but
        // give 0 here.
        uint32_t typing;
    };
    const Case kCases[] = {
        {"d-pad", 0x000F, 0x000F, 0x000F},
        {"start and back stay out", 0x0030, 0, 0},
        {"stick presses", 0x00C0, 0x0C00, 0},
        {"shoulders", 0x0300, 0x0300, 0},
        {"A B X Y", 0xF000, 0x00F0, 0x00F0},
        {"A and up", 0x1001, 0x0011, 0x0011},
        {"guide and beyond", 0x10000, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ButtonLayout::JoystickWordFromPad(c.pad), c.joystick);
        EXPECT_EQ(ButtonLayout::TypingWordFromPad(c.pad), c.typing);
    }
}

}  // namespace
