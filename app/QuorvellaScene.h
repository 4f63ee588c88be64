#pragma once
// The one scene the client runs: owns the session and its "Native" lock,
// the native layer every overlay sits under, the controllers, the event-hub
// log destination, the metrics thread, the settings store and the client's
// identities, and paces the main thread against a running session.
//
// Main thread only, except: GetInstance and QueueSceneOperation from any
// thread; the metrics loop on "MetricsThread" reads the metrics settings
// under "Metrics" and the session under a read lock of "Native".
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "app/FramePacing.h"
#include "app/NativeUIRoot.h"
#include "app/SceneConfig.h"
#include "app/SessionRequestStats.h"
#include "app/SceneSession.h"
#include "core/CCritSect.h"
#include "core/CEvent.h"
#include "core/CReadWriteCritSect.h"
#include "core/CThread.h"
#include "core/Uuid.h"
#include "engine/scene/Scene.h"
#include "engine/ui/EditBoxDelegate.h"
#include "input/GamepadNotifications.h"
#include "input/ControllerPump.h"
#include "input/PlatformController.h"
#include "input/SDLController.h"
#include "input/SimpleInjectedController.h"

class CGLogEventHubDestination;
class LocalSettings;
class LocalSettingsBackend;

namespace engine2d {
class EventDispatcher;
class EventListenerCustom;
class EventListenerKeyboard;
class Renderer;
}  // namespace engine2d

// Queues a named operation on the Director's scheduler, when both exist.
void QueueSceneOperation(const std::string& name, std::function<void()> function);

class QuorvellaScene : public engine2d::Scene, public NativeUIRoot, public engine2d::ui::EditBoxDelegate {
public:
    // The singleton, made and initialised on first call; null once the scene
    // has been shut down for good, or when init fails.
    static QuorvellaScene* create();
    static QuorvellaScene* GetInstance();
    static bool IsCreated() { return GetInstance() != nullptr; }
    // Clears the singleton first (threads that still look for the scene find
    // none), then releases it; with markGone no scene is made again.
    static void ReleaseSingleton(bool markGone);

    // Where the settings store keeps its values (the engine's settings file
    // by default; tests pass their own). Set before create.
    static void SetSettingsBackend(LocalSettingsBackend* backend);
    // The SDL source the scene adds to its controllers (tests pass one over a
    // fake SDL); null makes one over the real SDL. Set before create.
    static void SetSDLFactory(std::function<std::unique_ptr<SDLController>()> factory);
    // Every step of init and destruction, by name, as it runs (diagnostics and tests).
    static std::function<void(const std::string&)>& StepObserver();

    ~QuorvellaScene() override;

    // NativeUIRoot.
    void AddChildLayer(engine2d::Node* child, int localZOrder, const std::string& name) override;
    void RemoveChildLayer(engine2d::Node* child, bool cleanup) override;
    engine2d::Size GetVisibleSize() override;

    // Node overrides: children go under the native node.
    bool addChild(engine2d::Node* child, int localZOrder, const std::string& name) override;
    bool addChild(engine2d::Node* child) override;
    void removeChild(engine2d::Node* child, bool cleanup = true) override;
    void draw(engine2d::Renderer* renderer, const engine2d::Mat4& transform, uint32_t flags) override;
    bool init() override;

    // Frame hooks.
    void onBeforeFrame() override;
    void onFrameStart() override;
    void onBeforeSwapBuffers() override;
    void onAfterSwapBuffers() override;

    // EditBoxDelegate: only Return matters to the scene.
    void returnPressed(engine2d::ui::EditBox* box) override;

    void enteredBackground();
    // Web view presentation: showing queues the show; hiding queues the hide.
    void showWebView();
    void hideWebview();
    void ShowWebViewNow(uint32_t requestedAt);
    void HideWebviewNow();
    void NavigationComplete(const std::u16string& url);
    void NavigationFailed(const std::u16string& url, int code, const std::u16string& message);
    void DeeplinkNavigation(const char* link);
    void DeeplinkNavigationFromCommandLine();
    // The front end's HTTPS root (no path or query); a process-wide setting.
    static std::u16string GetFrontEndRoot();
    static void SetFrontEndRoot(const std::u16string& root);
    static bool IsOfflinePage(const std::u16string& url);
    // The three connectivity tests of the homepage report (tests replace
    // them; null puts the network's own back).
    struct ConnectivityTests {
        std::function<bool()> internet;
        std::function<bool(const std::u16string& host)> dns;
        std::function<bool(const std::u16string& url)> connection;
    };
    static void SetConnectivityTests(ConnectivityTests tests);
    // Waits for a homepage report in progress (tests, destruction).
    void JoinHomepageReport();

