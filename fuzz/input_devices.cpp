// The input-device list the platform cache reads from /proc: any text gives
// a summary, and a device with a mouse handler is always seen.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/system/SystemMetrics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const InputDeviceSummary summary = SummariseInputDevices(text);
    // Appending a mouse device can only add to what was found.
    const std::string more = std::string(text) + "\n\nH: Handlers=mouse0 event3\n";
    const InputDeviceSummary withMouse = SummariseInputDevices(more);
    if (!withMouse.mouse || (summary.digitizer && !withMouse.digitizer))
        std::abort();
    return 0;
}
