#include "app/QuorvellaScene.h"

#include <new>

#include "app/NativeUI.h"
#include "app/ShellServices.h"
#include "core/CGLog.h"
#include "core/CGLogEventHubDestination.h"
#include "core/LocalSettings.h"
#include "core/NetworkAPI.h"
#include "core/StringUtils.h"
#include "core/osa_time.h"
#include "engine/base/Scheduler.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/LocalSettingsEngineBackend.h"
#include "engine/scene/Camera.h"
#include "engine/scene/Director.h"
#include "engine/scene/EventDispatcher.h"
#include "engine/scene/EventListener.h"
#include "engine/scene/GLView.h"
#include "engine/window/Application.h"

using engine2d::Director;

namespace {

std::atomic<QuorvellaScene*> g_scene{nullptr};
std::atomic<bool> g_sceneGone{false};
LocalSettingsBackend* g_settingsBackend = nullptr;

std::function<std::unique_ptr<SDLController>()>& SdlFactory()
{
    static std::function<std::unique_ptr<SDLController>()> factory;
    return factory;
}

LocalSettingsBackend& SettingsBackend()
{
    static engine2d::LocalSettingsEngineBackend engineBackend;
    return g_settingsBackend ? *g_settingsBackend : engineBackend;
}

// The pad button that asks to quit (the guide button's notification value).
constexpr uint32_t kQuitButton = 0x10000;
// Frame stages reported to the session.
constexpr uint32_t kStageDrawBegin = 8, kStagePreSwap = 9, kStageSwap = 10;
constexpr int kMetricsThreadPriority = 2;  // below normal
// The event-hub destination: minimum and immediate level, lines per post.
constexpr int kEventHubLevel = 5;
constexpr unsigned kEventHubFlushSize = 500;
// Debian's CA bundle, used when no bundle ships beside the executable.
constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char16_t* kFrontEndRoot = u"https://play.quorvella.com";

}  // namespace

void QueueSceneOperation(const std::string& name, std::function<void()> function)
{
    Director* director = Director::getInstance();
    if (director && director->getScheduler())
        director->getScheduler()->queueNamedOperation(name, std::move(function));
}

std::function<void(const std::string&)>& QuorvellaScene::StepObserver()
{
    static std::function<void(const std::string&)> observer;
    return observer;
}

void QuorvellaScene::SetSettingsBackend(LocalSettingsBackend* backend) { g_settingsBackend = backend; }

void QuorvellaScene::SetSDLFactory(std::function<std::unique_ptr<SDLController>()> factory)
{
    SdlFactory() = std::move(factory);
}

void QuorvellaScene::Step(const char* name)
{
    if (StepObserver())
        StepObserver()(name);
}

QuorvellaScene* QuorvellaScene::GetInstance() { return g_scene.load(std::memory_order_acquire); }

QuorvellaScene* QuorvellaScene::create()
{
    if (QuorvellaScene* existing = GetInstance())
        return existing;
    if (g_sceneGone.load())
        return nullptr;
    auto* scene = new (std::nothrow) QuorvellaScene();
    if (!scene)
        return nullptr;
    if (!scene->init()) {
        g_scene.store(nullptr);
        scene->release();
        return nullptr;
    }
    scene->autorelease();
    scene->setName("QuorvellaScene");
    scene->LogClientInformation();
    scene->retain();  // the singleton's reference
    GetShellServices().platformLoginSetMessageSender([](const std::u16string& text) {
        if (QuorvellaScene* s = GetInstance())
            s->SendMessageToWebView(text);
    });
    Director* director = Director::getInstance();
    if (director && director->getScheduler())
        director->getScheduler()->setWakeEvent(&scene->m_wakeEvent);
    return scene;
}

void QuorvellaScene::ReleaseSingleton(bool markGone)
{
    // Cleared before the release: session and engine threads that look for
    // the scene while it is being destroyed must find none.
    QuorvellaScene* scene = g_scene.exchange(nullptr);
    if (markGone)
        g_sceneGone.store(true);
    if (scene) {
        // The pump stops with the singleton, not with the last reference: a
        // scene still held somewhere must not go on updating the controllers
        // while the process tears SDL and its singletons down.
        scene->m_controllerPump.Stop();
        scene->release();
    }
}

QuorvellaScene::QuorvellaScene()
{
    m_clientRunId = Uuid::Generate();
    m_sdlController = SdlFactory() ? SdlFactory()() : std::make_unique<SDLController>();
    QueueSceneOperation("QuorvellaScene::QuorvellaScene", [] { CGLogSetThreadName("UIThread"); });
}

