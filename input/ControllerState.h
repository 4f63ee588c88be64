#pragma once
// The merged state of one controller, the reading handed to the input path and
// the controller ids shared by the controller sources and their listener.
#include <array>
#include <cstdint>

#include "input/StrongIntTypedef.h"

struct GamepadIndexStrongIntTypedef {};
// -1 is the remote (TV remote or injected input), 0-3 are gamepads 1-4.
using GamepadIndex = StrongIntTypedef<GamepadIndexStrongIntTypedef, int, -1>;

// Every per-controller loop runs over these ids, in this order.
inline constexpr std::array<int, 5> kControllerIds = {-1, 0, 1, 2, 3};

// 16 bits, bit n for INPUT_FORM n: a gamepad reports 0x0008, a remote 0x0010.
using InputFormSet = uint16_t;
inline constexpr InputFormSet kInputFormsGamepad = 0x0008;
inline constexpr InputFormSet kInputFormsTvRemote = 0x0010;

struct ControllerState {
    uint32_t buttons = 0;       // one bit per button (the XInput layout)
    uint8_t leftTrigger = 0;    // 0-255
    uint8_t rightTrigger = 0;
    int16_t leftX = 0;          // positive is right and up
    int16_t leftY = 0;
    int16_t rightX = 0;
    int16_t rightY = 0;

    // Buttons OR-ed; each trigger keeps the larger value; each axis the value
    // of larger magnitude, the other's when the magnitudes are equal.
    void Merge(const ControllerState& other);
    void Clear() { *this = ControllerState(); }
    bool IsZero() const { return *this == ControllerState(); }
    bool operator==(const ControllerState&) const = default;
};

struct ControllerReading {
    uint32_t changeCount = 0;
    ControllerState state;

    bool IsZero() const { return changeCount == 0 && state.IsZero(); }
    bool operator==(const ControllerReading&) const = default;
};

// Splits an axis of -1..1 into its two digital halves (taken before the flip)
// and its s16 value (after the flip): negative = x < -0.5, positive = x > 0.5.
void SplitAxisValue(float x, bool& negative, bool& positive, int16_t& value, bool flip);
