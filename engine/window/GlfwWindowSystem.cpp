/*
 * Implements the window system on GLFW for X11, and holds the key routing and the quit flag shared
 * with other backends. GLFW's C callbacks find their way back through the window's user pointer,
 * or through g_errorTarget for errors, and go on to the sink. The order is sink, init,
 * createWindow, then the rest; calls made without a window or an initialised library do nothing or
 * report zero, false or null. A quit request only sets a flag, which the next poll or wait turns
 * into the window's close flag.
 */
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <atomic>
#include <iterator>

// GLFW's numbers are passed on unconverted and compared with the window:: constants, so the build
// must stop if GLFW's values ever differ from those expected.
static_assert(GLFW_KEY_ESCAPE == 256 && GLFW_KEY_ENTER == 257 && GLFW_MOD_ALT == 4 && GLFW_PRESS == 1 &&
              GLFW_REPEAT == 2 && GLFW_RELEASE == 0);

#include "engine/window/WindowSystem.h"

namespace engine2d {

namespace {

// Set by the quit signals' handler, which the kernel runs on whichever thread
// does not block them (a browser thread as often as the main one): an atomic,
// lock-free so a handler may touch it, not a volatile.
std::atomic<int> g_quitRequested{0};
static_assert(std::atomic<int>::is_always_lock_free, "the quit flag is set from a signal handler");

class GlfwWindowSystem;
// GLFW's error callback is process-wide: it reaches the backend through this.
GlfwWindowSystem* g_errorTarget = nullptr;

// Owns at most one window and its cursors. GLFW itself is one per process, so terminate ends it
// for every user in the process.
class GlfwWindowSystem final : public WindowSystem {
public:
    ~GlfwWindowSystem() override { terminate(); }

    void setEventSink(WindowEvents* sink) override
    {
        sink_ = sink;
        g_errorTarget = sink ? this : nullptr;
        // GLFW accepts an error callback before glfwInit, which lets a failed start be reported.
        glfwSetErrorCallback(sink ? &GlfwWindowSystem::errorCallback : nullptr);
    }

    bool init() override
    {
        // Calling again after success changes nothing, and after a failure it tries once more.
        if (!initialised_)
            initialised_ = glfwInit() == GLFW_TRUE;
        return initialised_;
    }

    void terminate() override
    {
        // Window and cursors go while GLFW is still running. glfwTerminate would free them itself
        // and leave window_ and cursors_ dangling.
        destroyWindow();
        if (initialised_)
            glfwTerminate();
        initialised_ = false;
        // Removed only now, so errors during the teardown still reach the sink. A second
        // terminate, as from the destructor, finds nothing left to do.
        if (g_errorTarget == this) {
            g_errorTarget = nullptr;
            glfwSetErrorCallback(nullptr);
        }
    }

    bool primaryVideoMode(VideoMode& mode) override
    {
        GLFWmonitor* monitor = initialised_ ? glfwGetPrimaryMonitor() : nullptr;
        const GLFWvidmode* m = monitor ? glfwGetVideoMode(monitor) : nullptr;
        // Without a monitor or a mode the caller's struct is left as it was.
        if (!m)
            return false;
        mode.width = m->width;
        mode.height = m->height;
        mode.refreshRate = m->refreshRate;
        return true;
    }

    bool primaryMonitorWidth(int& pixels, int& millimetres) override
    {
        GLFWmonitor* monitor = initialised_ ? glfwGetPrimaryMonitor() : nullptr;
        const GLFWvidmode* m = monitor ? glfwGetVideoMode(monitor) : nullptr;
        if (!m)
            return false;
        int heightMillimetres = 0;
        millimetres = 0;
        glfwGetMonitorPhysicalSize(monitor, &millimetres, &heightMillimetres);
        pixels = m->width;
        // Some displays report no physical size, so the width is usable only on true. A 1920
        // pixel, 530 millimetre monitor then works out at about 92 dots per inch.
        return millimetres > 0;
    }

