// The input target's "InputPollingThread": polls all input about once a
// millisecond under "PollingCriticalSection", then runs the functions other
// threads queued and lets the sink resend its input history.
#include <mutex>

#include "core/log/CGLog.h"
#include "core/os/osa_time.h"
#include "input/CACInputTarget.h"
#include "input/PlatformController.h"
#include "input/OSAKeyboard.h"

namespace QuorvellaConnection {

namespace {
// Outside raw mode a poll follows about every millisecond.
constexpr uint32_t kPollWaitMs = 1;

std::mutex g_sceneBackMutex;
std::function<void()> g_sceneBackAction;

std::function<void()> SceneBackActionCopy()
{
    std::lock_guard<std::mutex> guard(g_sceneBackMutex);
    return g_sceneBackAction;
}
}  // namespace

void CACInputTarget::SetSceneBackAction(std::function<void()> action)
{
    std::lock_guard<std::mutex> guard(g_sceneBackMutex);
    g_sceneBackAction = std::move(action);
}

bool CACInputTarget::StartPollingThread()
{
    if (m_pollingRunning.load())
        return false;
    m_stopPolling.store(false);
    m_pollingRunning.store(true);
    NotePollingThreadStarted();
    if (!m_pollingThread.Start(&CACInputTarget::InputPollingThreadEntry, this, "InputPollingThread")) {
        m_pollingRunning.store(false);
        CGLog(CGLOG_ERROR, "CACInputTarget: the input polling thread could not start");
        return false;
    }
    return true;
}

void CACInputTarget::StopPollingThread()
{
    if (!m_pollingRunning.load())
        return;
    m_stopPolling.store(true);
    m_pollEvent.Set();
    // Joined without any of the target's locks held: the thread may be
    // waiting for "PollingCriticalSection" or "InputFunctions".
    m_pollingThread.Terminate();
    m_pollingRunning.store(false);
    m_controllerChanges.DropAllBut();
}

void* CACInputTarget::InputPollingThreadEntry(void* argument)
{
    CGLogSetThreadName("InputPollingThread");
    static_cast<CACInputTarget*>(argument)->InputPollingLoop();
    return nullptr;
}

void CACInputTarget::InputPollingLoop()
{
    CGLog(CGLOG_IMPORTANT, "InputThread: Started");
    SaveInputThreadId();
    OSAKeyboard::SetKeyCallback([](void* context) { static_cast<CACInputTarget*>(context)->WakePollingThread(); },
                                this);
    const std::function<void()> back = m_backAction ? m_backAction : SceneBackActionCopy();
    if (back)
        OSAKeyboard::SetBackCallback(back);
    while (!m_stopPolling.load()) {
        PollLocked();
        m_pollCount.fetch_add(1);
        // Changes still queued (several arrived since the last poll) are
        // polled for at once, one button change per poll.
        const bool moreToTake = !m_rawMode.load() && m_controllerChanges.HasAny();
        RunInputFunctions();
        if (!m_stopPolling.load() && !moreToTake) {
            while (true) {
                m_pollEvent.Wait(kPollWaitMs);
                if (m_stopPolling.load() || !m_rawMode.load())
                    break;
                // Raw mode polls once per displayed frame.
                bool newFrame;
                {
                    CReadLock lock(m_pollingLock);
                    newFrame = m_newFrame.load();
                }
                if (newFrame)
                    break;
            }
        }
        Tick(static_cast<uint32_t>(osa_get_monotonic_ms()));
        ThreadFreezePoint();
    }
    OSAKeyboard::SetKeyCallback(nullptr, nullptr);
    if (back)
        OSAKeyboard::SetBackCallback(nullptr);
    CGLog(CGLOG_IMPORTANT, "InputThread: Stopped");
}

}  // namespace QuorvellaConnection
