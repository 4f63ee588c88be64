#pragma once
// A main scene whose sessions are scripted: createGameView makes a
// FakeSession, the scene's clock is a number the test sets, the visible size
// is fixed, and the overlays record what the game view asks of them.
// Leaves no factory, overlay set or parameters behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/GameViewOverlays.h"
#include "app/NativeUI.h"
#include "app/QuorvellaScene.h"
#include "core/text/StringUtils.h"
#include "app/SceneSession.h"
#include "core/text/json11.h"
#include "tests/app/FrontEndTestScene.h"

// What a test reaches inside the scene.
struct GameViewTestAccess {
    QuorvellaScene* scene;
    SceneSession* Session() { return scene->m_nativeAC.get(); }
    engine2d::Texture2D* Texture() { return scene->m_gameTexture; }
    engine2d::Sprite* Sprite() { return scene->m_gameSprite; }
    std::u16string SessionUrl() { return UTF8ToWide(scene->m_sessionUrl.Use()); }
    int Role() { return scene->m_role; }
    bool WaitForStart() { return scene->m_waitForStart; }
    int SwapInterval() { return scene->m_swapInterval; }
    void SetVolume(int volume) { scene->m_volume = volume; }
    float UiScale() { return scene->m_uiScale; }
    void SetState(int state) { scene->m_clientState = state; }
    const std::vector<uint8_t>& FrameBuffer() { return scene->m_frameBuffer; }
};

class FakeSession : public SceneSession {
public:
    std::vector<std::string>* calls = nullptr;
    bool error = false;
    std::u16string errorCode, errorMessage;
    bool ready = true;
    bool initialStart = true;
    bool startPressed = false;
    bool engineClient = true;
    bool saveAccepted = true;
    std::u16string lastSaveResult = u"Save error: not connected";
    std::vector<std::u16string> events;
    VideoFrameInfo frame{320, 240, 4.0f / 3.0f, 0, 0};
    size_t frameBytes = 320 * 240 * 4;   // what WaitForVideoFrame leaves in the buffer
    bool planar = false;
    std::u16string sentSave;
    int startTaps = 0;
    std::u16string stats = u"{\"rtt\":12}";
    std::u16string mapperError;                 // what ResetMapper answers
    std::vector<std::u16string> maps;           // what it was given

    void Note(const std::string& call) const
    {
        if (calls)
            calls->push_back(call);
    }
    uint32_t ReviewSyncTimings() override { return 16; }
    bool ReportFrameStage(uint32_t, uint32_t, uint32_t) override { return false; }
    void Mute() override {}
    void Unmute() override {}
    void Shutdown() override { Note("Shutdown"); }
    bool HasError() override { return error; }
    std::u16string GetErrorCode() override { return errorCode; }
    std::u16string GetErrorMessage() override { return errorMessage; }
    void SetConnectionError(const std::u16string& code, const std::u16string& message) override
    {
        if (error)
            return;
        error = true;
        errorCode = code;
        errorMessage = message;
    }
    bool IsReadyToStart() override { return ready; }
    VideoFrameInfo WaitForVideoFrame(std::vector<uint8_t>* pixels, bool* isPlanar, int) override
    {
        pixels->assign(frameBytes, 0x40);
        *isPlanar = planar;
        return frame;
    }
    void SetVideoFrameCallback(SceneFrameCallback callback, int) override
    {
        Note(callback ? "SetVideoFrameCallback" : "ClearVideoFrameCallback");
    }
    void GetSessionIdentifiers(PageValue* server, PageValue* sessionId, PageValue* gameId, PageValue* userId,
                               PageValue* requestId) override
    {
        *server = PageValue(std::string("127.0.0.2"));
        *sessionId = PageValue(std::string("S1"));
        *gameId = PageValue(std::string("G1"));
        *userId = PageValue(std::string("U1"));
        *requestId = PageValue(std::string("R1"));
    }
    bool GetGameEvent(std::u16string* text) override
    {
        if (events.empty())
            return false;
        *text = events.front();
        events.erase(events.begin());
        return true;
    }
    void EnablePauseControl() override { Note("EnablePauseControl"); }
    void PauseGame() override { Note("PauseGame"); }
    void ResumeGame(int flag) override { Note("ResumeGame " + std::to_string(flag)); }
    void SetInputHold() override { Note("SetInputHold"); }
    void ClearInputHold() override { Note("ClearInputHold"); }
    void SendStartButton(int player, bool pressed) override
    {
        Note("SendStartButton " + std::to_string(player) + (pressed ? " down" : " up"));
    }
    bool IsInitialStartEnabled() override { return initialStart; }
    bool IsStartButtonPressed() override { return startPressed; }
    void SetAlternateStartPressed(bool pressed) override { startPressed = pressed; }
    void RequestStartTap() override
    {
        ++startTaps;
        Note("RequestStartTap");
    }
    std::u16string GetStatsJSON() override { return stats; }
    std::u16string ResetMapper(const std::u16string& inputMap) override
    {
        maps.push_back(inputMap);
        return mapperError;
    }
    void SetVolume(int) override { Note("SetVolume"); }
    void SetTestcardImage(const uint8_t*, uint32_t, uint32_t) override { Note("SetTestcardImage"); }
    bool HasEngineClient() override { return engineClient; }
    void SetSaveResultCallback(SceneSaveResultCallback callback) override
    {
        Note(callback ? "SetSaveResultCallback" : "ClearSaveResultCallback");
    }
    bool SendSaveRequest(const std::u16string& text, int) override
    {
        sentSave = text;
        return saveAccepted;
    }
    std::u16string GetLastSaveResult() override { return lastSaveResult; }
};

