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
#include <vector>

#include "app/BrowserFailureMessage.h"
#include "app/FramePacing.h"
#include "app/NativeUIRoot.h"
#include "app/SceneConfig.h"
#include "app/SessionRequestStats.h"
#include "app/SceneSession.h"
#include "app/StartStallWatch.h"
#include "core/sync/CCritSect.h"
#include "core/os/CEvent.h"
#include "core/os/CReadWriteCritSect.h"
#include "core/sync/CThread.h"
#include "core/text/PageValue.h"
#include "core/text/UrlText.h"
#include "core/text/Uuid.h"
#include "engine/scene/Event.h"
#include "engine/scene/Scene.h"
#include "engine/ui/EditBoxDelegate.h"
#include "input/GamepadNotifications.h"
#include "input/ControllerPump.h"
#include "input/PlatformController.h"
#include "input/SDLController.h"
#include "input/SimpleInjectedController.h"
#include "session/facade/TestInputSequence.h"

class CCGDataDisplay;
class CGLogEventHubDestination;
struct FireButtonIndex;
enum BUTTON_EVENT : int;
class LocalSettings;
class LocalSettingsBackend;

namespace engine2d {
namespace ui {
class EditBox;
class Text;
}  // namespace ui
class EventDispatcher;
class EventListenerCustom;
class EventListenerKeyboard;
class EventListenerMouse;
class EventListenerTouchOneByOne;
class GLProgram;
class Label;
class Renderer;
class Sprite;
class Texture2D;
class Touch;
}  // namespace engine2d

