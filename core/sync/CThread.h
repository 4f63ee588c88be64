#pragma once
// One worker thread. The wrapper does not name threads: each procedure calls
// CGLogSetThreadName itself. Driven by its owner's thread only; Terminate must
// not be called from the thread it stops.
//
// Shutdown rule for every object that owns a thread: its Stop / StopThread(s)
// / Shutdown wakes and joins every thread it owns (connections included), and
// the most derived class calls it first thing in its destructor (or its owner
// calls it before destroying it). A thread calls virtual functions of its
// owner, and once the most derived destructor has begun those belong to a
// half-destroyed object. Base destructors only find nothing running; when
// they do find a thread they log at level 7 and stop it as a last resort.
#include <cstdint>
#include <memory>

typedef void* (*CThreadProc)(void* argument);

class CThread {
public:
    CThread();
    ~CThread();   // does not stop a running thread: owners call Terminate first
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    bool Start(CThreadProc procedure, void* argument, const char* name);
    // 0 highest, 1 normal, 2 below normal; returns the previous level.
    int SetPriority(int level);
    bool IsRunning() const;
    bool Wait(uint32_t milliseconds);
    // A thread cannot be killed safely on Linux (its locks and its owner's
    // memory would be left in use), so this waits for the thread to end and
    // joins it; true once it has, and at once when no thread is held.
    bool ForceTerminate();
    // Joins a held thread (waiting for it to end; it is never detached).
    void Close();
    // Owners first tell the thread to stop, then call this: waits 1000 ms,
    // logs at level 7 if the thread is stuck, then joins (never kills).
    void Terminate();

private:
    struct Record;
    std::unique_ptr<Record> m_state;
    int m_priorityLevel = 1;
};

// Worker-loop checkpoint: takes and releases a shared lock on the process-wide
// "ThreadFreezeCritSect".
void ThreadFreezePoint();
