// The scene's input: keys to the input subsystem's keyboard, mouse and touch
// to the session's pointer, the back action to the front end or the client
// states, and the window's focus to the web view. Main thread only.
#include "app/SceneInput.h"

#include <array>

#include "app/FrontEndMessages.h"
#include "app/GameViewOverlays.h"
#include "app/QuorvellaScene.h"
#include "app/ShellServices.h"
#include "app/touch/TouchControls.h"
#include "core/log/CGLog.h"
#include "core/text/InputForm.h"
#include "core/text/PlatformCache.h"
#include "core/text/StringUtils.h"
#include "engine/2d/Label.h"
#include "engine/2d/Sprite.h"
#include "engine/scene/Director.h"
#include "engine/scene/EventDispatcher.h"
#include "engine/scene/EventListener.h"
#include "engine/scene/GLView.h"
#include "engine/scene/KeyCodes.h"
#include "engine/scene/Touch.h"
#include "engine/ui/EditBox.h"
#include "engine/ui/Text.h"
#include "input/OSAKeyboard.h"
#include "input/ProcessKeyTable.h"
#include "platform/system/SystemMetrics.h"
#include "engine/window/WindowMessages.h"

using engine2d::EventKeyboard;

namespace {

// Engine key codes run from 0 to 164 (Enter); -1 marks a code the stream has no key for.
constexpr int kKeyCodeCount = 165;
constexpr int kEscapeKeyCode = 6;

struct KeyRange {
    int code;    // first engine code
    int key;     // its stream key
    int count;   // codes that follow in step
};

// The stream's keyboard keys by engine key code (ranges map code n + i to key m + i).
constexpr KeyRange kKeyRanges[] = {
    {0, 0, 1},     {1, 2, 1},    {2, 91, 1},   {6, 1, 1},    {7, 78, 1},   {8, 79, 1},   {11, 90, 1},
    {12, 88, 1},   {13, 89, 1},  {14, 3, 1},   {15, 4, 1},   {16, 5, 1},   {17, 6, 1},   {18, 6, 1},
    {19, 0, 1},    {20, 101, 1}, {21, 99, 1},  {22, 97, 1},  {23, 77, 1},  {24, 100, 1}, {25, 98, 1},
    {26, 7, 4},    {30, 96, 1},  {31, 22, 1},  {32, 21, 1},  {33, 103, 1}, {34, 104, 1}, {36, 31, 3},
    {39, 28, 3},   {42, 25, 3},  {45, 24, 1},  {47, 62, 12}, {59, 95, 1},  {61, 85, 1},  {67, 85, 1},
    {72, 81, 1},   {73, 21, 1},  {74, 80, 1},  {75, 82, 1},  {76, 11, 10}, {87, 87, 1},  {89, 23, 1},
    {93, 36, 26},  {119, 93, 1}, {120, 83, 1}, {121, 94, 1}, {124, 36, 26}, {153, 85, 1}, {164, 102, 1},
};

const std::array<int, kKeyCodeCount>& KeyTable()
{
    static const std::array<int, kKeyCodeCount> table = [] {
        std::array<int, kKeyCodeCount> t;
        t.fill(-1);
        for (const KeyRange& r : kKeyRanges)
            for (int i = 0; i < r.count; ++i)
                t[static_cast<size_t>(r.code + i)] = r.key + i;
        return t;
    }();
    return table;
}

// Pointer classes sent to the session, and the mark of the first pointer.
constexpr int kPointerTouch = 0, kPointerMouse = 1, kFirstPointer = 0x80;
// The event kind of a pointer call without an event.
constexpr int kNoEvent = 7;

uint32_t MouseButtons(int button)
{
    switch (button) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    default: return 0;
    }
}

}  // namespace

int keyCodeToStreamKey(EventKeyboard::KeyCode key)
{
    const int code = static_cast<int>(key);
    const int streamKey = code >= 0 && code < kKeyCodeCount ? KeyTable()[static_cast<size_t>(code)] : -1;
    if (streamKey < 0) {
        CGLog(CGLOG_WARNING, "Keyboard: Unrecognised keypress '%d'", code);
        return 0;
    }
    return streamKey;
}

