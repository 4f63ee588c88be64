#pragma once
// The remote (-1) through which the main scene injects test input: each
// injection is OR-ed into one pending state that the next update takes and
// clears, so every injection is seen by exactly one update.
//
// Inject runs on the main thread; the ControllerSource operations run on
// whichever thread runs PlatformController::Update.
#include "core/sync/CCritSect.h"
#include "input/ControllerSource.h"

class SimpleInjectedController final : public ControllerSource {
public:
    SimpleInjectedController() = default;

    // ORs the buttons in; triggers and axes merge as ControllerState::Merge does.
    void Inject(const ControllerState& state);

    InputFormSet GetReading(GamepadIndex id, ControllerReading& reading) override;
    bool HasController(GamepadIndex id) override;
    void LogControllers(int level) override;
    std::set<int> GetNotifiableControllers() override;

private:
    // The scene injects on the main thread while the input thread may be updating.
    CCritSect m_pendingLock{"SimpleInjectedController"};
    ControllerState m_pending;
};