// Queues a named operation on the Director's scheduler, when both exist.
void QueueSceneOperation(const std::string& name, std::function<void()> function);
// The same for work that the page or a server causes: past the scheduler's
// bound on such work waiting it is dropped and counted (false).
bool QueueOutsideSceneOperation(const std::string& name, std::function<void()> function);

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

    // EditBoxDelegate: only Return matters to the scene (OnEditBoxReturn).
    void returnPressed(engine2d::ui::EditBox* box) override;
    // Return in a controlEdit box: the input-map box compiles its map
    // through the session, the vsync box sets the swap interval.
    void OnEditBoxReturn(engine2d::ui::EditBox* box);

    void enteredBackground();
    // Web view presentation: showing queues the show; hiding queues the hide.
    void showWebView();
    void hideWebview();
    void ShowWebViewNow(uint32_t requestedAt);
    void HideWebviewNow();
    // The front end's document committed (after a Try again, either one):
    // its commands count from here, before its own scripts run, so a command
    // its first script sends is taken. The offline page's are still the only
    // ones taken while that page shows.
    void DocumentCommitted(const std::u16string& url);
    void NavigationComplete(const std::u16string& url);
    // code: the browser's net error, negative (see WebViewHost).
    void NavigationFailed(const std::u16string& url, int code, const std::u16string& message);
    // The offline page's "Try again": the front end's root loads again; its
    // load takes the front end's commands again (NavigationComplete), a
    // failure shows the offline page again. Ignored while the front end shows.
    void RetryFrontEnd();
    // The web view gave up: its browser ended this many times in a row
    // before showing any page, so not even the offline page can say why.
    // The event hub hears of it with its code, the front end's commands are
    // suspended, and the client's own message offers Try again (a new
    // browser on the front end's root, or the root loaded again in the
    // browser there is: RestartBrowser) and Quit. A page that loads later
    // takes the message off.
    void BrowserGaveUp(int endsInARow);
    // A load passed its bound and the browser does not answer (its renderer
    // is busy or hung): the client's own message at once, as the offline page
    // cannot load in that browser either; its Try again ends that browser
    // and starts a new one.
    void BrowserNotAnswering();
    // The browser could not be started: its start was given up at its bound
    // (startGivenUp: the machine too busy; it may finish yet, and Try again
    // then starts the browser on it) or the backend refused it. The client's
    // own message says which, with Try again and Quit.
    void BrowserNotStarted(bool startGivenUp);
    void RestartBrowser();
    // The client's own message with these words (the offline page itself
    // failed, or the browser gave up); logged with its code for the hub.
    void ShowBrowserMessage(BrowserFailureMessage::Words words);
    // The message while it exists (tests); null before the first give-up.
    BrowserFailureMessage* BrowserMessage() const { return m_browserFailureMessage.get(); }
    void DeeplinkNavigation(const char* link);
    void DeeplinkNavigationFromCommandLine();
    // The front end's root (an HTTPS origin or a local page), parsed once
    // where the options are read; a process-wide setting.
    static RootAddress GetFrontEndRoot();
    static void SetFrontEndRoot(RootAddress root);
    static bool IsOfflinePage(const std::u16string& url);
    // The three connectivity tests of the homepage report (tests replace
    // them; null puts the network's own back).
    struct ConnectivityTests {
        std::function<bool()> internet;
        std::function<bool(const std::u16string& host)> dns;
        std::function<bool(const std::u16string& url)> connection;
    };
    static void SetConnectivityTests(ConnectivityTests tests);
    // Waits for a homepage report in progress (tests).
    void JoinHomepageReport();
    // The scene's end: the report's remaining tests are skipped, and the one
    // in progress (a bounded network test) is waited for.
    void StopHomepageReport();

    // Messages to the front end.
    void SendInitMessage();
    void SendNotifiableControllers();
    void SendControllerAssignment();
    void SendControllersStatus(const std::u16string& status);
    void OnServiceMessage(const std::u16string& report);
    void startGame();
    void endGame();
    bool CommandsSuspended() const { return m_commandsSuspended; }
    // The front end's page called the client (any command).
    void NotePageCall() { m_startStallWatch.PageCalled(); }
    int m_challengeStyle = 0;
    std::u16string m_lastNavigationFailUrl;
    std::u16string m_lastNavigationFailMessage;
    int m_lastNavigationFailCode = 0;

    // The session (tests and the game view's creation install it); the
    // previous one is shut down and deleted under the write lock. Never from
    // a front-end command (see m_nativeLock).
    void ReplaceSession(std::unique_ptr<SceneSession> session);
    bool HasSession();

    // The pacing clock and wait (tests drive both).
    void SetPacingHooks(std::function<uint32_t()> now, std::function<void(uint32_t ms)> wait,
                        std::function<float()> refreshRate);

    // State the frame hooks and the tests read.
    int m_clientState = 0;
    std::atomic<int> m_redrawStrategy{kRedrawBySyncDelay};  // read on the engine thread
    uint16_t m_lastFrameNumber = 0;
    uint16_t m_lastReportedFrameNumber = 0;
    int m_webviewState = 0;
    bool m_webViewShowQueued = false;  // the last show or hide queued is a show, not yet run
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
    // The front end's commands count again once its page (not the offline
    // page) is in the browser.
    void ResumeCommandsFor(const std::u16string& url);
    void LogClientInformation();
    void RunHomepageReport();
    // Loads the front end's root, with a line saying why.
    void LoadFrontEndRoot(const char* why);
    uint32_t Now32();
    uint32_t StageNow();

    // "Native": shared around each use of the session, on the main thread and
    // by the metrics loop; exclusive only to store or delete the session.
    // The main thread holds it shared across calls that reach the page (the
    // session messages inside startGame, the tick's start of play), and the
    // page's pump may run a front-end command inline there. That is safe:
    // shared locks nest on one thread, the only other thread (the metrics
    // loop) never writes, and the exclusive lock is taken only by queued
    // operations (the build, the teardown), ReplaceSession and the
    // destructor, none of which a command runs inline (commands queue the
    // work that replaces or deletes the session). A command handler must
    // never take the exclusive lock. Where it cost nothing, the lock is
    // released before the page is told (the pause, the connection test).
    CReadWriteCritSect m_nativeLock{"Native"};
    GamepadNotifications m_gamepadNotifications;
    engine2d::Node* m_nativeNode = nullptr;  // retained
    int m_gamepadOwner = 0;
    std::unique_ptr<SceneSession> m_nativeAC;
    uint32_t m_frameStartTime = 0;
    uint32_t m_beforeSwapTime = 0;
    uint32_t m_textureSetTime = 0;   // when the newest picture went into the texture
    CThread m_metricsThread;
    CEvent m_metricsWakeEvent;
    std::atomic<bool> m_metricsStop{false};
    std::atomic<uint32_t> m_metricsPeriod{10000};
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
    std::unique_ptr<BrowserFailureMessage> m_browserFailureMessage;
    // A start that stalls after init or before its first picture says so.
    StartStallWatch m_startStallWatch{[this] { return Now32(); }};
    std::thread m_homepageThread;
    std::atomic<bool> m_homepageReportRunning{false};
    std::atomic<bool> m_homepageReportStop{false};

    // ---- Game view: session creation, client states, per-frame tick, save state ----
