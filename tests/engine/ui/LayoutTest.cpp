// The layout container: parameters given to children, the three managers on
// real widgets, clipping (rectangle, stencil kept out of the picture),
// backgrounds and focus passing among children.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/2d/DrawNode.h"
#include "engine/renderer/Renderer.h"
#include "engine/ui/Layout.h"
#include "engine/ui/LinearLayoutParameter.h"
#include "engine/ui/RelativeLayoutParameter.h"
#include "tests/engine/ui/UiTestSupport.h"

namespace {

using engine2d::Mat4;
using engine2d::Rect;
using engine2d::Size;
using engine2d::Vec2;
using engine2d::ui::Layout;
using engine2d::ui::LayoutParameter;
using engine2d::ui::LinearLayoutParameter;
using engine2d::ui::Margin;
using engine2d::ui::RelativeLayoutManager;
using engine2d::ui::RelativeLayoutParameter;
using engine2d::ui::Widget;
using Align = RelativeLayoutParameter::RelativeAlign;
using FocusDirection = Widget::FocusDirection;

using LayoutTest = uitest::WidgetSceneTest;

// Makes a widget of a fixed size for the layouts to place. The anchor defaults to the lower left
// corner, so expected positions are plain edges.
Widget* sizedWidget(const Size& size, const Vec2& anchor = Vec2(0, 0), const std::string& name = "")
{
    Widget* w = Widget::create();
    // Switched off before the size is set, so that the size given here is the one the layouts work
    // with.
    w->ignoreContentAdaptWithSize(false);
    w->setContentSize(size);
    w->setAnchorPoint(anchor);
    w->setName(name);
    return w;
}

Layout* sizedLayout(const Size& size, Layout::Type type = Layout::Type::ABSOLUTE)
{
    // Needs no ignoreContentAdaptWithSize(false): a Layout starts with it off, as InitialState
    // checks.
    Layout* layout = Layout::create();
    layout->setContentSize(size);
    layout->setLayoutType(type);
    return layout;
}

TEST_F(LayoutTest, InitialState)
{
    Layout* layout = Layout::create();
    EXPECT_EQ(layout->getDescription(), "Layout");
    EXPECT_FALSE(layout->isIgnoreContentAdaptWithSize());
    EXPECT_FLOAT_EQ(layout->getAnchorPoint().x, 0.0f);
    EXPECT_FLOAT_EQ(layout->getAnchorPoint().y, 0.0f);
    EXPECT_EQ(layout->getLayoutType(), Layout::Type::ABSOLUTE);
    EXPECT_FALSE(layout->isClippingEnabled());
    EXPECT_TRUE(layout->isLayoutContainer());
    // An absolute layout has no manager, so nothing moves its children.
    EXPECT_EQ(layout->createLayoutManager(), nullptr);
}

TEST_F(LayoutTest, ChildrenGetTheParameterTheirLayoutTypeNeeds)
{
    // Each type is tried with the child added after the type is set and with the child already
    // there, since setLayoutType() has to supply parameters to existing children too.
    struct Case {
        Layout::Type type;
        LayoutParameter::Type expected;
    };
    const Case kCases[] = {
        {Layout::Type::ABSOLUTE, LayoutParameter::Type::NONE},
        {Layout::Type::VERTICAL, LayoutParameter::Type::LINEAR},
        {Layout::Type::HORIZONTAL, LayoutParameter::Type::LINEAR},
        {Layout::Type::RELATIVE, LayoutParameter::Type::RELATIVE},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        // Added after the type is set, and present before it is set.
        Layout* layout = sizedLayout(Size(100, 100), c.type);
        Widget* added = sizedWidget(Size(10, 10));
        layout->addChild(added);
        Layout* later = sizedLayout(Size(100, 100));
        Widget* early = sizedWidget(Size(10, 10));
        later->addChild(early);
        later->setLayoutType(c.type);
        for (Widget* w : {added, early}) {
            LayoutParameter* p = w->getLayoutParameter();
            // An absolute layout may leave its child without a parameter, so a null pointer counts
            // as NONE.
            EXPECT_EQ(p ? p->getLayoutType() : LayoutParameter::Type::NONE, c.expected);
        }
    }
    // A parameter the child already has is kept.
    Layout* layout = sizedLayout(Size(100, 100), Layout::Type::VERTICAL);
    Widget* child = sizedWidget(Size(10, 10));
    LinearLayoutParameter* own = LinearLayoutParameter::create();
    own->setMargin(Margin{1, 2, 3, 4});
    child->setLayoutParameter(own);
    layout->addChild(child);
    // Comparing pointers shows that the child's own object stays, not a new one of the same type.
    EXPECT_EQ(child->getLayoutParameter(), own);
}

TEST_F(LayoutTest, VerticalAndHorizontalManagersPlaceChildren)
{
    Layout* column = sizedLayout(Size(200, 100), Layout::Type::VERTICAL);
    Widget* a = sizedWidget(Size(40, 30));
    Widget* b = sizedWidget(Size(40, 20));
    column->addChild(a);
    column->addChild(b);
    EXPECT_TRUE(column->isLayoutDirty());
    // The children stack from the top edge: 100 - 30 = 70, then 70 - 20 = 50.
    column->doLayout();
    EXPECT_FALSE(column->isLayoutDirty());
    EXPECT_FLOAT_EQ(a->getPositionY(), 70);
    EXPECT_FLOAT_EQ(b->getPositionY(), 50);

    // Only a dirty layout is laid out again.
    a->setPosition(Vec2(5, 5));
    column->doLayout();
    EXPECT_FLOAT_EQ(a->getPositionY(), 5);
    column->forceDoLayout();
    EXPECT_FLOAT_EQ(a->getPositionY(), 70);

    Layout* row = sizedLayout(Size(200, 100), Layout::Type::HORIZONTAL);
    Widget* c = sizedWidget(Size(40, 30));
    Widget* d = sizedWidget(Size(50, 30));
    Widget* e = sizedWidget(Size(10, 30));
    row->addChild(c);
    row->addChild(d);
    row->addChild(e);
    // The cast can be used unchecked because addChild() on a horizontal layout has already given
    // the widget a linear parameter. The row has not been laid out yet, so the margin counts in
    // the doLayout() below.
    dynamic_cast<LinearLayoutParameter*>(d->getLayoutParameter())->setMargin(Margin{5, 0, 7, 0});
    row->doLayout();
    EXPECT_FLOAT_EQ(c->getPositionX(), 0);
    // The first child ends at 40 and the left margin adds 5. This child ends at 45 + 50 = 95, and
    // its right margin of 7 puts the next one at 102.
    EXPECT_FLOAT_EQ(d->getPositionX(), 45);
    EXPECT_FLOAT_EQ(e->getPositionX(), 102);
    EXPECT_FLOAT_EQ(e->getPositionY(), 70);
}

// Gives null unless the widget has a relative parameter. The callers use the result unchecked, so
// a widget must first be added to a relative layout.
RelativeLayoutParameter* relative(Widget* w)
{
    return dynamic_cast<RelativeLayoutParameter*>(w->getLayoutParameter());
}

TEST_F(LayoutTest, RelativeChildWaitsForItsSiblingAndCyclesEnd)
{
    Layout* layout = sizedLayout(Size(200, 100), Layout::Type::RELATIVE);
    // "below" is added first but hangs below "top", which is placed later.
    Widget* below = sizedWidget(Size(20, 10));
    Widget* top = sizedWidget(Size(40, 20));
    layout->addChild(below);
    layout->addChild(top);
    relative(below)->setAlign(Align::LOCATION_BELOW_LEFTALIGN);
    relative(below)->setRelativeToWidgetName("top");
    relative(top)->setRelativeName("top");
    relative(top)->setAlign(Align::PARENT_TOP_LEFT);

    // Driven directly and not through the layout, so that the number of passes can be read.
    RelativeLayoutManager* manager = RelativeLayoutManager::create();
    manager->doLayout(layout);
    // Pass 1 skips "below", whose sibling has no place yet, and puts "top" at 100 - 20 = 80. Pass
    // 2 finds it placed and puts "below" under it at 80 - 10 = 70.
    EXPECT_EQ(manager->getLastPassCount(), 2);
    EXPECT_FLOAT_EQ(top->getPositionX(), 0);
    EXPECT_FLOAT_EQ(top->getPositionY(), 80);
    EXPECT_FLOAT_EQ(below->getPositionX(), 0);
    EXPECT_FLOAT_EQ(below->getPositionY(), 70);
    EXPECT_TRUE(relative(below)->isPut());

    // Two children naming each other, and one naming itself: no pass places
    // them, and the manager stops after one pass per child.
    Layout* cyclic = sizedLayout(Size(200, 100), Layout::Type::RELATIVE);
    Widget* x = sizedWidget(Size(10, 10));
    Widget* y = sizedWidget(Size(10, 10));
    Widget* self = sizedWidget(Size(10, 10));
    for (Widget* w : {x, y, self})
        cyclic->addChild(w);
    relative(x)->setRelativeName("x");
    relative(x)->setRelativeToWidgetName("y");
    relative(y)->setRelativeName("y");
    relative(y)->setRelativeToWidgetName("x");
    relative(self)->setRelativeName("self");
    relative(self)->setRelativeToWidgetName("self");
    // A position that no rule would give, so the check at the end shows that an unplaced child is
    // left where it was.
    x->setPosition(Vec2(3, 4));
    manager->doLayout(cyclic);
    // One pass for each of the three children. Without that bound the loop would never end, as
    // none of them can be placed.
    EXPECT_EQ(manager->getLastPassCount(), 3);
    EXPECT_FALSE(relative(x)->isPut());
    EXPECT_FALSE(relative(self)->isPut());
    EXPECT_FLOAT_EQ(x->getPositionX(), 3);
}

TEST_F(LayoutTest, ClippingRectangleNestsAndNeverGoesNegative)
{
    Layout* outer = sizedLayout(Size(100, 100));
    outer->setPosition(Vec2(10, 10));
    outer->setClippingEnabled(true);
    scene->addChild(outer);
    Layout* inner = sizedLayout(Size(50, 50));
    // Relative to the outer layout at (10, 10), so in the scene this is (90, 80).
    inner->setPosition(Vec2(80, 70));
    inner->setClippingEnabled(true);
    outer->addChild(inner);
    Layout* outside = sizedLayout(Size(20, 20));
    outside->setPosition(Vec2(300, 300));
    outside->setClippingEnabled(true);
    outer->addChild(outside);

    struct Case {
        const char* name;
        Layout* layout;
        Rect expected;
    };
    // The outer rectangle ends at 110 on both axes, so of the inner 50 x 50 only 110 - 90 = 20 by
    // 110 - 80 = 30 remains. The layout that lies wholly outside keeps its own origin, with zero
    // size.
    const Case kCases[] = {
        {"outer", outer, Rect(10, 10, 100, 100)},
        {"inner, cut at the outer's right and top", inner, Rect(90, 80, 20, 30)},
        {"entirely outside", outside, Rect(310, 310, 0, 0)},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Rect& r = c.layout->getClippingRect();
        EXPECT_FLOAT_EQ(r.origin.x, c.expected.origin.x);
        EXPECT_FLOAT_EQ(r.origin.y, c.expected.origin.y);
        EXPECT_FLOAT_EQ(r.size.width, c.expected.size.width);
        EXPECT_FLOAT_EQ(r.size.height, c.expected.size.height);
    }
}

// A layout moved from a clipping parent to behind a plain node must not use
// the old parent once that is gone (run under ASan).
TEST_F(LayoutTest, ClippingRectangleForgetsAParentItLeft)
{
    Layout* outer = sizedLayout(Size(100, 100));
    outer->setClippingEnabled(true);
    scene->addChild(outer);
    Layout* inner = sizedLayout(Size(300, 300));
    inner->setClippingEnabled(true);
    // Keeps the inner layout alive between its two parents; it is released once the plain node
    // holds it.
    inner->retain();
    outer->addChild(inner);
    // Asking here matters: it makes the inner layout work out its rectangle against the outer one,
    // 300 cut to 100, before that parent goes away.
    EXPECT_FLOAT_EQ(inner->getClippingRect().size.width, 100);

    outer->removeChild(inner);
    scene->removeChild(outer);
    scenetest::clearPool();  // frees the old parent
    engine2d::Node* plain = engine2d::Node::create();
    scene->addChild(plain);
    plain->addChild(inner);
    inner->release();
    inner->setContentSize(Size(200, 200));  // marks the rectangle stale
    const Rect& r = inner->getClippingRect();
    // The full 200: behind a plain node no clipping layout is left to cut it.
    EXPECT_FLOAT_EQ(r.size.width, 200);
    EXPECT_FLOAT_EQ(r.size.height, 200);
}

TEST_F(LayoutTest, SwitchingClippingTypeRebuildsTheStencilOnlyForStencil)
{
    Layout* layout = sizedLayout(Size(100, 50));
    EXPECT_EQ(layout->getClippingStencil(), nullptr);
    // No type has been chosen, and a stencil still appears: STENCIL is the type a layout starts
    // with.
    layout->setClippingEnabled(true);
    ASSERT_NE(layout->getClippingStencil(), nullptr);
    // A rectangle is two triangles of three vertices each.
    EXPECT_EQ(layout->getClippingStencil()->getTriangleVertexCount(), 6) << "the layout's rectangle";

    layout->setClippingType(Layout::ClippingType::SCISSOR);
    // Changing the type rebuilds the clipping but must not lose the enabled state on the way.
    EXPECT_TRUE(layout->isClippingEnabled());
    EXPECT_EQ(layout->getClippingStencil(), nullptr);
    layout->setClippingType(Layout::ClippingType::STENCIL);
    EXPECT_NE(layout->getClippingStencil(), nullptr);

    layout->setClippingEnabled(false);
    EXPECT_EQ(layout->getClippingStencil(), nullptr);
    // The same switches while clipping is off must neither turn it on nor build a stencil.
    layout->setClippingType(Layout::ClippingType::SCISSOR);
    layout->setClippingType(Layout::ClippingType::STENCIL);
    EXPECT_FALSE(layout->isClippingEnabled());
    EXPECT_EQ(layout->getClippingStencil(), nullptr);
}

// The stencil shape is an opaque green draw node: drawn, it would cover
// whatever lies under the layout and clip nothing.
TEST_F(LayoutTest, StencilShapeIsNeverDrawn)
{
    gfx::RecordingDevice* device = scenetest::recordingDevice();
    engine2d::Renderer* renderer = scenetest::director()->getRenderer();
    for (auto type : {Layout::ClippingType::STENCIL, Layout::ClippingType::SCISSOR}) {
        SCOPED_TRACE(static_cast<int>(type));
        Layout* layout = sizedLayout(Size(100, 50));
        layout->setClippingType(type);
        layout->setClippingEnabled(true);
        scene->addChild(layout);
        // Forgets the operations recorded so far, so that the count below covers only this visit.
        device->ClearLog();
        // Visited and rendered by hand, without a running frame. The layout has no children and no
        // background, so a recorded draw could come only from the stencil shape.
        layout->visit(renderer, Mat4::IDENTITY, 0);
        renderer->render();
        EXPECT_EQ(device->Count(gfx::Op::Draw), 0u);
        scene->removeChild(layout);
    }
}

TEST_F(LayoutTest, BackgroundRenderersFollowTypeAndSize)
{
    Layout* layout = sizedLayout(Size(100, 50));
    // The layout may hold protected children of its own, so the later counts are compared with
    // this number and not with zero.
    const size_t bare = layout->getProtectedChildren().size();
    layout->setBackGroundImage("");
    EXPECT_EQ(layout->getProtectedChildren().size(), bare) << "an empty image name changes nothing";
    EXPECT_EQ(layout->getBackGroundImage(), nullptr);

    layout->setBackGroundColorType(Layout::BackGroundColorType::SOLID);
    ASSERT_NE(layout->getColorRenderer(), nullptr);
    EXPECT_EQ(layout->getProtectedChildren().size(), bare + 1);
    // A negative order puts the background behind children that keep the default order of 0.
    EXPECT_EQ(layout->getColorRenderer()->getLocalZOrder(), -2);
    layout->setContentSize(Size(60, 30));
    // The background follows a resize made after it was created.
    EXPECT_FLOAT_EQ(layout->getColorRenderer()->getContentSize().width, 60);

    layout->setBackGroundColorType(Layout::BackGroundColorType::GRADIENT);
    // The gradient replaces the solid layer: still one more than the bare layout, not two.
    EXPECT_EQ(layout->getProtectedChildren().size(), bare + 1) << "the solid layer goes";
    layout->setBackGroundColorType(Layout::BackGroundColorType::NONE);
    EXPECT_EQ(layout->getProtectedChildren().size(), bare);
    EXPECT_EQ(layout->getColorRenderer(), nullptr);
}

// A column of focusable widgets inside a focused layout.
struct FocusTree {
    Layout* root;
    // Ordered from the top of the column down, so DOWN means a higher index. The pointers own
    // nothing; the widgets live as long as their tree does.
    std::vector<Widget*> items;
};

// The layout is exactly as high as its items. With three it is 90 high and they sit at 60, 30 and
// 0.
FocusTree column(engine2d::Node* parent, int count)
{
    FocusTree t;
    t.root = sizedLayout(Size(100, 30.0f * count), Layout::Type::VERTICAL);
    parent->addChild(t.root);
    for (int i = 0; i < count; ++i) {
        Widget* w = sizedWidget(Size(100, 30), Vec2(0, 0), "item" + std::to_string(i));
        t.root->addChild(w);
        t.items.push_back(w);
    }
    // Laid out at once, so that the items have their real positions before a test moves the focus.
    t.root->forceDoLayout();
    return t;
}

TEST_F(LayoutTest, FocusMovesAlongAColumn)
{
    FocusTree t = column(scene, 3);
    t.items[0]->requestFocus();
    ASSERT_EQ(Widget::getCurrentFocusedWidget(), t.items[0]);

    // The search does two things, and both are checked: it returns the next widget and gives it
    // the focus.
    EXPECT_EQ(t.root->findNextFocusedWidget(FocusDirection::DOWN, t.items[0]), t.items[1]);
    EXPECT_EQ(Widget::getCurrentFocusedWidget(), t.items[1]);
    // An item that takes no focus is passed over.
    t.items[2]->setFocusEnabled(false);
    EXPECT_EQ(t.root->findNextFocusedWidget(FocusDirection::DOWN, t.items[1]), t.items[1]) << "the last stays";
    // With looping on, DOWN from item 1 skips the disabled item 2 and wraps to item 0; UP from
    // there wraps past item 2 again and ends at item 1.
    t.root->setLoopFocus(true);
    EXPECT_EQ(t.root->findNextFocusedWidget(FocusDirection::DOWN, t.items[1]), t.items[0]) << "wraps to the first";
    EXPECT_EQ(t.root->findNextFocusedWidget(FocusDirection::UP, t.items[0]), t.items[1]) << "and back";
}

// A child layout with nothing that takes focus hands the search back to its
// parent, which used to pick the same child again without end.
TEST_F(LayoutTest, FocusPassingStopsWhenAChildLayoutHasNothingToFocus)
{
    Layout* parent = sizedLayout(Size(200, 200), Layout::Type::VERTICAL);
    scene->addChild(parent);
    // Looks like a place to go to, but the only widget in it takes no focus.
    Layout* empty = sizedLayout(Size(200, 100));
    parent->addChild(empty);
    Widget* idle = sizedWidget(Size(10, 10));
    idle->setFocusEnabled(false);
    empty->addChild(idle);

    parent->requestFocus();
    ASSERT_TRUE(parent->isFocused());
    // The search starts from the focused layout itself, which sends it inwards to the children.
    Widget* result = parent->findNextFocusedWidget(FocusDirection::DOWN, parent);
    // Either layout is accepted as the answer. What matters is that the call returns and that the
    // focus has not moved.
    EXPECT_TRUE(result == parent || result == empty);
    EXPECT_EQ(Widget::getCurrentFocusedWidget(), parent) << "the focus stays where it was";

    // Nested twice, inside a layout that is itself inside a layout.
    Layout* top = sizedLayout(Size(300, 300), Layout::Type::VERTICAL);
    scene->addChild(top);
    Layout* middle = sizedLayout(Size(300, 200), Layout::Type::VERTICAL);
    top->addChild(middle);
    // Has no children at all, the other way for a layout to have nothing to focus. The search
    // starts one level below the top, so it also has a parent to hand back to.
    Layout* leaf = sizedLayout(Size(300, 100));
    middle->addChild(leaf);
    middle->requestFocus();
    Widget* nested = middle->findNextFocusedWidget(FocusDirection::DOWN, middle);
    EXPECT_NE(nested, nullptr);
    EXPECT_EQ(Widget::getCurrentFocusedWidget(), middle);
}

TEST_F(LayoutTest, FocusEnteringALayoutGoesToTheNearestChild)
{
    Layout* outer = sizedLayout(Size(100, 200), Layout::Type::VERTICAL);
    scene->addChild(outer);
    FocusTree t = column(outer, 3);
    outer->requestFocus();
    Widget* result = outer->findNextFocusedWidget(FocusDirection::DOWN, outer);
    // The search goes through the inner column to its item and does not stop at the column itself.
    EXPECT_EQ(result, t.items[0]);
    EXPECT_EQ(Widget::getCurrentFocusedWidget(), t.items[0]);
}

// Focus moving into a column from a widget beside it lands on the column's
// item nearest that widget.
TEST_F(LayoutTest, FocusEnteringAColumnFromAboveOrBelow)
{
    struct Case {
        const char* name;
        bool fromAbove;
        FocusDirection direction;
        int expected;
    };
    const Case kCases[] = {
        {"down from above: the top item", true, FocusDirection::DOWN, 0},
        {"up from below: the bottom item", false, FocusDirection::UP, 2},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Layout* page = sizedLayout(Size(100, 200), Layout::Type::VERTICAL);
        scene->addChild(page);
        Widget* outside = sizedWidget(Size(100, 30), Vec2(0, 0), "outside");
        Layout* inner = sizedLayout(Size(100, 90), Layout::Type::VERTICAL);
        // Filled from the top down, so index 0 is the item nearest a widget above the column and
        // index 2 the one nearest a widget below it.
        std::vector<Widget*> items;
        for (int i = 0; i < 3; ++i) {
            items.push_back(sizedWidget(Size(100, 30)));
            inner->addChild(items.back());
        }
        // The page stacks its children from the top in the order they are added, so this choice
        // decides whether the outside widget ends up above or below the column.
        page->addChild(c.fromAbove ? static_cast<Widget*>(outside) : inner);
        page->addChild(c.fromAbove ? static_cast<Widget*>(inner) : outside);
        // Both levels are laid out by hand, as no frame runs here. Coming from above, the outside
        // widget is at y 170 and the column at 80, which puts its items at 140, 110 and 80 on the
        // page.
        page->forceDoLayout();
        inner->forceDoLayout();
        outside->requestFocus();
        EXPECT_EQ(page->findNextFocusedWidget(c.direction, outside), items[c.expected]);
        EXPECT_EQ(Widget::getCurrentFocusedWidget(), items[c.expected]);
        // Takes the page and its focused item out of the scene before the next case builds its
        // own.
        scene->removeChild(page);
    }
}

TEST_F(LayoutTest, CloneCopiesLayoutProperties)
{
    Layout* layout = sizedLayout(Size(100, 50), Layout::Type::HORIZONTAL);
    layout->setClippingType(Layout::ClippingType::SCISSOR);
    layout->setClippingEnabled(true);
    layout->setLoopFocus(true);
    layout->setBackGroundColorType(Layout::BackGroundColorType::SOLID);
    layout->addChild(sizedWidget(Size(10, 10)));
    // The cast fails if clone() builds a plain widget instead of a layout.
    auto* copy = dynamic_cast<Layout*>(layout->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getLayoutType(), Layout::Type::HORIZONTAL);
    EXPECT_TRUE(copy->isClippingEnabled());
    EXPECT_EQ(copy->getClippingType(), Layout::ClippingType::SCISSOR);
    EXPECT_TRUE(copy->isLoopFocus());
    EXPECT_EQ(copy->getBackGroundColorType(), Layout::BackGroundColorType::SOLID);
    // The child widget is copied along. The solid background is a protected child and does not add
    // to this count.
    EXPECT_EQ(copy->getChildrenCount(), 1u);
}

}  // namespace
