#include "app/QuorvellaScene.h"
#include "app/touch/TouchControls.h"

#include <algorithm>
#include <ctime>
#include <set>
#include <mutex>
#include <new>

#include "app/BrowserFailureMessage.h"
#include "app/NativeUI.h"
#include "app/CommandDispatcher.h"
#include "app/FrontEndMessages.h"
#include "app/SceneInput.h"
#include "app/ShellServices.h"
#include "core/net/Diagnostics.h"
#include "core/text/CommandRedaction.h"
#include "core/text/Hashes.h"
#include "core/text/PlatformCache.h"
#include "core/log/CGLog.h"
#include "core/net/CGLogEventHubDestination.h"
#include "core/text/LocalSettings.h"
#include "core/net/NetworkAPI.h"
#include "core/text/StringUtils.h"
#include "core/text/UrlText.h"
#include "core/os/osa_time.h"
#include "core/text/InputForm.h"
#include "input/CACInputTarget.h"
#include "session/facade/NativeAC.h"
#include "engine/base/Scheduler.h"
#include "engine/platform/FileUtils.h"
#include "engine/platform/LocalSettingsEngineBackend.h"
#include "engine/scene/Camera.h"
#include "engine/scene/Director.h"
#include "engine/scene/EventDispatcher.h"
#include "engine/scene/EventListener.h"
#include "engine/scene/GLView.h"
#include "engine/window/Application.h"
#include "platform/browser/BrowserBackend.h"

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

engine2d::LocalSettingsEngineBackend& EngineSettingsBackend()
{
    static engine2d::LocalSettingsEngineBackend engineBackend;
    return engineBackend;
}

LocalSettingsBackend& SettingsBackend()
{
    return g_settingsBackend ? *g_settingsBackend : EngineSettingsBackend();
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
// The offline page, under the folder the packaged client kept it in.
const std::u16string kOfflinePage = UTF8ToWide(LocalPageAddress("Assets/Resources/nointernet.html"));

std::mutex g_frontEndRootMutex;
RootAddress g_frontEndRoot = ParseRootAddress("https://play.quorvella.com");
std::mutex g_connectivityMutex;
QuorvellaScene::ConnectivityTests g_connectivity;

}  // namespace

void QueueSceneOperation(const std::string& name, std::function<void()> function)
{
    Director* director = Director::getInstance();
    if (director && director->getScheduler())
        director->getScheduler()->queueNamedOperation(name, std::move(function));
}

bool QueueOutsideSceneOperation(const std::string& name, std::function<void()> function)
{
    Director* director = Director::getInstance();
    return director && director->getScheduler() &&
           director->getScheduler()->queueOutsideOperation(name, std::move(function));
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
    // The on-screen keyboard, once per scene.
    GetGameViewOverlays().SceneMade(*this);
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
    // Before the page can name an endpoint.
    SetServiceDomains(ServiceDomainsFromSetting(m_localSettings->GetString(kServiceDomainsKey, 0)));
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
        m_keyboardListener->onKeyPressed = [this](engine2d::EventKeyboard::KeyCode key, engine2d::Event* event) {
            onKeyPressed(key, event);
        };
        m_keyboardListener->onKeyReleased = [this](engine2d::EventKeyboard::KeyCode key, engine2d::Event* event) {
            onKeyReleased(key, event);
        };
        m_eventDispatcher->addListenerForNode(m_keyboardListener, this);
        CGLog(CGLOG_IMPORTANT, "Keyboard input setup");
        if (!m_focusListener)
            m_focusListener = m_eventDispatcher->addCustomListener("glview_window_focused",
                                                                   [this](engine2d::EventCustom*) { onWindowFocused(); });
    }
    Step("listeners");

    m_platformController.SetListener(&m_gamepadNotifications);
    m_platformController.AddSource(m_sdlController.get());
    m_gamepadNotifications.SetUiKeyCallback([](const std::wstring& key) {
        // The pads' key names are ASCII.
        std::u16string name(key.begin(), key.end());
        QueueSceneOperation("QuorvellaScene::OnGamepadUIKey", [name] {
            if (QuorvellaScene* scene = QuorvellaScene::GetInstance())
                scene->ForwardGamepadUIKey(name);
        });
    });
    // Heard on the controller pump's thread: the scene acts on the main thread.
    m_gamepadNotifications.SetButtonCallback([](GamepadIndex id, uint32_t button, bool pressed) {
        QueueSceneOperation("QuorvellaScene::OnGamepadButton", [id, button, pressed] {
            if (QuorvellaScene* scene = QuorvellaScene::GetInstance())
                scene->OnGamepadButton(id, button, pressed);
        });
    });
    m_controllerPump.Start();
    // The keyboard state's back callback of every session's input thread.
    QuorvellaConnection::CACInputTarget::SetSceneBackAction(&SceneBackAction);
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
    InstallGameViewCommands();
    return true;
}

