#include "engine/base/Color.h"

#include <cmath>

namespace engine2d {

const Color3B Color3B::WHITE(255, 255, 255);
const Color3B Color3B::BLACK(0, 0, 0);

namespace {

// The integer part of c x 255 in 8 bits. Values past the int range (and NaN)
// are not defined for the conversion, so they are cut to 0 first.
uint8_t ToByte(float c)
{
    const float scaled = c * 255.0f;
    if (!(std::fabs(scaled) < 2147483520.0f))
        return 0;
    return static_cast<uint8_t>(static_cast<uint32_t>(static_cast<int32_t>(scaled)));
}

}  // namespace

Color3B::Color3B(const Color4B& color) : r(color.r), g(color.g), b(color.b) {}

Color4B::Color4B(const Color4F& color) : r(ToByte(color.r)), g(ToByte(color.g)), b(ToByte(color.b)), a(ToByte(color.a))
{
}

bool Color4B::operator==(const Color4F& other) const { return *this == Color4B(other); }

Color4F::Color4F(const Color3B& color, float aa)
    : r(color.r / 255.0f), g(color.g / 255.0f), b(color.b / 255.0f), a(aa)
{
}

Color4F::Color4F(const Color4B& color)
    : r(color.r / 255.0f), g(color.g / 255.0f), b(color.b / 255.0f), a(color.a / 255.0f)
{
}

bool Color4F::operator==(const Color4B& other) const { return *this == Color4F(other); }

}  // namespace engine2d