class RecordingOverlays : public GameViewOverlays {
public:
    std::vector<std::string> calls;
    std::function<void()> introGo, introFinished;
    float keyboardTop = -1.0f;
    PageValue gameProfile;  // the last build's touch layout
    void Build(const BuildContext& context) override
    {
        calls.push_back("Build");
        gameProfile = context.gameProfile;
    }
    void PlayIntro(std::function<void()> go, std::function<void()> finished) override
    {
        calls.push_back("PlayIntro");
        introGo = std::move(go);
        introFinished = std::move(finished);
    }
    float KeyboardTop(const engine2d::Size&) override { return keyboardTop; }
    void Layout(const engine2d::Size&, float, CCGDataDisplay*) override { ++layouts; }
    int layouts = 0;
};

class FixedFrame : public NativeUIParameters {
public:
    engine2d::Size frame{1920.0f, 1080.0f};
    engine2d::Size GetFrameSize() override { return frame; }
    int GetDPI() override { return 96; }
    bool HasTouchScreen() override { return false; }
};

class GameViewTest : public FrontEndSceneTest {
protected:
    void SetUp() override
    {
        FrontEndSceneTest::SetUp();
        SetNativeUIParameters(&frameParams);
        SetGameViewOverlays(&overlays);
        QuorvellaScene::SetSessionFactory([this](const QuorvellaScene::SessionRequest& request) {
            requests.push_back(request);
            auto session = std::make_unique<FakeSession>(next);
            session->calls = &sessionCalls;
            last = session.get();
            return session;
        });
        scene = MakeScene();
        scene->SetPacingHooks([this] { return now; }, [](uint32_t) {}, [] { return 60.0f; });
        access.scene = scene;
    }
    void TearDown() override
    {
        FrontEndSceneTest::TearDown();
        QuorvellaScene::SetSessionFactory(nullptr);
        SetGameViewOverlays(nullptr);
        SetNativeUIParameters(nullptr);
    }

    // createGameView with the URL, its build run: the game view exists.
    void StartSession(const std::string& url = "quorvella://createGameView_jlipqxz?server=a&port=1")
    {
        handleProtocolCommand(url);
        RunQueued();
        RunQueued();   // what the build queued (the page's hide)
    }
    // One frame: the new picture into the texture, then the tick.
    void Frame(uint16_t number)
    {
        if (last)
            last->frame.frameNumber = number;
        scene->UpdateVideoTexture();
        scene->PerFrameUpdate();
        RunQueued();
    }
    // Takes the session to STARTED_RUNNING through autostart.
    void Running()
    {
        StartSession();
        Frame(1);
        now += 200;
        Frame(2);
        ASSERT_EQ(scene->m_clientState, 6);
        messages.clear();
        sessionCalls.clear();
    }

    // The session's messages by type, in order (the web view's presentation
    // and controller messages have their own tests).
    std::vector<std::string> Types() const
    {
        static const std::vector<std::string> kSession = {"gameReady",    "gameRunning", "gamePaused",
                                                          "gameFinished", "error",       "challengeEnd"};
        std::vector<std::string> types;
        for (const std::string& m : messages) {
            std::string error;
            const json11::Json json = json11::Json::parse(m, error);
            const std::string type = json["type"].string_value();
            if (std::find(kSession.begin(), kSession.end(), type) != kSession.end())
                types.push_back(type);
        }
        return types;
    }
    // The first message of the type (empty when none).
    std::string MessageOfType(const std::string& type) const
    {
        for (const std::string& m : messages) {
            std::string error;
            if (json11::Json::parse(m, error)["type"].string_value() == type)
                return m;
        }
        return {};
    }

    FixedFrame frameParams;
    RecordingOverlays overlays;
    FakeSession next;            // the template of the next session made
    FakeSession* last = nullptr; // the last session made (owned by the scene)
    std::vector<QuorvellaScene::SessionRequest> requests;
    std::vector<std::string> sessionCalls;
    uint32_t now = 100000;
    QuorvellaScene* scene = nullptr;
    GameViewTestAccess access{nullptr};
};
