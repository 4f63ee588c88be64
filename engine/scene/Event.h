#pragma once
// Events the dispatcher delivers. Usually built on the stack by whoever
// dispatches them; the Director keeps its custom events for its whole life.
#include <string>
#include <vector>

#include "engine/base/Ref.h"
#include "engine/base/Vec2.h"

namespace engine2d {

class Node;
class Touch;
namespace ui {
class Widget;
}

class Event : public Ref {
public:
    enum class Type : int { TOUCH = 0, KEYBOARD = 1, ACCELERATION = 2, MOUSE = 3, FOCUS = 4, GAME_CONTROLLER = 5, CUSTOM = 6 };

    explicit Event(Type type) : m_type(type) {}
    ~Event() override = default;

    Type getType() const { return m_type; }
    void stopPropagation() { m_isStopped = true; }
    bool isStopped() const { return m_isStopped; }
    // The node of the listener being called; null for fixed-priority listeners.
    Node* getCurrentTarget() const { return m_currentTarget; }
    void setCurrentTarget(Node* target) { m_currentTarget = target; }

private:
    Type m_type;
    bool m_isStopped = false;
    Node* m_currentTarget = nullptr;
};

class EventCustom : public Event {
public:
    explicit EventCustom(const std::string& eventName) : Event(Type::CUSTOM), m_eventName(eventName) {}
    void setUserData(void* data) { m_userData = data; }
    void* getUserData() const { return m_userData; }
    const std::string& getEventName() const { return m_eventName; }

private:
    void* m_userData = nullptr;
    std::string m_eventName;
};

class EventKeyboard : public Event {
public:
    // The engine's key numbers; see KeyCodes.h for the table from window keys.
    enum class KeyCode : int;

    EventKeyboard(KeyCode keyCode, bool isPressed) : Event(Type::KEYBOARD), m_keyCode(keyCode), m_isPressed(isPressed) {}
    KeyCode getKeyCode() const { return m_keyCode; }
    bool isPressed() const { return m_isPressed; }

private:
    KeyCode m_keyCode;
    bool m_isPressed;
};

class EventMouse : public Event {
public:
    enum class MouseEventType : int { MOUSE_NONE = 0, MOUSE_DOWN = 1, MOUSE_UP = 2, MOUSE_MOVE = 3, MOUSE_SCROLL = 4 };

    explicit EventMouse(MouseEventType mouseEventType) : Event(Type::MOUSE), m_mouseEventType(mouseEventType) {}

    MouseEventType getMouseEventType() const { return m_mouseEventType; }
    void setCursorPosition(float x, float y);
    void setScrollData(float scrollX, float scrollY)
    {
        m_scrollX = scrollX;
        m_scrollY = scrollY;
    }
    float getScrollX() const { return m_scrollX; }
    float getScrollY() const { return m_scrollY; }
    void setMouseButton(int button) { m_mouseButton = button; }
    int getMouseButton() const { return m_mouseButton; }
    float getCursorX() const { return m_x; }
    float getCursorY() const { return m_y; }
    Vec2 getLocationInView() const { return m_point; }
    Vec2 getPreviousLocationInView() const { return m_prevPoint; }
    Vec2 getStartLocationInView() const { return m_startPoint; }

private:
    MouseEventType m_mouseEventType;
    int m_mouseButton = -1;
    float m_x = 0.0f;
    float m_y = 0.0f;
    float m_scrollX = 0.0f;
    float m_scrollY = 0.0f;
    bool m_startPointCaptured = false;
    Vec2 m_startPoint;
    Vec2 m_point;
    Vec2 m_prevPoint;
};

// Touches of one phase, filled by the view. The touches are the view's; the
// event neither retains nor releases them.
class EventTouch : public Event {
public:
    enum class EventCode : int { BEGAN = 0, MOVED = 1, ENDED = 2, CANCELLED = 3 };
    // The view dispatches at most its 15 slots at once.
    static constexpr size_t kMaxTouches = 15;

    EventTouch() : Event(Type::TOUCH) { m_touches.reserve(kMaxTouches); }
    EventCode getEventCode() const { return m_eventCode; }
    void setEventCode(EventCode code) { m_eventCode = code; }
    const std::vector<Touch*>& getTouches() const { return m_touches; }
    void setTouches(const std::vector<Touch*>& touches) { m_touches = touches; }
    void addTouch(Touch* touch) { m_touches.push_back(touch); }
    void clearTouches() { m_touches.clear(); }

private:
    EventCode m_eventCode = EventCode::BEGAN;
    std::vector<Touch*> m_touches;
};

// A device tilt: the record an acceleration listener receives.
struct Acceleration {
    double x = 0, y = 0, z = 0;
    double timestamp = 0;
};

class EventAcceleration : public Event {
public:
    explicit EventAcceleration(const Acceleration& acc) : Event(Type::ACCELERATION), m_acc(acc) {}
    const Acceleration& getAcceleration() const { return m_acc; }

private:
    Acceleration m_acc;
};

// A widget focus change; the widgets are not retained.
class EventFocus : public Event {
public:
    EventFocus(ui::Widget* losing, ui::Widget* gaining) : Event(Type::FOCUS), m_losing(losing), m_gaining(gaining) {}
    ui::Widget* getLosingWidget() const { return m_losing; }
    ui::Widget* getGainingWidget() const { return m_gaining; }

private:
    ui::Widget* m_losing;
    ui::Widget* m_gaining;
};

}  // namespace engine2d
