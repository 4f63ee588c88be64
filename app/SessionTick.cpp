// The per-frame session tick and the frame road: the session's health, the
// frame time-out, the start of play, the cursor and on-screen controls, the
// server's game events and the controller's special buttons once per drawn
// frame; each new picture into the game texture; the lag bar after each
// present. Main thread, except newFrameAvailable.
#include <algorithm>

#include "app/GameView.h"
#include "app/FrontEndMessages.h"
#include "app/GameViewOverlays.h"
#include "app/NativeUI.h"
#include "app/QuorvellaScene.h"
#include "core/log/CGLog.h"
#include "core/text/StringUtils.h"
#include "core/text/json11.h"
#include "engine/2d/Sprite.h"
#include "engine/image/Texture2D.h"
#include "engine/scene/Director.h"
#include "engine/scene/GLView.h"
#include "engine/window/Application.h"
#include "session/facade/NativeAC.h"
#include "session/facade/TestInputSequence.h"

namespace {

// Pointer mode of the server's input set-up to the view's cursor mode
// (0 hidden, 1 normal, 2 captured, 3 captured with raw motion).
int CursorModeFor(int pointerMode, bool* known)
{
    // Indexed by pointer mode: mode 1 hides the cursor, 3 captures it with raw motion, 4 captures
    // it without, and 0 and 2 leave it normal.
    static const int kCursor[] = {1, 0, 1, 3, 2};
    *known = pointerMode >= 0 && pointerMode < 5;
    // An out-of-range mode such as -1 or 5 gets the normal cursor, and the caller logs it through
    // known.
    return *known ? kCursor[pointerMode] : 1;
}

// Toggle presses closer together than this are one press bouncing.
constexpr uint32_t kToggleDebounceMs = 100;
// A start button held this long counts as the back button.
constexpr uint32_t kStartHeldAsBackMs = 1000;
// What one frame adds to the hold at most. A frame that comes late (the
// machine stalled) proves nothing about the button: its release may still
// wait in the input queue behind the stall, and a short press must not turn
// into a back action (a pause) because the frame after it was late.
constexpr uint32_t kStartHeldFrameCreditMs = 100;
// The start press of the autostart lasts longer than this, so that the
// game's own input poll sees it.
constexpr uint32_t kInitialStartPressMs = 150;
// Without touch or mouse input for this long, the on-screen controls hide.
constexpr uint32_t kControlsIdleMs = 5000;
constexpr uint32_t kStageSetToTexture = 7;
// The diagnostics period a finished connection test leaves behind.
constexpr uint32_t kConnectionTestMetricsPeriodMs = 10000;

}  // namespace

// Refreshes the overlays, then runs the tick. The lock is scoped to the first part because
// UpdateFrame takes it again itself.
void QuorvellaScene::PerFrameUpdate()
{
    // A scene that is no longer the current instance does nothing.
    if (GetInstance() != this)
        return;
    {
        CReadLock lock(m_nativeLock);
        if (m_nativeAC)
            GetGameViewOverlays().Update(m_nativeAC->GetDataDisplay(), m_nativeAC->GetConnectionHealth());
    }
    UpdateFrame();
}

// Books the end of a request or session in the stats. Before play it is a failed request; in play,
// N16, the server's close for inactivity, counts as a normal completion, and any other code, the
// TO1 time-out included, as a crash.
void QuorvellaScene::ReportRequestOutcome(bool inPlay, const std::u16string& code)
{
    if (!inPlay)
        m_sessionRequestStats.RequestFailed(m_requestId);
    else if (code == u"N16")
        m_sessionRequestStats.SessionCompleted(m_sessionId);
    else
        m_sessionRequestStats.SessionCrashed(m_sessionId);
}

