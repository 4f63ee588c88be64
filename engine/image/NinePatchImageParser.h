#pragma once
// Reads the cap insets marked in the one-pixel border of a ".9.png" image:
// the run of non-transparent pixels along the frame's top row gives the
// horizontal inset, the run down its left column (its last column when the
// frame is rotated) the vertical one. The image is outside input: only
// RGBA8888 images are read, and scans stop at the frame's and the image's
// edges. Main thread (it reads the content scale factor).
#include "engine/base/Rect.h"

#include <string>

namespace engine2d {

class Image;

class NinePatchImageParser {
public:
    // True for a path of more than six characters ending in ".9.png".
    static bool isNinePatchImage(const std::string& path);

    NinePatchImageParser() = default;
    // The image is not owned and must outlive the parser; frameRect is in pixels.
    explicit NinePatchImageParser(Image* image);
    NinePatchImageParser(Image* image, const Rect& frameRect, bool rotated);
    void setSpriteFrameInfo(Image* image, const Rect& frameRect, bool rotated);

    // The insets in points; zero when there is no RGBA8888 image.
    Rect parseCapInsets();

private:
    Image* _image = nullptr;
    Rect _frame;
    bool _rotated = false;
};

} // namespace engine2d
