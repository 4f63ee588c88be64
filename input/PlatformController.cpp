/*
 * Turns polled controller state into events: each update gathers the sources into one state per
 * id, compares it with the stored one, raises the differences to the listener and then hands the
 * new reading to the change sinks. A timed scan afterwards moves ids between known, missing and
 * disconnected. Input from an unknown id connects it at once, without waiting for that scan. The
 * public operations here take m_scanLock and the private helpers run with it held, so an update
 * never sees the sources, sinks or listener change halfway.
 */
#include "input/PlatformController.h"

#include <array>

#include "input/ControllerChangeSink.h"
#include "input/ControllerSource.h"
#include "input/PlatformControllerListener.h"

namespace {

// The highest bit tested is 1 << 16 = 0x10000; a change in a higher bit raises no button event.
constexpr int kButtonBits = 17;  // 0x1 up to 0x10000: the XInput layout plus back/guide

}  // namespace

PlatformController::PlatformController() = default;

PlatformController::~PlatformController() = default;

uint32_t PlatformController::NowMs()
{
    // Times are kept as the low 32 bits; every comparison below is a wrap-safe
    // unsigned difference, so the wrap every 49.7 days is harmless.
    return static_cast<uint32_t>(m_timeProvider.GetTimeMs());
}

void PlatformController::AddSource(ControllerSource* source)
{
    if (source == nullptr)
        return;
    CCritSectLock lock(m_scanLock);
    m_sources.insert(source);
}

void PlatformController::RemoveSource(ControllerSource* source)
{
    if (source == nullptr)
        return;
    // Waits for an update in progress on another thread, which is what lets the owner destroy the
    // source afterwards.
    CCritSectLock lock(m_scanLock);
    m_sources.erase(source);
}

std::set<int> PlatformController::GetControllerIds()
{
    CCritSectLock lock(m_scanLock);
    std::set<int> ids;
    for (ControllerSource* source : m_sources)
        ids.merge(source->GetControllerIds());
    return ids;
}

void PlatformController::Update()
{
    CCritSectLock lock(m_scanLock);
    UpdateLocked();
}

void PlatformController::UpdateLocked()
{
    // Each round is read and compared on its own, so a press and a release that a source delivers
    // in separate rounds both raise their events. The loop ends after the first round that leaves
    // nothing pending, or at the limit; input still held back then waits for the next update.
    for (int round = 0; round < kMaxSourceRounds; ++round) {
        for (ControllerSource* source : m_sources)
            source->Update();
        ReadSourcesLocked();
        if (!SourcesHavePendingInput())
            break;
    }
    ScanLocked();
}

void PlatformController::ReadSourcesLocked()
{
    for (size_t slot = 0; slot < kControllerIds.size(); ++slot) {
        const GamepadIndex id(kControllerIds[slot]);
        ControllerReading fresh;
        InputFormSet forms = 0;
        // The sources fill the same reading in turn, so several can contribute to one id, and
        // their forms are combined bit by bit.
        for (ControllerSource* source : m_sources)
            forms |= source->GetReading(id, fresh);

        const auto stored = m_readings.find(id);
        // An id without a stored reading counts as changed only when some input is non-zero; a pad
        // at rest is left for the scan to discover.
        const bool changed = stored != m_readings.end() ? stored->second.state != fresh.state
                                                        : !fresh.IsZero();
        if (changed) {
            ControllerReading& reading = m_readings[id];
            ++reading.changeCount;
            // The events need the old state for their comparison, so the new one is stored only
            // afterwards; the sinks come last and receive the updated reading.
            RaiseChangeEvents(id, reading, fresh.state);
            // EnsureConnected may have replaced the stored reading; look it up again.
            ControllerReading& after = m_readings[id];
            after.state.Clear();
            after.state.Merge(fresh.state);
            for (ControllerChangeSink* sink : m_changeSinks)
                sink->ControllerReadingChanged(id, after);
        }
        // Stored for every id, present or not; GetControllerInputForms checks for a reading before
        // it uses this.
        m_inputForms[id] = forms;
    }
}

bool PlatformController::SourcesHavePendingInput()
{
    for (ControllerSource* source : m_sources)
        if (source->HasPendingInput())
            return true;
    return false;
}

void PlatformController::ScanLocked()
{
    const uint32_t now = NowMs();
    // A clock that went back gives a huge unsigned difference, so it scans too.
    if (static_cast<uint32_t>(now - m_lastScanMs) >= m_scanIntervalMs) {
        m_lastScanMs = now;
        // A fixed array rather than a set: the scan runs on the polling thread, which should not allocate.
        std::array<bool, kControllerIds.size()> present{};
        for (size_t i = 0; i < kControllerIds.size(); ++i)
            for (ControllerSource* source : m_sources)
                if (source->HasController(GamepadIndex(kControllerIds[i])))
                    present[i] = true;
        for (size_t i = 0; i < kControllerIds.size(); ++i) {
            const GamepadIndex id(kControllerIds[i]);
            const bool isPresent = present[i];
            // Only a difference between presence and the known set matters, so a steady pad raises
            // nothing here.
            if (isPresent == (m_knownControllers.count(id) != 0))
                continue;
            if (isPresent)
                EnsureConnected(id);
            else
                MarkMissing(id, now);
        }
        // Timeouts are checked only during a scan. With scans at exact seconds, a pad missing
        // since 10000 ms is still kept at 15000, as 5000 is not above the limit, and is reported
        // disconnected at 16000.
        ReapMissing(now);
    }
}

