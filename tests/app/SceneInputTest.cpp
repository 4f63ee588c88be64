// The scene's input: the key table (from the window's keys through the
// view's table), keys reaching the keyboard state, the back action by client
// state, one back action per Escape press, pointer positions normalised to
// the window and to the game picture, which pointers the scene claims, and
// the window focus handed to the web view.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "FrontEndTestScene.h"
#include "app/SceneInput.h"
#include "core/text/InputForm.h"
#include "engine/2d/Label.h"
#include "engine/2d/Sprite.h"
#include "engine/base/Scheduler.h"
#include "engine/scene/EventDispatcher.h"
#include "engine/scene/KeyCodes.h"
#include "engine/scene/Touch.h"
#include "engine/ui/EditBox.h"
#include "engine/ui/Text.h"
#include "input/OSAKeyboard.h"
#include "support/CapturingLogDestination.h"
#include "tests/engine/scene/TestView.h"

namespace {

using engine2d::EventKeyboard;
using Key = EventKeyboard::KeyCode;

Key K(int code) { return static_cast<Key>(code); }

struct PointerCall {
    int id;
    int pointerClass;
    float x, y;
    uint32_t buttons;
    int phase;
};

// Records the pointer events the scene sends.
class PointerSession : public SceneSession {
public:
    explicit PointerSession(std::vector<PointerCall>* calls) : m_calls(calls) {}
    uint32_t ReviewSyncTimings() override { return 0; }
    bool ReportFrameStage(uint32_t, uint32_t, uint32_t) override { return false; }
    void Mute() override {}
    void Unmute() override {}
    void Shutdown() override {}
    void SendPointerEvent(int id, int pointerClass, float x, float y, uint32_t buttons, int phase) override
    {
        m_calls->push_back({id, pointerClass, x, y, buttons, phase});
    }
    int GetPointerMode() override { return pointerMode; }
    int pointerMode = 0;

private:
    std::vector<PointerCall>* m_calls;
};

constexpr float kWidth = 1280, kHeight = 720;

class SceneInputTest : public FrontEndSceneTest {
protected:
    void SetUp() override
    {
        FrontEndSceneTest::SetUp();
        OSAKeyboard::Initialise();
        OSAKeyboard::SetKeyCallback([this](void*) { ++keyCallbacks; }, nullptr);
        GetShellServices().requestFocus = [this] { calls.push_back("requestFocus"); };
        scene = MakeScene();
        ASSERT_NE(scene, nullptr);
    }
    void TearDown() override
    {
        OSAKeyboard::SetKeyCallback(nullptr, nullptr);
        OSAKeyboard::Release();
        if (scene)
            scene->ReplaceSession(nullptr);
        FrontEndSceneTest::TearDown();
        if (view) {
            view->release();
            guard.reset();
        }
    }
    // A 1280 x 720 window, design size the same, as the desktop view sets it.
    void InstallView()
    {
        guard = std::make_unique<scenetest::DirectorStateGuard>();
        view = new scenetest::TestView();
        view->setFrameSize(kWidth, kHeight, false);
        view->setDesignResolutionSize(kWidth, kHeight, engine2d::ResolutionPolicy::STRETCH);
        engine2d::Director::getInstance()->setGLView(view);
        engine2d::Director::getInstance()->setProjection(engine2d::Director::Projection::_2D);
    }
    PointerSession* InstallSession()
    {
        auto session = std::make_unique<PointerSession>(&pointers);
        PointerSession* raw = session.get();
        scene->ReplaceSession(std::move(session));
        return raw;
    }
    // A touch at a view point (origin top left), through the scene's listener entry.
    bool Touch(int phase, float x, float y, int id = 0, bool fromMouse = false)
    {
        auto* touch = new engine2d::Touch();
        touch->setTouchInfo(id, x, y, fromMouse);
        engine2d::EventTouch event;
        const bool claimed = phase == 1    ? scene->onTouchBegan(touch, &event)
                             : phase == 0 ? scene->onTouchMoved(touch, &event)
                                          : scene->onTouchEnded(touch, &event);
        touch->release();
        return claimed;
    }
    // The mouse at a view point: the view reports its cursor with the origin at the bottom left.
    bool Mouse(int phase, float x, float y, int button = 0)
    {
        engine2d::EventMouse event(phase == 1   ? engine2d::EventMouse::MouseEventType::MOUSE_DOWN
                                   : phase == 0 ? engine2d::EventMouse::MouseEventType::MOUSE_MOVE
                                                : engine2d::EventMouse::MouseEventType::MOUSE_UP);
        event.setCursorPosition(x, kHeight - y);
        event.setMouseButton(button);
        return phase == 1 ? scene->onMouseDown(&event) : phase == 0 ? scene->onMouseMove(&event) : scene->onMouseUp(&event);
    }
    size_t KeyboardMessages(const std::string& key) const
    {
        const std::string expected = "{\"type\":\"onKeyboardEvent\",\"keyboardKey\":\"" + key + "\"}";
        size_t n = 0;
        for (const std::string& m : messages)
            n += m == expected;
        return n;
    }

