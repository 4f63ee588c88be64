/*
 * Checks the scroll maths as plain functions, with no scene, widget or clock. Most tests walk a
 * table of named rows, pass each row's inputs to one function and compare the result with a value
 * worked out by hand; the row's name goes into the failure message. The rows lean on edges:
 * nothing to measure, zero time, positions past either end, and screens without a usable density.
 * No state passes between tests, so a row can be added or moved freely.
 */
#include "engine/ui/ScrollArithmetic.h"

#include <gtest/gtest.h>

#include <cmath>

using engine2d::Vec2;
using engine2d::ui::autoScrollProgress;
using engine2d::ui::dragDistanceInches;
using engine2d::ui::Edges;
using engine2d::ui::inertiaScrollFor;
using engine2d::ui::isNearlyZero;
using engine2d::ui::outOfBoundaryAmount;
using engine2d::ui::scrollBarPlacement;
using engine2d::ui::TouchMoveSamples;

namespace {

// Takes the horizontal pair first, then bottom before top, with y growing upward: edges(0, 200,
// -200, 100) is 200 wide and 300 tall, its top level with the view's.
Edges edges(float left, float right, float bottom, float top)
{
    Edges e;
    e.left = left;
    e.right = right;
    e.bottom = bottom;
    e.top = top;
    return e;
}

// The result is the correction that brings the container back, so its sign opposes the overshoot:
// a left edge at 10 gives -10. The extra move is added before measuring, so that edge moved by -10
// gives 0.
TEST(ScrollArithmeticTest, OutOfBoundaryAmount)
{
    // A 100 x 100 view over a 200 x 300 container.
    const Edges view = edges(0, 100, 0, 100);
    struct Case {
        const char* name;
        Edges inner;
        Vec2 move;
        Vec2 expected;
    };
    const Case kCases[] = {
        {"at rest at the top", edges(0, 200, -200, 100), {0, 0}, {0, 0}},
        {"pulled right past the left edge", edges(10, 210, -200, 100), {0, 0}, {-10, 0}},
        {"pushed left past the right edge", edges(-110, 90, -200, 100), {0, 0}, {10, 0}},
        {"pulled down past the top", edges(0, 200, -220, 80), {0, 0}, {0, 20}},
        {"pushed up past the bottom", edges(0, 200, 5, 305), {0, 0}, {0, -5}},
        {"the extra move counts", edges(0, 200, -200, 100), {7, -3}, {-7, 3}},
        {"the extra move can bring it back", edges(10, 210, -200, 100), {-10, 0}, {0, 0}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Vec2 out = outOfBoundaryAmount(view, c.inner, c.move);
        EXPECT_FLOAT_EQ(c.expected.x, out.x);
        EXPECT_FLOAT_EQ(c.expected.y, out.y);
    }
}

TEST(ScrollArithmeticTest, NearlyZeroTolerance)
{
    // The tolerance applies to the magnitude on each axis; one axis beyond it is enough to fail.
    EXPECT_TRUE(isNearlyZero(Vec2(0.0001f, -0.0001f)));
    EXPECT_FALSE(isNearlyZero(Vec2(0.0002f, 0)));
    EXPECT_FALSE(isNearlyZero(Vec2(0, -0.0002f)));
}

TEST(ScrollArithmeticTest, FlingVelocityFromTheLastSamples)
{
    struct Case {
        const char* name;
        int samples;
        float secondsEach;
        Vec2 expected;
    };
    // Each sample moves (0, 10).
    const Case kCases[] = {
        {"no samples", 0, 0.0f, {0, 0}},
        {"samples of no time", 3, 0.0f, {0, 0}},
        {"a quick flick", 2, 0.05f, {0, 200}},
        {"only the last five count", 9, 0.05f, {0, 200}},
        {"just under the threshold", 5, 0.09f, {0, 50 / 0.45f}},
        {"spanning exactly the threshold", 4, 0.125f, {0, 0}},
        {"slower than the threshold", 2, 0.3f, {0, 0}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TouchMoveSamples samples;
        for (int i = 0; i < c.samples; ++i) {
            samples.add(Vec2(0, 10), c.secondsEach);
        }
        // Nine samples of 0.05 s give 200 with or without the cap (90 / 0.45 or 50 / 0.25), so
        // this check is what holds the limit on stored samples.
        EXPECT_LE(samples.size(), TouchMoveSamples::kMaxSamples);
        const Vec2 v = samples.velocity(0.5f);
        EXPECT_NEAR(c.expected.x, v.x, 1e-2f);
        EXPECT_NEAR(c.expected.y, v.y, 1e-2f);
    }
}

TEST(ScrollArithmeticTest, AutoScrollProgress)
{
    struct Case {
        const char* name;
        float accumulated;
        float total;
        bool attenuate;
        float expected;
    };
    // Easing is 1 - (1 - t)^5, so halfway gives 1 - 0.03125. A zero total counts as finished, even
    // where the plain ratio would be 0 / 0.
    const Case kCases[] = {
        {"start", 0.0f, 1.0f, false, 0.0f},
        {"halfway, linear", 0.5f, 1.0f, false, 0.5f},
        {"halfway, eased", 0.5f, 1.0f, true, 1.0f - 0.03125f},
        {"past the end", 3.0f, 1.0f, true, 1.0f},
        {"zero total on a frame of no time", 0.0f, 0.0f, true, 1.0f},
        {"zero total, linear", 0.0f, 0.0f, false, 1.0f},
        {"zero total after time passed", 0.2f, 0.0f, false, 1.0f},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const float p = autoScrollProgress(c.accumulated, c.total, c.attenuate);
        EXPECT_TRUE(std::isfinite(p));
        EXPECT_NEAR(c.expected, p, 1e-6f);
    }
}

TEST(ScrollArithmeticTest, InertiaFromVelocity)
{
    const auto s = inertiaScrollFor(Vec2(0, 80));
    EXPECT_FLOAT_EQ(0, s.move.x);
    EXPECT_FLOAT_EQ(56, s.move.y);
    EXPECT_FLOAT_EQ(2.0f, s.seconds);  // sqrt(sqrt(80 / 5))
    EXPECT_FLOAT_EQ(0.0f, inertiaScrollFor(Vec2()).seconds);
}

TEST(ScrollArithmeticTest, ScrollBarLengthAndPlace)
{
    struct Case {
        const char* name;
        float inner;
        float view;
        float out;
        // Distance scrolled from the start, clamped to 0 .. inner - view, which is 0 .. 200 for
        // 400 over 200.
        float position;
        float length;
        float coordinate;
    };
    // With a margin of 20 at both ends, a view of 200 leaves a run of 160. The length is 160 *
    // view / inner, and the coordinate is 20 plus the scrolled fraction of the run left over:
    // halfway, 20 + 0.5 * (160 - 80) = 60. An overshoot of 10 in either direction makes the 400
    // count as 600. An empty view has a run of -40, hence 20 - 40 at its end.
    const Case kCases[] = {
        {"content as tall as the view", 200, 200, 0, 0, 160, 20},
        {"twice the view, at the start", 400, 200, 0, 0, 80, 20},
        {"twice the view, halfway", 400, 200, 0, 100, 80, 60},
        {"twice the view, at the end", 400, 200, 0, 200, 80, 100},
        {"past the end is clamped", 400, 200, 0, 300, 80, 100},
        {"before the start is clamped", 400, 200, 0, -50, 80, 20},
        {"overshoot shortens the bar", 400, 200, 10, 0, 160 * 200 / 600.0f, 20},
        {"negative overshoot too", 400, 200, -10, 210, 160 * 200 / 600.0f, 200 - 160 * 200 / 600.0f - 20},
        {"empty view", 0, 0, 0, 0, 0, 20},
        {"empty view with overshoot", 0, 0, 5, 5, 0, 20 - 40},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto p = scrollBarPlacement(c.inner, c.view, c.out, c.position, 20);
        EXPECT_TRUE(std::isfinite(p.length));
        EXPECT_TRUE(std::isfinite(p.coordinate));
        EXPECT_NEAR(c.length, p.length, 1e-3f);
        EXPECT_NEAR(c.coordinate, p.coordinate, 1e-3f);
    }
}

TEST(ScrollArithmeticTest, DragDistanceInInches)
{
    struct Case {
        const char* name;
        Vec2 delta;
        float scale;
        int dpi;
        float inches;
    };
    // The length of the delta times the scale, divided by the dpi: (30, 40) is 50 points, one inch
    // at 50 dpi. A density of zero or less counts as 96.
    const Case kCases[] = {
        {"one inch at 96 dpi", {0, 96}, 1, 96, 1.0f},
        {"scaled view", {0, 48}, 2, 96, 1.0f},
        {"both axes", {30, 40}, 1, 50, 1.0f},
        {"screen reporting no density", {0, 96}, 1, 0, 1.0f},
        {"screen reporting a negative density", {0, 96}, 1, -5, 1.0f},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.inches, dragDistanceInches(c.delta, c.scale, c.dpi), 1e-5f);
    }
}

}  // namespace
