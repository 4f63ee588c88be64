/*
 * Builds the engine's window and starts the renderer on its OpenGL context. create() clears the
 * failure record, connects the engine's layers and runs initWithRect, which makes the window,
 * makes its context current and hands the renderer a device whose hooks call back into the window
 * system. A step that fails is noted in the record, which lastCreateFailure returns. Later sizes
 * go through setFrameSize to the renderer, the base view and then the window. The destructor shuts
 * the renderer down while the window system still exists.
 */
#include "engine/window/DXViewImpl.h"

#include "engine/base/EngineLog.h"
#include "engine/renderer/DXRenderer.h"
#include "engine/scene/Director.h"
#include "engine/window/EngineWiring.h"

namespace engine2d {

namespace {

DXViewImpl::DeviceFactory& deviceFactory()
{
    static DXViewImpl::DeviceFactory factory = [](gfx::GlWindowHooks hooks) {
        return gfx::CreateGlDevice(std::move(hooks));
    };
    return factory;
}

// One record for the whole process: a reference obtained through lastCreateFailure changes with
// the next create().
DXViewImpl::CreateFailure& lastFailure()
{
    static DXViewImpl::CreateFailure failure;
    return failure;
}

// The window library's error lines ("GLFWError #<code> Happen, <text>")
// as one line of their texts.
std::string oneLine(const std::string& errors)
{
    std::string text;
    size_t at = 0;
    while (at < errors.size()) {
        size_t end = errors.find('\n', at);
        if (end == std::string::npos)
            end = errors.size();
        std::string line = errors.substr(at, end - at);
        const size_t comma = line.find(" Happen, ");
        // The 9 is the length of " Happen, ", so "GLFWError #7 Happen, no display" is cut to "no
        // display". A line without that prefix is kept whole, and two texts are joined as "first;
        // second".
        if (line.rfind("GLFWError #", 0) == 0 && comma != std::string::npos)
            line.erase(0, comma + 9);
        if (!line.empty())
            text += (text.empty() ? "" : "; ") + line;
        // Steps over the newline. After a last line without one, this lands past the end and the
        // loop stops.
        at = end + 1;
    }
    return text;
}

}  // namespace

const DXViewImpl::CreateFailure& DXViewImpl::lastCreateFailure() { return lastFailure(); }

void DXViewImpl::setDeviceFactory(DeviceFactory factory)
{
    deviceFactory() = factory ? std::move(factory)
                              : DeviceFactory([](gfx::GlWindowHooks hooks) { return gfx::CreateGlDevice(std::move(hooks)); });
}

DXViewImpl* DXViewImpl::create(const std::string& title, const Rect& rect, float zoom, bool resizable)
{
    return create(title, rect, zoom, resizable, CreateGlfwWindowSystem());
}

DXViewImpl* DXViewImpl::create(const std::string& title, const Rect& rect, float zoom, bool resizable,
                               std::unique_ptr<WindowSystem> system)
{
    lastFailure() = CreateFailure{};
    if (!system) {
        lastFailure().step = Failure::WindowSystem;
        return nullptr;
    }
    // The view may be made before the Director: its layers must be connected first.
    InstallEngineWiring();
    auto* view = new DXViewImpl(true, std::move(system));
    if (!view->initWithRect(title, rect, zoom, resizable)) {
        // The error text belongs to the view, so it is copied out before the release. initWithRect
        // has already recorded the step.
        lastFailure().detail = oneLine(view->getGLFWError());
        view->release();
        return nullptr;
    }
    view->autorelease();
    return view;
}

DXViewImpl::DXViewImpl(bool initLibrary, std::unique_ptr<WindowSystem> system)
    : GLFWViewImpl(initLibrary, std::move(system))
{
    DXRenderer::getInstance();
}

DXViewImpl::~DXViewImpl()
{
    DXRenderer* renderer = DXRenderer::getInstance();
    renderer->setBrowserRef(nullptr);
    // Still false when initWithRect failed before or in the renderer's init; there is then nothing
    // to shut down.
    if (m_rendererStarted) {
        // The device's objects go while their context still lives; the
        // library ends after this, in the base destructor.
        m_system->makeContextCurrent();
        renderer->shutdown();
        // The renderer is a shared instance that can outlive this view, and placeWindow holds a
        // raw pointer to the view's window system. Left set, it would dangle.
        renderer->runAllOperations = nullptr;
        renderer->placeWindow = nullptr;
        m_rendererStarted = false;
    }
}

bool DXViewImpl::initWithRect(const std::string& title, const Rect& rect, float zoom, bool resizable)
{
    if (!m_libraryInitialised) {
        lastFailure().step = Failure::WindowSystem;
        return false;
    }
    setViewName(title);
    m_frameZoomFactor = zoom;
    // The caller's rectangle stands in when there is no monitor or mode.
    int width = static_cast<int>(rect.size.width);
    int height = static_cast<int>(rect.size.height);
    VideoMode mode;
    const bool haveMode = m_system->primaryVideoMode(mode);
    if (haveMode) {
        // A virtual display (Xvfb) reports its mode with no refresh rate:
        // the default stands, as the session refuses a rate of 0.
        if (mode.refreshRate > 0)
            m_refreshRate = static_cast<float>(mode.refreshRate);
        width = mode.width;
        height = mode.height;
    }
    WindowHints hints;
    hints.resizable = resizable;
    hints.maximized = true;
    hints.decorated = resizable;
    hints.bits = getContextAttributes();
    // The window is the zoomed size, cut to whole pixels: a 1920 by 1080 mode at zoom 0.5 asks for
    // 960 by 540.
    const int wantW = static_cast<int>(zoom * width);
    const int wantH = static_cast<int>(zoom * height);
    // A zero or negative size fails here without asking the window system, and ends in the same
    // message and the same failure step. It also means zoom is not zero in the divisions below.
    if (wantW <= 0 || wantH <= 0 || !m_system->createWindow(wantW, wantH, getViewName().c_str(), hints)) {
        std::string message = "Can't create window";
        if (!m_glfwError.empty())
            message += "\nMore info: \n" + m_glfwError;
        showMessageBox(message, "Error launch application");
        lastFailure().step = Failure::Window;
        return false;
    }
    m_windowReady = true;
    int clientW = 0, clientH = 0;
    m_system->getWindowSize(clientW, clientH);
    // A maximised window may get less than it asked for, and the frame follows what it got, with
    // the zoom taken out again. At zoom 0.5, a client height of 500 instead of 540 gives a frame
    // height of 1000; a width that matched stays as it was.
    if (clientW != wantW && clientW > 0)
        width = static_cast<int>(clientW / zoom);
    if (clientH != wantH && clientH > 0)
        height = static_cast<int>(clientH / zoom);

    // The context is current before the renderer makes anything on it.
    m_system->makeContextCurrent();
    // With interval 0 a buffer swap does not wait for the display's refresh.
    m_system->setSwapInterval(0);
    WindowSystem* system = m_system.get();
    // The hooks keep a raw pointer to the window system, so the device must not be used after the
    // view has gone; the destructor's shutdown comes first for that reason.
    gfx::GlWindowHooks hooks;
    hooks.drawableSize = [system](int& w, int& h) { system->getFramebufferSize(w, h); };
    hooks.swapBuffers = [system] { system->swapBuffers(); };
    hooks.desktopSize = [haveMode, mode, width, height](int& w, int& h) {
        w = haveMode ? mode.width : width;
        h = haveMode ? mode.height : height;
    };
    DXRenderer* renderer = DXRenderer::getInstance();
    // On failure the window no longer counts as ready, so updateWindowSize and the fullscreen
    // calls leave it alone, and m_rendererStarted stays false for the destructor.
    if (!renderer->init(width, height, m_system->nativeWindow(), deviceFactory()(std::move(hooks)))) {
        m_windowReady = false;
        lastFailure().step = Failure::Renderer;
        return false;
    }
    m_rendererStarted = true;
    renderer->runAllOperations = [] {
        if (Director* director = Director::getInstance())
            director->runAllOperations();
    };
    renderer->placeWindow = [system](bool fullscreen, int x, int y, int w, int h) {
        system->setFullscreen(fullscreen, x, y, w, h);
    };
    (void)getSwapInterval();
    setFrameSize(static_cast<float>(width), static_cast<float>(height), false);
    // Design and frame size start out equal, so STRETCH has nothing to scale yet.
    setDesignResolutionSize(static_cast<float>(width), static_cast<float>(height), ResolutionPolicy::STRETCH);
    return true;
}

void DXViewImpl::swapBuffers() { DXRenderer::getInstance()->present(); }

void DXViewImpl::setFrameSize(float width, float height, bool keepDesign)
{
    // The renderer gets whole pixels, 1279.7 becoming 1279, while the base view is given the
    // unrounded size. updateWindowSize reads m_screenSize, so it runs after the base call.
    DXRenderer::getInstance()->setFrameSize(static_cast<float>(static_cast<int>(width)),
                                            static_cast<float>(static_cast<int>(height)));
    GLView::setFrameSize(width, height, keepDesign);
    updateWindowSize();
}

void DXViewImpl::updateWindowSize()
{
    // Written as a negated test so that a NaN size is refused along with zero and negative ones.
    if (!(m_screenSize.width > 0 && m_screenSize.height > 0) || !m_windowReady)
        return;
    const int w = static_cast<int>(m_frameZoomFactor * m_screenSize.width);
    const int h = static_cast<int>(m_frameZoomFactor * m_screenSize.height);
    int currentW = 0, currentH = 0;
    m_system->getWindowSize(currentW, currentH);
    // Setting the size the window already has would only echo back as a resize.
    if (currentW == w && currentH == h)
        return;
    m_system->setWindowSize(w, h);
}

bool DXViewImpl::isFullscreen() const { return DXRenderer::getInstance()->fullscreen; }

void DXViewImpl::enterFullscreen()
{
    if (m_windowReady)
        DXRenderer::getInstance()->setFullscreen(true);
}

// The size passed in is ignored; the renderer is just told to leave fullscreen.
void DXViewImpl::leaveFullscreen(int, int)
{
    if (m_windowReady)
        DXRenderer::getInstance()->setFullscreen(false);
}

}  // namespace engine2d