    QuorvellaScene* scene = nullptr;
    int keyCallbacks = 0;
    std::vector<PointerCall> pointers;
    std::unique_ptr<scenetest::DirectorStateGuard> guard;
    scenetest::TestView* view = nullptr;
};

}  // namespace

TEST_F(SceneInputTest, KeyTableFromWindowKeysThroughTheViewsTable)
{
    struct Case {
        int windowKey;
        int engineCode;
        int streamKey;
    };
    const Case kCases[] = {
        {GLFW_KEY_LEFT_SHIFT, 12, 88},   {GLFW_KEY_RIGHT_SHIFT, 13, 89},  {GLFW_KEY_LEFT_CONTROL, 14, 3},
        {GLFW_KEY_RIGHT_ALT, 17, 6},     {GLFW_KEY_LEFT_SUPER, 19, 0},    {GLFW_KEY_ESCAPE, 6, 1},
        {GLFW_KEY_PAUSE, 1, 2},          {GLFW_KEY_SCROLL_LOCK, 2, 91},   {GLFW_KEY_BACKSPACE, 7, 78},
        {GLFW_KEY_TAB, 8, 79},           {GLFW_KEY_CAPS_LOCK, 11, 90},    {GLFW_KEY_INSERT, 20, 101},
        {GLFW_KEY_HOME, 21, 99},         {GLFW_KEY_PAGE_DOWN, 25, 98},    {GLFW_KEY_LEFT, 26, 7},
        {GLFW_KEY_DOWN, 29, 10},         {GLFW_KEY_NUM_LOCK, 30, 96},     {GLFW_KEY_KP_ADD, 31, 22},
        {GLFW_KEY_KP_SUBTRACT, 32, 21},  {GLFW_KEY_KP_MULTIPLY, 33, 103}, {GLFW_KEY_KP_DIVIDE, 34, 104},
        {GLFW_KEY_F1, 47, 62},           {GLFW_KEY_F12, 58, 73},          {GLFW_KEY_SPACE, 59, 95},
        {GLFW_KEY_APOSTROPHE, 67, 85},   {GLFW_KEY_COMMA, 72, 81},        {GLFW_KEY_MINUS, 73, 21},
        {GLFW_KEY_PERIOD, 74, 80},       {GLFW_KEY_SLASH, 75, 82},        {GLFW_KEY_0, 76, 11},
        {GLFW_KEY_9, 85, 20},            {GLFW_KEY_KP_5, 81, 16},         {GLFW_KEY_KP_DECIMAL, 74, 80},
        {GLFW_KEY_KP_EQUAL, 89, 23},     {GLFW_KEY_SEMICOLON, 87, 87},    {GLFW_KEY_A, 124, 36},
        {GLFW_KEY_Z, 149, 61},           {GLFW_KEY_LEFT_BRACKET, 119, 93}, {GLFW_KEY_BACKSLASH, 120, 83},
        {GLFW_KEY_RIGHT_BRACKET, 121, 94}, {GLFW_KEY_ENTER, 164, 102},
        // Keys the stream has no key for.
        {GLFW_KEY_PRINT_SCREEN, 3, 0},   {GLFW_KEY_KP_ENTER, 35, 0},      {GLFW_KEY_GRAVE_ACCENT, 123, 0},
        {GLFW_KEY_F13, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.windowKey);
        const Key code = engine2d::keyCodeFromGlfwKey(c.windowKey);
        EXPECT_EQ(static_cast<int>(code), c.engineCode);
        EXPECT_EQ(keyCodeToStreamKey(code), c.streamKey);
    }
}

