/*
 * Turns a window library's callbacks into the engine's touch, mouse, keyboard and text events, and
 * passes the view's own requests down to the WindowSystem it owns. Polling or waiting runs the
 * library, which calls back into the handlers here. Mouse and character input goes to the window
 * hook first, as messages, and then on to the scene. Each cursor move stores its position, which
 * later button and scroll events reuse. Apart from the error handler, the callbacks do nothing
 * unless acceptsEvents holds.
 */
#include "engine/window/GLFWViewImpl.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "engine/scene/Camera.h"
#include "engine/scene/Director.h"
#include "engine/scene/EscapeInterceptor.h"
#include "engine/scene/Event.h"
#include "engine/scene/EventDispatcher.h"
#include "engine/scene/IMEDispatcher.h"
#include "engine/scene/KeyCodes.h"
#include "engine/window/Application.h"

namespace engine2d {

namespace {

// Not owned. The newest view takes the place, and a view's destructor clears it only if it still
// points to that view, so destroying an older one leaves the newer current.
GLFWViewImpl* g_currentView = nullptr;

// Handlers pass events that live on their own stack, so the event is only valid until this call
// returns.
void dispatch(Event& event)
{
    if (Director* director = Director::getInstance())
        director->getEventDispatcher()->dispatchEvent(&event);
}

// Code points the desktop reports for function keys: never text.
bool isFunctionKeyCodePoint(unsigned int cp)
{
    switch (cp) {
    case 0xF700: case 0xF701: case 0xF702: case 0xF703: case 0xF728:
    case 0xF729: case 0xF72B: case 0xF72C: case 0xF72D: case 0xF739:
        return true;
    default:
        return false;
    }
}

// False for what has no UTF-8 form: surrogates and values past U+10FFFF.
bool encodeUtf8(unsigned int cp, char out[4], size_t& length)
{
    // Checked before out or length is written, so a refused value leaves both untouched.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return false;
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        length = 1;
    } else if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        length = 2;
    } else if (cp < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: U+20AC gives 0xE2, 0x82, 0xAC.
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        length = 3;
    } else {
        out[0] = static_cast<char>(0xF0 | (cp >> 18));
        out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (cp & 0x3F));
        length = 4;
    }
    return true;
}

}  // namespace

GLFWViewImpl* GLFWViewImpl::getCurrentView() { return g_currentView; }

GLFWViewImpl::GLFWViewImpl(bool initLibrary, std::unique_ptr<WindowSystem> system) : m_system(std::move(system))
{
    m_viewName = "engine2d";
    if (initLibrary && m_system) {
        // The sink goes in before init, so that an error raised while the library starts is kept
        // in m_glfwError.
        m_system->setEventSink(this);
        m_libraryInitialised = m_system->init();
    }
    g_currentView = this;
}

GLFWViewImpl::~GLFWViewImpl()
{
    // Stepping down first makes acceptsEvents false for anything the teardown below sets off.
    if (g_currentView == this)
        g_currentView = nullptr;
    // The touches still down belong to this window.
    GLView::releaseAllTouches();
    if (m_system) {
        // The sink is cleared before terminate, because destroying the window may still raise
        // callbacks and this object is already being destroyed.
        m_system->setEventSink(nullptr);
        m_system->terminate();
    }
}

// Handlers call this before using Director::getInstance(), and rely on it for the pointer not
// being null.
bool GLFWViewImpl::acceptsEvents() const { return g_currentView == this && Director::getInstance() != nullptr; }

void GLFWViewImpl::end()
{
    if (m_system)
        m_system->setWindowShouldClose(true);
    m_windowReady = false;
    // Kept last: giving up the reference may destroy this view, so no member may be touched
    // afterwards.
    release();
}

// A view whose window is not made yet, or has ended, also answers true, so a frame loop must not
// ask before the window is ready.
bool GLFWViewImpl::windowShouldClose() { return !m_windowReady || !m_system || m_system->windowShouldClose(); }

void GLFWViewImpl::pollEvents()
{
    if (m_system)
        m_system->pollEvents();
}

