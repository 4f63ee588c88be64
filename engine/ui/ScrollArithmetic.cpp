#include "engine/ui/ScrollArithmetic.h"

#include <algorithm>
#include <cmath>

#include "engine/base/Easing.h"

namespace engine2d {
namespace ui {

namespace {
// The fling keeps this share of the release velocity as its total move.
constexpr float kInertiaMoveFactor = 0.7f;
// Bars shrink by this much per point of overshoot, so an overscrolled view
// shows a visibly shorter bar.
constexpr float kOvershootBarFactor = 20.0f;
// The usual desktop density, for a screen that reports none.
constexpr int kFallbackDpi = 96;
}  // namespace

Vec2 outOfBoundaryAmount(const Edges& bounds, const Edges& inner, const Vec2& move)
{
    Vec2 out;
    if (inner.left + move.x > bounds.left) {
        out.x = bounds.left - (inner.left + move.x);
    } else if (inner.right + move.x < bounds.right) {
        out.x = bounds.right - (inner.right + move.x);
    }
    if (inner.top + move.y < bounds.top) {
        out.y = bounds.top - (inner.top + move.y);
    } else if (inner.bottom + move.y > bounds.bottom) {
        out.y = bounds.bottom - (inner.bottom + move.y);
    }
    return out;
}

bool isNearlyZero(const Vec2& v)
{
    constexpr float kTolerance = 0.0001f;
    return std::fabs(v.x) <= kTolerance && std::fabs(v.y) <= kTolerance;
}

void TouchMoveSamples::clear()
{
    m_moves.clear();
    m_seconds.clear();
}

void TouchMoveSamples::add(const Vec2& move, float seconds)
{
    while (m_moves.size() >= kMaxSamples) {
        m_moves.pop_front();
        m_seconds.pop_front();
    }
    m_moves.push_back(move);
    m_seconds.push_back(seconds);
}

Vec2 TouchMoveSamples::velocity(float threshold) const
{
    float total = 0.0f;
    Vec2 sum;
    for (size_t i = 0; i < m_moves.size(); ++i) {
        total += m_seconds[i];
        sum += m_moves[i];
    }
    if (total <= 0.0f || total >= threshold) {
        return Vec2::ZERO;
    }
    return sum / total;
}

float autoScrollProgress(float accumulated, float total, bool attenuate)
{
    // A zero-length scroll (or a frame of no time on one) would divide 0 by 0.
    float p = total > 0.0f ? std::min(1.0f, accumulated / total) : 1.0f;
    if (!(p >= 0.0f)) {
        p = 0.0f;
    }
    return attenuate ? Easing::quinticOut(p) : p;
}

InertiaScroll inertiaScrollFor(const Vec2& velocity)
{
    InertiaScroll s;
    s.move = velocity * kInertiaMoveFactor;
    s.seconds = std::sqrt(std::sqrt(velocity.length() / 5.0f));
    return s;
}

ScrollBarPlacement scrollBarPlacement(float inner, float view, float outOfBoundary, float position,
                                      float marginForLength)
{
    ScrollBarPlacement p;
    const float overshoot = std::fabs(outOfBoundary);
    const float lengthDivisor = inner + overshoot * kOvershootBarFactor;
    // An empty view has no content to measure the bar against.
    p.length = lengthDivisor > 0.0f ? std::fabs(view - 2.0f * marginForLength) * view / lengthDivisor : 0.0f;
    const float ratioDivisor = inner - view + overshoot;
    const float ratio = ratioDivisor != 0.0f ? std::clamp(position / ratioDivisor, 0.0f, 1.0f) : 0.0f;
    p.coordinate = (view - p.length - 2.0f * marginForLength) * ratio + marginForLength;
    return p;
}

float dragDistanceInches(const Vec2& delta, float scale, int dpi)
{
    const float density = static_cast<float>(dpi > 0 ? dpi : kFallbackDpi);
    return Vec2(delta.x * scale / density, delta.y * scale / density).length();
}

}  // namespace ui
}  // namespace engine2d
