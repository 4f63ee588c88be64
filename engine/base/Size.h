/*
 * Pairs a width with a height in a plain value type that owns nothing. The arithmetic builds new
 * sizes from the components and leaves the operands alone, while the setters and normalize change
 * the object in place. Negative values are accepted.
 */
#pragma once
// A width and height: the same layout and operations as Vec2.
#include "engine/base/Vec2.h"

namespace engine2d {

class Size {
public:
    float width = 0.0f;
    float height = 0.0f;

    constexpr Size() = default;
    constexpr Size(float w, float h) : width(w), height(h) {}
    // Conversion is explicit both ways, so a position does not silently pass as a size.
    constexpr explicit Size(const Vec2& point) : width(point.x), height(point.y) {}
    constexpr explicit operator Vec2() const { return Vec2(width, height); }

    void setSize(float w, float h)
    {
        width = w;
        height = h;
    }
    void set(float w, float h) { setSize(w, h); }

    Size operator+(const Size& other) const { return Size(width + other.width, height + other.height); }
    Size operator-(const Size& other) const { return Size(width - other.width, height - other.height); }
    Size operator*(float scale) const { return Size(width * scale, height * scale); }
    Size operator/(float divisor) const { return Size(width / divisor, height / divisor); }

    bool equals(const Size& other) const;
    float length() const;
    void normalize();

    static const Size ZERO;
};

}  // namespace engine2d
