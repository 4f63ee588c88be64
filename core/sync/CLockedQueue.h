#pragma once
// A first-in first-out queue of owned items that many threads append to and
// one thread drains, whole, waiting when it is empty. Item types provide
// `static void Release(std::unique_ptr<T>)` (how an unprocessed item is let
// go) and `uint32_t LogId() const` (for the trace line).
//
// Threading: AddItem and Count from any thread; GetAll from one thread at a
// time (a second waiter is refused). The lock "CLockedQueue" is never held
// while waiting or while an item is released.
#include <cstdint>
#include <list>
#include <memory>

#include "core/sync/CCritSect.h"
#include "core/os/CEvent.h"
#include "core/log/CGLog.h"
#include "core/os/osa_time.h"

template <typename T>
class CLockedQueue {
public:
    using ItemList = std::list<std::unique_ptr<T>>;

    // The provider must outlive the queue; null uses the real clock.
    explicit CLockedQueue(OSATimeProvider* provider = nullptr) : m_timeProvider(provider) {}

    virtual ~CLockedQueue()
    {
        ItemList left;
        bool waiter;
        {
            CCritSectLock lock(m_lock);
            left.swap(m_items);
            waiter = m_waiter;
        }
        for (auto& item : left)
            T::Release(std::move(item));
        if (waiter)
            m_event.Set();
    }

    CLockedQueue(const CLockedQueue&) = delete;
    CLockedQueue& operator=(const CLockedQueue&) = delete;

    // Appends the item and wakes a thread waiting in GetAll; never refuses.
    T* AddItem(std::unique_ptr<T> item)
    {
        T* added = item.get();
        CGLogTopic(g_logLevelEngineQueue, "AddItem engine item: %d to queue now.", static_cast<int>(added->LogId()));
        bool waiter;
        {
            CCritSectLock lock(m_lock);
            m_items.push_back(std::move(item));
            waiter = m_waiter;
        }
        if (waiter)
            m_event.Set();
        CGLogTopic(g_logLevelEngineQueue, "AddItem: item added to queue");
        return added;
    }

    // Moves every queued item to the end of out, waiting up to timeoutMs
    // when the queue is empty. Returns out.
    ItemList& GetAll(ItemList& out, uint32_t timeoutMs)
    {
        bool otherWaiter;
        {
            CCritSectLock lock(m_lock);
            out.splice(out.end(), m_items);
            otherWaiter = m_waiter;
            if (!out.empty() || timeoutMs == 0)
                return out;
            if (otherWaiter) {
                lock.Unlock();
                CGLog(CGLOG_ERROR, "Trying to do a delayed GetAll() and something's already waiting! Cannot have "
                                   "another waiting thread.");
                return out;
            }
            m_waiter = true;
        }
        // On Windows the waiter is raised to time-critical priority here; on
        // Linux an unprivileged thread cannot rise, so the wait is plain.
        m_timeProvider.AnnounceWait(timeoutMs);
        m_event.Wait(timeoutMs);
        CCritSectLock lock(m_lock);
        m_waiter = false;
        out.splice(out.end(), m_items);
        return out;
    }

    size_t Count()
    {
        CCritSectLock lock(m_lock);
        return m_items.size();
    }

    OSATimeProvider& TimeProvider() { return m_timeProvider; }

private:
    CCritSect m_lock{"CLockedQueue"};
    bool m_waiter GUARDED_BY(m_lock) = false;
    CEvent m_event;         // auto-reset
    ItemList m_items GUARDED_BY(m_lock);
    OSAOverridableTimeProvider m_timeProvider;
};