void PlatformController::RaiseChangeEvents(GamepadIndex id, const ControllerReading& stored,
                                           const ControllerState& now)
{
    // Copy: EnsureConnected resets the stored reading the reference points at.
    const ControllerState before = stored.state;
    // Connecting first guarantees that the listener hears GamepadConnected before any input event
    // of that id; for a known id the call does nothing.
    auto raise = [&](auto&& event) {
        EnsureConnected(id);
        if (m_listener != nullptr)
            event(*m_listener);
    };
    if (now.leftX != before.leftX || now.leftY != before.leftY)
        raise([&](PlatformControllerListener& l) { l.LeftStickMoved(id, now.leftX, now.leftY); });
    if (now.rightX != before.rightX || now.rightY != before.rightY)
        raise([&](PlatformControllerListener& l) { l.RightStickMoved(id, now.rightX, now.rightY); });
    if (now.leftTrigger != before.leftTrigger)
        raise([&](PlatformControllerListener& l) { l.LeftTriggerMoved(id, now.leftTrigger); });
    if (now.rightTrigger != before.rightTrigger)
        raise([&](PlatformControllerListener& l) { l.RightTriggerMoved(id, now.rightTrigger); });
    // Goes from the lowest bit up: buttons 0x3 becoming 0x6 raise a release of 0x1, then a press
    // of 0x4, and nothing for 0x2.
    for (int bitIndex = 0; bitIndex < kButtonBits; ++bitIndex) {
        const uint32_t bit = 1u << bitIndex;
        if ((now.buttons & bit) == (before.buttons & bit))
            continue;
        if (now.buttons & bit)
            raise([&](PlatformControllerListener& l) { l.ButtonPressed(id, bit); });
        else
            raise([&](PlatformControllerListener& l) { l.ButtonReleased(id, bit); });
    }
}

void PlatformController::EnsureConnected(GamepadIndex id)
{
    if (m_knownControllers.count(id) != 0)
        return;
    if (m_listener != nullptr)
        m_listener->GamepadConnected(id);
    // Cancels the pending timeout, so a pad that returns in time is not reported disconnected
    // later. The listener still hears GamepadConnected again for it.
    m_missingSince.erase(id);
    m_knownControllers.insert(id);
    m_readings[id] = ControllerReading();
}

void PlatformController::AddChangeSink(ControllerChangeSink* sink)
{
    if (sink == nullptr)
        return;
    CCritSectLock lock(m_scanLock);
    m_changeSinks.insert(sink);
}

void PlatformController::RemoveChangeSink(ControllerChangeSink* sink)
{
    CCritSectLock lock(m_scanLock);
    m_changeSinks.erase(sink);
}

void PlatformController::MarkMissing(GamepadIndex id, uint32_t now)
{
    if (m_knownControllers.erase(id) == 0)
        return;
    if (m_listener != nullptr)
        m_listener->GamepadMissing(id);
    m_missingSince[id] = now;
    // Dropping the reading means a returning pad is compared with zeros, so buttons held at that
    // moment are raised as new presses.
    m_readings.erase(id);
}

void PlatformController::ReapMissing(uint32_t now)
{
    for (auto it = m_missingSince.begin(); it != m_missingSince.end();) {
        const GamepadIndex id = it->first;
        if (static_cast<uint32_t>(now - it->second) > m_missingTimeoutMs) {
            // The entry goes before the listener is told, and erase supplies the next iterator
            // because the current one is no longer valid.
            it = m_missingSince.erase(it);
            if (m_listener != nullptr)
                m_listener->GamepadDisconnected(id);
        } else {
            ++it;
        }
    }
}

std::set<int> PlatformController::GetNotifiableControllers()
{
    CCritSectLock lock(m_scanLock);
    UpdateLocked();
    std::set<int> kinds;
    for (ControllerSource* source : m_sources)
        kinds.merge(source->GetNotifiableControllers());
    return kinds;
}

InputFormSet PlatformController::GetControllerInputForms(GamepadIndex id)
{
    CCritSectLock lock(m_scanLock);
    if (m_readings.count(id) == 0)
        return 0;
    const auto forms = m_inputForms.find(id);
    return forms != m_inputForms.end() ? forms->second : 0;
}

ControllerReading PlatformController::GetControllerReading(GamepadIndex id)
{
    CCritSectLock lock(m_scanLock);
    const auto stored = m_readings.find(id);
    return stored != m_readings.end() ? stored->second : ControllerReading();
}

void PlatformController::LogControllers()
{
    CCritSectLock lock(m_scanLock);
    UpdateLocked();
    for (ControllerSource* source : m_sources)
        source->LogControllers(5);
}

void PlatformController::SetListener(PlatformControllerListener* listener)
{
    CCritSectLock lock(m_scanLock);
    m_listener = listener;
    if (m_listener == nullptr)
        return;
    // Ids that are missing but not yet timed out are not in this set, so a new listener may later
    // hear GamepadDisconnected for an id it never heard connect.
    for (const GamepadIndex& id : m_knownControllers)
        m_listener->GamepadConnected(id);
}
