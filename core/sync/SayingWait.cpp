#include "core/sync/SayingWait.h"

#include "core/log/CGLog.h"

namespace {

void SaySlow(const char* what, std::chrono::milliseconds slowAfter, std::chrono::milliseconds bound)
{
    // Not a warning: a loaded machine is slow without anything being wrong;
    // the give-up line is the fault.
    CGLog(CGLOG_V_IMPORTANT, "Still waiting for %s after %lld ms (gives up at %lld ms)", what,
          static_cast<long long>(slowAfter.count()), static_cast<long long>(bound.count()));
}

void SayGivenUp(const char* what, std::chrono::milliseconds bound, const char* givenUp)
{
    CGLog(CGLOG_ERROR, "Gave up waiting for %s after %lld ms: %s", what, static_cast<long long>(bound.count()),
          givenUp);
}

}  // namespace

bool WaitSaying(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                const std::function<bool()>& done, const SayingWait& wait)
{
    const auto start = std::chrono::steady_clock::now();
    // The lines are written with the caller's lock let go: a log destination
    // never runs under another owner's lock.
    if (wait.slowAfter < wait.bound && !changed.wait_until(lock, start + wait.slowAfter, done)) {
        lock.unlock();
        SaySlow(wait.what, wait.slowAfter, wait.bound);
        lock.lock();
    }
    if (changed.wait_until(lock, start + wait.bound, done))
        return true;
    lock.unlock();
    SayGivenUp(wait.what, wait.bound, wait.givenUp);
    lock.lock();
    // Done in the meantime is done.
    return done();
}

void SayingWatch::Start(std::string what, std::chrono::milliseconds slowAfter, std::chrono::milliseconds bound,
                        const char* givenUp, std::chrono::steady_clock::time_point now)
{
    m_active = true;
    m_saidSlow = false;
    m_what = std::move(what);
    m_slowAfter = slowAfter;
    m_bound = bound;
    m_givenUp = givenUp;
    m_start = now;
}

bool SayingWatch::Expired(std::chrono::steady_clock::time_point now)
{
    if (!m_active)
        return false;
    if (now - m_start >= m_bound) {
        m_active = false;
        SayGivenUp(m_what.c_str(), m_bound, m_givenUp);
        return true;
    }
    if (!m_saidSlow && m_slowAfter < m_bound && now - m_start >= m_slowAfter) {
        m_saidSlow = true;
        SaySlow(m_what.c_str(), m_slowAfter, m_bound);
    }
    return false;
}