// One tick of the session. Nearly everything is read and decided under the read lock, while the
// back action, keyboard, profiler and end of a connection test are only noted in these flags and
// carried out after the lock is released. An error or time-out returns early, so nothing noted is
// carried out on that tick.
void QuorvellaScene::UpdateFrame()
{
    bool back = false;
    int keyboardRequest = 0;
    bool debug = false;
    bool connectionTestEnded = false;
    {
        CReadLock lock(m_nativeLock);
        // Until the first texture and the sprite exist nothing below runs, neither the error check
        // nor the frame time-out.
        if (!m_nativeAC || !m_gameTexture || !m_gameSprite)
            return;
        SceneSession& session = *m_nativeAC;
        // A closed connection is only logged here; the tick stops only if the session also has an
        // error.
        if (session.CheckConnectionClosed())
            CGLog(CGLOG_IMPORTANT, "Connection to server terminated");
        if (session.HasError()) {
            const std::u16string code = session.GetErrorCode();
            CGLog(CGLOG_ERROR, "Error %s creating NativeAC: %s (In-game error)", WideToUTF8(code).c_str(),
                  WideToUTF8(session.GetErrorMessage()).c_str());
            // States above 1 are reached after the request was booked as succeeded, so from then
            // on an error ends a session instead of failing a request.
            ReportRequestOutcome(m_clientState > 1, code);
            ReportStartError(code);
            return;
        }
        // One time for the whole tick. Unsigned differences stay right when the 32-bit clock
        // wraps: from 0xFFFFFFF0 to 0x10 is 32 ms. Where a stored time may be later than now, the
        // difference is tested as signed.
        const uint32_t now = Now32();
        if (m_challengeStyle == 3) {
            // Created on the first tick that needs it, so that its start time is that tick's now.
            if (!m_testInputSequence)
                m_testInputSequence = std::make_unique<QuorvellaConnection::TestInputSequence>(
                    now, [this](int player, int code, uint32_t bits, bool pressed) {
                        // Runs inside the tick, under the tick's read lock.
                        if (m_nativeAC && m_nativeAC->Native())
                            m_nativeAC->Native()->InjectInput(player, code, bits, pressed);
                    });
            m_testInputSequence->Update(now);
        }

        // Frame number 0 means no valid picture yet. The first such tick only starts the timer,
        // and later ones compare against it. With a time-out of 5000 and a start at 1000, time
        // 6000 still passes and 6001 reports TO1.
        if (m_lastFrameNumber == 0) {
            if (!m_frameInvalidTimerRunning) {
                m_frameInvalidTimerRunning = true;
                m_frameInvalidSince = now;
                CGLog(CGLOG_IMPORTANT, "Frame invalid timer started");
            } else if (now - m_frameInvalidSince > m_frameInvalidTimeout) {
                CGLog(CGLOG_ERROR,
                      "The current frame number remained invalid for %ums, exceeding the %ums timeout. Reporting a "
                      "connection error.",
                      static_cast<unsigned>(now - m_frameInvalidSince), static_cast<unsigned>(m_frameInvalidTimeout));
                ReportRequestOutcome(m_clientState > 1, u"TO1");
                ReportStartError(u"TO1");
                return;
            }
        } else {
            // Should the number go back to 0, the wait starts afresh instead of counting from an
            // old time.
            m_frameInvalidTimerRunning = false;
        }

        // Play starts only when the session is ready and a picture has been put in the texture,
        // since UpdateVideoTexture sets m_lastFrameNumber after the upload.
        if (m_clientState != 6 && m_clientState != 7 && session.IsReadyToStart() && m_lastFrameNumber != 0) {
            if (m_clientState == 1) {
                // The state leaves 1 before anything is reported, so success is booked and the
                // page told once per start, not on each tick.
                SetClientState(2);
                CGLog(CGLOG_IMPORTANT, "Session: connection successfully made (%s)", m_requestId.ForLog().c_str());
                m_sessionRequestStats.RequestSucceeded(m_requestId, m_sessionId);
                SendGameReady();
                if (!m_waitForStart) {
                    CGLog(CGLOG_IMPORTANT, "Autostart : off we go");
                    startGame();
                } else {
                    CGLog(CGLOG_IMPORTANT, "Autostart disabled. Pausing.");
                    SendGamePaused();
                }
            }
            // A separate test and not an else, so a state 5 left by the startGame above is handled
            // in the same tick.
            if (m_clientState == 5) {
                // The press may be stamped after now was read. With a press at 1003 and now at
                // 1000, the unsigned difference would be 4294967293 and release the button at
                // once; moving the press back to now makes it 0.
                if (static_cast<int32_t>(now - m_startPressedTime) < 0)
                    m_startPressedTime = now;
                if (session.IsInitialStartEnabled()) {
                    if (now - m_startPressedTime > kInitialStartPressMs) {
                        // The start button is released before state 6 is entered, so the autostart
                        // press is over by then. A session without an initial start has nothing to
                        // release and goes straight to 6.
                        session.SendStartButton(-1, false);
                        SetClientState(6);
                    }
                } else {
                    SetClientState(6);
                }
            }
        }

        GameViewOverlays& overlays = GetGameViewOverlays();
        // The idle time counts from the newest of touch, mouse and the input forms 1 and 5; a form
        // with no entry in the map is skipped.
        uint32_t last = std::max(overlays.LatestTouchTime(), m_lastMouseTime);
        for (int form : {1, 5}) {
            auto it = m_inputFormTimes.find(form);
            if (it != m_inputFormTimes.end() && static_cast<int32_t>(it->second - last) > 0)
                last = it->second;
        }
        // Only web view state 2 can go idle. Input 5000 ms old still counts as active and 5001 ms
        // does not; input stamped later than now is active too, since its unsigned age would look
        // huge.
        bool active = true;
        if (m_webviewState == 2 && static_cast<int32_t>(now - last) > 0)
            active = now - last <= kControlsIdleMs;

        engine2d::Director* director = engine2d::Director::getInstance();
        engine2d::GLView* view = director ? director->getOpenGLView() : nullptr;
        if (!active && m_webviewState != 1) {
            // An idle cursor is hidden unless the mouse is captured, when the captured mode is
            // left as it is.
            if (!m_mouseCaptureEngaged && view)
                view->setCursorMode(0);
        } else if (overlays.KeyboardState() != 0) {
            // The on-screen keyboard needs a visible cursor, whatever pointer mode the game asks
            // for.
            if (view)
                view->setCursorMode(1);
        } else {
            int mode = 1;
            bool captured = false;
            // The game's pointer mode counts only in state 6; in the others the cursor stays
            // normal and counts as not captured.
            if (m_clientState == 6) {
                bool known = true;
                mode = CursorModeFor(session.GetPointerMode(), &known);
                if (!known)
                    CGLog(CGLOG_CRITICAL, "Missing case in cursor function");
                captured = mode == 2 || mode == 3;
            }
            // Records what the game wants, while m_mouseCaptureEngaged records what has been
            // granted. Capture needs m_mouseCaptureAllowed, which is used up on the first grant.
            // For pointer mode 4, the cursor is 1 until that happens and 2 afterwards, for as long
            // as the engaged flag stays set.
            m_mouseCaptured = captured;
            if (captured) {
                if (m_mouseCaptureAllowed) {
                    m_mouseCaptureEngaged = true;
                    m_mouseCaptureAllowed = false;
                }
                if (!m_mouseCaptureEngaged)
                    mode = 1;
            }
            if (view)
                view->setCursorMode(mode);
        }

        // Active controls are shown only in web view state 2; in other states their visibility is
        // left alone.
        if (!active)
            overlays.ShowControls(false, 0);
        else if (m_webviewState == 2)
            overlays.ShowControls(true, 0);

        std::u16string event;
        // At most one server event is handled per tick.
        if (session.GetGameEvent(&event)) {
            const std::string text = WideToUTF8(event);
            CGLog(CGLOG_IMPORTANT, "Received JSON event : '%s'", text.c_str());
            // In a connection test any event ends it, whatever its text, so it is not parsed.
            if (m_challengeStyle == 3) {
                // Ended after the lock: the results go to the page.
                connectionTestEnded = true;
                m_testInputSequence.reset();
            } else {
                std::string error;
                const json11::Json parsed = json11::Json::parse(text, error);
                if (!error.empty()) {
                    CGLog(CGLOG_WARNING, "Could not parse JSON event from server : '%s' : String : '%s'",
                          error.c_str(), text.c_str());
                } else {
                    // A missing or non-string "event" gives an empty kind and ends in the
                    // unrecognised warning.
                    const std::string kind = parsed["event"].is_string() ? parsed["event"].string_value() : "";
                    if (kind == "CHA") {
                        std::string dataError;
                        // "data" is itself JSON packed in a string, so it needs a second parse.
                        const json11::Json data = json11::Json::parse(parsed["data"].string_value(), dataError);
                        // The challenge counts as failed only when "fail" is a non-empty string.
                        // Data that does not parse, or has no "fail", counts as scored.
                        const bool scored = !dataError.empty() || !data["fail"].is_string() ||
                                            data["fail"].string_value().empty();
                        CGLog(CGLOG_IMPORTANT, "Challenge Complete: Received (%s) : Transition from %d",
                              scored ? "score" : "failed", m_clientState);
                        // The operation carries only the flag and looks the scene up when it runs,
                        // so it does nothing if the scene is gone by then.
                        QueueSceneOperation("QuorvellaScene::endChallenge", [scored] {
                            if (QuorvellaScene* scene = GetInstance())
                                scene->endChallenge(scored);
                        });
                    } else if (kind == "ERR") {
                        CGLog(CGLOG_ERROR, "Reporting LUA Scripting Error N15: '%s'", text.c_str());
                        session.SetConnectionError(u"N15", u"Scripting error on server.");
                    } else if (kind == "TIM") {
                        CGLog(CGLOG_IMPORTANT, "Server terminating connection for inactivity: '%s'", text.c_str());
                        // This is the code that ReportRequestOutcome books as a completed session,
                        // while the N15 above would be booked as a crash.
                        session.SetConnectionError(u"N16", u"Server closed connection because client was inactive.");
                    } else {
                        CGLog(CGLOG_WARNING, "Unrecognised challenge message: '%s'", text.c_str());
                    }
                }
            }
        }

        // Only sets the flag. The long start hold below sets the same one, so both in one tick
        // still give a single BackAction.
        if (session.TakeBackButtonPress()) {
            CGLog(CGLOG_IMPORTANT, "Controller back button pressed");
            back = true;
        }
        const int request = session.TakeKeyboardToggleRequest();
        if (request != 0 && m_webviewState == 2) {
            // Ignored presses do not move the stored time, so the window runs from the last
            // accepted one: after 1000, a press at 1060 or 1100 is ignored and one at 1101 is
            // taken. The seen flag lets the first press through without comparing it to a time
            // that was not set.
            if (m_keyboardToggleSeen && now - m_lastKeyboardToggle <= kToggleDebounceMs &&
                static_cast<int32_t>(now - m_lastKeyboardToggle) > 0) {
                CGLog(CGLOG_IMPORTANT, "Keyboard toggle ignored: debounce");
            } else {
                CGLog(CGLOG_IMPORTANT, "Keyboard toggle triggered");
                m_keyboardToggleSeen = true;
                m_lastKeyboardToggle = now;
                keyboardRequest = request;
            }
        }
        if (session.TakeDebugTogglePress()) {
            // The same debounce, written as its negation and with its own time, so the two toggles
            // do not block each other.
            if (!(m_debugToggleSeen && now - m_lastDebugToggle <= kToggleDebounceMs &&
                  static_cast<int32_t>(now - m_lastDebugToggle) > 0)) {
                CGLog(CGLOG_IMPORTANT, "Debug toggle button pressed");
                m_debugToggleSeen = true;
                m_lastDebugToggle = now;
                debug = true;
            }
        }

        // Release clears both the stored time and the used mark, so the next press starts a new
        // hold.
        if (!session.IsStartButtonPressed()) {
            m_startButtonDownTime = 0;
            // A stored time of 0 means the button was not being counted on the tick before. A
            // button still down from a counted hold therefore cannot start the game, even if its
            // back action has just led to state 7.
            m_startHoldUsed = false;
        } else if ((m_clientState == 2 || m_clientState == 7) && m_startButtonDownTime == 0) {
            CGLog(CGLOG_IMPORTANT,
                  "updateFrame : Start button pressed during state %d. Game will start triggered from native, not UI",
                  m_clientState);
            HideWebviewNow();
            startGame();
        } else if (m_clientState >= 3 && m_clientState != 7 && m_clientState <= 8) {
            // The first tick of a hold adds nothing, and each later one adds the time since the
            // previous tick, at most 100 ms. At 16 ms a tick, 1000 ms is passed after 63 steps
            // (1008 ms), while a single 3000 ms stall adds just 100.
            if (m_startButtonDownTime == 0)
                m_startHeldMs = 0;
            else
                m_startHeldMs += std::min(now - m_startButtonDownTime, kStartHeldFrameCreditMs);
            // Despite its name, this holds the time of the last tick that saw the button down, not
            // the time of the press.
            m_startButtonDownTime = now;
            if (!m_startHoldUsed && m_startHeldMs >= kStartHeldAsBackMs) {
                CGLog(CGLOG_IMPORTANT, "Start button held long enough to count as back button");
                back = true;
                // One back action per hold: the button must come up before
                // it counts again (the pause it causes sends its messages
                // once, not every frame).
                m_startHoldUsed = true;
            }
        }
    }
    // From here on the lock is released; endConnectionTest takes it again for itself.
    if (connectionTestEnded)
        endConnectionTest();
    if (back)
        BackAction();
    if (keyboardRequest != 0)
        GetGameViewOverlays().ToggleTypingMode(keyboardRequest);
    if (debug && m_showLagGraph) {
        QueueSceneOperation("QuorvellaScene::UpdateFrame", [] {
            if (QuorvellaScene* scene = GetInstance()) {
                // No real layout has a width of -1, so the stored size cannot match the current
                // one after the toggle.
                scene->m_lastLayoutSize.width = -1.0f;
                GetGameViewOverlays().ToggleProfiler();
            }
        });
    }
}

