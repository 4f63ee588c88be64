// Touches on widgets through the view's entry points: what is taken, the
// phases the callback sees, the highlight, the click's focus, clipping
// ancestors, propagation to ancestor widgets, and callbacks that remove
// their own widget.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/scene/EventListener.h"
#include "engine/scene/Touch.h"
#include "engine/ui/Widget.h"
#include "tests/engine/ui/UiTestSupport.h"

namespace {

using engine2d::Node;
using engine2d::Size;
using engine2d::Vec2;
using engine2d::ui::Widget;
using uitest::LoggingWidget;
using Log = std::vector<std::string>;

// A touch-enabled widget of 100 x 40 centred on (100, 100): it covers x 50..150, y 80..120.
LoggingWidget* makeTarget(Log* log, Node* parent, const std::string& name = "w")
{
    LoggingWidget* w = LoggingWidget::create(log, name);
    w->ignoreContentAdaptWithSize(false);
    w->setContentSize(Size(100, 40));
    w->setPosition(Vec2(100, 100));
    w->setTouchEnabled(true);
    parent->addChild(w);
    return w;
}

// The fixture's tear-down frees the scene's widgets, and with them the focus.
using WidgetTouchTest = uitest::WidgetSceneTest;

struct Step {
    char kind;  // 'd' down, 'm' move, 'u' up, 'c' cancel
    float x, y;
};

TEST_F(WidgetTouchTest, PhasesHighlightAndClickFollowTheFinger)
{
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* phases;
        const char* looks;  // hooks run after init's normal look
        bool focused;
    };
    const Case kCases[] = {
        {"lifted inside", {{'d', 100, 100}, {'u', 100, 100}}, "0 2", "pressed normal", true},
        {"moved inside", {{'d', 100, 100}, {'m', 120, 90}, {'u', 120, 90}}, "0 1 2", "pressed normal", true},
        {"left and returned",
         {{'d', 100, 100}, {'m', 200, 100}, {'m', 210, 100}, {'m', 100, 100}, {'u', 100, 100}},
         "0 1 1 1 2",
         "pressed normal pressed normal",
         true},
        {"lifted outside", {{'d', 100, 100}, {'m', 200, 100}, {'u', 200, 100}}, "0 1 3", "pressed normal", false},
        {"lifted outside without a move", {{'d', 100, 100}, {'u', 200, 100}}, "0 2", "pressed normal", true},
        {"cancelled inside", {{'d', 100, 100}, {'c', 100, 100}}, "0 3", "pressed normal", false},
        {"near the left bottom corner", {{'d', 50.5f, 80.5f}, {'u', 50.5f, 80.5f}}, "0 2", "pressed normal", true},
        {"near the right top corner", {{'d', 149.5f, 119.5f}, {'u', 149.5f, 119.5f}}, "0 2", "pressed normal", true},
        {"just right of it", {{'d', 151, 100}, {'u', 151, 100}}, "", "", false},
        {"just above it", {{'d', 100, 121}, {'u', 100, 121}}, "", "", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Log log;
        LoggingWidget* w = makeTarget(&log, scene);
        std::string phases;
        w->setTouchEventCallback(uitest::recordPhases(&phases));
        log.clear();
        for (const Step& s : c.steps) {
            switch (s.kind) {
            case 'd': down(s.x, s.y); break;
            case 'm': move(s.x, s.y); break;
            case 'u': up(s.x, s.y); break;
            default: cancel(s.x, s.y); break;
            }
        }
        EXPECT_EQ(phases, c.phases);
        std::string looks;
        for (const auto& line : log)
            looks += (looks.empty() ? "" : " ") + line.substr(2);
        EXPECT_EQ(looks, c.looks);
        EXPECT_FALSE(w->isHighlighted());
        EXPECT_EQ(w->isFocused(), c.focused);
        EXPECT_EQ(Widget::getCurrentFocusedWidget() == w, c.focused);
        w->removeFromParent();
        scenetest::clearPool();  // a freed widget holds no focus
    }
}

// Every edge of the content rectangle counts as inside; the test is in the
// widget's own space, so scale and rotation count.
TEST_F(WidgetTouchTest, HitTestEdgesThroughTheCamera)
{
    struct Case {
        const char* name;
        Vec2 point;
        float rotation;
        bool hit;
    };
    const Case kCases[] = {
        // The unprojection leaves about 1e-5 of noise at the left and bottom edges.
        {"just inside the left bottom corner", Vec2(50.01f, 80.01f), 0, true},
        {"right top corner", Vec2(150, 120), 0, true},
        {"right edge", Vec2(150, 100), 0, true},
        {"top edge", Vec2(100, 120), 0, true},
        {"right of the right edge", Vec2(150.5f, 100), 0, false},
        {"below the bottom edge", Vec2(100, 79.5f), 0, false},
        {"turned a quarter: above the old top", Vec2(100, 140), 90, true},
        {"turned a quarter: beside the old right", Vec2(140, 100), 90, false},
    };
    Log log;
    LoggingWidget* w = makeTarget(&log, scene);
    const engine2d::Camera* camera = scene->getDefaultCamera();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        w->setRotation(c.rotation);
        engine2d::Vec3 p;
        EXPECT_EQ(w->hitTest(c.point, camera, &p), c.hit);
        EXPECT_FALSE(w->hitTest(c.point, nullptr, nullptr)) << "no camera, no hit";
    }
}