    bool createWindow(int width, int height, const char* title, const WindowHints& hints) override
    {
        if (!initialised_ || window_)
            return false;
        // Hints stay set between windows, so they are reset before this window's own are applied.
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_RESIZABLE, hints.resizable ? GLFW_TRUE : GLFW_FALSE);
        glfwWindowHint(GLFW_MAXIMIZED, hints.maximized ? GLFW_TRUE : GLFW_FALSE);
        glfwWindowHint(GLFW_DECORATED, hints.decorated ? GLFW_TRUE : GLFW_FALSE);
        glfwWindowHint(GLFW_RED_BITS, hints.bits.redBits);
        glfwWindowHint(GLFW_GREEN_BITS, hints.bits.greenBits);
        glfwWindowHint(GLFW_BLUE_BITS, hints.bits.blueBits);
        glfwWindowHint(GLFW_ALPHA_BITS, hints.bits.alphaBits);
        glfwWindowHint(GLFW_DEPTH_BITS, hints.bits.depthBits);
        glfwWindowHint(GLFW_STENCIL_BITS, hints.bits.stencilBits);
        // The renderer draws through OpenGL 3.3 core.
        glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
        glfwWindowHintString(GLFW_X11_CLASS_NAME, hints.className);
        glfwWindowHintString(GLFW_X11_INSTANCE_NAME, hints.className);
        window_ = glfwCreateWindow(width, height, title, nullptr, nullptr);
        if (!window_)
            return false;
        // Must come before the callbacks are set, since each finds this object through the
        // pointer. The lambdas capture nothing because GLFW takes plain C function pointers.
        glfwSetWindowUserPointer(window_, this);
        glfwSetMouseButtonCallback(window_, [](GLFWwindow* w, int b, int a, int m) {
            if (WindowEvents* s = sinkOf(w))
                s->onMouseButton(b, a, m);
        });
        glfwSetCursorPosCallback(window_, [](GLFWwindow* w, double x, double y) {
            if (WindowEvents* s = sinkOf(w))
                s->onCursorMove(x, y);
        });
        glfwSetScrollCallback(window_, [](GLFWwindow* w, double x, double y) {
            if (WindowEvents* s = sinkOf(w))
                s->onScroll(x, y);
        });
        glfwSetCharCallback(window_, [](GLFWwindow* w, unsigned int c) {
            if (WindowEvents* s = sinkOf(w))
                s->onChar(c);
        });
        glfwSetKeyCallback(window_, &GlfwWindowSystem::keyCallback);
        glfwSetWindowPosCallback(window_, [](GLFWwindow* w, int x, int y) {
            if (WindowEvents* s = sinkOf(w))
                s->onWindowPos(x, y);
        });
        // Reported apart from the window size: this one counts pixels, the other screen
        // coordinates, and the two differ on a scaled display.
        glfwSetFramebufferSizeCallback(window_, [](GLFWwindow* w, int x, int y) {
            if (WindowEvents* s = sinkOf(w))
                s->onFramebufferSize(x, y);
        });
        glfwSetWindowSizeCallback(window_, [](GLFWwindow* w, int x, int y) {
            if (WindowEvents* s = sinkOf(w))
                s->onWindowSize(x, y);
        });
        glfwSetWindowIconifyCallback(window_, [](GLFWwindow* w, int i) {
            if (WindowEvents* s = sinkOf(w))
                s->onWindowIconify(i);
        });
        glfwSetWindowFocusCallback(window_, [](GLFWwindow* w, int f) {
            if (WindowEvents* s = sinkOf(w))
                s->onWindowFocus(f);
        });
        glfwSetCursorEnterCallback(window_, [](GLFWwindow* w, int entered) {
            if (WindowEvents* s = sinkOf(w))
                s->onCursorEnter(entered);
        });
        // Caps lock and num lock come with every key's modifiers.
        glfwSetInputMode(window_, GLFW_LOCK_KEY_MODS, GLFW_TRUE);
        return true;
    }

    void destroyWindow() override
    {
        if (!window_)
            return;
        glfwDestroyWindow(window_);
        window_ = nullptr;
        // Each slot is emptied along with its cursor, so the next window makes new ones.
        for (GLFWcursor*& cursor : cursors_) {
            if (cursor)
                glfwDestroyCursor(cursor);
            cursor = nullptr;
        }
    }

    void setStandardCursor(int shape) override
    {
        // The six shapes are made once and kept with the window.
        const int index = shape - window::kArrowCursor;
        // Shapes count up from the arrow, which has index 0; anything outside the six slots is
        // ignored.
        if (!window_ || index < 0 || index >= static_cast<int>(std::size(cursors_)))
            return;
        if (!cursors_[index])
            cursors_[index] = glfwCreateStandardCursor(shape);
        // If GLFW cannot make the shape, the present cursor stays and the next call tries again.
        if (cursors_[index])
            glfwSetCursor(window_, cursors_[index]);
    }

