#pragma once
// SDLImpl over SDL2 itself. Its construction routes SDL's own log output into
// CGLog ("SDL %2d: %s"); the one instance is made on first use, before any
// other SDL use of ours.
#include "input/SDLImpl.h"

class RealSDLImpl final : public SDLImpl {
public:
    static RealSDLImpl& Instance();

    bool PollEvent(SDL_Event& event) override;
    int NumJoysticks() override;
    Controller* GameControllerOpen(int deviceIndex) override;
    bool IsGameController(int deviceIndex) override;
    std::string JoystickNameForIndex(int deviceIndex) override;
    std::string DeviceGUIDString(int deviceIndex) override;
    std::string MappingForDeviceGUID(int deviceIndex) override;
    int32_t ControllerInstanceID(Controller* controller) override;
    std::string ControllerName(Controller* controller) override;
    void GameControllerClose(Controller* controller) override;
    std::string ControllerMapping(Controller* controller) override;
    uint16_t DeviceVendor(int deviceIndex) override;
    uint16_t DeviceProduct(int deviceIndex) override;
    Joystick* ControllerGetJoystick(Controller* controller) override;
    std::string JoystickName(Joystick* joystick) override;

    // The CGLog level of an SDL log priority.
    static int LogLevelForPriority(int priority);

    // While one lives on a thread, SDL's lines on that thread may quote the
    // page's text it is handling (a mapping the page added) and are logged
    // as a page's value; every other SDL line is SDL's own and logged whole.
    class PageTextScope {
    public:
        PageTextScope();
        ~PageTextScope();
        PageTextScope(const PageTextScope&) = delete;
        PageTextScope& operator=(const PageTextScope&) = delete;
    };

private:
    RealSDLImpl();
};
