/*
 * Turns raw touches into highlight changes, callbacks and focus moves, and keeps a control's size
 * and position in step with its parent's. A touch goes from the listener through the hit test and
 * the clipping ancestors, then up the chain of widget parents before it reaches the widget's own
 * callbacks; the highlight at release decides between a click and a cancel. Size and position are
 * each held as an absolute value and as a fraction of the parent, and the size or position type
 * says which one the other is recomputed from. A size change runs on down through the widget
 * children.
 */
#include "engine/ui/Widget.h"

#include <vector>

#include "engine/base/Rect.h"
#include "engine/scene/Camera.h"
#include "engine/scene/Director.h"
#include "engine/scene/Event.h"
#include "engine/scene/EventDispatcher.h"
#include "engine/scene/EventListener.h"
#include "engine/scene/Touch.h"

namespace engine2d::ui {

// Not retained: setFocused(true) writes it, and the destructor of the widget it points to clears
// it.
Widget* Widget::s_focusedWidget = nullptr;

namespace {

// Holds a reference for a scope: a callback run inside may drop the last
// outside reference to the object.
class RetainScope {
public:
    // Null is accepted, so dispatchFocusEvent can hold a losing or gaining widget that may be
    // absent.
    explicit RetainScope(Ref* object) : m_object(object)
    {
        if (m_object)
            m_object->retain();
    }
    ~RetainScope()
    {
        if (m_object)
            m_object->release();
    }
    // A copy would release the object twice for a single retain.
    RetainScope(const RetainScope&) = delete;
    RetainScope& operator=(const RetainScope&) = delete;

private:
    Ref* m_object;
};

// Compares exactly, with no tolerance. setContentSize stops on equality, which is also what ends a
// chain of size updates between parent and children.
bool sameSize(const Size& a, const Size& b) { return a.width == b.width && a.height == b.height; }

// A fraction of the parent, with 0 for an empty or negative parent instead of a division by zero:
// 50 of 200 gives 0.25, 50 of 0 gives 0.
float ratio(float value, float whole) { return whole > 0.0f ? value / whole : 0.0f; }

}  // namespace

Widget::Widget() = default;

Widget::~Widget()
{
    // The listener's lambdas capture a bare this, so the listener has to leave the dispatcher
    // before the widget is gone.
    if (m_touchListener) {
        if (m_eventDispatcher)
            m_eventDispatcher->removeEventListener(m_touchListener);
        m_touchListener->release();
        m_touchListener = nullptr;
    }
    if (s_focusedWidget == this)
        s_focusedWidget = nullptr;
    // Gives back the one reference that setLayoutParameter took for each entry.
    for (auto& entry : m_layoutParameters)
        entry.second->release();
    m_layoutParameters.clear();
}

Widget* Widget::create() { return autoreleasedIfInitialised(new Widget()); }

bool Widget::init()
{
    if (!ProtectedNode::init())
        return false;
    // Runs before the calls below because they reach virtual hooks (onNormalState,
    // getVirtualRendererSize) that a subclass may answer from its renderer. Doing this in init and
    // not in the constructor is what lets those overrides run.
    initRenderer();
    setBright(true);
    onFocusChanged = [this](Widget* losing, Widget* gaining) { onFocusChange(losing, gaining); };
    onNextFocusedWidget = nullptr;
    setAnchorPoint(Vec2(0.5f, 0.5f));
    ignoreContentAdaptWithSize(true);
    return true;
}

std::string Widget::getDescription() const { return "Widget"; }

// --- enabled, bright, highlight ---------------------------------------------

void Widget::setEnabled(bool enabled)
{
    // This flag gates touches, for the widget itself and, through ancestorsEnabled, for its
    // descendants; setBright changes the look to match.
    m_enabled = enabled;
    setBright(enabled);
}

void Widget::setBright(bool bright)
{
    // Affects the look alone: onTouchBegan tests m_enabled and not m_bright, so a widget that is
    // merely not bright still takes touches.
    m_bright = bright;
    if (m_bright) {
        // Reset first so the normal look's hook always runs.
        m_brightStyle = BrightStyle::NONE;
        setBrightStyle(BrightStyle::NORMAL);
    } else {
        onDisabledState();
    }
}

void Widget::setBrightStyle(BrightStyle style)
{
    // NONE has no hook of its own; storing it makes the next NORMAL or HIGHLIGHT count as a
    // change.
    if (m_brightStyle == style)
        return;
    m_brightStyle = style;
    switch (m_brightStyle) {
    case BrightStyle::NORMAL:
        onNormalState();
        break;
    case BrightStyle::HIGHLIGHT:
        onPressedState();
        break;
    default:
        break;
    }
}

void Widget::setHighlighted(bool highlighted)
{
    if (highlighted == m_highlighted)
        return;
    // The flag changes even when the widget is not bright, because onTouchEnded reads it to choose
    // between click and cancel.
    m_highlighted = highlighted;
    if (m_bright)
        setBrightStyle(m_highlighted ? BrightStyle::HIGHLIGHT : BrightStyle::NORMAL);
    else
        onDisabledState();
}

// --- touch ---------------------------------------------------------------------

void Widget::setTouchEnabled(bool enabled)
{
    // Without this check a second enable would overwrite the retained listener pointer and leave
    // the first listener registered, and a second disable would release through null.
    if (enabled == m_touchEnabled)
        return;
    m_touchEnabled = enabled;
    if (m_touchEnabled) {
        m_touchListener = EventListenerTouchOneByOne::create();
        // Balanced by the release on disabling or in the destructor; the widget keeps its own
        // reference whether or not a dispatcher is there to take the listener.
        m_touchListener->retain();
        m_touchListener->setSwallowTouches(true);
        // Virtual calls, so subclasses' handlers run; each holds a reference
        // to the widget for its whole run.
        m_touchListener->onTouchBegan = [this](Touch* touch, Event* event) {
            RetainScope hold(this);
            return onTouchBegan(touch, event);
        };
        m_touchListener->onTouchMoved = [this](Touch* touch, Event* event) {
            RetainScope hold(this);
            onTouchMoved(touch, event);
        };
        m_touchListener->onTouchEnded = [this](Touch* touch, Event* event) {
            RetainScope hold(this);
            onTouchEnded(touch, event);
        };
        m_touchListener->onTouchCancelled = [this](Touch* touch, Event* event) {
            RetainScope hold(this);
            onTouchCancelled(touch, event);
        };
        if (m_eventDispatcher)
            m_eventDispatcher->addListenerForNode(m_touchListener, this);
    } else {
        if (m_eventDispatcher)
            m_eventDispatcher->removeEventListener(m_touchListener);
        m_touchListener->release();
        m_touchListener = nullptr;
    }
}

bool Widget::isSwallowTouches() const { return m_touchListener && m_touchListener->isSwallowTouches(); }

bool Widget::hitTest(const Vec2& point, const Camera* camera, Vec3* p) const
{
    // The rectangle starts at the node's own origin, so position, anchor, rotation and scale enter
    // only through the world-to-node transform.
    Rect rect(0.0f, 0.0f, m_contentSize.width, m_contentSize.height);
    return Node::isScreenPointInRect(point, camera, getWorldToNodeTransform(), rect, p);
}

bool Widget::isClippingParentContainsPoint(const Vec2& point)
{
    // Recomputed on each call; it ends up true when some ancestor is a clipping layout, whether or
    // not the point lies inside it.
    m_affectedByClipping = false;
    Widget* clippingParent = nullptr;
    for (Node* node = getParent(); node; node = node->getParent()) {
        auto* widget = dynamic_cast<Widget*>(node);
        if (widget && widget->isLayoutContainer() && widget->clipsChildTouches()) {
            clippingParent = widget;
            m_affectedByClipping = true;
            break;
        }
    }
    if (!clippingParent)
        return true;
    // Outside a camera's visit there is no visiting camera, so the one remembered from the touch's
    // beginning or handed up by a child serves instead.
    const Camera* camera = Camera::getVisitingCamera();
    if (!camera)
        camera = m_hitCamera;
    if (!clippingParent->hitTest(point, camera, nullptr))
        return false;
    // The nearest clipping ancestor may itself be clipped, so the walk goes on from there until no
    // clipping layout is left above.
    return clippingParent->isClippingParentContainsPoint(point);
}

namespace {

bool ancestorsEnabled(const Node* node)
{
    // Starts at the parent, as the caller checks the widget's own flag. Nodes that are not widgets
    // have no such flag and are passed over.
    for (Node* p = node->getParent(); p; p = p->getParent()) {
        auto* widget = dynamic_cast<Widget*>(p);
        if (widget && !widget->isEnabled())
            return false;
    }
    return true;
}

bool ancestorsVisible(const Node* node)
{
    // A hidden ancestor does not change its descendants' own flags, so the whole chain up to the
    // root has to be checked.
    for (Node* p = node->getParent(); p; p = p->getParent()) {
        if (!p->isVisible())
            return false;
    }
    return true;
}

}  // namespace

bool Widget::onTouchBegan(Touch* touch, Event*)
{
    // Cleared first, so a touch that fails a check below does not leave isHit true from an earlier
    // one.
    m_hit = false;
    if (isVisible() && m_enabled && ancestorsEnabled(this) && ancestorsVisible(this)) {
        m_touchBeganPosition = touch->getLocation();
        const Camera* camera = Camera::getVisitingCamera();
        if (hitTest(m_touchBeganPosition, camera, nullptr) && isClippingParentContainsPoint(m_touchBeganPosition)) {
            // Kept for the later phases, so that onTouchMoved tests the finger against the same
            // camera the touch began with.
            m_hitCamera = camera;
            m_hit = true;
        }
    }
    if (!m_hit)
        return false;
    setHighlighted(true);
    if (m_propagateTouchEvents)
        propagateTouchEvent(TouchEventType::BEGAN, this, touch);
    raiseTouchEvent(TouchEventType::BEGAN);
    return true;
}

void Widget::onTouchMoved(Touch* touch, Event*)
{
    m_touchMovePosition = touch->getLocation();
    // Dragging out drops the highlight and dragging back restores it. This comes before
    // propagation, so an ancestor's interceptTouchEvent can still clear the highlight for this
    // move.
    setHighlighted(hitTest(m_touchMovePosition, m_hitCamera, nullptr));
    if (m_propagateTouchEvents)
        propagateTouchEvent(TouchEventType::MOVED, this, touch);
    raiseTouchEvent(TouchEventType::MOVED);
}

void Widget::onTouchEnded(Touch* touch, Event*)
{
    m_touchEndPosition = touch->getLocation();
    // Ancestors come before the highlight is read: an interceptTouchEvent override that clears the
    // sender's highlight turns this release into a cancel, so no click follows.
    if (m_propagateTouchEvents)
        propagateTouchEvent(TouchEventType::ENDED, this, touch);
    bool wasHighlighted = m_highlighted;
    setHighlighted(false);
    if (wasHighlighted)
        releaseUpEvent();
    else
        cancelUpEvent();
}

void Widget::onTouchCancelled(Touch* touch, Event*)
{
    // The highlight is not consulted here: a cancelled touch gives no focus and no click, even
    // with the finger still inside.
    if (m_propagateTouchEvents)
        propagateTouchEvent(TouchEventType::CANCELED, this, touch);
    setHighlighted(false);
    cancelUpEvent();
}

void Widget::interceptTouchEvent(TouchEventType type, Widget* sender, Touch* touch)
{
    if (m_propagateTouchEvents)
        propagateTouchEvent(type, sender, touch);
}

void Widget::propagateTouchEvent(TouchEventType type, Widget* sender, Touch* touch)
{
    // Looks at the direct parent only, so a plain node between two widgets ends the chain. The
    // sender stays the widget that was touched, however far up the event climbs.
    Widget* parent = getWidgetParent();
    if (!parent)
        return;
    RetainScope hold(parent);
    // Lent for the length of the call, so the parent can run hit tests and the base
    // interceptTouchEvent can pass the camera further up.
    parent->m_hitCamera = m_hitCamera;
    parent->interceptTouchEvent(type, sender, touch);
    parent->m_hitCamera = nullptr;
}

void Widget::raiseTouchEvent(TouchEventType type)
{
    RetainScope hold(this);
    // Copies: a callback may replace itself.
    if (m_touchEventCallback) {
        TouchCallback callback = m_touchEventCallback;
        callback(this, type);
    }
    // Runs after the function callback, and both run if both are set. The target is not retained,
    // so whoever sets it must keep it alive.
    if (m_touchTarget && m_touchSelector)
        (m_touchTarget->*m_touchSelector)(this, type);
}

void Widget::releaseUpEvent()
{
    // raiseTouchEvent's own hold ends when it returns, while the click callback still has to run
    // on this widget.
    RetainScope hold(this);
    if (m_focusEnabled)
        requestFocus();
    raiseTouchEvent(TouchEventType::ENDED);
    if (m_clickCallback) {
        ClickCallback callback = m_clickCallback;
        callback(this);
    }
}

void Widget::cancelUpEvent() { raiseTouchEvent(TouchEventType::CANCELED); }

// --- size and position -----------------------------------------------------------

Size Widget::parentSizeForPercent() const
{
    // The parent widget's size, else the parent node's: the same node.
    return m_parent ? m_parent->getContentSize() : Size();
}

void Widget::setContentSize(const Size& size)
{
    // An equal size returns before m_customSize is touched, which is why setSizePercent and
    // updateSizeAndPosition write m_customSize themselves.
    if (sameSize(size, m_contentSize))
        return;
    ProtectedNode::setContentSize(size);
    m_customSize = size;
    // The base already stores the requested size at this point, so the default
    // getVirtualRendererSize, which reads the content size, simply returns it. A subclass with a
    // natural size of its own replaces it here.
    if (m_ignoreSize)
        ProtectedNode::setContentSize(getVirtualRendererSize());
    // Keeps the fraction in step with a direct size change: 50x20 in a 200x100 parent gives (0.25,
    // 0.2). Before the widget runs, updateSizeAndPosition does this on entering.
    if (!m_usingLayoutComponent && m_running) {
        Size parent = parentSizeForPercent();
        m_sizePercent = Vec2(ratio(m_customSize.width, parent.width), ratio(m_customSize.height, parent.height));
    }
    onSizeChanged();
}

void Widget::setSizePercent(const Vec2& percent)
{
    m_sizePercent = percent;
    Size custom = m_customSize;
    // Half the width and a quarter of the height of a 200x100 parent gives 100x25. Before the
    // widget runs, the percentage is only stored and the old custom size is kept.
    if (m_running) {
        Size parent = parentSizeForPercent();
        custom = Size(parent.width * percent.x, parent.height * percent.y);
    }
    if (m_ignoreSize)
        setContentSize(getVirtualRendererSize());
    else
        setContentSize(custom);
    // setContentSize may have put the renderer's size into m_customSize; this puts back the size
    // derived from the percentage.
    m_customSize = custom;
}

void Widget::setPosition(float x, float y)
{
    // Records the fraction for a widget parent: x = 50 in a width of 200 gives 0.25. If either
    // side of the parent is empty, both fractions become 0.
    if (!m_usingLayoutComponent && m_running) {
        if (Widget* parent = getWidgetParent()) {
            const Size& size = parent->getContentSize();
            if (size.width > 0.0f && size.height > 0.0f)
                m_positionPercent = Vec2(x / size.width, y / size.height);
            else
                m_positionPercent = Vec2(0.0f, 0.0f);
        }
    }
    ProtectedNode::setPosition(x, y);
}

void Widget::setPositionPercent(const Vec2& percent)
{
    m_positionPercent = percent;
    // Otherwise the fraction is only stored. updateSizeAndPosition applies it later for PERCENT,
    // but overwrites it from the actual position for ABSOLUTE.
    if (m_running && m_positionType == PositionType::PERCENT && m_parent) {
        const Size& size = m_parent->getContentSize();
        setPosition(size.width * percent.x, size.height * percent.y);
    }
}

void Widget::ignoreContentAdaptWithSize(bool ignore)
{
    if (m_ignoreSize == ignore)
        return;
    m_ignoreSize = ignore;
    if (m_ignoreSize)
        setContentSize(getVirtualRendererSize());
    else
        setContentSize(m_customSize);
}

void Widget::updateContentSizeWithTextureSize(const Size& size)
{
    // With a fixed size the texture's size is dropped, and re-applying the custom size returns
    // early if it is already in place.
    if (m_ignoreSize)
        setContentSize(size);
    else
        setContentSize(m_customSize);
}

void Widget::onSizeChanged()
{
    if (m_usingLayoutComponent)
        return;
    // A copy: a child's size change may reach back into this list.
    std::vector<Node*> children = m_children;
    // Only widget children are updated. Each one whose own size changes comes back through here
    // for its children, so the update descends until sizes stop changing.
    for (Node* child : children) {
        if (auto* widget = dynamic_cast<Widget*>(child))
            widget->updateSizeAndPosition();
    }
}

void Widget::updateSizeAndPosition()
{
    updateSizeAndPosition(parentSizeForPercent());
}

void Widget::updateSizeAndPosition(const Size& parentSize)
{
    switch (m_sizeType) {
    case SizeType::ABSOLUTE:
        if (m_ignoreSize)
            setContentSize(getVirtualRendererSize());
        else
            setContentSize(m_customSize);
        // Done here as well because setContentSize skips it for an equal size, for a widget not
        // yet running and under a layout component.
        m_sizePercent = Vec2(ratio(m_customSize.width, parentSize.width), ratio(m_customSize.height, parentSize.height));
        break;
    case SizeType::PERCENT: {
        Size custom(m_sizePercent.x * parentSize.width, m_sizePercent.y * parentSize.height);
        if (m_ignoreSize)
            setContentSize(getVirtualRendererSize());
        else
            setContentSize(custom);
        // When the size follows the renderer, setContentSize may have stored the renderer's size
        // here; the percentage remains the source of the custom size.
        m_customSize = custom;
        break;
    }
    }
    Vec2 position = getPosition();
    switch (m_positionType) {
    case PositionType::ABSOLUTE:
        if (parentSize.width <= 0.0f || parentSize.height <= 0.0f)
            m_positionPercent = Vec2(0.0f, 0.0f);
        else
            m_positionPercent = Vec2(position.x / parentSize.width, position.y / parentSize.height);
        break;
    case PositionType::PERCENT:
        // In a 200x100 parent, (0.5, 0.25) places the widget at (100, 25).
        position = Vec2(parentSize.width * m_positionPercent.x, parentSize.height * m_positionPercent.y);
        break;
    }
    setPosition(position);
}

// Scale and rotation are not counted. At x = 100, 40 wide and with anchor 0.5, the left edge is 80
// and the right edge 120.
float Widget::getLeftBoundary() const { return getPosition().x - getContentSize().width * getAnchorPoint().x; }
float Widget::getRightBoundary() const { return getLeftBoundary() + getContentSize().width; }
float Widget::getBottomBoundary() const { return getPosition().y - getContentSize().height * getAnchorPoint().y; }
float Widget::getTopBoundary() const { return getBottomBoundary() + getContentSize().height; }

Widget* Widget::getWidgetParent() const { return dynamic_cast<Widget*>(m_parent); }

// --- flipping ----------------------------------------------------------------------

void Widget::setFlippedX(bool flipped)
{
    // Read under the old flag and written back under the new one, so only the stored sign turns: a
    // scale of 2 is stored as -2 once flipped, and getScaleX still returns 2.
    float scale = getScaleX();
    m_flippedX = flipped;
    setScaleX(scale);
}

void Widget::setFlippedY(bool flipped)
{
    float scale = getScaleY();
    m_flippedY = flipped;
    setScaleY(scale);
}

void Widget::setScaleX(float scaleX) { ProtectedNode::setScaleX(m_flippedX ? -scaleX : scaleX); }

void Widget::setScaleY(float scaleY) { ProtectedNode::setScaleY(m_flippedY ? -scaleY : scaleY); }

void Widget::setScale(float scale)
{
    setScaleX(scale);
    setScaleY(scale);
    setScaleZ(scale);
}

void Widget::setScale(float scaleX, float scaleY)
{
    setScaleX(scaleX);
    setScaleY(scaleY);
}

float Widget::getScaleX() const { return m_flippedX ? -m_scaleX : m_scaleX; }

float Widget::getScaleY() const { return m_flippedY ? -m_scaleY : m_scaleY; }

// Stands for both axes, so it ignores a different y scale.
float Widget::getScale() const { return getScaleX(); }

// --- layout parameters -----------------------------------------------------------

void Widget::setLayoutParameter(LayoutParameter* parameter)
{
    // Null is ignored and does not remove the current parameter.
    if (!parameter)
        return;
    int key = static_cast<int>(parameter->getLayoutType());
    // Retained before the old entry is released: if the same parameter is set again, releasing
    // first could free it.
    parameter->retain();
    auto it = m_layoutParameters.find(key);
    if (it != m_layoutParameters.end()) {
        it->second->release();
        it->second = parameter;
    } else {
        m_layoutParameters.emplace(key, parameter);
    }
    m_layoutParameterType = parameter->getLayoutType();
}

LayoutParameter* Widget::getLayoutParameter() const
{
    auto it = m_layoutParameters.find(static_cast<int>(m_layoutParameterType));
    return it == m_layoutParameters.end() ? nullptr : it->second;
}

// --- focus -------------------------------------------------------------------------

Widget* Widget::getCurrentFocusedWidget() { return s_focusedWidget; }

void Widget::setFocused(bool focused)
{
    m_focused = focused;
    // Clearing leaves the current widget alone: the gaining one replaces it.
    if (focused)
        s_focusedWidget = this;
}

void Widget::requestFocus()
{
    // m_focusEnabled is not checked here but in releaseUpEvent, so a direct call moves the focus
    // even when that flag is off.
    if (this == s_focusedWidget)
        return;
    dispatchFocusEvent(s_focusedWidget, this);
}

void Widget::dispatchFocusEvent(Widget* losing, Widget* gaining)
{
    // A stale loser is replaced by the widget that really holds the focus. A null loser stays
    // null.
    if (losing && !losing->isFocused())
        losing = s_focusedWidget;
    if (losing == gaining)
        return;
    RetainScope holdLosing(losing);
    RetainScope holdGaining(gaining);
    // The gaining widget hears first. With the default onFocusChange the flags have moved by the
    // time the losing widget is called, and the second run only sets the same values again.
    if (gaining && gaining->onFocusChanged) {
        auto callback = gaining->onFocusChanged;
        callback(losing, gaining);
    }
    if (losing && losing->onFocusChanged) {
        auto callback = losing->onFocusChanged;
        callback(losing, gaining);
    }
    EventFocus event(losing, gaining);
    if (Director* director = Director::getInstance())
        director->getEventDispatcher()->dispatchEvent(&event);
}

void Widget::onFocusChange(Widget* losing, Widget* gaining)
{
    if (losing)
        losing->setFocused(false);
    if (gaining)
        gaining->setFocused(true);
}

Widget* Widget::findNextFocusedWidget(FocusDirection direction, Widget* current)
{
    // The widget's own hook takes precedence and moves the focus itself; a null answer falls
    // through to the search by layout.
    if (onNextFocusedWidget) {
        auto pick = onNextFocusedWidget;
        if (Widget* next = pick(direction)) {
            dispatchFocusEvent(this, next);
            return next;
        }
    }
    bool currentIsLayout = current && current->isLayoutContainer();
    // Returning current means that the focus does not move.
    if (!isFocused() && !currentIsLayout)
        return current;
    Widget* parent = getWidgetParent();
    // A layout parent decides among its children through its own override; the base version just
    // hands the question further up.
    if (parent && parent->isLayoutContainer())
        return parent->findNextFocusedWidget(direction, current);
    // Asking current on its own behalf would only come back here.
    if (currentIsLayout && current != this)
        return current->findNextFocusedWidget(direction, current);
    return current;
}

// --- life cycle, visiting, cloning ---------------------------------------------------

void Widget::onEnter()
{
    // Percentages set before the widget was running were only stored; they are resolved against
    // the parent's size here.
    if (!m_usingLayoutComponent)
        updateSizeAndPosition();
    ProtectedNode::onEnter();
}

void Widget::onExit()
{
    unscheduleUpdate();
    ProtectedNode::onExit();
}

void Widget::visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags)
{
    if (!m_visible)
        return;
    // Hidden widgets return above, so their renderers are fitted on the next visible visit.
    adaptRenderers();
    ProtectedNode::visit(renderer, parentTransform, parentFlags);
}