void AppBackAction()
{
    if (QuorvellaScene* scene = QuorvellaScene::GetInstance())
        scene->EscapePressed();
}

void SceneBackAction()
{
    if (!QuorvellaScene::GetInstance())
        return;
    CGLog(CGLOG_IMPORTANT, "Back touch button pressed");
    // The keyboard state calls back on the input thread; the client states
    // and the front end belong to the main thread.
    QueueSceneOperation("QuorvellaScene::BackAction", [] {
        if (QuorvellaScene* scene = QuorvellaScene::GetInstance())
            scene->BackAction();
    });
}

void OSKKeyToSession(int key, int location, bool pressed, char32_t /*character*/)
{
    QuorvellaScene* scene = QuorvellaScene::GetInstance();
    if (!scene)
        return;
    CReadLock lock(scene->m_nativeLock);
    if (scene->m_nativeAC)
        scene->m_nativeAC->SendKeyboardEvent(key, location, pressed);
}

void InstallWindowKeyTable(bool install)
{
    if (!install) {
        engine2d::SetInputObserver(nullptr);
        SystemMetricsSetForegroundWindow(nullptr);
        ProcessKeyTable::GetInstance().ReleaseAllKeys();
        return;
    }
    engine2d::SetInputObserver([](const engine2d::WindowMessage& message) {
        namespace wm = engine2d::wm;
        ProcessKeyTable& table = ProcessKeyTable::GetInstance();
        auto foreground = [] {
            engine2d::Director* director = engine2d::Director::getInstance();
            engine2d::GLView* view = director ? director->getOpenGLView() : nullptr;
            if (view)
                SystemMetricsSetForegroundWindow(view->getWin32Window());
        };
        switch (message.message) {
        case wm::kKeyDown:
        case wm::kSysKeyDown:
        case wm::kKeyUp:
        case wm::kSysKeyUp:
            // Each message carries the whole table (sided modifiers too).
            for (int key = 1; key < 256; ++key)
                table.SetVirtualKeyDown(static_cast<uint8_t>(key), message.keys.isDown(key));
            if (message.message == wm::kKeyDown || message.message == wm::kSysKeyDown)
                foreground();
            break;
        case wm::kSetFocus:
            foreground();
            break;
        case wm::kKillFocus:
            SystemMetricsSetForegroundWindow(nullptr);
            table.ReleaseAllKeys();
            break;
        default:
            break;
        }
    });
}

void PauseNodeTree(engine2d::Node* node)
{
    if (!node)
        return;
    node->pause();
    for (engine2d::Node* child : node->getChildren())
        PauseNodeTree(child);
}

void ResumeNodeTree(engine2d::Node* node)
{
    if (!node)
        return;
    node->resume();
    for (engine2d::Node* child : node->getChildren())
        ResumeNodeTree(child);
}

// ---- Keyboard ----

void QuorvellaScene::onKeyPressed(EventKeyboard::KeyCode key, engine2d::Event*)
{
    CGLog(CGLOG_NONE, "Keyboard: Press %d", static_cast<int>(key));
    NoteInputForm(INPUT_FORM_KEYBOARD);
    if (key == EventKeyboard::KeyCode::KEY_LEFT_SHIFT)
        m_leftShiftDown = true;
    // Stream key 0 is no key: a key the stream lacks must not press one.
    if (const int streamKey = keyCodeToStreamKey(key))
        OSAKeyboard::KeyPress(streamKey);
}

void QuorvellaScene::onKeyReleased(EventKeyboard::KeyCode key, engine2d::Event* event)
{
    CGLog(CGLOG_NONE, "Keyboard: Release %d", static_cast<int>(key));
    NoteInputForm(INPUT_FORM_KEYBOARD);
    if (key == EventKeyboard::KeyCode::KEY_LEFT_SHIFT)
        m_leftShiftDown = false;
    if (static_cast<int>(key) == kEscapeKeyCode) {
        // The back action belongs to the key-down, which the window layer
        // hands to AppBackAction; running it again here would pause a game
        // and then send the front end a back key for the same press. A press
        // an edit dialog took as its cancel ends here too.
        CGLog(CGLOG_IMPORTANT, "Back key released");
        m_escapeHeld = false;
        if (event)
            event->stopPropagation();
    }
    if (const int streamKey = keyCodeToStreamKey(key))
        OSAKeyboard::KeyRelease(streamKey);
}

