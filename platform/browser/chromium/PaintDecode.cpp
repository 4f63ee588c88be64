#include "platform/browser/chromium/PaintDecode.h"

#include <png.h>

#include <cstring>

bool DecodePaintPng(const std::string& png, std::vector<uint8_t>& bgra, int& width, int& height)
{
    width = height = 0;
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return false;
    if (image.width == 0 || image.height == 0 || image.width > static_cast<png_uint_32>(kMaxPaintSide) ||
        image.height > static_cast<png_uint_32>(kMaxPaintSide)) {
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_BGRA;
    bgra.resize(static_cast<size_t>(image.width) * image.height * 4);
    if (!png_image_finish_read(&image, nullptr, bgra.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    // The shell encodes its composited surface as it is: the colour is
    // already premultiplied (a half-transparent white arrives as 128 in
    // every channel), which is what the texture blends.
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return true;
}
