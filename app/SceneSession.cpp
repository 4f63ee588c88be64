/*
 * Owns a QuorvellaConnection::NativeAC and passes the scene's calls on to it, mostly with
 * arguments and results unchanged. It does work of its own where the two sides differ: frame
 * numbers are narrowed, requests are dropped when their target is absent, and the rumble choice is
 * held here. Frame notices run the other way, from the session through the static OnFrame to the
 * scene's callback, by way of two atomics. The forwarding calls use the session pointer unchecked,
 * so they need an object built with a non-null session.
 */
#include "app/SceneSession.h"

#include "session/client/CCGEngineClient.h"
#include "session/facade/NativeAC.h"

NativeACSession::NativeACSession(std::unique_ptr<QuorvellaConnection::NativeAC> session)
    : m_session(std::move(session))
{
}

// The body runs before any member is destroyed, so the atomics that OnFrame reads still exist
// while the session shuts down. After an explicit Shutdown() this is a second call to the
// session's own Shutdown, which therefore has to accept a repeat.
NativeACSession::~NativeACSession()
{
    if (m_session)
        m_session->Shutdown();
}

uint32_t NativeACSession::ReviewSyncTimings() { return m_session->ReviewSyncTimings(); }
bool NativeACSession::ReportFrameStage(uint32_t frame, uint32_t stage, uint32_t ms)
{
    return m_session->ReportFrameStage(frame, stage, ms);
}
uint32_t NativeACSession::StageClockMs() { return m_session->StageClockMs(); }
void NativeACSession::Mute() { m_session->Mute(); }
void NativeACSession::Unmute() { m_session->Unmute(); }
void NativeACSession::Shutdown()
{
    // The callback is taken off before the shutdown starts, so no frame notice reaches the scene
    // while the session is being closed. This clears only the session's registration;
    // m_frameCallback keeps its value but is no longer called through.
    m_session->SetVideoFrameCallback(nullptr, nullptr);
    m_session->Shutdown();
}

bool NativeACSession::HasError() { return m_session->HasError(); }
std::u16string NativeACSession::GetErrorCode() { return m_session->GetErrorCode(); }
std::u16string NativeACSession::GetErrorMessage() { return m_session->GetErrorMessage(); }
void NativeACSession::SetConnectionError(const std::u16string& code, const std::u16string& message)
{
    m_session->SetConnectionError(code, message);
}
bool NativeACSession::CheckConnectionClosed() { return m_session->CheckConnectionClosed(); }
bool NativeACSession::IsReadyToStart() { return m_session->IsReadyToStart(); }

// Fills the caller's pixels and planar through the session and converts the rest to the scene's
// types. The frame number keeps its low 16 bits, the same cut OnFrame makes, so frame 70000 reads
// as 4464 in both and the two can be compared.
VideoFrameInfo NativeACSession::WaitForVideoFrame(std::vector<uint8_t>* pixels, bool* planar, int format)
{
    const QuorvellaConnection::SessionFrameInfo frame = m_session->WaitForVideoFrame(pixels, planar, format);
    VideoFrameInfo info;
    info.width = static_cast<int>(frame.width);
    info.height = static_cast<int>(frame.height);
    info.aspect = frame.aspect;
    // The session marks "no frame yet" with all bits set; the scene with 0.
    info.frameNumber = frame.frameNumber == 0xFFFFFFFFu ? 0 : static_cast<uint16_t>(frame.frameNumber);
    info.flag = frame.solid;
    return info;
}

// Matches the session's plain callback signature: self is the pointer registered in
// SetVideoFrameCallback, so this object must stay at its address while registered.
void NativeACSession::OnFrame(uint32_t frameNumber, void* self)
{
    auto* session = static_cast<NativeACSession*>(self);
    // The callback is loaded once into a local, so a null stored by another thread between the
    // test and the call cannot be called.
    if (SceneFrameCallback callback = session->m_frameCallback.load())
        callback(static_cast<uint16_t>(frameNumber), session->m_frameUserValue.load());
}

void NativeACSession::SetVideoFrameCallback(SceneFrameCallback callback, int userValue)
{
    // The value is stored before the callback: a frame that already sees a newly set callback then
    // also sees the value that belongs to it.
    m_frameUserValue.store(userValue);
    m_frameCallback.store(callback);
    // The session's own lock orders this against a callback in progress:
    // once it returns with null, no call reaches the scene any more.
    m_session->SetVideoFrameCallback(callback ? &NativeACSession::OnFrame : nullptr, callback ? this : nullptr);
}

