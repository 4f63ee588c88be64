#pragma once
// The server's control styles (InputSetup) grouped by what they turn on, and
// the bit layouts that carry a gamepad's buttons into the game's words. One
// place for the sets the mapper, the pointer tracking and the queries share.
#include <cstdint>

namespace QuorvellaConnection::ControlStyles {

// The map lists the joystick codes itself: the pointer and the sticks follow
// its forceanalogue setting.
constexpr bool ListsJoystick(int style)
{
    return style == 1 || style == 2 || style == 8 || style == 9 || style == 11;
}
// Styles that show the map's virtual joysticks.
constexpr bool HasVirtualJoysticks(int style)
{
    return ListsJoystick(style) || style == 6;
}
// A pointer is followed as a track (mouse-like movement).
constexpr bool TracksPointer(int style)
{
    return style == 3 || style == 4 || style == 6 || style == 10 || style == 11;
}
// The pointer drives the analogue stick / the d-pad switches.
constexpr bool PointerIsAnalogue(int style, bool forceAnalogue)
{
    return style == 5 || style == 6 || (ListsJoystick(style) && forceAnalogue);
}
constexpr bool PointerIsDigital(int style, bool forceAnalogue)
{
    return style == 6 || (ListsJoystick(style) && !forceAnalogue);
}
// The controller's sticks go out as analogue axes / as direction switches.
constexpr bool SticksAreAnalogue(int style, bool forceAnalogue)
{
    return style == 4 || style == 5 || style == 6 || (ListsJoystick(style) && forceAnalogue);
}
constexpr bool SticksAreDigital(int style, bool forceAnalogue)
{
    return PointerIsDigital(style, forceAnalogue);
}
// The sticks move a tracked position instead of switching directions.
constexpr bool SticksAreTracked(int style)
{
    return style == 10 || style == 11;
}

}  // namespace QuorvellaConnection::ControlStyles

namespace QuorvellaConnection::ButtonLayout {

// Gamepad layout (ControllerState): d-pad 0xF, START 0x10, BACK 0x20, stick
// presses 0x40/0x80, shoulders 0x100/0x200, A/B/X/Y 0x1000-0x8000.
inline constexpr uint32_t kPadDirections = 0x000F;
inline constexpr uint32_t kPadKeptInPlace = 0x030F;    // d-pad and shoulders
inline constexpr uint32_t kPadStickPresses = 0x00C0;
inline constexpr uint32_t kPadFaceButtons = 0xF000;

// Joystick word 1 of a player (PlayerInputState): d-pad and shoulders where
// the pad has them, A/B/X/Y at 0x10-0x80, the stick presses at 0x400/0x800.
constexpr uint32_t JoystickWordFromPad(uint32_t pad)
{
    return ((pad & kPadFaceButtons) >> 8) | ((pad & kPadStickPresses) << 4) | (pad & kPadKeptInPlace);
}
// Typing mode's word: A/B/X/Y at 0x10-0x80 and the d-pad, nothing else.
constexpr uint32_t TypingWordFromPad(uint32_t pad)
{
    return ((pad & kPadFaceButtons) >> 8) | (pad & kPadDirections);
}

}  // namespace QuorvellaConnection::ButtonLayout
