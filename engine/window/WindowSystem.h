#pragma once
// What the desktop view needs of a window library, for its one window: GLFW
// 3.3 behind it on this platform (GlfwWindowSystem), a scripted fake in
// tests (FakeWindowSystem). The backend also supplies what a stock GLFW
// lacks: the Escape key-down goes to the back action instead of the window,
// Alt+Return reports a full-screen toggle, and touch points (none on X11).
// Main thread only: events are delivered inside pollEvents.
#include <cstdint>
#include <memory>

#include "engine/scene/GLView.h"

namespace engine2d {

// GLFW's numbers, which the view's callbacks take as they are.
namespace window {
constexpr int kRelease = 0;
constexpr int kPress = 1;
constexpr int kRepeat = 2;
constexpr int kKeyEscape = 256;
constexpr int kKeyEnter = 257;
constexpr int kModAlt = 0x0004;
constexpr int kMouseLeft = 0, kMouseRight = 1, kMouseMiddle = 2;
// Touch phases of the touch report.
constexpr int kTouchUp = 0, kTouchDown = 1, kTouchMoved = 3;
// Cursor modes of the view: hidden, normal, disabled, disabled with raw motion.
constexpr int kCursorHidden = 0, kCursorNormal = 1, kCursorDisabled = 2, kCursorDisabledRaw = 3;
// The library's standard cursor shapes.
constexpr int kArrowCursor = 0x00036001, kIBeamCursor = 0x00036002, kCrosshairCursor = 0x00036003;
constexpr int kHandCursor = 0x00036004, kHResizeCursor = 0x00036005, kVResizeCursor = 0x00036006;
}  // namespace window

// The receiver of the window's events, the view.
class WindowEvents {
public:
    virtual ~WindowEvents() = default;
    virtual void onGLFWError(int code, const char* description) = 0;
    virtual void onMouseButton(int button, int action, int modifiers) = 0;
    virtual void onCursorMove(double x, double y) = 0;
    virtual void onScroll(double dx, double dy) = 0;
    virtual void onKeyCallback(int key, int scancode, int action, int modifiers) = 0;
    virtual void onChar(unsigned int codePoint) = 0;
    virtual void onWindowPos(int x, int y) = 0;
    virtual void onFramebufferSize(int width, int height) = 0;
    virtual void onWindowSize(int width, int height) = 0;
    virtual void onWindowIconify(int iconified) = 0;
    virtual void onWindowFocus(int focused) = 0;
    // The cursor entered (1) or left (0) the window's client area.
    virtual void onCursorEnter(int /*entered*/) {}
    // x and y in client pixels; phase as above.
    virtual void onTouch(intptr_t id, int phase, double x, double y) = 0;
    virtual void onFullscreenToggle() = 0;
    // Every Escape key-down, repeats included; the window never sees them.
    virtual void onBackAction() = 0;
};

struct VideoMode {
    int width = 0;
    int height = 0;
    int refreshRate = 0;
};

struct WindowHints {
    bool resizable = true;
    bool maximized = true;
    bool decorated = true;
    GLContextAttrs bits;
    // The window class the single-instance check looks for.
    const char* className = "QuorvellaArcade";
};

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Errors before and during init go to the sink too.
    virtual void setEventSink(WindowEvents* sink) = 0;
    virtual bool init() = 0;
    virtual void terminate() = 0;
    // False without a primary monitor or its mode.
    virtual bool primaryVideoMode(VideoMode& mode) = 0;
    // The primary monitor's width in pixels and millimetres; false when
    // there is none or its physical size is unknown.
    virtual bool primaryMonitorWidth(int& /*pixels*/, int& /*millimetres*/) { return false; }
    // An OpenGL 3.3 core context, made current by makeContextCurrent.
    virtual bool createWindow(int width, int height, const char* title, const WindowHints& hints) = 0;
    virtual void destroyWindow() = 0;
    virtual bool hasWindow() const = 0;
    // The X11 window id (or null).
    virtual void* nativeWindow() const = 0;
    virtual void getWindowSize(int& width, int& height) = 0;
    virtual void setWindowSize(int width, int height) = 0;
    virtual void getFramebufferSize(int& width, int& height) = 0;
    // On: a window over the primary monitor at its current mode; off: windowed at this size.
    virtual void setFullscreen(bool on, int x, int y, int width, int height) = 0;
    virtual bool windowShouldClose() = 0;
    virtual void setWindowShouldClose(bool close) = 0;
    virtual void pollEvents() = 0;
    // Waits at most that long for the window's events and delivers them as
    // pollEvents does; postEmptyEvent, from any thread while the library is
    // up, ends the wait early.
    virtual void waitEvents(double seconds) = 0;
    virtual void postEmptyEvent() = 0;
    virtual void focusWindow() = 0;
    virtual void setClipboardString(const char* text) = 0;
    virtual void setCursorMode(int mode) = 0;
    // One of the standard shapes above; anything else is ignored.
    virtual void setStandardCursor(int /*shape*/) {}
    virtual bool isMouseButtonDown(int button) = 0;
    virtual void makeContextCurrent() = 0;
    virtual void swapBuffers() = 0;
    virtual void setSwapInterval(int interval) = 0;
};

// The key report as every backend delivers it: an Escape key-down (repeats
// included) goes to the back action only; Return pressed with Alt reports
// the full-screen toggle and then goes on as a key.
void RouteKey(WindowEvents* sink, int key, int scancode, int action, int modifiers);

// The real one over GLFW.
std::unique_ptr<WindowSystem> CreateGlfwWindowSystem();

// Asks every window to close at its next close test (what SIGINT and SIGTERM
// do; safe from a signal handler).
void RequestQuit();
bool QuitRequested();
void ClearQuitRequest();

}  // namespace engine2d