void QuorvellaScene::EscapePressed()
{
    NoteInputForm(INPUT_FORM_KEYBOARD);
    // The window repeats the key-down while Escape is held.
    if (m_escapeHeld)
        return;
    m_escapeHeld = true;
    CGLog(CGLOG_IMPORTANT, "Back touch button pressed");
    BackAction();
}

void QuorvellaScene::BackAction()
{
    switch (m_clientState) {
    case 0: case 1: case 2: case 7:
        SendKeyboardEventMessage(u"button_2");
        break;
    case 3: case 4: case 5: case 6:
        pauseGame();
        break;
    case 8:
        endGame();
        break;
    default:
        CGLog(CGLOG_ERROR, "Unrecognised game state %d when releasing a key", m_clientState);
        break;
    }
}

void QuorvellaScene::SendKeyboardEventMessage(const std::u16string& name)
{
    SendMessageToWebView(u"{\"type\":\"onKeyboardEvent\",\"keyboardKey\":\"" + JSONEscapeWide(name, false) + u"\"}");
}

void QuorvellaScene::ForwardGamepadUIKey(const std::u16string& name)
{
    // Typing mode 3 takes the pad's keys for the on-screen keyboard.
    if (m_webviewState == 1 && m_typingMode != 3)
        SendKeyboardEventMessage(name);
}

// ---- Input forms ----

void QuorvellaScene::NoteInputForm(int form)
{
    m_lastInputForm = form;
    m_inputFormTimes[form] = Now32();
}

bool QuorvellaScene::HasUsedInputForm(int form) const { return m_inputFormTimes.count(form) != 0; }

// ---- Touch and mouse ----

void QuorvellaScene::ConfigureTouch()
{
    if (!m_eventDispatcher && engine2d::Director::getInstance())
        m_eventDispatcher = engine2d::Director::getInstance()->getEventDispatcher();
    if (!m_eventDispatcher)
        return;
    PlatformCache& cache = PlatformCache::GetInstance();
    if (cache.HasMouse() && !m_mouseListener) {
        m_mouseListener = engine2d::EventListenerMouse::create();
        m_mouseListener->onMouseDown = [this](engine2d::EventMouse* e) { onMouseDown(e); };
        m_mouseListener->onMouseUp = [this](engine2d::EventMouse* e) { onMouseUp(e); };
        m_mouseListener->onMouseMove = [this](engine2d::EventMouse* e) { onMouseMove(e); };
        m_eventDispatcher->addListenerForNode(m_mouseListener, this);
        m_mouseListener->retain();
    }
    if ((cache.HasMouse() || cache.HasTouch()) && !m_touchListener) {
        m_touchListener = engine2d::EventListenerTouchOneByOne::create();
        m_touchListener->onTouchBegan = [this](engine2d::Touch* t, engine2d::Event* e) { return onTouchBegan(t, e); };
        m_touchListener->onTouchMoved = [this](engine2d::Touch* t, engine2d::Event* e) { onTouchMoved(t, e); };
        m_touchListener->onTouchEnded = [this](engine2d::Touch* t, engine2d::Event* e) { onTouchEnded(t, e); };
        m_eventDispatcher->addListenerForNode(m_touchListener, this);
        m_touchListener->retain();
    }
    if (TouchControls* controls = TouchControls::Active())
        controls->EnsureJoystickDisplay(*this);
    CGLog(CGLOG_IMPORTANT, "Touch configured");
}

void QuorvellaScene::ReleaseInputListeners()
{
    auto drop = [this](auto*& listener) {
        if (!listener)
            return;
        if (m_eventDispatcher)
            m_eventDispatcher->removeEventListener(listener);
        listener->release();
        listener = nullptr;
    };
    drop(m_mouseListener);
    drop(m_touchListener);
    // The focus listener has no node to go with the scene, and it calls the scene.
    if (m_focusListener && m_eventDispatcher)
        m_eventDispatcher->removeEventListener(m_focusListener);
    m_focusListener = nullptr;
}

