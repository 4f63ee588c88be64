#include "core/os/CEvent.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

struct CEvent::State {
    std::mutex mutex;
    std::condition_variable condition;
    bool signalled = false;
};

CEvent::CEvent() : m_state(new (std::nothrow) State()) {}

CEvent::~CEvent() = default;

bool CEvent::Set()
{
    if (!m_state)
        return false;
    // Notify while holding the mutex: a waiter may destroy the event as soon as
    // its Wait returns, and it cannot return before this section ends.
    std::lock_guard<std::mutex> guard(m_state->mutex);
    m_state->signalled = true;
    m_state->condition.notify_one();
    return true;
}

bool CEvent::Wait(uint32_t milliseconds)
{
    if (!m_state)
        return false;
    std::unique_lock<std::mutex> lock(m_state->mutex);
    auto signalled = [this] { return m_state->signalled; };
    if (milliseconds == OSA_INFINITE) {
        m_state->condition.wait(lock, signalled);
    } else if (!m_state->condition.wait_for(lock, std::chrono::milliseconds(milliseconds), signalled)) {
        return false;
    }
    // Auto-reset: one wait consumes one signal.
    m_state->signalled = false;
    return true;
}
