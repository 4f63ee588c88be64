// The client state machine and the session's flow: the one transition
// procedure, starting, pausing, ending and failing a session, the intro's
// callbacks, the teardown and the session messages to the front end.
// Main thread only.
#include <vector>

#include "app/FrontEndMessages.h"
#include "app/GameViewOverlays.h"
#include "app/QuorvellaScene.h"
#include "app/SceneInput.h"
#include "core/log/CGLog.h"
#include "core/net/CGLogEventHubDestination.h"
#include "core/text/StringUtils.h"
#include "engine/2d/Sprite.h"
#include "engine/image/Texture2D.h"
#include "engine/renderer/GLProgram.h"
#include "engine/scene/ActionInterval.h"
#include "session/facade/TestInputSequence.h"

namespace {

const char* const kStateNames[] = {
    "NOT_RUNNING",           "CONNECTED_PRE_AUDIO", "READY_TO_START",  "SHOWING_INTRO_ANIM_COUNT",
    "SHOWING_INTRO_ANIM_GO", "STARTED_START_PRESSED", "STARTED_RUNNING", "STARTED_PAUSED",
    "CHALLENGE_COMPLETE",
};

// Input reaches the server only while the game is on screen and playing.
bool HoldsInput(int state) { return state == 0 || state == 1 || state == 2 || state == 7; }


std::u16string Quoted(const std::u16string& key, const std::u16string& value)
{
    return u"\"" + key + u"\": \"" + URLEncodeWide(value) + u"\"";
}

}  // namespace

const char* QuorvellaScene::ClientStateName(int state)
{
    if (state < 0 || state > 8)
        return "Unknown state";
    return kStateNames[state];
}

void QuorvellaScene::SetClientState(int state)
{
    CGLog(CGLOG_IMPORTANT, "Client state transition: %s (%d) to %s (%d)", ClientStateName(m_clientState),
          m_clientState, ClientStateName(state), state);
    if (m_clientState == 5 || m_clientState == 7 || state == 7)
        m_pauseChangeTime = Now32();
    {
        CReadLock lock(m_nativeLock);
        if (m_nativeAC) {
            if (HoldsInput(state))
                m_nativeAC->SetInputHold();
            else
                m_nativeAC->ClearInputHold();
        }
    }
    GetGameViewOverlays().SetNotificationsSuspended(!(state == 5 || state == 6));
    m_clientState = state;
    Config().NoteClientState(state);
}

void QuorvellaScene::TakeOverPauseControl()
{
    CReadLock lock(m_nativeLock);
    if (m_nativeAC)
        m_nativeAC->EnablePauseControl();
    else
        CGLog(CGLOG_ERROR, "Tried to take over pause control with no NativeAC!");
}

void QuorvellaScene::startGame()
{
    CReadLock lock(m_nativeLock);
    if (!m_nativeAC) {
        CGLog(CGLOG_ERROR, "Start Game: Trying to start game when we don't have a native session. State %d",
              m_clientState);
        return;
    }
    m_startButtonDownTime = 0;
    const int state = m_clientState;
    if (state == 2 && m_challengeStyle == 0) {
        TakeOverPauseControl();
        m_nativeAC->ResumeGame(0);
        m_startPressedTime = Now32();
        QueueSceneOperation("QuorvellaScene::startGame", [] {
            if (GetInstance())
                GetGameViewOverlays().ResetTouchButtons();
        });
        // The tick releases it once the game has seen it.
        if (m_nativeAC->IsInitialStartEnabled())
            m_nativeAC->SendStartButton(-1, true);
        m_nativeAC->RestartDataDisplayTimers();
        GetGameViewOverlays().ResetHudComponents();
        SetClientState(5);
        SendGameRunning();
    } else if (state == 2) {
        SetClientState(3);
        // The server holds the game until the intro says GO.
        SendGamePaused();
        QueueSceneOperation("QuorvellaScene::createIntroAnim", [] {
            if (!GetInstance()) {
                CGLog(CGLOG_CRITICAL, "Attempt to create intro anim with no scene. Disaster.");
                return;
            }
            GetGameViewOverlays().PlayIntro(
                [] {
                    if (QuorvellaScene* scene = GetInstance())
                        scene->OnIntroGo();
                },
                [] {
                    if (QuorvellaScene* scene = GetInstance())
                        scene->OnIntroFinished();
                });
        });
        SendGameRunning();
    } else if (state == 3 || state == 4 || state == 7) {
        CGLog(CGLOG_IMPORTANT, "Resuming play.");
        m_nativeAC->ResumeGame(state == 3 ? 1 : 0);
        QueueSceneOperation("QuorvellaScene::startGame", [] {
            if (QuorvellaScene* scene = GetInstance()) {
                GetGameViewOverlays().ResetTouchButtons();
                ResumeNodeTree(scene);
            }
        });
        SendGameRunning();
        if (state == 7)
            SetClientState(6);
    } else {
        CGLog(CGLOG_ERROR, "StartGame: Trying to start game that is not ready or paused. (state %d)", state);
    }
}

