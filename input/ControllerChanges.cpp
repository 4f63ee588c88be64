/*
 * Keeps one fixed ring of readings per controller id, all under one lock. An incoming reading
 * overwrites the newest entry while the button word is unchanged; otherwise it is appended,
 * pushing out the oldest entry when the ring is full. Taking removes from the front, and once a
 * ring is empty the next reading is appended whatever its buttons.
 */
#include "input/ControllerChanges.h"

#include <string>

#include "core/log/CGLog.h"
#include "core/os/osa_time.h"

// The slot is the position in kControllerIds: id -1 gives 0 and id 3 gives 4; an unlisted id gives
// nothing.
std::optional<size_t> ControllerChanges::SlotOf(GamepadIndex id)
{
    for (size_t slot = 0; slot < kControllerIds.size(); ++slot)
        if (kControllerIds[slot] == id.Value())
            return slot;
    return std::nullopt;
}

void ControllerChanges::ControllerReadingChanged(GamepadIndex id, const ControllerReading& reading)
{
    const std::optional<size_t> slot = SlotOf(id);
    if (!slot)
        return;
    bool dropped = false;
    {
        CCritSectLock lock(m_lock);
        Queue& queue = m_queues[*slot];
        bool merged = false;
        if (queue.count > 0) {
            // With first 250 and count 10, the newest entry is at 259 % 256 = 3.
            ControllerReading& newest = queue.readings[(queue.first + queue.count - 1) % kMaxQueuedReadings];
            // Only button changes need a reading of their own.
            if (newest.state.buttons == reading.state.buttons) {
                newest = reading;
                merged = true;
            }
        }
        if (!merged) {
            if (queue.count == kMaxQueuedReadings) {
                // Count drops as first advances, so the append below reuses the freed entry: first
                // 5 becomes 6, and (6 + 255) % 256 is 5 again.
                queue.first = (queue.first + 1) % kMaxQueuedReadings;
                --queue.count;
                ++m_dropped;
                dropped = true;
            }
            queue.readings[(queue.first + queue.count) % kMaxQueuedReadings] = reading;
            ++queue.count;
        }
    }
    if (dropped) {
        // Outside the queues' lock: a log destination never runs under it.
        static const std::string kText = "ControllerChanges: " + std::to_string(kMaxQueuedReadings) +
                                         " changes of a pad waiting for the poll; dropping the oldest";
        m_drops.LogDrop(*slot, "controller changes (queue full)", CGLOG_WARNING, kText, osa_get_monotonic_ms());
    }
    // Merged readings wake the consumer too; the test is needed because calling an empty
    // std::function throws.
    if (m_wake)
        m_wake();
}

std::optional<ControllerReading> ControllerChanges::Take(GamepadIndex id)
{
    const std::optional<size_t> slot = SlotOf(id);
    if (!slot)
        return std::nullopt;
    CCritSectLock lock(m_lock);
    Queue& queue = m_queues[*slot];
    if (queue.count == 0)
        return std::nullopt;
    const ControllerReading oldest = queue.readings[queue.first];
    queue.first = (queue.first + 1) % kMaxQueuedReadings;
    --queue.count;
    return oldest;
}

void ControllerChanges::DropAllBut(uint32_t keepIdsMask)
{
    CCritSectLock lock(m_lock);
    // Zeroing count is enough, since an append works from whatever first is; these discards do not
    // add to m_dropped.
    for (size_t slot = 0; slot < kControllerIds.size(); ++slot)
        if ((keepIdsMask & IdBit(GamepadIndex(kControllerIds[slot]))) == 0)
            m_queues[slot].count = 0;
}

bool ControllerChanges::HasAny()
{
    CCritSectLock lock(m_lock);
    for (const Queue& queue : m_queues)
        if (queue.count > 0)
            return true;
    return false;
}

uint64_t ControllerChanges::Dropped()
{
    CCritSectLock lock(m_lock);
    return m_dropped;
}
