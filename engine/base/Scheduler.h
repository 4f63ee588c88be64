#pragma once
// The engine's clock-driven dispatcher on the main thread: per-frame callbacks
// ordered by priority, timers on member functions of engine objects, and the
// named queued operations through which every other thread reaches the main
// thread.
//
// Threads: queueNamedOperation, queueUnnamedOperation and queueOperation may
// be called from any thread. Everything else, runNextOperation and
// runAllOperations included, is main-thread only; the timer and per-frame
// tables take no locks.
#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "core/log/CGLogDropSummary.h"
#include "core/os/CReadWriteCritSect.h"
#include "core/os/osa_time.h"
#include "engine/base/Ref.h"

class CEvent;
struct ccArray;

namespace engine2d {

class Scheduler;

// A member function of the target, given the elapsed seconds. Derived classes
// pass theirs through static_cast<SEL_SCHEDULE>(&Derived::method).
using SEL_SCHEDULE = void (Ref::*)(float);

// One repeating or one-shot timer. It never fires in its first update; with
// repeat n it fires n + 1 times, and one update may fire several times to
// catch up.
class Timer : public Ref {
public:
    void setupTimerWithInterval(float seconds, unsigned int repeat, float delay);
    void update(float dt);
    virtual void trigger(float dt) = 0;
    virtual void cancel() = 0;

    bool isAborted() const { return m_aborted; }
    void setAborted() { m_aborted = true; }
    float getInterval() const { return m_interval; }
    void setInterval(float interval) { m_interval = interval; }

protected:
    Timer() = default;

    Scheduler* m_scheduler = nullptr;  // not retained
    float m_elapsed = -1.0f;           // -1: not started yet
    bool m_runForever = false;
    bool m_useDelay = false;
    uint32_t m_timesExecuted = 0;
    uint32_t m_repeat = 0;
    float m_delay = 0.0f;
    float m_interval = 0.0f;
    bool m_aborted = false;
};

// Fires a member function of its target (neither is retained).
class TimerTargetSelector : public Timer {
public:
    TimerTargetSelector() = default;
    bool initWithSelector(Scheduler* scheduler, SEL_SCHEDULE selector, Ref* target, float seconds,
                          unsigned int repeat, float delay);
    SEL_SCHEDULE getSelector() const { return m_selector; }
    Ref* getTarget() const { return m_target; }
    void trigger(float dt) override;
    void cancel() override;

private:
    Ref* m_target = nullptr;
    SEL_SCHEDULE m_selector = nullptr;
};

class Scheduler : public Ref {
public:
    // A repeat count meaning "for ever" (2^32 - 2, as the timers store it).
    static constexpr unsigned int kRepeatForever = 4294967294u;
    // The lowest priority; stands for "every priority" in unscheduleAllWithMinPriority.
    static constexpr int kPriorityLowest = INT_MIN;
    // An operation running longer than this stalls the frame noticeably.
    static constexpr uint32_t kSlowOperationMs = 40;

    Scheduler();
    // Unschedules everything and drops queued operations without running them.
    ~Scheduler() override;

    // One pass: per-frame callbacks (negative, zero, positive priority), then
    // the timers in insertion order of their targets. Allocates nothing.
    void update(float dt);

    // Creates the timer, or only replaces the interval of an existing one
    // with the same selector. paused counts only when the target is new.
    void scheduleTimer(SEL_SCHEDULE selector, Ref* target, float interval, unsigned int repeat, float delay,
                       bool paused);
    void scheduleTimer(SEL_SCHEDULE selector, Ref* target, float interval, bool paused);
    void unscheduleTimer(SEL_SCHEDULE selector, Ref* target);

    // A target has at most one per-frame callback. The same priority again
    // changes nothing (not the callback, not the paused flag); another moves it.
    void schedulePerFrame(std::function<void(float)> callback, void* target, int priority, bool paused);
    void unschedulePerFrame(void* target);

    void unscheduleAllForTarget(void* target);
    void unscheduleAll();
    void unscheduleAllWithMinPriority(int minPriority);
    void pauseTarget(void* target);
    void resumeTarget(void* target);