    bool hasWindow() const override { return window_ != nullptr; }
    void* nativeWindow() const override
    {
        // An X11 window id is a number, here carried in a pointer. It must be cast back, never
        // dereferenced.
        return window_ ? reinterpret_cast<void*>(static_cast<uintptr_t>(glfwGetX11Window(window_))) : nullptr;
    }
    void getWindowSize(int& width, int& height) override
    {
        width = height = 0;
        if (window_)
            glfwGetWindowSize(window_, &width, &height);
    }
    void setWindowSize(int width, int height) override
    {
        if (window_)
            glfwSetWindowSize(window_, width, height);
    }
    void getFramebufferSize(int& width, int& height) override
    {
        width = height = 0;
        if (window_)
            glfwGetFramebufferSize(window_, &width, &height);
    }
    void setFullscreen(bool on, int x, int y, int width, int height) override
    {
        if (!window_)
            return;
        GLFWmonitor* monitor = glfwGetPrimaryMonitor();
        const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
        // Going fullscreen takes the monitor's current mode and ignores the given rectangle, which
        // serves only to place the window on return. With no monitor the window stays as it is.
        if (on && mode)
            glfwSetWindowMonitor(window_, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
        else if (!on)
            glfwSetWindowMonitor(window_, nullptr, x, y, width, height, GLFW_DONT_CARE);
    }
    // The quit flag is not read here; it shows only once a poll or wait has copied it to the
    // window.
    bool windowShouldClose() override { return !window_ || glfwWindowShouldClose(window_); }
    void setWindowShouldClose(bool close) override
    {
        if (window_)
            glfwSetWindowShouldClose(window_, close ? GLFW_TRUE : GLFW_FALSE);
    }
    void pollEvents() override
    {
        if (!initialised_)
            return;
        glfwPollEvents();
        // Done here because a signal handler may not call GLFW.
        if (QuitRequested() && window_)
            glfwSetWindowShouldClose(window_, GLFW_TRUE);
    }
    void waitEvents(double seconds) override
    {
        if (!initialised_)
            return;
        // Returns on the first event or when the time is up, and runs the callbacks before
        // returning. GLFW refuses a negative time.
        glfwWaitEventsTimeout(seconds);
        if (QuitRequested() && window_)
            glfwSetWindowShouldClose(window_, GLFW_TRUE);
    }
    void postEmptyEvent() override
    {
        // GLFW allows this from any thread, but initialised_ is a plain bool, so other threads
        // must have stopped calling before terminate runs.
        if (initialised_)
            glfwPostEmptyEvent();
    }
    void focusWindow() override
    {
        if (window_)
            glfwFocusWindow(window_);
    }
    void setClipboardString(const char* text) override
    {
        // Null leaves the clipboard's content alone.
        if (window_ && text)
            glfwSetClipboardString(window_, text);
    }
    void setCursorMode(int mode) override
    {
        if (!window_)
            return;
        // Indexed by mode. Modes 2 and 3 both lock the cursor, and 3 also asks for raw motion,
        // where the system supports it.
        static const int kModes[] = {GLFW_CURSOR_HIDDEN, GLFW_CURSOR_NORMAL, GLFW_CURSOR_DISABLED, GLFW_CURSOR_DISABLED};
        if (mode < 0 || mode > 3)
            return;
        glfwSetInputMode(window_, GLFW_CURSOR, kModes[mode]);
        if (glfwRawMouseMotionSupported())
            glfwSetInputMode(window_, GLFW_RAW_MOUSE_MOTION, mode == 3 ? GLFW_TRUE : GLFW_FALSE);
    }
    bool isMouseButtonDown(int button) override
    {
        // GLFW answers from the events handled so far, so the state is as fresh as the last poll.
        return window_ && glfwGetMouseButton(window_, button) == GLFW_PRESS;
    }
    void makeContextCurrent() override
    {
        if (window_)
            glfwMakeContextCurrent(window_);
    }
    void swapBuffers() override
    {
        if (window_)
            glfwSwapBuffers(window_);
    }
    void setSwapInterval(int interval) override
    {
        // Works on the calling thread's current context, not on window_, so makeContextCurrent has
        // to come first.
        if (window_)
            glfwSwapInterval(interval);
    }

private:
    static WindowEvents* sinkOf(GLFWwindow* window)
    {
        auto* self = static_cast<GlfwWindowSystem*>(glfwGetWindowUserPointer(window));
        return self ? self->sink_ : nullptr;
    }
    static void errorCallback(int code, const char* description)
    {
        // GLFW passes no window with an error, hence the global. The text is valid only during the
        // callback, so the sink must copy what it keeps.
        if (g_errorTarget && g_errorTarget->sink_)
            g_errorTarget->sink_->onGLFWError(code, description ? description : "");
    }
    static void keyCallback(GLFWwindow* window, int key, int scancode, int action, int mods)
    {
        RouteKey(sinkOf(window), key, scancode, action, mods);
    }

    GLFWwindow* window_ = nullptr;
    GLFWcursor* cursors_[6] = {};
    // Not owned; whoever set it must clear it before it is destroyed.
    WindowEvents* sink_ = nullptr;
    bool initialised_ = false;
};

}  // namespace

// Sorts keys for both backends. Escape's press and each repeat become the back action and stop
// here, while its release goes on as an ordinary key.
void RouteKey(WindowEvents* sink, int key, int scancode, int action, int modifiers)
{
    if (!sink)
        return;
    if (key == window::kKeyEscape && (action == window::kPress || action == window::kRepeat)) {
        sink->onBackAction();
        return;
    }
    // Tests the alt bit alone, so other modifiers may be held: alt is 4, and with shift the value
    // 5 still matches. The key is also passed on below.
    if (key == window::kKeyEnter && action == window::kPress && (modifiers & window::kModAlt))
        sink->onFullscreenToggle();
    sink->onKeyCallback(key, scancode, action, modifiers);
}

std::unique_ptr<WindowSystem> CreateGlfwWindowSystem() { return std::make_unique<GlfwWindowSystem>(); }

// Only an atomic store, so a signal handler may call it. The flag belongs to the process and stays
// set until cleared, so a window made later would be told to close at its first poll.
void RequestQuit() { g_quitRequested.store(1); }
bool QuitRequested() { return g_quitRequested.load() != 0; }
void ClearQuitRequest() { g_quitRequested.store(0); }

}  // namespace engine2d
