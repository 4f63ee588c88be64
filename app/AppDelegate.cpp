#include "app/AppDelegate.h"

#include <curl/curl.h>

#include <cstdlib>

#include "app/AppGlobals.h"
#include "app/QuorvellaScene.h"
#include "app/SceneInput.h"
#include "app/ShellServices.h"
#include "app/SingleInstance.h"
#include "core/log/CGLog.h"
#include "core/text/LocalSettings.h"
#include "core/text/PlatformCache.h"
#include "engine/base/Rect.h"
#include "engine/image/Image.h"
#include "engine/platform/LocalSettingsEngineBackend.h"
#include "engine/scene/Director.h"
#include "engine/scene/GLView.h"
#include "engine/window/DXViewImpl.h"
#include "engine/window/WindowSystem.h"
#include "input/OSAKeyboard.h"

using engine2d::Director;

ViewMode ParseViewMode(const std::string& text)
{
    if (text == "Maximised")
        return ViewMode::Maximised;
    if (text == "WindowedFullscreen")
        return ViewMode::WindowedFullscreen;
    if (text == "TrueFullscreen")
        return ViewMode::TrueFullscreen;
    return ViewMode::Default;
}

std::string ViewFailureReason(int step, const std::string& detail, const char* display)
{
    // Outside text (the environment, the library's message) is cut short and
    // kept to one line.
    auto shown = [](const std::string& text) {
        std::string out = text.substr(0, 200);
        for (char& c : out)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                c = '?';
        return out;
    };
    std::string reason;
    switch (step) {
    case 1:
        reason = display && *display ? "cannot open display '" + shown(display) + "'"
                                     : "cannot open a display (DISPLAY is not set)";
        break;
    case 2: reason = "cannot create the window or its OpenGL 3.3 context"; break;
    case 3: reason = "cannot start the renderer on the window's OpenGL context"; break;
    default: reason = "cannot create the window"; break;
    }
    if (!detail.empty())
        reason += ": " + shown(detail);
    return reason;
}

bool IsFramedViewMode(ViewMode mode) { return mode != ViewMode::WindowedFullscreen && mode != ViewMode::TrueFullscreen; }

void ShutdownScene()
{
    GetShellServices().platformLoginShutdown();
    QuorvellaScene::ReleaseSingleton(true);
}

AppDelegate::AppDelegate() : AppDelegate(Options{}) {}

AppDelegate::AppDelegate(Options options) : m_options(std::move(options))
{
    curl_global_init(CURL_GLOBAL_ALL);
    engine2d::Image::setPngPremultipliedAlphaEnabled(false);
    m_instance = std::make_unique<SingleInstance>(m_options.instanceFolder);
    const SingleInstance::Role role = m_instance->Acquire();
    if (role != SingleInstance::Role::Second) {
        OSAKeyboard::Initialise();
        m_keyboardInitialised = true;
        backButtonPressed = AppBackAction;
        return;
    }
    // Another instance runs: it raises its window and takes the parameters
    // (empty ones only raise it); this one ends whether it answered or not,
    // and says which, since nothing else of it is seen.
    const std::string params = PlatformCache::GetInstance().GetStartupParams();
    const SingleInstance::HandOverResult result = m_instance->HandOver(params);
    const bool taken = result == SingleInstance::HandOverResult::Taken;
    const std::string outcome = SingleInstance::DescribeHandOver(result, params.size());
    CGLog(taken ? CGLOG_IMPORTANT : CGLOG_ERROR, "Second start: %s", outcome.c_str());
    if (m_options.secondStart)
        m_options.secondStart(outcome);
    m_instance.reset();
    curl_global_cleanup();
    const int code = taken ? 0 : 1;
    if (m_options.exitProcess)
        m_options.exitProcess(code);
    else
        std::exit(code);
}

AppDelegate::~AppDelegate()
{
    m_scene = nullptr;
    // The page first: closed after the scene, it still delivers what it said
    // meanwhile (its answer to the scene's last message) to no scene. The
    // run's own close after this finds nothing left to close.
    GetShellServices().webViewShutdown();
    ShutdownScene();
    if (m_keyboardInitialised)
        OSAKeyboard::Release();
    m_instance.reset();
    curl_global_cleanup();
}