void QuorvellaScene::OnIntroGo()
{
    // The intro's GO only means something while its count-down shows: a
    // late callback (after a failure reset the state, or after a pause and
    // resume moved on) must not bring a dead session back to play.
    if (m_clientState != 3) {
        CGLog(CGLOG_WARNING, "Intro GO ignored in state %s (%d)", ClientStateName(m_clientState), m_clientState);
        return;
    }
    TakeOverPauseControl();
    SetClientState(4);
    CReadLock lock(m_nativeLock);
    if (m_nativeAC) {
        GetGameViewOverlays().ResetTouchButtons();
        m_nativeAC->ResumeGame(0);
    } else {
        CGLog(CGLOG_ERROR, "Trying to resume game when we don't have a native session");
    }
}

void QuorvellaScene::OnIntroFinished()
{
    CReadLock lock(m_nativeLock);
    if (!m_nativeAC) {
        CGLog(CGLOG_ERROR, "Animation sequence finished but there's no game. Aborting.");
        return;
    }
    if (m_clientState != 4) {
        CGLog(CGLOG_ERROR, "Animation sequence finished but We don't think we're showing an anim...: %d",
              m_clientState);
        return;
    }
    GetGameViewOverlays().ClearAnimation();
    SetClientState(6);
    m_nativeAC->RestartDataDisplayTimers();
    GetGameViewOverlays().ResetHudComponents();
}

void QuorvellaScene::pauseGame()
{
    if (m_challengeStyle == 3)
        return;  // a test session runs to its end
    {
        CReadLock lock(m_nativeLock);
        if (!m_nativeAC) {
            CGLog(CGLOG_ERROR, "Trying to pause game when we don't have a native session");
            return;
        }
        if (m_clientState == 0) {
            CGLog(CGLOG_WARNING, "Trying to pause game when it's not actually running.");
            return;
        }
        if (m_clientState == 8) {
            CGLog(CGLOG_ERROR, "Trying to pause game when it's completed a challenge - will get stuck!");
            return;
        }
        if (m_clientState == 6)
            SetClientState(7);
        // The sound stops with the pause, not with the page's queued show,
        // which may wait a frame or more: the page hears "gamePaused" below.
        m_nativeAC->Mute();
    }
    // One hide, whether the keyboard is sliding in or shown: it starts the
    // slide-out that ends the typing mode and tells the page once. After the
    // lock: the page's answer may run commands inline. Without a typing mode
    // there is nothing to hide; the hide's refusal line is for a page that
    // asks twice.
    if (m_typingMode != 0)
        GetGameViewOverlays().HideKeyboard();
    showWebView();
    PauseNodeTree(this);
    // The scene itself keeps its scheduler and listeners: only what it shows pauses.
    resume();
    SendGamePaused();
    SendGameReady();
}

void QuorvellaScene::endChallenge(bool scored)
{
    CGLog(CGLOG_IMPORTANT, "Challenge Complete: Processing");
    SetClientState(8);
    const char* score = scored ? "true" : "false";
    sendMessageToWebView(u"{\"type\":\"challengeEnd\",\"score\" : \"" + UTF8ToWide(score) + u"\"}");
    CGLog(CGLOG_V_IMPORTANT, "Challenge End Message: Score : %s", score);
    if (GetInstance() != this) {
        CGLog(CGLOG_ERROR, "Attempt to animate out of challenge when there's no quorvella scene");
        return;
    }
    const uint32_t duration = GetGameViewOverlays().PlayOutro([] {
        if (QuorvellaScene* scene = GetInstance())
            scene->endGame();
    });
    if (m_gameSprite && duration > 0) {
        const float seconds = static_cast<float>(duration - 1) / 1000.0f;
        if (engine2d::Sequence* fade = engine2d::Sequence::create({engine2d::FadeOut::create(seconds)}))
            m_gameSprite->runAction(fade);
    }
}

void QuorvellaScene::FinishConnectionTest()
{
    SetClientState(8);
    if (GetInstance() == this)
        endGame();
}

void QuorvellaScene::endGame()
{
    {
        CReadLock lock(m_nativeLock);
        if (!m_nativeAC) {
            CGLog(CGLOG_WARNING,
                  "Trying to end game when we don't have a native session - safe to do this, but thought you'd "
                  "like to know.");
            return;
        }
    }
    if (m_clientState == 0) {
        CGLog(CGLOG_WARNING, "Trying to end game when it's not actually running.");
        return;
    }
    if (GetGameViewOverlays().KeyboardState() == 2)
        GetGameViewOverlays().HideKeyboard();
    m_sessionRequestStats.SessionCompleted(m_sessionId);
    stopGameSession();
}

void QuorvellaScene::stopGameSession()
{
    const uint32_t t0 = Now32();
    // A paused game's page is up, or on its way (the page may end the game
    // before the pause's show has run); asking again only logs the refusal.
    if (m_webviewState != 1 && !m_webViewShowQueued)
        showWebView();
    {
        CReadLock lock(m_nativeLock);
        if (m_nativeAC)
            m_nativeAC->SetVideoFrameCallback(nullptr, 0);
    }
    ++m_teardownsPending;
    QueueSceneOperation("QuorvellaScene::stopGameSession", [t0] {
        if (QuorvellaScene* scene = GetInstance())
            scene->ClearGameSession(t0);
    });
}