TEST_F(SceneInputTest, EngineCodesWithoutAWindowKeyAndOutOfRange)
{
    struct Case {
        int engineCode;
        int streamKey;
        bool unrecognised;
    };
    const Case kCases[] = {
        {36, 31, false}, {38, 33, false}, {39, 28, false}, {40, 29, false}, {42, 25, false},
        {44, 27, false}, {45, 24, false}, {61, 85, false}, {93, 36, false}, {118, 61, false},
        {153, 85, false}, {18, 6, false}, {0, 0, false},   {19, 0, false},  {3, 0, true},
        {46, 0, true},   {165, 0, true},  {-1, 0, true},   {100000, 0, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.engineCode);
        CapturingLogDestination log;
        EXPECT_EQ(keyCodeToStreamKey(K(c.engineCode)), c.streamKey);
        EXPECT_EQ(log.Contains("Keyboard: Unrecognised keypress '" + std::to_string(c.engineCode) + "'"),
                  c.unrecognised);
    }
}

TEST_F(SceneInputTest, KeysReachTheKeyboardStateInEveryState)
{
    for (int state : {0, 6, 7}) {
        SCOPED_TRACE(state);
        scene->m_clientState = state;
        keyCallbacks = 0;
        scene->onKeyPressed(K(12), nullptr);
        EXPECT_TRUE(OSAKeyboard::IsKeyDown(88));
        EXPECT_EQ(scene->m_lastInputForm, INPUT_FORM_KEYBOARD);
        EXPECT_TRUE(scene->HasUsedInputForm(INPUT_FORM_KEYBOARD));
        scene->onKeyReleased(K(12), nullptr);
        EXPECT_FALSE(OSAKeyboard::IsKeyDown(88));
        EXPECT_EQ(keyCallbacks, 2);
    }
}

TEST_F(SceneInputTest, UnknownKeysPressNothing)
{
    // Print Screen and keypad Enter have no stream key: pressing stream key 0
    // instead would tell the game a key went down.
    for (int code : {3, 35, 123, 19}) {
        SCOPED_TRACE(code);
        keyCallbacks = 0;
        scene->onKeyPressed(K(code), nullptr);
        EXPECT_FALSE(OSAKeyboard::IsKeyDown(0));
        scene->onKeyReleased(K(code), nullptr);
        EXPECT_EQ(keyCallbacks, 0);
        EXPECT_EQ(scene->m_lastInputForm, INPUT_FORM_KEYBOARD);
    }
}

TEST_F(SceneInputTest, BackActionByClientState)
{
    // States 3 to 6 pause and 8 ends the game: the front end hears no key.
    struct Case {
        int state;
        size_t backKeys;
        bool unrecognised;
    };
    const Case kCases[] = {
        {0, 1, false}, {1, 1, false}, {2, 1, false}, {3, 0, false}, {4, 0, false}, {5, 0, false},
        {6, 0, false}, {7, 1, false}, {8, 0, false}, {9, 0, true},  {-1, 0, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.state);
        CapturingLogDestination log;
        messages.clear();
        scene->m_clientState = c.state;
        scene->BackAction();
        EXPECT_EQ(KeyboardMessages("button_2"), c.backKeys);
        EXPECT_EQ(messages.size(), c.backKeys);
        EXPECT_EQ(log.Contains("Unrecognised game state " + std::to_string(c.state) + " when releasing a key"),
                  c.unrecognised);
    }
    scene->m_clientState = 0;
}

TEST_F(SceneInputTest, EscapeRunsTheBackActionOncePerPress)
{
    // The window layer's order for one held press: the key-down, its
    // repeats (both to the back action), then the key-up to the listener.
    for (int state : {0, 2, 7}) {
        SCOPED_TRACE(state);
        scene->m_clientState = state;
        messages.clear();
        CapturingLogDestination log;
        AppBackAction();
        AppBackAction();
        AppBackAction();
        engine2d::EventKeyboard up(K(6), false);
        scene->onKeyReleased(K(6), &up);
        EXPECT_TRUE(up.isStopped());
        EXPECT_EQ(KeyboardMessages("button_2"), 1u);
        EXPECT_TRUE(log.Contains("Back touch button pressed"));
        EXPECT_TRUE(log.Contains("Back key released"));
        EXPECT_EQ(scene->m_lastInputForm, INPUT_FORM_KEYBOARD);
        // The next press acts again.
        AppBackAction();
        scene->onKeyReleased(K(6), nullptr);
        EXPECT_EQ(KeyboardMessages("button_2"), 2u);
    }
    scene->m_clientState = 0;
}