// Ends a connection test: slows the diagnostics, collects the statistics, sends them to the page
// and then queues the scene's own finish.
void QuorvellaScene::endConnectionTest()
{
    // The new period is stored before the event is set, so a thread woken by it already finds the
    // new value.
    m_metricsPeriod.store(kConnectionTestMetricsPeriodMs);
    m_metricsWakeEvent.Set();
    CGLog(CGLOG_IMPORTANT, "Connection test complete");
    std::u16string statistics = u"{}";
    {
        // Held just for reading the statistics, so the message to the page goes out without the
        // lock. With no session, the results are built from "{}".
        CReadLock lock(m_nativeLock);
        if (m_nativeAC)
            statistics = m_nativeAC->GetStatsJSON();
    }
    // The page is on screen for a test session: it draws every frame again.
    if (engine2d::Application* app = engine2d::Application::getInstance())
        app->useFullBrowserPump();
    SendMessageToWebView(BuildConnectionTestResults(WideToUTF8(statistics)));
    QueueSceneOperation("QuorvellaScene::endConnectionTest", [] {
        if (QuorvellaScene* scene = GetInstance())
            scene->FinishConnectionTest();
    });
}

// Runs on the thread that delivered the frame, so it does not touch the texture itself: it tells
// the application and, under the vblank strategy alone, queues the upload as a scene operation.
void QuorvellaScene::newFrameAvailable(uint16_t frameNumber, int)
{
    QuorvellaScene* scene = GetInstance();
    if (!scene)
        return;
    CGLog(CGLOG_NONE, "New frame available: %d", static_cast<int>(frameNumber));
    if (engine2d::Application* app = engine2d::Application::getInstance())
        app->frameAvailable(frameNumber);
    if (scene->m_redrawStrategy == kRedrawByVBlank) {
        QueueSceneOperation("QuorvellaScene::newFrameAvailable", [] {
            if (QuorvellaScene* s = GetInstance())
                s->UpdateVideoTexture();
        });
    }
}