void GLFWViewImpl::waitEvents(int64_t us)
{
    // The library counts in seconds: 16000 microseconds become 0.016. Zero or less returns at
    // once, without delivering events.
    if (m_system && us > 0)
        m_system->waitEvents(static_cast<double>(us) / 1e6);
}

void GLFWViewImpl::wakeEvents()
{
    if (m_system)
        m_system->postEmptyEvent();
}

void GLFWViewImpl::setFrameZoomFactor(float zoom)
{
    // An unchanged zoom must not resize the window again.
    if (std::fabs(zoom - m_frameZoomFactor) < std::numeric_limits<float>::epsilon())
        return;
    m_frameZoomFactor = zoom;
    updateWindowSize();
}

void GLFWViewImpl::setCursorMode(int32_t mode)
{
    // Readiness also stands in for a null check on m_system here and in the methods below, so a
    // subclass may set m_windowReady only while it has a window system.
    if (!m_windowReady || mode < window::kCursorHidden || mode > window::kCursorDisabledRaw)
        return;
    m_system->setCursorMode(mode);
}

void GLFWViewImpl::setViewPortInPoints(float x, float y, float w, float h)
{
    // Points are scaled by m_scaleX and m_scaleY, but the viewport origin is already in frame
    // units and takes only s. With x 10, scale 2, origin 5 and s 1.5 the left edge is 10 * 2 * 1.5
    // + 5 * 1.5 = 37.5.
    const float s = static_cast<float>(m_retinaFactor) * m_frameZoomFactor;
    Camera::setDefaultViewport(Viewport{x * m_scaleX * s + m_viewPortRect.origin.x * s,
                                        y * m_scaleY * s + m_viewPortRect.origin.y * s, w * m_scaleX * s,
                                        h * m_scaleY * s});
}

void* GLFWViewImpl::getWin32Window() const { return m_windowReady ? m_system->nativeWindow() : nullptr; }

void GLFWViewImpl::focusWindow()
{
    if (m_windowReady)
        m_system->focusWindow();
}

void GLFWViewImpl::setClipboardString(const char* text)
{
    if (m_windowReady)
        m_system->setClipboardString(text);
}

void GLFWViewImpl::onGLFWError(int code, const char* description)
{
    char line[512];
    std::snprintf(line, sizeof line, "GLFWError #%d Happen, %s", code, description ? description : "");
    // Before the window is ready errors pile up, one per line, so the first cause of a failed
    // start is not lost. Afterwards only the latest is kept.
    if (m_windowReady)
        m_glfwError = line;
    else
        m_glfwError += std::string(line) + "\n";
}

float GLFWViewImpl::cursorX() const { return (m_mouseX - m_viewPortRect.origin.x) / m_scaleX; }

float GLFWViewImpl::cursorY() const
{
    // The window counts y downwards and the scene upwards, so y is measured from the viewport's
    // bottom edge. With origin 0, height 600, mouse 150 and scale 2 the result is 225.
    return (m_viewPortRect.origin.y + m_viewPortRect.size.height - m_mouseY) / m_scaleY;
}

