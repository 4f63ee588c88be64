#pragma once
// Knows which controllers are present and what each is doing: polls its
// sources, merges them into one reading per controller id, raises events for
// one listener and rescans once a second for arrivals and departures.
//
// Update runs on one thread only, the controller pump (ControllerPump), which
// owns SDL and hands every change to the change sinks; "ScanControllers" is
// held for the whole update, listener events and change sinks included (they
// must not call back into this object from another thread meanwhile).
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>

#include "core/sync/CCritSect.h"
#include "core/os/osa_time.h"
#include "input/ControllerState.h"

class ControllerChangeSink;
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

    // Each update's changed readings go to every sink, in update order. Not
    // owned: a sink is removed before it is destroyed. Adding twice changes
    // nothing.
    void AddChangeSink(ControllerChangeSink* sink);
    void RemoveChangeSink(ControllerChangeSink* sink);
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

    std::set<ControllerChangeSink*> m_changeSinks;
};
