#include "core/log/CGLogDestination.h"

#include "core/log/CGLog.h"

CGLogDestination::CGLogDestination(int minimumLevel, int immediateLevel, unsigned flushSize)
    : m_minimumLevel(minimumLevel), m_immediateLevel(immediateLevel), m_flushSize(flushSize)
{
}

CGLogDestination::~CGLogDestination()
{
    CGLogRemoveDestination(this);
}

void CGLogDestination::Flush()
{
    // One flush at a time: two threads flushing at once would write one
    // file's lines (and move it aside) together, and the batch taken first
    // is written first. Recursive, so a destination whose writing logs to
    // itself flushes that line inside instead of waiting on itself.
    std::lock_guard<std::recursive_mutex> writing(m_writeMutex);
    std::vector<CGLogLineRecord> taken;
    {
        std::lock_guard<std::mutex> guard(m_bufferMutex);
        taken.swap(m_buffer);
    }
    WriteLines(taken);
}

void CGLogDestination::AddLine(int level, const std::string& line)
{
    if (level < GetMinimumLevel())
        return;
    const auto time = static_cast<uint32_t>(m_timeProvider.GetTimeMs());
    size_t count;
    {
        std::lock_guard<std::mutex> guard(m_bufferMutex);
        m_buffer.push_back(CGLogLineRecord{line, time, level});
        count = m_buffer.size();
    }
    // Decided on the count seen under the mutex; two threads may both flush,
    // which only sends a smaller batch (Flush writes them one at a time).
    if (count >= m_flushSize || level >= m_immediateLevel)
        Flush();
}

void CGLogDestination::AddRawLine(const std::string& text)
{
    const int level = GetMinimumLevel();
    AddLine(level, CGLogFormatPrefix(level) + text);
}

size_t CGLogDestination::BufferedLineCount()
{
    std::lock_guard<std::mutex> guard(m_bufferMutex);
    return m_buffer.size();
}

void CGLogDestination::PrintDebugDetails()
{
    AddRawLine("CGLogDestination Debug Details");
    AddRawLine(std::string("CGLogDestination: Lowest Log Level: ") + CGLogLevelName(GetMinimumLevel()) +
               " Immediate Log Level: " + CGLogLevelName(m_immediateLevel));
    const size_t buffered = BufferedLineCount();
    AddRawLine("CGLogDestination: Buffer Flush Size: " + std::to_string(m_flushSize) +
               " Lines in Buffer (not including this): " + std::to_string(buffered));
    AddDebugDetails();
}

void CGLogDestination::SetMinimumLevel(int level)
{
    m_minimumLevel.store(level, std::memory_order_relaxed);
    CGLogDestinationLevelChanged(this);
}
