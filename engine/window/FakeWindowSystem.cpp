/*
 * Plays the window library from a script and writes down what it is asked to do. Window, context
 * and fullscreen requests are appended to calls as text in the order they arrive, so the order
 * itself can be checked. Queued events wait until pollEvents hands them to the sink, as a real
 * library's callbacks would. Sizes read as 0 and context requests are ignored unless createWindow
 * has succeeded.
 */
#include "engine/window/FakeWindowSystem.h"

namespace engine2d {

void FakeWindowSystem::queueKey(int key, int action, int modifiers)
{
    // RouteKey runs at delivery, not here, so Escape and alt with Enter are sorted out during the
    // poll. The scancode is 0.
    queue([key, action, modifiers](WindowEvents& sink) { RouteKey(&sink, key, 0, action, modifiers); });
}

bool FakeWindowSystem::init()
{
    calls.push_back("init");
    // A library that cannot start says why first (GLFW: the display).
    if (!initSucceeds && m_sink)
        for (const auto& e : creationErrors)
            m_sink->onGLFWError(e.first, e.second.c_str());
    return initSucceeds;
}

void FakeWindowSystem::terminate()
{
    calls.push_back("terminate");
    // Runs before destroyWindow, so the hook still finds the window if nobody destroyed it
    // earlier.
    if (onTerminate)
        onTerminate();
    destroyWindow();
}

bool FakeWindowSystem::primaryVideoMode(VideoMode& mode)
{
    if (!hasMonitor)
        return false;
    mode = monitorMode;
    return true;
}

bool FakeWindowSystem::primaryMonitorWidth(int& pixels, int& millimetres)
{
    if (!hasMonitor || monitorWidthMillimetres <= 0)
        return false;
    pixels = monitorMode.width;
    millimetres = monitorWidthMillimetres;
    return true;
}

bool FakeWindowSystem::createWindow(int w, int h, const char*, const WindowHints& hints)
{
    calls.push_back("create " + std::to_string(w) + "x" + std::to_string(h));
    lastHints = hints;
    for (const auto& e : creationErrors)
        if (m_sink)
            m_sink->onGLFWError(e.first, e.second.c_str());
    if (!createSucceeds)
        return false;
    m_window = true;
    // A granted size overrides each side separately: asking for 800x600 with grantedWidth 1024
    // gives 1024x600.
    width = grantedWidth ? grantedWidth : w;
    height = grantedHeight ? grantedHeight : h;
    return true;
}

void FakeWindowSystem::destroyWindow()
{
    // Logged only for a live window, so destroyWindow followed by terminate records one "destroy".
    if (m_window)
        calls.push_back("destroy");
    m_window = false;
    contextCurrent = false;
}

void FakeWindowSystem::getWindowSize(int& w, int& h)
{
    w = m_window ? width : 0;
    h = m_window ? height : 0;
}

void FakeWindowSystem::setWindowSize(int w, int h)
{
    if (!m_window)
        return;
    calls.push_back("setWindowSize " + std::to_string(w) + "x" + std::to_string(h));
    width = w;
    height = h;
}

void FakeWindowSystem::getFramebufferSize(int& w, int& h)
{
    w = m_window ? width * framebufferScale : 0;
    h = m_window ? height * framebufferScale : 0;
}

void FakeWindowSystem::setFullscreen(bool on, int x, int y, int w, int h)
{
    calls.push_back(std::string(on ? "fullscreen " : "windowed ") + std::to_string(x) + "," + std::to_string(y) + " " +
                    std::to_string(w) + "x" + std::to_string(h));
    fullscreen = on;
}

void FakeWindowSystem::pollEvents()
{
    // Taken first: an event may queue more, for the next poll.
    std::vector<std::function<void(WindowEvents&)>> events;
    events.swap(m_queued);
    // The sink is checked again for each event, since an earlier one may have cleared it.
    for (auto& e : events)
        if (m_sink)
            e(*m_sink);
}

void FakeWindowSystem::makeContextCurrent()
{
    if (m_window) {
        calls.push_back("current");
        contextCurrent = true;
    }
}

}  // namespace engine2d
