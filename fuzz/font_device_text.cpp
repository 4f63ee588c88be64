// Texts from the front end through the device text rasteriser: any bytes
// (not necessarily UTF-8), any box and alignment must measure and draw
// inside the bitmap or give nothing.
//
// Input: two bytes of box width, two of box height, one of alignment, then
// the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/font/Device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5) {
        return 0;
    }
    const float width = float(((data[0] << 8) | data[1]) % 2048);
    const float height = float(((data[2] << 8) | data[3]) % 2048);
    const int alignment = data[4];
    const std::string text(reinterpret_cast<const char*>(data + 5), size - 5);
    int outWidth = 0;
    int outHeight = 0;
    bool premultiplied = false;
    engine2d::Device::getTextureDataForText(text.c_str(), "sans-serif", 12, engine2d::Size(width, height),
                                            engine2d::Color3B(255, 255, 255), 255, alignment, outWidth, outHeight,
                                            premultiplied);
    return 0;
}
