// The layout component's placement rules, one axis at a time, on plain nodes.
#include <gtest/gtest.h>

#include <functional>

#include "engine/scene/Node.h"
#include "engine/ui/LayoutComponent.h"
#include "tests/engine/scene/SceneTestSupport.h"

namespace {

using engine2d::Node;
using engine2d::Size;
using engine2d::Vec2;
using engine2d::ui::LayoutComponent;
using H = LayoutComponent::HorizontalEdge;
using V = LayoutComponent::VerticalEdge;

// The nodes and components come from create(), so emptying the pool after each test lets go of
// them before the next one.
class LayoutComponentTest : public ::testing::Test {
protected:
    void TearDown() override { scenetest::clearPool(); }
};

TEST_F(LayoutComponentTest, HorizontalRules)
{
    // `x` is the expected position of the owner's anchor, not of its left edge. At a width of 40
    // the anchor lies 0.25 * 40 = 10 to the right of that edge, and the distance grows with the
    // width.
    struct Case {
        const char* name;
        std::function<void(LayoutComponent*)> set;
        float x;
        float width;
    };
    // Parent 200 wide; owner 40 wide at x 7 with anchor 0.25.
    const Case kCases[] = {
        {"none keeps both", [](LayoutComponent*) {}, 7, 40},
        {"none with percent position and width",
         [](LayoutComponent* c) {
             // Without an edge the percent position places the anchor itself: 0.5 * 200 = 100. The
             // width is 0.1 * 200 = 20.
             c->setPositionPercentXEnabled(true);
             c->setPositionPercentX(0.5f);
             c->setPercentWidthEnabled(true);
             c->setPercentWidth(0.1f);
         },
         100, 20},
        {"none stretched", [](LayoutComponent* c) {
             // The width is 0.5 * 200 = 100; the anchor lands at 3 + 0.25 * 100 = 28.
             c->setStretchWidthEnabled(true);
             c->setPercentWidth(0.5f);
             c->setLeftMargin(3);
         }, 28, 100},
        {"left with a margin", [](LayoutComponent* c) {
             // The left edge is at 5, so the anchor is at 5 + 10 = 15.
             c->setHorizontalEdge(H::LEFT);
             c->setLeftMargin(5);
         }, 15, 40},
        {"right with a margin", [](LayoutComponent* c) {
             // The left edge is at 200 - 5 - 40 = 155 and the anchor at 165.
             c->setHorizontalEdge(H::RIGHT);
             c->setRightMargin(5);
         }, 165, 40},
        {"right with percent width", [](LayoutComponent* c) {
             // The width becomes 100 and the right edge touches the parent's: 200 - 100 + 25 =
             // 125.
             c->setHorizontalEdge(H::RIGHT);
             c->setPercentWidth(0.5f);
             c->setPercentWidthEnabled(true);
         }, 125, 100},
        {"percent only keeps the width", [](LayoutComponent* c) {
             // Percent-only wins over stretching: the width stays 40, with the left edge at 0.
             c->setHorizontalEdge(H::LEFT);
             c->setPercentWidth(0.5f);
             c->setStretchWidthEnabled(true);
             c->setPercentOnlyEnabled(true);
         }, 10, 40},
        {"centre stretched between margins", [](LayoutComponent* c) {
             // The width is what the margins leave, 200 - 10 - 30 = 160, and the anchor is at 10 +
             // 0.25 * 160 = 50.
             c->setHorizontalEdge(H::CENTER);
             c->setStretchWidthEnabled(true);
             c->setLeftMargin(10);
             c->setRightMargin(30);
         }, 50, 160},
        {"centre stretched past its margins", [](LayoutComponent* c) {
             // The margins add up to 300 in a parent of 200, so the width stops at 0 instead of
             // going negative, and the owner sits at its left margin.
             c->setHorizontalEdge(H::CENTER);
             c->setStretchWidthEnabled(true);
             c->setLeftMargin(150);
             c->setRightMargin(150);
         }, 150, 0},
        {"centre by percent", [](LayoutComponent* c) {
             // Places the anchor, not the owner's middle, at 0.5 * 200 = 100.
             c->setHorizontalEdge(H::CENTER);
             c->setPositionPercentX(0.5f);
         }, 100, 40},
        {"inactive does nothing", [](LayoutComponent* c) {
             // The edge and margin are stored but not applied, so the position 7 from the setup
             // remains.
             c->setHorizontalEdge(H::LEFT);
             c->setLeftMargin(50);
             c->setActiveEnabled(false);
         }, 7, 40},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Node* parent = Node::create();
        parent->setContentSize(Size(200, 100));
        Node* owner = Node::create();
        owner->setContentSize(Size(40, 10));
        owner->setAnchorPoint(Vec2(0.25f, 0));
        owner->setPosition(Vec2(7, 0));
        // The owner joins its parent before it gets the component, because the rules measure
        // against the parent's size.
        parent->addChild(owner);
        LayoutComponent* component = LayoutComponent::create();
        ASSERT_TRUE(owner->addComponent(component));
        // The component is found on its owner under this fixed name.
        EXPECT_EQ(owner->getComponent("__ui_layout"), component);
        c.set(component);
        component->refreshLayout();
        EXPECT_FLOAT_EQ(owner->getPositionX(), c.x);
        EXPECT_FLOAT_EQ(owner->getContentSize().width, c.width);
    }
}

TEST_F(LayoutComponentTest, VerticalRulesAndChildrenFollow)
{
    Node* parent = Node::create();
    parent->setContentSize(Size(200, 100));
    Node* owner = Node::create();
    owner->setContentSize(Size(40, 10));
    parent->addChild(owner);
    LayoutComponent* component = LayoutComponent::create();
    owner->addComponent(component);
    component->setVerticalEdge(V::TOP);
    component->setPercentHeightEnabled(true);
    component->setPercentHeight(0.5f);
    // Set after the percent height, which recomputes the margins.
    component->setTopMargin(5);

    Node* child = Node::create();
    child->setContentSize(Size(10, 10));
    owner->addChild(child);
    LayoutComponent* childComponent = LayoutComponent::create();
    child->addComponent(childComponent);
    childComponent->setVerticalEdge(V::CENTER);
    childComponent->setStretchHeightEnabled(true);
    childComponent->setBottomMargin(10);
    childComponent->setTopMargin(10);

    // Refreshing the owner's component also lays out the child's; nothing here refreshes the child
    // directly. The owner is 0.5 * 100 = 50 high, with its lower edge at 100 - 5 - 50 = 45.
    component->refreshLayout();
    EXPECT_FLOAT_EQ(owner->getContentSize().height, 50);
    EXPECT_FLOAT_EQ(owner->getPositionY(), 45);
    // The child stretches inside the owner's new height.
    EXPECT_FLOAT_EQ(child->getContentSize().height, 30);
    EXPECT_FLOAT_EQ(child->getPositionY(), 10);

    // The percent height recomputes the margins from where the owner is.
    component->setPercentHeight(0.2f);
    EXPECT_FLOAT_EQ(owner->getContentSize().height, 20);
    // The lower edge stays at 45 and the height is now 20, so the margin above becomes 100 - 45 -
    // 20 = 35, replacing the 5 set earlier.
    EXPECT_FLOAT_EQ(component->getBottomMargin(), 45);
    EXPECT_FLOAT_EQ(component->getTopMargin(), 35);
}

}  // namespace
