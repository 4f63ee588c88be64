#pragma once
// Auto-reset event: a Set without a waiter is remembered until the next Wait,
// and one Wait consumes one signal.
#include <cstdint>
#include <memory>

constexpr uint32_t OSA_INFINITE = 0xFFFFFFFFu;   // waits without limit

class CEvent {
public:
    CEvent();
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    bool Set();
    // True when signalled within the time; false on time-out or failure.
    bool Wait(uint32_t milliseconds);

private:
    struct State;
    std::unique_ptr<State> m_state;
};