TEST_F(WidgetTouchTest, HighlightGoesOffOnTheFirstMoveOutside)
{
    Log log;
    LoggingWidget* w = makeTarget(&log, scene);
    down(100, 100);
    EXPECT_TRUE(w->isHighlighted());
    EXPECT_TRUE(w->isHit());
    move(300, 100);
    EXPECT_FALSE(w->isHighlighted());
    move(100, 100);
    EXPECT_TRUE(w->isHighlighted());
    up(100, 100);
    EXPECT_NEAR(w->getTouchBeganPosition().x, 100, 1e-3);
    EXPECT_NEAR(w->getTouchMovePosition().x, 100, 1e-3);
    EXPECT_NEAR(w->getTouchEndPosition().y, 100, 1e-3);
}

// A widget that does not take the touch raises nothing and leaves the touch
// to the listeners behind it.
TEST_F(WidgetTouchTest, TouchesNotTakenReachLaterListeners)
{
    struct Case {
        const char* name;
        std::function<void(Widget* w, Widget* parent, Node* grandparent)> setup;
    };
    const Case kCases[] = {
        {"zero width", [](Widget* w, Widget*, Node*) { w->setContentSize(Size(0, 40)); }},
        {"zero height", [](Widget* w, Widget*, Node*) { w->setContentSize(Size(100, 0)); }},
        {"disabled", [](Widget* w, Widget*, Node*) { w->setEnabled(false); }},
        {"invisible", [](Widget* w, Widget*, Node*) { w->setVisible(false); }},
        {"under a disabled widget", [](Widget*, Widget* p, Node*) { p->setEnabled(false); }},
        {"under an invisible widget", [](Widget*, Widget* p, Node*) { p->setVisible(false); }},
        {"under an invisible node", [](Widget*, Widget*, Node* g) { g->setVisible(false); }},
        {"touch switched off", [](Widget* w, Widget*, Node*) { w->setTouchEnabled(false); }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Node* grandparent = Node::create();
        scene->addChild(grandparent);
        Widget* parent = Widget::create();
        grandparent->addChild(parent);
        Log log;
        LoggingWidget* w = makeTarget(&log, parent);
        std::string phases;
        w->setTouchEventCallback(uitest::recordPhases(&phases));
        c.setup(w, parent, grandparent);

        auto* behind = engine2d::EventListenerTouchOneByOne::create();
        std::string behindLog;
        behind->onTouchBegan = [&behindLog](engine2d::Touch*, engine2d::Event*) {
            behindLog += "began ";
            return true;
        };
        behind->onTouchEnded = [&behindLog](engine2d::Touch*, engine2d::Event*) { behindLog += "ended"; };
        ASSERT_TRUE(scenetest::director()->getEventDispatcher()->addListenerWithPriority(behind, 1));

        down(100, 100);
        EXPECT_FALSE(w->isHighlighted());
        EXPECT_FALSE(w->isHit());
        up(100, 100);
        EXPECT_EQ(phases, "");
        EXPECT_EQ(behindLog, "began ended");
        EXPECT_EQ(Widget::getCurrentFocusedWidget(), nullptr);
        scenetest::director()->getEventDispatcher()->removeEventListener(behind);
        grandparent->removeFromParent();
        scenetest::clearPool();
    }
}

TEST_F(WidgetTouchTest, TakenTouchIsSwallowed)
{
    Log log;
    LoggingWidget* w = makeTarget(&log, scene);
    EXPECT_TRUE(w->isSwallowTouches());
    auto* behind = engine2d::EventListenerTouchOneByOne::create();
    int behindCalls = 0;
    behind->onTouchBegan = [&behindCalls](engine2d::Touch*, engine2d::Event*) { return ++behindCalls, true; };
    ASSERT_TRUE(scenetest::director()->getEventDispatcher()->addListenerWithPriority(behind, 1));
    down(100, 100);
    up(100, 100);
    EXPECT_EQ(behindCalls, 0);
    scenetest::director()->getEventDispatcher()->removeEventListener(behind);
    w->setTouchEnabled(false);
    EXPECT_FALSE(w->isSwallowTouches());
}

// Of two overlapping buttons the front one gets the touch and the click.
TEST_F(WidgetTouchTest, FrontWidgetTakesTheTouch)
{
    Log log;
    LoggingWidget* back = makeTarget(&log, scene, "back");
    LoggingWidget* front = makeTarget(&log, scene, "front");
    std::string backPhases, frontPhases;
    back->setTouchEventCallback(uitest::recordPhases(&backPhases));
    front->setTouchEventCallback(uitest::recordPhases(&frontPhases));
    down(100, 100);
    up(100, 100);
    EXPECT_EQ(frontPhases, "0 2");
    EXPECT_EQ(backPhases, "");
}

// The clipping parent is a layout ancestor that clips: a point inside the
// widget but outside the clipping rectangle is not taken, through every
// clipping level.
TEST_F(WidgetTouchTest, ClippingAncestorsLimitTheHit)
{
    struct Case {
        const char* name;
        Vec2 point;
        bool outerClips, innerClips;
        bool taken;
    };
    // outer covers x 0..120, inner x 60..240 (scene space); the target x 50..150.
    const Case kCases[] = {
        {"inside both clips", Vec2(100, 100), true, true, true},
        {"outside the inner clip", Vec2(55, 100), true, true, false},
        {"outside the outer clip only", Vec2(130, 100), true, true, false},
        {"outer clip only, outside it", Vec2(130, 100), true, false, false},
        {"inner clip only, inside it", Vec2(130, 100), false, true, true},
        {"no clipping", Vec2(55, 100), false, false, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Log log;
        LoggingWidget* outer = LoggingWidget::create(&log, "outer");
        outer->setAnchorPoint(Vec2(0, 0));
        outer->ignoreContentAdaptWithSize(false);
        outer->setContentSize(Size(120, 320));
        outer->clips = c.outerClips;
        scene->addChild(outer);
        LoggingWidget* inner = LoggingWidget::create(&log, "inner");
        inner->setAnchorPoint(Vec2(0, 0));
        inner->ignoreContentAdaptWithSize(false);
        inner->setContentSize(Size(180, 320));
        inner->setPosition(Vec2(60, 0));
        inner->clips = c.innerClips;
        outer->addChild(inner);
        LoggingWidget* w = makeTarget(&log, inner, "w");
        w->setPosition(Vec2(40, 100));  // scene x 50..150
        std::string phases;
        w->setTouchEventCallback(uitest::recordPhases(&phases));

        down(c.point.x, c.point.y);
        cancel(c.point.x, c.point.y);
        EXPECT_EQ(phases, c.taken ? "0 3" : "");
        EXPECT_EQ(w->isAffectedByClipping(), c.outerClips || c.innerClips);
        outer->removeFromParent();
    }
}

// Every ancestor widget sees each phase before the widget's own callback,
// with the widget as sender: began and moved after the highlight changed,
// ended and cancelled before it is cleared.
TEST_F(WidgetTouchTest, AncestorsInterceptEachPhaseFirst)
{
    Log log;
    LoggingWidget* outer = LoggingWidget::create(&log, "outer");
    scene->addChild(outer);
    LoggingWidget* inner = LoggingWidget::create(&log, "inner");
    outer->addChild(inner);
    LoggingWidget* w = makeTarget(&log, inner, "w");
    w->setTouchEventCallback([&log](engine2d::Ref*, Widget::TouchEventType type) {
        log.push_back("callback " + std::to_string(static_cast<int>(type)));
    });
    log.clear();
    down(100, 100);
    move(300, 100);
    up(300, 100);
    const Log want = {
        "w.pressed",           "inner.intercept 0 w lit",  "outer.intercept 0 w lit",  "callback 0",
        "w.normal",            "inner.intercept 1 w dark", "outer.intercept 1 w dark", "callback 1",
        "inner.intercept 2 w dark", "outer.intercept 2 w dark", "callback 3",
    };
    EXPECT_EQ(log, want);

    // Not propagating: the ancestors see nothing.
    log.clear();
    w->setPropagateTouchEvents(false);
    down(100, 100);
    up(100, 100);
    EXPECT_EQ(log, (Log{"w.pressed", "callback 0", "w.normal", "callback 2"}));
}

// A callback may remove its own widget from the scene (its last outside
// reference); the rest of the touch must neither touch freed memory nor
// reach the widget again.
TEST_F(WidgetTouchTest, CallbackRemovingItsWidgetIsSafe)
{
    struct Case {
        const char* name;
        Widget::TouchEventType removeOn;
        std::vector<Step> steps;
        const char* phases;
    };
    using T = Widget::TouchEventType;
    const Case kCases[] = {
        {"on began", T::BEGAN, {{'d', 100, 100}, {'m', 110, 100}, {'u', 110, 100}}, "0"},
        {"on moved", T::MOVED, {{'d', 100, 100}, {'m', 110, 100}, {'m', 120, 100}, {'u', 120, 100}}, "0 1"},
        {"on ended", T::ENDED, {{'d', 100, 100}, {'u', 100, 100}}, "0 2"},
        {"on lifted outside", T::CANCELED, {{'d', 100, 100}, {'m', 300, 100}, {'u', 300, 100}}, "0 1 3"},
        {"on cancelled", T::CANCELED, {{'d', 100, 100}, {'c', 100, 100}}, "0 3"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Log log;
        Widget* parent = Widget::create();
        scene->addChild(parent);
        LoggingWidget* w = makeTarget(&log, parent);
        scenetest::clearPool();  // the scene graph holds the only references now
        ASSERT_EQ(w->getReferenceCount(), 1);
        std::string phases;
        auto record = uitest::recordPhases(&phases);
        T removeOn = c.removeOn;
        w->setTouchEventCallback([record, removeOn](engine2d::Ref* sender, T type) {
            record(sender, type);
            if (type == removeOn)
                static_cast<Widget*>(sender)->removeFromParent();
        });
        for (const Step& s : c.steps) {
            switch (s.kind) {
            case 'd': down(s.x, s.y); break;
            case 'm': move(s.x, s.y); break;
            case 'u': up(s.x, s.y); break;
            default: cancel(s.x, s.y); break;
            }
        }
        EXPECT_EQ(phases, c.phases);
        EXPECT_EQ(parent->getChildrenCount(), 0u);
        // The focus of a click on a freed widget would dangle.
        EXPECT_EQ(Widget::getCurrentFocusedWidget(), nullptr);
        parent->removeFromParent();
        scenetest::clearPool();
    }
}

}  // namespace
