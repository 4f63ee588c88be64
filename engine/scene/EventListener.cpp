/*
 * Builds the concrete event listeners, each binding one listener id and event type to user
 * callbacks. The create functions allocate an object, run its init and hand it to the autorelease
 * pool. For custom, keyboard, mouse and acceleration listeners, init wraps the public callbacks in
 * one handler stored by the base class, which filters an incoming event and forwards it. Touch
 * listeners only store their callbacks and, for the one-by-one kind, the touches claimed so far.
 * Cloning goes back through create, so a copy gets a handler bound to itself.
 */
#include "engine/scene/EventListener.h"

namespace engine2d {

// Ids are the keys listeners are grouped under, and custom listeners use their event name as the
// key, so these strings must stay distinct from one another. As constant pointers to literals they
// are set before any dynamic static initialization runs.
const char* const EventListener::LISTENER_ID_KEYBOARD = "__cc_keyboard";
const char* const EventListener::LISTENER_ID_ACCELERATION = "__cc_acceleration";
const char* const EventListener::LISTENER_ID_MOUSE = "__cc_mouse";
const char* const EventListener::LISTENER_ID_FOCUS = "__cc_focus_event";
const char* const EventListener::LISTENER_ID_CONTROLLER = "__cc_controller";
const char* const EventListener::LISTENER_ID_TOUCH_ONE_BY_ONE = "__cc_touch_one_by_one";
const char* const EventListener::LISTENER_ID_TOUCH_ALL_AT_ONCE = "__cc_touch_all_at_once";

// Common last step of every kind's init. It resets the state flags as well as storing the handler,
// so a fresh clone starts unregistered, paused and enabled whatever its source was.
bool EventListener::init(Type type, const std::string& listenerID, std::function<void(Event*)> callback)
{
    m_onEvent = std::move(callback);
    m_type = type;
    m_listenerID = listenerID;
    m_isRegistered = false;
    m_paused = true;
    m_isEnabled = true;
    return true;
}

// Each kind's onEvent checks the event's type before reading it as its own
// class: a custom event may carry the name of a built-in listener id.

EventListenerCustom* EventListenerCustom::create(const std::string& eventName,
                                                 std::function<void(EventCustom*)> callback)
{
    auto* listener = new EventListenerCustom();
    if (!listener->init(eventName, std::move(callback))) {
        delete listener;
        return nullptr;
    }
    // The pool takes over the creator's reference here, so callers must not delete the result.
    listener->autorelease();
    return listener;
}

bool EventListenerCustom::init(const std::string& eventName, std::function<void(EventCustom*)> callback)
{
    m_onCustomEvent = std::move(callback);
    // The handler captures this and reads the member at call time. Copying it into another
    // listener would still run this one's callback, which is why clone never copies m_onEvent.
    return EventListener::init(Type::CUSTOM, eventName, [this](Event* event) {
        // Calling an empty std::function throws, hence the second test.
        if (event->getType() == Event::Type::CUSTOM && m_onCustomEvent)
            m_onCustomEvent(static_cast<EventCustom*>(event));
    });
}

bool EventListenerCustom::checkAvailable()
{
    // The base check alone is not enough: the wrapper is set even when the user's callback is
    // empty.
    return EventListener::checkAvailable() && m_onCustomEvent;
}

EventListenerCustom* EventListenerCustom::clone()
{
    return create(m_listenerID, m_onCustomEvent);
}

EventListenerKeyboard* EventListenerKeyboard::create()
{
    auto* listener = new EventListenerKeyboard();
    listener->init();
    listener->autorelease();
    return listener;
}

bool EventListenerKeyboard::init()
{
    return EventListener::init(Type::KEYBOARD, LISTENER_ID_KEYBOARD, [this](Event* event) {
        if (event->getType() != Event::Type::KEYBOARD)
            return;
        auto* keyboard = static_cast<EventKeyboard*>(event);
        // The inner test stays inside the braces so that a press without onKeyPressed is dropped
        // and does not fall through to onKeyReleased.
        if (keyboard->isPressed()) {
            if (onKeyPressed)
                onKeyPressed(keyboard->getKeyCode(), event);
        } else if (onKeyReleased) {
            onKeyReleased(keyboard->getKeyCode(), event);
        }
    });
}

bool EventListenerKeyboard::checkAvailable()
{
    // One callback is enough; a listener that handles only releases is accepted.
    return onKeyPressed || onKeyReleased;
}

EventListenerKeyboard* EventListenerKeyboard::clone()
{
    EventListenerKeyboard* copy = create();
    copy->onKeyPressed = onKeyPressed;
    copy->onKeyReleased = onKeyReleased;
    return copy;
}

EventListenerMouse* EventListenerMouse::create()
{
    auto* listener = new EventListenerMouse();
    listener->init();
    listener->autorelease();
    return listener;
}

bool EventListenerMouse::init()
{
    return EventListener::init(Type::MOUSE, LISTENER_ID_MOUSE, [this](Event* event) {
        if (event->getType() != Event::Type::MOUSE)
            return;
        auto* mouse = static_cast<EventMouse*>(event);
        // Each callback is optional, and an action without one is ignored.
        switch (mouse->getMouseEventType()) {
        case EventMouse::MouseEventType::MOUSE_DOWN:
            if (onMouseDown)
                onMouseDown(mouse);
            break;
        case EventMouse::MouseEventType::MOUSE_UP:
            if (onMouseUp)
                onMouseUp(mouse);
            break;
        case EventMouse::MouseEventType::MOUSE_MOVE:
            if (onMouseMove)
                onMouseMove(mouse);
            break;
        case EventMouse::MouseEventType::MOUSE_SCROLL:
            if (onMouseScroll)
                onMouseScroll(mouse);
            break;
        default:
            break;
        }
    });
}

EventListenerMouse* EventListenerMouse::clone()
{
    EventListenerMouse* copy = create();
    copy->onMouseDown = onMouseDown;
    copy->onMouseUp = onMouseUp;
    copy->onMouseMove = onMouseMove;
    copy->onMouseScroll = onMouseScroll;
    return copy;
}

// Touch listeners have no onEvent: the dispatcher picks their callbacks by phase.

EventListenerTouchOneByOne* EventListenerTouchOneByOne::create()
{
    auto* listener = new EventListenerTouchOneByOne();
    listener->init();
    listener->autorelease();
    return listener;
}

bool EventListenerTouchOneByOne::init()
{
    // Room for the maximum number of touches is set aside up front, so claiming up to that many
    // does not reallocate.
    m_claimedTouches.reserve(EventTouch::kMaxTouches);
    return EventListener::init(Type::TOUCH_ONE_BY_ONE, LISTENER_ID_TOUCH_ONE_BY_ONE, nullptr);
}

EventListenerTouchOneByOne* EventListenerTouchOneByOne::clone()
{
    EventListenerTouchOneByOne* copy = create();
    copy->onTouchBegan = onTouchBegan;
    copy->onTouchMoved = onTouchMoved;
    copy->onTouchEnded = onTouchEnded;
    copy->onTouchCancelled = onTouchCancelled;
    // Claims are copied along with the callbacks: a clone made while two touches are claimed
    // starts with those same two.
    copy->m_claimedTouches = m_claimedTouches;
    copy->m_swallowTouches = m_swallowTouches;
    return copy;
}

EventListenerTouchAllAtOnce* EventListenerTouchAllAtOnce::create()
{
    auto* listener = new EventListenerTouchAllAtOnce();
    listener->init();
    listener->autorelease();
    return listener;
}

bool EventListenerTouchAllAtOnce::init()
{
    return EventListener::init(Type::TOUCH_ALL_AT_ONCE, LISTENER_ID_TOUCH_ALL_AT_ONCE, nullptr);
}

EventListenerTouchAllAtOnce* EventListenerTouchAllAtOnce::clone()
{
    EventListenerTouchAllAtOnce* copy = create();
    copy->onTouchesBegan = onTouchesBegan;
    copy->onTouchesMoved = onTouchesMoved;
    copy->onTouchesEnded = onTouchesEnded;
    copy->onTouchesCancelled = onTouchesCancelled;
    return copy;
}

EventListenerAcceleration* EventListenerAcceleration::create(std::function<void(Acceleration*, Event*)> callback)
{
    auto* listener = new EventListenerAcceleration();
    listener->init(std::move(callback));
    listener->autorelease();
    return listener;
}

bool EventListenerAcceleration::init(std::function<void(Acceleration*, Event*)> callback)
{
    m_onAccelerationEvent = std::move(callback);
    return EventListener::init(Type::ACCELERATION, LISTENER_ID_ACCELERATION, [this](Event* event) {
        if (event->getType() != Event::Type::ACCELERATION || !m_onAccelerationEvent)
            return;
        // The reading is copied into the listener, so the callback gets a pointer to m_acc and can
        // change it without altering the event. The next acceleration event overwrites it, so a
        // callback that needs the values later must copy them.
        m_acc = static_cast<EventAcceleration*>(event)->getAcceleration();
        m_onAccelerationEvent(&m_acc, event);
    });
}

EventListenerAcceleration* EventListenerAcceleration::clone()
{
    return create(m_onAccelerationEvent);
}

}  // namespace engine2d
