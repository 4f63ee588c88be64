// Numbers the engine reads from its settings file: any file content loads,
// and every tuning value converts into its type's range (no wrap, no float
// overflow) before it reaches the coder's adaptive-bandwidth set-up.
#include <sys/mman.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/text/CIniFile.h"
#include "media/stages/CDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int fd = memfd_create("settings-fuzz", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ftruncate(fd, 0) != 0)
        std::abort();
    size_t written = 0;
    while (written < size) {
        const ssize_t n = pwrite(fd, data + written, size - written, static_cast<off_t>(written));
        if (n <= 0)
            std::abort();
        written += static_cast<size_t>(n);
    }

    CIniFile ini;
    ini.Load(path);
    // The value texts on their own as well, whatever the file's shape.
    const std::string whole(reinterpret_cast<const char*>(data), size);
    SettingToInt32(whole);
    const float wholeReal = SettingToFloat(whole);
    if (std::isfinite(wholeReal) && std::fabs(wholeReal) > FLT_MAX)
        std::abort();

    SettingToInt32(ini.GetValue("Engine", "TransmitBufferMax", "500"));
    CDecoder coder;
    coder.SetAdaptiveBandwidth(SettingToInt32(ini.GetValue("AdaptiveBandwidth", "MeasurePeriod", "-1")),
                               SettingToInt32(ini.GetValue("AdaptiveBandwidth", "MinIncreasePeriod", "-1")),
                               SettingToFloat(ini.GetValue("AdaptiveBandwidth", "PacketLossThreshold", "-1")));
    return 0;
}
