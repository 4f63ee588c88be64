/*
 * Shows a window onto an inner container larger than itself and moves that container in answer to
 * drags, flings, timed scrolls and jumps. Children added to the view go into the container, while
 * the container and the bars are protected children of the view. Touches, arriving directly or
 * through interceptTouchEvent, become moves and timed samples; a release starts a bounce back or a
 * fling, which update advances frame by frame. Drags, jumps and timed scrolls meet in
 * moveInnerContainer, which sets the position, refreshes the bars and may start a bounce. The
 * overshoot past the edges is cached behind a dirty flag.
 */
#include "engine/ui/ScrollView.h"

#include <cmath>

#include "engine/base/EngineUtils.h"
#include "engine/font/Device.h"
#include "engine/scene/Camera.h"
#include "engine/scene/Touch.h"
#include "engine/ui/ScrollViewBar.h"

namespace engine2d::ui {

namespace {

// The inner container sits above the background and below the bars.
constexpr int kInnerContainerZOrder = 1;
constexpr int kInnerContainerTag = 1;
constexpr int kScrollBarZOrder = 2;
// Braking slows an automatic scroll that has run past an edge to this share.
constexpr float kOutOfBoundaryBreakingFactor = 0.05f;

// Holds a reference for the lifetime of the scope, so callbacks may remove
// (and so release) the object that raised them.
class Hold {
public:
    // Dereferences the pointer at once, so it must not be null.
    explicit Hold(Ref* ref) : m_ref(ref) { m_ref->retain(); }
    ~Hold() { m_ref->release(); }
    // A copy would release the object a second time without having retained it, so copying is
    // ruled out.
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    Ref* m_ref;
};

}  // namespace

ScrollView* ScrollView::create()
{
    return autoreleasedIfInitialised(new ScrollView());
}

ScrollView::ScrollView()
{
    // The clock only times drag samples; automatic scrolls run on the frame time given to update.
    m_clock = [] { return EngineUtils::timeInMilliseconds(); };
}

ScrollView::~ScrollView() = default;

// The container and the bars are optional here: a view whose container could not be created still
// initialises, and the other methods check for null before using it.
bool ScrollView::init()
{
    if (!Layout::init())
        return false;
    // Takes touches itself, and keeps them from its parents.
    setTouchEnabled(true);
    m_propagateTouchEvents = false;
    // The container is usually larger than the view, so whatever lies past the view's rectangle
    // has to be cut off when drawing.
    setClippingEnabled(true);
    if (m_innerContainer)
        m_innerContainer->setTouchEnabled(false);
    if (m_scrollBarEnabled)
        initScrollBar();
    return true;
}

std::string ScrollView::getDescription() const
{
    return "ScrollView";
}

// Builds the container as a protected child, because the public addChild is redirected into the
// container and could not add the container itself.
void ScrollView::initRenderer()
{
    Layout::initRenderer();
    m_innerContainer = Layout::create();
    if (!m_innerContainer)
        return;
    // White and full opacity are the neutral values; with cascading on, a tint or fade later given
    // to the container reaches the content.
    m_innerContainer->setColor(Color3B::WHITE);
    m_innerContainer->setOpacity(255);
    m_innerContainer->setCascadeColorEnabled(true);
    m_innerContainer->setCascadeOpacityEnabled(true);
    addProtectedChild(m_innerContainer, kInnerContainerZOrder, kInnerContainerTag);
}

void ScrollView::onEnter()
{
    Layout::onEnter();
    // Automatic scrolls advance only in update, so without this a fling or bounce back would be
    // started but never move.
    scheduleUpdate();
}

// Replaces the time source for drag samples. An empty clock is ignored, so m_clock stays callable
// for handlePressLogic and gatherTouchMove.
void ScrollView::setMillisecondClock(MillisecondClock clock)
{
    if (clock)
        m_clock = std::move(clock);
}

// --- children ------------------------------------------------------------------

bool ScrollView::addChild(Node* child, int localZOrder, const std::string& name)
{
    if (!child || !m_innerContainer)
        return false;
    // The child takes the view's global order before it joins the container, so it is not drawn in
    // a different global layer from the view.
    child->setGlobalZOrder(m_globalZOrder);
    return m_innerContainer->addChild(child, localZOrder, name);
}

bool ScrollView::addChild(Node* child, int localZOrder, int tag)
{
    if (!child || !m_innerContainer)
        return false;
    child->setGlobalZOrder(m_globalZOrder);
    return m_innerContainer->addChild(child, localZOrder, tag);
}

bool ScrollView::addChild(Node* child, int localZOrder)
{
    return addChild(child, localZOrder, child ? child->getName() : std::string());
}

bool ScrollView::addChild(Node* child)
{
    // The null checks matter because the arguments are evaluated before the called overload gets
    // to refuse a null child.
    return addChild(child, child ? child->getLocalZOrder() : 0, child ? child->getName() : std::string());
}

void ScrollView::removeChild(Node* child, bool cleanup)
{
    if (m_innerContainer)
        m_innerContainer->removeChild(child, cleanup);
}

// Empties the container only; the container itself and the scroll bars stay in place.
void ScrollView::removeAllChildrenWithCleanup(bool cleanup)
{
    if (m_innerContainer)
        m_innerContainer->removeAllChildrenWithCleanup(cleanup);
}

// Gives the content's children, not the container or the bars. The view's own list is returned
// only while there is no container, since a reference has to refer to something.
std::vector<Node*>& ScrollView::getChildren()
{
    return m_innerContainer ? m_innerContainer->getChildren() : Layout::getChildren();
}

const std::vector<Node*>& ScrollView::getChildren() const
{
    // The cast to const picks the const overload, so both branches of the conditional have the
    // same type.
    return m_innerContainer ? static_cast<const Layout*>(m_innerContainer)->getChildren() : Layout::getChildren();
}

size_t ScrollView::getChildrenCount() const
{
    return m_innerContainer ? m_innerContainer->getChildrenCount() : 0;
}

Node* ScrollView::getChildByTag(int tag) const
{
    return m_innerContainer ? m_innerContainer->getChildByTag(tag) : nullptr;
}

Node* ScrollView::getChildByName(const std::string& name) const
{
    return m_innerContainer ? m_innerContainer->getChildByName(name) : nullptr;
}

// Arranging is the container's work because the content lives there; the view's own layout type is
// left as it was.
void ScrollView::setLayoutType(Type type)
{
    if (m_innerContainer)
        m_innerContainer->setLayoutType(type);
}

Layout::Type ScrollView::getLayoutType() const
{
    return m_innerContainer ? m_innerContainer->getLayoutType() : Type::ABSOLUTE;
}

// --- geometry ------------------------------------------------------------------

void ScrollView::setDirection(Direction direction)
{
    m_direction = direction;
    if (m_scrollBarEnabled) {
        // Which bars exist depends on the direction, so they are rebuilt. Width, colour, auto-hide
        // and the other settings live in the bar objects, so a caller has to set them again after
        // changing the direction.
        removeScrollBar();
        initScrollBar();
    }
}

// Refits the container to the new view size: it grows to at least the view on each axis and goes
// back to the top left. With a view 100 high and content 300 high the new y is 100 - 300 = -200,
// which puts the content's top at the view's top. Any earlier scroll position is lost.
void ScrollView::onSizeChanged()
{
    Layout::onSizeChanged();
    const Size& view = getContentSize();
    // Set before the null check, so the boundaries follow the view's size even when there is no
    // container yet.
    m_topBoundary = view.height;
    m_rightBoundary = view.width;
    if (!m_innerContainer)
        return;
    const Size& inner = m_innerContainer->getContentSize();
    const Size grown(std::max(inner.width, view.width), std::max(inner.height, view.height));
    m_innerContainer->setContentSize(grown);
    setInnerContainerPosition(Vec2(0.0f, view.height - grown.height));
    // Needed even after the call above: setInnerContainerPosition returns early when the position
    // is unchanged, yet the new sizes alone can alter the overshoot.
    m_outOfBoundaryAmountDirty = true;
    updateScrollBar(getHowMuchOutOfBoundary());
}

// Sets the content size, raised to the view's size on any axis where it is smaller, so content
// cannot leave a gap inside the view. Asking for 50 by 300 in a view of 100 by 100 gives 100 by
// 300.
void ScrollView::setInnerContainerSize(const Size& size)
{
    if (!m_innerContainer)
        return;
    const Size& view = getContentSize();
    const Size inner(std::max(size.width, view.width), std::max(size.height, view.height));
    m_innerContainer->setContentSize(inner);
    Vec2 position = m_innerContainer->getPosition();
    const Vec2& anchor = m_innerContainer->getAnchorPoint();
    // These two tests use the edges after the resize. An axis whose left or top edge is off the
    // view's edge is realigned to it, taking the anchor into account: with anchor y 0, view height
    // 100 and content height 300, y becomes 100 - 300 = -200.
    if (m_innerContainer->getLeftBoundary() != 0.0f)
        position.x = inner.width * anchor.x;
    if (m_innerContainer->getTopBoundary() != view.height)
        position.y = view.height - (1.0f - anchor.y) * inner.height;
    setInnerContainerPosition(position);
    m_outOfBoundaryAmountDirty = true;
    updateScrollBar(getHowMuchOutOfBoundary());
}

const Size& ScrollView::getInnerContainerSize() const
{
    return m_innerContainer ? m_innerContainer->getContentSize() : Size::ZERO;
}

const Vec2& ScrollView::getInnerContainerPosition() const
{
    return m_innerContainer ? m_innerContainer->getPosition() : Vec2::ZERO;
}

// Places the container and tells the listeners, without touching the bars; callers that need them
// refreshed call updateScrollBar afterwards. A position equal to the present one raises no event.
// With bounce on, each change that leaves the container past an edge raises the bounce event
// again, not just the first crossing.
void ScrollView::setInnerContainerPosition(const Vec2& position)
{
    if (!m_innerContainer || position.equals(m_innerContainer->getPosition()))
        return;
    m_innerContainer->setPosition(position);
    // Must come before the bounce check, which would otherwise read the overshoot of the old
    // position from the cache.
    m_outOfBoundaryAmountDirty = true;
    if (m_bounceEnabled) {
        const Vec2 out = getHowMuchOutOfBoundary();
        // The sign is that of the way back: a positive y means the content's top has dropped below
        // the view's top and must go up. On x a negative amount means the left edge has moved too
        // far right.
        if (out.y > 0.0f)
            dispatchEvent(EventType::BOUNCE_TOP);
        if (out.y < 0.0f)
            dispatchEvent(EventType::BOUNCE_BOTTOM);
        if (out.x < 0.0f)
            dispatchEvent(EventType::BOUNCE_LEFT);
        if (out.x > 0.0f)
            dispatchEvent(EventType::BOUNCE_RIGHT);
    }
    dispatchEvent(EventType::CONTAINER_MOVED);
}

Edges ScrollView::innerEdges() const
{
    if (!m_innerContainer)
        return Edges();
    Edges e;
    e.left = m_innerContainer->getLeftBoundary();
    e.right = m_innerContainer->getRightBoundary();
    e.bottom = m_innerContainer->getBottomBoundary();
    e.top = m_innerContainer->getTopBoundary();
    return e;
}

Edges ScrollView::boundaries() const
{
    Edges e;
    e.left = m_leftBoundary;
    e.right = m_rightBoundary;
    e.bottom = m_bottomBoundary;
    e.top = m_topBoundary;
    return e;
}

// Gives the correction that would bring the container back inside after a planned move. Only the
// answer for no move is cached, since it is asked for many times per frame; a trial move is
// computed afresh and leaves the cache alone. Code that moves or resizes the container marks the
// cache dirty.
Vec2 ScrollView::getHowMuchOutOfBoundary(const Vec2& move)
{
    const bool noMove = move.x == 0.0f && move.y == 0.0f;
    if (noMove && !m_outOfBoundaryAmountDirty)
        return m_outOfBoundaryAmount;
    const Vec2 out = outOfBoundaryAmount(boundaries(), innerEdges(), move);
    if (noMove) {
        m_outOfBoundaryAmount = out;
        m_outOfBoundaryAmountDirty = false;
    }
    return out;
}

bool ScrollView::isOutOfBoundary()
{
    return !isNearlyZero(getHowMuchOutOfBoundary());
}

// Drops the part of a move across the scroll direction. Both BOTH and NONE let the vector through
// unchanged.
Vec2 ScrollView::flattenVectorByDirection(const Vec2& v) const
{
    Vec2 result = v;
    if (m_direction == Direction::VERTICAL)
        result.x = 0.0f;
    else if (m_direction == Direction::HORIZONTAL)
        result.y = 0.0f;
    return result;
}

// --- moving --------------------------------------------------------------------

void ScrollView::moveInnerContainer(const Vec2& move, bool canStartBounceBack)
{
    const Vec2 adjusted = flattenVectorByDirection(move);
    setInnerContainerPosition(getInnerContainerPosition() + adjusted);
    updateScrollBar(getHowMuchOutOfBoundary());
    if (m_bounceEnabled && canStartBounceBack)
        startBounceBackIfNeeded();
}

void ScrollView::updateScrollBar(const Vec2& outOfBoundary)
{
    if (m_verticalScrollBar)
        m_verticalScrollBar->onScrolled(outOfBoundary);
    if (m_horizontalScrollBar)
        m_horizontalScrollBar->onScrolled(outOfBoundary);
}

// Applies one drag step and reports it. Positive y moves the content up and so works towards its
// bottom edge; positive x works towards its left edge.
void ScrollView::scrollChildren(const Vec2& move)
{
    Vec2 realMove = move;
    if (m_bounceEnabled) {
        // Past an edge the content follows the finger at half speed.
        const Vec2 out = getHowMuchOutOfBoundary();
        // Judged per axis from the overshoot before this step, so the step that first crosses an
        // edge still counts in full. Once past it, a drag of 10 points moves the content 5.
        realMove.x *= out.x == 0.0f ? 1.0f : 0.5f;
        realMove.y *= out.y == 0.0f ? 1.0f : 0.5f;
    } else {
        // Without bounce the step is cut to end at the edge. With the content's bottom at -3 and
        // the boundary at 0, a move of 10 would overshoot by 7, the correction is -7 and the real
        // move is 3.
        realMove += getHowMuchOutOfBoundary(realMove);
    }

    // The edges are read before the move and the step is added in the tests below, so the arrival
    // flags are settled before moveInnerContainer raises events whose callbacks might shift the
    // container.
    const Edges inner = innerEdges();
    bool scrolledToLeft = false;
    bool scrolledToRight = false;
    bool scrolledToTop = false;
    bool scrolledToBottom = false;
    if (realMove.y > 0.0f) {
        scrolledToBottom = inner.bottom + realMove.y >= m_bottomBoundary;
    } else if (realMove.y < 0.0f) {
        scrolledToTop = inner.top + realMove.y <= m_topBoundary;
    }
    if (realMove.x < 0.0f) {
        scrolledToRight = inner.right + realMove.x <= m_rightBoundary;
    } else if (realMove.x > 0.0f) {
        scrolledToLeft = inner.left + realMove.x >= m_leftBoundary;
    }
    moveInnerContainer(realMove, false);

    Hold hold(this);
    if (realMove.x != 0.0f || realMove.y != 0.0f)
        dispatchEvent(EventType::SCROLLING);
    if (scrolledToBottom)
        dispatchEvent(EventType::SCROLL_TO_BOTTOM);
    if (scrolledToTop)
        dispatchEvent(EventType::SCROLL_TO_TOP);
    if (scrolledToLeft)
        dispatchEvent(EventType::SCROLL_TO_LEFT);
    if (scrolledToRight)
        dispatchEvent(EventType::SCROLL_TO_RIGHT);
}

// --- automatic scrolling -------------------------------------------------------

float ScrollView::getAutoScrollStopEpsilon() const
{
    // This is the gap between 1 and the next larger float, so progress that rounding leaves just
    // short of 1 still counts as finished.
    return 1.1920929e-7f;  // 2^-23
}

// Records the start, the distance and the duration; nothing moves until the next update. A scroll
// already under way is replaced without AUTOSCROLL_ENDED. With a duration of 0, autoScrollProgress
// answers 1 and the first update goes the whole way.
void ScrollView::startAutoScroll(const Vec2& move, float seconds, bool attenuated)
{
    const Vec2 adjusted = flattenVectorByDirection(move);
    m_autoScrolling = true;
    m_autoScrollTargetDelta = adjusted;
    m_autoScrollAttenuate = attenuated;
    m_autoScrollStartPosition = getInnerContainerPosition();
    // A negative or not-a-number duration would never end: it finishes at once.
    m_autoScrollTotalTime = seconds > 0.0f ? seconds : 0.0f;
    m_autoScrollAccumulatedTime = 0.0f;
    m_autoScrollBraking = false;
    m_autoScrollBrakingStartPosition = Vec2::ZERO;

    const Vec2 current = getHowMuchOutOfBoundary();
    if (!isNearlyZero(current)) {
        // Remembering that the scroll began outside keeps isNecessaryAutoScrollBrake from taking
        // the position for a fresh crossing, so a bounce back runs at full speed.
        m_autoScrollCurrentlyOutOfBoundary = true;
        const Vec2 after = getHowMuchOutOfBoundary(adjusted);
        // A product above zero means the overshoot has the same sign before and after, so the
        // destination is still past the same edge. For a bounce back the overshoot afterwards is
        // zero and the test fails.
        if (current.x * after.x > 0.0f || current.y * after.y > 0.0f)
            m_autoScrollBraking = true;
    }
}

void ScrollView::startAutoScrollToDestination(const Vec2& destination, float seconds, bool attenuated)
{
    startAutoScroll(destination - getInnerContainerPosition(), seconds, attenuated);
}

// Takes only the duration from the velocity; the distance is the caller's. A speed of 80 gives 80
// / 5 = 16, whose fourth root is 2 seconds.
void ScrollView::startAttenuatingAutoScroll(const Vec2& move, const Vec2& initialVelocity)
{
    startAutoScroll(move, inertiaScrollFor(initialVelocity).seconds, true);
}

// The distance is 0.7 of the velocity, so a release at 80 points per second travels 56 points,
// eased over 2 seconds.
void ScrollView::startInertiaScroll(const Vec2& velocity)
{
    startAttenuatingAutoScroll(inertiaScrollFor(velocity).move, velocity);
}

// The overshoot is already the move that leads back to the edge, so it serves as the scroll
// distance. Content whose top sits 30 points too low scrolls up by 30. The result tells
// handleReleaseLogic whether to leave out the fling.
bool ScrollView::startBounceBackIfNeeded()
{
    if (!m_bounceEnabled)
        return false;
    const Vec2 out = getHowMuchOutOfBoundary();
    if (isNearlyZero(out))
        return false;
    startAutoScroll(out, kBounceBackDuration, true);
    return true;
}

// Ends the scroll where it stands, without AUTOSCROLL_ENDED. The braking state is left alone
// because startAutoScroll sets it again.
void ScrollView::stopAutoScroll()
{
    m_autoScrolling = false;
    m_autoScrollAttenuate = true;
    m_autoScrollTotalTime = 0.0f;
    m_autoScrollAccumulatedTime = 0.0f;
}

// Changes state as well as answering, and is asked once per update. Braking begins when a scroll
// that was inside is found outside, with that position kept as the reference point, and then lasts
// until the next startAutoScroll. Coming back inside before that re-arms the check.
bool ScrollView::isNecessaryAutoScrollBrake()
{
    if (m_autoScrollBraking)
        return true;
    if (isOutOfBoundary()) {
        if (!m_autoScrollCurrentlyOutOfBoundary) {
            m_autoScrollCurrentlyOutOfBoundary = true;
            m_autoScrollBraking = true;
            m_autoScrollBrakingStartPosition = getInnerContainerPosition();
            return true;
        }
    } else {
        m_autoScrollCurrentlyOutOfBoundary = false;
    }
    return false;
}

void ScrollView::processAutoScrolling(float dt)
{
    // The check sees the position left by the previous update, so the step that crosses an edge
    // runs at full speed and braking starts one update later.
    const float brakingFactor = isNecessaryAutoScrollBrake() ? kOutOfBoundaryBreakingFactor : 1.0f;
    // While braking, time runs 20 times as fast: a frame of 0.016 seconds counts as 0.32. The
    // scroll past the edge therefore ends soon and the bounce back can begin.
    m_autoScrollAccumulatedTime += dt / brakingFactor;
    const float percentage = autoScrollProgress(m_autoScrollAccumulatedTime, m_autoScrollTotalTime,
                                                m_autoScrollAttenuate);
    // Worked out from the start position each time rather than added to the last one, so rounding
    // errors do not build up over the frames.
    Vec2 newPosition = m_autoScrollStartPosition + m_autoScrollTargetDelta * percentage;
    bool reachedEnd = std::fabs(percentage - 1.0f) <= getAutoScrollStopEpsilon();
    if (reachedEnd)
        newPosition = m_autoScrollStartPosition + m_autoScrollTargetDelta;

    if (m_bounceEnabled) {
        // After a crossing, only a twentieth of the distance beyond the crossing point is kept:
        // 100 points further becomes 5. With a factor of 1 the formula gives the same position
        // back.
        newPosition = m_autoScrollBrakingStartPosition +
                      (newPosition - m_autoScrollBrakingStartPosition) * brakingFactor;
    } else {
        // Without bounce the planned position is tested before it is used. If it lies outside, the
        // correction puts it on the edge and the scroll ends there, even with time left.
        const Vec2 out = getHowMuchOutOfBoundary(newPosition - getInnerContainerPosition());
        if (!isNearlyZero(out)) {
            newPosition += out;
            reachedEnd = true;
        }
    }

    Hold hold(this);
    if (reachedEnd) {
        // Cleared before the event, so a scroll that a callback starts is not switched off again.
        // Callbacks run ahead of the last step below and still see the previous position.
        m_autoScrolling = false;
        dispatchEvent(EventType::AUTOSCROLL_ENDED);
    }
    // Only the final step may start a bounce back; doing so earlier would replace the scroll that
    // is still running.
    moveInnerContainer(newPosition - getInnerContainerPosition(), reachedEnd);
}

void ScrollView::update(float dt)
{
    if (m_autoScrolling)
        processAutoScrolling(dt);
}

// --- destinations ----------------------------------------------------------------

void ScrollView::jumpToDestination(const Vec2& destination)
{
    stopAutoScroll();
    moveInnerContainer(destination - getInnerContainerPosition(), true);
}

// The bottom is at y 0, where the container's lower edge meets the view's; the present x is passed
// on so that this axis does not move.
void ScrollView::scrollToBottom(float seconds, bool attenuated)
{
    startAutoScrollToDestination(Vec2(getInnerContainerPosition().x, 0.0f), seconds, attenuated);
}

void ScrollView::scrollToTop(float seconds, bool attenuated)
{
    // The top is at view height minus content height: 100 - 300 = -200.
    startAutoScrollToDestination(
        Vec2(getInnerContainerPosition().x, getContentSize().height - getInnerContainerSize().height), seconds,
        attenuated);
}

void ScrollView::scrollToLeft(float seconds, bool attenuated)
{
    startAutoScrollToDestination(Vec2(0.0f, getInnerContainerPosition().y), seconds, attenuated);
}

void ScrollView::scrollToRight(float seconds, bool attenuated)
{
    startAutoScrollToDestination(
        Vec2(getContentSize().width - getInnerContainerSize().width, getInnerContainerPosition().y), seconds,
        attenuated);
}

void ScrollView::scrollToTopLeft(float seconds, bool attenuated)
{
    // Corners need movement on both axes, so in other directions the call does nothing and a
    // running scroll goes on.
    if (m_direction != Direction::BOTH)
        return;
    startAutoScrollToDestination(Vec2(0.0f, getContentSize().height - getInnerContainerSize().height), seconds,
                                 attenuated);
}

void ScrollView::scrollToTopRight(float seconds, bool attenuated)
{
    if (m_direction != Direction::BOTH)
        return;
    startAutoScrollToDestination(Vec2(getContentSize().width - getInnerContainerSize().width,
                                      getContentSize().height - getInnerContainerSize().height),
                                 seconds, attenuated);
}

void ScrollView::scrollToBottomLeft(float seconds, bool attenuated)
{
    if (m_direction != Direction::BOTH)
        return;
    startAutoScrollToDestination(Vec2::ZERO, seconds, attenuated);
}

void ScrollView::scrollToBottomRight(float seconds, bool attenuated)
{
    if (m_direction != Direction::BOTH)
        return;
    startAutoScrollToDestination(Vec2(getContentSize().width - getInnerContainerSize().width, 0.0f), seconds,
                                 attenuated);
}

// Here 0 percent is the top and 100 the bottom. With view 100 and content 300, h is -200, so 25
// percent gives -200 + 50 = -150. The percentage is not limited, so a value outside 0 to 100 aims
// past an edge.
void ScrollView::scrollToPercentVertical(float percent, float seconds, bool attenuated)
{
    const float h = getContentSize().height - getInnerContainerSize().height;
    startAutoScrollToDestination(Vec2(getInnerContainerPosition().x, h - h * percent / 100.0f), seconds, attenuated);
}

// Here 0 percent is the left edge and 100 the right. With view 100 and content 300, w is 200 and
// 25 percent gives x = -50.
void ScrollView::scrollToPercentHorizontal(float percent, float seconds, bool attenuated)
{
    const float w = getInnerContainerSize().width - getContentSize().width;
    startAutoScrollToDestination(Vec2(-w * percent / 100.0f, getInnerContainerPosition().y), seconds, attenuated);
}

void ScrollView::scrollToPercentBothDirection(const Vec2& percent, float seconds, bool attenuated)
{
    if (m_direction != Direction::BOTH)
        return;
    const float h = getContentSize().height - getInnerContainerSize().height;
    const float w = getInnerContainerSize().width - getContentSize().width;
    startAutoScrollToDestination(Vec2(-w * percent.x / 100.0f, h - h * percent.y / 100.0f), seconds, attenuated);
}

void ScrollView::jumpToBottom()
{
    jumpToDestination(Vec2(getInnerContainerPosition().x, 0.0f));
}

void ScrollView::jumpToTop()
{
    jumpToDestination(
        Vec2(getInnerContainerPosition().x, getContentSize().height - getInnerContainerSize().height));
}

void ScrollView::jumpToLeft()
{
    jumpToDestination(Vec2(0.0f, getInnerContainerPosition().y));
}

void ScrollView::jumpToRight()
{
    jumpToDestination(Vec2(getContentSize().width - getInnerContainerSize().width, getInnerContainerPosition().y));
}

void ScrollView::jumpToTopLeft()
{
    if (m_direction != Direction::BOTH)
        return;
    jumpToDestination(Vec2(0.0f, getContentSize().height - getInnerContainerSize().height));
}

void ScrollView::jumpToTopRight()
{
    if (m_direction != Direction::BOTH)
        return;
    jumpToDestination(Vec2(getContentSize().width - getInnerContainerSize().width,
                           getContentSize().height - getInnerContainerSize().height));
}

void ScrollView::jumpToBottomLeft()
{
    if (m_direction != Direction::BOTH)
        return;
    jumpToDestination(Vec2::ZERO);
}

void ScrollView::jumpToBottomRight()
{
    if (m_direction != Direction::BOTH)
        return;
    jumpToDestination(Vec2(getContentSize().width - getInnerContainerSize().width, 0.0f));
}

void ScrollView::jumpToPercentVertical(float percent)
{
    const float h = getContentSize().height - getInnerContainerSize().height;
    jumpToDestination(Vec2(getInnerContainerPosition().x, h - h * percent / 100.0f));
}

void ScrollView::jumpToPercentHorizontal(float percent)
{
    const float w = getInnerContainerSize().width - getContentSize().width;
    jumpToDestination(Vec2(-w * percent / 100.0f, getInnerContainerPosition().y));
}

void ScrollView::jumpToPercentBothDirection(const Vec2& percent)
{
    if (m_direction != Direction::BOTH)
        return;
    const float h = getContentSize().height - getInnerContainerSize().height;
    const float w = getInnerContainerSize().width - getContentSize().width;
    jumpToDestination(Vec2(-w * percent.x / 100.0f, h - h * percent.y / 100.0f));
}

// --- touches -------------------------------------------------------------------

bool ScrollView::calculateTouchMoveVelocity(Touch* touch, Vec2* move)
{
    Vec3 current;
    Vec3 previous;
    if (!hitTest(touch->getLocation(), m_hitCamera, &current) ||
        !hitTest(touch->getPreviousLocation(), m_hitCamera, &previous))
        return false;
    *move = Vec2(current.x - previous.x, current.y - previous.y);
    return true;
}

// Stores a step with the time since the last sample, or since the press for the first one. Clock
// readings of 1000 and 1016 give 0.016 seconds.
void ScrollView::gatherTouchMove(const Vec2& move)
{
    const int64_t now = m_clock();
    const float seconds = static_cast<float>(now - m_touchMovePreviousTimestamp) / 1000.0f;
    m_touchMoves.add(move, seconds);
    m_touchMovePreviousTimestamp = now;
}

// A press catches a moving view: the automatic scroll stops at once, without an event. The samples
// are cleared and the time restarted so that an earlier drag adds nothing to the next fling.
void ScrollView::handlePressLogic(Touch*)
{
    m_bePressed = true;
    m_autoScrolling = false;
    m_touchMovePreviousTimestamp = m_clock();
    m_touchMoves.clear();
    if (m_verticalScrollBar)
        m_verticalScrollBar->onTouchBegan();
    if (m_horizontalScrollBar)
        m_horizontalScrollBar->onTouchBegan();
}

// When the step cannot be worked out, neither the content nor the timestamp changes, so the next
// sample covers the longer interval.
void ScrollView::handleMoveLogic(Touch* touch)
{
    Vec2 move;
    if (!calculateTouchMoveVelocity(touch, &move))
        return;
    scrollChildren(move);
    gatherTouchMove(move);
}

// The last step is only sampled, not scrolled. It brings in the time since the last move, so a
// finger that rests before lifting stretches the total and can cancel the fling.
void ScrollView::handleReleaseLogic(Touch* touch)
{
    Vec2 move;
    if (calculateTouchMoveVelocity(touch, &move))
        gatherTouchMove(move);
    m_bePressed = false;
    // A bounce back takes precedence, since a fling would replace it and could carry the content
    // further out.
    const bool bouncing = startBounceBackIfNeeded();
    if (!bouncing && m_inertiaScrollEnabled) {
        // Five steps of 8 points in 0.016 seconds each make 40 points in 0.08, or 500 points per
        // second, provided the threshold is above 0.08.
        const Vec2 velocity = m_touchMoves.velocity(m_touchTotalTimeThreshold);
        if (velocity.x != 0.0f || velocity.y != 0.0f)
            startInertiaScroll(velocity);
    }
    if (m_verticalScrollBar)
        m_verticalScrollBar->onTouchEnded();
    if (m_horizontalScrollBar)
        m_horizontalScrollBar->onTouchEnded();
}

bool ScrollView::onTouchBegan(Touch* touch, Event* event)
{
    Hold hold(this);
    const bool taken = Layout::onTouchBegan(touch, event);
    // While a child is forwarding its touch, interceptTouchEvent does the scrolling; handling it
    // here too would apply each step twice.
    if (!m_isInterceptTouch && m_hit)
        handlePressLogic(touch);
    return taken;
}

void ScrollView::onTouchMoved(Touch* touch, Event* event)
{
    Hold hold(this);
    Layout::onTouchMoved(touch, event);
    if (!m_isInterceptTouch)
        handleMoveLogic(touch);
}

void ScrollView::onTouchEnded(Touch* touch, Event* event)
{
    Hold hold(this);
    Layout::onTouchEnded(touch, event);
    if (!m_isInterceptTouch)
        handleReleaseLogic(touch);
    // Cleared only after the test above, so that a release already handled through a child is not
    // handled again here.
    m_isInterceptTouch = false;
}

void ScrollView::onTouchCancelled(Touch* touch, Event* event)
{
    Hold hold(this);
    Layout::onTouchCancelled(touch, event);
    if (!m_isInterceptTouch)
        handleReleaseLogic(touch);
    m_isInterceptTouch = false;
}

// Lets a drag that began on a child scroll the view. BEGAN and the end events do the same work as
// the view's own touches, while MOVED waits until the finger has gone far enough to be a drag and
// not a tap.
void ScrollView::interceptTouchEvent(TouchEventType type, Widget* sender, Touch* touch)
{
    if (!m_touchEnabled) {
        Layout::interceptTouchEvent(type, sender, touch);
        return;
    }
    if (m_direction == Direction::NONE || !sender || !touch)
        return;
    Hold hold(this);
    const Vec2 location = touch->getLocation();
    switch (type) {
    case TouchEventType::BEGAN:
        m_isInterceptTouch = true;
        m_touchBeganPosition = location;
        handlePressLogic(touch);
        break;
    case TouchEventType::MOVED: {
        m_touchMovePosition = location;
        // Measured from where the child was pressed, not from the last event, and only along the
        // scroll direction. A sideways slip in a vertical view therefore never adds up to a drag.
        Vec2 offset = sender->getTouchBeganPosition() - location;
        if (m_direction == Direction::VERTICAL)
            offset.x = 0.0f;
        else if (m_direction == Direction::HORIZONTAL)
            offset.y = 0.0f;
        // At scale 1 and 96 dots per inch, 12 points make 0.125 inches. Past the limit the child
        // loses its highlight and each step scrolls the content; steps within the limit are not
        // applied.
        if (dragDistanceInches(offset, getScale(), Device::getDpi()) > m_childFocusCancelOffsetInches) {
            sender->setHighlighted(false);
            handleMoveLogic(touch);
        }
        break;
    }
    case TouchEventType::ENDED:
    case TouchEventType::CANCELED:
        m_touchEndPosition = location;
        handleReleaseLogic(touch);
        // If the child does not swallow touches the flag stays set, so that onTouchEnded or
        // onTouchCancelled skips a second release and then clears it.
        if (sender->isSwallowTouches())
            m_isInterceptTouch = false;
        break;
    }
}

// --- events --------------------------------------------------------------------

void ScrollView::addEventListenerScrollView(Ref* target, EventSelector selector)
{
    m_scrollViewEventListener = target;
    m_scrollViewEventSelector = selector;
}

// Informs the selector listener, the scroll callback and the general callback, in that order. The
// hold keeps the view alive until the last one returns, even if the first removes it from its
// parent.
void ScrollView::dispatchEvent(EventType type)
{
    Hold hold(this);
    if (m_scrollViewEventListener && m_scrollViewEventSelector) {
        // The selector listener gets 9 for the end of an automatic scroll, while m_eventCallback
        // gets the enum's own number; other events have the same number in both.
        const int older = type == EventType::AUTOSCROLL_ENDED ? 9 : static_cast<int>(type);
        (m_scrollViewEventListener->*m_scrollViewEventSelector)(this, older);
    }
    if (m_scrollEventCallback) {
        // Called through a copy, so a callback may replace or clear the stored one without
        // destroying the function that is running.
        auto callback = m_scrollEventCallback;
        callback(this, type);
    }
    if (m_eventCallback) {
        auto callback = m_eventCallback;
        callback(this, static_cast<int>(type));
    }
}

// --- scroll bars ---------------------------------------------------------------

void ScrollView::initScrollBar()
{
    if (m_direction != Direction::HORIZONTAL && !m_verticalScrollBar) {
        m_verticalScrollBar = ScrollViewBar::create(this, ScrollViewBar::Direction::VERTICAL);
        if (m_verticalScrollBar)
            addProtectedChild(m_verticalScrollBar, kScrollBarZOrder);
    }
    if (m_direction != Direction::VERTICAL && !m_horizontalScrollBar) {
        m_horizontalScrollBar = ScrollViewBar::create(this, ScrollViewBar::Direction::HORIZONTAL);
        if (m_horizontalScrollBar)
            addProtectedChild(m_horizontalScrollBar, kScrollBarZOrder);
    }
}

void ScrollView::removeScrollBar()
{
    if (m_verticalScrollBar) {
        removeProtectedChild(m_verticalScrollBar);
        // The view's pointer must not outlast the removal, which may free the bar; null is also
        // what lets initScrollBar create a new one.
        m_verticalScrollBar = nullptr;
    }
    if (m_horizontalScrollBar) {
        removeProtectedChild(m_horizontalScrollBar);
        m_horizontalScrollBar = nullptr;
    }
}

void ScrollView::setScrollBarEnabled(bool enabled)
{
    if (enabled == m_scrollBarEnabled)
        return;
    m_scrollBarEnabled = enabled;
    if (enabled)
        initScrollBar();
    else
        removeScrollBar();
}

void ScrollView::setScrollBarPositionFromCorner(const Vec2& position)
{
    setScrollBarPositionFromCornerForVertical(position);
    setScrollBarPositionFromCornerForHorizontal(position);
}

// Like the other bar setters, this does nothing without a bar and the value is not remembered, so
// bars must be enabled first.
void ScrollView::setScrollBarPositionFromCornerForVertical(const Vec2& position)
{
    if (m_verticalScrollBar)
        m_verticalScrollBar->setPositionFromCorner(position);
}

Vec2 ScrollView::getScrollBarPositionFromCornerForVertical() const
{
    return m_verticalScrollBar ? m_verticalScrollBar->getPositionFromCorner() : Vec2::ZERO;
}

void ScrollView::setScrollBarPositionFromCornerForHorizontal(const Vec2& position)
{
    if (m_horizontalScrollBar)
        m_horizontalScrollBar->setPositionFromCorner(position);
}

Vec2 ScrollView::getScrollBarPositionFromCornerForHorizontal() const
{
    return m_horizontalScrollBar ? m_horizontalScrollBar->getPositionFromCorner() : Vec2::ZERO;
}

void ScrollView::setScrollBarWidth(float width)
{
    if (m_verticalScrollBar)
        m_verticalScrollBar->setWidth(width);
    if (m_horizontalScrollBar)
        m_horizontalScrollBar->setWidth(width);
}

// The vertical bar answers for both, then the horizontal one; with no bar a fixed default is
// returned. The other shared getters follow the same order.
float ScrollView::getScrollBarWidth() const
{
    if (m_verticalScrollBar)
        return m_verticalScrollBar->getWidth();
    return m_horizontalScrollBar ? m_horizontalScrollBar->getWidth() : 0.0f;
}

void ScrollView::setScrollBarColor(const Color3B& color)
{
    if (m_verticalScrollBar)
        m_verticalScrollBar->setColor(color);
    if (m_horizontalScrollBar)
        m_horizontalScrollBar->setColor(color);
}

Color3B ScrollView::getScrollBarColor() const
{
    if (m_verticalScrollBar)
        return m_verticalScrollBar->getColor();
    return m_horizontalScrollBar ? m_horizontalScrollBar->getColor() : Color3B::WHITE;
}

void ScrollView::setScrollBarOpacity(uint8_t opacity)
{
    if (m_verticalScrollBar)
        m_verticalScrollBar->setOpacity(opacity);
    if (m_horizontalScrollBar)
        m_horizontalScrollBar->setOpacity(opacity);
}

uint8_t ScrollView::getScrollBarOpacity() const
{
    if (m_verticalScrollBar)
        return m_verticalScrollBar->getOpacity();
    return m_horizontalScrollBar ? m_horizontalScrollBar->getOpacity() : 0;
}

void ScrollView::setScrollBarAutoHideEnabled(bool enabled)
{
    if (m_verticalScrollBar)
        m_verticalScrollBar->setAutoHideEnabled(enabled);
    if (m_horizontalScrollBar)
        m_horizontalScrollBar->setAutoHideEnabled(enabled);
}

bool ScrollView::isScrollBarAutoHideEnabled() const
{
    if (m_verticalScrollBar)
        return m_verticalScrollBar->isAutoHideEnabled();
    return m_horizontalScrollBar ? m_horizontalScrollBar->isAutoHideEnabled() : false;
}

void ScrollView::setScrollBarAutoHideTime(float seconds)
{
    if (m_verticalScrollBar)
        m_verticalScrollBar->setAutoHideTime(seconds);
    if (m_horizontalScrollBar)
        m_horizontalScrollBar->setAutoHideTime(seconds);
}

float ScrollView::getScrollBarAutoHideTime() const
{
    if (m_verticalScrollBar)
        return m_verticalScrollBar->getAutoHideTime();
    return m_horizontalScrollBar ? m_horizontalScrollBar->getAutoHideTime() : 0.0f;
}

// --- focus and cloning ---------------------------------------------------------

Widget* ScrollView::findNextFocusedWidget(FocusDirection direction, Widget* current)
{
    const Type type = getLayoutType();
    if (m_innerContainer && (type == Type::VERTICAL || type == Type::HORIZONTAL))
        return m_innerContainer->findNextFocusedWidget(direction, current);
    return Widget::findNextFocusedWidget(direction, current);
}

Widget* ScrollView::createCloneInstance()
{
    return ScrollView::create();
}

void ScrollView::copyOwnProperties(Widget* model)
{
    auto* view = dynamic_cast<ScrollView*>(model);
    // A model of another type copies nothing at all, not even the Layout properties.
    if (!view)
        return;
    Layout::copyOwnProperties(model);
    // The direction comes first because it decides which bars exist and which settings further
    // down apply.
    setDirection(view->m_direction);
    setInnerContainerPosition(view->getInnerContainerPosition());
    setInnerContainerSize(view->getInnerContainerSize());
    m_topBoundary = view->m_topBoundary;
    m_bottomBoundary = view->m_bottomBoundary;
    m_leftBoundary = view->m_leftBoundary;
    m_rightBoundary = view->m_rightBoundary;
    m_bePressed = view->m_bePressed;
    m_childFocusCancelOffsetInches = view->m_childFocusCancelOffsetInches;
    m_touchMoves = view->m_touchMoves;
    m_touchMovePreviousTimestamp = view->m_touchMovePreviousTimestamp;
    m_touchTotalTimeThreshold = view->m_touchTotalTimeThreshold;
    // The state of a running scroll is copied along with its start, distance and elapsed time,
    // which processAutoScrolling needs together to work out a position.
    m_autoScrolling = view->m_autoScrolling;
    m_autoScrollAttenuate = view->m_autoScrollAttenuate;
    m_autoScrollStartPosition = view->m_autoScrollStartPosition;
    m_autoScrollTargetDelta = view->m_autoScrollTargetDelta;
    m_autoScrollTotalTime = view->m_autoScrollTotalTime;
    m_autoScrollAccumulatedTime = view->m_autoScrollAccumulatedTime;
    m_autoScrollCurrentlyOutOfBoundary = view->m_autoScrollCurrentlyOutOfBoundary;
    m_autoScrollBraking = view->m_autoScrollBraking;
    m_autoScrollBrakingStartPosition = view->m_autoScrollBrakingStartPosition;
    m_inertiaScrollEnabled = view->m_inertiaScrollEnabled;
    m_bounceEnabled = view->m_bounceEnabled;
    // The listeners are taken over after the position and size are set, so those changes are not
    // reported to the model's selector or scroll callback.
    m_scrollViewEventListener = view->m_scrollViewEventListener;
    m_scrollViewEventSelector = view->m_scrollViewEventSelector;
    m_scrollEventCallback = view->m_scrollEventCallback;
    m_clock = view->m_clock;
    // The bars have to exist before the settings below, since the setters ignore a missing bar.
    setScrollBarEnabled(view->isScrollBarEnabled());
    if (m_scrollBarEnabled) {
        if (m_direction != Direction::HORIZONTAL)
            setScrollBarPositionFromCornerForVertical(view->getScrollBarPositionFromCornerForVertical());
        if (m_direction != Direction::VERTICAL)
            setScrollBarPositionFromCornerForHorizontal(view->getScrollBarPositionFromCornerForHorizontal());
        setScrollBarWidth(view->getScrollBarWidth());
        setScrollBarColor(view->getScrollBarColor());
        setScrollBarAutoHideEnabled(view->isScrollBarAutoHideEnabled());
        setScrollBarAutoHideTime(view->getScrollBarAutoHideTime());
    }
}

}  // namespace engine2d::ui
