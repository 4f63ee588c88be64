// Key codes from window keys, text-input routing, and gamepad polling over a
// fake of the window library's gamepad calls.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/scene/Controller.h"
#include "engine/scene/EventListener.h"
#include "engine/scene/IMEDispatcher.h"
#include "engine/scene/KeyCodes.h"
#include "tests/engine/scene/SceneTestSupport.h"

using namespace engine2d;
using scenetest::Log;

namespace {

// Covers three input paths: window key numbers turned into engine key codes, text input held by
// one delegate at a time, and gamepad state turned into controller events. In the text test a
// delegate asks for the input, it and the present holder may refuse, and typed text goes to
// whoever holds it. In the gamepad test a fake replaces the window library's calls, and a poll
// sends the differences from the state last seen through a dispatcher. Expected results of both
// are lists of log lines, so the order of calls is checked too.
TEST(KeyCodeTest, WindowKeysMapToEngineCodes)
{
    struct Case {
        int glfwKey;
        int code;
    };
    // Distinct window keys may share a code, as both super keys do with 19, while the two enter
    // keys differ (164 and 35). A key without a code gives 0, and so do numbers that are no key at
    // all, such as 9999 and -77.
    const Case kCases[] = {
        {GLFW_KEY_A, 124}, {GLFW_KEY_Z, 149}, {GLFW_KEY_0, 76}, {GLFW_KEY_KP_9, 85}, {GLFW_KEY_KP_DECIMAL, 74},
        {GLFW_KEY_ESCAPE, 6}, {GLFW_KEY_ENTER, 164}, {GLFW_KEY_KP_ENTER, 35}, {GLFW_KEY_F1, 47}, {GLFW_KEY_F12, 58},
        {GLFW_KEY_F13, 0}, {GLFW_KEY_WORLD_1, 123}, {GLFW_KEY_WORLD_2, 0}, {GLFW_KEY_LEFT_SUPER, 19},
        {GLFW_KEY_RIGHT_SUPER, 19}, {GLFW_KEY_MENU, 0},  // the table's last pair maps menu to 0
        {GLFW_KEY_UNKNOWN, 0}, {9999, 0}, {-77, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.glfwKey);
        EXPECT_EQ(static_cast<int>(keyCodeFromGlfwKey(c.glfwKey)), c.code);
    }
}

class TextBox : public IMEDelegate {
public:
    // take and release fix the box's answers to a request and to a handover. The log is borrowed
    // and has to outlive the box.
    TextBox(const char* name, Log* log, bool take, bool release) : m_name(name), m_log(log), m_take(take), m_release(release) {}
    bool canTakeTextInput() override { return m_take; }
    bool canReleaseTextInput() override { return m_release; }
    void didTakeTextInput() override { m_log->push_back(m_name + ".took"); }
    void didReleaseTextInput() override { m_log->push_back(m_name + ".released"); }
    void insertText(const char* text, size_t length) override { m_log->push_back(m_name + ".text:" + std::string(text, length)); }
    void deleteBackward() override { m_log->push_back(m_name + ".back"); }
    void handleControlKey(EventKeyboard::KeyCode code) override
    {
        m_log->push_back(m_name + ".key:" + std::to_string(static_cast<int>(code)));
    }

private:
    std::string m_name;
    Log* m_log;
    bool m_take;
    bool m_release;
};

// Of the three texts just "hi" may reach the holder. The empty and the null one leave no entry,
// and a null pointer with length 3 must not get as far as the std::string built in insertText.
void typeSomething()
{
    IMEDispatcher* ime = IMEDispatcher::sharedDispatcher();
    ime->sendText("hi", 2);
    ime->sendText("", 0);
    ime->sendText(nullptr, 3);
    ime->sendDeleteBackward();
    ime->sendControlKey(EventKeyboard::KeyCode::KEY_HOME);
}

TEST(TextInputTest, GiveAndTake)
{
    Log log;
    struct Case {
        const char* name;
        std::function<void(TextBox&, TextBox&, TextBox&)> run;
        Log expected;
    };
    // edit: refuses, like the edit box; a and b accept; a releases, b keeps.
    const Case kCases[] = {
        {"a refusing delegate gets nothing and typing reaches nobody",
         [](TextBox& edit, TextBox&, TextBox&) {
             EXPECT_FALSE(edit.requestTextInput());
             typeSomething();
         },
         {}},
        {"an accepting one takes and receives",
         [](TextBox&, TextBox& a, TextBox&) {
             EXPECT_TRUE(a.requestTextInput());
             typeSomething();
         },
         {"a.took", "a.text:hi", "a.back", "a.key:21"}},
        {"asking again for the holder calls nothing",
         [](TextBox&, TextBox& a, TextBox&) {
             EXPECT_TRUE(a.requestTextInput());
             EXPECT_TRUE(a.requestTextInput());
         },
         {"a.took"}},
        {"another takes it only if the holder agrees",
         [](TextBox&, TextBox& a, TextBox& b) {
             // b takes the free input, and its refusal to release blocks both a's request and its
             // own releaseTextInput, so the log has no entry after b.took.
             EXPECT_TRUE(b.requestTextInput());
             EXPECT_FALSE(a.requestTextInput());  // b keeps it
             EXPECT_FALSE(b.releaseTextInput());
             EXPECT_TRUE(IMEDispatcher::sharedDispatcher()->isAnyDelegateAttachedWithIME());
         },
         {"b.took"}},
        {"a releasing holder hands over",
         [](TextBox&, TextBox& a, TextBox& b) {
             EXPECT_TRUE(a.requestTextInput());
             EXPECT_TRUE(b.requestTextInput());
             typeSomething();
         },
         {"a.took", "a.released", "b.took", "b.text:hi", "b.back", "b.key:21"}},
        {"releasing", [](TextBox&, TextBox& a, TextBox&) {
             EXPECT_TRUE(a.requestTextInput());
             EXPECT_TRUE(a.releaseTextInput());
             typeSomething();
         },
         {"a.took", "a.released"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        log.clear();
        {
            // The boxes live in an inner block so that they are gone before the holder is checked.
            // b refuses to release, yet its destruction still clears the holder, which leaves the
            // input free for the next row.
            TextBox edit("edit", &log, false, false);
            TextBox a("a", &log, true, true);
            TextBox b("b", &log, true, false);
            c.run(edit, a, b);
            EXPECT_EQ(log, c.expected);
        }
        // Destroyed delegates leave no holder, without a release call.
        EXPECT_FALSE(IMEDispatcher::sharedDispatcher()->isAnyDelegateAttachedWithIME());
    }
}

// The fake window library: whether pad 0 is a gamepad and its state per poll.
struct FakePad {
    static bool isGamepad;
    static bool readable;
    static GLFWgamepadstate state;
    static int joystickIsGamepad(int jid) { return jid == 0 && isGamepad; }
    static int getGamepadState(int jid, GLFWgamepadstate* out)
    {
        // A failed read returns 0 and leaves out untouched, so the caller has to look at the
        // result before the state.
        if (jid != 0 || !readable)
            return 0;
        *out = state;
        return 1;
    }
};
bool FakePad::isGamepad = true;
bool FakePad::readable = true;
GLFWgamepadstate FakePad::state{};

class ControllerListener : public EventListener {
public:
    static ControllerListener* make(Log* log)
    {
        auto* l = new ControllerListener();
        // Logs b or a for button or axis, then the key and its value, as in "b1004=1" or
        // "a1000=0.5". The value is read from the controller and not from the event, so the
        // controller has to store it before it sends the event.
        l->init(Type::GAME_CONTROLLER, LISTENER_ID_CONTROLLER, [log](Event* e) {
            auto* c = static_cast<EventController*>(e);
            bool button = c->getControllerEventType() == EventController::ControllerEventType::BUTTON_STATUS_CHANGED;
            Controller::KeyStatus s = c->getController()->getKeyStatus(c->getKeyCode());
            char text[64];
            std::snprintf(text, sizeof text, "%s%d=%g", button ? "b" : "a", c->getKeyCode(), s.value);
            log->push_back(text);
        });
        l->autorelease();
        return l;
    }
    ControllerListener* clone() override { return nullptr; }
};

TEST(ControllerTest, PollTurnsStateChangesIntoEvents)
{
    Log log;
    auto* dispatcher = new EventDispatcher();
    dispatcher->setEnabled(true);
    dispatcher->addListenerWithPriority(ControllerListener::make(&log), 1);
    Controller::setGamepadApi({FakePad::joystickIsGamepad, FakePad::getGamepadState});
    Controller* pad = Controller::addController(0, dispatcher);
    FakePad::state = GLFWgamepadstate{};

    struct Step {
        const char* name;
        std::function<void()> change;
        Log events;
    };
    // The steps build on one another. The D-pad press made while the pad is no gamepad is not
    // lost: skipped polls leave the stored state as it was, so the first readable poll finds the
    // difference and sends b1012=1. NaN differs from itself and would be reported again by a
    // further poll, so it belongs in the last step.
    const Step kSteps[] = {
        {"nothing changed", [] {}, {}},
        {"press A", [] { FakePad::state.buttons[GLFW_GAMEPAD_BUTTON_A] = 1; }, {"b1004=1"}},
        {"hold A", [] {}, {}},
        {"release A, move the left stick",
         [] {
             FakePad::state.buttons[GLFW_GAMEPAD_BUTTON_A] = 0;
             FakePad::state.axes[GLFW_GAMEPAD_AXIS_LEFT_X] = 0.5f;
         },
         {"b1004=0", "a1000=0.5"}},
        {"not a gamepad: skipped", [] {
             FakePad::isGamepad = false;
             FakePad::state.buttons[GLFW_GAMEPAD_BUTTON_DPAD_LEFT] = 1;
         },
         {}},
        {"unreadable: skipped", [] {
             FakePad::isGamepad = true;
             FakePad::readable = false;
         },
         {}},
        {"readable again: the change arrives", [] { FakePad::readable = true; }, {"b1012=1"}},
        {"a NaN axis always counts as changed", [] { FakePad::state.axes[GLFW_GAMEPAD_AXIS_RIGHT_TRIGGER] = NAN; },
         {"a1018=nan"}},
    };
    for (const auto& s : kSteps) {
        SCOPED_TRACE(s.name);
        log.clear();
        s.change();
        Controller::pollJoysticks();
        EXPECT_EQ(log, s.events);
    }
    Controller::KeyStatus axis = pad->getKeyStatus(1000);
    EXPECT_FLOAT_EQ(axis.value, 0.5f);
    EXPECT_FLOAT_EQ(axis.previousValue, 0.0f);  // the value before the change
    EXPECT_TRUE(axis.isAnalog);
    // Goes straight to the controller, without a poll. The button was released in the fourth step,
    // so the status kept from before this press is not pressed.
    pad->onButtonEvent(1004, true, 1, false);
    EXPECT_FLOAT_EQ(pad->getKeyStatus(1004).previousValue, 0.0f);  // buttons leave it alone
    EXPECT_FALSE(pad->getPreviousKeyStatus(1004).isPressed);

    // The controller was given the dispatcher, so it goes before the dispatcher is released.
    // Resetting the calls keeps later tests from polling the fake.
    Controller::removeAllControllers();
    Controller::resetGamepadApi();
    dispatcher->release();
    scenetest::clearPool();
}

}  // namespace