    // Messages to the front end.
    void SendInitMessage();
    void SendNotifiableControllers();
    void SendControllerAssignment();
    void SendControllersStatus(const std::u16string& status);
    void OnServiceMessage(const std::u16string& report);
    void startGame();
    void endGame();
    bool CommandsSuspended() const { return m_commandsSuspended; }
    int m_challengeStyle = 0;
    std::u16string m_lastNavigationFailUrl;
    std::u16string m_lastNavigationFailMessage;
    int m_lastNavigationFailCode = 0;

    // The session (tests and the game view's creation install it); the
    // previous one is shut down and deleted under the write lock.
    void ReplaceSession(std::unique_ptr<SceneSession> session);
    bool HasSession();

    // The pacing clock and wait (tests drive both).
    void SetPacingHooks(std::function<uint32_t()> now, std::function<void(uint32_t ms)> wait,
                        std::function<float()> refreshRate);

    // State the frame hooks and the tests read.
    int m_clientState = 0;
    int m_redrawStrategy = kRedrawBySyncDelay;
    uint16_t m_lastFrameNumber = 0;
    uint16_t m_lastReportedFrameNumber = 0;
    int m_webviewState = 0;
    bool m_quitRequested = false;
    engine2d::Node* NativeNode() const { return m_nativeNode; }
    const Uuid& DeviceId() const { return m_deviceId; }
    const Uuid& ClientRunId() const { return m_clientRunId; }
    LocalSettings* Settings() const { return m_localSettings.get(); }
    PlatformController& Controllers() { return m_platformController; }
    GamepadNotifications& Notifications() { return m_gamepadNotifications; }
    CThread& MetricsThread() { return m_metricsThread; }
    void StopMetricsThread();

protected:
    QuorvellaScene();

private:
    static void* MetricsEntry(void* scene);
    void Step(const char* name);
    void OnGamepadButton(GamepadIndex id, uint32_t button, bool pressed);
    void SendMessageToWebView(const std::u16string& message);
    void LogClientInformation();
    // Filled in by the game view's layers; nothing to do without them.
    void UpdateVideoTexture() {}
    void LayoutGameView() {}
    void PerFrameUpdate() {}
    void UpdateLagBarTexture() {}
    void BackAction() {}
    void pauseGame() {}
    void RunHomepageReport();
    uint32_t Now32();

    CReadWriteCritSect m_nativeLock{"Native"};
    GamepadNotifications m_gamepadNotifications;
    engine2d::Node* m_nativeNode = nullptr;  // retained
    int m_gamepadOwner = 0;
    std::unique_ptr<SceneSession> m_nativeAC;
    uint32_t m_frameStartTime = 0;
    uint32_t m_beforeSwapTime = 0;
    CThread m_metricsThread;
    CEvent m_metricsWakeEvent;
    std::atomic<bool> m_metricsStop{false};
    uint32_t m_metricsPeriod = 10000;
    CCritSect m_metricsLock{"Metrics"};
    int m_metricsFormat = 1;
    CEvent m_wakeEvent;
    engine2d::EventDispatcher* m_eventDispatcher = nullptr;
    engine2d::EventListenerKeyboard* m_keyboardListener = nullptr;
    engine2d::EventListenerCustom* m_focusListener = nullptr;
    PlatformController m_platformController;
    std::unique_ptr<SDLController> m_sdlController;
    SimpleInjectedController m_injectedController;
    // The only thread that updates the controllers; declared after them, so
    // it goes first.
    ControllerPump m_controllerPump{m_platformController};
    bool m_commandsSuspended = false;
    std::u16string m_version;
    std::unique_ptr<LocalSettings> m_localSettings;
    Uuid m_deviceId;
    Uuid m_clientRunId;
    std::unique_ptr<CGLogEventHubDestination> m_eventHubDestination;
    CCritSect m_bandwidthLock{"BandwidthMeter"};
    std::map<int, uint32_t> m_inputFormTimes;   // input forms used, by the scene input
    bool m_frontEndLoaded = false;   // one scene per run: the front end loads once
    std::thread m_homepageThread;

    std::function<uint32_t()> m_pacingNow;
    std::function<void(uint32_t)> m_pacingWait;
    std::function<float()> m_refreshRate;

    // The front end's configuration, the diagnostics endpoint and the
    // bandwidth test live in SceneConfig, which reaches the locks above.
    friend class SceneConfig;
public:
    SceneConfig& Config() { return *m_config; }
    SessionRequestStats m_sessionRequestStats;
private:
    // Last: destroyed first, while the locks it uses still exist.
    std::unique_ptr<SceneConfig> m_config = std::make_unique<SceneConfig>(*this);
};
