#pragma once
// A scripted window library for tests: no X server, no GL. It records what
// the view asks of it, answers with the sizes and monitor it was given, and
// delivers queued events (through the same key routing as the real backend)
// when polled. Maximising, decorations and focus exist only here: Xvfb has
// no window manager.
#include <functional>
#include <string>
#include <vector>

#include "engine/window/WindowSystem.h"

namespace engine2d {

class FakeWindowSystem : public WindowSystem {
public:
    // Script.
    bool initSucceeds = true;
    bool hasMonitor = true;
    VideoMode monitorMode{1920, 1080, 60};
    int monitorWidthMillimetres = 0;  // 0: physical size unknown
    bool createSucceeds = true;
    // Errors reported to the sink while creating, before failing or not (and
    // by a failing init).
    std::vector<std::pair<int, std::string>> creationErrors;
    // The client size the window gets when it differs from the one asked for (0: as asked).
    int grantedWidth = 0, grantedHeight = 0;
    int framebufferScale = 1;
    // Called as the library is terminated (what must already be gone, is).
    std::function<void()> onTerminate;

    // Events for the next poll, in order.
    void queue(std::function<void(WindowEvents&)> event) { m_queued.push_back(std::move(event)); }
    // A key through the backends' routing.
    void queueKey(int key, int action, int modifiers = 0);
    WindowEvents* sink() const { return m_sink; }

    // What happened.
    std::vector<std::string> calls;
    WindowHints lastHints;
    int width = 0, height = 0;
    bool closeFlag = false;
    bool fullscreen = false;
    int cursorMode = window::kCursorNormal;
    int cursorShape = 0;   // the last standard shape set
    bool buttons[3] = {false, false, false};
    std::string clipboard;
    int swapInterval = -1;
    int swaps = 0;
    bool contextCurrent = false;

    void setEventSink(WindowEvents* sink) override { m_sink = sink; }
    bool init() override;
    void terminate() override;
    bool primaryVideoMode(VideoMode& mode) override;
    bool primaryMonitorWidth(int& pixels, int& millimetres) override;
    bool createWindow(int width, int height, const char* title, const WindowHints& hints) override;
    void destroyWindow() override;
    bool hasWindow() const override { return m_window; }
    void* nativeWindow() const override { return m_window ? reinterpret_cast<void*>(0x1234) : nullptr; }
    void getWindowSize(int& w, int& h) override;
    void setWindowSize(int w, int h) override;
    void getFramebufferSize(int& w, int& h) override;
    void setFullscreen(bool on, int x, int y, int w, int h) override;
    bool windowShouldClose() override { return !m_window || closeFlag || QuitRequested(); }
    void setWindowShouldClose(bool close) override { closeFlag = close; }
    void pollEvents() override;
    void focusWindow() override { calls.push_back("focus"); }
    void setClipboardString(const char* text) override { clipboard = text ? text : ""; }
    void setCursorMode(int mode) override { cursorMode = mode; }
    void setStandardCursor(int shape) override { cursorShape = shape; }
    bool isMouseButtonDown(int button) override { return button >= 0 && button < 3 && buttons[button]; }
    void makeContextCurrent() override;
    void swapBuffers() override { ++swaps; }
    void setSwapInterval(int interval) override { swapInterval = interval; }

private:
    WindowEvents* m_sink = nullptr;
    bool m_window = false;
    std::vector<std::function<void(WindowEvents&)>> m_queued;
};

}  // namespace engine2d
