#pragma once
// The arithmetic of the scroll view and its bars on plain values: bounds,
// drag samples and fling velocity, the automatic scroll's progress, the bar's
// length and place. Every division here is guarded: an empty view, a
// zero-length scroll or an unknown screen density gives a finite answer.
#include <cstdint>
#include <deque>

#include "engine/base/Vec2.h"
#include "engine/ui/LayoutPlacement.h"

namespace engine2d {
namespace ui {

// How far the inner container (edges `inner`, moved by `move`) would have to
// go back to sit inside `bounds`: positive x when it is too far left, negative
// when too far right; positive y when too low, negative when too high.
Vec2 outOfBoundaryAmount(const Edges& bounds, const Edges& inner, const Vec2& move);

// A vector within 0.0001 of zero on both axes counts as no move.
bool isNearlyZero(const Vec2& v);

// The last drag steps of a touch, for the fling velocity on release.
class TouchMoveSamples {
public:
    static constexpr size_t kMaxSamples = 5;

    void clear();
    void add(const Vec2& move, float seconds);
    // Zero when the samples span no time or at least `threshold` seconds
    // (a slow drag gives no fling).
    Vec2 velocity(float threshold) const;
    size_t size() const { return m_moves.size(); }

private:
    std::deque<Vec2> m_moves;
    std::deque<float> m_seconds;
};

// The fraction of an automatic scroll done after `accumulated` of `total`
// seconds, eased when `attenuate`. A scroll of no length is done at once.
float autoScrollProgress(float accumulated, float total, bool attenuate);

// The fling after a release with `velocity` (points per second).
struct InertiaScroll {
    Vec2 move;
    float seconds = 0.0f;
};
InertiaScroll inertiaScrollFor(const Vec2& velocity);

// One scroll bar along one axis: `inner` the container's extent, `view` the
// view's, `outOfBoundary` the container's overshoot on that axis, `position`
// how far it has scrolled (minus the container's coordinate).
struct ScrollBarPlacement {
    float length = 0.0f;
    float coordinate = 0.0f;  // of the bar's start along the axis
};
ScrollBarPlacement scrollBarPlacement(float inner, float view, float outOfBoundary, float position,
                                      float marginForLength);

// Inches covered by a drag of `delta` points in a view drawn at `scale`, on a
// screen of `dpi` dots per inch (a screen that reports none counts as 96).
float dragDistanceInches(const Vec2& delta, float scale, int dpi);

}  // namespace ui
}  // namespace engine2d
