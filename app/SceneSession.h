#pragma once
// What the main scene asks of a running game session. The scene holds the
// session through this interface so its pacing, frame timing, start-up
// flow, per-frame tick and teardown can be driven by a scripted session in
// tests; NativeACSession is the real one over the streaming session object.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/os/osa_time.h"
#include "core/text/PageValue.h"

class CCGDataDisplay;

namespace QuorvellaConnection {
class NativeAC;
class VirtualJoystickTracker;
}

// What WaitForVideoFrame answers: the newest picture's format and number
// (0 while no valid frame has arrived).
struct VideoFrameInfo {
    int width = 0;
    int height = 0;
    float aspect = 1.0f;
    uint16_t frameNumber = 0;
    uint8_t flag = 0;
};

// The new-frame callback: called on the thread that delivered the frame.
using SceneFrameCallback = void (*)(uint16_t frameNumber, int userValue);
// The engine client's save-result slot.
using SceneSaveResultCallback = void (*)(bool success, const std::u16string& message);

class SceneSession {
public:
    virtual ~SceneSession() = default;
    // The frame-sync delay in milliseconds.
    virtual uint32_t ReviewSyncTimings() = 0;
    // True when the stage was recorded.
    virtual bool ReportFrameStage(uint32_t frame, uint32_t stage, uint32_t ms) = 0;
    // The clock the session times frames on: the stage times reported above
    // are read from it, since the session subtracts them from its own.
    virtual uint32_t StageClockMs() { return static_cast<uint32_t>(osa_get_monotonic_ms()); }
    virtual void Mute() = 0;
    virtual void Unmute() = 0;
    // Stops every thread of the session; nothing calls back afterwards.
    virtual void Shutdown() = 0;
    // The session object behind this one, when there is one.
    virtual QuorvellaConnection::NativeAC* Native() { return nullptr; }

    // Errors: a short code ("N01".."N17", "TO1") and a message.
    virtual bool HasError() { return false; }
    virtual std::u16string GetErrorCode() { return {}; }
    virtual std::u16string GetErrorMessage() { return {}; }
    virtual void SetConnectionError(const std::u16string&, const std::u16string&) {}
    virtual bool CheckConnectionClosed() { return false; }
    virtual bool IsReadyToStart() { return false; }

    // Frames: the newest picture copied into pixels (four bytes a pixel for
    // format 6); the callback is installed last and removed first.
    virtual VideoFrameInfo WaitForVideoFrame(std::vector<uint8_t>*, bool*, int) { return {}; }
    virtual void SetVideoFrameCallback(SceneFrameCallback, int) {}
    virtual uint32_t GetFrameStageTime(uint32_t) { return 0; }
    virtual uint32_t GetInputStageTime(uint32_t) { return 0; }

    virtual void GetSessionIdentifiers(PageValue*, PageValue*, PageValue*, PageValue*, PageValue*) {}
    // The session's statistics as JSON ("{}" without an engine client).
    virtual std::u16string GetStatsJSON() { return u"{}"; }
    virtual int GetConnectionHealth() { return -1; }
    virtual bool GetGameEvent(std::u16string*) { return false; }
    virtual CCGDataDisplay* GetDataDisplay() { return nullptr; }
    virtual void RestartDataDisplayTimers() {}

    // Play control.
    virtual void EnablePauseControl() {}
    virtual void PauseGame() {}
    virtual void ResumeGame(int) {}
    virtual void SetInputHold() {}
    virtual void ClearInputHold() {}
    virtual void SendStartButton(int, bool) {}
    virtual bool IsInitialStartEnabled() { return true; }
    virtual int GetPointerMode() { return 0; }
    virtual bool GameUsesKeyboard() { return false; }
    virtual bool IsStartButtonPressed() { return false; }
    virtual void SetAlternateStartPressed(bool) {}
    // The input target presses start and releases it more than 100 ms later.
    virtual void RequestStartTap() {}
    virtual bool TakeBackButtonPress() { return false; }
    virtual bool TakeDebugTogglePress() { return false; }
    virtual int TakeKeyboardToggleRequest() { return 0; }
    virtual void SetVolume(int) {}
    virtual void SetRumble(bool) {}
    virtual void SetTestcardImage(const uint8_t*, uint32_t, uint32_t) {}

