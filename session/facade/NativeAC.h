#pragma once
// One streaming session, as the application runs it: made from a session
// URL, it owns and wires the engine client, the video, audio, reporting and
// input targets, connects to the server the URL names (or runs the internal
// test card for a "noServer" URL), hands frames, input, pause, saves and
// statistics through, and records the session's error as a short code and a
// message.
//
// Threading: every public operation runs on the application's main thread;
// GetStatsJSON and GetSessionIdentifiers may also run on its metrics thread.
// None may overlap Shutdown or the destructor. OnVideoFrameReady runs on
// whichever thread draws a frame (engine, coder or "TestcardThread"); the
// new-frame callback is guarded by the "videoFrameCallback" read/write lock
// and runs on that thread with the lock held shared.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/os/CEvent.h"
#include "core/os/CReadWriteCritSect.h"
#include "core/sync/CThread.h"
#include "core/os/osa_time.h"
#include "input/CACInputTarget.h"
#include "input/HotkeyTracker.h"
#include "input/VirtualJoystickTracker.h"
#include "media/buffers/CVideoBuffer.h"
#include "core/os/MonotonicTimeProvider.h"
#include "session/engine/CCoderInfo.h"
#include "core/os/ThreadSafety.h"
#include "core/text/PageValue.h"

class CCGAudioBase;
class CCGDataDisplay;
class CCGEngineClient;
class CCGReportingBase;
class PlatformController;

namespace QuorvellaConnection {

class CACVideoTarget;
class InternalTestcardCoder;

struct SessionFrameInfo {
    uint32_t width = 320;
    uint32_t height = 256;
    float aspect = 1.25f;
    uint32_t frameNumber = 0xFFFFFFFFu;
    uint8_t solid = 0;
};

using NewFrameCallback = void (*)(uint32_t frameNumber, void* user);

class NativeAC {
public:
    // The test card's picture: 192 x 240 pixels of format 6.
    static constexpr uint32_t kTestcardWidth = 192;
    static constexpr uint32_t kTestcardHeight = 240;
    // A session that shows no frame for this long (and is not paused) has lost its server.
    static constexpr uint32_t kFrameTimeoutMs = 10000;

    NativeAC(const std::u16string& url, const std::u16string& inputMap, int challengeStyle,
             PlatformController* controller, float refreshRate, CEvent* healthEvent,
             const std::map<std::string, std::string>& options = {});
    virtual ~NativeAC();
    NativeAC(const NativeAC&) = delete;
    NativeAC& operator=(const NativeAC&) = delete;

    bool HasError() const { return !m_errorCode.empty(); }
    std::u16string GetErrorCode() const { return m_errorCode; }
    std::u16string GetErrorMessage() const { return m_errorMessage; }
    void SetConnectionError(const std::u16string& code, const std::u16string& message);
    bool CheckConnectionClosed();
    bool IsReadyToStart();
    bool IsConnected() const { return m_connected.load(); }
    SessionFrameInfo WaitForVideoFrame(std::vector<uint8_t>* pixels, bool* planar, int format);
    // Whether the frame WaitForVideoFrame last returned is a picture the
    // stream (or the test card) delivered: not the placeholder shown while
    // connecting or after the end, nor the counter a session without video
    // advances. Main thread, like WaitForVideoFrame.
    bool IsCurrentFrameDelivered() const;
    void SetVideoFrameCallback(NewFrameCallback callback, void* user);
    bool ReportFrameStage(uint32_t frame, uint32_t stage, uint32_t ms);
    // The frame timings' clock: a stage reported above is read from it, as
    // the session's own stages (the first packet, the decode) are.
    uint32_t StageClockMs();
    uint32_t GetFrameStageTime(uint32_t stage);
    uint32_t GetInputStageTime(uint32_t stage);
    std::u16string GetStatsJSON();
    // The session's address parts as the page gave them: page values
    // wherever they go. Any may be left out.
    void GetSessionIdentifiers(PageValue* server, PageValue* sessionId, PageValue* gameId, PageValue* userId,
                               PageValue* requestId);
    int GetConnectionHealth();
    bool GetGameEvent(std::u16string* text);
    std::u16string GetLastSaveResult();
    bool SendSaveRequest(const std::u16string& text, int player);
    void EnablePauseControl();
    void PauseGame();
    void ResumeGame(int flag);
    bool IsGamePaused();
    void SetInputHold();
    void ClearInputHold();
    void SendKeyboardEvent(int key, int location, bool pressed);
    void SendPointerEvent(int pointerId, int pointerClass, float x, float y, uint32_t buttons, int stage);
    void SendStartButton(int player, bool pressed);
    void SendTouchButton(int buttonCode, bool pressed);
    void InjectInput(int player, int code, uint32_t value, bool flag);
    std::u16string ResetMapper(const std::u16string& inputMap);
    void SetInputMapperMode(int mode);
    bool IsKeyUsedByGame(int key);
    bool GameUsesKeyboard();
    int GetLocalPlayerCount();
    GamepadIdList GetPlayerGamepads(int player);
    bool IsShiftToggleEnabled();
    bool IsInitialStartEnabled();
    int GetPointerMode();
    // Player 0's data display of the video target (created when missing);
    // null when not connected or without a video target.
    CCGDataDisplay* GetDataDisplay();
    void RestartDataDisplayTimers();
    // BGRA pixels: the engine client's placeholder picture from now on.
    void SetTestcardImage(const uint8_t* pixels, uint32_t width, uint32_t height);
    bool TakeBackButtonPress();
    bool TakeDebugTogglePress();
    int TakeKeyboardToggleRequest();
    bool IsStartButtonPressed() const { return m_hotkeys.StartPressed() || m_altStartPressed; }
    void SetAlternateStartPressed(bool pressed) { m_altStartPressed = pressed; }
    void SetVolume(int volume);
    void Mute();
    void Unmute();
    uint32_t ReviewSyncTimings();
    void Shutdown();

