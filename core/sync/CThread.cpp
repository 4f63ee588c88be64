#include "core/sync/CThread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>

#include "core/log/CGLog.h"
#include "core/os/CReadWriteCritSect.h"
#include "core/os/osa_thread.h"
#include "core/os/osa_time.h"

namespace {

// Grace period a stopping thread gets before the owner reports it stuck.
constexpr uint32_t kTerminateGraceMs = 1000;

// Priority levels as Windows thread priorities (0 highest, 1 normal, 2 below
// normal); anything else is normal.
int WindowsPriorityOfLevel(int level)
{
    switch (level) {
    case 0: return 2;
    case 2: return -1;
    default: return 0;
    }
}

// Linux schedules threads of the normal policy by nice value; one Windows step
// is worth five nice steps. A Windows thread priority is relative to its
// process's class, so the step is taken from the process's own nice value (a
// client started with nice keeps its threads' order). Raising priority needs
// CAP_SYS_NICE, so a refusal leaves the thread where it was.
int NiceOfWindowsPriority(int priority)
{
    errno = 0;
    const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    const int processNice = errno == 0 ? base : 0;
    return std::clamp(processNice - 5 * priority, -20, 19);
}

CReadWriteCritSect& FreezeSection()
{
    // Never destroyed: worker threads may still pass the checkpoint at exit.
    static CReadWriteCritSect* section = new CReadWriteCritSect("ThreadFreezeCritSect");
    return *section;
}

// What the started thread shares with its owner. The owner always joins before
// it frees this, so the thread may use it until its entry routine returns.
struct ThreadShared {
    std::mutex mutex;
    std::condition_variable condition;
    uint32_t threadId = 0;  // the new thread's OS id, 0 until it has run
    bool started = false;   // the id is published
    bool ended = false;     // the procedure has returned
};

struct StartBlock {
    CThreadProc procedure;
    void* argument;
    CThread* owner;
    std::string name;
    ThreadShared* shared;
};

void* ThreadEntry(void* rawBlock)
{
    auto* block = static_cast<StartBlock*>(rawBlock);
    const CThreadProc procedure = block->procedure;
    void* const argument = block->argument;
    ThreadShared* const shared = block->shared;
    delete block;

    {
        std::lock_guard<std::mutex> guard(shared->mutex);
        shared->threadId = osa_get_current_thread_id();
        shared->started = true;
    }
    shared->condition.notify_all();

    procedure(argument);  // its result is not used

    {
        std::lock_guard<std::mutex> guard(shared->mutex);
        shared->ended = true;
    }
    shared->condition.notify_all();
    return nullptr;
}

}  // namespace

struct CThread::Record {
    bool running = false;
    bool hasHandle = false;
    pthread_t handle{};
    std::string name;
    ThreadShared shared;
};

CThread::CThread() : m_state(new (std::nothrow) Record()) {}

CThread::~CThread()
{
    Close();
}

bool CThread::Start(CThreadProc procedure, void* argument, const char* name)
{
    if (!m_state || !procedure || m_state->hasHandle)
        return false;
    Record& record = *m_state;
    {
        std::lock_guard<std::mutex> guard(record.shared.mutex);
        record.shared.threadId = 0;
        record.shared.started = false;
        record.shared.ended = false;
    }
    record.name = name ? name : "";
    auto* block = new (std::nothrow) StartBlock{procedure, argument, this, record.name, &record.shared};
    if (!block)
        return false;
    if (pthread_create(&record.handle, nullptr, ThreadEntry, block) != 0) {
        delete block;
        record.hasHandle = false;
        return false;
    }
    record.hasHandle = true;
    record.running = true;
    // Wait for the thread's OS id (needed for its priority); this is only the
    // thread's first few instructions.
    std::unique_lock<std::mutex> lock(record.shared.mutex);
    record.shared.condition.wait(lock, [&] { return record.shared.started; });
    return true;
}

int CThread::SetPriority(int level)
{
    const int previous = m_priorityLevel;
    m_priorityLevel = level;
    if (m_state && m_state->hasHandle) {
        std::lock_guard<std::mutex> guard(m_state->shared.mutex);
        // An ended thread's id may already belong to another thread.
        if (!m_state->shared.ended && m_state->shared.threadId != 0)
            setpriority(PRIO_PROCESS, m_state->shared.threadId,
                        NiceOfWindowsPriority(WindowsPriorityOfLevel(level)));
    }
    return previous;
}

bool CThread::IsRunning() const
{
    return m_state && m_state->running;
}

bool CThread::Wait(uint32_t milliseconds)
{
    if (!m_state || !m_state->hasHandle)
        return false;
    ThreadShared& shared = m_state->shared;
    std::unique_lock<std::mutex> lock(shared.mutex);
    auto ended = [&] { return shared.ended; };
    if (milliseconds == 0xFFFFFFFFu)
        shared.condition.wait(lock, ended);
    else if (!shared.condition.wait_for(lock, std::chrono::milliseconds(milliseconds), ended))
        return false;
    m_state->running = false;
    return true;
}

bool CThread::ForceTerminate()
{
    if (!m_state || !m_state->hasHandle)
        return true;
    // A thread cannot be killed safely here: it would leave its locks held and
    // its owner's memory in use. Waiting for it to end is the only safe stop.
    pthread_join(m_state->handle, nullptr);
    m_state->hasHandle = false;
    m_state->running = false;
    return true;
}

void CThread::Close()
{
    if (!m_state)
        return;
    if (m_state->hasHandle) {
        // Joining (not detaching) keeps the thread from outliving what it uses.
        pthread_join(m_state->handle, nullptr);
        m_state->hasHandle = false;
    }
    std::lock_guard<std::mutex> guard(m_state->shared.mutex);
    m_state->shared.threadId = 0;
    m_state->running = false;
}

void CThread::Terminate()
{
    if (!IsRunning())
        return;
    const uint64_t started = osa_get_monotonic_ms();
    CGLog(CGLOG_IMPORTANT, "Requested thread terminate: %p", static_cast<void*>(this));
    if (!Wait(kTerminateGraceMs)) {
        CGLog(CGLOG_ERROR, "Thread '%s' (%p) did not end within %ums; waiting for it to end",
              m_state->name.c_str(), static_cast<void*>(this), kTerminateGraceMs);
        ForceTerminate();
    }
    Close();
    CGLog(CGLOG_IMPORTANT, "thread terminated: '%p' took %dms", static_cast<void*>(this),
          static_cast<int>(osa_get_monotonic_ms() - started));
}

void ThreadFreezePoint()
{
    CReadLock freeze(FreezeSection());
}
