#pragma once
// Knows which controllers are present and what each is doing: polls its
// sources, merges them into one reading per controller id, raises events for
// one listener and rescans once a second for arrivals and departures.
//
// Update runs on the main thread once per frame and on the input polling
// thread before every poll; "ScanControllers" serialises them and is held for
// the whole update, listener events included (the listener must not call back
// into this object from another thread while handling them).
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>

#include "core/CCritSect.h"
#include "core/osa_time.h"
#include "input/ControllerState.h"

class ControllerSource;
class PlatformControllerListener;

class PlatformController {
public:
    PlatformController();
    ~PlatformController();
    PlatformController(const PlatformController&) = delete;
    PlatformController& operator=(const PlatformController&) = delete;

    void Update();
    // Runs Update, then the union of every source's notifiable kinds.
    std::set<int> GetNotifiableControllers();
    // The stored forms when the id has a reading, else 0.
    InputFormSet GetControllerInputForms(GamepadIndex id);
    // The stored reading, all zeros for an id without one.
    ControllerReading GetControllerReading(GamepadIndex id);

    // For the input poll, which must see every button change even when
    // several happen between two polls (or the main thread updates in
    // between): while kept, each update's readings that change a button queue
    // up per id, and TakeControllerReading hands them out oldest first, then
    // the stored reading. Turning it off drops what is queued. The polling
    // thread's owner keeps and stops keeping; the poll takes and drops.
    void KeepReadingsForTaking(bool keep);
    // Drops the queued readings of every id but those in the mask (bit id + 1):
    // ids the poll did not take from (other players' pads, a paused or
    // suspended poll) must not leave it polling again for them.
    void DropReadingsToTake(uint32_t keepIdsMask = 0);
    static constexpr uint32_t IdBit(GamepadIndex id) { return 1u << (id.Value() + 1); }
    ControllerReading TakeControllerReading(GamepadIndex id);
    // Whether a reading is queued for TakeControllerReading.
    bool HasReadingsToTake();
    // Readings queued per id at most: a quarter of a second of a 1000 Hz
    // flood, which a polling thread starved by a loaded machine can fall
    // behind by; one that stalls longer loses the oldest changes (counted)
    // rather than growing the queue.
    static constexpr size_t kMaxQueuedReadings = 256;
    uint64_t DroppedReadings();
    // One Update lets its sources update this many times at most while they
    // hold input back, so a flooding device cannot keep "ScanControllers".
    static constexpr int kMaxSourceRounds = 64;
    // Runs Update, then each source's LogControllers at level 5.
    void LogControllers();
    // Null clears it; a new listener hears GamepadConnected for every known id,
    // lowest first. The listener is not owned and must outlive its registration.
    void SetListener(PlatformControllerListener* listener);
    // Not owned; the owner keeps the source alive as long as this object.
    // Adding a source twice changes nothing.
    void AddSource(ControllerSource* source);
    // Forgets the source (an absent or null one is ignored); after it returns
    // no update calls the source again, so its owner may destroy it.
    void RemoveSource(ControllerSource* source);
    // The union of the ids every source reports (no update is run).
    std::set<int> GetControllerIds();

    // Tests drive time through this.
    OSAOverridableTimeProvider& TimeProvider() { return m_timeProvider; }

    static constexpr uint32_t kMissingTimeoutMs = 5000;  // a pad back within this is no disconnection
    static constexpr uint32_t kScanIntervalMs = 1000;    // arrivals and departures noticed within a second

private:
    uint32_t NowMs();
    void UpdateLocked();
    void ReadSourcesLocked();
    bool SourcesHavePendingInput();
    void QueueForTaking(size_t slot, const ControllerReading& reading);
    void ScanLocked();
    void RaiseChangeEvents(GamepadIndex id, const ControllerReading& stored, const ControllerState& now);
    void EnsureConnected(GamepadIndex id);
    void MarkMissing(GamepadIndex id, uint32_t now);
    void ReapMissing(uint32_t now);

    std::set<GamepadIndex> m_knownControllers;
    std::unordered_map<GamepadIndex, ControllerReading> m_readings;
    std::unordered_map<GamepadIndex, InputFormSet> m_inputForms;
    PlatformControllerListener* m_listener = nullptr;
    OSAOverridableTimeProvider m_timeProvider;
    std::set<ControllerSource*> m_sources;
    std::map<GamepadIndex, uint32_t> m_missingSince;
    const uint32_t m_missingTimeoutMs = kMissingTimeoutMs;
    const uint32_t m_scanIntervalMs = kScanIntervalMs;
    uint32_t m_lastScanMs = 0;
    CCritSect m_scanLock{"ScanControllers"};

    // Readings waiting for TakeControllerReading, a ring per controller id.
    struct ReadingQueue {
        std::array<ControllerReading, kMaxQueuedReadings> readings{};
        size_t first = 0;
        size_t count = 0;
    };
    bool m_keepForTaking = false;
    std::array<ReadingQueue, kControllerIds.size()> m_toTake{};
    uint64_t m_droppedReadings = 0;
};
