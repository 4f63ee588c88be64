/*
 * Fits a design area onto the frame and turns raw touch points into touch events measured in
 * design units. The scales and viewport rectangle worked out by updateDesignResolutionSize feed
 * the rest: visible area, default camera viewport and touch positions. A touch takes a slot on
 * begin, is found again by its platform id on move, and gives the slot up on end or cancel. The
 * slot tables are shared by all views, while the scales belong to one view.
 */
#include "engine/scene/GLView.h"

#include <cmath>
#include <map>

#include "engine/scene/Camera.h"
#include "engine/scene/Director.h"
#include "engine/scene/Event.h"
#include "engine/scene/EventDispatcher.h"
#include "engine/scene/Scene.h"
#include "engine/scene/Touch.h"

namespace engine2d {

namespace {

GLContextAttrs g_contextAttrs;

// Process-wide, as the platform's touch ids are: a slot per finger down, the
// bits of the slots in use, and the platform id of each slot.
Touch* g_touches[GLView::kMaxTouches] = {};
unsigned g_indexBitsUsed = 0;
std::map<intptr_t, int> g_touchIdToSlot;

// Takes the lowest clear bit: with slots 0, 1 and 3 in use (bits 1011) it sets bit 2 and returns
// 2, and with all in use it returns -1. Slots are reused, so a number identifies a finger only
// while that finger is down.
int takeFreeSlot()
{
    for (int i = 0; i < GLView::kMaxTouches; ++i) {
        if (!(g_indexBitsUsed & (1u << i))) {
            g_indexBitsUsed |= 1u << i;
            return i;
        }
    }
    return -1;
}

void freeSlot(int slot)
{
    if (slot >= 0 && slot < GLView::kMaxTouches)
        g_indexBitsUsed &= ~(1u << slot);
}

void dispatchTouchEvent(EventTouch& event)
{
    // Without a director or dispatcher the event is dropped, but the callers' slot bookkeeping
    // still goes ahead.
    Director* director = Director::getInstance();
    if (director && director->getEventDispatcher())
        director->getEventDispatcher()->dispatchEvent(&event);
}

}  // namespace

void GLView::setContextAttributes(const GLContextAttrs& attrs) { g_contextAttrs = attrs; }
const GLContextAttrs& GLView::getContextAttributes() { return g_contextAttrs; }

void GLView::setFrameSize(float width, float height, bool keepDesign)
{
    m_screenSize = Size(width, height);
    if (m_designResolutionSize.width == 0.0f || m_designResolutionSize.height == 0.0f || keepDesign) {
        m_designResolutionSize = m_screenSize;
        updateDesignResolutionSize();
    }
}

void GLView::setDesignResolutionSize(float width, float height, ResolutionPolicy policy)
{
    if (width == 0.0f || height == 0.0f)
        return;
    m_designResolutionSize = Size(width, height);
    m_resolutionPolicy = policy;
    updateDesignResolutionSize();
}

void GLView::updateDesignResolutionSize()
{
    // All four sizes must be positive, or the previous scales and viewport stay. This keeps the
    // scales above zero, which the touch handlers rely on when they divide by them.
    if (!(m_screenSize.width > 0 && m_screenSize.height > 0 && m_designResolutionSize.width > 0 &&
          m_designResolutionSize.height > 0))
        return;
    m_scaleX = m_screenSize.width / m_designResolutionSize.width;
    m_scaleY = m_screenSize.height / m_designResolutionSize.height;
    // The examples below use a frame of 800x600 and a design of 400x400, which start with scales
    // of 2 and 1.5.
    switch (m_resolutionPolicy) {
    case ResolutionPolicy::COVER:
        // The larger scale, 2, fills the frame: the viewport becomes 800x800 at (0, -100), so the
        // design loses a strip at top and bottom.
        m_scaleX = m_scaleY = std::fmax(m_scaleX, m_scaleY);
        break;
    case ResolutionPolicy::CONTAIN:
        // The smaller scale, 1.5, shows the whole design: the viewport becomes 600x600 at (100,
        // 0), with bars left and right.
        m_scaleX = m_scaleY = std::fmin(m_scaleX, m_scaleY);
        break;
    case ResolutionPolicy::FIXED_HEIGHT:
        m_scaleX = m_scaleY;
        // Height stays 400 and width becomes ceil(800 / 1.5) = 534. Rounding up leaves no gap at
        // the edges; the viewport is 801 wide and starts at -0.5. The result replaces the width
        // that was asked for.
        m_designResolutionSize.width = std::ceil(m_screenSize.width / m_scaleX);
        break;
    case ResolutionPolicy::FIXED_WIDTH:
        m_scaleY = m_scaleX;
        // Width stays 400 and height becomes 600 / 2 = 300, again overwriting the requested value.
        m_designResolutionSize.height = std::ceil(m_screenSize.height / m_scaleY);
        break;
    case ResolutionPolicy::STRETCH:
    case ResolutionPolicy::UNSET:
        break;
    }
    const float w = m_scaleX * m_designResolutionSize.width;
    const float h = m_scaleY * m_designResolutionSize.height;
    // Centred in the frame; the origin is negative on an axis where the scaled design is larger
    // than the frame.
    m_viewPortRect = Rect((m_screenSize.width - w) / 2, (m_screenSize.height - h) / 2, w, h);
    if (Director* director = Director::getInstance()) {
        // The new size goes in first, so that setting the current projection again happens with
        // that size in place.
        director->setWinSize(m_designResolutionSize);
        director->setProjection(director->getProjection());
    }
}

Size GLView::getVisibleSize() const
{
    // Only COVER cuts off part of the design. In the 800x600 example the visible size is 400x300
    // and the origin is (0, 50).
    if (m_resolutionPolicy == ResolutionPolicy::COVER)
        return Size(m_screenSize.width / m_scaleX, m_screenSize.height / m_scaleY);
    return m_designResolutionSize;
}

Vec2 GLView::getVisibleOrigin() const
{
    if (m_resolutionPolicy == ResolutionPolicy::COVER)
        return Vec2((m_designResolutionSize.width - m_screenSize.width / m_scaleX) / 2,
                    (m_designResolutionSize.height - m_screenSize.height / m_scaleY) / 2);
    return Vec2(0, 0);
}

Rect GLView::getVisibleRect() const { return Rect(getVisibleOrigin(), getVisibleSize()); }

void GLView::setViewPortInPoints(float x, float y, float w, float h)
{
    // Scales design units to frame pixels, then shifts by the viewport origin. In the COVER
    // example the visible rectangle (0, 50, 400, 300) gives (0, 0, 800, 600), the full frame.
    Camera::setDefaultViewport(Viewport{x * m_scaleX + m_viewPortRect.origin.x,
                                        y * m_scaleY + m_viewPortRect.origin.y, w * m_scaleX, h * m_scaleY});
}

void GLView::renderScene(Scene* scene, Renderer* renderer)
{
    if (scene)
        scene->render(renderer, Mat4::IDENTITY, nullptr);
}

void GLView::handleTouchesBegin(int count, const intptr_t ids[], const float xs[], const float ys[])
{
    EventTouch event;
    for (int i = 0; i < count; ++i) {
        const intptr_t id = ids[i];
        if (g_touchIdToSlot.count(id))
            continue;  // already down
        const int slot = takeFreeSlot();
        // The id gets no map entry, so its later moves and its end are ignored too.
        if (slot < 0)
            continue;  // every slot taken
        // The reference from new belongs to the slot until the touch ends, is cancelled or
        // releaseAllTouches runs.
        auto* touch = new Touch();
        g_touches[slot] = touch;
        // The reverse of setViewPortInPoints: in the COVER example a touch at frame y 0 becomes (0
        // + 100) / 2 = 50, the visible origin.
        touch->setTouchInfo(slot, (xs[i] - m_viewPortRect.origin.x) / m_scaleX,
                            (ys[i] - m_viewPortRect.origin.y) / m_scaleY, id == -1);
        g_touchIdToSlot[id] = slot;
        event.addTouch(touch);
    }
    if (event.getTouches().empty())
        return;
    event.setEventCode(EventTouch::EventCode::BEGAN);
    dispatchTouchEvent(event);
}

void GLView::handleTouchesMove(int count, const intptr_t ids[], const float xs[], const float ys[],
                               const float forces[], const float maxForces[])
{
    EventTouch event;
    for (int i = 0; i < count; ++i) {
        // Looked up with find, so an id that never got a slot is skipped without being added to
        // the map.
        auto it = g_touchIdToSlot.find(ids[i]);
        if (it == g_touchIdToSlot.end())
            continue;
        Touch* touch = g_touches[it->second];
        if (!touch)
            return;
        touch->setTouchInfo(it->second, (xs[i] - m_viewPortRect.origin.x) / m_scaleX,
                            (ys[i] - m_viewPortRect.origin.y) / m_scaleY, forces ? forces[i] : 0.0f,
                            maxForces ? maxForces[i] : 0.0f, ids[i] == -1);
        event.addTouch(touch);
    }
    if (event.getTouches().empty())
        return;
    event.setEventCode(EventTouch::EventCode::MOVED);
    dispatchTouchEvent(event);
}

void GLView::handleTouchesMove(int count, const intptr_t ids[], const float xs[], const float ys[])
{
    handleTouchesMove(count, ids, xs, ys, nullptr, nullptr);
}

void GLView::handleTouchesEnd(int count, const intptr_t ids[], const float xs[], const float ys[])
{
    handleTouchesOfEndOrCancel(Phase::ENDED, count, ids, xs, ys);
}

void GLView::handleTouchesCancel(int count, const intptr_t ids[], const float xs[], const float ys[])
{
    handleTouchesOfEndOrCancel(Phase::CANCELLED, count, ids, xs, ys);
}

void GLView::handleTouchesOfEndOrCancel(Phase phase, int count, const intptr_t ids[], const float xs[],
                                        const float ys[])
{
    EventTouch event;
    for (int i = 0; i < count; ++i) {
        auto it = g_touchIdToSlot.find(ids[i]);
        if (it == g_touchIdToSlot.end())
            continue;
        const int slot = it->second;
        Touch* touch = g_touches[slot];
        if (!touch)
            return;
        touch->setTouchInfo(slot, (xs[i] - m_viewPortRect.origin.x) / m_scaleX,
                            (ys[i] - m_viewPortRect.origin.y) / m_scaleY, ids[i] == -1);
        event.addTouch(touch);
        // The slot is emptied before the event goes out, so listeners already see it as free and
        // releaseAllTouches cannot release this touch a second time. The event's list keeps the
        // pointer for the release below.
        g_touches[slot] = nullptr;
        freeSlot(slot);
        g_touchIdToSlot.erase(it);
    }
    if (event.getTouches().empty())
        return;
    event.setEventCode(phase == Phase::ENDED ? EventTouch::EventCode::ENDED : EventTouch::EventCode::CANCELLED);
    dispatchTouchEvent(event);
    // Released only after dispatch, because listeners are handed these same objects.
    for (Touch* touch : event.getTouches())
        touch->release();
}

int GLView::touchesInUse()
{
    int n = 0;
    for (Touch* t : g_touches)
        n += t != nullptr;
    return n;
}

// Sends no cancelled event. Clearing the map as well means a late move or end for an old id finds
// nothing and is ignored.
void GLView::releaseAllTouches()
{
    for (Touch*& t : g_touches) {
        if (t)
            t->release();
        t = nullptr;
    }
    g_indexBitsUsed = 0;
    g_touchIdToSlot.clear();
}

}  // namespace engine2d