uint32_t QuorvellaScene::Now32() { return m_pacingNow ? m_pacingNow() : static_cast<uint32_t>(osa_get_time_ms()); }

void QuorvellaScene::SetPacingHooks(std::function<uint32_t()> now, std::function<void(uint32_t)> wait,
                                    std::function<float()> refreshRate)
{
    m_pacingNow = std::move(now);
    m_pacingWait = std::move(wait);
    m_refreshRate = std::move(refreshRate);
}

bool QuorvellaScene::init()
{
    if (!engine2d::Scene::init())
        return false;
    g_scene.store(this, std::memory_order_release);
    Step("singleton");

    m_localSettings = CreateLocalSettingsFallback(&SettingsBackend());
    m_deviceId = Uuid::FromString(m_localSettings->GetString("DeviceUuid", 0));
    if (!m_deviceId.IsValid()) {
        m_deviceId = Uuid::Generate();
        m_localSettings->SetString("DeviceUuid", m_deviceId.ToString(), 0);
        m_localSettings->SetString("InstallEvent", "Send", 0);
    }
    Step("settings");

    m_eventHubDestination = std::make_unique<CGLogEventHubDestination>(
        m_deviceId.ToString(), m_clientRunId.ToString(), kEventHubLevel, kEventHubLevel, kEventHubFlushSize);
    CGLogAddDestination(m_eventHubDestination.get());
    Step("log destination");

    std::string caBundle = engine2d::FileUtils::getInstance()->fullPathFor("cacert.pem");
    if (caBundle.empty() || !engine2d::FileUtils::getInstance()->fileExists(caBundle))
        caBundle = kSystemCaBundle;
    // One service per process: a scene made again reuses it.
    if (!GetNetworkAPI())
        InitNetworkAPI(caBundle);
    Step("network");

    if (!m_eventDispatcher && Director::getInstance())
        m_eventDispatcher = Director::getInstance()->getEventDispatcher();
    if (m_eventDispatcher) {
        m_keyboardListener = engine2d::EventListenerKeyboard::create();
        m_keyboardListener->onKeyPressed = [](engine2d::EventKeyboard::KeyCode, engine2d::Event*) {};
        m_keyboardListener->onKeyReleased = [](engine2d::EventKeyboard::KeyCode, engine2d::Event*) {};
        m_eventDispatcher->addListenerForNode(m_keyboardListener, this);
        CGLog(CGLOG_IMPORTANT, "Keyboard input setup");
        if (!m_focusListener)
            m_focusListener = m_eventDispatcher->addCustomListener("glview_window_focused", [](engine2d::EventCustom*) {});
    }
    Step("listeners");

    m_platformController.SetListener(&m_gamepadNotifications);
    m_platformController.AddSource(m_sdlController.get());
    m_gamepadNotifications.SetUiKeyCallback([](const std::wstring& key) {
        QueueSceneOperation("QuorvellaScene::OnGamepadUIKey", [key] { (void)key; });
    });
    // Heard on the controller pump's thread: the scene acts on the main thread.
    m_gamepadNotifications.SetButtonCallback([](GamepadIndex id, uint32_t button, bool pressed) {
        QueueSceneOperation("QuorvellaScene::OnGamepadButton", [id, button, pressed] {
            if (QuorvellaScene* scene = QuorvellaScene::GetInstance())
                scene->OnGamepadButton(id, button, pressed);
        });
    });
    m_controllerPump.Start();
    Step("controllers");

    showWebView();
    Step("web view");

    m_metricsThread.Start(&QuorvellaScene::MetricsEntry, this, "MetricsThread");
    m_metricsThread.SetPriority(kMetricsThreadPriority);
    Step("metrics thread");

    m_localSettings->SetString("TestSetting", "TestValue", 1);
    (void)m_localSettings->GetString("TestSetting", 1);
    Step("secure self-test");

    m_nativeNode = engine2d::Node::createWithName("NativeNode");
    Node::addChild(m_nativeNode, 0, "NativeNode");
    m_nativeNode->retain();
    Step("native node");
    return true;
}

