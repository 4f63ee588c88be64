#pragma once
// The SDL2 calls SDLController makes after start-up, one call per operation, so
// the controller logic reads as a sequence of plain steps. Texts come back as
// narrow strings; a null text from SDL gives an empty one.
//
// Every SDL call in the process is made with SDLCallLock held (RealSDLImpl
// takes it for each call); SDL itself is not safe to drive from two threads.
#include <cstdint>
#include <string>

struct _SDL_GameController;
struct _SDL_Joystick;
union SDL_Event;

class CCritSect;

// The one lock around SDL: "SDLCalls". Recursive, so a caller may hold it
// across a sequence of calls. Taken after "ScanControllers" when both are held.
CCritSect& SDLCallLock();

class SDLImpl {
public:
    using Controller = _SDL_GameController;
    using Joystick = _SDL_Joystick;

    virtual ~SDLImpl() = default;
    virtual bool PollEvent(SDL_Event& event) = 0;
    virtual int NumJoysticks() = 0;
    virtual Controller* GameControllerOpen(int deviceIndex) = 0;
    virtual bool IsGameController(int deviceIndex) = 0;
    virtual std::string JoystickNameForIndex(int deviceIndex) = 0;
    virtual std::string DeviceGUIDString(int deviceIndex) = 0;
    // Empty when SDL has no mapping for the device's GUID.
    virtual std::string MappingForDeviceGUID(int deviceIndex) = 0;
    virtual int32_t ControllerInstanceID(Controller* controller) = 0;
    virtual std::string ControllerName(Controller* controller) = 0;
    virtual void GameControllerClose(Controller* controller) = 0;
    virtual std::string ControllerMapping(Controller* controller) = 0;
    virtual uint16_t DeviceVendor(int deviceIndex) = 0;
    virtual uint16_t DeviceProduct(int deviceIndex) = 0;
    virtual Joystick* ControllerGetJoystick(Controller* controller) = 0;
    virtual std::string JoystickName(Joystick* joystick) = 0;
};
