#pragma once
// The longest wait for a lock on this thread since it last asked: a handler
// that ran slow can then say which lock held it up, not only that it waited.
#include <cstdint>

struct LockWait {
    // A copy of the lock's name (cut to fit), so that it outlives the lock;
    // empty when nothing waited.
    char name[48] = {};
    uint32_t ms = 0;
};

// Called by a lock after a wait; a longer wait replaces a shorter one.
void NoteLockWait(const char* name, uint32_t ms);
// The longest wait noted since the last call; starts again from none.
LockWait TakeLongestLockWait();

// Times one wait for a lock and notes it when it ends.
class LockWaitTimer {
public:
    explicit LockWaitTimer(const char* name);
    ~LockWaitTimer();
    LockWaitTimer(const LockWaitTimer&) = delete;
    LockWaitTimer& operator=(const LockWaitTimer&) = delete;

private:
    const char* m_name;
    uint64_t m_startMs;
};