    // Any thread. The function runs later on the main thread; the wake event,
    // when set, is signalled.
    void queueNamedOperation(const std::string& name, std::function<void()> function);
    void queueUnnamedOperation(std::function<void()> function);
    void queueOperation(const std::string& name, std::function<void()> function);
    // Any thread: an operation fed from outside (the page, the browser, a
    // server). Past kMaxOutsideOperations of them waiting it is dropped and
    // counted instead: false. The first drop of a flood is logged in full,
    // the rest are counted in one line a second (see CGLogDropSummary).
    bool queueOutsideOperation(const std::string& name, std::function<void()> function);
    static constexpr size_t kMaxOutsideOperations = 256;  // far more than a page or server causes in a frame
    uint64_t getDroppedOutsideOperations() const { return m_outsideDropped.load(std::memory_order_acquire); }
    // The event every queued operation signals (not owned); null removes it.
    void setWakeEvent(CEvent* event);
    // Runs the oldest operation; true when more wait (including any it queued).
    bool runNextOperation();
    // Runs the oldest operation that may run: the client's own always, one
    // from outside only while budgetMs is above 0 (else those keep their
    // place). outsideMs (may be null) receives the time an outside one took.
    // True when it ran one and more wait; false when nothing could run.
    bool runNextOperationWithin(uint32_t budgetMs, uint32_t* outsideMs = nullptr);
    // Runs every operation queued so far; ones they queue wait for the next run.
    void runAllOperations();
    // Runs operations queued so far, oldest first. The client's own all run:
    // the budget bounds only what outside input can multiply. Outside ones
    // run until budgetMs of the operation clock has gone on them (with any
    // budget at least one, so that queue always moves; with none, none);
    // the rest keep their order, ahead of newer ones. outsideMs (may be
    // null) receives the time they took. True when any wait.
    bool runOperationsWithin(uint32_t budgetMs, uint32_t* outsideMs = nullptr);
    size_t getQueuedOperationCount() const { return m_operationCount.load(std::memory_order_acquire); }
    // Main thread: the last queued operation that ran ("" before any), and
    // when it ended (low 32 bits of the operation clock), for a stalled
    // start's line.
    const std::string& getLastOperationName() const { return m_lastOperationName; }
    uint32_t getLastOperationEndMs() const { return m_lastOperationEnd; }
    uint32_t getOperationClockMs() { return nowMs(); }

    // The clock that stamps and times queued operations. Override it before
    // any producer thread starts; it is read without a lock.
    OSAOverridableTimeProvider& getOperationClock() { return m_operationClock; }

private:
    struct UpdateEntry;
    struct HashUpdateEntry;
    struct TimerTargetEntry;
    struct QueuedOperation {
        std::function<void()> function;
        uint32_t enqueueTime;  // low 32 bits of the operation clock
        std::string name;
        bool outside = false;  // counted against kMaxOutsideOperations
    };

    void appendIn(UpdateEntry** list, std::function<void(float)> callback, void* target, bool paused);
    void priorityIn(UpdateEntry** list, std::function<void(float)> callback, void* target, int priority,
                    bool paused);
    void addUpdateHashElement(UpdateEntry** list, UpdateEntry* entry, void* target);
    void removeTimerTargetEntry(TimerTargetEntry* element);
    void enqueue(QueuedOperation operation);
    void runTimed(QueuedOperation& operation, unsigned int batch);
    // Outside operations left the queue (run, or dropped unrun).
    void releaseOutside(size_t count);
    uint32_t nowMs() { return static_cast<uint32_t>(m_operationClock.GetTimeMs()); }

    UpdateEntry* m_updatesNegList = nullptr;
    UpdateEntry* m_updates0List = nullptr;
    UpdateEntry* m_updatesPosList = nullptr;
    HashUpdateEntry* m_hashForUpdates = nullptr;
    std::vector<UpdateEntry*> m_updateDeleteVector;

    TimerTargetEntry* m_hashForTimers = nullptr;
    TimerTargetEntry* m_currentTarget = nullptr;
    bool m_currentTargetSalvaged = false;
    bool m_updateHashLocked = false;

    CReadWriteCritSect m_wakeEventLock{"SchedulerEvent"};
    CEvent* m_wakeEvent = nullptr;

    OSAOverridableTimeProvider m_operationClock;
    std::mutex m_operationMutex;
    std::list<QueuedOperation> m_operations;
    // Kept beside the list (changed under the mutex) so that "anything
    // queued?" needs no lock and is never a data race; a stale zero only
    // delays an operation to the next call.
    std::atomic<size_t> m_operationCount{0};
    size_t m_outsideWaiting = 0;      // guarded by m_operationMutex
    CGLogDropSummary m_outsideDrops{"Operation queue", 0, [this] { return m_operationClock.GetTimeMs(); }};
    std::atomic<uint64_t> m_outsideDropped{0};
    std::string m_lastOperationName;   // main thread
    uint32_t m_lastOperationEnd = 0;   // main thread
};

}  // namespace engine2d
