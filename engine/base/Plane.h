#pragma once
// A plane given by its normal and its distance from the origin.
#include "engine/base/Vec3.h"

namespace engine2d {

class Plane {
public:
    Vec3 normal{0.0f, 0.0f, 1.0f};
    float distance = 0.0f;

    constexpr Plane() = default;
    constexpr Plane(const Vec3& n, float d) : normal(n), distance(d) {}
};

}  // namespace engine2d