void AppDelegate::setGLContextAttributes()
{
    engine2d::GLContextAttrs attributes;
    attributes.redBits = 8;
    attributes.greenBits = 8;
    attributes.blueBits = 8;
    attributes.alphaBits = 8;
    attributes.depthBits = 24;
    attributes.stencilBits = 8;
    engine2d::GLView::setContextAttributes(attributes);
}

bool AppDelegate::launchFinished()
{
    Director* director = Director::getInstance();
    if (!director)
        return false;
    if (!director->getOpenGLView()) {
        engine2d::LocalSettingsEngineBackend backend;
        std::unique_ptr<LocalSettings> settings = CreateLocalSettingsFallback(&backend);
        const ViewMode mode = ParseViewMode(settings->GetString("viewMode", 0));
        const bool framed = IsFramedViewMode(mode);
        const engine2d::Rect rect(0, 0, kDesignSize.width, kDesignSize.height);
        engine2d::DXViewImpl* view =
            m_options.windowSystem
                ? engine2d::DXViewImpl::create(kWindowTitle, rect, 1.0f, framed, m_options.windowSystem())
                : engine2d::DXViewImpl::create(kWindowTitle, rect, 1.0f, framed);
        if (!view) {
            const engine2d::DXViewImpl::CreateFailure& failure = engine2d::DXViewImpl::lastCreateFailure();
            const std::string reason =
                ViewFailureReason(static_cast<int>(failure.step), failure.detail, std::getenv("DISPLAY"));
            CGLog(CGLOG_CRITICAL, "Window: %s", reason.c_str());
            CGLog(CGLOG_CRITICAL, "Could not create graphics view. Please check logs.");
            if (m_options.launchFailed)
                m_options.launchFailed(reason);
            return false;
        }
        director->setGLView(view);
    }
    director->setFrameInterval(kFrameInterval);
    // Between frames the loop waits on the window: a key reaches the page as
    // it comes, and the browser's new frame ends the wait (the view lives as
    // long as the loop, which holds it).
    if (auto* view = dynamic_cast<engine2d::GLFWViewImpl*>(director->getOpenGLView())) {
        waitForEvents = [view](int64_t us) { view->waitEvents(us); };
        wakeWaitForEvents = [view] { view->wakeEvents(); };
    }

    // Second instances are answered with the browser's work: as often as
    // the window's messages would be.
    auto previous = browserMessageLoopWork;
    browserMessageLoopWork = [this, previous] {
        if (previous)
            previous();
        PollSecondInstances();
    };

    m_scene = QuorvellaScene::create();
    if (!m_scene) {
        CGLog(CGLOG_CRITICAL, "Could not create the main scene.");
        if (m_options.launchFailed)
            m_options.launchFailed("cannot create the main scene (--log-file=FILE keeps the reason)");
        return false;
    }
    director->runFirstScene(m_scene);
    return true;
}

int AppDelegate::PollSecondInstances()
{
    if (!m_instance)
        return 0;
    return m_instance->Poll([](const std::string& text) {
        Director* director = Director::getInstance();
        if (engine2d::GLView* view = director ? director->getOpenGLView() : nullptr)
            view->focusWindow();
        // The text itself is not logged here: it may hold a link's secret,
        // and the page's hand-over logs it cut.
        CGLog(CGLOG_IMPORTANT, "Second start: taken (%zu bytes of start-up parameters)", text.size());
        if (!text.empty())
            GetShellServices().copyData(text);
    });
}

void AppDelegate::enteredBackground()
{
    if (m_scene)
        m_scene->enteredBackground();
}

void AppDelegate::enteringForeground()
{
    if (Director* director = Director::getInstance())
        director->startFrameLoop();
}

void AppDelegate::NavigationComplete(const std::u16string& url)
{
    if (m_scene && QuorvellaScene::IsCreated())
        m_scene->NavigationComplete(url);
}

void AppDelegate::NavigationFailed(const std::u16string& url, int code, const std::u16string& message)
{
    if (m_scene && QuorvellaScene::IsCreated())
        m_scene->NavigationFailed(url, code, message);
}
