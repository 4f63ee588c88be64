// The widget apart from touches: the look hooks, absolute and percent size
// and position, flipping, focus, layout parameters and cloning.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/ui/LayoutParameter.h"
#include "engine/ui/Widget.h"
#include "tests/engine/ui/UiTestSupport.h"

namespace {

using engine2d::Size;
using engine2d::Vec2;
using engine2d::ui::LayoutParameter;
using engine2d::ui::Margin;
using engine2d::ui::Widget;
using uitest::LoggingWidget;
using Log = std::vector<std::string>;

using WidgetTest = uitest::WidgetSceneTest;

TEST_F(WidgetTest, InitialState)
{
    Log log;
    LoggingWidget* w = LoggingWidget::create(&log);
    // The name is set before the widget is initialised, which is why the entry already starts with
    // "w". A single entry also means that creation runs no size hook on this widget.
    EXPECT_EQ(log, Log{"w.normal"}) << "init shows the normal look";
    EXPECT_EQ(w->getDescription(), "Widget");
    EXPECT_TRUE(w->isEnabled());
    EXPECT_TRUE(w->isBright());
    EXPECT_FALSE(w->isTouchEnabled());
    EXPECT_FALSE(w->isSwallowTouches());
    EXPECT_TRUE(w->isIgnoreContentAdaptWithSize());
    EXPECT_TRUE(w->isPropagateTouchEvents());
    EXPECT_TRUE(w->isFocusEnabled());
    EXPECT_EQ(w->getBrightStyle(), Widget::BrightStyle::NORMAL);
    EXPECT_FLOAT_EQ(w->getAnchorPoint().x, 0.5f);
    EXPECT_FLOAT_EQ(w->getAnchorPoint().y, 0.5f);
    EXPECT_EQ(w->getLayoutParameter(), nullptr);
}

// Only changes run hooks; (bright, style) picks the look.
TEST_F(WidgetTest, LookHooksFollowBrightAndHighlight)
{
    struct Case {
        const char* name;
        // Acts on a fresh widget, which starts enabled, bright and in the normal style.
        std::function<void(Widget*)> act;
        Log want;
    };
    // Not being bright outranks the style: highlighting a dark widget is still a change and runs a
    // hook, but the disabled one, hence two equal entries. setBright(true) runs the normal look
    // even though the fresh widget is already bright, unlike setBrightStyle, which skips a style
    // already set.
    const Case kCases[] = {
        {"highlight on", [](Widget* w) { w->setHighlighted(true); }, {"w.pressed"}},
        {"highlight twice", [](Widget* w) { w->setHighlighted(true), w->setHighlighted(true); }, {"w.pressed"}},
        {"highlight on and off", [](Widget* w) { w->setHighlighted(true), w->setHighlighted(false); },
         {"w.pressed", "w.normal"}},
        {"disable", [](Widget* w) { w->setEnabled(false); }, {"w.disabled"}},
        {"disable and enable", [](Widget* w) { w->setEnabled(false), w->setEnabled(true); },
         {"w.disabled", "w.normal"}},
        {"highlight while not bright", [](Widget* w) { w->setBright(false), w->setHighlighted(true); },
         {"w.disabled", "w.disabled"}},
        {"bright again runs the normal look", [](Widget* w) { w->setBright(true); }, {"w.normal"}},
        {"unknown style runs nothing", [](Widget* w) { w->setBrightStyle(Widget::BrightStyle::NONE); }, {}},
        {"same style runs nothing", [](Widget* w) { w->setBrightStyle(Widget::BrightStyle::NORMAL); }, {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Log log;
        LoggingWidget* w = LoggingWidget::create(&log);
        // Creation has already logged "w.normal"; dropping it leaves just the hooks that the
        // action runs.
        log.clear();
        c.act(w);
        EXPECT_EQ(log, c.want);
    }
}

TEST_F(WidgetTest, ContentSizeCustomSizeAndIgnoring)
{
    Log log;
    LoggingWidget* w = LoggingWidget::create(&log);
    // Switched off so that the sizes below are kept as given. The log is cleared after this call,
    // so that anything it logs is not counted with them.
    w->ignoreContentAdaptWithSize(false);
    log.clear();
    w->setContentSize(Size(80, 20));
    w->setContentSize(Size(80, 20));
    EXPECT_EQ(log, Log{"w.size"}) << "the same size twice changes once";
    EXPECT_FLOAT_EQ(w->getCustomSize().width, 80);
    EXPECT_FLOAT_EQ(w->getLayoutSize().height, 20);

    // Edges in the parent's space from the anchor.
    w->setPosition(Vec2(100, 50));
    // An 80 x 20 widget at (100, 50) with a centred anchor: left is 100 - 0.5 x 80 = 60, right 60
    // + 80 = 140, bottom 50 - 0.5 x 20 = 40 and top 40 + 20 = 60.
    EXPECT_FLOAT_EQ(w->getLeftBoundary(), 60);
    EXPECT_FLOAT_EQ(w->getRightBoundary(), 140);
    EXPECT_FLOAT_EQ(w->getBottomBoundary(), 40);
    EXPECT_FLOAT_EQ(w->getTopBoundary(), 60);
    // Anchor (0, 1) is the top left corner, so the position itself is now the left edge, 100, and
    // the top edge, 50.
    w->setAnchorPoint(Vec2(0, 1));
    EXPECT_FLOAT_EQ(w->getLeftBoundary(), 100);
    EXPECT_FLOAT_EQ(w->getTopBoundary(), 50);
}

// Percent size and position follow the parent's size on enter and when the
// parent widget's size changes; absolute ones record their fractions.
TEST_F(WidgetTest, PercentSizeAndPositionFollowTheParent)
{
    Log log;
    Widget* parent = Widget::create();
    parent->ignoreContentAdaptWithSize(false);
    parent->setContentSize(Size(200, 100));

    LoggingWidget* relative = LoggingWidget::create(&log, "rel");
    relative->ignoreContentAdaptWithSize(false);
    relative->setSizeType(Widget::SizeType::PERCENT);
    // Fractions of the parent, not numbers up to 100. They are set while there is no parent to
    // measure against and are worked out on enter: 0.5 x 200 = 100 and 0.25 x 100 = 25.
    relative->setSizePercent(Vec2(0.5f, 0.25f));
    relative->setPositionType(Widget::PositionType::PERCENT);
    relative->setPositionPercent(Vec2(0.5f, 0.5f));
    parent->addChild(relative);

    LoggingWidget* absolute = LoggingWidget::create(&log, "abs");
    absolute->ignoreContentAdaptWithSize(false);
    // The other direction: size and position are given, and entering the scene works out the
    // fractions, 50 / 200 = 0.25 for the width and 30 / 100 = 0.3 for y.
    absolute->setContentSize(Size(50, 10));
    absolute->setPosition(Vec2(20, 30));
    parent->addChild(absolute);

    scene->addChild(parent);  // enters: percents applied
    EXPECT_FLOAT_EQ(relative->getContentSize().width, 100);
    EXPECT_FLOAT_EQ(relative->getContentSize().height, 25);
    EXPECT_FLOAT_EQ(relative->getPosition().x, 100);
    EXPECT_FLOAT_EQ(relative->getPosition().y, 50);
    EXPECT_FLOAT_EQ(absolute->getSizePercent().x, 0.25f);
    EXPECT_FLOAT_EQ(absolute->getPositionPercent().y, 0.3f);

    // The parent's new size runs both directions again. The percent child becomes 0.5 x 400 = 200
    // by 0.25 x 40 = 10, while the absolute child stays 50 wide and its fraction drops to 50 / 400
    // = 0.125.
    parent->setContentSize(Size(400, 40));
    EXPECT_FLOAT_EQ(relative->getContentSize().width, 200);
    EXPECT_FLOAT_EQ(relative->getContentSize().height, 10);
    EXPECT_FLOAT_EQ(relative->getPosition().x, 200);
    EXPECT_FLOAT_EQ(relative->getPosition().y, 20);
    EXPECT_FLOAT_EQ(absolute->getContentSize().width, 50) << "absolute size kept";
    EXPECT_FLOAT_EQ(absolute->getPosition().x, 20);
    EXPECT_FLOAT_EQ(absolute->getSizePercent().x, 0.125f);

    // A running widget's new size or position records the fractions at once.
    absolute->setContentSize(Size(100, 20));
    // Measured against the parent's current 400 x 40: 100 / 400 = 0.25 and 20 / 40 = 0.5.
    EXPECT_FLOAT_EQ(absolute->getSizePercent().x, 0.25f);
    EXPECT_FLOAT_EQ(absolute->getSizePercent().y, 0.5f);
    absolute->setPosition(Vec2(100, 10));
    EXPECT_FLOAT_EQ(absolute->getPositionPercent().x, 0.25f);

    // A zero-sized parent gives zero fractions, not a division by zero.
    parent->setContentSize(Size(0, 0));
    EXPECT_FLOAT_EQ(absolute->getSizePercent().x, 0);
    EXPECT_FLOAT_EQ(absolute->getPositionPercent().x, 0);
    EXPECT_FLOAT_EQ(relative->getContentSize().width, 0);
}

// A flip is kept as a negative scale in the node, and the widget's getters take the sign off
// again. Code that reads the scale through Node therefore sees the negative value.
TEST_F(WidgetTest, FlippingKeepsTheReportedScale)
{
    struct Case {
        const char* name;
        bool x;  // flip x (else y)
    };
    for (const Case& c : {Case{"x", true}, Case{"y", false}}) {
        SCOPED_TRACE(c.name);
        Widget* w = Widget::create();
        auto set = [&](bool f) { c.x ? w->setFlippedX(f) : w->setFlippedY(f); };
        auto reported = [&] { return c.x ? w->getScaleX() : w->getScaleY(); };
        // The qualified call goes past the widget's own getter and reads what the node really
        // holds.
        auto stored = [&] { return c.x ? w->Node::getScaleX() : w->Node::getScaleY(); };
        w->setScale(2.0f);
        set(true);
        EXPECT_FLOAT_EQ(reported(), 2.0f);
        EXPECT_FLOAT_EQ(stored(), -2.0f);
        // A scale set while flipped must not undo the flip: 3 goes in, -3 is stored and 3 is
        // reported. This uses the two-value setter, where the first scale used the single-value
        // one.
        w->setScale(3.0f, 3.0f);
        EXPECT_FLOAT_EQ(reported(), 3.0f);
        EXPECT_FLOAT_EQ(stored(), -3.0f);
        set(false);
        EXPECT_FLOAT_EQ(reported(), 3.0f);
        EXPECT_FLOAT_EQ(stored(), 3.0f);
    }
    // With just x flipped, the stored scales differ in sign, -2 and 2, yet getScale() must still
    // answer one value, 2, and y must stay as it was.
    Widget* w = Widget::create();
    w->setFlippedX(true);
    w->setScale(2.0f);
    EXPECT_FLOAT_EQ(w->getScale(), 2.0f);
    EXPECT_FLOAT_EQ(w->Node::getScaleY(), 2.0f);
}

TEST_F(WidgetTest, FocusMovesBetweenWidgetsAndDiesWithItsWidget)
{
    Widget* a = Widget::create();
    Widget* b = Widget::create();
    scene->addChild(a);
    scene->addChild(b);
    std::vector<std::string> seen;
    // Records whose callback ran and which of its two arguments were set, so "b lose gain" means
    // that b's callback was given both widgets. The name is a string literal, so keeping the bare
    // pointer is enough.
    auto watch = [&seen](const char* who) {
        return [&seen, who](Widget* losing, Widget* gaining) {
            seen.push_back(std::string(who) + (losing ? " lose" : " -") + (gaining ? " gain" : " -"));
        };
    };
    a->requestFocus();
    EXPECT_TRUE(a->isFocused());
    EXPECT_EQ(Widget::getCurrentFocusedWidget(), a);
    a->requestFocus();  // already focused: nothing

    // The widgets come with a handler already in place. It is kept and called from the wrappers,
    // because replacing it outright would drop whatever it does for the focus state checked below.
    auto defaultA = a->onFocusChanged;
    auto defaultB = b->onFocusChanged;
    a->onFocusChanged = [&, defaultA](Widget* l, Widget* g) { watch("a")(l, g), defaultA(l, g); };
    b->onFocusChanged = [&, defaultB](Widget* l, Widget* g) { watch("b")(l, g), defaultB(l, g); };
    // One request runs both callbacks, each with the same pair: a as the losing widget and b as
    // the gaining one.
    b->requestFocus();
    EXPECT_EQ(seen, (std::vector<std::string>{"b lose gain", "a lose gain"})) << "the gaining widget first";
    EXPECT_FALSE(a->isFocused());
    EXPECT_TRUE(b->isFocused());
    EXPECT_EQ(Widget::getCurrentFocusedWidget(), b);

    // Destroying the focused widget leaves none.
    b->removeFromParent();
    // Leaving the scene is not enough to destroy b, as the pool can still hold it. It goes here,
    // and the pointer must not be used afterwards.
    scenetest::clearPool();
    EXPECT_EQ(Widget::getCurrentFocusedWidget(), nullptr);
    // a stays in the scene after the test body ends, and its wrapper refers to locals of this
    // test, so the first handler is put back before they go out of scope.
    a->onFocusChanged = defaultA;
}

TEST_F(WidgetTest, FocusChangeFromAnUnfocusedWidgetUsesTheCurrentOne)
{
    Widget* a = Widget::create();
    Widget* b = Widget::create();
    Widget* c = Widget::create();
    scene->addChild(a);
    scene->addChild(b);
    scene->addChild(c);
    a->requestFocus();
    // b is not focused: the focus is taken from a.
    b->dispatchFocusEvent(b, c);
    EXPECT_FALSE(a->isFocused());
    EXPECT_TRUE(c->isFocused());
    // Losing and gaining the same widget does nothing.
    c->dispatchFocusEvent(c, c);
    EXPECT_TRUE(c->isFocused());

    // A focus-disabled widget's click does not take the focus.
    c->setFocusEnabled(false);
    a->setFocusEnabled(false);
    // Gives the widget an area to hit: 100 x 100 centred on (100, 100) covers 50 to 150 both ways,
    // so the click does land on it and only the focus flag stands in the way.
    a->ignoreContentAdaptWithSize(false);
    a->setContentSize(Size(100, 100));
    a->setPosition(Vec2(100, 100));
    a->setTouchEnabled(true);
    down(100, 100);
    up(100, 100);
    // c still has the focus although its own flag was switched off above: clearing the flag does
    // not take away a focus already held.
    EXPECT_TRUE(c->isFocused());
    EXPECT_EQ(Widget::getCurrentFocusedWidget(), c);

    // The navigation override picks the next widget and moves the focus to it.
    c->onNextFocusedWidget = [b](Widget::FocusDirection) { return b; };
    EXPECT_EQ(c->findNextFocusedWidget(Widget::FocusDirection::RIGHT, c), b);
    EXPECT_TRUE(b->isFocused());
    // Without one, an unfocused widget outside layouts answers the current widget.
    EXPECT_EQ(a->findNextFocusedWidget(Widget::FocusDirection::LEFT, a), a);
}

TEST_F(WidgetTest, LayoutParametersOnePerType)
{
    Widget* w = Widget::create();
    EXPECT_EQ(w->getLayoutParameter(), nullptr);
    // Null is accepted when nothing is set and leaves the widget without a parameter.
    w->setLayoutParameter(nullptr);
    EXPECT_EQ(w->getLayoutParameter(), nullptr);
    LayoutParameter* first = LayoutParameter::create();
    first->setMargin(Margin{1, 2, 3, 4});
    w->setLayoutParameter(first);
    EXPECT_EQ(w->getLayoutParameter(), first);
    // One reference comes from creation and is left to the pool, the other is the widget's own.
    EXPECT_EQ(first->getReferenceCount(), 2) << "retained";
    LayoutParameter* second = LayoutParameter::create();
    w->setLayoutParameter(second);  // the same type replaces it
    EXPECT_EQ(w->getLayoutParameter(), second);
    // The widget has let go of the replaced parameter. The remaining reference is the one from
    // creation, which keeps the object alive long enough to read its count here.
    EXPECT_EQ(first->getReferenceCount(), 1);
}

// The model gets values away from the defaults, such as touch on and focus off, so a property that
// cloning skipped would show up in the copy as its default.
TEST_F(WidgetTest, CloneCopiesPropertiesCallbacksAndWidgetChildren)
{
    Widget* model = Widget::create();
    model->ignoreContentAdaptWithSize(false);
    model->setContentSize(Size(30, 40));
    model->setPosition(Vec2(5, 6));
    model->setName("model");
    model->setTag(7);
    model->setActionTag(9);
    // Scale and flip are set together because they share one stored number. The copy has to report
    // both 2 and flipped, with the sign neither lost nor applied twice.
    model->setScaleX(2.0f);
    model->setFlippedX(true);
    model->setTouchEnabled(true);
    model->setEnabled(false);
    model->setPropagateTouchEvents(false);
    model->setFocusEnabled(false);
    std::string phases;
    // The callback writes to the local string through a pointer, and the clone gets the same
    // callback, so the string has to outlive the clicks on either widget.
    model->setTouchEventCallback(uitest::recordPhases(&phases));
    LayoutParameter* parameter = LayoutParameter::create();
    parameter->setMargin(Margin{1, 2, 3, 4});
    model->setLayoutParameter(parameter);
    model->addChild(Widget::create());
    model->addChild(engine2d::Node::create());  // not a widget: not cloned

    Widget* copy = model->clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getName(), "model");
    EXPECT_EQ(copy->getTag(), 7);
    EXPECT_EQ(copy->getActionTag(), 9);
    EXPECT_FLOAT_EQ(copy->getContentSize().height, 40);
    EXPECT_FLOAT_EQ(copy->getCustomSize().width, 30);
    EXPECT_FLOAT_EQ(copy->getPosition().x, 5);
    EXPECT_FLOAT_EQ(copy->getScaleX(), 2.0f);
    EXPECT_TRUE(copy->isFlippedX());
    EXPECT_TRUE(copy->isTouchEnabled());
    EXPECT_FALSE(copy->isEnabled());
    EXPECT_FALSE(copy->isPropagateTouchEvents());
    EXPECT_FALSE(copy->isFocusEnabled());
    EXPECT_EQ(copy->getChildrenCount(), 1u);
    ASSERT_NE(copy->getLayoutParameter(), nullptr);
    // The copy has a parameter object of its own with equal margins, so setting new margins on one
    // widget leaves the other's alone.
    EXPECT_NE(copy->getLayoutParameter(), parameter);
    EXPECT_EQ(copy->getLayoutParameter()->getMargin(), (Margin{1, 2, 3, 4}));

    // The copied callback is live: the clone clicks.
    copy->setEnabled(true);
    // Moved from the copied (5, 6) so that its 30 x 40 area lies under the touch. The model is
    // never added to the scene, so the phases can come from the copy alone.
    copy->setPosition(Vec2(100, 100));
    scene->addChild(copy);
    down(100, 100);
    up(100, 100);
    // Touch down reports 0 and touch up inside the widget 2; there is no 1 because the touch does
    // not move in between.
    EXPECT_EQ(phases, "0 2");
}

}  // namespace
