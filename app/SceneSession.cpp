#include "app/SceneSession.h"

#include "session/NativeAC.h"

NativeACSession::NativeACSession(std::unique_ptr<QuorvellaConnection::NativeAC> session)
    : m_session(std::move(session))
{
}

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
void NativeACSession::Mute() { m_session->Mute(); }
void NativeACSession::Unmute() { m_session->Unmute(); }
void NativeACSession::Shutdown() { m_session->Shutdown(); }

// Scene input.
void NativeACSession::SendKeyboardEvent(int key, int location, bool pressed)
{
    m_session->SendKeyboardEvent(key, location, pressed);
}
void NativeACSession::SendPointerEvent(int pointerId, int pointerClass, float x, float y, uint32_t buttons, int phase)
{
    m_session->SendPointerEvent(pointerId, pointerClass, x, y, buttons, phase);
}
int NativeACSession::GetPointerMode() { return m_session->GetPointerMode(); }
bool NativeACSession::IsShiftToggleEnabled() { return m_session->IsShiftToggleEnabled(); }
int NativeACSession::GetVirtualJoystickCount() { return m_session->GetVirtualJoystickTracker().GetJoystickCount(); }
std::u16string NativeACSession::ResetMapper(const std::u16string& inputMap) { return m_session->ResetMapper(inputMap); }