bool QuorvellaScene::onMouseDown(engine2d::EventMouse* event)
{
    if (m_mouseCaptured && event && event->getMouseButton() == 2) {
        m_mouseCaptureEngaged = !m_mouseCaptureEngaged;
        return true;
    }
    CGLog(CGLOG_NONE, "Mouse down");
    return onTouch(nullptr, event, 1);
}

bool QuorvellaScene::onMouseMove(engine2d::EventMouse* event)
{
    CGLog(CGLOG_NONE, "Mouse moved");
    return onTouch(nullptr, event, 0);
}

bool QuorvellaScene::onMouseUp(engine2d::EventMouse* event)
{
    CGLog(CGLOG_NONE, "Mouse up");
    return onTouch(nullptr, event, -1);
}

bool QuorvellaScene::onTouchBegan(engine2d::Touch* touch, engine2d::Event* event)
{
    CGLog(CGLOG_NONE, "Touch 0x%08X started", static_cast<unsigned>(reinterpret_cast<uintptr_t>(touch)));
    return onTouch(touch, event, 1);
}

bool QuorvellaScene::onTouchMoved(engine2d::Touch* touch, engine2d::Event* event)
{
    CGLog(CGLOG_NONE, "Touch 0x%08X moved", static_cast<unsigned>(reinterpret_cast<uintptr_t>(touch)));
    return onTouch(touch, event, 0);
}

bool QuorvellaScene::onTouchEnded(engine2d::Touch* touch, engine2d::Event* event)
{
    CGLog(CGLOG_NONE, "Touch 0x%08X ended", static_cast<unsigned>(reinterpret_cast<uintptr_t>(touch)));
    return onTouch(touch, event, -1);
}

bool QuorvellaScene::onTouch(engine2d::Touch* touch, engine2d::Event* event, int phase)
{
    // The lag graph display sees every pointer event here once it exists.
    if (touch)
        GetGameViewOverlays().ProfilerTouch(touch, phase);
    const int kind = event ? static_cast<int>(event->getType()) : kNoEvent;
    const bool isTouch = kind == static_cast<int>(engine2d::Event::Type::TOUCH);
    const bool isMouse = kind == static_cast<int>(engine2d::Event::Type::MOUSE);
    if (isTouch) {
        // The window layer also makes a touch of the left button; the mouse
        // listener reports that press already.
        if (touch && touch->isMouse())
            return false;
        NoteInputForm(INPUT_FORM_TOUCH);
    } else if (isMouse) {
        m_lastMouseTime = Now32();
    }
    // Only a running game takes new pointers; an end is passed on in any state.
    if (m_clientState != 6 && m_clientState != 4 && phase != -1)
        return false;

    engine2d::Director* director = engine2d::Director::getInstance();
    engine2d::GLView* view = director ? director->getOpenGLView() : nullptr;
    if (!view)
        return false;
    const float width = view->getFrameSize().width;
    const float height = view->getFrameSize().height;
    if (width <= 0 || height <= 0)
        return false;

    engine2d::Vec2 loc, inView;
    int id = 0;
    uint32_t buttons = 1;
    if (touch) {
        loc = touch->getLocation();
        inView = touch->getLocationInView();
        id = touch->getID();
    } else {
        if (!isMouse) {
            CGLog(CGLOG_WARNING, "QuorvellaScene::onTouch() received null touch which wasn't from a mouse");
            return false;
        }
        auto* mouse = static_cast<engine2d::EventMouse*>(event);
        // The view reports the cursor in GL coordinates, origin at the bottom left.
        loc = engine2d::Vec2(mouse->getCursorX(), mouse->getCursorY());
        inView = engine2d::Vec2(mouse->getCursorX(), height - mouse->getCursorY());
        buttons = MouseButtons(mouse->getMouseButton());
    }

    CReadLock lock(m_nativeLock);
    if (!m_nativeAC)
        return false;
    // Touch buttons, the on-screen keyboard and the virtual joysticks.
    if (TouchControls* controls = TouchControls::Active()) {
        const int taken = controls->TakePointer(*this, id, loc, phase);
        if (taken >= 0)
            return taken != 0;
    }

    int pointerClass = 0;
    if (isTouch) {
        pointerClass = kPointerTouch;
        NoteInputForm(INPUT_FORM_TOUCH);
    } else if (isMouse) {
        pointerClass = kPointerMouse;
        NoteInputForm(INPUT_FORM_MOUSE);
    } else {
        CGLog(CGLOG_WARNING, "Unrecognised touch type : %d", phase);
        return false;
    }
    if (id == 0)
        pointerClass |= kFirstPointer;
    if (phase < -1 || phase > 1) {
        CGLog(CGLOG_CRITICAL, "Unknown touch type in non-virtual joystick touch");
        return true;
    }

    float nx = loc.x / width;
    float ny = 1.0f - loc.y / height;
    if (m_gameSprite) {
        // Onto the game picture: outside it the values leave 0..1, unclamped.
        const engine2d::Vec2 gl = director->convertToGL(inView);
        const engine2d::Vec2 local = m_gameSprite->convertToNodeSpace(gl);
        const auto& corner = m_gameSprite->getQuad().bl;
        const float dx = local.x - corner.x;
        const float dy = local.y - corner.y;
        float w = m_gameSprite->getTextureRect().size.width;
        float h = m_gameSprite->getTextureRect().size.height;
        if (m_nativeAC->GetPointerMode() == 3) {
            w *= m_gameSprite->getScaleX();
            h *= m_gameSprite->getScaleY();
        }
        if (w > 0)
            nx = dx / w;
        if (h > 0)
            ny = 1.0f - dy / h;
    }
    // The on-screen keyboard keeps the pointer while it is on screen.
    if ((!m_mouseCaptured || m_mouseCaptureEngaged) && GetGameViewOverlays().KeyboardState() == 0)
        m_nativeAC->SendPointerEvent(id, pointerClass, nx, ny, buttons, phase);
    return true;
}

