/*
 * Checks the arithmetic that places children in columns, in rows and relative to a parent or
 * sibling, and the cutting of clipping rectangles, on plain numbers without widgets. The row and
 * column functions return a child's anchor position and also move a running edge, passed by
 * reference, to where the next child starts, so calls must follow the order of the children.
 * Coordinates grow to the right and upwards, and a margin lists left, top, right, bottom. Most
 * rules are tables of cases run through one call; the last test covers cloning of the layout
 * parameters.
 */
#include "engine/ui/LayoutPlacement.h"
#include "engine/ui/LinearLayoutParameter.h"
#include "engine/ui/RelativeLayoutParameter.h"

#include <gtest/gtest.h>

#include <string>

using engine2d::Rect;
using engine2d::Size;
using engine2d::Vec2;
using engine2d::ui::clippingRectangle;
using engine2d::ui::Edges;
using engine2d::ui::edgesOf;
using engine2d::ui::LinearLayoutParameter;
using engine2d::ui::Margin;
using engine2d::ui::placeInColumn;
using engine2d::ui::placeInRow;
using engine2d::ui::placeRelative;
using engine2d::ui::RelativeLayoutParameter;

using Gravity = LinearLayoutParameter::LinearGravity;
using Align = RelativeLayoutParameter::RelativeAlign;

