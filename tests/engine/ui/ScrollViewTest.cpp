// The scroll view: automatic scrolls (a zero-length one included), drags
// with and without bounce, the fling cut-off on a fake clock, a drag that
// starts on a child, corner jumps, scroll bars, and callbacks that remove the
// view.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteTextures.h"
#include "engine/font/Device.h"
#include "engine/image/Texture2D.h"
#include "engine/image/TextureCache.h"
#include "engine/ui/ScrollView.h"
#include "engine/ui/ScrollViewBar.h"
#include "tests/engine/ui/UiTestSupport.h"

namespace {

using engine2d::Size;
using engine2d::Vec2;
using engine2d::ui::ScrollView;
using engine2d::ui::ScrollViewBar;
using engine2d::ui::Widget;
using Direction = ScrollView::Direction;
using EventType = ScrollView::EventType;

class ScrollViewTest : public uitest::WidgetSceneTest {
protected:
    // A 200 x 200 view at the scene's origin over a container of `inner`.
    ScrollView* makeView(const Size& inner = Size(200, 600), Direction direction = Direction::VERTICAL)
    {
        ScrollView* v = ScrollView::create();
        v->setDirection(direction);
        v->setContentSize(Size(200, 200));
        v->setInnerContainerSize(inner);
        v->setMillisecondClock([this] { return now; });
        v->setScrollEventCallback([this](engine2d::Ref*, EventType type) { events.push_back(type); });
        scene->addChild(v);
        return v;
    }
    int count(EventType type) const
    {
        int n = 0;
        for (EventType e : events)
            n += e == type ? 1 : 0;
        return n;
    }