QuorvellaScene::~QuorvellaScene()
{
    endGame();
    Step("end game");
    if (m_nativeNode) {
        m_nativeNode->release();
        m_nativeNode = nullptr;
    }
    if (m_eventHubDestination) {
        CGLogRemoveDestination(m_eventHubDestination.get());
        m_eventHubDestination.reset();
    }
    Step("log destination removed");
    Director* director = Director::getInstance();
    if (director && director->getScheduler())
        director->getScheduler()->setWakeEvent(nullptr);
    m_controllerPump.Stop();
    m_platformController.RemoveSource(m_sdlController.get());
    m_platformController.RemoveSource(&m_injectedController);
    m_platformController.SetListener(nullptr);
    Step("controllers removed");
    StopMetricsThread();
    Step("metrics thread stopped");
    {
        CWriteLock lock(m_nativeLock);
        if (m_nativeAC) {
            m_nativeAC->Shutdown();
            Step("session shut down");
        }
        GetShellServices().epicShutdown();
        Step("epic shut down");
    }
    // What a queued operation would have deleted (the frame loop has ended
    // by now, so none would run): the session and the settings store, once
    // nothing else can reach them.
    {
        CWriteLock lock(m_nativeLock);
        m_nativeAC.reset();
    }
    m_localSettings.reset();
    Step("session and settings deleted");
    if (g_scene.load() == this)
        g_scene.store(nullptr);
}

void QuorvellaScene::StopMetricsThread()
{
    m_metricsStop.store(true);
    m_metricsWakeEvent.Set();
    m_metricsThread.Terminate();
}

void* QuorvellaScene::MetricsEntry(void* argument)
{
    auto* scene = static_cast<QuorvellaScene*>(argument);
    while (!scene->m_metricsStop.load()) {
        scene->m_metricsWakeEvent.Wait(scene->m_metricsPeriod);
        if (scene->m_metricsStop.load())
            break;
        GetShellServices().metricsPass(*scene);
    }
    return nullptr;
}

void QuorvellaScene::endGame()
{
    // Ends a running game; the session's teardown belongs to the game view.
}

void QuorvellaScene::AddChildLayer(engine2d::Node* child, int localZOrder, const std::string& name)
{
    addChild(child, localZOrder, name);
}

void QuorvellaScene::RemoveChildLayer(engine2d::Node* child, bool cleanup)
{
    if (m_nativeNode)
        m_nativeNode->removeChild(child, cleanup);
}

engine2d::Size QuorvellaScene::GetVisibleSize() { return GetNativeUIVisibleSize(); }

bool QuorvellaScene::addChild(engine2d::Node* child, int localZOrder, const std::string& name)
{
    if (!child)
        return false;
    // Cameras belong to the scene itself, and nothing else exists before init.
    if (!m_nativeNode || dynamic_cast<engine2d::Camera*>(child))
        return Node::addChild(child, localZOrder, name);
    if (child->getParent() == m_nativeNode)
        return false;
    return m_nativeNode->addChild(child, localZOrder, name.empty() ? child->getName() : name);
}

bool QuorvellaScene::addChild(engine2d::Node* child)
{
    if (m_nativeNode && !dynamic_cast<engine2d::Camera*>(child))
        CGLog(CGLOG_CRITICAL,
              "Attempt to addChild to main view avoiding the AddChildLayer() function - this may cause visual "
              "corruption.");
    return Node::addChild(child);
}

void QuorvellaScene::removeChild(engine2d::Node* child, bool cleanup)
{
    if (m_nativeNode && child != m_nativeNode && !dynamic_cast<engine2d::Camera*>(child))
        m_nativeNode->removeChild(child, cleanup);
    else
        Node::removeChild(child, cleanup);
}

void QuorvellaScene::draw(engine2d::Renderer* renderer, const engine2d::Mat4& transform, uint32_t flags)
{
    Node::draw(renderer, transform, flags);
    QueueSceneOperation("QuorvellaScene::draw", [] {
        if (QuorvellaScene* scene = GetInstance())
            scene->PerFrameUpdate();
    });
}

void QuorvellaScene::returnPressed(engine2d::ui::EditBox*) {}

void QuorvellaScene::ReplaceSession(std::unique_ptr<SceneSession> session)
{
    std::unique_ptr<SceneSession> old;
    {
        CWriteLock lock(m_nativeLock);
        old = std::move(m_nativeAC);
        m_nativeAC = std::move(session);
        if (old)
            old->Shutdown();
    }
}

bool QuorvellaScene::HasSession()
{
    CReadLock lock(m_nativeLock);
    return m_nativeAC != nullptr;
}

