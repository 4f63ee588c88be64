#include "core/net/CGLogThreadedDestination.h"

#include "core/log/CGLog.h"

namespace {
// The writer runs below normal priority: shipping logs must not compete with
// the stream.
constexpr int kWriterPriorityLevel = 2;
}  // namespace

CGLogThreadedDestination::CGLogThreadedDestination(const std::string& name, int minimumLevel, int immediateLevel,
                                                   unsigned flushSize)
    : CGLogDestination(minimumLevel, immediateLevel, flushSize), m_name(name)
{
    if (m_writerThread.Start(&CGLogThreadedDestination::WriterThreadProc, this, "writeProc"))
        m_writerThread.SetPriority(kWriterPriorityLevel);
}

CGLogThreadedDestination::~CGLogThreadedDestination()
{
    if (!m_stopping.load()) {
        // Destroyed without Shutdown: the derived part (and SendLines) is
        // already gone, so stop the writer without sending.
        CGLogRemoveDestination(this);
        m_discard.store(true);
        CGLog(CGLOG_ERROR, "%s: destroyed without Shutdown(); its writer stops without sending", m_name.c_str());
    }
    StopWriter();
}

void CGLogThreadedDestination::WriteLines(std::vector<CGLogLineRecord>& batch)
{
    {
        std::lock_guard<std::mutex> guard(m_pendingMutex);
        if (m_pending.empty()) {
            m_pending.swap(batch);
        } else {
            m_pending.insert(m_pending.end(), std::make_move_iterator(batch.begin()),
                             std::make_move_iterator(batch.end()));
        }
        batch.clear();
    }
    m_wake.Set();
}

void CGLogThreadedDestination::Shutdown()
{
    if (m_stopping.load())
        return;
    CGLogRemoveDestination(this);
    Flush();
    StopWriter();
}

void CGLogThreadedDestination::StopWriter()
{
    if (m_stopping.exchange(true) && !m_writerThread.IsRunning())
        return;
    m_wake.Set();
    m_writerThread.Terminate();
}

void* CGLogThreadedDestination::WriterThreadProc(void* argument)
{
    static_cast<CGLogThreadedDestination*>(argument)->WriterLoop();
    return nullptr;
}

void CGLogThreadedDestination::WriterLoop()
{
    CGLog(CGLOG_IMPORTANT, "%s thread proc: Start", m_name.c_str());
    CGLogSetThreadName(m_name.c_str());
    do {
        if (m_stopping.load())
            m_lastPass = true;
        else
            m_wake.Wait(static_cast<uint32_t>(m_waitMs));
        std::vector<CGLogLineRecord> taken;
        {
            std::lock_guard<std::mutex> guard(m_pendingMutex);
            taken.swap(m_pending);
        }
        // The pass that sees stopping still sends what it took.
        if (!taken.empty() && !m_discard.load())
            SendLines(taken);
    } while (!m_lastPass);
    CGLog(CGLOG_IMPORTANT, "%s thread proc: End", m_name.c_str());
}
