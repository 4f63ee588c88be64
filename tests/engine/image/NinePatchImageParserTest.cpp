/*
 * Paints small images in memory and checks that the parser turns the opaque runs along a frame's
 * edges into cap insets. Marked builds a transparent RGBA image with chosen alphas, the table
 * cases run the parser over it, and each expected Rect holds a run's start and length for both
 * axes. Inputs without four-byte pixels, or without an image at all, must give an empty Rect.
 * Images are made with one reference, which the test releases once the insets are read.
 */
#include "engine/image/NinePatchImageParser.h"

#include "engine/image/Image.h"
#include "engine/image/ImageHooks.h"
#include "ImageFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using engine2d::Image;
using engine2d::NinePatchImageParser;
using engine2d::Rect;

// An RGBA image, transparent except for the alphas given along its top row
// and down one column.
struct Marked {
    int w, h;
    std::vector<uint8_t> topAlphas;
    int column;
    std::vector<uint8_t> columnAlphas;

    // The caller owns the reference that comes with new and must release it. Neither loop checks
    // its list, so topAlphas may hold at most w entries and columnAlphas at most h; a pixel
    // without an entry stays transparent.
    Image* make() const
    {
        std::vector<uint8_t> px(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
        for (size_t x = 0; x < topAlphas.size(); ++x)
            px[x * 4 + 3] = topAlphas[x];
        // Written after the top row, so the column's value wins at (column, 0), the one pixel both
        // lists can reach.
        for (size_t y = 0; y < columnAlphas.size(); ++y)
            px[(y * static_cast<size_t>(w) + static_cast<size_t>(column)) * 4 + 3] = columnAlphas[y];
        auto* image = new Image;
        EXPECT_TRUE(image->initWithRgbaPixels(px.data(), static_cast<ssize_t>(px.size()), w, h));
        return image;
    }
};

TEST(NinePatchImageParser, NinePatchPaths)
{
    // The suffix must match in lower case and have a name in front of it, so a bare ".9.png" is
    // refused.
    const std::pair<const char*, bool> kCases[] = {
        {"button.9.png", true}, {"a.9.png", true}, {".9.png", false}, {"a.png", false}, {"a.9.PNG", false}, {"", false},
    };
    for (const auto& [path, expected] : kCases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(NinePatchImageParser::isNinePatchImage(path), expected);
    }
}

TEST(NinePatchImageParser, BorderRunsGiveTheInsets)
{
    struct Case {
        const char* what;
        Marked marked;
        Rect frame;
        bool rotated;
        Rect insets;
    };
    // First case: the top row is opaque at x = 2 and 3, giving x 2 and width 4 - 2 = 2; column 0
    // is opaque at y = 1 and 2, giving y 1 and height 2. A run that reaches the edge meets no
    // transparent pixel to close it, so its end counts as 0 and the length is negative: 0 - 3 =
    // -3. When rotated the lengths swap axes: the one-pixel column run gives width 1, the
    // two-pixel top run height 2.
    const Case kCases[] = {
        {"runs inside the frame", {5, 5, {0, 0, 255, 255, 0}, 0, {0, 255, 255, 0, 0}}, Rect(0, 0, 5, 5), false,
         Rect(2, 1, 2, 2)},
        {"a run open at the far edge has no end", {5, 5, {0, 0, 0, 9, 9}, 0, {0, 255, 0, 0, 0}}, Rect(0, 0, 5, 5),
         false, Rect(3, 1, -3, 1)},
        {"no run", {4, 4, {}, 0, {}}, Rect(0, 0, 4, 4), false, Rect(0, 0, 0, 0)},
        {"frame larger than the image stops at its edge", {5, 5, {0, 0, 255, 255, 255}, 0, {0, 255, 255, 255, 255}},
         Rect(0, 0, 500, 500), false, Rect(2, 1, -2, -1)},
        // Rotated 3 x 5 frame: 5 wide and 3 high in the image, marker column 4.
        {"rotated", {5, 3, {0, 255, 255, 0, 0}, 4, {0, 255, 0}}, Rect(0, 0, 3, 5), true, Rect(2, 0, 1, 2)},
        {"frame outside the image", {4, 4, {0, 255, 0, 0}, 0, {}}, Rect(9, 9, 4, 4), false, Rect(0, 0, 0, 0)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Image* image = c.marked.make();
        NinePatchImageParser parser(image, c.frame, c.rotated);
        const Rect insets = parser.parseCapInsets();
        EXPECT_EQ(insets.origin.x, c.insets.origin.x);
        EXPECT_EQ(insets.origin.y, c.insets.origin.y);
        EXPECT_EQ(insets.size.width, c.insets.size.width);
        EXPECT_EQ(insets.size.height, c.insets.size.height);
        image->release();
    }
}

TEST(NinePatchImageParser, InsetsAreInPoints)
{
    // At scale 2 the pixel insets (2, 1, 2, 2) halve to (1, 0.5, 1, 1). The hook outlives the
    // test, so it is cleared at the end.
    engine2d::ImageHooks::setContentScaleFactorSource([] { return 2.0f; });
    Image* image = Marked{5, 5, {0, 0, 255, 255, 0}, 0, {0, 255, 255, 0, 0}}.make();
    const Rect insets = NinePatchImageParser(image).parseCapInsets();
    EXPECT_TRUE(insets.equals(Rect(1, 0.5f, 1, 1)));
    image->release();
    engine2d::ImageHooks::setContentScaleFactorSource(nullptr);
}

TEST(NinePatchImageParser, RefusesImagesWithoutFourBytePixels)
{
    // Grey and RGB .9.png files decode to one and three bytes per pixel:
    // reading four would run past the pixels.
    using namespace imagefixtures;
    // Colour type 0 is grey, 3 x 3 x 1 = 9 bytes; type 2 is RGB, 3 x 3 x 3 = 27 bytes.
    const Bytes files[] = {
        EncodePng(PngSpec{3, 3, 0, 8, false, Bytes(9, 255), {}, {}}),
        EncodePng(PngSpec{3, 3, 2, 8, false, Bytes(27, 255), {}, {}}),
    };
    for (const Bytes& file : files) {
        auto* image = new Image;
        ASSERT_TRUE(image->initWithData(file.data(), static_cast<ssize_t>(file.size())));
        EXPECT_NE(image->getRenderFormat(), engine2d::Texture2D::PixelFormat::RGBA8888);
        EXPECT_TRUE(NinePatchImageParser(image, Rect(0, 0, 3, 3), false).parseCapInsets().equals(Rect()));
        image->release();
    }
    auto* empty = new Image;
    EXPECT_TRUE(NinePatchImageParser(empty).parseCapInsets().equals(Rect()));
    EXPECT_TRUE(NinePatchImageParser(nullptr).parseCapInsets().equals(Rect()));
    empty->release();
}

} // namespace