    // What the session holds (tests and the player); null once shut down.
    CCGEngineClient* GetEngineClient() { return m_client.get(); }
    CACInputTarget* GetInputTarget() { return m_inputTarget.get(); }
    CCGReportingBase* GetReportingTarget() { return m_reportingTarget.get(); }
    VirtualJoystickTracker& GetVirtualJoystickTracker() { return m_tracker; }
    const std::u16string& GetInputMap() const { return m_inputMap; }
    const PageValue& GetGameId() const { return m_gameId; }
    bool IsTestcardActive() const { return m_testcardActive.load(); }
    float GetTestcardFrameRate() const { return m_testcardRate; }
    // The pattern of pixel i of the test card: i mod 256, i mod 255, i mod 254, 255.
    static void FillTestcardPixels(std::vector<uint8_t>& pixels);

    static void OnVideoFrameReady(int frameNumber, void* session);
    // The session's millisecond clock (frame waits, the test card); tests
    // install their own.
    OSAOverridableTimeProvider& TimeProvider() { return m_clock; }

private:
    // One construction step; false fails it (its code and message stay).
    bool Construct(const std::u16string& url, int challengeStyle, PlatformController* controller,
                   float refreshRate, CEvent* healthEvent);
    bool Simulated(const char* code) const;
    bool SetupTestcard(const std::u16string& url);
    void GenerateTestcardFrame();
    static void* TestcardThreadEntry(void* argument);
    void TestcardThreadProc();
    void FrameReady(int frameNumber);
    uint32_t NowMs();
    uint32_t MalformedPackets();

    // Monotonic, as the engine's: frame-stage times of both are compared.
    MonotonicTimeProvider m_monotonic;
    OSAOverridableTimeProvider m_clock{&m_monotonic};
    // The targets before the client: members go in reverse order, so even
    // without Shutdown the client (and its threads) goes before its targets.
    std::unique_ptr<CACVideoTarget> m_videoTarget;
    std::unique_ptr<CCGAudioBase> m_audioTarget;
    std::unique_ptr<CACInputTarget> m_inputTarget;
    std::unique_ptr<CCGReportingBase> m_reportingTarget;
    std::unique_ptr<CCGEngineClient> m_client;
    std::atomic<bool> m_connected{false};
    VirtualJoystickTracker m_tracker;
    std::u16string m_errorMessage;
    std::u16string m_errorCode;
    std::string m_serverAddress;
    std::u16string m_inputMap;
    std::string m_simulatedError;
    // The hot keys as the frame loop last read them (WaitForVideoFrame).
    HotkeyTracker m_hotkeys;
    bool m_altStartPressed = false;
    uint32_t m_noFrameCount = 0;
    uint32_t m_lastFrameTime = 0;
    // The engine's malformed-packet count when m_lastFrameTime was taken.
    uint32_t m_malformedAtLastFrame = 0;
    PageValue m_server, m_sessionId, m_gameId, m_userId, m_requestId;

    // The test card.
    std::atomic<bool> m_testcardStop{false};
    CThread m_testcardThread;
    CEvent m_testcardWake;
    std::atomic<bool> m_testcardActive{false};
    float m_testcardRate = 60.0f;
    std::unique_ptr<CVideoBuffer> m_testcardBuffer;
    std::vector<uint8_t> m_testcardPixels;
    CCoderInfo m_testcardCoderInfo;  // owns the test card's coder
    InternalTestcardCoder* m_testcardCoder = nullptr;

    SessionFrameInfo m_currentFrame;
    CReadWriteCritSect m_frameCallbackLock{"videoFrameCallback"};
    NewFrameCallback m_frameCallback GUARDED_BY(m_frameCallbackLock) = nullptr;
    void* m_frameCallbackUser GUARDED_BY(m_frameCallbackLock) = nullptr;
    uint16_t m_pendingFrame GUARDED_BY(m_frameCallbackLock) = 0;
};

}  // namespace QuorvellaConnection