    // Saves: false when the request was not sent; the outcome comes later
    // through the engine client's save-result slot.
    virtual bool HasEngineClient() { return false; }
    virtual void SetSaveResultCallback(SceneSaveResultCallback) {}
    virtual bool SendSaveRequest(const std::u16string&, int) { return false; }
    virtual std::u16string GetLastSaveResult() { return u"Save error: not connected"; }
    // Scene input: the pointer, the on-screen keyboard's keys and what the
    // pointer path reads of the game's input map. The defaults send nothing
    // and answer a game without a pointer mode, shift toggle or sticks.
    virtual void SendKeyboardEvent(int /*key*/, int /*location*/, bool /*pressed*/) {}
    virtual void SendPointerEvent(int /*pointerId*/, int /*pointerClass*/, float /*x*/, float /*y*/,
                                  uint32_t /*buttons*/, int /*phase*/) {}
    virtual bool IsShiftToggleEnabled() { return false; }
    virtual int GetVirtualJoystickCount() { return 0; }
    // The touch controls: the mapper's game (0) or typing (1) mode, the
    // keys the game reads, the on-screen fire buttons and the session's
    // stick tracker (null without one).
    virtual void SetInputMapperMode(int /*mode*/) {}
    virtual bool IsKeyUsedByGame(int /*key*/) { return false; }
    virtual void SendTouchButton(int /*code*/, bool /*pressed*/) {}
    virtual QuorvellaConnection::VirtualJoystickTracker* GetVirtualJoystickTracker() { return nullptr; }
    // Compiles an input map into the session's mapper: empty when it compiled, else the error.
    virtual std::u16string ResetMapper(const std::u16string& /*inputMap*/) { return u"No input mapper"; }
};

class NativeACSession : public SceneSession {
public:
    explicit NativeACSession(std::unique_ptr<QuorvellaConnection::NativeAC> session);
    ~NativeACSession() override;
    uint32_t ReviewSyncTimings() override;
    bool ReportFrameStage(uint32_t frame, uint32_t stage, uint32_t ms) override;
    uint32_t StageClockMs() override;
    void Mute() override;
    void Unmute() override;
    void Shutdown() override;
    QuorvellaConnection::NativeAC* Native() override { return m_session.get(); }

    bool HasError() override;
    std::u16string GetErrorCode() override;
    std::u16string GetErrorMessage() override;
    void SetConnectionError(const std::u16string& code, const std::u16string& message) override;
    bool CheckConnectionClosed() override;
    bool IsReadyToStart() override;
    VideoFrameInfo WaitForVideoFrame(std::vector<uint8_t>* pixels, bool* planar, int format) override;
    void SetVideoFrameCallback(SceneFrameCallback callback, int userValue) override;
    uint32_t GetFrameStageTime(uint32_t stage) override;
    uint32_t GetInputStageTime(uint32_t stage) override;
    void GetSessionIdentifiers(PageValue* server, PageValue* sessionId, PageValue* gameId, PageValue* userId,
                               PageValue* requestId) override;
    std::u16string GetStatsJSON() override;
    int GetConnectionHealth() override;
    bool GetGameEvent(std::u16string* text) override;
    CCGDataDisplay* GetDataDisplay() override;
    void RestartDataDisplayTimers() override;
    void EnablePauseControl() override;
    void PauseGame() override;
    void ResumeGame(int flag) override;
    void SetInputHold() override;
    void ClearInputHold() override;
    void SendStartButton(int player, bool pressed) override;
    bool IsInitialStartEnabled() override;
    int GetPointerMode() override;
    bool GameUsesKeyboard() override;
    bool IsStartButtonPressed() override;
    void SetAlternateStartPressed(bool pressed) override;
    void RequestStartTap() override;
    bool TakeBackButtonPress() override;
    bool TakeDebugTogglePress() override;
    int TakeKeyboardToggleRequest() override;
    void SetVolume(int volume) override;
    void SetRumble(bool on) override;
    void SetTestcardImage(const uint8_t* pixels, uint32_t width, uint32_t height) override;
    bool HasEngineClient() override;
    void SetSaveResultCallback(SceneSaveResultCallback callback) override;
    bool SendSaveRequest(const std::u16string& text, int player) override;
    std::u16string GetLastSaveResult() override;
    // Scene input.
    void SendKeyboardEvent(int key, int location, bool pressed) override;
    void SendPointerEvent(int pointerId, int pointerClass, float x, float y, uint32_t buttons, int phase) override;
    bool IsShiftToggleEnabled() override;
    int GetVirtualJoystickCount() override;
    void SetInputMapperMode(int mode) override;
    bool IsKeyUsedByGame(int key) override;
    void SendTouchButton(int code, bool pressed) override;
    QuorvellaConnection::VirtualJoystickTracker* GetVirtualJoystickTracker() override;
    std::u16string ResetMapper(const std::u16string& inputMap) override;

private:
    // The session object's callback carries this adapter; it hands the
    // frame number on to the scene's callback.
    static void OnFrame(uint32_t frameNumber, void* self);

    std::unique_ptr<QuorvellaConnection::NativeAC> m_session;
    std::atomic<SceneFrameCallback> m_frameCallback{nullptr};
    std::atomic<int> m_frameUserValue{0};
    std::atomic<bool> m_rumble{false};
};
