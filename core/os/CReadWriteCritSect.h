#pragma once
// Named read/write lock. Shared locks nest per thread (and the writer may take
// shared locks too); the exclusive lock is neither re-entrant nor an upgrade.
// A shared lock must be released on the thread that took it. A waiting writer
// goes ahead of threads that do not read yet, so a stream of readers (threads
// logging in a loop) cannot hold it off for ever.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/os/ThreadSafety.h"

class CAPABILITY("mutex") CReadWriteCritSect {
public:
    explicit CReadWriteCritSect(const char* name);
    ~CReadWriteCritSect();
    CReadWriteCritSect(const CReadWriteCritSect&) = delete;
    CReadWriteCritSect& operator=(const CReadWriteCritSect&) = delete;

    void LockShared() ACQUIRE_SHARED();
    void UnlockShared() RELEASE_SHARED();
    void LockExclusive() ACQUIRE();
    void UnlockExclusive() RELEASE();
    const std::string& Name() const { return m_name; }
    // Writers blocked in LockExclusive (tests and diagnostics).
    int WaitingWriters();

private:
    std::string m_name;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::unordered_map<uint32_t, int> m_readers;
    uint32_t m_writer = 0;
    int m_waitingWriters = 0;
};

class SCOPED_CAPABILITY CReadLock {
public:
    explicit CReadLock(CReadWriteCritSect* lock) ACQUIRE_SHARED(lock) : m_lock(lock) { m_lock->LockShared(); }
    explicit CReadLock(CReadWriteCritSect& lock) ACQUIRE_SHARED(lock) : CReadLock(&lock) {}
    ~CReadLock() RELEASE() { m_lock->UnlockShared(); }
    CReadLock(const CReadLock&) = delete;
    CReadLock& operator=(const CReadLock&) = delete;

private:
    CReadWriteCritSect* m_lock;
};

class SCOPED_CAPABILITY CWriteLock {
public:
    explicit CWriteLock(CReadWriteCritSect* lock) ACQUIRE(lock) : m_lock(lock) { m_lock->LockExclusive(); }
    explicit CWriteLock(CReadWriteCritSect& lock) ACQUIRE(lock) : CWriteLock(&lock) {}
    ~CWriteLock() RELEASE() { m_lock->UnlockExclusive(); }
    CWriteLock(const CWriteLock&) = delete;
    CWriteLock& operator=(const CWriteLock&) = delete;

private:
    CReadWriteCritSect* m_lock;
};
