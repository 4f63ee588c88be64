#pragma once
// Events the dispatcher delivers. Usually built on the stack by whoever
// dispatches them; the Director keeps its custom events for its whole life.
#include <string>

#include "engine/base/Ref.h"
#include "engine/base/Vec2.h"

namespace engine2d {

class Node;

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

}  // namespace engine2d
