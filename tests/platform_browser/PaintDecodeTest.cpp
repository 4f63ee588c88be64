/*
 * Checks DecodePaintPng by feeding it PNG bytes and comparing the pixels and size that come back.
 * EncodePng builds the input with libpng, so the decoder's answer is held against an independent
 * encoder, and an empty string from it means the encoding failed.
 */
#include <gtest/gtest.h>

#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/browser/chromium/PaintDecode.h"

namespace {

// An RGBA PNG of the given pixels, made with libpng.
std::string EncodePng(int width, int height, const std::vector<uint8_t>& rgba)
{
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer given, libpng only works out the size; the second call writes into a string
    // of that size, which is then cut to the bytes really written.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr))
        return std::string();
    std::string png(size, '\0');
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgba.data(), 0, nullptr))
        return std::string();
    png.resize(size);
    return png;
}

}  // namespace

TEST(PaintDecode, GivesBgraInTheFramesOrder)
{
    // Opaque red {255,0,0,255} must come out as {0,0,255,255}. The grey pixel keeps 128 at alpha
    // 128; premultiplied it would be about 64.
    const std::string png = EncodePng(2, 1, {255, 0, 0, 255, 128, 128, 128, 128});
    ASSERT_FALSE(png.empty());
    std::vector<uint8_t> bgra;
    int width = 0;
    int height = 0;
    ASSERT_TRUE(DecodePaintPng(png, bgra, width, height));
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 1);
    EXPECT_EQ(bgra, (std::vector<uint8_t>{0, 0, 255, 255, 128, 128, 128, 128}));
}

TEST(PaintDecode, RefusesMalformedAndOversizedFrames)
{
    // A well-formed PNG one pixel over the limit, so only its width can be the reason it is
    // refused.
    const std::string wide = EncodePng(kMaxPaintSide + 1, 1, std::vector<uint8_t>((kMaxPaintSide + 1) * 4, 0));
    ASSERT_FALSE(wide.empty());
    std::string truncated = EncodePng(4, 4, std::vector<uint8_t>(64, 9));
    truncated.resize(truncated.size() / 2);
    for (const std::string& bad : {std::string(), std::string("not a png"), wide, truncated}) {
        std::vector<uint8_t> bgra;
        // Starting at -1 shows that a refusal itself writes the 0.
        int width = -1;
        int height = -1;
        EXPECT_FALSE(DecodePaintPng(bad, bgra, width, height));
        EXPECT_EQ(width, 0);
    }
}
