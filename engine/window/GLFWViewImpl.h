#pragma once
// The view over a window library (WindowSystem): window input becomes touch,
// mouse, keyboard and text-input events; cursor, clipboard, focus and the
// monitor's refresh rate. Abstract: DXViewImpl supplies the swap, the frame
// size and the window management through the renderer. Main thread only;
// the library's callbacks arrive inside pollEvents and reach only the
// current view, and only while the Director lives.
#include <memory>
#include <string>

#include "engine/scene/GLView.h"
#include "engine/window/WindowMessages.h"
#include "engine/window/WindowSystem.h"

namespace engine2d {

class GLFWViewImpl : public GLView, public WindowEvents {
public:
    ~GLFWViewImpl() override;

    // The view the library's callbacks reach; null when none.
    static GLFWViewImpl* getCurrentView();

    void end() override;
    bool isWindowReady() override { return m_windowReady; }
    void setIMEKeyboardState(bool) override {}
    bool windowShouldClose() override;
    void pollEvents() override;
    // Waits at most us microseconds for the window's events, delivering them
    // as pollEvents does; wakeEvents, from any thread while the view lives,
    // ends the wait early.
    void waitEvents(int64_t us);
    void wakeEvents();
    void setFrameZoomFactor(float zoom) override;
    float getFrameZoomFactor() const override { return m_frameZoomFactor; }
    void setCursorMode(int32_t mode) override;
    int getRetinaFactor() const override { return m_retinaFactor; }
    void setViewPortInPoints(float x, float y, float w, float h) override;
    void* getWin32Window() const override;
    float getRefreshRate() const override { return m_refreshRate; }
    void focusWindow() override;
    void setClipboardString(const char* text) override;

    virtual bool isFullscreen() const { return false; }
    virtual void enterFullscreen() = 0;
    virtual void leaveFullscreen(int width, int height) = 0;
    virtual void updateWindowSize() = 0;

    // Window events (WindowEvents).
    void onGLFWError(int code, const char* description) override;
    void onMouseButton(int button, int action, int modifiers) override;
    void onCursorMove(double x, double y) override;
    void onScroll(double dx, double dy) override;
    void onKeyCallback(int key, int scancode, int action, int modifiers) override;
    virtual void onKey(int keyCode, int scancode, int action, int modifiers);
    void onChar(unsigned int codePoint) override;
    void onWindowPos(int x, int y) override;
    void onWindowSize(int width, int height) override;
    void onWindowIconify(int iconified) override;
    void onWindowFocus(int focused) override;
    void onCursorEnter(int entered) override;
    void onTouch(intptr_t id, int phase, double x, double y) override;
    void onFullscreenToggle() override;
    void onBackAction() override;

    const std::string& getGLFWError() const { return m_glfwError; }
    bool isCaptured() const { return m_captured; }
    WindowSystem* windowSystem() const { return m_system.get(); }

protected:
    // initLibrary: set the error sink and initialise the library.
    GLFWViewImpl(bool initLibrary, std::unique_ptr<WindowSystem> system);
    // True while this view is current and the Director lives: callbacks
    // polled after the purge find neither.
    bool acceptsEvents() const;
    float cursorX() const;
    float cursorY() const;
    // Every input event also goes to the window hook as a window message.
    void forwardMessages(const std::vector<WindowMessage>& messages);
    void forwardFramebufferSize(int width, int height);
    static double messageTime();

    std::unique_ptr<WindowSystem> m_system;
    bool m_windowReady = false;  // made, and not yet ended
    bool m_captured = false;
    bool m_retinaEnabled = false;
    int m_retinaFactor = 1;
    float m_frameZoomFactor = 1.0f;
    std::string m_glfwError;
    float m_mouseX = 0.0f;
    float m_mouseY = 0.0f;
    float m_refreshRate = 60.0f;
    bool m_libraryInitialised = false;
    WindowMessageTranslator m_messages;
};

}  // namespace engine2d