public:
    // Client states (0 "NOT_RUNNING" .. 8 "CHALLENGE_COMPLETE").
    static const char* ClientStateName(int state);
    void SetClientState(int state);
    void pauseGame();
    void stopGameSession();
    void ClearGameSession(uint32_t stopTime);
    void ReportStartError(const std::u16string& code);
    void TakeOverPauseControl();
    void OnIntroGo();
    void OnIntroFinished();
    void endChallenge(bool scored);
    // A test session's first game event: its statistics go to the page as
    // "connectionTestResults", then the queued end of the test.
    void endConnectionTest();
    void FinishConnectionTest();
    void SendGameStatus(const std::u16string& type);
    void SendGameReady();
    void SendGameRunning();
    void SendGamePaused();
    void SendErrorMessage(const std::u16string& title, const std::u16string& message, const std::u16string& code);

    // Session creation and the game view.
    void CreateGameView(const std::u16string& url);
    void LayoutGameView(const VideoFrameInfo& info, CCGDataDisplay* dataDisplay);
    void LayoutGameView();  // with the newest frame's description (the pacing hook)
    void PlaceGamePicture(const engine2d::Size& visible, const VideoFrameInfo& info);
    // Places the controlEdit boxes (when they exist) for the visible size.
    void LayoutControlEdit(const engine2d::Size& visible);
    void SetSwapInterval(int interval);
    // The on-screen start control: 0 pressed, 1 released, 2 cancelled.
    void OnStartControl(int event);

    // The per-frame tick and the frame road.
    void PerFrameUpdate();
    void UpdateFrame();
    // Engine thread (or "TestcardThread"): only queues.
    static void newFrameAvailable(uint16_t frameNumber, int userValue);
    void UpdateVideoTexture();
    void UpdateLagBarTexture();

    // Save state; SaveStateResult may be called on any thread.
    void SaveState(const std::u16string& command);
    void SaveStateResult(bool success, const std::u16string& message);
    void SendSaveStateResult(bool success, const std::u16string& message);

    // How a session object is made from a request (tests make scripted ones;
    // null puts the real one back).
    struct SessionRequest {
        PageValue url;  // the page's command, its parts as the page gave them
        PageValue control;
        int challengeStyle = 0;
        PlatformController* controller = nullptr;
        float refreshRate = 60.0f;
        CEvent* metricsEvent = nullptr;
    };
    using SessionFactory = std::function<std::unique_ptr<SceneSession>(const SessionRequest&)>;
    static void SetSessionFactory(SessionFactory factory);

    friend struct GameViewTestAccess;

private:
    struct GameViewCapture;
    void BuildGameView(GameViewCapture& capture);
    // The developer's controlEdit boxes ("controlEdit=true"): made with the
    // game view, removed by its teardown.
    void BuildControlEdit(const PageValue& control, const engine2d::Size& visible);
    void RemoveControlEdit();
    void InstallGameViewCommands();
    void ReportRequestOutcome(bool crashedOrCompleted, const std::u16string& code);
    // What the scene owns of a game view, for its destructor (no teardown
    // runs once the frame loop has ended).
    void ReleaseGameViewResources();

    PageValue m_sessionUrl;   // the page's session address, without its scheme
    PageValue m_sessionRequestId;   // "requestId" of the session URL (statistics, logs)
    // The request, leaving STARTED_START_PRESSED and entering or leaving
    // the pause stamp it; the metrics loop reads it.
    std::atomic<uint32_t> m_pauseChangeTime{0};
    uint32_t m_startPressedTime = 0;
    uint32_t m_startButtonDownTime = 0;   // the last frame that saw start held; 0 when up
    uint32_t m_startHeldMs = 0;     // the hold so far, at most a frame's credit per frame
    bool m_startHoldUsed = false;   // the held start already counted as back
    int m_role = 0;
    bool m_waitForStart = false;
    // The session's ids as its address gave them: the page's values.
    PageValue m_server, m_sessionId, m_gameId, m_userId, m_requestId;
    bool m_frameInvalidTimerRunning = false;
    uint32_t m_frameInvalidSince = 0;
    uint32_t m_frameInvalidTimeout = 10000;
    std::vector<uint8_t> m_frameBuffer;
    bool m_framePlanar = false;
    int m_frameWidth = 0;
    int m_frameHeight = 0;
    VideoFrameInfo m_frameInfo;           // the newest frame's description
    engine2d::Texture2D* m_gameTexture = nullptr;   // owned
    engine2d::GLProgram* m_gameProgram = nullptr;   // retained
    // The controlEdit nodes, owned by the scene graph.
    engine2d::ui::EditBox* m_inputStringEditBox = nullptr;
    engine2d::ui::Text* m_inputStringValidationText = nullptr;
    engine2d::ui::EditBox* m_swapIntervalEditBox = nullptr;
    bool m_showLagGraph = false;
    bool m_showControllerDebug = false;
    engine2d::Size m_lastLayoutSize{-1.0f, -1.0f};
    float m_uiScale = 1.0f;
    float m_referenceHeight = 1080.0f;
    int m_swapInterval = 1;
    int m_volume = 100;
    std::unique_ptr<QuorvellaConnection::TestInputSequence> m_testInputSequence;
    bool m_keyboardToggleSeen = false, m_debugToggleSeen = false;
    uint32_t m_lastKeyboardToggle = 0, m_lastDebugToggle = 0;
    // Builds queued but not run, and teardowns queued but not run: a request
    // meanwhile would be torn down by the older teardown.
    int m_buildsPending = 0;
    int m_teardownsPending = 0;
    // ---- end of the game view's members ----

    std::function<uint32_t()> m_pacingNow;
    std::function<void(uint32_t)> m_pacingWait;
    std::function<float()> m_refreshRate;

    // ---- Scene input: keyboard, mouse, touch and focus (SceneInput.cpp) ----
