/*
 * One mutex guards the reader table, the writer's thread id and the count of waiting writers; it
 * is held only while these are read or changed, not for as long as a caller keeps the lock.
 * Blocked threads sleep on one condition variable and recheck their own predicate after each
 * release.
 */
#include "core/os/CReadWriteCritSect.h"

#include "core/os/LockWait.h"
#include "core/os/osa_thread.h"

CReadWriteCritSect::CReadWriteCritSect(const char* name) : m_name(name ? name : "") {}

CReadWriteCritSect::~CReadWriteCritSect()
{
    // Waits out a release that is still finishing its bookkeeping.
    std::lock_guard<std::mutex> guard(m_mutex);
}

void CReadWriteCritSect::LockShared()
{
    const uint32_t self = osa_get_current_thread_id();
    std::unique_lock<std::mutex> lock(m_mutex);
    // The writer itself may read, and so may a thread that already reads
    // (shared locks nest); any other reader lets a waiting writer go first.
    const auto mayRead = [&] {
        if (m_writer == self)
            return true;
        // If thread 7 reads and a writer waits, a second LockShared on 7 must pass: otherwise 7
        // would wait for the writer and the writer for 7.
        return m_writer == 0 && (m_waitingWriters == 0 || m_readers.count(self) != 0);
    };
    if (!mayRead()) {
        LockWaitTimer timer(m_name.c_str());
        m_condition.wait(lock, mayRead);
    }
    ++m_readers[self];
}

void CReadWriteCritSect::UnlockShared()
{
    const uint32_t self = osa_get_current_thread_id();
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto entry = m_readers.find(self);
        // The entry must go at zero, since mayWrite tests for an empty table, not for zero counts.
        if (entry != m_readers.end() && --entry->second <= 0)
            m_readers.erase(entry);
    }
    m_condition.notify_all();
}

void CReadWriteCritSect::LockExclusive()
{
    const uint32_t self = osa_get_current_thread_id();
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto mayWrite = [&] { return m_writer == 0 && m_readers.empty(); };
    if (!mayWrite()) {
        ++m_waitingWriters;
        LockWaitTimer timer(m_name.c_str());
        m_condition.wait(lock, mayWrite);
        --m_waitingWriters;
    }
    m_writer = self;
}

int CReadWriteCritSect::WaitingWriters()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_waitingWriters;
}

void CReadWriteCritSect::UnlockExclusive()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_writer = 0;
    }
    // Readers and writers share the condition, so waking just one could pick a thread that still
    // may not run.
    m_condition.notify_all();
}
