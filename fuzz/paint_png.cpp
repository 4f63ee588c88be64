// Screencast frames are PNG images from the browser's process: any bytes
// decode to a frame within the size cap or are refused.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/browser/chromium/PaintDecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string png(reinterpret_cast<const char*>(data), size);
    std::vector<uint8_t> bgra;
    int width = 0;
    int height = 0;
    if (!DecodePaintPng(png, bgra, width, height))
        return 0;
    if (width <= 0 || height <= 0 || width > kMaxPaintSide || height > kMaxPaintSide ||
        bgra.size() != static_cast<size_t>(width) * height * 4)
        std::abort();
    return 0;
}
