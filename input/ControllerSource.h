#pragma once
// A provider of controllers that PlatformController polls. Sources are called
// only from PlatformController, under its "ScanControllers" lock, apart from
// construction and destruction by their owner.
#include <set>
#include <string>

#include "input/ControllerState.h"

class PageValue;

class ControllerSource {
public:
    virtual ~ControllerSource();

    // Merges this source's state for the id into the reading and returns the
    // forms the id stands for here; 0 (reading untouched) without such a controller.
    virtual InputFormSet GetReading(GamepadIndex id, ControllerReading& reading) = 0;
    // Refreshes from the device layer.
    virtual void Update() {}
    virtual bool HasController(GamepadIndex id) = 0;
    // One log line per controller at the level given.
    virtual void LogControllers(int level) = 0;
    // Treat devices of that name (the page's) as remotes.
    virtual void AddRemoteType(const PageValue& /*name*/) {}
    // The kinds of notifiable controllers among the source's devices.
    virtual std::set<int> GetNotifiableControllers() = 0;
    // The controller ids this source reports for the scene's controller
    // messages: the notifiable devices' kinds, which are the ids they stand
    // for (the SDL source's fighting board is id 0).
    virtual std::set<int> GetControllerIds() { return GetNotifiableControllers(); }
    virtual void Shutdown() {}
    // True when the last Update left input for the next one (it changes a
    // button at most once, so no press and release cancel out unseen).
    virtual bool HasPendingInput() { return false; }
};
