#pragma once
// An axis-aligned rectangle; the origin is its lower-left corner.
#include "engine/base/Size.h"
#include "engine/base/Vec2.h"

namespace engine2d {

class Rect {
public:
    Vec2 origin;
    Size size;

    constexpr Rect() = default;
    constexpr Rect(float x, float y, float width, float height) : origin(x, y), size(width, height) {}
    constexpr Rect(const Vec2& o, const Size& s) : origin(o), size(s) {}

    void setRect(float x, float y, float width, float height);

    float getMinX() const { return origin.x; }
    float getMaxX() const { return origin.x + size.width; }
    float getMinY() const { return origin.y; }
    float getMaxY() const { return origin.y + size.height; }

    bool equals(const Rect& other) const;
    // All four edges count as inside.
    bool containsPoint(const Vec2& point) const;
    // Touching edges intersect.
    bool intersectsRect(const Rect& other) const;
    // Grows this rectangle to the smallest one holding both.
    void merge(const Rect& other);

    static const Rect ZERO;
};

}  // namespace engine2d
