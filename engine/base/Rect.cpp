/*
 * Edge-based rectangle tests and union, which assume that width and height are not negative.
 */
#include "engine/base/Rect.h"

#include <algorithm>

namespace engine2d {

const Rect Rect::ZERO(0.0f, 0.0f, 0.0f, 0.0f);

void Rect::setRect(float x, float y, float width, float height)
{
    origin.set(x, y);
    size.setSize(width, height);
}

bool Rect::equals(const Rect& other) const { return origin.equals(other.origin) && size.equals(other.size); }

bool Rect::containsPoint(const Vec2& point) const
{
    return point.x >= getMinX() && point.x <= getMaxX() && point.y >= getMinY() && point.y <= getMaxY();
}

// Looks for a gap on either axis; without one the rectangles meet.
bool Rect::intersectsRect(const Rect& other) const
{
    return !(other.getMinX() > getMaxX() || getMinX() > other.getMaxX() || other.getMinY() > getMaxY() ||
             getMinY() > other.getMaxY());
}

// Merging (0, 0, 10, 10) with (20, 5, 10, 10) gives (0, 0, 30, 15). An empty rectangle still
// counts by its origin.
void Rect::merge(const Rect& other)
{
    const float minX = std::min(getMinX(), other.getMinX());
    const float minY = std::min(getMinY(), other.getMinY());
    const float maxX = std::max(getMaxX(), other.getMaxX());
    const float maxY = std::max(getMaxY(), other.getMaxY());
    setRect(minX, minY, maxX - minX, maxY - minY);
}

}  // namespace engine2d
