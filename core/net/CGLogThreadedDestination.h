#pragma once
// A log destination that ships its batches on a writer thread of its own, so
// logging threads never wait for the transport. Flushes queue batches as
// pending and wake the writer; the writer sends them with SendLines, at the
// latest after its 5000 ms wait.
//
// The writer's own lines never reach this destination (they reach the
// others): its failures must not feed its next batch.
//
// Lifetime: the writer thread starts in the constructor, before the derived
// parts exist; the creator registers the destination only once the most
// derived object is complete. Each destructor of a class that implements
// SendLines calls Shutdown first, while the object is still complete.
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/os/CEvent.h"
#include "core/log/CGLogDestination.h"
#include "core/sync/CThread.h"

class CGLogThreadedDestination : public CGLogDestination {
public:
    CGLogThreadedDestination(const std::string& name, int minimumLevel, int immediateLevel, unsigned flushSize);
    ~CGLogThreadedDestination() override;

    // Moves the batch to the pending list (the batch is left empty) and wakes
    // the writer. Called on logging threads.
    void WriteLines(std::vector<CGLogLineRecord>& batch) override;
    // Unregisters, flushes, lets the writer send what is pending and stops it.
    // Runs once; called by the owner's thread, never from inside AddLine.
    void Shutdown();

    const std::string& Name() const { return m_name; }
    // Lines queued for the writer and not yet taken by it.
    size_t PendingLineCount();

    // The writer falls behind when its transport stalls or the process logs
    // faster than it can send: past this many waiting lines the oldest go,
    // and the writer's next batch starts with a line saying how many.
    // Ten batches of the client's 500-line flushes.
    static constexpr size_t kMaxPendingLines = 5000;

protected:
    // Runs on the writer thread only, one non-empty batch at a time; the writer
    // frees the batch afterwards.
    virtual void SendLines(std::vector<CGLogLineRecord>& batch) = 0;

private:
    static void* WriterThreadProc(void* argument);
    void WriterLoop();
    void StopWriter();

    // Longest sleep of the writer between passes.
    static constexpr int kWriterWaitMs = 5000;

    std::string m_name;
    CThread m_writerThread;
    int m_waitMs = kWriterWaitMs;
    CEvent m_wake;
    std::atomic<bool> m_stopping{false};
    bool m_lastPass = false;  // writer thread only
    // Set when the destination is destroyed without Shutdown: SendLines is no
    // longer callable then, so the writer drops what it takes.
    std::atomic<bool> m_discard{false};
    std::mutex m_pendingMutex;
    // A deque: at the cap each new line drops the oldest, at the front.
    std::deque<CGLogLineRecord> m_pending;   // guarded by m_pendingMutex
    size_t m_droppedLines = 0;               // guarded by m_pendingMutex: since the writer last took
};
