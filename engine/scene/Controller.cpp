/*
 * Turns polled gamepad state into controller events. pollJoysticks walks one process-wide list of
 * controllers; each poll fetches a fresh state through a replaceable pair of library calls and
 * compares it with the copy kept from the poll before. Differences go to onButtonEvent or
 * onAxisEvent, which record the current and previous status under the engine's key code before
 * dispatching, so a listener can read both while it handles the event.
 */
#include "engine/scene/Controller.h"

#include <GLFW/glfw3.h>

#include <cstring>

#include "engine/base/EngineLog.h"
#include "engine/scene/EventDispatcher.h"

namespace engine2d {

namespace {

Controller::GamepadApi& api()
{
    static Controller::GamepadApi instance{glfwJoystickIsGamepad, glfwGetGamepadState};
    return instance;
}

std::vector<std::unique_ptr<Controller>>& controllers()
{
    static std::vector<std::unique_ptr<Controller>> list;
    return list;
}

}  // namespace

// Indexed by position in the library's state arrays: buttons[0] is reported as 1004 and axes[5] as
// 1018, so the order must match that state.
const int Controller::kButtonCodes[15] = {1004, 1005, 1007, 1008, 1015, 1016, 1022, 1021,
                                          1023, 1019, 1020, 1010, 1013, 1011, 1012};
const int Controller::kAxisCodes[6] = {1000, 1001, 1002, 1003, 1017, 1018};

void Controller::setGamepadApi(const GamepadApi& gamepadApi)
{
    api() = gamepadApi;
}

void Controller::resetGamepadApi()
{
    api() = GamepadApi{glfwJoystickIsGamepad, glfwGetGamepadState};
}

Controller::Controller(int joystickId, EventDispatcher* dispatcher)
    : m_joystickId(joystickId),
      m_dispatcher(dispatcher),
      m_buttonEvent(EventController::ControllerEventType::BUTTON_STATUS_CHANGED, this, 0),
      m_axisEvent(EventController::ControllerEventType::AXIS_STATUS_CHANGED, this, 0)
{
}

Controller* Controller::addController(int joystickId, EventDispatcher* dispatcher)
{
    controllers().push_back(std::unique_ptr<Controller>(new Controller(joystickId, dispatcher)));
    return controllers().back().get();
}

void Controller::removeAllControllers()
{
    controllers().clear();
}

const std::vector<std::unique_ptr<Controller>>& Controller::getAllControllers()
{
    return controllers();
}

Controller::KeyStatus Controller::getKeyStatus(int code) const
{
    auto it = m_keyStatus.find(code);
    return it == m_keyStatus.end() ? KeyStatus() : it->second;
}

Controller::KeyStatus Controller::getPreviousKeyStatus(int code) const
{
    auto it = m_previousKeyStatus.find(code);
    return it == m_previousKeyStatus.end() ? KeyStatus() : it->second;
}

// The old status is copied aside before it is overwritten; a code seen for the first time starts
// from a zeroed status. The same event object is reused for later changes, so a listener that
// keeps the pointer will see its key code change.
void Controller::onButtonEvent(int code, bool pressed, float value, bool analog)
{
    KeyStatus& status = m_keyStatus[code];
    m_previousKeyStatus[code] = status;
    status.isPressed = pressed;
    status.value = value;
    status.isAnalog = analog;
    m_buttonEvent.setKeyCode(code);
    if (m_dispatcher)
        m_dispatcher->dispatchEvent(&m_buttonEvent);
}

void Controller::onAxisEvent(int code, float value, bool analog)
{
    KeyStatus& status = m_keyStatus[code];
    m_previousKeyStatus[code] = status;
    // Axes also carry their last value inside the status: moving from 0.2 to 0.5 leaves
    // previousValue 0.2 and value 0.5.
    status.previousValue = status.value;
    status.value = value;
    status.isAnalog = analog;
    m_axisEvent.setKeyCode(code);
    if (m_dispatcher)
        m_dispatcher->dispatchEvent(&m_axisEvent);
}

void Controller::poll()
{
    if (!m_connected || !api().joystickIsGamepad(m_joystickId)) {
        log("[CCController-glfw:pollJoysticks] Gamepad Not connected or not a gamepad:%u",
            static_cast<unsigned>(m_joystickId));
        return;
    }
    GLFWgamepadstate state;
    if (!api().getGamepadState(m_joystickId, &state)) {
        log("[CCController-glfw:pollJoysticks] Unable to retrieve %u state", static_cast<unsigned>(m_joystickId));
        return;
    }
    for (int i = 0; i < 15; ++i)
        if (state.buttons[i] != m_buttons[i])
            onButtonEvent(kButtonCodes[i], state.buttons[i] != 0, static_cast<float>(state.buttons[i]), false);
    for (int i = 0; i < 6; ++i)
        if (!(state.axes[i] == m_axes[i]))  // a NaN always differs
            onAxisEvent(kAxisCodes[i], state.axes[i], true);
    // Stored after both loops, because they compare against the old copy; updating it earlier
    // would hide the changes.
    std::memcpy(m_buttons, state.buttons, sizeof m_buttons);
    std::memcpy(m_axes, state.axes, sizeof m_axes);
}

void Controller::pollJoysticks()
{
    // By index, the count read afresh: a listener may add a controller.
    for (size_t i = 0; i < controllers().size(); ++i)
        controllers()[i]->poll();
}

}  // namespace engine2d
