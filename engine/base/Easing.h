#pragma once
// Easing curves of the actions and the scroll view, for t from 0 to 1.
namespace engine2d {
namespace Easing {

// Four parabolic bounces with boundaries at 4/11, 8/11 and 10/11.
float bounceTime(float t);
float bounceIn(float t);
float bounceOut(float t);
float quinticOut(float t);

}  // namespace Easing
}  // namespace engine2d