QuorvellaScene::~QuorvellaScene()
{
    // A running game ends; with none, endGame would only log that there is none.
    bool running = false;
    {
        CReadLock lock(m_nativeLock);
        running = m_nativeAC != nullptr;
    }
    if (running)
        endGame();
    Step("end game");
    // Before the event-hub destination goes: the summary is a log line.
    m_sessionRequestStats.SendSummary();
    Step("request summary sent");
    ReleaseInputListeners();
    m_browserFailureMessage.reset();
    // The overlays hold this scene's nodes: they go with it.
    GetGameViewOverlays().SceneGone(*this);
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
    QuorvellaConnection::CACInputTarget::SetSceneBackAction(nullptr);
    m_platformController.RemoveSource(m_sdlController.get());
    m_platformController.RemoveSource(&m_injectedController);
    m_platformController.SetListener(nullptr);
    Step("controllers removed");
    StopMetricsThread();
    StopHomepageReport();
    Step("metrics thread stopped");
    {
        CWriteLock lock(m_nativeLock);
        if (m_nativeAC) {
            m_nativeAC->Shutdown();
            Step("session shut down");
        }
    }
    // Epic's shut-down waits on its own threads, which may call back into the
    // scene: never under the scene's write lock.
    GetShellServices().epicShutdown();
    Step("epic shut down");
    // What a queued operation would have deleted (the frame loop has ended
    // by now, so none would run): the session and the settings store, once
    // nothing else can reach them.
    {
        CWriteLock lock(m_nativeLock);
        m_nativeAC.reset();
    }
    m_localSettings.reset();
    // The settings written last are saved here, before the engine's store goes.
    if (!g_settingsBackend)
        EngineSettingsBackend().Stop();
    ReleaseGameViewResources();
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
    CGLogSetThreadName("MetricsThread");
    CGLog(CGLOG_IMPORTANT, "Starting Log Thread");
    // The services are installed before the scene is made and stay while
    // it lives: copied once, not read across threads every pass.
    const std::function<void(QuorvellaScene&)> pass = GetShellServices().metricsPass;
    const std::function<uint32_t(QuorvellaScene&)> wait = GetShellServices().metricsWait;
    while (!scene->m_metricsStop.load()) {
        if (pass)
            pass(*scene);
        ThreadFreezePoint();
        const uint32_t ms = wait ? wait(*scene) : scene->m_metricsPeriod.load();
        if (ms > 0)
            scene->m_metricsWakeEvent.Wait(ms);
    }
    CGLog(CGLOG_IMPORTANT, "Ending Log Thread");
    return nullptr;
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

void QuorvellaScene::returnPressed(engine2d::ui::EditBox* box) { OnEditBoxReturn(box); }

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
    const bool session = HasSession();
    m_startStallWatch.Check(session || m_clientState != 0);
    m_controllerPump.SetSessionRunning(session);
    if (!session) {
        if (director)
            director->runFrameOperations();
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

// Frame-stage times are read on the session's clock, not on the scene's
// (the wall clock): the session subtracts them from its own stages.
uint32_t QuorvellaScene::StageNow()
{
    CReadLock lock(m_nativeLock);
    return m_nativeAC ? m_nativeAC->StageClockMs() : 0;
}

void QuorvellaScene::onFrameStart() { m_frameStartTime = StageNow(); }

void QuorvellaScene::onBeforeSwapBuffers() { m_beforeSwapTime = StageNow(); }

void QuorvellaScene::onAfterSwapBuffers()
{
    CReadLock lock(m_nativeLock);
    if (!m_nativeAC)
        return;
    if (m_lastFrameNumber != m_lastReportedFrameNumber) {
        m_lastReportedFrameNumber = m_lastFrameNumber;
        // A picture that arrived during the pass is drawn from the moment it
        // went into the texture, not from the pass's start, which can be
        // before its first packet came.
        const auto notBeforeTexture = [this](uint32_t t) {
            return static_cast<int32_t>(t - m_textureSetTime) < 0 ? m_textureSetTime : t;
        };
        m_nativeAC->ReportFrameStage(m_lastReportedFrameNumber, kStageDrawBegin, notBeforeTexture(m_frameStartTime));
        m_nativeAC->ReportFrameStage(m_lastReportedFrameNumber, kStagePreSwap, notBeforeTexture(m_beforeSwapTime));
    }
    if (m_nativeAC->ReportFrameStage(m_lastReportedFrameNumber, kStageSwap, m_nativeAC->StageClockMs()))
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

RootAddress QuorvellaScene::GetFrontEndRoot()
{
    std::lock_guard<std::mutex> guard(g_frontEndRootMutex);
    return g_frontEndRoot;
}

void QuorvellaScene::SetFrontEndRoot(RootAddress root)
{
    std::lock_guard<std::mutex> guard(g_frontEndRootMutex);
    g_frontEndRoot = std::move(root);
}

bool QuorvellaScene::IsOfflinePage(const std::u16string& url)
{
    static const std::u16string kEnd = u"nointernet.html";
    return url.size() >= kEnd.size() && url.compare(url.size() - kEnd.size(), kEnd.size(), kEnd) == 0;
}

void QuorvellaScene::SetConnectivityTests(ConnectivityTests tests)
{
    std::lock_guard<std::mutex> guard(g_connectivityMutex);
    g_connectivity = std::move(tests);
}

void QuorvellaScene::showWebView()
{
    const uint32_t requestedAt = Now32();
    SendControllerAssignment();
    m_platformController.LogControllers();
    m_webViewShowQueued = true;
    QueueSceneOperation("QuorvellaScene::showWebView", [requestedAt] {
        if (QuorvellaScene* scene = GetInstance()) {
            scene->m_webViewShowQueued = false;
            scene->ShowWebViewNow(requestedAt);
        } else if (Director* director = Director::getInstance(); director && director->getOpenGLView())
            director->getOpenGLView()->setCursorMode(1);
    });
}

void QuorvellaScene::ShowWebViewNow(uint32_t requestedAt)
{
    Director* director = Director::getInstance();
    if (director && director->getOpenGLView())
        director->getOpenGLView()->setCursorMode(1);
    if (m_webviewState == 1) {
        CGLog(CGLOG_WARNING, "Show web view: Request to show a web view we're already showing. Ignored.");
        return;
    }
    {
        CReadLock lock(m_nativeLock);
        if (m_nativeAC)
            m_nativeAC->Mute();
    }
    m_webviewState = 1;
    ShellServices& services = GetShellServices();
    if (!m_frontEndLoaded) {
        m_frontEndLoaded = true;
        LoadFrontEndRoot("Showing web view");
    }
    services.show();
    if (director)
        director->setDrawCountdown(-1);
    if (TouchControls* controls = TouchControls::Active())
        controls->HideButtonsForWebView();
    if (auto* app = engine2d::Application::getInstance())
        app->useFullBrowserPump();
    SendMessageToWebView(u"{\"type\": \"webviewShown\"}");
    CGLog(CGLOG_V_IMPORTANT, "Show webview duration: %dms", static_cast<int>(Now32() - requestedAt));
}

void QuorvellaScene::hideWebview()
{
    m_webViewShowQueued = false;  // this hide comes after any show queued
    QueueSceneOperation("QuorvellaScene::hideWebview", [] {
        QuorvellaScene* scene = GetInstance();
        if (!scene)
            return;
        scene->HideWebviewNow();
        scene->m_webviewState = 2;
    });
}

void QuorvellaScene::HideWebviewNow()
{
    Director* director = Director::getInstance();
    auto* app = engine2d::Application::getInstance();
    if (m_challengeStyle == 3) {
        // A test session keeps the page on screen.
        if (app)
            app->useFastBrowserPump();
        if (director)
            director->setDrawCountdown(-1);
        return;
    }
    if (m_webviewState != 1) {
        CGLog(CGLOG_WARNING, "Hide webview: Requested, but we're not showing the webview. (%d)", m_webviewState);
        return;
    }
    m_webviewState = 2;
    if (app)
        app->useSlowBrowserPump();
    GetShellServices().hide();
    {
        CReadLock lock(m_nativeLock);
        if (m_nativeAC)
            m_nativeAC->Unmute();
        if (director)
            director->setDrawCountdown(-1);
        if (m_gamepadOwner == 2)
            CGLog(CGLOG_WARNING, "Attempt to grab gamepad: native already has gamepad.");
        else
            m_gamepadOwner = 2;
    }
    LogClientInformation();
    SendMessageToWebView(u"{\"type\": \"webviewHidden\"}");
}

void QuorvellaScene::DocumentCommitted(const std::u16string& url)
{
    // At its commit, not its load's end: by then its first script has run,
    // and a command it sent (initFrontEnd) would have been refused.
    ResumeCommandsFor(url);
}

void QuorvellaScene::ResumeCommandsFor(const std::u16string& url)
{
    // The front end loaded again (the player retried from the offline page
    // or the client's own message): its commands count again. The browser
    // reports the address in its own form (host in lower case, no default
    // port), whatever the root's; a local front end may have moved to
    // another of its pages before the failure, so any page of its folder is
    // its own. The offline page is never the front end's.
    if (m_commandsSuspended && !IsOfflinePage(url) && GetFrontEndRoot().Holds(std::u16string_view(url))) {
        CGLog(CGLOG_IMPORTANT, "NativeUI Messages resumed.");
        m_commandsSuspended = false;
    }
}

void QuorvellaScene::NavigationComplete(const std::u16string& url)
{
    CGLog(CGLOG_IMPORTANT, "Navigation complete for webview %s", URLForLog(WideToUTF8(url)).c_str());
    // The browser shows a page again (one that was only slow): it speaks for
    // itself, and the client's own message goes.
    if (m_browserFailureMessage && m_browserFailureMessage->Shown()) {
        CGLog(CGLOG_IMPORTANT, "Browser shows a page again: the client's own message is taken off");
        m_browserFailureMessage->Hide();
    }
    if (IsOfflinePage(url)) {
        // The page shows the address on screen, where a screenshot shares it:
        // a local page by its path as a person reads it, any other in the
        // log's form.
        const std::string address = OfflinePageAddress(WideToUTF8(m_lastNavigationFailUrl));
        SendMessageToWebView(
            BuildLastNavigationFail(m_lastNavigationFailCode, m_lastNavigationFailMessage, UTF8ToWide(address)));
        RunHomepageReport();
        return;
    }
    // Its commit resumed them already where the browser reports commits.
    ResumeCommandsFor(url);
}

void QuorvellaScene::NavigationFailed(const std::u16string& url, int code, const std::u16string& message)
{
    // The browser ended while the offline page was shown: the page goes
    // with it, and the new browser has only its start address. The offline
    // page comes back naming the true cause, the browser's end, for the
    // address the user was trying to reach.
    const bool browserStopped = message == kBrowserStoppedFailure;
    if (IsOfflinePage(url) && !browserStopped) {
        CGLog(CGLOG_CRITICAL, "Can't even load the failure URL. Wrong working directory? Should be set to $(TargetDir)");
        // No page of the browser's can say it: the client's own words do.
        BrowserFailureMessage::Words words;
        words.title = "The browser cannot show a page";
        words.whatHappened = "The browser could not show even the client's own page about the problem (" +
                             WideToUTF8(message) + ", " + std::to_string(code) +
                             "), so nothing can be shown here. The machine may be too busy, or the browser may have "
                             "stopped answering.";
        words.code = BrowserFailureMessage::kNoPageCode;
        ShowBrowserMessage(std::move(words));
        return;
    }
    if (!IsOfflinePage(url) || m_lastNavigationFailUrl.empty())
        m_lastNavigationFailUrl = IsOfflinePage(url) ? UTF8ToWide(GetFrontEndRoot().text) : url;
    m_lastNavigationFailMessage = message;
    m_lastNavigationFailCode = code;
    CGLog(CGLOG_ERROR, "Navigation Failed: %03d '%s' / '%s'", code, WideToUTF8(message).c_str(),
          URLForLog(WideToUTF8(url)).c_str());
    QueueSceneOperation("QuorvellaScene::NavigationFailed", [] {
        QuorvellaScene* scene = GetInstance();
        if (!scene)
            return;
        CGLog(CGLOG_IMPORTANT, "NativeUI Messages suspended.");
        scene->m_commandsSuspended = true;
        GetShellServices().loadURL(kOfflinePage);
    });
}

void QuorvellaScene::BrowserGaveUp(int endsInARow)
{
    BrowserFailureMessage::Words words;
    words.title = "The browser could not start";
    words.whatHappened = "The browser that shows the game library stopped " + std::to_string(endsInARow) +
                         " times in a row before it could show a page, so nothing can be shown here. A library it "
                         "needs may be missing, or its sandbox or graphics could not start.";
    words.code = BrowserFailureMessage::kCannotStartCode;
    ShowBrowserMessage(std::move(words));
}

void QuorvellaScene::BrowserNotAnswering()
{
    BrowserFailureMessage::Words words;
    words.title = "The browser stopped answering";
    words.whatHappened = "The browser that shows the game library stopped answering while it loaded a page, so "
                         "nothing can be shown here, not even the client's page about the problem. The machine may "
                         "be too busy, or the browser may be stuck.";
    words.code = BrowserFailureMessage::kNotAnsweringCode;
    ShowBrowserMessage(std::move(words));
}

void QuorvellaScene::BrowserNotStarted(bool startGivenUp)
{
    BrowserFailureMessage::Words words;
    if (startGivenUp) {
        words.title = "The browser did not start in time";
        words.whatHappened = "The browser that shows the game library did not finish starting in the time the "
                             "client gives it, so nothing can be shown here yet. The machine may be very busy; the "
                             "browser may still be starting.";
        words.code = BrowserFailureMessage::kNotStartedInTimeCode;
    } else {
        words.title = "The browser could not start";
        words.whatHappened = "The browser that shows the game library could not be started, so nothing can be "
                             "shown here. A program or library it needs may be missing.";
        words.code = BrowserFailureMessage::kCannotStartCode;
    }
    ShowBrowserMessage(std::move(words));
}

void QuorvellaScene::ShowBrowserMessage(BrowserFailureMessage::Words words)
{
    // The line the event hub hears, with the code the message shows.
    CGLog(CGLOG_CRITICAL, "Browser cannot show any page: Code: '%s' (%s); showing the client's own message with "
          "Try again and Quit", words.code.c_str(), words.whatHappened.c_str());
    // Drawn from the scene's own turn: the report comes from inside the
    // browser's pump, which input handlers and draws call too.
    QueueSceneOperation("QuorvellaScene::ShowBrowserMessage", [words = std::move(words)] {
        QuorvellaScene* scene = GetInstance();
        if (!scene)
            return;
        CGLog(CGLOG_IMPORTANT, "NativeUI Messages suspended.");
        scene->m_commandsSuspended = true;
        if (!scene->m_browserFailureMessage) {
            BrowserFailureMessage::Actions actions;
            actions.tryAgain = [] {
                if (QuorvellaScene* s = GetInstance())
                    s->RestartBrowser();
            };
            actions.quit = [] {
                if (Director* director = Director::getInstance())
                    director->end();
            };
            scene->m_browserFailureMessage = std::make_unique<BrowserFailureMessage>(std::move(actions));
        }
        scene->m_browserFailureMessage->Show(words);
    });
}

void QuorvellaScene::RestartBrowser()
{
    if (m_browserFailureMessage)
        m_browserFailureMessage->Hide();
    const std::string root = GetFrontEndRoot().text;
    // The front end's commands are taken again once its root has loaded
    // (NavigationComplete); a failure of its own shows the offline page.
    CGLog(CGLOG_IMPORTANT, "Try again: starting the browser anew on '%s'", URLForLog(root).c_str());
    GetShellServices().restartWebView(UTF8ToWide(root));
}

void QuorvellaScene::LoadFrontEndRoot(const char* why)
{
    const std::string root = GetFrontEndRoot().text;
    CGLog(CGLOG_IMPORTANT, "%s : '%s'", why, URLForLog(root).c_str());
    GetShellServices().loadURL(UTF8ToWide(root));
}

void QuorvellaScene::RetryFrontEnd()
{
    if (!m_commandsSuspended) {
        CGLog(CGLOG_WARNING, "Try again: the front end is showing; nothing to load again");
        return;
    }
    LoadFrontEndRoot("Try again: loading the front end");
}

void QuorvellaScene::RunHomepageReport()
{
    std::u16string address = m_lastNavigationFailUrl;
    if (address.empty() || address.find(u".invalid") != std::u16string::npos) {
        address = UTF8ToWide(GetFrontEndRoot().text);
        CGLog(CGLOG_IMPORTANT, "Using live website (%s) for homepage report", URLForLog(WideToUTF8(address)).c_str());
    }
    // A local page is a file beside the client: no network check could say
    // why it failed (its host is empty, the HTTP library cannot fetch it),
    // and the offline page says so itself.
    if (IsLocalAddress(address)) {
        CGLog(CGLOG_IMPORTANT, "Homepage report: %s is a local page; no network checks",
              URLForLog(WideToUTF8(address)).c_str());
        return;
    }
    // The checks go to the page's own host, over https: the HTTP library
    // refuses plain http.
    if (HasScheme(address, "http"))
        address = u"https" + address.substr(4);
    ConnectivityTests tests;
    {
        std::lock_guard<std::mutex> guard(g_connectivityMutex);
        tests = g_connectivity;
    }
    if (!tests.internet)
        tests.internet = [] { return TestInternetExists(); };
    if (!tests.dns)
        tests.dns = [](const std::u16string& host) { return TestDNSResolution(host); };
    if (!tests.connection)
        tests.connection = [](const std::u16string& url) { return TestConnection(url); };
    // The tests take seconds each (offline, a report takes over 25 s): they
    // run beside the main thread, which never waits for them, and the report
    // comes back to it as a queued operation. A retry while one runs adds none.
    if (m_homepageReportRunning.load()) {
        CGLog(CGLOG_WARNING, "Homepage report: one is still running, so this retry sends none of its own");
        return;
    }
    JoinHomepageReport();   // the last one has ended: this only reaps its thread
    m_homepageReportRunning.store(true);
    m_homepageThread = std::thread([this, tests, address] {
        CGLogSetThreadName("HomepageReport");
        // The scene's end skips the tests still to come.
        bool internet = false, dns = false, contact = false, complete = false;
        if (!m_homepageReportStop.load()) {
            internet = tests.internet();
            if (!m_homepageReportStop.load()) {
                // The host itself: a known domain above it could resolve
                // while the host does not.
                dns = tests.dns(address);
                if (!m_homepageReportStop.load()) {
                    contact = tests.connection(address);
                    complete = true;
                }
            }
        }
        if (complete) {
            QueueSceneOperation("QuorvellaScene::HomepageReport", [internet, dns, contact] {
                if (QuorvellaScene* scene = GetInstance())
                    scene->SendMessageToWebView(BuildHomepageReport(internet, dns, contact));
            });
        }
        m_homepageReportRunning.store(false);
    });
}

void QuorvellaScene::JoinHomepageReport()
{
    if (m_homepageThread.joinable())
        m_homepageThread.join();
}

void QuorvellaScene::StopHomepageReport()
{
    m_homepageReportStop.store(true);
    JoinHomepageReport();
}

void QuorvellaScene::DeeplinkNavigation(const char* link)
{
    if (!frontEndStarted.load()) {
        CGLog(CGLOG_IMPORTANT, "Cannot navigate: Quorvella front end not even started yet");
        return;
    }
    if (m_webviewState != 1) {
        CGLog(CGLOG_IMPORTANT, "Cannot navigate: View is not in front end (%d)", m_webviewState);
        return;
    }
    if (HasSession()) {
        CGLog(CGLOG_IMPORTANT, "Cannot navigate: A native session exists");
        return;
    }
    if (!link) {
        CGLog(CGLOG_ERROR, "DeeplinkNavigation message requested, but no destination provided");
        return;
    }
    // The sign-in code of a command line never goes to a page, nor counts
    // among the values kept masked for what the page was handed.
    const std::string handed = StripAuthPassword(link);
    PlatformCache::GetInstance().StartupTextHandedToPage(handed);
    SendMessageToWebView(BuildDeeplinkNavigation(UTF8ToWide(handed)));
}

void QuorvellaScene::DeeplinkNavigationFromCommandLine()
{
    const std::string params = PlatformCache::GetInstance().GetStartupParams();
    DeeplinkNavigation(params.c_str());
}

void QuorvellaScene::SendInitMessage()
{
    PlatformCache& cache = PlatformCache::GetInstance();
    if (m_version.empty())
        m_version = u"2.1.2986.0";
    InitMessageValues v;
    v.os = UTF8ToWide(cache.GetDeviceOS());
    v.platform = UTF8ToWide(cache.GetAppPlatform());
    v.deviceId = UTF8ToWide(m_deviceId.ToString());
    v.clientRunId = UTF8ToWide(m_clientRunId.ToString());
    v.version = m_version;
    v.store = GetShellServices().storeName();
    v.model = UTF8ToWide(cache.GetDeviceModel());
    v.webview = UTF8ToWide(cache.GetWebviewType());
    v.abi = UTF8ToWide(cache.GetDeviceABI());
    v.hardwareId = UTF8ToWide(cache.GetHardwareID());
    v.viewMode = m_localSettings ? UTF8ToWide(m_localSettings->GetString("viewMode", 0)) : std::u16string();
    const std::string startup = cache.GetStartupParams();
    cache.StartupTextHandedToPage(startup);
    v.startup = UTF8ToWide(startup);
    SendMessageToWebView(BuildInitMessage(v));
    m_startStallWatch.InitSent();
    SendNotifiableControllers();
}

void QuorvellaScene::SendNotifiableControllers()
{
    const std::set<int> ids = m_platformController.GetControllerIds();
    const bool stick = ids.count(0) != 0;
    PlatformCache::GetInstance().SetNeoLegendsStick(stick);
    SendMessageToWebView(BuildNotifiableControllers(stick));
}

void QuorvellaScene::SendControllerAssignment()
{
    std::vector<std::vector<std::u16string>> players;
    {
        CReadLock lock(m_nativeLock);
        QuorvellaConnection::NativeAC* native = m_nativeAC ? m_nativeAC->Native() : nullptr;
        const int count = native ? native->GetLocalPlayerCount() : 0;
        for (int n = 0; n < count; ++n) {
            std::vector<std::u16string> entries;
            if (n == 0) {
                for (int form : {1, 2, 4, 5, 6})
                    if (m_inputFormTimes.count(form))
                        entries.push_back(UTF8ToWide(InputFormName(form)));
            }
            const auto list = native->GetPlayerGamepads(n);
            std::vector<int> pads(list.begin(), list.end());
            std::sort(pads.begin(), pads.end());
            for (int id : pads)
                if (!m_platformController.GetControllerReading(GamepadIndex(id)).IsZero())
                    entries.push_back(u"INPUT_FORM_GAMEPAD_" + UTF8ToWide(std::to_string(id)));
            players.push_back(std::move(entries));
        }
    }
    SendMessageToWebView(BuildControllerAssignment(players));
}

void QuorvellaScene::SendControllersStatus(const std::u16string& status)
{
    SendMessageToWebView(BuildControllersStatus(status));
}

void QuorvellaScene::OnServiceMessage(const std::u16string& report)
{
    const std::string text = WideToUTF8(report);
    std::string error;
    if (IsValidJson(text, &error))
        CGLog(CGLOG_IMPORTANT, "Service Message : serviceMessage %s serviceMessage", text.c_str());
    else
        CGLog(CGLOG_ERROR, "Service Message : INVALID %s : '%s'", error.c_str(), text.c_str());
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

void QuorvellaScene::SendMessageToWebView(const std::u16string& message) { sendMessageToWebView(message); }

void QuorvellaScene::LogClientInformation()
{
    if (m_version.empty())
        m_version = u"2.1.2986.0";
    PlatformCache& cache = PlatformCache::GetInstance();
    CGLog(CGLOG_IMPORTANT, "Client OS: '%s' Platform: '%s' Version: '%s'", cache.GetDeviceOS().c_str(),
          cache.GetAppPlatform().c_str(), WideToUTF8(m_version).c_str());
    CGLog(CGLOG_IMPORTANT, "Model: '%s' Webview: '%s' ABI: '%s' Store: '%s'", cache.GetDeviceModel().c_str(),
          cache.GetWebviewType().c_str(), cache.GetDeviceABI().c_str(),
          WideToUTF8(GetShellServices().storeName()).c_str());
    // The command line may carry a sign-in code.
    CGLog(CGLOG_IMPORTANT, "Startup Parameters: '%s'", MaskStartupParamsForLog(cache.GetStartupParams()).c_str());
    LogNativeUIParameters(CGLOG_IMPORTANT);
    char text[64];
    struct tm local {}, utc {};
    GetLocalTimeNow(&local);
    GetUTCTimeNow(&utc);
    CGLog(CGLOG_IMPORTANT, "Local Time: %s", asctime_r(&local, text) ? text : "");
    CGLog(CGLOG_IMPORTANT, "UTC Time: %s", asctime_r(&utc, text) ? text : "");
    CGLog(CGLOG_IMPORTANT, "DeviceUuid: %s", m_deviceId.ToString().c_str());
    CGLog(CGLOG_IMPORTANT, "clientRunUuid: %s", m_clientRunId.ToString().c_str());
}
