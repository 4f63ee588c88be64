#pragma once
// A small script of calls and waits, advanced by its owner with the current
// time (u32 milliseconds). Used by one thread at a time; a plain value type.
#include <cstdint>
#include <functional>
#include <vector>

class TimedCallSequence {
public:
    // startTimeMs is the time the first update measures from.
    explicit TimedCallSequence(uint32_t startTimeMs = 0) : m_lastUpdateTime(startTimeMs) {}

    // Building calls chain: seq.AddCall(a).AddDelay(250).AddCall(b).
    TimedCallSequence& AddCall(std::function<void()> function);
    // A wait of 0 ms waits for nothing: it behaves as a call that does nothing.
    TimedCallSequence& AddDelay(uint32_t milliseconds);
    // Starts the sequence over. A loop needs a non-zero wait before it, or one
    // update would never return: such a loop is refused with a level-7 log line
    // and not added, so the sequence just finishes.
    TimedCallSequence& AddLoop();

    // Runs every call step up to the next wait that is not yet over; a wait of
    // d ms is over once more than d ms have accumulated on it, and time left
    // over after one wait counts towards the next. A call step's function that
    // throws (an empty one throws std::bad_function_call) stays current and
    // runs again on the next update.
    void Update(uint32_t nowMs);

    bool IsFinished() const { return m_currentStep >= m_steps.size(); }
    uint32_t CurrentStep() const { return m_currentStep; }
    // Remaining time of the current step (0 for a call step or when finished).
    uint32_t CurrentRemainingMs() const;

private:
    struct Step {
        std::function<void()> function;
        uint32_t delay = 0;  // 0 for a call step
        uint32_t remaining = 0;
        // A loop step resets the counter itself (rather than through a lambda
        // bound to this object) so that copies of a sequence stay independent.
        bool loop = false;
    };

    std::vector<Step> m_steps;
    uint32_t m_lastUpdateTime;
    uint32_t m_currentStep = 0;
};