double GLFWViewImpl::messageTime()
{
    using namespace std::chrono;
    // Milliseconds on a clock that never runs backwards. Only differences between two times mean
    // anything, as it is not the time of day.
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void GLFWViewImpl::forwardMessages(const std::vector<WindowMessage>& messages)
{
    for (const WindowMessage& message : messages)
        CallWindowHook(message);
}

void GLFWViewImpl::forwardFramebufferSize(int width, int height)
{
    if (acceptsEvents())
        forwardMessages(m_messages.framebufferSize(width, height, messageTime()));
}

void GLFWViewImpl::onCursorEnter(int entered)
{
    if (acceptsEvents())
        forwardMessages(m_messages.cursorEnter(entered != 0, messageTime()));
}

void GLFWViewImpl::onMouseButton(int button, int action, int /*modifiers*/)
{
    if (!acceptsEvents())
        return;
    forwardMessages(m_messages.mouseButton(button, action, messageTime()));
    if (button == window::kMouseLeft) {
        // The mouse acts as a single touch with the fixed id -1, so that press, moves and release
        // join up.
        intptr_t id = -1;
        float x = m_mouseX, y = m_mouseY;
        if (action == window::kPress) {
            m_captured = true;
            // An empty viewport rectangle means none has been set, and then a press anywhere
            // begins a touch.
            if (m_viewPortRect.equals(Rect::ZERO) || m_viewPortRect.containsPoint(Vec2(x, y)))
                handleTouchesBegin(1, &id, &x, &y);
        } else if (action == window::kRelease && m_captured) {
            m_captured = false;
            handleTouchesEnd(1, &id, &x, &y);
        }
    }
    if (action != window::kPress && action != window::kRelease)
        return;
    EventMouse event(action == window::kPress ? EventMouse::MouseEventType::MOUSE_DOWN
                                              : EventMouse::MouseEventType::MOUSE_UP);
    event.setCursorPosition(cursorX(), cursorY());
    event.setMouseButton(button);
    dispatch(event);
}

void GLFWViewImpl::onCursorMove(double x, double y)
{
    if (!acceptsEvents())
        return;
    forwardMessages(m_messages.cursorMove(x, y, messageTime()));
    // The hook got the raw window position; the stored one has the zoom taken out, so it matches
    // the frame size. At zoom 1.5 a raw x of 300 is stored as 200.
    m_mouseX = static_cast<float>(x / m_frameZoomFactor);
    m_mouseY = static_cast<float>(y / m_frameZoomFactor);
    if (m_retinaEnabled && m_retinaFactor == 1) {
        m_mouseX *= 2;
        m_mouseY *= 2;
    }
    if (m_captured) {
        intptr_t id = -1;
        float mx = m_mouseX, my = m_mouseY;
        handleTouchesMove(1, &id, &mx, &my);
    }
    EventMouse event(EventMouse::MouseEventType::MOUSE_MOVE);
    // An event names one button: the first one held, in the order left, right, middle. With none
    // held the event keeps its default.
    for (int button : {window::kMouseLeft, window::kMouseRight, window::kMouseMiddle}) {
        if (m_system->isMouseButtonDown(button)) {
            event.setMouseButton(button);
            break;
        }
    }
    event.setCursorPosition(cursorX(), cursorY());
    dispatch(event);
}

void GLFWViewImpl::onScroll(double dx, double dy)
{
    if (!acceptsEvents())
        return;
    forwardMessages(m_messages.scroll(dx, dy, messageTime()));
    EventMouse event(EventMouse::MouseEventType::MOUSE_SCROLL);
    // The scene gets the vertical scroll with its sign turned round, while the window message
    // above keeps the library's sign.
    event.setScrollData(static_cast<float>(dx), static_cast<float>(-dy));
    event.setCursorPosition(cursorX(), cursorY());
    dispatch(event);
}

void GLFWViewImpl::onKeyCallback(int key, int scancode, int action, int modifiers)
{
    if (!acceptsEvents())
        return;
    // Escape's press is the back action and never reaches the window's
    // messages (RouteKey): its release stays out of them too, so a page
    // never sees a key-up without its key-down. The scene still hears it.
    if (!(key == window::kKeyEscape && action == window::kRelease))
        forwardMessages(m_messages.key(key, scancode, action, modifiers, messageTime()));
    // The hook works with the library's key numbers and the scene with the engine's, so the key is
    // converted only at this point.
    onKey(static_cast<int>(keyCodeFromGlfwKey(key)), scancode, action, modifiers);
}

void GLFWViewImpl::onKey(int keyCode, int /*scancode*/, int action, int /*modifiers*/)
{
    if (!acceptsEvents())
        return;
    const auto code = static_cast<EventKeyboard::KeyCode>(keyCode);
    // A held key repeats, but the scene hears one press and one release. Repeats go only to the
    // text input below, which lets a held backspace keep deleting.
    if (action == window::kPress || action == window::kRelease) {
        EventKeyboard event(code, action == window::kPress);
        dispatch(event);
    }
    if (action != window::kPress && action != window::kRepeat)
        return;
    switch (keyCode) {
    case 7:  // backspace
        IMEDispatcher::sharedDispatcher()->sendDeleteBackward();
        break;
    case 6: case 21: case 23: case 24: case 26: case 27: case 36: case 46:
        IMEDispatcher::sharedDispatcher()->sendControlKey(code);
        break;
    default:
        break;
    }
}

void GLFWViewImpl::onChar(unsigned int codePoint)
{
    if (!acceptsEvents() || isFunctionKeyCodePoint(codePoint))
        return;
    // The hook receives the code point before the UTF-8 check, so it also sees values that the
    // text input never gets.
    forwardMessages(m_messages.character(codePoint, messageTime()));
    char text[4];
    size_t length = 0;
    // Surrogates and values past U+10FFFF would make invalid UTF-8: dropped.
    if (!encodeUtf8(codePoint, text, length))
        return;
    IMEDispatcher::sharedDispatcher()->sendText(text, length);
}

void GLFWViewImpl::onWindowPos(int, int)
{
    if (!acceptsEvents())
        return;
    Director::getInstance()->setViewport();
}

void GLFWViewImpl::onWindowSize(int width, int height)
{
    // A zero side would leave a frame with no area to scale to, so the last real size stays in
    // force.
    if (!acceptsEvents() || width == 0 || height == 0)
        return;
    // The frame size is the window size without the zoom, cut to whole units: 1001 at zoom 1.5
    // becomes 667.
    setFrameSize(static_cast<float>(static_cast<int>(width / m_frameZoomFactor)),
                 static_cast<float>(static_cast<int>(height / m_frameZoomFactor)), false);
    setDesignResolutionSize(static_cast<float>(width), static_cast<float>(height), ResolutionPolicy::STRETCH);
    Director* director = Director::getInstance();
    director->setViewport();
    // Sent last, so listeners already find the new frame size, design size and viewport.
    director->getEventDispatcher()->dispatchCustomEvent("glview_window_resized");
}

void GLFWViewImpl::onWindowIconify(int iconified)
{
    if (!acceptsEvents())
        return;
    Application* app = Application::getInstance();
    if (!app)
        return;
    if (iconified == 1)
        app->enteredBackground();
    else
        app->enteringForeground();
}

void GLFWViewImpl::onWindowFocus(int focused)
{
    if (!acceptsEvents())
        return;
    forwardMessages(m_messages.focus(focused == 1, messageTime()));
    Director::getInstance()->getEventDispatcher()->dispatchCustomEvent(focused == 1 ? "glview_window_focused"
                                                                                    : "glview_window_unfocused");
}

void GLFWViewImpl::onTouch(intptr_t id, int phase, double x, double y)
{
    if (!acceptsEvents())
        return;
    float fx = static_cast<float>(x), fy = static_cast<float>(y);
    switch (phase) {
    case window::kTouchDown:
        handleTouchesBegin(1, &id, &fx, &fy);
        break;
    case window::kTouchUp:
        handleTouchesEnd(1, &id, &fx, &fy);
        break;
    case window::kTouchMoved:
        handleTouchesMove(1, &id, &fx, &fy);
        break;
    default:
        break;
    }
}

void GLFWViewImpl::onFullscreenToggle()
{
    if (!acceptsEvents())
        return;
    if (isFullscreen()) {
        // The present window size is handed over as the size to leave with.
        int w = 0, h = 0;
        m_system->getWindowSize(w, h);
        leaveFullscreen(w, h);
    } else {
        enterFullscreen();
    }
}

void GLFWViewImpl::onBackAction()
{
    if (!acceptsEvents())
        return;
    // An open edit dialog takes Escape as its cancel; the back action must not also run.
    if (EscapeInterceptor::offer())
        return;
    Application* app = Application::getInstance();
    // The hook may be left empty, and calling an empty one would fail.
    if (app && app->backButtonPressed)
        app->backButtonPressed();
}

}  // namespace engine2d
