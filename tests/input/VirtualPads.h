#pragma once
// SDL virtual joysticks standing in for real pads, for the SDL controller
// tests and benchmarks. Header-only so the benchmarks can share it. Every SDL
// call is made under SDLCallLock, like the code under test. Call Shutdown (or
// destroy this) before the SDL subsystems go down.
//
// Keeps host devices out: HIDAPI and udev are off before SDL starts
// (KeepHostDevicesOut), and HostJoysticks tells a test there is one anyway.
#include <cstdint>
#include <cstdlib>
#include <map>

#include <SDL2/SDL.h>

#include "core/sync/CCritSect.h"
#include "input/SDLImpl.h"

class VirtualPads {
public:
    // Before the first SDL initialisation of the process.
    static void KeepHostDevicesOut()
    {
        setenv("SDL_JOYSTICK_HIDAPI", "0", 1);
        setenv("SDL_JOYSTICK_DISABLE_UDEV", "1", 1);
    }

    // Joysticks SDL sees that are not ours.
    int HostJoysticks()
    {
        CCritSectLock lock(SDLCallLock());
        return SDL_NumJoysticks() - static_cast<int>(m_pads.size());
    }

    ~VirtualPads() { Shutdown(); }

    // Returns the joystick instance id, or -1. A game-controller pad gets
    // SDL's automatic mapping; another type has none until one is added.
    // Product 0 picks a fresh one: SDL shares one automatic mapping, name
    // included, between pads of the same vendor and product.
    int32_t Attach(const char* name, uint16_t vendor = 0x1234, uint16_t product = 0,
                   SDL_JoystickType type = SDL_JOYSTICK_TYPE_GAMECONTROLLER)
    {
        if (product == 0)
            product = m_nextProduct++;
        CCritSectLock lock(SDLCallLock());
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = static_cast<Uint16>(type);
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.nhats = type == SDL_JOYSTICK_TYPE_GAMECONTROLLER ? 0 : 1;
        desc.vendor_id = vendor;
        desc.product_id = product;
        desc.name = name;
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        if (index < 0)
            return -1;
        SDL_Joystick* joystick = SDL_JoystickOpen(index);
        if (joystick == nullptr)
            return -1;
        const int32_t instance = SDL_JoystickInstanceID(joystick);
        m_pads[instance] = joystick;
        return instance;
    }

    // The pad's device index now (indexes move as pads come and go), or -1.
    int DeviceIndex(int32_t instance)
    {
        CCritSectLock lock(SDLCallLock());
        for (int index = 0; index < SDL_NumJoysticks(); ++index)
            if (SDL_JoystickGetDeviceInstanceID(index) == instance)
                return index;
        return -1;
    }

    void Detach(int32_t instance)
    {
        const int index = DeviceIndex(instance);
        CCritSectLock lock(SDLCallLock());
        const auto pad = m_pads.find(instance);
        if (pad == m_pads.end())
            return;
        SDL_JoystickClose(pad->second);
        m_pads.erase(pad);
        if (index >= 0)
            SDL_JoystickDetachVirtual(index);
    }

    void Button(int32_t instance, SDL_GameControllerButton button, bool down)
    {
        CCritSectLock lock(SDLCallLock());
        SDL_JoystickSetVirtualButton(m_pads.at(instance), button, down ? 1 : 0);
        Latch();
    }

    // Raw joystick axis values, -32768..32767; for triggers SDL's controller
    // value is (raw + 32768) / 2.
    void Axis(int32_t instance, SDL_GameControllerAxis axis, int16_t raw)
    {
        CCritSectLock lock(SDLCallLock());
        SDL_JoystickSetVirtualAxis(m_pads.at(instance), axis, raw);
        Latch();
    }

    // The raw value at which SDL reports the trigger value given (0-32767).
    static int16_t RawTrigger(int value) { return static_cast<int16_t>(value * 2 - 32768); }

    void Shutdown()
    {
        while (!m_pads.empty())
            Detach(m_pads.begin()->first);
    }

private:
    // A real pad's kernel queue keeps every edge, but SDL's virtual driver
    // only samples its levels when joysticks update: turn the change into
    // SDL events now, so a press and release before the next update both exist.
    static void Latch() { SDL_JoystickUpdate(); }

    std::map<int32_t, SDL_Joystick*> m_pads;
    uint16_t m_nextProduct = 0x5000;
};