void QuorvellaScene::onBeforeFrame()
{
    GetShellServices().epicTick();
    Director* director = Director::getInstance();
    if (!HasSession()) {
        if (director)
            director->runAllOperations();
        return;
    }
    PacingHooks hooks;
    hooks.now = [this] { return Now32(); };
    hooks.refreshRate = [this, director] {
        if (m_refreshRate)
            return m_refreshRate();
        engine2d::GLView* view = director ? director->getOpenGLView() : nullptr;
        return view ? view->getRefreshRate() : kDefaultRefreshRate;
    };
    hooks.sessionSyncDelay = [this](uint32_t* delay) {
        CReadLock lock(m_nativeLock);
        if (!m_nativeAC)
            return false;
        *delay = m_nativeAC->ReviewSyncTimings();
        return true;
    };
    hooks.runNextOperation = [director] { return director && director->runNextOperation(); };
    hooks.waitForWake = [this](uint32_t ms) {
        if (m_pacingWait)
            m_pacingWait(ms);
        else
            m_wakeEvent.Wait(ms);
    };
    hooks.newPictureWaiting = [this] { return m_lastFrameNumber != m_lastReportedFrameNumber; };
    PaceFrame(m_redrawStrategy, m_clientState, hooks);

    if (m_redrawStrategy != kRedrawByVBlank && GetInstance())
        UpdateVideoTexture();
    CReadLock lock(m_nativeLock);
    if (m_nativeAC)
        LayoutGameView();
}

void QuorvellaScene::onFrameStart() { m_frameStartTime = Now32(); }

void QuorvellaScene::onBeforeSwapBuffers() { m_beforeSwapTime = Now32(); }

void QuorvellaScene::onAfterSwapBuffers()
{
    CReadLock lock(m_nativeLock);
    if (!m_nativeAC)
        return;
    if (m_lastFrameNumber != m_lastReportedFrameNumber) {
        m_lastReportedFrameNumber = m_lastFrameNumber;
        m_nativeAC->ReportFrameStage(m_lastReportedFrameNumber, kStageDrawBegin, m_frameStartTime);
        m_nativeAC->ReportFrameStage(m_lastReportedFrameNumber, kStagePreSwap, m_beforeSwapTime);
    }
    if (m_nativeAC->ReportFrameStage(m_lastReportedFrameNumber, kStageSwap, Now32()))
        UpdateLagBarTexture();
}

void QuorvellaScene::enteredBackground()
{
    CGLog(CGLOG_IMPORTANT, "Application entered background");
    if (m_clientState >= 3 && m_clientState <= 6)
        pauseGame();
    else if (m_clientState == 8)
        endGame();
    showWebView();
}

void QuorvellaScene::showWebView()
{
    QueueSceneOperation("QuorvellaScene::showWebView", [] {
        QuorvellaScene* scene = GetInstance();
        if (!scene)
            return;
        if (scene->m_webviewState == 1) {
            CGLog(CGLOG_WARNING, "Show web view: Request to show a web view we're already showing. Ignored.");
            return;
        }
        scene->m_webviewState = 1;
        ShellServices& services = GetShellServices();
        if (!scene->m_frontEndLoaded) {
            CGLog(CGLOG_IMPORTANT, "Showing web view : '%s'", WideToUTF8(kFrontEndRoot).c_str());
            scene->m_frontEndLoaded = true;
            services.loadURL(kFrontEndRoot);
        }
        services.show();
        if (Director* director = Director::getInstance())
            director->setDrawCountdown(-1);
        if (auto* app = engine2d::Application::getInstance())
            app->useFullBrowserPump();
        scene->SendMessageToWebView(u"{\"type\": \"webviewShown\"}");
    });
}

void QuorvellaScene::NavigationComplete(const std::u16string& url)
{
    CGLog(CGLOG_IMPORTANT, "Navigation complete for webview %s", WideToUTF8(url).c_str());
}

void QuorvellaScene::NavigationFailed(const std::u16string& url, int code, const std::u16string& message)
{
    CGLog(CGLOG_ERROR, "Navigation Failed: %03d '%s' / '%s'", code, WideToUTF8(message).c_str(),
          WideToUTF8(url).c_str());
}

void QuorvellaScene::OnGamepadButton(GamepadIndex, uint32_t button, bool pressed)
{
    if (!pressed || button != kQuitButton)
        return;
    if (m_webviewState == 2) {
        BackAction();
        return;
    }
    // Already on the main thread: the notification callback queued this call.
    if (!m_quitRequested && m_clientState != 7) {
        m_quitRequested = true;
        SendMessageToWebView(u"{\"type\": \"requestQuit\"}");
    }
}

void QuorvellaScene::SendMessageToWebView(const std::u16string& message) { GetShellServices().messageToWebView(message); }

void QuorvellaScene::LogClientInformation()
{
    if (m_version.empty())
        m_version = u"2.1.2986.0";
    CGLog(CGLOG_V_IMPORTANT, "Quorvella client %s", WideToUTF8(m_version).c_str());
    LogNativeUIParameters(CGLOG_V_IMPORTANT);
}
