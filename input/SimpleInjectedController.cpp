/*
 * Passes injected input to the reader of controller -1: Inject merges into one pending state, and
 * GetReading merges that into the caller's reading and empties it.
 */
#include "input/SimpleInjectedController.h"

#include "core/log/CGLog.h"

void SimpleInjectedController::Inject(const ControllerState& state)
{
    CCritSectLock lock(m_pendingLock);
    m_pending.Merge(state);
}

InputFormSet SimpleInjectedController::GetReading(GamepadIndex id, ControllerReading& reading)
{
    if (id != GamepadIndex(-1))
        return 0;
    CCritSectLock lock(m_pendingLock);
    reading.state.Merge(m_pending);
    // Cleared under the same lock as the merge above, so a concurrent Inject lands wholly before
    // or after this take.
    m_pending.Clear();
    return kInputFormsTvRemote;
}

bool SimpleInjectedController::HasController(GamepadIndex id)
{
    return id == GamepadIndex(-1);
}

void SimpleInjectedController::LogControllers(int level)
{
    CGLog(level, "Controller: Test input injector");
}

std::set<int> SimpleInjectedController::GetNotifiableControllers()
{
    return {};
}