public:
    // The listeners' handlers; main thread.
    void onKeyPressed(engine2d::EventKeyboard::KeyCode key, engine2d::Event* event);
    void onKeyReleased(engine2d::EventKeyboard::KeyCode key, engine2d::Event* event);
    bool onMouseDown(engine2d::EventMouse* event);
    bool onMouseMove(engine2d::EventMouse* event);
    bool onMouseUp(engine2d::EventMouse* event);
    bool onTouchBegan(engine2d::Touch* touch, engine2d::Event* event);
    bool onTouchMoved(engine2d::Touch* touch, engine2d::Event* event);
    bool onTouchEnded(engine2d::Touch* touch, engine2d::Event* event);
    void onWindowFocused();
    // Makes the mouse and touch listeners, once per scene (the game view calls it).
    void ConfigureTouch();
    // The common pointer handler: phase 1 began, 0 moved, -1 ended; true claims it.
    bool onTouch(engine2d::Touch* touch, engine2d::Event* event, int phase);
    // Escape, the back button of pads and touch, the front end's keyRelease.
    void BackAction();
    // The window layer's Escape key-down (through AppBackAction): one back
    // action per press, however long the key is held.
    void EscapePressed();
    void NoteInputForm(int form);
    void SendKeyboardEventMessage(const std::u16string& name);
    void ForwardGamepadUIKey(const std::u16string& name);
    // Whether the player has used the input form since the scene was made.
    bool HasUsedInputForm(int form) const;
    // Return in the developer's input-map box: the map, its line ends made
    // "\r\n", compiled by the session; the result shown in the label.
    void ApplyInputMapEdit(engine2d::ui::EditBox* box, engine2d::ui::Text* validation);

    int m_lastInputForm = 0;
    uint32_t m_lastMouseTime = 0;
    bool m_mouseCaptured = false;
    bool m_mouseCaptureEngaged = false;
    bool m_mouseCaptureAllowed = true;
    int m_typingMode = 0;
    // Left Shift as the view's key events last had it (the lag bar's Shift view).
    bool m_leftShiftDown = false;
    engine2d::Sprite* m_gameSprite = nullptr;   // owned by the scene graph
    engine2d::EventListenerTouchOneByOne* m_touchListener = nullptr;   // retained
    engine2d::EventListenerMouse* m_mouseListener = nullptr;           // retained

private:
    friend void OSKKeyToSession(int key, int location, bool pressed, char32_t character);
    // Escape is down and its back action has run; its key-up clears it.
    bool m_escapeHeld = false;
    // Removes the focus listener, and the mouse and touch listeners with
    // their references (the scene's end).
    void ReleaseInputListeners();
    // ---- end of scene input ----

    // The front end's configuration, the diagnostics endpoint and the
    // bandwidth test live in SceneConfig, which reaches the locks above.
    friend class SceneConfig;
public:
    SceneConfig& Config() { return *m_config; }
    SessionRequestStats m_sessionRequestStats;
private:
    // Last: destroyed first, while the locks it uses still exist.
    std::unique_ptr<SceneConfig> m_config = std::make_unique<SceneConfig>(*this);

    // ---- Debug tools (app/debug/): the session they report on; main thread ----
public:
    const PageValue& DebugSessionId() const { return m_sessionId; }
    SceneSession* DebugSession() { return m_nativeAC.get(); }

    // ---- Touch controls (app/touch/): the session under its lock, the
    // typing mode, the controllers and the injected controller ----
    friend class TouchControls;
    friend class VirtualJoystickDisplay;
    friend void OnFireTouchButton(FireButtonIndex index, BUTTON_EVENT event);
    friend void OnKeyboardTouchButton(BUTTON_EVENT event);
    friend void InjectControl(const std::u16string& command);
};