    int64_t now = 1000;
    std::vector<EventType> events;
};

TEST_F(ScrollViewTest, InitialState)
{
    ScrollView* v = makeView();
    EXPECT_EQ(v->getDescription(), "ScrollView");
    EXPECT_TRUE(v->isTouchEnabled());
    EXPECT_FALSE(v->isPropagateTouchEvents());
    EXPECT_TRUE(v->isClippingEnabled());
    EXPECT_NE(v->getVerticalScrollBar(), nullptr);
    EXPECT_EQ(v->getHorizontalScrollBar(), nullptr);
    // The container starts with its top at the view's top.
    EXPECT_FLOAT_EQ(v->getInnerContainerPosition().y, -400);
    // Children live in the container.
    Widget* child = Widget::create();
    v->addChild(child);
    EXPECT_EQ(child->getParent(), v->getInnerContainer());
    EXPECT_EQ(v->getChildrenCount(), 1u);
    // The container is never smaller than the view.
    v->setInnerContainerSize(Size(50, 50));
    EXPECT_FLOAT_EQ(v->getInnerContainerSize().width, 200);
    EXPECT_FLOAT_EQ(v->getInnerContainerSize().height, 200);
}

// A scroll of no length used to compute 0 / 0 on a frame of no time and move
// the container to not-a-number.
TEST_F(ScrollViewTest, ZeroTimeScrollFinishesOnItsFirstFrame)
{
    struct Case {
        const char* name;
        std::function<void(ScrollView*)> start;
        float y;
    };
    const Case kCases[] = {
        {"to bottom, eased", [](ScrollView* v) { v->scrollToBottom(0, true); }, 0},
        {"to bottom, linear", [](ScrollView* v) { v->scrollToBottom(0, false); }, 0},
        {"to percent", [](ScrollView* v) { v->scrollToPercentVertical(50, 0, true); }, -200},
        {"negative time", [](ScrollView* v) { v->scrollToBottom(-1, true); }, 0},
        {"not a number of seconds", [](ScrollView* v) { v->scrollToBottom(std::nanf(""), true); }, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ScrollView* v = makeView();
        events.clear();
        c.start(v);
        ASSERT_TRUE(v->isAutoScrolling());
        v->update(0.0f);
        EXPECT_FALSE(v->isAutoScrolling());
        EXPECT_TRUE(std::isfinite(v->getInnerContainerPosition().y));
        EXPECT_FLOAT_EQ(v->getInnerContainerPosition().y, c.y);
        EXPECT_EQ(count(EventType::AUTOSCROLL_ENDED), 1);
        scene->removeChild(v);
    }
}

TEST_F(ScrollViewTest, TimedScrollEasesToItsDestination)
{
    ScrollView* v = makeView();
    v->scrollToBottom(1.0f, true);
    v->update(0.5f);
    // Quintic ease-out: 1 - 0.5^5 of the way.
    EXPECT_NEAR(v->getInnerContainerPosition().y, -400 + 400 * (1 - 0.03125f), 1e-3f);
    EXPECT_TRUE(v->isAutoScrolling());
    v->update(0.5f);
    EXPECT_FLOAT_EQ(v->getInnerContainerPosition().y, 0);
    EXPECT_FALSE(v->isAutoScrolling());
}

// Drags of three steps of 10 points, each `ms` apart, then the release.
TEST_F(ScrollViewTest, FlingNeedsSamplesUnderHalfASecond)
{
    struct Case {
        const char* name;
        int64_t ms;
        bool fling;
    };
    const Case kCases[] = {
        {"quick", 20, true},
        {"just under the threshold", 124, true},
        {"exactly the threshold", 125, false},
        {"slow", 300, false},
        {"no time at all", 0, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ScrollView* v = makeView();
        v->jumpToPercentVertical(50);
        down(100, 100);
        float y = 100;
        for (int i = 0; i < 3; ++i) {
            now += c.ms;
            y += 10;
            move(100, y);
        }
        now += c.ms;
        up(100, y);
        EXPECT_FLOAT_EQ(v->getInnerContainerPosition().y, -200 + 30);
        EXPECT_EQ(v->isAutoScrolling(), c.fling);
        scene->removeChild(v);
    }
}

TEST_F(ScrollViewTest, DragWithoutBounceStopsAtTheEdge)
{
    ScrollView* v = makeView();
    v->jumpToPercentVertical(2.5f);  // 10 points below the top
    ASSERT_FLOAT_EQ(v->getInnerContainerPosition().y, -390);
    events.clear();
    down(100, 100);
    move(100, 70);  // drags the content down by 30
    EXPECT_FLOAT_EQ(v->getInnerContainerPosition().y, -400);
    EXPECT_EQ(count(EventType::SCROLL_TO_TOP), 1);
    EXPECT_EQ(count(EventType::SCROLLING), 1);
    move(100, 40);  // already at the edge: nothing moves
    EXPECT_FLOAT_EQ(v->getInnerContainerPosition().y, -400);
    up(100, 40);
    EXPECT_FALSE(v->isAutoScrolling());
}

TEST_F(ScrollViewTest, DragWithBounceIsHalvedPastTheEdgeAndScrollsBack)
{
    ScrollView* v = makeView();
    v->setBounceEnabled(true);
    v->setInertiaScrollEnabled(false);
    down(100, 100);
    move(100, 70);  // at the edge: the full 30
    EXPECT_FLOAT_EQ(v->getInnerContainerPosition().y, -430);
    EXPECT_GE(count(EventType::BOUNCE_TOP), 1);
    move(100, 50);  // past it: half of 20
    EXPECT_FLOAT_EQ(v->getInnerContainerPosition().y, -440);
    up(100, 50);
    ASSERT_TRUE(v->isAutoScrolling());
    v->update(0.5f);
    EXPECT_NEAR(v->getInnerContainerPosition().y, -440 + 40 * (1 - 0.03125f), 1e-3f);
    v->update(0.5f);
    EXPECT_FLOAT_EQ(v->getInnerContainerPosition().y, -400);
    EXPECT_FALSE(v->isAutoScrolling());
}

// A drag that starts on a child takes the child's highlight once it has gone
// further than 0.04375 inch; the child then ends cancelled.
TEST_F(ScrollViewTest, DragFromAChildCancelsItsPress)
{
    struct Case {
        const char* name;
        bool zeroDpiScreen;
        float moveBy;
        const char* phases;
        float containerY;
    };
    // At 96 dpi 0.04375 inch is 4.2 points.
    const Case kCases[] = {
        {"short move keeps the press", false, 4, "0 1 2", -400},
        {"long move cancels it", false, 10, "0 1 3", -390},
        {"a screen reporting 0 dpi counts as 96", true, 4, "0 1 2", -400},
        {"and still cancels a long move", true, 10, "0 1 3", -390},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.zeroDpiScreen) {
            engine2d::Device::setDisplayMetricsSource([](int& pixels, int& millimetres) {
                pixels = 1;
                millimetres = 1000;
                return true;
            });
        }
        ASSERT_EQ(engine2d::Device::getDpi(), c.zeroDpiScreen ? 0 : 96);
        ScrollView* v = makeView();
        Widget* button = Widget::create();
        button->ignoreContentAdaptWithSize(false);
        button->setContentSize(Size(100, 40));
        button->setPosition(Vec2(100, 500));  // at (100, 100) in the view
        button->setTouchEnabled(true);
        std::string phases;
        button->setTouchEventCallback(uitest::recordPhases(&phases));
        v->addChild(button);

        down(100, 100);
        EXPECT_TRUE(button->isHighlighted());
        move(100, 100 + c.moveBy);
        up(100, 100 + c.moveBy);
        EXPECT_EQ(phases, c.phases);
        EXPECT_FLOAT_EQ(v->getInnerContainerPosition().y, c.containerY);
        scene->removeChild(v);
        engine2d::Device::setDisplayMetricsSource(nullptr);
    }
}

TEST_F(ScrollViewTest, CornerJumpsAndScrollsNeedBothDirections)
{
    struct Case {
        Direction direction;
        bool moves;
    };
    const Case kCases[] = {
        {Direction::NONE, false},
        {Direction::VERTICAL, false},
        {Direction::HORIZONTAL, false},
        {Direction::BOTH, true},
    };
    const std::vector<std::function<void(ScrollView*)>> kCorners = {
        [](ScrollView* v) { v->jumpToBottomRight(); },
        [](ScrollView* v) { v->jumpToPercentBothDirection(Vec2(100, 100)); },
        [](ScrollView* v) {
            v->scrollToBottomRight(0, false);
            v->update(0);
        },
        [](ScrollView* v) {
            v->scrollToPercentBothDirection(Vec2(100, 100), 0, false);
            v->update(0);
        },
    };
    for (const auto& c : kCases) {
        for (size_t i = 0; i < kCorners.size(); ++i) {
            SCOPED_TRACE("direction " + std::to_string(static_cast<int>(c.direction)) + ", corner " +
                         std::to_string(i));
            ScrollView* v = makeView(Size(600, 600), c.direction);
            kCorners[i](v);
            const Vec2 p = v->getInnerContainerPosition();
            EXPECT_EQ(p.x == -400 && p.y == 0, c.moves);
            if (!c.moves) {
                EXPECT_FLOAT_EQ(p.x, 0);
                EXPECT_FLOAT_EQ(p.y, -400);
            }
            scene->removeChild(v);
        }
    }
}

TEST_F(ScrollViewTest, ScrollBarLengthAndPlace)
{
    ScrollView* same = makeView(Size(200, 200));
    ScrollViewBar* bar = same->getVerticalScrollBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_FLOAT_EQ(bar->getLength(), 160);
    EXPECT_FLOAT_EQ(bar->getPositionY(), 20);
    EXPECT_FLOAT_EQ(bar->getPositionX(), 180);

    // Twice the view: half its run long, at the top while the content's top shows.
    ScrollView* tall = makeView(Size(200, 400));
    EXPECT_FLOAT_EQ(tall->getVerticalScrollBar()->getLength(), 80);
    EXPECT_FLOAT_EQ(tall->getVerticalScrollBar()->getPositionY(), 100);
    tall->jumpToBottom();
    EXPECT_FLOAT_EQ(tall->getVerticalScrollBar()->getPositionY(), 20);

    // A view of no size has nothing to measure the bar against.
    ScrollView* empty = ScrollView::create();
    empty->setDirection(Direction::BOTH);
    scene->addChild(empty);
    empty->setContentSize(Size(0, 0));
    empty->jumpToBottom();
    for (ScrollViewBar* b : {empty->getVerticalScrollBar(), empty->getHorizontalScrollBar()}) {
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(std::isfinite(b->getLength()));
        EXPECT_TRUE(std::isfinite(b->getPositionX()));
        EXPECT_TRUE(std::isfinite(b->getPositionY()));
    }
}

TEST_F(ScrollViewTest, ScrollBarImagesAreDecodedIntoTheCacheOnce)
{
    auto* cache = new engine2d::TextureCache();
    engine2d::SpriteTextures::setTextureCache(cache);
    ScrollView* first = makeView(Size(200, 600), Direction::BOTH);
    ScrollView* second = makeView();
    engine2d::SpriteTextures::setTextureCache(nullptr);

    struct Case {
        const char* key;
        int height;
    };
    const Case kCases[] = {{"/__halfCircleImage", 6}, {"/__bodyImage", 1}};
    std::vector<engine2d::Texture2D*> cached;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.key);
        engine2d::Texture2D* texture = cache->getTextureForKey(c.key);
        ASSERT_NE(texture, nullptr);
        EXPECT_FLOAT_EQ(texture->getContentSizeInPixels().width, 12);
        EXPECT_FLOAT_EQ(texture->getContentSizeInPixels().height, c.height);
        cached.push_back(texture);
    }
    // Every bar draws its two caps and its body from those two textures.
    for (ScrollViewBar* bar :
         {first->getVerticalScrollBar(), first->getHorizontalScrollBar(), second->getVerticalScrollBar()}) {
        ASSERT_NE(bar, nullptr);
        std::vector<engine2d::Texture2D*> used;
        for (engine2d::Node* child : bar->getProtectedChildren())
            used.push_back(static_cast<engine2d::Sprite*>(child)->getTexture());
        EXPECT_EQ(used, (std::vector<engine2d::Texture2D*>{cached[0], cached[0], cached[1]}));
    }
    cache->release();
}

