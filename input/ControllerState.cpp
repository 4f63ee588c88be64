/*
 * Merges controller states field by field and converts float axes to digital halves and 16-bit
 * values.
 */
#include "input/ControllerState.h"

#include <cstdlib>

namespace {

int16_t LargerMagnitude(int16_t mine, int16_t other)
{
    // int arithmetic: the magnitude of -32768 does not fit an s16.
    return std::abs(static_cast<int>(mine)) > std::abs(static_cast<int>(other)) ? mine : other;
}

}  // namespace

void ControllerState::Merge(const ControllerState& other)
{
    buttons |= other.buttons;
    if (other.leftTrigger > leftTrigger)
        leftTrigger = other.leftTrigger;
    if (other.rightTrigger > rightTrigger)
        rightTrigger = other.rightTrigger;
    leftX = LargerMagnitude(leftX, other.leftX);
    leftY = LargerMagnitude(leftY, other.leftY);
    rightX = LargerMagnitude(rightX, other.rightX);
    rightY = LargerMagnitude(rightY, other.rightY);
}

void SplitAxisValue(float x, bool& negative, bool& positive, int16_t& value, bool flip)
{
    // With x 0.75 and flip, positive is set yet value becomes -24575; exactly 0.5 sets neither
    // half.
    negative = x < -0.5f;
    positive = x > 0.5f;
    if (flip)
        x = -x;
    // The ends are handled apart because scaling -1 by 32767 would never reach -32768, and inputs
    // beyond the range would not fit.
    if (x <= -1.0f)
        value = -32768;
    else if (x >= 1.0f)
        value = 32767;
    else if (x != x)
        value = 0;  // NaN: no deflection rather than an undefined conversion
    else
        value = static_cast<int16_t>(x * 32767.0f);
}
