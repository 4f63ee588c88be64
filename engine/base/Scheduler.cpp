/*
 * Runs per-frame callbacks and timers in one pass of update, and separately drains a mutex-guarded
 * queue of functions that other threads fill. Per-frame callbacks sit in three linked lists chosen
 * by the sign of their priority, timers in one array per target, with a hash table for each kind
 * keyed by target address. Callbacks may add or remove entries during the pass, their own
 * included, so removal puts off freeing what the pass still stands on and update finishes the job.
 * Queued operations are taken off the list under the lock and run after its release, so they can
 * queue more without deadlock.
 */
#include "engine/base/Scheduler.h"

#include <algorithm>

#include <uthash.h>
#include <utlist.h>

#include "core/os/CEvent.h"
#include "core/log/CGLog.h"
#include "engine/base/ccArray.h"

namespace engine2d {

namespace {

// The per-operation timing line is kept at this level, below every
// destination's minimum, so it costs a formatted-nothing per operation.
int s_operationLogLevel = CGLOG_NONE;
// A target's timer array starts with room for this many.
constexpr int32_t kTimerArrayCapacity = 10;
// Removals during a pass wait here; room for a busy frame without regrowing.
constexpr size_t kDeleteVectorReserve = 32;

}  // namespace

// Node of one of the three per-frame lists. The utlist macros find its neighbours through the
// names prev and next.
struct Scheduler::UpdateEntry {
    UpdateEntry* prev = nullptr;
    UpdateEntry* next = nullptr;
    std::function<void(float)> callback;
    void* target = nullptr;
    int priority = 0;
    bool paused = false;
    // Set when the entry is unlinked during a pass, so that the pass skips it if it still arrives
    // there.
    bool markedForDeletion = false;
};

// Finds a target's node without walking the lists. It stores the address of the list head, because
// unlinking the first node has to change that head.
struct Scheduler::HashUpdateEntry {
    UpdateEntry** list = nullptr;
    UpdateEntry* entry = nullptr;
    void* target = nullptr;  // the key
    // uthash's pointer macros expect the handle under exactly this name.
    UT_hash_handle hh;
};

// All timers of one target. The position and the running timer are kept here, not in locals of
// update, so that unscheduling from inside a callback can reach and correct them.
struct Scheduler::TimerTargetEntry {
    ccArray* timers = nullptr;
    void* target = nullptr;  // the key
    int32_t timerIndex = 0;
    // Set only while that timer's update runs, null otherwise.
    Timer* currentTimer = nullptr;
    bool paused = false;
    UT_hash_handle hh;
};

// ---- Timer ----

void Timer::setupTimerWithInterval(float seconds, unsigned int repeat, float delay)
{
    // This marker makes the first update start the clock instead of counting its dt, so the timer
    // is not charged for time before it was scheduled.
    m_elapsed = -1.0f;
    m_interval = seconds;
    m_delay = delay;
    m_useDelay = m_delay > 0.0f;
    m_repeat = repeat;
    m_runForever = m_repeat == Scheduler::kRepeatForever;
}

void Timer::update(float dt)
{
    if (m_elapsed == -1.0f) {
        m_elapsed = 0.0f;
        m_timesExecuted = 0;
        return;
    }
    m_elapsed += dt;

    // The delayed shot counts as one of the repeat + 1: with repeat 2 and delay 1, one shot
    // follows the delay and two more follow the interval.
    if (m_useDelay) {
        if (m_elapsed < m_delay)
            return;
        trigger(m_delay);
        // Time beyond the delay carries over: with delay 1 and 1.25 elapsed, 0.25 goes on to the
        // interval loop in this same update.
        m_elapsed -= m_delay;
        m_timesExecuted++;
        m_useDelay = false;
        if (!m_runForever && m_timesExecuted > m_repeat) {
            // Removes the timer from the scheduler while this method still runs on it. That works
            // because unscheduleTimer retains the timer the pass is on.
            cancel();
            return;
        }
    }

    // Interval 0: fire once per update with the whole elapsed time.
    const float step = m_interval > 0.0f ? m_interval : m_elapsed;
    // Catches up after a long frame: interval 0.5 with 1.2 elapsed fires twice and keeps 0.2. The
    // abort flag is tested every round because a callback may unschedule this very timer.
    while (m_elapsed >= step && !m_aborted) {
        trigger(step);
        m_elapsed -= step;
        m_timesExecuted++;
        if (!m_runForever && m_timesExecuted > m_repeat) {
            cancel();
            break;
        }
        // Needed when interval and elapsed time are both 0: the step is then 0 too, and 0 >= 0
        // could loop for ever.
        if (m_elapsed <= 0.0f)
            break;
    }
}

bool TimerTargetSelector::initWithSelector(Scheduler* scheduler, SEL_SCHEDULE selector, Ref* target, float seconds,
                                           unsigned int repeat, float delay)
{
    m_scheduler = scheduler;
    m_target = target;
    m_selector = selector;
    setupTimerWithInterval(seconds, repeat, delay);
    return true;
}

void TimerTargetSelector::trigger(float dt)
{
    if (m_target && m_selector)
        (m_target->*m_selector)(dt);
}

// Selector and target are enough to identify the timer, since scheduleTimer keeps that pair
// unique.
void TimerTargetSelector::cancel() { m_scheduler->unscheduleTimer(m_selector, m_target); }

// ---- Scheduler: construction ----

Scheduler::Scheduler() { m_updateDeleteVector.reserve(kDeleteVectorReserve); }

Scheduler::~Scheduler()
{
    unscheduleAll();
    {
        // Dropped unrun; their captures are released here, on the owner's thread.
        std::lock_guard<std::mutex> guard(m_operationMutex);
        m_operations.clear();
        m_operationCount.store(0, std::memory_order_release);
        m_outsideWaiting = 0;
    }
    for (UpdateEntry* entry : m_updateDeleteVector)
        delete entry;
}

// ---- Timers ----

void Scheduler::scheduleTimer(SEL_SCHEDULE selector, Ref* target, float interval, bool paused)
{
    scheduleTimer(selector, target, interval, kRepeatForever, 0.0f, paused);
}

void Scheduler::scheduleTimer(SEL_SCHEDULE selector, Ref* target, float interval, unsigned int repeat, float delay,
                              bool paused)
{
    if (!selector || !target)
        return;
    // The table hashes the bytes of this pointer. Methods that take void* must be given the same
    // Ref address, which can differ from the derived object's address under multiple inheritance.
    void* key = target;
    TimerTargetEntry* element = nullptr;
    HASH_FIND_PTR(m_hashForTimers, &key, element);
    if (!element) {
        element = new TimerTargetEntry();
        element->target = key;
        element->paused = paused;
        HASH_ADD_PTR(m_hashForTimers, target, element);
    }

    if (!element->timers) {
        element->timers = ccArrayNew(kTimerArrayCapacity);
    } else {
        // A timer found here keeps its elapsed time, delay and repeat count. One unscheduled in
        // its own callback has already left the array, so scheduling it again from there makes a
        // fresh timer.
        for (int32_t i = 0; i < element->timers->num; ++i) {
            auto* timer = dynamic_cast<TimerTargetSelector*>(element->timers->arr[i]);
            if (timer && timer->getSelector() == selector) {
                timer->setInterval(interval);
                return;
            }
        }
        ccArrayEnsureExtraCapacity(element->timers, 1);
    }

    auto* timer = new TimerTargetSelector();
    timer->initWithSelector(this, selector, target, interval, repeat, delay);
    // This can happen in the middle of a pass over the same array. The pass rereads num and arr at
    // each step, so it may reach the new timer at once, and that first update just starts its
    // clock.
    ccArrayAppendObject(element->timers, timer);
    timer->release();  // the array holds it now
}

void Scheduler::unscheduleTimer(SEL_SCHEDULE selector, Ref* target)
{
    if (!selector || !target)
        return;
    void* key = target;
    TimerTargetEntry* element = nullptr;
    HASH_FIND_PTR(m_hashForTimers, &key, element);
    if (!element || !element->timers)
        return;

    for (int32_t i = 0; i < element->timers->num; ++i) {
        auto* timer = dynamic_cast<TimerTargetSelector*>(element->timers->arr[i]);
        if (!timer || timer->getSelector() != selector)
            continue;
        // The running timer stays alive until its update returns; the pass releases it.
        if (timer == element->currentTimer && !timer->isAborted()) {
            // Makes up for the reference the array gives up below; without it the removal could
            // delete a timer whose update is still on the stack.
            timer->retain();
            timer->setAborted();
        }
        // Later timers move down one place. With A, B, C and B running at index 1, the index drops
        // to 0 and the loop's increment lands on C, now at 1.
        ccArrayRemoveObjectAtIndex(element->timers, i, true);
        // Keep the pass on the timer that followed the removed one.
        if (element->timerIndex >= i)
            element->timerIndex--;
        // An empty entry is freed at once, except the one the pass stands on: update still needs
        // its next link, so that one is only flagged.
        if (element->timers->num == 0) {
            if (m_currentTarget == element)
                m_currentTargetSalvaged = true;
            else
                removeTimerTargetEntry(element);
        }
        return;
    }
}

// The caller must make sure that the pass is not on this element, because its hash links die with
// it.
void Scheduler::removeTimerTargetEntry(TimerTargetEntry* element)
{
    ccArrayFree(element->timers);
    HASH_DEL(m_hashForTimers, element);
    delete element;
}

// ---- Per-frame callbacks ----

void Scheduler::addUpdateHashElement(UpdateEntry** list, UpdateEntry* entry, void* target)
{
    auto* element = new HashUpdateEntry();
    element->target = target;
    element->list = list;
    element->entry = entry;
    HASH_ADD_PTR(m_hashForUpdates, target, element);
}

// Priority 0 needs no search: entries go to the tail and run in the order they were scheduled.
void Scheduler::appendIn(UpdateEntry** list, std::function<void(float)> callback, void* target, bool paused)
{
    auto* entry = new UpdateEntry();
    entry->callback = std::move(callback);
    entry->target = target;
    entry->paused = paused;
    DL_APPEND(*list, entry);
    addUpdateHashElement(list, entry, target);
}

void Scheduler::priorityIn(UpdateEntry** list, std::function<void(float)> callback, void* target, int priority,
                           bool paused)
{
    auto* entry = new UpdateEntry();
    entry->callback = std::move(callback);
    entry->target = target;
    entry->priority = priority;
    entry->paused = paused;

    // Before the first entry with a greater priority: equal ones keep their order.
    UpdateEntry* after = nullptr;
    // With -5 and -1 in the list, -3 stops at -1 and goes before it; a second -1 finds nothing
    // greater and goes to the end.
    for (UpdateEntry* it = *list; it; it = it->next) {
        if (priority < it->priority) {
            after = it;
            break;
        }
    }
    if (after)
        DL_PREPEND_ELEM(*list, after, entry);
    else
        DL_APPEND(*list, entry);
    addUpdateHashElement(list, entry, target);
}

void Scheduler::schedulePerFrame(std::function<void(float)> callback, void* target, int priority, bool paused)
{
    HashUpdateEntry* element = nullptr;
    HASH_FIND_PTR(m_hashForUpdates, &target, element);
    if (element) {
        if (element->entry->priority == priority)
            return;
        // A new priority means a new node, perhaps in another list. When a callback does this, the
        // new node may land ahead of the pass and still run in it.
        unschedulePerFrame(target);
    }
    if (priority == 0)
        appendIn(&m_updates0List, std::move(callback), target, paused);
    else if (priority < 0)
        priorityIn(&m_updatesNegList, std::move(callback), target, priority, paused);
    else
        priorityIn(&m_updatesPosList, std::move(callback), target, priority, paused);
}

void Scheduler::unschedulePerFrame(void* target)
{
    if (!target)
        return;
    HashUpdateEntry* element = nullptr;
    HASH_FIND_PTR(m_hashForUpdates, &target, element);
    if (!element)
        return;

    UpdateEntry* entry = element->entry;
    DL_DELETE(*element->list, entry);
    // Freeing waits for the end of the pass. This also keeps the std::function alive when a
    // callback unschedules itself, and leaves the unlinked node's next pointer readable.
    if (m_updateHashLocked) {
        // The running pass may still reach it through a link it already read.
        entry->markedForDeletion = true;
        m_updateDeleteVector.push_back(entry);
    } else {
        delete entry;
    }
    // The table element can go at once, since the pass walks the lists and not this table.
    HASH_DEL(m_hashForUpdates, element);
    delete element;
}

// ---- Removing everything ----

void Scheduler::unscheduleAllForTarget(void* target)
{
    if (!target)
        return;
    TimerTargetEntry* element = nullptr;
    HASH_FIND_PTR(m_hashForTimers, &target, element);
    if (element) {
        if (element->timers) {
            // Same protection as in unscheduleTimer: the running timer gets an extra reference
            // before the array drops its own. A timer that has already left the array is passed
            // over.
            if (element->currentTimer && ccArrayContainsObject(element->timers, element->currentTimer) &&
                !element->currentTimer->isAborted()) {
                element->currentTimer->retain();
                element->currentTimer->setAborted();
            }
            ccArrayRemoveAllObjects(element->timers);
        }
        if (m_currentTarget == element)
            m_currentTargetSalvaged = true;
        else
            removeTimerTargetEntry(element);
    }
    unschedulePerFrame(target);
}

void Scheduler::unscheduleAll() { unscheduleAllWithMinPriority(kPriorityLowest); }

void Scheduler::unscheduleAllWithMinPriority(int minPriority)
{
    // Timers have no priority, so every target that has an entry here is cleared whole, its
    // per-frame callback included, whatever minPriority is.
    for (TimerTargetEntry* element = m_hashForTimers; element;) {
        // Read first, because the call below may free the element.
        auto* next = static_cast<TimerTargetEntry*>(element->hh.next);
        unscheduleAllForTarget(element->target);
        element = next;
    }

    UpdateEntry* entry = nullptr;
    UpdateEntry* next = nullptr;
    // The sign tests skip lists that cannot match: minPriority 1 searches the positive list alone,
    // -3 searches all three.
    if (minPriority < 0) {
        DL_FOREACH_SAFE(m_updatesNegList, entry, next)
        {
            if (entry->priority >= minPriority)
                unschedulePerFrame(entry->target);
        }
    }
    if (minPriority <= 0) {
        DL_FOREACH_SAFE(m_updates0List, entry, next) { unschedulePerFrame(entry->target); }
    }
    DL_FOREACH_SAFE(m_updatesPosList, entry, next)
    {
        if (entry->priority >= minPriority)
            unschedulePerFrame(entry->target);
    }
}

// Only flags change, so timers keep their elapsed time and go on from there after resumeTarget. A
// target that pauses itself from a timer still gets its remaining timers in that pass, because
// update tests the flag once per target.
void Scheduler::pauseTarget(void* target)
{
    TimerTargetEntry* timers = nullptr;
    HASH_FIND_PTR(m_hashForTimers, &target, timers);
    if (timers)
        timers->paused = true;
    HashUpdateEntry* perFrame = nullptr;
    HASH_FIND_PTR(m_hashForUpdates, &target, perFrame);
    if (perFrame)
        perFrame->entry->paused = true;
}

void Scheduler::resumeTarget(void* target)
{
    TimerTargetEntry* timers = nullptr;
    HASH_FIND_PTR(m_hashForTimers, &target, timers);
    if (timers)
        timers->paused = false;
    HashUpdateEntry* perFrame = nullptr;
    HASH_FIND_PTR(m_hashForUpdates, &target, perFrame);
    if (perFrame)
        perFrame->entry->paused = false;
}

// ---- The pass ----

void Scheduler::update(float dt)
{
    // Stays set through the timer part as well, since timers may also unschedule per-frame
    // callbacks.
    m_updateHashLocked = true;

    UpdateEntry* entry = nullptr;
    UpdateEntry* next = nullptr;
    // Each head is read when its turn comes: earlier callbacks may change it.
    for (UpdateEntry** list : {&m_updatesNegList, &m_updates0List, &m_updatesPosList}) {
        // The next node is read before the callback runs. If the callback removes that node, it is
        // still in memory, marked, and leads on to the rest of the list.
        DL_FOREACH_SAFE(*list, entry, next)
        {
            if (!entry->paused && !entry->markedForDeletion)
                entry->callback(dt);
        }
    }

    for (TimerTargetEntry* element = m_hashForTimers; element;) {
        // Tells the unscheduling methods which entry they must not free under this loop.
        m_currentTarget = element;
        m_currentTargetSalvaged = false;
        if (!element->paused) {
            for (element->timerIndex = 0; element->timerIndex < element->timers->num; ++element->timerIndex) {
                element->currentTimer = static_cast<Timer*>(element->timers->arr[element->timerIndex]);
                element->currentTimer->update(dt);
                // Unscheduled during its own update: the reference taken then is dropped now.
                if (element->currentTimer->isAborted())
                    element->currentTimer->release();
                element->currentTimer = nullptr;
            }
        }
        // Read after the element's timers ran: they may have removed other targets.
        element = static_cast<TimerTargetEntry*>(element->hh.next);
        // The flag alone is not enough: a callback may have emptied the target and then scheduled
        // a new timer on it, and that entry has to stay.
        if (m_currentTargetSalvaged && m_currentTarget->timers->num == 0)
            removeTimerTargetEntry(m_currentTarget);
    }

    // Both walks are over, so no link to these nodes is held any more.
    for (UpdateEntry* removed : m_updateDeleteVector)
        delete removed;
    m_updateDeleteVector.clear();

    m_currentTarget = nullptr;
    m_updateHashLocked = false;
}

// ---- Queued operations ----

void Scheduler::queueNamedOperation(const std::string& name, std::function<void()> function)
{
    queueOperation(name, std::move(function));
}

void Scheduler::queueUnnamedOperation(std::function<void()> function) { queueOperation("unnamed", std::move(function)); }

void Scheduler::queueOperation(const std::string& name, std::function<void()> function)
{
    // Passing false exempts the operation from the outside limit and from every budget.
    enqueue(QueuedOperation{std::move(function), nowMs(), name, false});
}

bool Scheduler::queueOutsideOperation(const std::string& name, std::function<void()> function)
{
    bool admitted = false;
    {
        // Test and count share one lock, so with 255 waiting, two callers at once get only one
        // slot. The block must close before enqueue, which locks the same mutex.
        std::lock_guard<std::mutex> guard(m_operationMutex);
        if (m_outsideWaiting < kMaxOutsideOperations) {
            admitted = true;
            ++m_outsideWaiting;
        }
    }
    if (!admitted) {
        m_outsideDropped.fetch_add(1, std::memory_order_release);
        // The first drop of a flood in full, the rest counted a second at a time.
        m_outsideDrops.LogDrop(0, "operations from outside", CGLOG_WARNING,
                               "Operation queue full: " + std::to_string(kMaxOutsideOperations) +
                                   " operations from outside wait; dropping '" + name + "'",
                               m_operationClock.GetTimeMs());
        return false;
    }
    enqueue(QueuedOperation{std::move(function), nowMs(), name, true});
    return true;
}

void Scheduler::releaseOutside(size_t count)
{
    if (count == 0)
        return;
    std::lock_guard<std::mutex> guard(m_operationMutex);
    // Clamped at zero, because the counter is unsigned and would wrap to a huge value.
    m_outsideWaiting -= count < m_outsideWaiting ? count : m_outsideWaiting;
}

void Scheduler::enqueue(QueuedOperation operation)
{
    // The node is made outside the lock; only the splice happens under it.
    std::list<QueuedOperation> node;
    node.push_back(std::move(operation));
    {
        std::lock_guard<std::mutex> guard(m_operationMutex);
        m_operations.splice(m_operations.end(), node);
        m_operationCount.fetch_add(1, std::memory_order_release);
    }
    // Signalled under the shared hold on purpose: setWakeEvent takes the lock
    // exclusively, so the owner cannot remove the event while we signal it.
    CReadLock hold(m_wakeEventLock);
    // Comes after the splice, so that a thread woken by it finds the operation in the list.
    if (m_wakeEvent)
        m_wakeEvent->Set();
}

// Waits for producers that are signalling right now. Once a call with null returns, the old event
// is no longer used here and its owner may destroy it.
void Scheduler::setWakeEvent(CEvent* event)
{
    CWriteLock hold(m_wakeEventLock);
    m_wakeEvent = event;
}

bool Scheduler::runNextOperation() { return runNextOperationWithin(UINT32_MAX); }

// Takes one node under the lock, then runs and times it unlocked. The budget is only compared with
// 0: it decides whether an outside operation may start, not how long it may run.
bool Scheduler::runNextOperationWithin(uint32_t budgetMs, uint32_t* outsideMs)
{
    if (outsideMs)
        *outsideMs = 0;
    if (m_operationCount.load(std::memory_order_acquire) == 0)
        return false;
    std::list<QueuedOperation> taken;
    {
        std::lock_guard<std::mutex> guard(m_operationMutex);
        auto next = m_operations.begin();
        // For a queue of outside, own, outside, a budget of 0 picks the second and leaves the
        // others in place.
        if (budgetMs == 0)
            next = std::find_if(next, m_operations.end(), [](const QueuedOperation& o) { return !o.outside; });
        if (next == m_operations.end())
            return false;
        taken.splice(taken.end(), m_operations, next);
        m_operationCount.fetch_sub(1, std::memory_order_release);
    }
    // Outside the lock: the operation may queue more.
    QueuedOperation& operation = taken.front();
    // The slot is given back before the function runs, so that another outside operation can be
    // admitted meanwhile.
    if (operation.outside)
        releaseOutside(1);
    const uint32_t start = nowMs();
    if (operation.function)
        operation.function();
    const uint32_t end = nowMs();

    // Unsigned subtraction survives a wrap of the 32-bit clock: from 4294967290 to 3 gives 9 ms.
    const uint32_t duration = end - start;
    if (operation.outside && outsideMs)
        *outsideMs = duration;
    const uint32_t lag = start - operation.enqueueTime;  // wraps like the clock's low bits
    const auto waiting = static_cast<unsigned int>(m_operationCount.load(std::memory_order_acquire));
    CGLog(s_operationLogLevel, "Operation : %3dms : Lag: %3dms : %4ul queued : %s", static_cast<int>(duration),
          static_cast<int>(lag), waiting, operation.name.c_str());
    if (duration > kSlowOperationMs)
        CGLog(CGLOG_WARNING, "Slow Operation : %3dms : Lag: %3dms : %4ul queued : %s", static_cast<int>(duration),
              static_cast<int>(lag), waiting, operation.name.c_str());
    // Outside operations count here too, so after a call with budget 0 this can be true although
    // the next such call finds nothing it may run.
    return waiting != 0;
}

void Scheduler::runAllOperations()
{
    if (m_operationCount.load(std::memory_order_acquire) == 0)
        return;
    std::list<QueuedOperation> taken;
    {
        std::lock_guard<std::mutex> guard(m_operationMutex);
        // Swapping the list out bounds the run: an operation that queues itself again lands in the
        // emptied list and cannot keep the loop going.
        taken.swap(m_operations);
        m_operationCount.store(0, std::memory_order_release);
    }
    size_t outside = 0;
    for (const QueuedOperation& operation : taken)
        outside += operation.outside ? 1 : 0;
    // All slots are given back before the first operation runs, so a full new set of outside
    // operations may gather during this batch.
    releaseOutside(outside);
    const auto batch = static_cast<unsigned int>(taken.size());
    for (QueuedOperation& operation : taken)
        runTimed(operation, batch);
}

bool Scheduler::runOperationsWithin(uint32_t budgetMs, uint32_t* outsideMs)
{
    if (outsideMs)
        *outsideMs = 0;
    if (m_operationCount.load(std::memory_order_acquire) == 0)
        return false;
    std::list<QueuedOperation> taken;
    {
        std::lock_guard<std::mutex> guard(m_operationMutex);
        taken.swap(m_operations);
        m_operationCount.store(0, std::memory_order_release);
    }
    const auto batch = static_cast<unsigned int>(taken.size());
    std::list<QueuedOperation> held;  // outside ones past the budget, in order
    uint32_t spent = 0;
    bool ranOutside = false;
    while (!taken.empty()) {
        // A list of its own for each round, so that an operation that ran is destroyed with its
        // captures right away and not at the end of the batch.
        std::list<QueuedOperation> one;
        one.splice(one.end(), taken, taken.begin());
        QueuedOperation& operation = one.front();
        if (!operation.outside) {
            runTimed(operation, batch);
            continue;
        }
        // Tested before each start, and a running operation is not cut short: with budget 10 and
        // operations of 6 ms, two run (6, then 12 spent) and the third is held.
        if (budgetMs == 0 || (ranOutside && spent >= budgetMs)) {
            held.splice(held.end(), one);
            continue;
        }
        // Called only for operations that run; held ones keep their slots and still count against
        // the limit.
        releaseOutside(1);
        const uint32_t start = nowMs();
        runTimed(operation, batch);
        spent += nowMs() - start;
        ranOutside = true;
    }
    if (!held.empty()) {
        // First in line again, ahead of what the run queued meanwhile.
        std::lock_guard<std::mutex> guard(m_operationMutex);
        // The count comes first, because splice empties held and its size would then be 0.
        m_operationCount.fetch_add(held.size(), std::memory_order_release);
        m_operations.splice(m_operations.begin(), held);
    }
    if (outsideMs)
        *outsideMs = spent;
    return m_operationCount.load(std::memory_order_acquire) != 0;
}

// Shared by both batch runs. The queued figure it logs is the size of the whole batch when taken,
// not what is left of it.
void Scheduler::runTimed(QueuedOperation& operation, unsigned int batch)
{
    const uint32_t start = nowMs();
    if (operation.function)
        operation.function();
    const uint32_t end = nowMs();
    // Recorded after the function returns, so during an operation the getters still report an
    // earlier one.
    m_lastOperationName = operation.name;
    m_lastOperationEnd = end;
    CGLog(s_operationLogLevel, "Operation : %3dms : Lag: %3dms : %4ul queued : %s", static_cast<int>(end - start),
          static_cast<int>(start - operation.enqueueTime), batch, operation.name.c_str());
}

}  // namespace engine2d