// Moves the newest picture into the game texture, reusing the texture while size and layout stay
// the same. m_lastFrameNumber changes only after success, so a skipped picture does not stop the
// frame time-out or let play begin.
void QuorvellaScene::UpdateVideoTexture()
{
    CReadLock lock(m_nativeLock);
    if (!m_nativeAC || !m_gameSprite)
        return;
    const size_t oldSize = m_frameBuffer.size();
    bool planar = false;
    const VideoFrameInfo info = m_nativeAC->WaitForVideoFrame(&m_frameBuffer, &planar, kGameFrameFormat);
    CGLog(CGLOG_TRACE, "Updating Frame... %d x %d", info.width, info.height);
    // The same number means no new picture. Before the first valid frame both are 0, so this also
    // covers an empty answer.
    if (info.frameNumber == m_lastFrameNumber)
        return;
    // The session's buffer must hold the whole frame before it goes to the
    // GPU: a short one is skipped, not read past its end.
    const size_t need = GameFrameBytes(info, planar);
    // A need of 0 is refused as well, so a frame without usable dimensions does not reach the
    // texture calls.
    if (need == 0 || m_frameBuffer.size() < need) {
        CGLog(CGLOG_ERROR, "Frame %d skipped: %zu bytes for a %d x %d frame that needs %zu",
              static_cast<int>(info.frameNumber), m_frameBuffer.size(), info.width, info.height, need);
        return;
    }
    // All three must match, as the planar flag also changes the number of texture rows for the
    // same picture height.
    if (m_gameTexture && info.width == m_frameWidth && info.height == m_frameHeight && planar == m_framePlanar) {
        m_gameTexture->updateWithData(m_frameBuffer.data(), 0, 0, info.width, GameTextureRows(info.height, planar),
                                      m_frameBuffer.size());
    } else {
        CGLog(CGLOG_IMPORTANT, "Frame buffer size changed from %zu to %zu (%d x %d)", oldSize, m_frameBuffer.size(),
              info.width, info.height);
        // If this fails, the old texture, sizes and frame number are kept, so the next call tries
        // again even with the same picture.
        engine2d::Texture2D* texture = CreateGameTexture(m_frameBuffer, info, planar);
        if (!texture)
            return;
        m_framePlanar = planar;
        m_frameWidth = info.width;
        m_frameHeight = info.height;
        // The sprite is switched to the new texture before the old one's reference is released
        // below, so it does not go on pointing at a released texture.
        m_gameSprite->setTexture(texture);
        m_gameSprite->setTextureRect(
            engine2d::Rect(0, 0, static_cast<float>(info.width), static_cast<float>(info.height)));
        if (m_gameTexture)
            m_gameTexture->release();
        m_gameTexture = texture;
        // Applied after the texture change, so this program is the one the sprite ends up with.
        if (m_gameProgram)
            m_gameSprite->setGLProgram(m_gameProgram);
        m_frameInfo = info;
        LayoutGameView(info, m_nativeAC->GetDataDisplay());
    }
    m_frameInfo = info;
    if (m_lastFrameNumber == 0)
        CGLog(CGLOG_IMPORTANT, "Frame invalid timer stopped, because valid frame arrived");
    // UpdateFrame reads this as the sign that a picture has arrived: it stops the invalid-frame
    // timer and lets the start of play go ahead.
    m_lastFrameNumber = info.frameNumber;
    m_textureSetTime = m_nativeAC->StageClockMs();
    m_startStallWatch.FirstPicture();
    m_nativeAC->ReportFrameStage(m_lastFrameNumber, kStageSetToTexture, m_textureSetTime);
}