TEST_F(ScrollViewTest, ScrollBarFadesAfterTheViewRests)
{
    ScrollView* v = makeView();
    ScrollViewBar* bar = v->getVerticalScrollBar();
    v->jumpToPercentVertical(50);
    EXPECT_EQ(bar->getDisplayedOpacity(), 102);
    bar->update(0.1f);
    EXPECT_EQ(bar->getDisplayedOpacity(), 51);
    bar->update(0.2f);
    EXPECT_EQ(bar->getDisplayedOpacity(), 0);

    // The hide time cut to 0 while the bar still shows: it hides instead of
    // dividing by zero.
    v->jumpToPercentVertical(20);
    v->setScrollBarAutoHideTime(0);
    bar->update(0.1f);
    bar->update(0.1f);
    EXPECT_EQ(bar->getDisplayedOpacity(), 0);
}

// Callbacks that remove the view while it raises events (run under ASan):
// the view is owned by the scene alone, so removal would free it mid-call.
TEST_F(ScrollViewTest, CallbackMayRemoveTheView)
{
    struct Case {
        const char* name;
        EventType removeOn;
        bool drag;  // else an automatic scroll of no length
    };
    const Case kCases[] = {
        {"while dragging", EventType::SCROLLING, true},
        {"when the container moves", EventType::CONTAINER_MOVED, true},
        {"at the end of an automatic scroll", EventType::AUTOSCROLL_ENDED, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ScrollView* v = makeView();
        v->jumpToPercentVertical(50);
        const EventType removeOn = c.removeOn;
        bool removed = false;
        v->setScrollEventCallback([&removed, removeOn](engine2d::Ref* sender, EventType type) {
            if (type == removeOn && !removed) {
                removed = true;
                static_cast<ScrollView*>(sender)->removeFromParent();
            }
        });
        scenetest::clearPool();
        if (c.drag) {
            down(100, 100);
            move(100, 120);
            up(100, 120);
        } else {
            v->scrollToBottom(0, true);
            v->update(0);
        }
        EXPECT_TRUE(removed);
    }
}

}  // namespace