TEST_F(SceneInputTest, EscapeKeyUpAloneRunsNoBackAction)
{
    // An edit dialog that took the key-down as its cancel leaves only the key-up.
    scene->onKeyReleased(K(6), nullptr);
    EXPECT_EQ(KeyboardMessages("button_2"), 0u);
}

TEST_F(SceneInputTest, FocusForgetsAnEscapeWhoseKeyUpWasLost)
{
    AppBackAction();
    scene->onWindowFocused();
    AppBackAction();
    EXPECT_EQ(KeyboardMessages("button_2"), 2u);
}

TEST_F(SceneInputTest, BackActionsOfTheFrontEndAndTheInputThread)
{
    handleProtocolCommand("quorvella://keyRelease_zywa3v9");
    EXPECT_EQ(KeyboardMessages("button_2"), 1u);
    // The keyboard state's callback runs on the input thread: the back
    // action waits for the main thread.
    CapturingLogDestination log;
    std::thread input(SceneBackAction);
    input.join();
    EXPECT_TRUE(log.Contains("Back touch button pressed"));
    EXPECT_EQ(KeyboardMessages("button_2"), 1u);
    RunQueued();
    EXPECT_EQ(KeyboardMessages("button_2"), 2u);
}

TEST_F(SceneInputTest, OnScreenKeyboardKeysReachTheSession)
{
    OSKKeyToSession(36, 0, true, U'a');   // no session: nothing to reach
    std::vector<std::string> keys;
    class KeySession : public PointerSession {
    public:
        KeySession(std::vector<PointerCall>* pointers, std::vector<std::string>* keys)
            : PointerSession(pointers), m_keys(keys)
        {
        }
        void SendKeyboardEvent(int key, int location, bool pressed) override
        {
            m_keys->push_back(std::to_string(key) + " " + std::to_string(location) + (pressed ? " down" : " up"));
        }

    private:
        std::vector<std::string>* m_keys;
    };
    scene->ReplaceSession(std::make_unique<KeySession>(&pointers, &keys));
    OSKKeyToSession(36, 1, true, U'a');
    OSKKeyToSession(36, 1, false, U'a');
    EXPECT_EQ(keys, (std::vector<std::string>{"36 1 down", "36 1 up"}));
}

TEST_F(SceneInputTest, GamepadUIKeysReachTheShownFrontEndOnly)
{
    struct Case {
        int webviewState;
        int typingMode;
        size_t sent;
    };
    const Case kCases[] = {{1, 0, 1}, {1, 1, 1}, {1, 3, 0}, {2, 0, 0}, {0, 0, 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.webviewState * 10 + c.typingMode);
        messages.clear();
        scene->m_webviewState = c.webviewState;
        scene->m_typingMode = c.typingMode;
        scene->ForwardGamepadUIKey(u"d_pad_up");
        EXPECT_EQ(KeyboardMessages("d_pad_up"), c.sent);
    }
    scene->m_typingMode = 0;
    // A name is escaped into the message.
    scene->m_webviewState = 1;
    messages.clear();
    scene->SendKeyboardEventMessage(u"a\"b");
    EXPECT_EQ(KeyboardMessages("a\\u0022b"), 1u);
}

TEST_F(SceneInputTest, FocusTakesTheWebViewsFocusThenShowsOrHidesIt)
{
    struct Case {
        int webviewState;
        const char* second;
    };
    const Case kCases[] = {{0, "show"}, {1, "show"}, {2, "hide"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.webviewState);
        calls.clear();
        scene->m_webviewState = c.webviewState;
        scene->onWindowFocused();
        EXPECT_EQ(calls, (std::vector<std::string>{"requestFocus", c.second}));
    }
}