// Turns the session's stage times into durations for the lag bar, each being a stage's time minus
// that of the stage before.
void QuorvellaScene::UpdateLagBarTexture()
{
    CReadLock lock(m_nativeLock);
    if (!m_nativeAC)
        return;
    // Stages count from 1 and slot 0 stays 0 as the base, so the first duration is the first time
    // itself. Input times 2, 5, 9 and 10 give 2, 3, 4 and 1.
    int input[5] = {0};
    int frame[11] = {0};
    for (uint32_t k = 1; k <= 4; ++k)
        input[k] = static_cast<int>(m_nativeAC->GetInputStageTime(k));
    for (uint32_t k = 1; k <= 10; ++k)
        frame[k] = static_cast<int>(m_nativeAC->GetFrameStageTime(k));
    // Left Shift shows the lag bar's frame stages alone.
    const bool shift = m_leftShiftDown;
    // bar takes input stages in 0 to 3 and frame stages in 4 to 13; record takes them in 1 to 4
    // and 7 to 16. The remaining slots stay 0.
    std::vector<int> bar(15, 0), record(33, 0);
    for (int k = 1; k <= 4; ++k) {
        const int duration = input[k] - input[k - 1];
        bar[k - 1] = shift ? 0 : duration;
        record[k] = duration;
    }
    for (int k = 1; k <= 10; ++k) {
        const int duration = frame[k] - frame[k - 1];
        // With Shift the input part is blank and the frame stages are drawn four times as long;
        // record keeps the unscaled durations either way.
        bar[3 + k] = shift ? duration * 4 : duration;
        record[6 + k] = duration;
    }
    // Both vectors are captured by copy, since the operation may run after this function has
    // returned.
    QueueSceneOperation("QuorvellaScene::UpdateLagBarTexture", [bar, record] {
        if (GetInstance())
            GetGameViewOverlays().ProfilerSample(bar.data(), static_cast<int>(bar.size()), record.data(),
                                                 static_cast<int>(record.size()));
    });
}
