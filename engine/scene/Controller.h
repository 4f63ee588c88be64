#pragma once
// Game-controller records and the once-per-frame gamepad poll that turns
// changes of their button and axis state into controller events
// ("__cc_controller"). The window library's gamepad calls are reached through
// GamepadApi, so tests can stand in for them. Main thread only.
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/scene/Event.h"

struct GLFWgamepadstate;

namespace engine2d {

class Controller;
class EventDispatcher;

class EventController : public Event {
public:
    enum class ControllerEventType : int { CONNECTION = 0, BUTTON_STATUS_CHANGED = 1, AXIS_STATUS_CHANGED = 2 };
    EventController(ControllerEventType type, Controller* controller, int keyCode)
        : Event(Type::GAME_CONTROLLER), m_controllerEventType(type), m_controller(controller), m_keyCode(keyCode)
    {
    }
    ControllerEventType getControllerEventType() const { return m_controllerEventType; }
    Controller* getController() const { return m_controller; }
    int getKeyCode() const { return m_keyCode; }
    void setKeyCode(int code) { m_keyCode = code; }

private:
    ControllerEventType m_controllerEventType;
    Controller* m_controller;
    int m_keyCode;
};

class Controller {
public:
    // Codes of GLFW 3.3's gamepad buttons and axes, in its state's order.
    static const int kButtonCodes[15];
    static const int kAxisCodes[6];

    struct KeyStatus {
        bool isPressed = false;
        float previousValue = 0.0f;
        float value = 0.0f;
        bool isAnalog = false;
    };

    // The window library's calls; the defaults are GLFW's.
    struct GamepadApi {
        int (*joystickIsGamepad)(int jid);
        int (*getGamepadState)(int jid, GLFWgamepadstate* state);
    };
    static void setGamepadApi(const GamepadApi& api);
    static void resetGamepadApi();

    // The engine's controller list: records added here are polled.
    static Controller* addController(int joystickId, EventDispatcher* dispatcher);
    static void removeAllControllers();
    static const std::vector<std::unique_ptr<Controller>>& getAllControllers();
    static void pollJoysticks();

    void setConnected(bool connected) { m_connected = connected; }
    void onButtonEvent(int code, bool pressed, float value, bool analog);
    void onAxisEvent(int code, float value, bool analog);
    KeyStatus getKeyStatus(int code) const;
    KeyStatus getPreviousKeyStatus(int code) const;

private:
    Controller(int joystickId, EventDispatcher* dispatcher);
    void poll();

    std::unordered_map<int, KeyStatus> m_keyStatus;
    std::unordered_map<int, KeyStatus> m_previousKeyStatus;
    bool m_connected = true;
    int m_joystickId;
    unsigned char m_buttons[15] = {};
    float m_axes[6] = {};
    EventDispatcher* m_dispatcher;  // not retained
    EventController m_buttonEvent;
    EventController m_axisEvent;
};

}  // namespace engine2d
