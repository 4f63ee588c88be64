#include "engine/base/Quaternion.h"

#include <cmath>

namespace engine2d {

const Quaternion Quaternion::IDENTITY(0.0f, 0.0f, 0.0f, 1.0f);

void Quaternion::normalize()
{
    const float n = x * x + y * y + z * z + w * w;
    if (n == 1.0f)
        return;
    const float len = std::sqrt(n);
    // A coarser cut-off than the vectors': a quaternion this short carries no rotation.
    if (len < 1e-6f)
        return;
    const float inverse = 1.0f / len;
    x *= inverse;
    y *= inverse;
    z *= inverse;
    w *= inverse;
}

}  // namespace engine2d