namespace {

// Compares with a small tolerance, because the positions come out of float sums and products.
void expectNear(const Vec2& expected, const Vec2& actual)
{
    EXPECT_NEAR(expected.x, actual.x, 1e-4f);
    EXPECT_NEAR(expected.y, actual.y, 1e-4f);
}

TEST(LayoutPlacementTest, EdgesFollowAnchor)
{
    // The position is where the anchor lies. Half the width goes to either side, 50 - 10 and 50 +
    // 10, while an anchor y of 1 puts the whole height below: 40 - 10 = 30.
    const Edges e = edgesOf(Vec2(50, 40), Size(20, 10), Vec2(0.5f, 1.0f));
    EXPECT_FLOAT_EQ(40, e.left);
    EXPECT_FLOAT_EQ(60, e.right);
    EXPECT_FLOAT_EQ(30, e.bottom);
    EXPECT_FLOAT_EQ(40, e.top);
}

TEST(LayoutPlacementTest, ColumnStacksChildrenFromTheTop)
{
    // Two children 30 and 20 high, anchors at the origin, in a layout 100 high.
    const Size layout(200, 100);
    // Read and updated by each call: 100 - 30 = 70 for the first child, then 70 - 20 = 50 for the
    // second, which is also where a third would start.
    float top = layout.height;
    expectNear(Vec2(0, 70), placeInColumn(layout, top, Size(40, 30), Vec2(0, 0), Gravity::NONE, Margin{}));
    expectNear(Vec2(0, 50), placeInColumn(layout, top, Size(40, 20), Vec2(0, 0), Gravity::NONE, Margin{}));
    EXPECT_FLOAT_EQ(50, top);
}

TEST(LayoutPlacementTest, ColumnGravityAndMargins)
{
    // `nextTop` is the running edge after the call, starting from 100. With margins {5, 7, 9, 11}
    // the child's lower edge is 100 - 7 - 30 = 63 and the next child starts at 63 - 11 = 52. A
    // centred anchor adds half the child's size: 70 + 15 = 85. Right gravity starts from 200 - 40
    // = 160, adds the left margin and ignores the right one, hence 165.
    struct Case {
        const char* name;
        Gravity gravity;
        Vec2 anchor;
        Margin margin;
        Vec2 position;
        float nextTop;
    };
    // Layout 200 x 100, child 40 x 30.
    const Case kCases[] = {
        {"none, centred anchor", Gravity::NONE, {0.5f, 0.5f}, {}, {20, 85}, 70},
        {"left acts as none", Gravity::LEFT, {0, 0}, {}, {0, 70}, 70},
        {"right edge", Gravity::RIGHT, {0, 0}, {}, {160, 70}, 70},
        {"right, anchor at the right", Gravity::RIGHT, {1, 0}, {}, {200, 70}, 70},
        {"centre horizontally", Gravity::CENTER_HORIZONTAL, {0, 0}, {}, {80, 70}, 70},
        {"centre horizontally, centred anchor", Gravity::CENTER_HORIZONTAL, {0.5f, 0.5f}, {}, {100, 85}, 70},
        {"margins move it and the next one", Gravity::NONE, {0, 0}, {5, 7, 9, 11}, {5, 63}, 52},
        {"right gravity still adds the left margin", Gravity::RIGHT, {0, 0}, {5, 0, 9, 0}, {165, 70}, 70},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        float top = 100;
        expectNear(c.position, placeInColumn(Size(200, 100), top, Size(40, 30), c.anchor, c.gravity, c.margin));
        EXPECT_NEAR(c.nextTop, top, 1e-4f);
    }
}

TEST(LayoutPlacementTest, RowGravityAndMargins)
{
    // `left` is the running edge before the call and `nextLeft` after it. With margins {5, 7, 9,
    // 11} and a start at 10, x is 10 + 5 = 15 and the next child starts at 15 + 40 + 9 = 64.
    // Vertically the child hangs from the top, 100 - 30 - 7 = 63, unless gravity moves it; centred
    // it sits at (100 - 30) / 2 = 35.
    struct Case {
        const char* name;
        Gravity gravity;
        Vec2 anchor;
        Margin margin;
        float left;
        Vec2 position;
        float nextLeft;
    };
    // Layout 200 x 100, child 40 x 30.
    const Case kCases[] = {
        {"first, top by default", Gravity::NONE, {0, 0}, {}, 0, {0, 70}, 40},
        {"after another", Gravity::NONE, {0, 0}, {}, 40, {40, 70}, 80},
        {"bottom", Gravity::BOTTOM, {0, 0}, {}, 0, {0, 0}, 40},
        {"bottom, centred anchor", Gravity::BOTTOM, {0.5f, 0.5f}, {}, 0, {20, 15}, 40},
        {"centre vertically", Gravity::CENTER_VERTICAL, {0, 0}, {}, 0, {0, 35}, 40},
        {"margins", Gravity::NONE, {0, 0}, {5, 7, 9, 11}, 10, {15, 63}, 64},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        float left = c.left;
        expectNear(c.position, placeInRow(Size(200, 100), left, Size(40, 30), c.anchor, c.gravity, c.margin));
        EXPECT_NEAR(c.nextLeft, left, 1e-4f);
    }
}

TEST(LayoutPlacementTest, RelativeAlignmentsAgainstParentAndSibling)
{
    // Layout 200 x 100; child 20 x 10 with anchor (0.5, 0.5); sibling with
    // edges left 50, right 90, bottom 30, top 50; margins l1 t2 r3 b4.
    const Size layout(200, 100);
    const Size child(20, 10);
    const Vec2 anchor(0.5f, 0.5f);
    const Margin margin{1, 2, 3, 4};
    Edges sibling;
    sibling.left = 50;
    sibling.right = 90;
    sibling.bottom = 30;
    sibling.top = 50;
    // 1 to 9 run through the parent's top, middle and bottom rows, each left, centre, right; 0
    // acts like 1. 10 to 12 lie above the sibling, 13 to 15 left of it, 16 to 18 right of it and
    // 19 to 21 below. A margin pushes away from the edge a child is aligned to, and a centred axis
    // takes none. For 17, x is 90 + 10 + 1 = 101 and y the sibling's middle, 40. The values 22 and
    // -1 match no rule and give the origin without margins.
    struct Case {
        int align;
        Vec2 position;
    };
    const Case kCases[] = {
        {0, {10 + 1, 95 - 2}},
        {1, {10 + 1, 95 - 2}},
        {2, {100, 95 - 2}},
        {3, {190 - 3, 95 - 2}},
        {4, {10 + 1, 50}},
        {5, {100, 50}},
        {6, {190 - 3, 50}},
        {7, {10 + 1, 5 + 4}},
        {8, {100, 5 + 4}},
        {9, {190 - 3, 5 + 4}},
        {10, {60 + 1, 55 + 4}},
        {11, {70, 55 + 4}},
        {12, {80 - 3, 55 + 4}},
        {13, {40 - 3, 45 - 2}},
        {14, {40 - 3, 40}},
        {15, {40 - 3, 35 + 4}},
        {16, {100 + 1, 45 - 2}},
        {17, {100 + 1, 40}},
        {18, {100 + 1, 35 + 4}},
        {19, {60 + 1, 25 - 2}},
        {20, {70, 25 - 2}},
        {21, {80 - 3, 25 - 2}},
        {22, {0, 0}},
        {-1, {0, 0}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE("align " + std::to_string(c.align));
        // The sibling is passed in each case, so the parent alignments are also shown to ignore
        // it.
        expectNear(c.position, placeRelative(static_cast<Align>(c.align), layout, child, anchor, margin, &sibling));
    }
}

TEST(LayoutPlacementTest, SiblingAlignmentWithoutSiblingKeepsOnlyItsMargins)
{
    const Margin margin{1, 2, 3, 4};
    // With a null sibling the base position is zero and only the margin offsets of the chosen
    // alignment are left. For example 13 gives -3 from the right margin and -2 from the top one.
    // An unknown value such as 30 again gives the origin.
    struct Case {
        int align;
        Vec2 position;
    };
    const Case kCases[] = {
        {10, {1, 4}}, {11, {0, 4}}, {13, {-3, -2}}, {17, {1, 0}}, {21, {-3, -2}}, {30, {0, 0}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE("align " + std::to_string(c.align));
        expectNear(c.position, placeRelative(static_cast<Align>(c.align), Size(200, 100), Size(20, 10),
                                             Vec2(0.5f, 0.5f), margin, nullptr));
    }
}

TEST(LayoutPlacementTest, ClippingRectangleIsCutByItsParent)
{
    const Rect parent(0, 0, 100, 100);
    // Without a parent the rectangle is the origin less anchor times size: 10 - 15 = -5 and 20 -
    // 20 = 0. With one it is the overlap: 80 to 110 cut at 100 leaves a width of 20. Where there
    // is no overlap the size is zero, never negative. The origin is then raised to the parent's if
    // it lies left or below, but is not pulled back if it lies right or above.
    struct Case {
        const char* name;
        Vec2 origin;
        Size size;
        Vec2 anchor;
        bool hasParent;
        Rect expected;
    };
    const Case kCases[] = {
        {"no parent, anchor at origin", {10, 20}, {30, 40}, {0, 0}, false, {10, 20, 30, 40}},
        {"no parent, centred anchor", {10, 20}, {30, 40}, {0.5f, 0.5f}, false, {-5, 0, 30, 40}},
        {"inside the parent", {10, 20}, {30, 40}, {0, 0}, true, {10, 20, 30, 40}},
        {"sticks out right and top", {80, 90}, {30, 40}, {0, 0}, true, {80, 90, 20, 10}},
        {"sticks out left and bottom", {-10, -20}, {30, 40}, {0, 0}, true, {0, 0, 20, 20}},
        {"wider than the parent on both sides", {-10, 50}, {200, 10}, {0, 0}, true, {0, 50, 100, 10}},
        {"entirely right of and above it", {200, 200}, {50, 50}, {0, 0}, true, {200, 200, 0, 0}},
        {"entirely left of and below it", {-200, -200}, {50, 50}, {0, 0}, true, {0, 0, 0, 0}},
        {"zero size", {10, 10}, {0, 0}, {0, 0}, true, {10, 10, 0, 0}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Rect r = clippingRectangle(c.origin, c.size, c.anchor, c.hasParent ? &parent : nullptr);
        EXPECT_NEAR(c.expected.origin.x, r.origin.x, 1e-4f);
        EXPECT_NEAR(c.expected.origin.y, r.origin.y, 1e-4f);
        EXPECT_NEAR(c.expected.size.width, r.size.width, 1e-4f);
        EXPECT_NEAR(c.expected.size.height, r.size.height, 1e-4f);
    }
}

TEST(LayoutParameterTest, CloneKeepsClassAndValues)
{
    auto* linear = LinearLayoutParameter::create();
    linear->setMargin(Margin{1, 2, 3, 4});
    linear->setGravity(Gravity::RIGHT);
    // clone() is called on the derived object, and the cast to the same class fails if the copy is
    // only a base parameter.
    auto* linearCopy = dynamic_cast<LinearLayoutParameter*>(linear->clone());
    ASSERT_NE(nullptr, linearCopy);
    EXPECT_TRUE(linearCopy->getMargin() == (Margin{1, 2, 3, 4}));
    EXPECT_EQ(Gravity::RIGHT, linearCopy->getGravity());
    EXPECT_EQ(engine2d::ui::LayoutParameter::Type::LINEAR, linearCopy->getLayoutType());

    auto* relative = RelativeLayoutParameter::create();
    relative->setAlign(Align::LOCATION_BELOW_CENTER);
    relative->setRelativeName("me");
    relative->setRelativeToWidgetName("other");
    // This flag records that a layout pass has placed the child. It describes the original's
    // progress, so the copy starts with it false while the names and the alignment carry over.
    relative->setPut(true);
    auto* relativeCopy = dynamic_cast<RelativeLayoutParameter*>(relative->clone());
    ASSERT_NE(nullptr, relativeCopy);
    EXPECT_EQ(Align::LOCATION_BELOW_CENTER, relativeCopy->getAlign());
    EXPECT_EQ("me", relativeCopy->getRelativeName());
    EXPECT_EQ("other", relativeCopy->getRelativeToWidgetName());
    EXPECT_FALSE(relativeCopy->isPut());
    EXPECT_EQ(engine2d::ui::LayoutParameter::Type::RELATIVE, relativeCopy->getLayoutType());
}

}  // namespace
