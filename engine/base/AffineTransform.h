#pragma once
// A 2D affine transform: x' = a x + c y + tx, y' = b x + d y + ty.
#include "engine/base/Mat4.h"
#include "engine/base/Rect.h"

namespace engine2d {

struct AffineTransform {
    float a = 1.0f;
    float b = 0.0f;
    float c = 0.0f;
    float d = 1.0f;
    float tx = 0.0f;
    float ty = 0.0f;

    static const AffineTransform IDENTITY;
};

constexpr AffineTransform AffineTransformMake(float a, float b, float c, float d, float tx, float ty)
{
    return AffineTransform{a, b, c, d, tx, ty};
}

// t1 followed by t2.
AffineTransform AffineTransformConcat(const AffineTransform& t1, const AffineTransform& t2);
// A singular transform (zero determinant) has no inverse and comes back unchanged.
AffineTransform AffineTransformInvert(const AffineTransform& t);
// The axis-aligned bounds of the transformed rectangle.
Rect RectApplyAffineTransform(const Rect& rect, const AffineTransform& t);
// The same with a matrix: the corners at z = 0 are transformed as points.
Rect transformRectBounds(const Rect& rect, const Mat4& transform);

}  // namespace engine2d
