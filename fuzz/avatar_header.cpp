// The avatar's header check, then the circular cut on what it accepts:
// whatever the bytes, an accepted picture is a PNG or JPEG within the caps,
// and the cut writes only inside its rows.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/hud/AvatarDisplay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int width = 0, height = 0;
    if (CheckAvatarHeader(data, size, &width, &height) != AvatarCheck::Ok)
        return 0;
    if (width < 1 || height < 1 || width > AvatarDisplay::kMaxSide || height > AvatarDisplay::kMaxSide)
        std::abort();
    const bool png = size >= 8 && data[0] == 0x89;
    const bool jpeg = size >= 3 && data[0] == 0xFF && data[1] == 0xD8;
    if (!png && !jpeg)
        std::abort();
    // Small pictures only: the cut's bounds are what is checked (by ASan).
    if (static_cast<size_t>(width) * static_cast<size_t>(height) <= 64 * 64) {
        std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0xFF);
        CutCircle(pixels.data(), width, height);
    }
    return 0;
}
