#include "core/net/CGLogThreadedDestination.h"

#include <cstdio>
#include <iterator>
#include <utility>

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
        m_pending.insert(m_pending.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
        batch.clear();
        if (m_pending.size() > kMaxPendingLines) {
            // The newest lines say most about what is going on now.
            const size_t excess = m_pending.size() - kMaxPendingLines;
            m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(excess));
            m_droppedLines += excess;
        }
    }
    m_wake.Set();
}

size_t CGLogThreadedDestination::PendingLineCount()
{
    std::lock_guard<std::mutex> guard(m_pendingMutex);
    return m_pending.size();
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
    // What the writer logs (its sends failing, retried, counted) goes to the
    // other destinations only: fed back into its own batch, a send that
    // fails would make the next pass, which fails again, for ever.
    CGLogSetThreadOwnDestination(this);
    CGLog(CGLOG_IMPORTANT, "%s thread proc: Start", m_name.c_str());
    CGLogSetThreadName(m_name.c_str());
    do {
        if (m_stopping.load())
            m_lastPass = true;
        else
            m_wake.Wait(static_cast<uint32_t>(m_waitMs));
        std::vector<CGLogLineRecord> taken;
        size_t dropped = 0;
        {
            std::lock_guard<std::mutex> guard(m_pendingMutex);
            taken.assign(std::make_move_iterator(m_pending.begin()), std::make_move_iterator(m_pending.end()));
            m_pending.clear();
            std::swap(dropped, m_droppedLines);
        }
        if (dropped != 0) {
            // Written into this destination's batch only: logging it would
            // come back here through the registry.
            char text[160];
            std::snprintf(text, sizeof text, "%s: %zu older lines dropped: more than %zu were waiting to be sent",
                          m_name.c_str(), dropped, kMaxPendingLines);
            const uint32_t time =
                taken.empty() ? static_cast<uint32_t>(TimeProvider().GetTimeMs()) : taken.front().time;
            taken.insert(taken.begin(), CGLogLineRecord{CGLogFormatPrefix(CGLOG_WARNING) + text, time, CGLOG_WARNING});
        }
        // The pass that sees stopping still sends what it took.
        if (!taken.empty() && !m_discard.load())
            SendLines(taken);
    } while (!m_lastPass);
    CGLog(CGLOG_IMPORTANT, "%s thread proc: End", m_name.c_str());
}