TEST_F(SceneInputTest, FocusAfterTheSceneIsGoneReachesNoScene)
{
    // Through the Director's dispatcher, as the view raises it (the
    // dispatcher works once a view is installed).
    InstallView();
    engine2d::EventDispatcher* dispatcher = engine2d::Director::getInstance()->getEventDispatcher();
    dispatcher->dispatchCustomEvent("glview_window_focused");
    EXPECT_EQ(calls, (std::vector<std::string>{"requestFocus", "show"}));
    QuorvellaScene::ReleaseSingleton(false);
    engine2d::AutoreleasePoolManager::getInstance()->getCurrentPool()->clear();
    scene = nullptr;
    calls.clear();
    dispatcher->dispatchCustomEvent("glview_window_focused");
    EXPECT_TRUE(calls.empty());
}

TEST_F(SceneInputTest, PointersNormalisedToTheWindow)
{
    InstallView();
    InstallSession();
    scene->m_clientState = 6;
    struct Case {
        const char* what;
        bool mouse;
        int phase;
        float x, y;   // view point, origin top left
        int id;
        int button;
        PointerCall sent;
    };
    const Case kCases[] = {
        {"first finger, top left", false, 1, 0, 0, 0, 0, {0, 0x80, 0.0f, 0.0f, 1, 1}},
        {"first finger, bottom right", false, 0, 1280, 720, 0, 0, {0, 0x80, 1.0f, 1.0f, 1, 0}},
        {"second finger", false, -1, 320, 180, 1, 0, {1, 0, 0.25f, 0.25f, 1, -1}},
        {"left button", true, 1, 640, 360, 0, 0, {0, 0x81, 0.5f, 0.5f, 1, 1}},
        {"right button", true, -1, 960, 540, 0, 1, {0, 0x81, 0.75f, 0.75f, 2, -1}},
        {"middle button", true, 1, 0, 720, 0, 2, {0, 0x81, 0.0f, 1.0f, 4, 1}},
        {"move, no button", true, 0, 1280, 0, 0, -1, {0, 0x81, 1.0f, 0.0f, 0, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        pointers.clear();
        const bool claimed = c.mouse ? Mouse(c.phase, c.x, c.y, c.button) : Touch(c.phase, c.x, c.y, c.id);
        EXPECT_TRUE(claimed);
        ASSERT_EQ(pointers.size(), 1u);
        const PointerCall& p = pointers[0];
        EXPECT_EQ(p.id, c.sent.id);
        EXPECT_EQ(p.pointerClass, c.sent.pointerClass);
        EXPECT_NEAR(p.x, c.sent.x, 1e-4);
        EXPECT_NEAR(p.y, c.sent.y, 1e-4);
        EXPECT_EQ(p.buttons, c.sent.buttons);
        EXPECT_EQ(p.phase, c.sent.phase);
        EXPECT_EQ(scene->m_lastInputForm, c.mouse ? INPUT_FORM_MOUSE : INPUT_FORM_TOUCH);
    }
    EXPECT_TRUE(scene->HasUsedInputForm(INPUT_FORM_TOUCH));
    EXPECT_TRUE(scene->HasUsedInputForm(INPUT_FORM_MOUSE));
}

TEST_F(SceneInputTest, PointersNormalisedToTheGamePicture)
{
    InstallView();
    PointerSession* session = InstallSession();
    scene->m_clientState = 4;
    // A 640 x 360 picture centred in the window at scale 1.
    engine2d::Sprite* sprite = engine2d::Sprite::create();
    sprite->setTextureRect(engine2d::Rect(0, 0, 640, 360));
    sprite->setPosition(640, 360);
    sprite->retain();
    scene->m_gameSprite = sprite;
    struct Case {
        const char* what;
        float x, y;
        float nx, ny;
    };
    const Case kCases[] = {
        {"picture's top left", 320, 180, 0.0f, 0.0f},
        {"picture's bottom right", 960, 540, 1.0f, 1.0f},
        {"picture's centre", 640, 360, 0.5f, 0.5f},
        {"window's top left, outside, unclamped", 0, 0, -0.5f, -0.5f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        for (bool mouse : {false, true}) {
            pointers.clear();
            EXPECT_TRUE(mouse ? Mouse(1, c.x, c.y) : Touch(1, c.x, c.y));
            ASSERT_EQ(pointers.size(), 1u);
            EXPECT_NEAR(pointers[0].x, c.nx, 1e-4);
            EXPECT_NEAR(pointers[0].y, c.ny, 1e-4);
        }
    }
    // Pointer mode 3 measures the picture at its drawn scale: the window's
    // bottom right, the corner of a picture drawn twice as large, is half
    // its drawn width across.
    session->pointerMode = 3;
    sprite->setScale(2.0f, 2.0f);
    pointers.clear();
    Touch(1, 1280, 720);
    ASSERT_EQ(pointers.size(), 1u);
    EXPECT_NEAR(pointers[0].x, 0.5f, 1e-4);
    EXPECT_NEAR(pointers[0].y, 1.0f, 1e-4);
    scene->m_gameSprite = nullptr;
    sprite->release();
}

TEST_F(SceneInputTest, WhichPointersTheSceneClaims)
{
    InstallView();
    struct Case {
        const char* what;
        int state;
        bool session;
        bool mouse;
        bool fromMouse;
        int phase;
        bool claimed;
        size_t sent;
    };
    const Case kCases[] = {
        {"touch before the game runs", 2, true, false, false, 1, false, 0},
        {"touch while paused", 7, true, false, false, 1, false, 0},
        {"move before the game runs", 3, true, false, false, 0, false, 0},
        {"touch end in any state", 7, true, false, false, -1, true, 1},
        {"mouse up in any state", 0, true, true, false, -1, true, 1},
        {"touch while running", 6, true, false, false, 1, true, 1},
        {"touch during the intro's go", 4, true, false, false, 1, true, 1},
        {"no session", 6, false, false, false, 1, false, 0},
        {"touch the view made of the mouse", 6, true, false, true, 1, false, 0},
        {"phase out of range", 6, true, false, false, 2, true, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        scene->ReplaceSession(nullptr);
        if (c.session)
            InstallSession();
        scene->m_clientState = c.state;
        pointers.clear();
        bool claimed = false;
        if (c.phase < -1 || c.phase > 1) {
            auto* touch = new engine2d::Touch();
            touch->setTouchInfo(0, 10, 10, false);
            engine2d::EventTouch event;
            claimed = scene->onTouch(touch, &event, c.phase);
            touch->release();
        } else {
            claimed = c.mouse ? Mouse(c.phase, 10, 10) : Touch(c.phase, 10, 10, 0, c.fromMouse);
        }
        EXPECT_EQ(claimed, c.claimed);
        EXPECT_EQ(pointers.size(), c.sent);
    }
    // Without a touch the event must be the mouse's.
    CapturingLogDestination log;
    engine2d::EventTouch touchEvent;
    EXPECT_FALSE(scene->onTouch(nullptr, &touchEvent, 1));
    EXPECT_FALSE(scene->onTouch(nullptr, nullptr, -1));
    EXPECT_TRUE(log.Contains("QuorvellaScene::onTouch() received null touch which wasn't from a mouse"));
    scene->m_clientState = 0;
}

TEST_F(SceneInputTest, MiddleClickTogglesTheCaptureAndSendsNothing)
{
    InstallView();
    InstallSession();
    scene->m_clientState = 6;
    scene->m_mouseCaptured = true;
    scene->m_mouseCaptureEngaged = false;
    // Captured but not engaged: claimed, kept from the game.
    EXPECT_TRUE(Mouse(1, 10, 10, 0));
    EXPECT_TRUE(pointers.empty());
    EXPECT_TRUE(Mouse(1, 10, 10, 2));
    EXPECT_TRUE(scene->m_mouseCaptureEngaged);
    EXPECT_TRUE(pointers.empty());
    EXPECT_TRUE(Mouse(1, 10, 10, 0));
    EXPECT_EQ(pointers.size(), 1u);
    EXPECT_TRUE(Mouse(1, 10, 10, 2));
    EXPECT_FALSE(scene->m_mouseCaptureEngaged);
    EXPECT_EQ(pointers.size(), 1u);
    scene->m_mouseCaptured = false;
    scene->m_clientState = 0;
}

TEST_F(SceneInputTest, ListenersAreMadeOncePerScene)
{
    scene->ConfigureTouch();
    engine2d::EventListenerMouse* mouse = scene->m_mouseListener;
    engine2d::EventListenerTouchOneByOne* touch = scene->m_touchListener;
    scene->ConfigureTouch();
    EXPECT_EQ(scene->m_mouseListener, mouse);
    EXPECT_EQ(scene->m_touchListener, touch);
    // With a mouse or a touch screen there is a touch listener.
    const PlatformCache& cache = PlatformCache::GetInstance();
    EXPECT_EQ(touch != nullptr, cache.HasMouse() || cache.HasTouch());
}

namespace {

// Counts its scheduled updates.
class UpdateCountingNode : public engine2d::Node {
public:
    explicit UpdateCountingNode(int* updates) : m_updates(updates) {}
    void update(float) override { ++*m_updates; }

private:
    int* m_updates;
};

}  // namespace

TEST_F(SceneInputTest, ResumeNodeTreeResumesEveryNodeBelow)
{
    int updates = 0;
    auto* root = new UpdateCountingNode(&updates);
    auto* child = new UpdateCountingNode(&updates);
    auto* grandchild = new UpdateCountingNode(&updates);
    root->addChild(child);
    child->addChild(grandchild);
    for (engine2d::Node* n : {static_cast<engine2d::Node*>(root), static_cast<engine2d::Node*>(child),
                              static_cast<engine2d::Node*>(grandchild)}) {
        n->scheduleUpdate();
        n->pause();
    }
    engine2d::Scheduler* scheduler = engine2d::Director::getInstance()->getScheduler();
    scheduler->update(0.1f);
    EXPECT_EQ(updates, 0);
    ResumeNodeTree(root);
    scheduler->update(0.1f);
    EXPECT_EQ(updates, 3);
    for (engine2d::Node* n : {static_cast<engine2d::Node*>(grandchild), static_cast<engine2d::Node*>(child),
                              static_cast<engine2d::Node*>(root)})
        n->unscheduleUpdate();
    root->removeAllChildren();
    child->release();
    grandchild->release();
    root->release();
}

TEST_F(SceneInputTest, InputMapLineEndsBecomeCarriageReturnLineFeed)
{
    struct Case {
        const char* text;
        const char* normalised;
    };
    const Case kCases[] = {
        {"a\rb", "a\r\nb"},     {"a\r\nb", "a\r\nb"},   {"a\nb", "a\nb"},     {"a\r\rb", "a\r\n\r\nb"},
        {"a\r\n\nb", "a\r\n\nb"}, {"\r", "\r\n"},       {"", ""},             {"map{}", "map{}"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NormaliseInputMapLineEnds(c.text), c.normalised);
    }
}

namespace {

// Compiles nothing: records the maps and answers the scripted error.
class MapperSession : public PointerSession {
public:
    MapperSession(std::vector<PointerCall>* pointers, std::vector<std::u16string>* maps)
        : PointerSession(pointers), m_maps(maps)
    {
    }
    std::u16string ResetMapper(const std::u16string& inputMap) override
    {
        m_maps->push_back(inputMap);
        return error;
    }
    std::u16string error;

private:
    std::vector<std::u16string>* m_maps;
};

}  // namespace

TEST_F(SceneInputTest, InputMapEditIsCompiledByTheSessionAndItsResultShown)
{
    InstallView();
    engine2d::ui::EditBox* box = engine2d::ui::EditBox::create(engine2d::Size(400, 100), "no-such-background.png");
    engine2d::ui::Text* label = engine2d::ui::Text::create("before", "", 14);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(label, nullptr);
    box->setText("map{k.A->p.A}\rmap{k.B->p.B}");
    label->setString("before");
    // Without a session nothing is compiled and the label stays.
    scene->ApplyInputMapEdit(box, label);
    EXPECT_EQ(box->getText(), "map{k.A->p.A}\r\nmap{k.B->p.B}");
    EXPECT_EQ(label->getString(), "before");

    std::vector<std::u16string> maps;
    auto session = std::make_unique<MapperSession>(&pointers, &maps);
    MapperSession* mapper = session.get();
    scene->ReplaceSession(std::move(session));
    mapper->error = u"Unknown setting name or mapping source at position 5";
    scene->ApplyInputMapEdit(box, label);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0], u"map{k.A->p.A}\r\nmap{k.B->p.B}");
    EXPECT_EQ(label->getString(), "Unknown setting name or mapping source at position 5");
    mapper->error.clear();
    scene->ApplyInputMapEdit(box, label);
    EXPECT_EQ(label->getString(), "Parsed OK and copied to clipboard");
    EXPECT_FLOAT_EQ(label->getPositionX(), label->getContentSize().width * 0.5f + 20);
}
