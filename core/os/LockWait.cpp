/*
 * Each thread keeps its own longest wait in a thread_local record, so noting and taking it need no
 * lock.
 */
#include "core/os/LockWait.h"

#include <cstring>

#include "core/os/osa_time.h"

namespace {
thread_local LockWait t_longest;
}

void NoteLockWait(const char* name, uint32_t ms)
{
    // On a tie the earlier name stays, and a wait of 0 ms leaves no trace.
    if (ms <= t_longest.ms)
        return;
    t_longest.ms = ms;
    std::strncpy(t_longest.name, name ? name : "", sizeof(t_longest.name) - 1);
    t_longest.name[sizeof(t_longest.name) - 1] = '\0';
}

LockWait TakeLongestLockWait()
{
    const LockWait longest = t_longest;
    t_longest = LockWait{};
    return longest;
}

LockWaitTimer::LockWaitTimer(const char* name) : m_name(name), m_startMs(osa_get_monotonic_ms()) {}

LockWaitTimer::~LockWaitTimer()
{
    NoteLockWait(m_name, static_cast<uint32_t>(osa_get_monotonic_ms() - m_startMs));
}
