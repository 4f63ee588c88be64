/*
 * Computes products, differences and lengths of 3-vectors; the static forms write through dst,
 * which must not be null.
 */
#include "engine/base/Vec3.h"

#include <cmath>

#include "engine/base/Vec2.h"

namespace engine2d {

// This vector is both operand and destination, which the temporaries in the static form allow.
void Vec3::cross(const Vec3& q) { cross(*this, q, this); }

void Vec3::cross(const Vec3& p, const Vec3& q, Vec3* dst)
{
    // Through temporaries: dst may be p or q.
    const float x = p.y * q.z - p.z * q.y;
    const float y = p.z * q.x - p.x * q.z;
    const float z = p.x * q.y - p.y * q.x;
    dst->set(x, y, z);
}

// The differences are computed before set runs, so dst may be p or q.
void Vec3::subtract(const Vec3& p, const Vec3& q, Vec3* dst) { dst->set(p.x - q.x, p.y - q.y, p.z - q.z); }

float Vec3::length() const { return std::sqrt(x * x + y * y + z * z); }

void Vec3::normalize()
{
    const float n = x * x + y * y + z * z;
    if (n == 1.0f)
        return;
    const float len = std::sqrt(n);
    if (len < kMathTolerance)
        return;
    const float inverse = 1.0f / len;
    x *= inverse;
    y *= inverse;
    z *= inverse;
}

}  // namespace engine2d