// ---- The controlEdit input-map box ----

std::string NormaliseInputMapLineEnds(const std::string& text)
{
    std::string crlf;
    crlf.reserve(text.size());
    for (char c : text) {
        crlf += c;
        if (c == '\r')
            crlf += '\n';
    }
    std::string out;
    out.reserve(crlf.size());
    for (size_t i = 0; i < crlf.size(); ++i) {
        out += crlf[i];
        if (crlf.compare(i, 3, "\r\n\n") == 0) {
            out += '\n';
            i += 2;
        }
    }
    return out;
}

void QuorvellaScene::ApplyInputMapEdit(engine2d::ui::EditBox* box, engine2d::ui::Text* validation)
{
    if (!box)
        return;
    CGLog(CGLOG_IMPORTANT, "Edit Box: Updating input string to '%s'", box->getText().c_str());
    const std::string text = NormaliseInputMapLineEnds(box->getText());
    box->setText(text.c_str());
    std::u16string error;
    {
        CReadLock lock(m_nativeLock);
        if (!m_nativeAC)
            return;
        error = m_nativeAC->ResetMapper(UTF8ToWide(text));
    }
    if (!validation)
        return;
    if (!error.empty()) {
        validation->setString(WideToUTF8(error));
    } else {
        engine2d::Director* director = engine2d::Director::getInstance();
        if (engine2d::GLView* view = director ? director->getOpenGLView() : nullptr)
            view->setClipboardString(text.c_str());
        validation->setString("Parsed OK and copied to clipboard");
    }
    const engine2d::Size label = validation->getContentSize();
    const engine2d::Size field = box->getContentSize();
    validation->setPosition(label.width * 0.5f + 20, box->getPositionY() - field.height * 0.5f - label.height);
}

// ---- Focus ----

void QuorvellaScene::onWindowFocused()
{
    CGLog(CGLOG_NONE, "Application got focus");
    // A key held while the window lost the focus never sent its key-up here.
    m_escapeHeld = false;
    m_leftShiftDown = false;
    // The browser draws off-screen: it has no child window to focus, only
    // its own focus to take back, and its view shown or hidden as the scene has it.
    ShellServices& services = GetShellServices();
    if (services.requestFocus)
        services.requestFocus();
    if (m_webviewState == 2) {
        if (services.hide)
            services.hide();
    } else if (services.show) {
        services.show();
    }
}
