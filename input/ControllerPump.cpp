/*
 * Runs controller updates in a loop on its own thread, sleeping between them on a condition
 * variable. The sleep ends when the interval has passed, on a stop request or when the session
 * flag flips. The stop flag is guarded by the mutex, while the running flag refuses a second start
 * and makes a repeated stop do nothing.
 */
#include "input/ControllerPump.h"

#include "core/log/CGLog.h"
#include "input/PlatformController.h"

ControllerPump::ControllerPump(PlatformController& controllers) : m_controllers(controllers) {}

ControllerPump::~ControllerPump()
{
    Stop();
}

bool ControllerPump::Start()
{
    if (m_running.load())
        return false;
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        // Cleared before the thread starts, or a restart after Stop would leave the loop at once.
        m_stop = false;
    }
    m_running.store(true);
    if (!m_thread.Start(&ControllerPump::Entry, this, "ControllerPump")) {
        m_running.store(false);
        CGLog(CGLOG_ERROR, "ControllerPump: the thread could not start");
        return false;
    }
    return true;
}

void ControllerPump::Stop()
{
    if (!m_running.load())
        return;
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.Terminate();
    // Cleared last, so Start refuses until Terminate has returned.
    m_running.store(false);
}

void* ControllerPump::Entry(void* argument)
{
    CGLogSetThreadName("ControllerPump");
    static_cast<ControllerPump*>(argument)->Loop();
    return nullptr;
}

void ControllerPump::Loop()
{
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    while (!m_stop) {
        // Unlocked so Stop and SetSessionRunning need not wait out an update; the wait's predicate
        // sees a stop set meanwhile before sleeping.
        lock.unlock();
        m_controllers.Update();
        m_updates.fetch_add(1);
        lock.lock();
        const bool fast = m_sessionRunning.load();
        m_wake.wait_for(lock, fast ? kInterval : kIdleInterval,
                        [this, fast] { return m_stop || m_sessionRunning.load() != fast; });
    }
}

void ControllerPump::SetSessionRunning(bool running)
{
    if (m_sessionRunning.exchange(running) == running)
        return;
    // Under the lock, so the pump cannot miss it between its check and its wait.
    std::lock_guard<std::mutex> guard(m_wakeMutex);
    m_wake.notify_all();
}
