/*
 * Turns the marks in a nine-patch image's border into a cap inset rectangle. A constructor or
 * setSpriteFrameInfo supplies the image, the frame and the rotation flag; parseCapInsets then
 * checks them, scans one row and one column of alpha bytes with scanAlpha, and joins the two runs
 * into a Rect. Pixel positions are divided by the content scale factor last. Nothing is cached, so
 * a second parse reads the image again.
 */
#include "engine/image/NinePatchImageParser.h"

#include "engine/image/Image.h"
#include "engine/image/ImageHooks.h"

#include <algorithm>
#include <cstdint>

namespace engine2d {

namespace {

struct Run {
    int start = 0;
    int end = 0;
};

// Scans `count` pixels from `first`, `step` bytes apart, by their alpha byte.
// A run still open at the last pixel has no end (0).
Run scanAlpha(const unsigned char* first, int count, size_t step)
{
    Run run;
    // Starting from 0 lets a run open at pixel 0. Alphas 0, 255, 255, 0 give start 1 and end 3, so
    // end is one past the run and end - start is its length, 2.
    unsigned char previous = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned char alpha = first[static_cast<size_t>(i) * step + 3];
        if (alpha != 0 && previous == 0) {
            run.start = i;
        } else if (alpha == 0 && previous != 0) {
            run.end = i;
            // Only the first run counts; later marks on the same line are not looked at.
            break;
        }
        previous = alpha;
    }
    return run;
}

} // namespace

bool NinePatchImageParser::isNinePatchImage(const std::string& path)
{
    static const std::string kSuffix = ".9.png";
    // The size test comes first because the subtraction would wrap around for a shorter path.
    return path.size() > kSuffix.size() && path.compare(path.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

NinePatchImageParser::NinePatchImageParser(Image* image) : _image(image)
{
    if (image)
        _frame = Rect(0, 0, static_cast<float>(image->getWidth()), static_cast<float>(image->getHeight()));
}

NinePatchImageParser::NinePatchImageParser(Image* image, const Rect& frameRect, bool rotated)
    : _image(image), _frame(frameRect), _rotated(rotated)
{
}

void NinePatchImageParser::setSpriteFrameInfo(Image* image, const Rect& frameRect, bool rotated)
{
    _image = image;
    _frame = frameRect;
    _rotated = rotated;
}

Rect NinePatchImageParser::parseCapInsets()
{
    // The scans read 4-byte pixels: a grey or RGB image has none to read.
    if (!_image || !_image->getData() || _image->getRenderFormat() != Texture2D::PixelFormat::RGBA8888)
        return Rect();
    const int imageW = _image->getWidth(), imageH = _image->getHeight();
    // Multiplied in 64 bits, since 32768 x 32768 x 4 no longer fits an int.
    if (static_cast<int64_t>(imageW) * imageH * 4 > _image->getDataLen())
        return Rect();
    // The frame's size is that of the upright picture, while a rotated one lies on its side in the
    // image: 30 x 50 covers 50 columns and 30 rows.
    const int frameW = static_cast<int>(_rotated ? _frame.size.height : _frame.size.width);
    const int frameH = static_cast<int>(_rotated ? _frame.size.width : _frame.size.height);
    const int x = static_cast<int>(_frame.origin.x), y = static_cast<int>(_frame.origin.y);
    if (x < 0 || y < 0 || x >= imageW || y >= imageH || frameW <= 0 || frameH <= 0)
        return Rect();
    // Lines never run past the image, whatever the frame says.
    const int across = std::min(frameW, imageW - x);
    const int columnX = _rotated ? std::min(x + frameW - 1, imageW - 1) : x;
    const int down = std::min(frameH, imageH - y);

    const size_t rowBytes = static_cast<size_t>(imageW) * 4;
    const unsigned char* origin = _image->getData() + static_cast<size_t>(y) * rowBytes;
    const Run horizontal = scanAlpha(origin + static_cast<size_t>(x) * 4, across, 4);
    // Stepping by a whole row walks down a column.
    const Run vertical = scanAlpha(origin + static_cast<size_t>(columnX) * 4, down, rowBytes);

    Rect insets;
    if (!_rotated) {
        insets = Rect(static_cast<float>(horizontal.start), static_cast<float>(vertical.start),
                      static_cast<float>(horizontal.end - horizontal.start),
                      static_cast<float>(vertical.end - vertical.start));
    } else {
        insets = Rect(static_cast<float>(vertical.end), static_cast<float>(frameH - horizontal.end),
                      static_cast<float>(vertical.end - vertical.start),
                      static_cast<float>(horizontal.end - horizontal.start));
    }
    const float scale = ImageHooks::contentScaleFactor();
    return Rect(insets.origin.x / scale, insets.origin.y / scale, insets.size.width / scale,
                insets.size.height / scale);
}

} // namespace engine2d
