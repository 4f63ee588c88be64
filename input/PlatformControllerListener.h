#pragma once
// Receives PlatformController's controller events. Every call arrives on the
// thread running PlatformController::Update, with "ScanControllers" held.
#include <cstdint>

#include "input/ControllerState.h"

class PlatformControllerListener {
public:
    virtual ~PlatformControllerListener() = default;
    virtual void GamepadConnected(GamepadIndex id) = 0;
    virtual void GamepadMissing(GamepadIndex id) = 0;
    virtual void GamepadDisconnected(GamepadIndex id) = 0;
    // The button bit is one single bit, 0x1 up to 0x10000.
    virtual void ButtonPressed(GamepadIndex id, uint32_t button) = 0;
    virtual void ButtonReleased(GamepadIndex id, uint32_t button) = 0;
    virtual void LeftStickMoved(GamepadIndex id, int16_t x, int16_t y) = 0;
    virtual void RightStickMoved(GamepadIndex id, int16_t x, int16_t y) = 0;
    virtual void LeftTriggerMoved(GamepadIndex id, uint8_t value) = 0;
    virtual void RightTriggerMoved(GamepadIndex id, uint8_t value) = 0;
};