uint32_t NativeACSession::GetFrameStageTime(uint32_t stage) { return m_session->GetFrameStageTime(stage); }
uint32_t NativeACSession::GetInputStageTime(uint32_t stage) { return m_session->GetInputStageTime(stage); }
void NativeACSession::GetSessionIdentifiers(PageValue* server, PageValue* sessionId, PageValue* gameId,
                                            PageValue* userId, PageValue* requestId)
{
    m_session->GetSessionIdentifiers(server, sessionId, gameId, userId, requestId);
}
int NativeACSession::GetConnectionHealth() { return m_session->GetConnectionHealth(); }
bool NativeACSession::GetGameEvent(std::u16string* text) { return m_session->GetGameEvent(text); }
CCGDataDisplay* NativeACSession::GetDataDisplay() { return m_session->GetDataDisplay(); }
void NativeACSession::RestartDataDisplayTimers() { m_session->RestartDataDisplayTimers(); }
void NativeACSession::EnablePauseControl() { m_session->EnablePauseControl(); }
void NativeACSession::PauseGame() { m_session->PauseGame(); }
void NativeACSession::ResumeGame(int flag) { m_session->ResumeGame(flag); }
void NativeACSession::SetInputHold() { m_session->SetInputHold(); }
void NativeACSession::ClearInputHold() { m_session->ClearInputHold(); }
void NativeACSession::SendStartButton(int player, bool pressed) { m_session->SendStartButton(player, pressed); }
bool NativeACSession::IsInitialStartEnabled() { return m_session->IsInitialStartEnabled(); }
int NativeACSession::GetPointerMode() { return m_session->GetPointerMode(); }
bool NativeACSession::GameUsesKeyboard() { return m_session->GameUsesKeyboard(); }
bool NativeACSession::IsStartButtonPressed() { return m_session->IsStartButtonPressed(); }
void NativeACSession::SetAlternateStartPressed(bool pressed) { m_session->SetAlternateStartPressed(pressed); }
std::u16string NativeACSession::GetStatsJSON() { return m_session->GetStatsJSON(); }
// Without an input target the request is dropped, not kept for later.
void NativeACSession::RequestStartTap()
{
    if (QuorvellaConnection::CACInputTarget* target = m_session->GetInputTarget())
        target->RequestStartTap();
}
bool NativeACSession::TakeBackButtonPress() { return m_session->TakeBackButtonPress(); }
bool NativeACSession::TakeDebugTogglePress() { return m_session->TakeDebugTogglePress(); }
int NativeACSession::TakeKeyboardToggleRequest() { return m_session->TakeKeyboardToggleRequest(); }
void NativeACSession::SetVolume(int volume) { m_session->SetVolume(volume); }
// The session object keeps no rumble flag yet: the scene's choice is kept
// here for the rumble output to read.
void NativeACSession::SetRumble(bool on) { m_rumble.store(on); }
void NativeACSession::SetTestcardImage(const uint8_t* pixels, uint32_t width, uint32_t height)
{
    m_session->SetTestcardImage(pixels, width, height);
}
// Tells whether SetSaveResultCallback would have any effect at this moment.
bool NativeACSession::HasEngineClient() { return m_session->GetEngineClient() != nullptr; }
// The callback goes straight to the engine client and no copy is kept here, so a call made before
// there is a client is lost and has to be repeated once HasEngineClient() returns true.
void NativeACSession::SetSaveResultCallback(SceneSaveResultCallback callback)
{
    if (CCGEngineClient* client = m_session->GetEngineClient())
        client->SetSaveResultCallback(callback);
}
bool NativeACSession::SendSaveRequest(const std::u16string& text, int player)
{
    return m_session->SendSaveRequest(text, player);
}
std::u16string NativeACSession::GetLastSaveResult() { return m_session->GetLastSaveResult(); }

// Scene input.
void NativeACSession::SendKeyboardEvent(int key, int location, bool pressed)
{
    m_session->SendKeyboardEvent(key, location, pressed);
}
// As onTouch calls it, x and y are fractions of the game picture from its top left and may leave
// 0..1. The class is 0 for touch or 1 for mouse, with 0x80 added for pointer id 0, so the mouse
// arrives as 0x81. Phase is 1 for down, 0 for move and -1 for up.
void NativeACSession::SendPointerEvent(int pointerId, int pointerClass, float x, float y, uint32_t buttons, int phase)
{
    m_session->SendPointerEvent(pointerId, pointerClass, x, y, buttons, phase);
}
bool NativeACSession::IsShiftToggleEnabled() { return m_session->IsShiftToggleEnabled(); }
int NativeACSession::GetVirtualJoystickCount() { return m_session->GetVirtualJoystickTracker().GetJoystickCount(); }
void NativeACSession::SetInputMapperMode(int mode) { m_session->SetInputMapperMode(mode); }
bool NativeACSession::IsKeyUsedByGame(int key) { return m_session->IsKeyUsedByGame(key); }
void NativeACSession::SendTouchButton(int code, bool pressed) { m_session->SendTouchButton(code, pressed); }
// The address of a reference, so the result is not null; the caller does not own it.
QuorvellaConnection::VirtualJoystickTracker* NativeACSession::GetVirtualJoystickTracker() { return &m_session->GetVirtualJoystickTracker(); }
// ApplyInputMapEdit reads an empty result as success and shows anything else as the parse error.
std::u16string NativeACSession::ResetMapper(const std::u16string& inputMap) { return m_session->ResetMapper(inputMap); }
