#pragma once
// Buffering base of every log destination. The logging facility calls AddLine
// from any logging thread, several at once, under its registry's read lock;
// the buffer mutex serialises the buffer. Flush hands batches to WriteLines
// outside that mutex.
//
// Lifetime: the creator registers a destination (CGLogAddDestination) only once
// the most derived object is complete, and a derived class that implements
// WriteLines must unregister in its own destructor before its members go, so no
// logging thread can reach a half-destroyed object. This destructor unregisters
// again, which is harmless.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/os/osa_time.h"

// One buffered line.
struct CGLogLineRecord {
    std::string text;   // the whole line with its prefix
    uint32_t time = 0;  // low 32 bits of the destination's clock when accepted
    int level = 0;
};

class CGLogDestination {
public:
    CGLogDestination(int minimumLevel, int immediateLevel, unsigned flushSize);
    virtual ~CGLogDestination();
    CGLogDestination(const CGLogDestination&) = delete;
    CGLogDestination& operator=(const CGLogDestination&) = delete;

    // Hands the whole buffer (possibly empty) to WriteLines.
    virtual void Flush();
    // Keeps a line at or above the minimum level; flushes when the buffer holds
    // the flush size or the line is at or above the immediate level.
    virtual void AddLine(int level, const std::string& line);
    // Receives a flushed batch, one batch at a time; may take its lines
    // (leaving it empty).
    virtual void WriteLines(std::vector<CGLogLineRecord>& batch) = 0;
    virtual void AddDebugDetails() = 0;
    // Logs into this destination only, bypassing the global gate, at the
    // destination's own minimum level.
    virtual void AddRawLine(const std::string& text);

    void PrintDebugDetails();

    // Read by the registry to compute the global gate.
    int GetMinimumLevel() const { return m_minimumLevel.load(std::memory_order_relaxed); }
    int GetImmediateLevel() const { return m_immediateLevel; }
    unsigned GetFlushSize() const { return m_flushSize; }
    size_t BufferedLineCount();

    // Stamps accepted lines. Override it before the destination is registered;
    // the provider is read without a lock.
    OSAOverridableTimeProvider& TimeProvider() { return m_timeProvider; }

protected:
    // Changes this destination's filter and, while it is registered, moves the
    // global gate with it. Never call it from inside AddLine (the registry lock
    // does not upgrade).
    void SetMinimumLevel(int level);

private:
    std::vector<CGLogLineRecord> m_buffer;
    OSAOverridableTimeProvider m_timeProvider;
    std::atomic<int> m_minimumLevel;
    int m_immediateLevel;
    unsigned m_flushSize;
    std::mutex m_bufferMutex;
    std::recursive_mutex m_writeMutex;  // held while a batch is taken and written
};
