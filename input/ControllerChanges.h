#pragma once
// The input poll's inbox of controller changes, fed by the controller pump
// through ControllerChangeSink. The poll must see every button change even
// when several happen between two polls: each change of a button queues up
// per id and Take hands them out oldest first; a stick or trigger moving
// again only updates the newest queued reading.
//
// Threads: ControllerReadingChanged runs on the pump thread, everything else
// on the polling thread (or a test's); "ControllerChanges" guards the queues.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/log/CGLogDropSummary.h"
#include "core/sync/CCritSect.h"
#include "core/os/ThreadSafety.h"
#include "input/ControllerChangeSink.h"

class ControllerChanges final : public ControllerChangeSink {
public:
    // `wake` runs after every queued change (outside the lock), so the
    // consumer's wait ends at once.
    explicit ControllerChanges(std::function<void()> wake = {}) : m_wake(std::move(wake)) {}

    void ControllerReadingChanged(GamepadIndex id, const ControllerReading& reading) override;

    // The oldest queued change of the id, or nothing when none is queued.
    std::optional<ControllerReading> Take(GamepadIndex id);
    // Drops the queued changes of every id but those in the mask (IdBit):
    // changes of ids a poll did not read (other players' pads, a paused or
    // suspended poll) are not replayed later.
    void DropAllBut(uint32_t keepIdsMask = 0);
    bool HasAny();
    uint64_t Dropped();
    static constexpr uint32_t IdBit(GamepadIndex id) { return 1u << (id.Value() + 1); }

    // Changes queued per id at most: a quarter of a second of a 1000 Hz
    // flood, which a polling thread starved by a loaded machine can fall
    // behind by; one that stalls longer loses the oldest changes (counted)
    // rather than growing the queue.
    static constexpr size_t kMaxQueuedReadings = 256;

private:
    struct Queue {
        std::array<ControllerReading, kMaxQueuedReadings> readings{};
        size_t first = 0;
        size_t count = 0;
    };
    static std::optional<size_t> SlotOf(GamepadIndex id);

    const std::function<void()> m_wake;
    CCritSect m_lock{"ControllerChanges"};
    std::array<Queue, kControllerIds.size()> m_queues GUARDED_BY(m_lock){};
    uint64_t m_dropped GUARDED_BY(m_lock) = 0;
    // Pump thread: a pad's first dropped change is logged, the rest counted
    // a second at a time (a kind per pad).
    CGLogDropSummary m_drops{"ControllerChanges"};
};
