#pragma once
// Listeners: what the dispatcher files under a listener id and calls with the
// events of that id. Made by the create functions (autoreleased).
#include <functional>
#include <string>
#include <vector>

#include "engine/base/Ref.h"
#include "engine/scene/Event.h"

namespace engine2d {

class Node;
class Touch;

class EventListener : public Ref {
public:
    enum class Type : int { UNKNOWN = 0, TOUCH_ONE_BY_ONE = 1, TOUCH_ALL_AT_ONCE = 2, KEYBOARD = 3, MOUSE = 4, ACCELERATION = 5, FOCUS = 6, GAME_CONTROLLER = 7, CUSTOM = 8 };

    static const char* const LISTENER_ID_KEYBOARD;
    static const char* const LISTENER_ID_ACCELERATION;
    static const char* const LISTENER_ID_MOUSE;
    static const char* const LISTENER_ID_FOCUS;
    static const char* const LISTENER_ID_CONTROLLER;
    static const char* const LISTENER_ID_TOUCH_ONE_BY_ONE;
    static const char* const LISTENER_ID_TOUCH_ALL_AT_ONCE;

    // Whether the dispatcher may register it: the event callback is set.
    virtual bool checkAvailable() { return static_cast<bool>(m_onEvent); }
    virtual EventListener* clone() = 0;

    void setEnabled(bool enabled) { m_isEnabled = enabled; }
    bool isEnabled() const { return m_isEnabled; }
    Type getType() const { return m_type; }
    const std::string& getListenerID() const { return m_listenerID; }
    bool isRegistered() const { return m_isRegistered; }
    bool isPaused() const { return m_paused; }
    int getFixedPriority() const { return m_fixedPriority; }
    Node* getAssociatedNode() const { return m_node; }
    // Called by the dispatcher with an event filed under this listener's id.
    void onEvent(Event* event)
    {
        if (m_onEvent)
            m_onEvent(event);
    }

protected:
    friend class EventDispatcher;
    EventListener() = default;
    bool init(Type type, const std::string& listenerID, std::function<void(Event*)> callback);

    std::function<void(Event*)> m_onEvent;
    Type m_type = Type::UNKNOWN;
    std::string m_listenerID;
    bool m_isRegistered = false;
    int m_fixedPriority = 0;
    Node* m_node = nullptr;
    bool m_paused = true;
    bool m_isEnabled = true;
};

// Listens for custom events of one name.
class EventListenerCustom : public EventListener {
public:
    static EventListenerCustom* create(const std::string& eventName, std::function<void(EventCustom*)> callback);
    bool checkAvailable() override;
    EventListenerCustom* clone() override;

private:
    bool init(const std::string& eventName, std::function<void(EventCustom*)> callback);
    std::function<void(EventCustom*)> m_onCustomEvent;
};

class EventListenerKeyboard : public EventListener {
public:
    static EventListenerKeyboard* create();
    bool checkAvailable() override;
    EventListenerKeyboard* clone() override;

    std::function<void(EventKeyboard::KeyCode, Event*)> onKeyPressed;
    std::function<void(EventKeyboard::KeyCode, Event*)> onKeyReleased;

private:
    bool init();
};

class EventListenerMouse : public EventListener {
public:
    static EventListenerMouse* create();
    bool checkAvailable() override { return true; }
    EventListenerMouse* clone() override;

    std::function<void(EventMouse*)> onMouseDown;
    std::function<void(EventMouse*)> onMouseUp;
    std::function<void(EventMouse*)> onMouseMove;
    std::function<void(EventMouse*)> onMouseScroll;

private:
    bool init();
};

// Takes touches one at a time: a touch whose began callback answers true is
// claimed and its later phases come here; with swallowing on, a claimed touch
// goes to no other listener.
class EventListenerTouchOneByOne : public EventListener {
public:
    static EventListenerTouchOneByOne* create();
    bool checkAvailable() override { return static_cast<bool>(onTouchBegan); }
    EventListenerTouchOneByOne* clone() override;

    void setSwallowTouches(bool swallow) { m_swallowTouches = swallow; }
    bool isSwallowTouches() const { return m_swallowTouches; }
    const std::vector<Touch*>& getClaimedTouches() const { return m_claimedTouches; }

    std::function<bool(Touch*, Event*)> onTouchBegan;
    std::function<void(Touch*, Event*)> onTouchMoved;
    std::function<void(Touch*, Event*)> onTouchEnded;
    std::function<void(Touch*, Event*)> onTouchCancelled;

private:
    friend class EventDispatcher;
    bool init();
    std::vector<Touch*> m_claimedTouches;  // not retained: the view owns touches until they end
    bool m_swallowTouches = false;
};

// Receives every touch of a phase that no single-touch listener swallowed.
class EventListenerTouchAllAtOnce : public EventListener {
public:
    static EventListenerTouchAllAtOnce* create();
    bool checkAvailable() override
    {
        return onTouchesBegan || onTouchesMoved || onTouchesEnded || onTouchesCancelled;
    }
    EventListenerTouchAllAtOnce* clone() override;

    std::function<void(const std::vector<Touch*>&, Event*)> onTouchesBegan;
    std::function<void(const std::vector<Touch*>&, Event*)> onTouchesMoved;
    std::function<void(const std::vector<Touch*>&, Event*)> onTouchesEnded;
    std::function<void(const std::vector<Touch*>&, Event*)> onTouchesCancelled;

private:
    bool init();
};

class EventListenerAcceleration : public EventListener {
public:
    static EventListenerAcceleration* create(std::function<void(Acceleration*, Event*)> callback);
    bool checkAvailable() override { return true; }
    EventListenerAcceleration* clone() override;

private:
    bool init(std::function<void(Acceleration*, Event*)> callback);
    std::function<void(Acceleration*, Event*)> m_onAccelerationEvent;
    Acceleration m_acc;  // the copy the callback may read and edit
};

}  // namespace engine2d
