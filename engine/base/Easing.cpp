#include "engine/base/Easing.h"

namespace engine2d {
namespace Easing {

float bounceTime(float t)
{
    // The boundaries and centres as single-precision values of 4/11, 8/11,
    // 10/11 and 6/11, 9/11, 21/22; comparisons are strict.
    if (t < 0.36363637f)
        return static_cast<float>(7.5625 * static_cast<double>(t) * static_cast<double>(t));
    if (t < 0.72727275f) {
        t -= 0.54545456f;
        return 7.5625f * t * t + 0.75f;
    }
    if (t < 0.90909094f) {
        t -= 0.8181818f;
        return 7.5625f * t * t + 0.9375f;
    }
    t -= 0.95454544f;
    return 7.5625f * t * t + 0.984375f;
}

float bounceIn(float t) { return 1.0f - bounceTime(1.0f - t); }

float bounceOut(float t) { return bounceTime(t); }

float quinticOut(float t)
{
    t -= 1.0f;
    return t * t * t * t * t + 1.0f;
}

}  // namespace Easing
}  // namespace engine2d
