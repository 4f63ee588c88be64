#pragma once
// Named recursive mutual-exclusion section. The name is diagnostic only and is
// not copied: pass a literal.
#include <memory>

#include "core/os/ThreadSafety.h"

class CritSectImpl {
public:
    virtual ~CritSectImpl() = default;
    virtual void Enter() = 0;
    // False, without waiting, when another thread holds the section.
    virtual bool TryEnter() = 0;
    virtual void Leave() = 0;
};

// Returns the platform's recursive implementation, or null when out of memory.
std::unique_ptr<CritSectImpl> CreateCritSectImpl();

class CAPABILITY("mutex") CCritSect {
public:
    explicit CCritSect(const char* name, int option = 0);
    ~CCritSect();
    CCritSect(const CCritSect&) = delete;
    CCritSect& operator=(const CCritSect&) = delete;

    void Enter() ACQUIRE();
    void Leave() RELEASE();
    const char* Name() const { return m_name; }

    // Test seam: replace the implementation (null simulates a failed creation).
    void SetImplForTest(std::unique_ptr<CritSectImpl> impl) { m_impl = std::move(impl); }

private:
    std::unique_ptr<CritSectImpl> m_impl;
    const char* m_name;
    [[maybe_unused]] int m_option;  // stored for callers; nothing reads it
};

// Scope guard: leaves the section exactly once, whether Unlock was called or not.
class SCOPED_CAPABILITY CCritSectLock {
public:
    explicit CCritSectLock(CCritSect* section) ACQUIRE(section);
    explicit CCritSectLock(CCritSect& section) ACQUIRE(section) : CCritSectLock(&section) {}
    ~CCritSectLock() RELEASE() { Unlock(); }
    CCritSectLock(const CCritSectLock&) = delete;
    CCritSectLock& operator=(const CCritSectLock&) = delete;
    void Unlock() RELEASE();

private:
    CCritSect* m_section;
    bool m_held;
};
