/*
 * Holds the comparison, length and normalizing code of both Vec2 and Size, built on two shared
 * helpers, along with their zero constants.
 */
#include "engine/base/Vec2.h"

#include <cmath>

#include "engine/base/Size.h"

namespace engine2d {

const Vec2 Vec2::ZERO(0.0f, 0.0f);
const Size Size::ZERO(0.0f, 0.0f);

namespace {

// The tolerance is absolute and does not grow with the operands. A NaN compares unequal, even to
// itself.
bool NearlyEqual(float a, float b) { return std::fabs(a - b) < kGeometryEpsilon; }

// Shared by Vec2 and Size, which are the same two floats.
void Normalize2(float& x, float& y)
{
    const float n = x * x + y * y;
    if (n == 1.0f)
        return;
    // Example: (3, 4) gives n = 25 and length 5, hence about (0.6, 0.8). The test below prevents
    // division by zero.
    const float length = std::sqrt(n);
    if (length < kMathTolerance)
        return;
    const float inverse = 1.0f / length;
    x *= inverse;
    y *= inverse;
}

}  // namespace

bool Vec2::equals(const Vec2& other) const { return NearlyEqual(x, other.x) && NearlyEqual(y, other.y); }
float Vec2::length() const { return std::sqrt(x * x + y * y); }
void Vec2::normalize() { Normalize2(x, y); }

bool Size::equals(const Size& other) const
{
    return NearlyEqual(width, other.width) && NearlyEqual(height, other.height);
}
float Size::length() const { return std::sqrt(width * width + height * height); }
void Size::normalize() { Normalize2(width, height); }

}  // namespace engine2d
