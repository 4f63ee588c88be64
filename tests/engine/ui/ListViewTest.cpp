// The list view: items and the selection as items come and go, the inner
// container's size, jumps that lay the items out first, the closest item,
// selection by touch and the magnetic scroll after a release.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/ObjectFactory.h"
#include "engine/ui/ContainerRegistration.h"
#include "engine/ui/ListView.h"
#include "tests/engine/ui/UiTestSupport.h"

namespace {

using engine2d::Size;
using engine2d::Vec2;
using engine2d::ui::ListView;
using engine2d::ui::ScrollView;
using engine2d::ui::Widget;

using ListViewTest = uitest::WidgetSceneTest;

Widget* item(float height, const std::string& name = "", float width = 100)
{
    Widget* w = Widget::create();
    w->ignoreContentAdaptWithSize(false);
    w->setContentSize(Size(width, height));
    w->setName(name);
    return w;
}

// A 100 x 100 vertical list in the scene with items of the given heights.
ListView* makeList(engine2d::Node* parent, const std::vector<float>& heights, float margin = 0)
{
    ListView* list = ListView::create();
    list->setContentSize(Size(100, 100));
    list->setItemsMargin(margin);
    for (size_t i = 0; i < heights.size(); ++i)
        list->pushBackCustomItem(item(heights[i], "item" + std::to_string(i)));
    parent->addChild(list);
    return list;
}

TEST_F(ListViewTest, InitialState)
{
    ListView* list = ListView::create();
    EXPECT_EQ(list->getDescription(), "ListView");
    EXPECT_EQ(list->getDirection(), ScrollView::Direction::VERTICAL);
    EXPECT_EQ(list->getLayoutType(), engine2d::ui::Layout::Type::VERTICAL);
    EXPECT_EQ(list->getGravity(), ListView::Gravity::CENTER_VERTICAL);
    EXPECT_EQ(list->getCurSelectedIndex(), -1);
    EXPECT_TRUE(list->isTouchEnabled());
    list->setDirection(ScrollView::Direction::HORIZONTAL);
    EXPECT_EQ(list->getLayoutType(), engine2d::ui::Layout::Type::HORIZONTAL);
    EXPECT_EQ(list->getItem(0), nullptr);
    EXPECT_EQ(list->getItem(-1), nullptr);
}

TEST_F(ListViewTest, InnerContainerFitsItemsAndMargins)
{
    struct Case {
        const char* name;
        std::vector<float> heights;
        float margin;
        float innerHeight;
    };
    const Case kCases[] = {
        {"three items with margins", {40, 40, 20}, 10, 120},
        {"no items, whatever the margin", {}, 50, 100},
        {"shorter than the view", {30, 20}, 5, 100},
        {"one item: no margin", {150}, 30, 150},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ListView* list = makeList(scene, c.heights, c.margin);
        list->doLayout();
        EXPECT_FLOAT_EQ(list->getInnerContainerSize().height, c.innerHeight);
        EXPECT_FLOAT_EQ(list->getInnerContainerSize().width, 100);
        scene->removeChild(list);
    }
}

TEST_F(ListViewTest, ItemsStackWithTheirMargins)
{
    ListView* list = makeList(scene, {40, 40, 20}, 10);
    list->setGravity(ListView::Gravity::RIGHT);
    list->doLayout();
    // Anchors are centred: the first item's centre is 20 below the top of 120.
    EXPECT_FLOAT_EQ(list->getItem(0)->getPositionY(), 100);
    EXPECT_FLOAT_EQ(list->getItem(1)->getPositionY(), 50);
    EXPECT_FLOAT_EQ(list->getItem(2)->getPositionY(), 10);
    EXPECT_EQ(list->getItem(2)->getLocalZOrder(), 2);
}

TEST_F(ListViewTest, RemovingItemsKeepsTheSelectionOnItsItem)
{
    struct Case {
        const char* name;
        ssize_t selected;
        ssize_t removed;  // -1: all
        ssize_t expected;
    };
    const Case kCases[] = {
        {"before the selected one", 2, 0, 1},
        {"the selected one", 2, 2, -1},
        {"after the selected one", 1, 3, 1},
        {"all of them", 1, -1, -1},
        {"with nothing selected", -1, 0, -1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ListView* list = makeList(scene, {30, 30, 30, 30});
        list->doLayout();
        if (c.selected >= 0) {
            // Select by a tap on the item (its centre in the scene).
            Widget* target = list->getItem(c.selected);
            target->setTouchEnabled(true);
            const Vec2 centre = target->convertToWorldSpace(Vec2(50, 15));
            down(centre.x, centre.y);
            up(centre.x, centre.y);
            ASSERT_EQ(list->getCurSelectedIndex(), c.selected);
        }
        Widget* selectedItem = list->getItem(list->getCurSelectedIndex());
        if (c.removed >= 0)
            list->removeChild(list->getItem(c.removed));
        else
            list->removeAllChildren();
        EXPECT_EQ(list->getCurSelectedIndex(), c.expected);
        if (c.expected >= 0) {
            EXPECT_EQ(list->getItem(c.expected), selectedItem);
        }
        EXPECT_EQ(list->getItems().size(), c.removed >= 0 ? 3u : 0u);
        EXPECT_EQ(list->getChildrenCount(), list->getItems().size());
        scene->removeChild(list);
    }
}

TEST_F(ListViewTest, SelectionEventsFollowTheTap)
{
    ListView* list = makeList(scene, {30, 30, 30});
    list->doLayout();
    std::vector<int> events;
    list->addEventListener([&events](engine2d::Ref*, ListView::EventType type) {
        events.push_back(static_cast<int>(type));
    });
    Widget* second = list->getItem(1);
    second->setTouchEnabled(true);
    const Vec2 centre = second->convertToWorldSpace(Vec2(50, 15));
    down(centre.x, centre.y);
    up(centre.x, centre.y);
    EXPECT_EQ(events, (std::vector<int>{0, 1}));
    EXPECT_EQ(list->getCurSelectedIndex(), 1);

    // Lifted away from the item: the end is not reported as a selection.
    events.clear();
    down(centre.x, centre.y);
    move(centre.x + 300, centre.y);
    up(centre.x + 300, centre.y);
    EXPECT_EQ(events, (std::vector<int>{0}));
}

TEST_F(ListViewTest, JumpsLayTheItemsOutFirst)
{
    // Items added and the jump made before any frame lays the list out.
    ListView* list = makeList(scene, {60, 60, 60});
    list->jumpToBottom();
    EXPECT_FLOAT_EQ(list->getInnerContainerSize().height, 180);
    EXPECT_FLOAT_EQ(list->getInnerContainerPosition().y, 0);
    list->jumpToTop();
    EXPECT_FLOAT_EQ(list->getInnerContainerPosition().y, -80);
    list->jumpToPercentVertical(50);
    EXPECT_FLOAT_EQ(list->getInnerContainerPosition().y, -40);
    // Another item then a jump: the new height counts.
    list->pushBackCustomItem(item(20));
    list->jumpToBottom();
    EXPECT_FLOAT_EQ(list->getInnerContainerSize().height, 200);
    EXPECT_FLOAT_EQ(list->getInnerContainerPosition().y, 0);
}

TEST_F(ListViewTest, ClosestItemToAPoint)
{
    ListView* list = makeList(scene, {20, 20, 20, 20, 20, 20, 20});
    list->doLayout();
    // Inner height 140; item i spans 140 - 20 (i + 1) .. 140 - 20 i.
    struct Case {
        float y;
        int expected;
    };
    const Case kCases[] = {
        {139, 0}, {130, 0}, {115, 1}, {70, 3}, {45, 4}, {5, 6}, {-50, 6}, {500, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.y);
        Widget* closest = list->getClosestItemToPosition(Vec2(50, c.y), Vec2(0.5f, 0.5f));
        EXPECT_EQ(list->getIndex(closest), c.expected);
    }
    ListView* empty = makeList(scene, {});
    EXPECT_EQ(empty->getClosestItemToPosition(Vec2(0, 0), Vec2(0.5f, 0.5f)), nullptr);
}

TEST_F(ListViewTest, MagneticCentreRestsTheNearestItemInTheMiddle)
{
    ListView* list = makeList(scene, {40, 40, 40, 40, 40});
    list->setMagneticType(ListView::MagneticType::CENTER);
    list->setInertiaScrollEnabled(false);
    list->doLayout();
    // Inner height 200 at y -100: the view shows 100..200 of the container.
    // A drag up by 25 shows 75..175; the view's centre, 125 in the container,
    // is 15 from item 1's centre (140) and 25 from item 2's (100).
    down(50, 40);
    move(50, 65);
    up(50, 65);
    ASSERT_TRUE(list->isAutoScrolling());
    list->update(list->getScrollDuration());
    EXPECT_FALSE(list->isAutoScrolling());
    Widget* centred = list->getItem(1);
    const Vec2 centre = centred->convertToWorldSpace(Vec2(50, 20));
    EXPECT_NEAR(centre.y, 50, 1e-3f);

    // The first item may come to the middle: the magnet allows the space above it.
    list->scrollToItem(0, Vec2(0.5f, 0.5f), Vec2(0.5f, 0.5f), 0);
    list->update(0);
    EXPECT_NEAR(list->getItem(0)->convertToWorldSpace(Vec2(50, 20)).y, 50, 1e-3f);
    EXPECT_FALSE(list->isOutOfBoundary());
}

TEST_F(ListViewTest, CloneCopiesItemsOnce)
{
    ListView* list = makeList(scene, {30, 40}, 7);
    auto* copy = dynamic_cast<ListView*>(list->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getItems().size(), 2u);
    EXPECT_EQ(copy->getChildrenCount(), 2u);
    EXPECT_FLOAT_EQ(copy->getItemsMargin(), 7);
}

TEST_F(ListViewTest, ContainersRegisterByName)
{
    engine2d::ui::registerContainerTypes();
    engine2d::ui::registerContainerTypes();
    for (const char* name : {"Layout", "ScrollView", "ListView"}) {
        SCOPED_TRACE(name);
        const auto* type = engine2d::ObjectFactory::getInstance()->findType(name);
        ASSERT_NE(type, nullptr);
        ASSERT_NE(type->creator, nullptr);
        auto* made = dynamic_cast<Widget*>(type->creator());
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->getDescription(), name);
    }
}

}  // namespace