Widget* Widget::clone()
{
    // Virtual, so a subclass supplies an instance of its own class and the shared steps below fill
    // it in.
    Widget* copy = createCloneInstance();
    if (!copy)
        return nullptr;
    copy->copyProperties(this);
    copy->copyClonedWidgetChildren(this);
    return copy;
}

Widget* Widget::createCloneInstance() { return Widget::create(); }

void Widget::copyClonedWidgetChildren(Widget* model)
{
    // Children that are not widgets are left out. Each clone() call copies its own subtree in
    // turn.
    for (Node* child : model->getChildren()) {
        if (auto* widget = dynamic_cast<Widget*>(child)) {
            if (Widget* copy = widget->clone())
                addChild(copy);
        }
    }
}

void Widget::copyProperties(Widget* model)
{
    if (!model)
        return;
    setEnabled(model->isEnabled());
    setVisible(model->isVisible());
    // Has to follow setEnabled, which sets bright to the enabled state; this restores a model
    // whose two flags differ.
    setBright(model->isBright());
    setTouchEnabled(model->isTouchEnabled());
    setLocalZOrder(model->getLocalZOrder());
    setTag(model->getTag());
    setName(model->getName());
    setActionTag(model->getActionTag());
    // Set before the size, because setContentSize chooses between the given size and the
    // renderer's by this flag.
    m_ignoreSize = model->m_ignoreSize;
    setContentSize(model->m_contentSize);
    // setContentSize may have written the content size here, and the model's custom size can
    // differ from it.
    m_customSize = model->m_customSize;
    m_sizeType = model->m_sizeType;
    m_sizePercent = model->m_sizePercent;
    m_positionType = model->m_positionType;
    m_positionPercent = model->m_positionPercent;
    setPosition(model->getPosition());
    setAnchorPoint(model->getAnchorPoint());
    // The getters return the scale without the flip's sign; the setFlippedX and setFlippedY calls
    // below put the sign in.
    setScaleX(model->getScaleX());
    setScaleY(model->getScaleY());
    setRotation(model->getRotation());
    setRotationSkewX(model->getRotationSkewX());
    setRotationSkewY(model->getRotationSkewY());
    setFlippedX(model->m_flippedX);
    setFlippedY(model->m_flippedY);
    setColor(model->getColor());
    setOpacity(model->getOpacity());
    setCascadeColorEnabled(model->isCascadeColorEnabled());
    setCascadeOpacityEnabled(model->isCascadeOpacityEnabled());
    m_touchEventCallback = model->m_touchEventCallback;
    m_touchTarget = model->m_touchTarget;
    m_touchSelector = model->m_touchSelector;
    m_clickCallback = model->m_clickCallback;
    // The flag only: a clone does not take the focus from its model.
    m_focused = model->m_focused;
    m_focusEnabled = model->m_focusEnabled;
    m_propagateTouchEvents = model->m_propagateTouchEvents;
    // Subclass properties come after the shared ones, so an override can rely on or replace what
    // was copied above.
    copyOwnProperties(model);
    for (auto& entry : model->m_layoutParameters) {
        if (LayoutParameter* copy = entry.second->clone())
            setLayoutParameter(copy);
    }
    // Each setLayoutParameter call makes its own type current, so the loop leaves the last one
    // copied; this restores the model's choice.
    m_layoutParameterType = model->m_layoutParameterType;
}

}  // namespace engine2d::ui
