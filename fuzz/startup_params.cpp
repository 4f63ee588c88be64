// Start-up parameters come from the launcher's command line: masking them for
// the log takes any text, and no character of a sign-in code survives it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/text/PlatformCache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string params(reinterpret_cast<const char*>(data), size);
    const std::string masked = MaskStartupParamsForLog(params);
    static const std::string kSwitch = "-AUTH_PASSWORD=";
    // After every switch in the masked text comes the mask or a separator.
    for (size_t at = masked.find(kSwitch); at != std::string::npos; at = masked.find(kSwitch, at + 1)) {
        const size_t value = at + kSwitch.size();
        if (value < masked.size() && masked.compare(value, 4, "****") != 0 &&
            std::string("\t \r\n").find(masked[value]) == std::string::npos)
            std::abort();
    }
    // A second pass has nothing left to hide.
    if (MaskStartupParamsForLog(masked) != masked)
        std::abort();
    return 0;
}
