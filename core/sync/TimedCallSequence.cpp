/*
 * Runs a script of calls, waits and loop marks by moving one index through a vector of steps. The
 * builders append steps; each update turns the time since the last one into a budget that waits
 * use up and calls do not. It goes on until a wait absorbs the rest or the steps end.
 */
#include "core/sync/TimedCallSequence.h"

#include <algorithm>

#include "core/log/CGLog.h"

namespace {
// Counter value that the step increment turns into 0.
constexpr uint32_t kRestart = 0xFFFFFFFFu;
}  // namespace

TimedCallSequence& TimedCallSequence::AddCall(std::function<void()> function)
{
    m_steps.push_back(Step{std::move(function), 0, 0, false});
    return *this;
}

TimedCallSequence& TimedCallSequence::AddDelay(uint32_t milliseconds)
{
    m_steps.push_back(Step{[] {}, milliseconds, milliseconds, false});
    return *this;
}

TimedCallSequence& TimedCallSequence::AddLoop()
{
    const bool hasWait = std::any_of(m_steps.begin(), m_steps.end(), [](const Step& s) { return s.delay != 0; });
    if (!hasWait) {
        CGLog(CGLOG_ERROR, "TimedCallSequence: loop without a wait refused, it would never return");
        return *this;
    }
    m_steps.push_back(Step{[] {}, 0, 0, true});
    return *this;
}

void TimedCallSequence::Update(uint32_t nowMs)
{
    // Unsigned subtraction survives the clock's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
    uint32_t elapsed = nowMs - m_lastUpdateTime;
    m_lastUpdateTime = nowMs;
    while (m_currentStep < m_steps.size()) {
        Step& step = m_steps[m_currentStep];
        if (step.delay != 0) {
            if (step.remaining >= elapsed) {
                step.remaining -= elapsed;
                return;
            }
            elapsed -= step.remaining;
            // Refilled for the next round of a loop: 1000 ms over a looped 250 ms wait completes
            // three rounds in one update.
            step.remaining = step.delay;
        } else if (step.loop) {
            m_currentStep = kRestart;
        } else {
            step.function();
        }
        ++m_currentStep;
    }
}

uint32_t TimedCallSequence::CurrentRemainingMs() const
{
    return IsFinished() ? 0 : m_steps[m_currentStep].remaining;
}
