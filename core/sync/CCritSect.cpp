#include "core/sync/CCritSect.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#include "core/log/CGLog.h"
#include "core/os/LockWait.h"

namespace {

class CCritSectPosix : public CritSectImpl {
public:
    void Enter() override { m_mutex.lock(); }
    bool TryEnter() override { return m_mutex.try_lock(); }
    void Leave() override { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

// Running the guarded code without exclusion would corrupt whatever the section
// protects, so a section without an implementation stops the process; the line
// also goes to stderr because no destination may be registered yet.
[[noreturn]] void AbortWithoutImpl(const char* line)
{
    CGLog(CGLOG_CRITICAL, "%s", line);
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

std::unique_ptr<CritSectImpl> CreateCritSectImpl()
{
    return std::unique_ptr<CritSectImpl>(new (std::nothrow) CCritSectPosix());
}

CCritSect::CCritSect(const char* name, int option)
    : m_impl(CreateCritSectImpl()), m_name(name), m_option(option)
{
}

CCritSect::~CCritSect()
{
    m_impl.reset();
}

void CCritSect::Enter()
{
    if (!m_impl)
        AbortWithoutImpl("Critical section has no implementation on lock, which is a bad");
    if (m_impl->TryEnter())
        return;
    // Only a wait is timed: the uncontended path stays one atomic step.
    LockWaitTimer timer(m_name);
    m_impl->Enter();
}

void CCritSect::Leave()
{
    if (!m_impl) {
        char line[256];
        std::snprintf(line, sizeof(line), "Critical section %s has no implementation on unlock, which is a bad",
                      m_name ? m_name : "");
        AbortWithoutImpl(line);
    }
    m_impl->Leave();
}

CCritSectLock::CCritSectLock(CCritSect* section) : m_section(section), m_held(false)
{
    m_section->Enter();
    m_held = true;
}

void CCritSectLock::Unlock()
{
    if (!m_held)
        return;
    m_held = false;
    m_section->Leave();
}
