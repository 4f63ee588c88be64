#pragma once
// Shared body of the image fuzz targets: decode the bytes as an image file
// and, when that works, read every byte the image says it holds and convert
// it as a texture would. ASan catches any length that overstates a buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/image/Image.h"
#include "engine/image/NinePatchImageParser.h"
#include "engine/image/Texture2D.h"

namespace imagefuzz {

inline unsigned touch(const unsigned char* p, ptrdiff_t n)
{
    unsigned sum = 0;
    for (ptrdiff_t i = 0; i < n; ++i)
        sum += p[i];
    return sum;
}

inline void DecodeAndCheck(const uint8_t* data, size_t size, bool parseNinePatch = false)
{
    using engine2d::Image;
    using engine2d::Texture2D;
    auto* image = new Image;
    if (image->initWithData(data, static_cast<ssize_t>(size))) {
        if (image->getWidth() <= 0 || image->getHeight() <= 0 || image->getWidth() > Image::kMaxSide ||
            image->getHeight() > Image::kMaxSide || !image->getData() || image->getDataLen() <= 0)
            std::abort();
        volatile unsigned sink = touch(image->getData(), image->getDataLen());
        for (int i = 0; i < image->getNumberOfMipmaps(); ++i)
            sink = sink + touch(image->getMipmaps()[i].address, image->getMipmaps()[i].len);
        unsigned char* out = nullptr;
        ssize_t outLen = 0;
        const auto produced = Texture2D::convertDataToFormat(image->getData(), image->getDataLen(),
                                                             image->getRenderFormat(),
                                                             Texture2D::PixelFormat::RGBA8888, &out, &outLen);
        if (out && out != image->getData())
            std::free(out);
        (void)produced;
        if (parseNinePatch) {
            engine2d::NinePatchImageParser whole(image);
            whole.parseCapInsets();
            // A rotated frame reads its last column instead of its first.
            engine2d::NinePatchImageParser rotated(
                image, engine2d::Rect(1, 1, static_cast<float>(image->getHeight()), static_cast<float>(image->getWidth())),
                true);
            rotated.parseCapInsets();
        }
    }
    image->release();
}

} // namespace imagefuzz