void QuorvellaScene::ClearGameSession(uint32_t stopTime)
{
    if (m_teardownsPending > 0)
        --m_teardownsPending;
    m_startStallWatch.GameEnded();
    GameViewOverlays& overlays = GetGameViewOverlays();
    overlays.ClearAnimation();
    overlays.EndTypingMode();
    RemoveControlEdit();
    overlays.Teardown();

    std::unique_ptr<SceneSession> deleted;
    {
        CWriteLock lock(m_nativeLock);
        // The test input drives the session: it goes first.
        m_testInputSequence.reset();
        deleted = std::move(m_nativeAC);
        if (deleted)
            deleted->Shutdown();
    }
    // Deleted outside the lock: its destructor joins the session's threads.
    const bool hadSession = deleted != nullptr;
    deleted.reset();
    if (hadSession && m_eventHubDestination)
        m_eventHubDestination->SetSessionDetails("", "", "");
    if (m_gameProgram) {
        m_gameProgram->release();
        m_gameProgram = nullptr;
    }
    CGLog(CGLOG_IMPORTANT, "Shifting to NOT_RUNNING from %d", m_clientState);
    SetClientState(0);
    if (m_gameSprite) {
        RemoveChildLayer(m_gameSprite, true);
        m_gameSprite = nullptr;
    }
    if (m_gameTexture) {
        m_gameTexture->release();
        m_gameTexture = nullptr;
    }
    m_lastFrameNumber = 0;
    m_frameWidth = m_frameHeight = 0;
    overlays.EndTypingMode();
    CGLog(CGLOG_IMPORTANT, "All game-session sprites destroyed. Game session cleared in %d ms",
          static_cast<int>(Now32() - stopTime));
    // Last: the message runs the page's handler, which may start the next
    // game at once, and that start needs the teardown done.
    if (hadSession)
        SendGameStatus(u"gameFinished");
}

void QuorvellaScene::ReportStartError(const std::u16string& code)
{
    CGLog(CGLOG_ERROR, "Could not start game: Code: '%s'", WideToUTF8(code).c_str());
    stopGameSession();
    SendErrorMessage(u"Oops!",
                     u"Please try again, or if this keeps happening contact our support team via the Support tab of "
                     u"the Settings page and tell them this error code: " +
                         code,
                     code);
    SetClientState(0);
}

void QuorvellaScene::SendGameStatus(const std::u16string& type)
{
    const std::u16string clientRunId = UTF8ToWide(m_clientRunId.Format());
    const std::u16string deviceId = UTF8ToWide(m_deviceId.Format());
    std::u16string text = u"{";
    text += Quoted(u"type", type) + u",";
    text += Quoted(u"sessionId", UTF8ToWide(m_sessionId.Use())) + u",";
    text += Quoted(u"configUrl", UTF8ToWide(m_sessionUrl.Use())) + u",";
    text += Quoted(u"clientRunId", clientRunId) + u",";
    text += Quoted(u"deviceId", deviceId) + u"}";
    // The session's id and address are the page's: the line shows them masked.
    std::string shown = "{";
    shown += WideToUTF8(Quoted(u"type", type)) + ",";
    shown += "\"sessionId\": \"" + m_sessionId.ForLog() + "\",";
    shown += "\"configUrl\": \"" + m_sessionUrl.AddressForLog() + "\",";
    shown += WideToUTF8(Quoted(u"clientRunId", clientRunId)) + ",";
    shown += WideToUTF8(Quoted(u"deviceId", deviceId)) + "}";
    sendMessageToWebView(text, shown);
}

void QuorvellaScene::SendGameReady() { SendGameStatus(u"gameReady"); }

void QuorvellaScene::SendGameRunning() { SendGameStatus(u"gameRunning"); }

void QuorvellaScene::SendGamePaused()
{
    CReadLock lock(m_nativeLock);
    if (!m_nativeAC)
        return;
    SendGameStatus(u"gamePaused");
    m_nativeAC->PauseGame();
}

void QuorvellaScene::SendErrorMessage(const std::u16string& title, const std::u16string& message,
                                      const std::u16string& code)
{
    sendMessageToWebView(u"{  \"type\": \"error\", \"title\": \"" + JSONEscapeWide(title, false) +
                         u"\", \"message\": \"" + JSONEscapeWide(message, false) + u"\", \"code\": \"" +
                         JSONEscapeWide(code, false) + u"\"}");
}

void QuorvellaScene::ReleaseGameViewResources()
{
    m_testInputSequence.reset();
    if (m_gameProgram) {
        m_gameProgram->release();
        m_gameProgram = nullptr;
    }
    if (m_gameTexture) {
        m_gameTexture->release();
        m_gameTexture = nullptr;
    }
    m_gameSprite = nullptr;   // the scene graph's
}
