#include "core/os/LockWait.h"

#include <chrono>
#include <cstring>

namespace {

thread_local LockWait t_longest;

uint64_t SteadyMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

void NoteLockWait(const char* name, uint32_t ms)
{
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

LockWaitTimer::LockWaitTimer(const char* name) : m_name(name), m_startMs(SteadyMs()) {}

LockWaitTimer::~LockWaitTimer()
{
    NoteLockWait(m_name, static_cast<uint32_t>(SteadyMs() - m_startMs));
}
