#pragma once
// What the platform cache asks of the desktop: whether a mouse and a touch or
// pen digitiser are attached, and which of this process's windows has the
// keyboard focus. One backend reading Linux's input-device list, and a fake
// for tests. Callable from any thread.
#include <memory>
#include <string_view>

class SystemMetrics {
public:
    virtual ~SystemMetrics() = default;
    virtual bool MousePresent() = 0;
    virtual bool DigitizerPresent() = 0;
    // The focused window as the window layer reported it; null when none is.
    virtual void* ForegroundWindow() = 0;
};

std::unique_ptr<SystemMetrics> CreateLinuxSystemMetrics();

// The window layer reports focus changes here (the window on focus gain, null
// on loss), since X11 and Wayland have no query for a process-wide foreground
// window the way Windows does.
void SystemMetricsSetForegroundWindow(void* window);

// What the text of /proc/bus/input/devices says is attached: a device with a
// mouse handler counts as a mouse; one with absolute axes that is marked as
// directly on a screen (INPUT_PROP_DIRECT) counts as a digitiser.
struct InputDeviceSummary {
    bool mouse = false;
    bool digitizer = false;
};
InputDeviceSummary SummariseInputDevices(std::string_view procText);
