#pragma once
// What PlatformController tells whoever consumes controller changes: one call
// per update in which an id's reading changed. It runs on the thread that
// updates the controllers (the controller pump) with "ScanControllers" held,
// so a sink only records the change and wakes its own thread; it must not
// call back into the PlatformController.
#include "input/ControllerState.h"

class ControllerChangeSink {
public:
    virtual ~ControllerChangeSink() = default;
    virtual void ControllerReadingChanged(GamepadIndex id, const ControllerReading& reading) = 0;
};
