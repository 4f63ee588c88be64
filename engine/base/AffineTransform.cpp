/*
 * Composes and inverts 2D affine transforms and finds the bounding box of a transformed rectangle.
 * Both rectangle functions share one path: ApplyToCorners moves the four corners with the Apply
 * overload for the transform's type, and BoundsOf encloses the results. Nothing here keeps state.
 */
#include "engine/base/AffineTransform.h"

#include <algorithm>

namespace engine2d {

// Initialised from constants, so it is ready before any dynamic initialiser in another source file
// runs.
const AffineTransform AffineTransform::IDENTITY{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};

AffineTransform AffineTransformConcat(const AffineTransform& t1, const AffineTransform& t2)
{
    // Order matters because t2 also acts on t1's translation: moving by 3 and then scaling by 2
    // gives tx = 6, the reverse order gives 3.
    return AffineTransform{t1.a * t2.a + t1.b * t2.c,          t1.a * t2.b + t1.b * t2.d,
                           t1.c * t2.a + t1.d * t2.c,          t1.c * t2.b + t1.d * t2.d,
                           t1.tx * t2.a + t1.ty * t2.c + t2.tx, t1.tx * t2.b + t1.ty * t2.d + t2.ty};
}

AffineTransform AffineTransformInvert(const AffineTransform& t)
{
    const float determinant = t.a * t.d - t.b * t.c;
    // No inverse exists; dividing would fill the result with infinities and NaNs.
    if (determinant == 0.0f)
        return t;
    const float k = 1.0f / determinant;
    // Scale 2 with tx 6 has determinant 4 and inverts to scale 0.5 with tx -3: x = 1 goes to 8 and
    // back to 1.
    return AffineTransform{t.d * k, -t.b * k, -t.c * k, t.a * k, (t.c * t.ty - t.d * t.tx) * k,
                           (t.b * t.tx - t.a * t.ty) * k};
}

namespace {

Rect BoundsOf(const Vec2 (&corners)[4])
{
    // Starts from a real corner, not from 0, so a box away from the origin is not stretched to
    // include it.
    float minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
    for (const Vec2& corner : corners) {
        minX = std::min(minX, corner.x);
        maxX = std::max(maxX, corner.x);
        minY = std::min(minY, corner.y);
        maxY = std::max(maxY, corner.y);
    }
    return Rect(minX, minY, maxX - minX, maxY - minY);
}

Vec2 Apply(const Vec2& point, const AffineTransform& t)
{
    return Vec2(t.a * point.x + t.c * point.y + t.tx, t.b * point.x + t.d * point.y + t.ty);
}

Vec2 Apply(const Vec2& point, const Mat4& transform)
{
    Vec3 moved;
    transform.transformPoint(Vec3(point.x, point.y, 0.0f), &moved);
    return Vec2(moved.x, moved.y);
}

template <typename Transform>
Rect ApplyToCorners(const Rect& rect, const Transform& t)
{
    // All four are needed, since rotation can make any corner the extreme one. A 2 x 1 rectangle
    // at the origin, turned by a quarter (b = 1, c = -1, a = d = 0), gets the bounds -1, 0, 1, 2.
    const Vec2 corners[4] = {
        Apply(Vec2(rect.getMinX(), rect.getMinY()), t),
        Apply(Vec2(rect.getMaxX(), rect.getMinY()), t),
        Apply(Vec2(rect.getMinX(), rect.getMaxY()), t),
        Apply(Vec2(rect.getMaxX(), rect.getMaxY()), t),
    };
    return BoundsOf(corners);
}

}  // namespace

Rect RectApplyAffineTransform(const Rect& rect, const AffineTransform& t) { return ApplyToCorners(rect, t); }

Rect transformRectBounds(const Rect& rect, const Mat4& transform) { return ApplyToCorners(rect, transform); }

}  // namespace engine2d
