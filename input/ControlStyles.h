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

namespace QuorvellaConnection::ControlStyles {

// The three classes the controller mapping works by: analogue sticks (Ajoy),
// a digital joystick (Djoy) and sticks that move a tracked pointer (JoyTrack).
struct StyleClasses {
    bool analogue = false;
    bool digital = false;
    bool tracked = false;
};
constexpr StyleClasses Classify(int style, bool forceAnalogue)
{
    return {SticksAreAnalogue(style, forceAnalogue), SticksAreDigital(style, forceAnalogue), SticksAreTracked(style)};
}
// Style 0 has no mouse: the mapping never transmits mouse axes for it.
constexpr bool HasMouse(int style) { return style != 0; }

}  // namespace QuorvellaConnection::ControlStyles

namespace QuorvellaConnection::ButtonLayout {

// Direction bits, the same in the gamepad's d-pad and in a joystick word.
inline constexpr uint32_t kUp = 0x1;
inline constexpr uint32_t kDown = 0x2;
inline constexpr uint32_t kLeft = 0x4;
inline constexpr uint32_t kRight = 0x8;
inline constexpr uint32_t kVertical = kUp | kDown;
inline constexpr uint32_t kHorizontal = kLeft | kRight;
inline constexpr uint32_t kDirections = kVertical | kHorizontal;
constexpr uint32_t DirectionBits(bool up, bool down, bool left, bool right)
{
    return (up ? kUp : 0u) | (down ? kDown : 0u) | (left ? kLeft : 0u) | (right ? kRight : 0u);
}
// Without diagonals a horizontal direction wins over a vertical one.
constexpr uint32_t WithoutDiagonals(uint32_t word)
{
    return (word & kHorizontal) ? (word & ~kVertical) : word;
}

// Gamepad layout (ControllerState): d-pad 0xF, START 0x10, BACK 0x20, stick
// presses 0x40/0x80, shoulders 0x100/0x200, A/B/X/Y 0x1000-0x8000.
inline constexpr uint32_t kPadDirections = kDirections;
inline constexpr uint32_t kPadStart = 0x0010;
inline constexpr uint32_t kPadBack = 0x0020;
inline constexpr uint32_t kPadLeftStickPress = 0x0040;
inline constexpr uint32_t kPadRightStickPress = 0x0080;
inline constexpr uint32_t kPadLeftShoulder = 0x0100;
inline constexpr uint32_t kPadRightShoulder = 0x0200;
inline constexpr uint32_t kPadA = 0x1000;
inline constexpr uint32_t kPadB = 0x2000;
inline constexpr uint32_t kPadX = 0x4000;
inline constexpr uint32_t kPadY = 0x8000;
inline constexpr uint32_t kPadKeptInPlace = kPadDirections | kPadLeftShoulder | kPadRightShoulder;
inline constexpr uint32_t kPadStickPresses = kPadLeftStickPress | kPadRightStickPress;
inline constexpr uint32_t kPadFaceButtons = kPadA | kPadB | kPadX | kPadY;

// Joystick words of a player (PlayerInputState): the directions, then button
// n+1 at 0x10 << n. Word 1 takes A/B/X/Y as buttons 1-4, the shoulders (or
// the triggers) as buttons 5 and 6, the stick presses as buttons 7 and 8.
inline constexpr uint32_t kWordButton1 = 0x010;
constexpr uint32_t WordButton(uint32_t n) { return n < 28 ? (kWordButton1 << n) : 0u; }  // button n+1
inline constexpr uint32_t kWordLeftTrigger = WordButton(4);   // button 5, where the left shoulder goes
inline constexpr uint32_t kWordRightTrigger = WordButton(5);  // button 6
// A joystick switch signal names buttons 1-8 only.
inline constexpr uint32_t kWordSwitchButtons = 8;
// The tracked mouse takes buttons 1 and 2; a pointer's three buttons go to buttons 1-3.
inline constexpr uint32_t kWordTrackedButtonsShift = 4;
inline constexpr uint32_t kWordTrackedButtonsMask = 0x3;
inline constexpr uint32_t kPointerButtonsMask = 0x7;
inline constexpr uint32_t kWordPointerButtons = kPointerButtonsMask << kWordTrackedButtonsShift;

constexpr uint32_t JoystickWordFromPad(uint32_t pad)
{
    return ((pad & kPadFaceButtons) >> 8) | ((pad & kPadStickPresses) << 4) | (pad & kPadKeptInPlace);
}
// Typing mode's word: A/B/X/Y at 0x10-0x80 and the d-pad, nothing else.
constexpr uint32_t TypingWordFromPad(uint32_t pad)
{
    return ((pad & kPadFaceButtons) >> 8) | (pad & kPadDirections);
}

// The front end's on-screen buttons 1-8 (A, B, X, Y, the shoulders, the stick
// presses) and its two triggers.
inline constexpr int kOnScreenFirstButton = 1;
inline constexpr int kOnScreenLastButton = 8;
inline constexpr int kOnScreenLeftTrigger = 17;
inline constexpr int kOnScreenRightTrigger = 18;
constexpr uint32_t OnScreenButtonBits(int code)
{
    constexpr uint32_t kBits[kOnScreenLastButton + 1] = {
        0, kPadA, kPadB, kPadX, kPadY, kPadLeftShoulder, kPadRightShoulder, kPadLeftStickPress, kPadRightStickPress};
    return code >= kOnScreenFirstButton && code <= kOnScreenLastButton ? kBits[code] : 0u;
}

}  // namespace QuorvellaConnection::ButtonLayout
