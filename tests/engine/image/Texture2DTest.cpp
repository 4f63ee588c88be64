/*
 * Checks how a texture gets its pixels, from raw bytes, a decoded image or rasterised text, and
 * what it then registers with the renderer. The fixture puts a recording device behind the
 * renderer, so a test can follow a texture's name to the device texture and compare stored bytes,
 * or count device calls to see that a refused request never got there. The format conversions and
 * the format table are static and need no device. Hooks and the default alpha format are
 * process-wide state, so the tests that change them put them back before they end.
 */
#include "engine/image/Texture2D.h"

#include "ImageTestSupport.h"
#include "engine/image/Image.h"
#include "engine/image/ImageHooks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using engine2d::Data;
using engine2d::FontDefinition;
using engine2d::Image;
using engine2d::Rect;
using engine2d::Size;
using engine2d::Texture2D;
using PF = Texture2D::PixelFormat;
namespace ImageHooks = engine2d::ImageHooks;

// Releases the test's reference at scope end.
struct TextureRef {
    // Starts with the one reference that new gives.
    Texture2D* t = new Texture2D;
    // Runs at the end of the test body, before TearDown shuts the renderer down, so a registered
    // texture can still remove its entry.
    ~TextureRef() { t->release(); }
    Texture2D* operator->() const { return t; }
};

using Texture2DTest = RecordedDeviceTest;

TEST_F(Texture2DTest, StartsEmpty)
{
    // Nothing has been loaded, so name 0 stands for "not registered" here and in the later checks.
    TextureRef t;
    EXPECT_EQ(t->getPixelFormat(), PF::AUTO);
    EXPECT_EQ(t->getName(), 0u);
    EXPECT_EQ(t->getPixelsWide(), 0);
    EXPECT_FALSE(t->hasPremultipliedAlpha());
    EXPECT_TRUE(t->isAntialiased());
    EXPECT_FALSE(t->isContain9PatchInfo());
    EXPECT_EQ(t->getPath(), "");
    EXPECT_EQ(t->getAlphaTextureName(), 0u);
    EXPECT_EQ(t->getPlanarFlag(), 0);
    EXPECT_EQ(t->getDescription(), "<Texture2D | Name = 0 | Dimensions = 0 x 0 | Coordinates = (0.00, 0.00)>");
}

TEST_F(Texture2DTest, OddSizeKeepsContentSizeAndTakesTheRoundedPixelSize)
{
    TextureRef t;
    const std::vector<uint8_t> px = Ramp(3, 5, 4);
    // The size is rounded up to even numbers, 3 to 4 and 5 to 6. The content size stays 3 x 5,
    // taken from the pixel dimensions and not from the 9 x 9 passed in.
    ASSERT_TRUE(t->initWithData(px.data(), static_cast<ssize_t>(px.size()), PF::RGBA8888, 3, 5, Size(9, 9)));
    EXPECT_NE(t->getName(), 0u);
    EXPECT_EQ(t->getPixelsWide(), 4);
    EXPECT_EQ(t->getPixelsHigh(), 6);
    EXPECT_EQ(t->getContentSizeInPixels().width, 3.0f);
    EXPECT_EQ(t->getContentSizeInPixels().height, 5.0f);
    // The coordinate maximum is 1 and not 3 / 4, although the content fills three of the four
    // columns.
    EXPECT_EQ(t->getMaxS(), 1.0f);
    EXPECT_FALSE(t->hasMipmaps());
    EXPECT_EQ(t->getDescription(), "<Texture2D | Name = " + std::to_string(t->getName()) +
                                       " | Dimensions = 4 x 6 | Coordinates = (1.00, 1.00)>");
    const auto* tex = deviceTexture(t->getName());
    ASSERT_NE(tex, nullptr);
    ASSERT_EQ(tex->pixels.size(), 4u * 6u * 4u);
    // Row 1 of the source lands at row 1 of the padded texture.
    EXPECT_EQ(0, std::memcmp(tex->pixels.data() + 16, px.data() + 12, 12));
}

TEST_F(Texture2DTest, ContentSizeFollowsTheScaleFactor)
{
    ImageHooks::setContentScaleFactorSource([] { return 2.0f; });
    TextureRef t;
    ASSERT_TRUE(t->initWithData(nullptr, 0, PF::RGBA8888, 8, 6, Size()));
    // The content size in points is the pixel size over the scale: 8 / 2 = 4 and 6 / 2 = 3.
    EXPECT_EQ(t->getContentSize().width, 4.0f);
    EXPECT_EQ(t->getContentSize().height, 3.0f);
    ImageHooks::setContentScaleFactorSource(nullptr);
}

TEST_F(Texture2DTest, ShortSourcesAreRefusedBeforeRegistration)
{
    struct Case {
        PF format;
        int w, h;
        size_t bytes;
        bool ok;
    };
    // The bytes needed are width x height x bytes per pixel: 4 x 2 x 4 = 32 for RGBA8888, 4 x 2 =
    // 8 for A8 and 2 x 2 x 2 = 8 for AI88. One byte less is refused; exactly enough is accepted.
    const Case kCases[] = {
        {PF::RGBA8888, 4, 2, 32, true}, {PF::RGBA8888, 4, 2, 31, false}, {PF::A8, 4, 2, 8, true},
        {PF::A8, 4, 2, 7, false},       {PF::AI88, 2, 2, 7, false},      {PF::I8, 2, 2, 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        SCOPED_TRACE(c.bytes);
        std::vector<uint8_t> px(c.bytes + 1, 7); // one spare byte so data() is never null
        // Counted afresh for each case, because only the difference made by this one load matters.
        const int before = engine2d::DXRenderer::getInstance()->textureCount();
        TextureRef t;
        EXPECT_EQ(t->initWithData(px.data(), static_cast<ssize_t>(c.bytes), c.format, c.w, c.h, Size()), c.ok);
        // A refusal must leave the count alone: the length is checked before the renderer is given
        // anything.
        EXPECT_EQ(engine2d::DXRenderer::getInstance()->textureCount() - before, c.ok ? 1 : 0);
    }
}

TEST_F(Texture2DTest, NullPixelsAndBlankTexturesNeedNoSource)
{
    TextureRef zeroed, planar;
    EXPECT_TRUE(zeroed->initWithData(nullptr, 0, PF::RGBA8888, 4, 4, Size()));
    uint8_t one = 9;
    // A single byte would be far too short for 16 x 8 = 128 pixels, but with the last argument set
    // to 1 the texture starts blank and the source length is not held against it.
    EXPECT_TRUE(planar->initWithData(&one, 1, PF::I8, 16, 8, Size(), 1));
    EXPECT_EQ(planar->getPlanarFlag(), 1);
    const auto* tex = deviceTexture(planar->getName());
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(tex->pixels, std::vector<uint8_t>(16 * 8, 0)) << "blank: the given byte is not copied";
}

TEST_F(Texture2DTest, ReleasingTheLastReferenceFreesTheRendererEntry)
{
    auto* t = new Texture2D;
    ASSERT_TRUE(t->initWithData(nullptr, 0, PF::A8, 2, 2, Size()));
    const uint32_t name = t->getName();
    // Bound to a slot before the release so that the test can see the cached binding being cleared
    // as well.
    engine2d::GLStateCache::bindTexture2DN(3, static_cast<int>(name));
    t->release();
    // The entry itself can still be looked up after the release; its device texture is 0 and the
    // slot that held the name is back at -1.
    EXPECT_EQ(engine2d::DXRenderer::getInstance()->textureEntry(static_cast<int>(name))->texture, 0u);
    EXPECT_EQ(engine2d::GLStateCache::boundTexture(3), -1);
    EXPECT_EQ(device->Count(gfx::Op::ReleaseTexture), 1u);
}

// --- conversions

struct ConversionCase {
    PF from, to;
    std::vector<uint8_t> in, out;
    PF produced;
};

TEST(Texture2DConversion, EveryConverterAndPassThrough)
{
    const std::vector<uint8_t> rgba = {200, 100, 50, 128};
    const std::vector<uint8_t> rgb = {200, 100, 50};
    // L = (299*200 + 587*100 + 114*50 + 500) / 1000 = 124
    const uint8_t L = 124;
    // Packed 16-bit results are stored low byte first. For RGB565, 200 >> 3 = 25, 100 >> 2 = 25
    // and 50 >> 3 = 6 give 11001 011001 00110, which is 0xCB26 and so the bytes 0x26, 0xCB.
    // Channels lose their low bits without rounding, a source without alpha counts as opaque, and
    // the one-bit alpha of RGB5A1 is the top bit, so 128 gives 1.
    const ConversionCase kCases[] = {
        {PF::RGBA8888, PF::RGB888, rgba, rgb, PF::RGB888},
        {PF::RGBA8888, PF::RGB565, rgba, {0x26, 0xCB}, PF::RGB565}, // 11001 011001 00110
        {PF::RGBA8888, PF::A8, rgba, {128}, PF::A8},
        {PF::RGBA8888, PF::I8, rgba, {L}, PF::I8},
        {PF::RGBA8888, PF::AI88, rgba, {L, 128}, PF::AI88},
        {PF::RGBA8888, PF::RGBA4444, rgba, {0x38, 0xC6}, PF::RGBA4444}, // C 6 3 8
        {PF::RGBA8888, PF::RGB5A1, rgba, {0x0D, 0xCB}, PF::RGB5A1}, // 11001 01100 00110 1
        {PF::RGB888, PF::RGBA8888, rgb, {200, 100, 50, 255}, PF::RGBA8888},
        {PF::RGB888, PF::RGB565, rgb, {0x26, 0xCB}, PF::RGB565},
        {PF::RGB888, PF::A8, rgb, {L}, PF::A8}, // luminance, not 255
        {PF::RGB888, PF::I8, rgb, {L}, PF::I8},
        {PF::RGB888, PF::AI88, rgb, {L, 255}, PF::AI88},
        {PF::RGB888, PF::RGBA4444, rgb, {0x3F, 0xC6}, PF::RGBA4444},
        {PF::RGB888, PF::RGB5A1, rgb, {0x0D, 0xCB}, PF::RGB5A1},
        {PF::I8, PF::RGBA8888, {90}, {90, 90, 90, 255}, PF::RGBA8888},
        {PF::I8, PF::RGB888, {90}, {90, 90, 90}, PF::RGB888},
        {PF::I8, PF::RGB565, {90}, {0xCB, 0x5A}, PF::RGB565}, // 01011 010110 01011
        {PF::I8, PF::AI88, {90}, {90, 255}, PF::AI88},
        {PF::I8, PF::RGBA4444, {90}, {0x5F, 0x55}, PF::RGBA4444},
        {PF::I8, PF::RGB5A1, {90}, {0xD7, 0x5A}, PF::RGB5A1}, // 01011 01011 01011 1
        {PF::AI88, PF::RGBA8888, {90, 7}, {90, 90, 90, 7}, PF::RGBA8888},
        {PF::AI88, PF::RGB888, {90, 7}, {90, 90, 90}, PF::RGB888},
        {PF::AI88, PF::RGB565, {90, 7}, {0xCB, 0x5A}, PF::RGB565},
        {PF::AI88, PF::A8, {90, 7}, {7}, PF::A8},
        {PF::AI88, PF::I8, {90, 7}, {90}, PF::I8},
        {PF::AI88, PF::RGBA4444, {90, 200}, {0x5C, 0x55}, PF::RGBA4444},
        {PF::AI88, PF::RGB5A1, {90, 200}, {0xD7, 0x5A}, PF::RGB5A1},
        // Pass-through: no copy, the source format comes back.
        {PF::I8, PF::A8, {90}, {90}, PF::I8},
        {PF::RGBA8888, PF::RGBA8888, rgba, rgba, PF::RGBA8888},
        {PF::RGBA8888, PF::AUTO, rgba, rgba, PF::RGBA8888},
        {PF::RGB565, PF::RGBA8888, {1, 2}, {1, 2}, PF::RGB565},
        {PF::RGBA8888, PF::BGRA8888, rgba, rgba, PF::RGBA8888},
    };
    for (const ConversionCase& c : kCases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.from)) + " -> " + std::to_string(static_cast<int>(c.to)));
        unsigned char* out = nullptr;
        ssize_t outLen = 0;
        const PF produced = Texture2D::convertDataToFormat(c.in.data(), static_cast<ssize_t>(c.in.size()), c.from,
                                                           c.to, &out, &outLen);
        EXPECT_EQ(produced, c.produced);
        // Has to be fatal: the next check builds a vector from out and outLen.
        ASSERT_EQ(static_cast<size_t>(outLen), c.out.size());
        EXPECT_EQ(std::vector<uint8_t>(out, out + outLen), c.out);
        // Converting cases return a new malloc'd buffer that the caller frees. A pass-through
        // returns the input pointer, which belongs to the vector, so freeing it would corrupt the
        // heap. Comparing the produced format with the source format tells the two apart.
        const bool passThrough = c.produced == c.from;
        EXPECT_EQ(out == c.in.data(), passThrough) << "a pass-through returns the input itself";
        if (!passThrough)
            std::free(out);
    }
}

TEST(Texture2DConversion, PixelCountIsTheLengthOverTheSourceSizeRoundedDown)
{
    const std::vector<uint8_t> in = {1, 2, 3, 4, 5, 6, 7}; // two whole RGB pixels and a stray byte
    unsigned char* out = nullptr;
    ssize_t outLen = 0;
    // 7 / 3 = 2 whole pixels, so the output is 2 x 4 = 8 bytes and the stray 7 is dropped.
    ASSERT_EQ(Texture2D::convertDataToFormat(in.data(), 7, PF::RGB888, PF::RGBA8888, &out, &outLen), PF::RGBA8888);
    EXPECT_EQ(std::vector<uint8_t>(out, out + outLen), (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
    std::free(out);
}

TEST(Texture2DFormats, BitsPerPixelComeFromTheTable)
{
    // DXT1 packs a 4 x 4 block into 8 bytes, 64 / 16 = 4 bits per pixel; DXT5 uses 16 bytes, which
    // gives 8. Formats without a size report 0, so a caller that divides by this value has to
    // check it first.
    const std::pair<PF, unsigned> kCases[] = {
        {PF::NONE, 0},  {PF::AUTO, 0},       {PF::RGBA8888, 32},   {PF::BGRA8888, 32}, {PF::RGB888, 24},
        {PF::RGB565, 16}, {PF::AI88, 16},    {PF::A8, 8},          {PF::S3TC_DXT1, 4}, {PF::S3TC_DXT5, 8},
        {PF::PVRTC4, 0}, {PF::ETC, 0},       {PF::ATC_RGB, 0},
    };
    for (const auto& [format, bits] : kCases) {
        SCOPED_TRACE(static_cast<int>(format));
        EXPECT_EQ(Texture2D::getBitsPerPixelForFormat(format), bits);
    }
    EXPECT_EQ(Texture2D::getPixelFormatInfoMap().size(), 12u);
    const auto& bgra = Texture2D::getPixelFormatInfoMap().at(PF::BGRA8888);
    EXPECT_EQ(bgra.format, 0x80E1);
    EXPECT_TRUE(Texture2D::getPixelFormatInfoMap().at(PF::S3TC_DXT3).compressed);
    EXPECT_EQ(Texture2D::getPixelFormatInfoMap().at(PF::S3TC_DXT3).type, -1);
}

// --- from images

struct DefaultFormat {
    // Changes the default alpha format for one scope. The old value is read in the initialiser
    // list, before the body overwrites it.
    explicit DefaultFormat(PF f) : saved(Texture2D::getDefaultAlphaPixelFormat())
    {
        Texture2D::setDefaultAlphaPixelFormat(f);
    }
    // Also runs when a failed ASSERT leaves the test early, so the changed default can't leak into
    // later tests.
    ~DefaultFormat() { Texture2D::setDefaultAlphaPixelFormat(saved); }
    PF saved;
};

TEST_F(Texture2DTest, ImagesBecomeTexturesTheRendererCanHold)
{
    // defaultFormat is the process-wide default, asked is the format passed in, and registered is
    // what the texture must report afterwards. firstPixel holds the bytes the device must have
    // stored for the first pixel, so its length is also the bytes per pixel.
    struct Case {
        PF defaultFormat;
        PF asked;
        PF registered;
        std::vector<uint8_t> firstPixel;
    };
    // A 2 x 2 RGBA image whose first pixel is (200, 100, 50, 128).
    const Case kCases[] = {
        {PF::RGBA8888, PF::AUTO, PF::RGBA8888, {200, 100, 50, 128}},
        {PF::AUTO, PF::AUTO, PF::RGBA8888, {200, 100, 50, 128}},
        {PF::RGBA8888, PF::A8, PF::A8, {128}},
        {PF::RGBA8888, PF::AI88, PF::AI88, {124, 128}},
        // The renderer takes no 16-bit or 24-bit format: those become RGBA8888
        // rather than an empty texture reported as made.
        {PF::RGBA4444, PF::AUTO, PF::RGBA8888, {200, 100, 50, 128}},
        {PF::RGBA8888, PF::RGB888, PF::RGBA8888, {200, 100, 50, 128}},
    };
    std::vector<uint8_t> px = Ramp(2, 2, 4);
    // The same colour as in the conversion table, so the AI88 case again expects luminance 124
    // followed by alpha 128.
    px[0] = 200, px[1] = 100, px[2] = 50, px[3] = 128;
    for (const Case& c : kCases) {
        SCOPED_TRACE(static_cast<int>(c.asked));
        DefaultFormat scope(c.defaultFormat);
        auto* image = new Image;
        // The last argument marks the pixels as premultiplied, and the texture has to take that
        // over from the image.
        ASSERT_TRUE(image->initWithRgbaPixels(px.data(), 16, 2, 2, 8, true));
        TextureRef t;
        // AUTO goes through the overload without a format, so both ways of calling are covered.
        ASSERT_TRUE(c.asked == PF::AUTO ? t->initWithImage(image) : t->initWithImage(image, c.asked));
        EXPECT_EQ(t->getPixelFormat(), c.registered);
        EXPECT_TRUE(t->hasPremultipliedAlpha());
        const auto* tex = deviceTexture(t->getName());
        ASSERT_NE(tex, nullptr) << "registered with an empty entry";
        // Comparing the stored bytes shows that the pixels were converted along with the reported
        // format: A8 must keep just the alpha, 128.
        EXPECT_EQ(std::vector<uint8_t>(tex->pixels.begin(), tex->pixels.begin() + static_cast<ptrdiff_t>(c.firstPixel.size())),
                  c.firstPixel);
        image->release();
    }
}

TEST_F(Texture2DTest, ImageFailuresRegisterNothing)
{
    const int before = engine2d::DXRenderer::getInstance()->textureCount();
    TextureRef t;
    // Both failures have to come before registration, or the renderer would keep an entry without
    // usable pixels.
    EXPECT_FALSE(t->initWithImage(nullptr));
    auto* empty = new Image;
    EXPECT_FALSE(t->initWithImage(empty)) << "an image that never loaded";
    empty->release();
    EXPECT_EQ(engine2d::DXRenderer::getInstance()->textureCount(), before);
}

// --- pixel updates

TEST_F(Texture2DTest, UpdateWritesABandAndRefusesWhatLeavesTheTexture)
{
    TextureRef t;
    ASSERT_TRUE(t->initWithData(nullptr, 0, PF::RGBA8888, 4, 6, Size()));
    const std::vector<uint8_t> frame = Ramp(4, 6, 4, 1); // a whole frame; rows line up with the texture's
    // Rows 2 to 4 of a 16-byte-wide frame are bytes 32 to 79. The source is indexed by the same
    // rows as the texture, so the caller passes the start of the whole frame, not the start of the
    // band.
    ASSERT_TRUE(t->updateWithData(frame.data(), 0, 2, 4, 3, frame.size()));
    const auto* tex = deviceTexture(t->getName());
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(tex->pixels.begin(), tex->pixels.begin() + 32), std::vector<uint8_t>(32, 0))
        << "rows above the band keep their contents";
    EXPECT_EQ(std::vector<uint8_t>(tex->pixels.begin() + 32, tex->pixels.begin() + 80),
              std::vector<uint8_t>(frame.begin() + 32, frame.begin() + 80));
    // Byte 80 opens row 5, the first row below the band, and must still be zero.
    EXPECT_EQ(tex->pixels[80], 0);

    struct Case {
        const char* what;
        int x, y, w, h;
        size_t length, stride;
    };
    // Each case breaks one rule. The source must reach the end of the band, counted from row 0: (2
    // + 3) x 16 = 80 bytes, so 79 is short. With a stride, the last row needs only its pixels: 2 x
    // 20 + 16 = 56, so 55 is short. A stride of 0 means tightly packed rows, and any other must
    // cover a row's 16 bytes. A band that starts at column 1 is refused even though 1 + 3 fits the
    // width.
    const Case kRefused[] = {
        {"below the texture", 0, 4, 4, 3, 96, 0},
        {"negative row", 0, -1, 4, 2, 96, 0},
        {"wider than the texture", 0, 0, 5, 1, 96, 0},
        {"empty rectangle", 0, 0, 4, 0, 96, 0},
        {"short source for the band", 0, 2, 4, 3, 79, 0},
        {"stride shorter than a row", 0, 0, 4, 1, 96, 15},
        {"short source with a stride", 0, 1, 4, 2, 20 * 2 + 16 - 1, 20},
        {"column offset", 1, 0, 3, 1, 96, 0},
    };
    // The device counts the updates it turns down itself; an unchanged count shows that the
    // texture's own checks stopped these cases first.
    const size_t refusedBefore = device->refused;
    for (const Case& c : kRefused) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(t->updateWithData(frame.data(), c.x, c.y, c.w, c.h, c.length, c.stride));
    }
    EXPECT_EQ(device->refused, refusedBefore) << "nothing refused reached the device";

    // A padded source: rows 20 bytes apart.
    std::vector<uint8_t> padded(20 * 6, 0);
    // Row r holds the value 100 + r in its first 16 bytes, and the 4 bytes of padding stay 0.
    for (int r = 0; r < 6; ++r)
        std::memset(padded.data() + r * 20, 100 + r, 16);
    ASSERT_TRUE(t->updateWithData(padded.data(), 0, 5, 4, 1, padded.size(), 20));
    // With the stride, row 5 is read from byte 5 x 20 = 100 and gives 105. Treating the rows as
    // packed would read from byte 80, which is the start of row 4, and give 104.
    EXPECT_EQ(tex->pixels[5 * 16], 105);
}

TEST_F(Texture2DTest, UpdateNeedsARegisteredTexture)
{
    TextureRef t;
    const uint8_t px[4] = {};
    // The source is large enough for one pixel, so the missing registration is what makes this
    // fail.
    EXPECT_FALSE(t->updateWithData(px, 0, 0, 1, 1, sizeof px));
    EXPECT_EQ(device->Count(gfx::Op::UpdateTexture), 0u);
}

// --- text

struct RasteriserCall {
    // Counts the hook's calls, so the test can tell a string refused beforehand from one the
    // rasteriser failed on.
    int calls = 0;
    int alignment = 0;
    // A copy of the definition as the rasteriser got it, after scaling, to compare with what the
    // test passed in.
    FontDefinition seen;
};

TEST_F(Texture2DTest, StringsAskTheRasteriserWithTheAlignmentCodeAndScaledSizes)
{
    RasteriserCall last;
    // Stands in for the platform's text drawing: it records its arguments and returns a 2 x 2 RGBA
    // bitmap of 16 bytes. It captures last by reference, so the hook has to be replaced before the
    // test ends.
    ImageHooks::setTextRasteriser([&](const char*, const FontDefinition& d, int alignment, int& w, int& h,
                                      bool& premultiplied) {
        ++last.calls;
        last.alignment = alignment;
        last.seen = d;
        w = 2;
        h = 2;
        premultiplied = true;
        Data data;
        const std::vector<uint8_t> px = Ramp(2, 2, 4);
        data.copy(px.data(), 16);
        return data;
    });
    ImageHooks::setContentScaleFactorSource([] { return 1.5f; });
    // Fixes the default format so that the RGBA8888 check below does not depend on what the
    // process had set.
    DefaultFormat scope(PF::RGBA8888);

    struct Case {
        int h, v, code;
    };
    // The high digit of the code comes from the vertical alignment and the low digit from the
    // horizontal one, both mapped 0 to 1, 1 to 3 and 2 to 2. So h = 2 with v = 1 gives 0x32. An
    // unknown horizontal value such as 7 is treated like 2.
    const Case kCases[] = {{0, 0, 0x11}, {2, 0, 0x12}, {1, 0, 0x13}, {0, 1, 0x31}, {2, 1, 0x32},
                           {1, 1, 0x33}, {0, 2, 0x21}, {2, 2, 0x22}, {1, 2, 0x23}, {7, 2, 0x22}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.code);
        FontDefinition d;
        d.alignment = c.h;
        d.vertAlignment = c.v;
        d.fontSize = 11;
        d.dimensions = Size(10, 4);
        d.stroke.strokeSize = 2;
        d.shadow.shadowEnabled = true;
        TextureRef t;
        ASSERT_TRUE(t->initWithString("hi", d));
        EXPECT_EQ(last.alignment, c.code);
        EXPECT_EQ(last.seen.fontSize, 16) << "trunc(11 x 1.5)";
        // Dimensions and stroke are scaled without truncation: 10 x 1.5 = 15, 4 x 1.5 = 6 and 2 x
        // 1.5 = 3. The font size is cut to a whole number.
        EXPECT_EQ(last.seen.dimensions.width, 15.0f);
        EXPECT_EQ(last.seen.dimensions.height, 6.0f);
        EXPECT_EQ(last.seen.stroke.strokeSize, 3.0f);
        // The shadow was switched on in the request but reaches the rasteriser switched off.
        EXPECT_FALSE(last.seen.shadow.shadowEnabled);
        EXPECT_TRUE(t->hasPremultipliedAlpha());
        EXPECT_EQ(t->getPixelFormat(), PF::RGBA8888);
    }
    const int before = last.calls;
    FontDefinition bad;
    // Unlike an unknown horizontal value, an unknown vertical one is refused, and the rasteriser
    // is not called.
    bad.vertAlignment = 3;
    TextureRef t;
    EXPECT_FALSE(t->initWithString("hi", bad));
    EXPECT_FALSE(t->initWithString("", FontDefinition()));
    EXPECT_FALSE(t->initWithString(nullptr, FontDefinition()));
    EXPECT_EQ(last.calls, before);

    ImageHooks::setTextRasteriser(
        [](const char*, const FontDefinition&, int, int& w, int& h, bool&) { w = h = 4; return Data(); });
    EXPECT_FALSE(t->initWithString("hi", FontDefinition())) << "empty rasteriser output";
    // Reports 4 x 4, which needs 4 x 4 x 4 = 64 bytes in RGBA, but delivers only 8.
    ImageHooks::setTextRasteriser([](const char*, const FontDefinition&, int, int& w, int& h, bool&) {
        w = h = 4;
        Data d;
        const unsigned char b[8] = {};
        d.copy(b, 8);
        return d;
    });
    EXPECT_FALSE(t->initWithString("hi", FontDefinition())) << "fewer bytes than the size it reported";
    // Clears the hook and covers the case of having none at the same time.
    ImageHooks::setTextRasteriser(nullptr);
    EXPECT_FALSE(t->initWithString("hi", FontDefinition())) << "no rasteriser";
    ImageHooks::setContentScaleFactorSource(nullptr);
}

// --- the rest of the surface

TEST_F(Texture2DTest, AlphaTextureIsRetainedAndMarksPremultiplied)
{
    TextureRef colour;
    auto* alpha = new Texture2D;
    ASSERT_TRUE(alpha->initWithData(nullptr, 0, PF::A8, 2, 2, Size()));
    // Setting null is accepted and must not mark the texture as premultiplied.
    colour->setAlphaTexture(nullptr);
    EXPECT_FALSE(colour->hasPremultipliedAlpha());
    colour->setAlphaTexture(alpha);
    // One reference comes from new and one from setAlphaTexture.
    EXPECT_EQ(alpha->getReferenceCount(), 2);
    EXPECT_TRUE(colour->hasPremultipliedAlpha());
    EXPECT_EQ(colour->getAlphaTextureName(), alpha->getName());
    // Drops the test's own reference. The pointer stays usable below only because the colour
    // texture still holds the other one.
    alpha->release();
    EXPECT_EQ(colour->getAlphaTextureName(), alpha->getName()) << "still held by the colour texture";
}

TEST_F(Texture2DTest, FilterChangesActOnlyOnAChange)
{
    TextureRef a, b;
    ASSERT_TRUE(a->initWithData(nullptr, 0, PF::A8, 2, 2, Size()));
    ASSERT_TRUE(b->initWithData(nullptr, 0, PF::A8, 2, 2, Size()));
    // The first real change of filter binds the texture to slot 0, and the checks use that binding
    // as the trace of work being done.
    a->setAliasTexParameters();
    EXPECT_FALSE(a->isAntialiased());
    EXPECT_EQ(engine2d::GLStateCache::boundTexture(0), static_cast<int>(a->getName()));
    // Puts another texture in slot 0, so that a repeated call would give itself away by binding a
    // again.
    engine2d::GLStateCache::bindTexture2D(static_cast<int>(b->getName()));
    a->setAliasTexParameters();
    EXPECT_EQ(engine2d::GLStateCache::boundTexture(0), static_cast<int>(b->getName())) << "second call is a no-op";
    a->setAntiAliasTexParameters();
    EXPECT_TRUE(a->isAntialiased());
    EXPECT_EQ(engine2d::GLStateCache::boundTexture(0), static_cast<int>(a->getName()));
}

TEST_F(Texture2DTest, CapInsetsPerSpriteFrameFallBackToTheDefault)
{
    TextureRef t;
    // The frames serve only as lookup keys, so no real sprite frame has to be built.
    const auto* frameA = reinterpret_cast<const engine2d::SpriteFrame*>(&t); // any distinct address
    const auto* frameB = reinterpret_cast<const engine2d::SpriteFrame*>(&frameA);
    t->addSpriteFrameCapInset(frameA, Rect(1, 2, 3, 4));
    EXPECT_TRUE(t->isContain9PatchInfo());
    // With no default stored yet, looking up null gives an empty Rect, although frameA already has
    // an entry.
    EXPECT_TRUE(t->getSpriteFrameCapInset(nullptr).equals(Rect()));
    // The null key holds the default: frameB, which has no entry of its own, gets it, while frameA
    // keeps its own insets.
    t->addSpriteFrameCapInset(nullptr, Rect(5, 5, 5, 5));
    EXPECT_TRUE(t->getSpriteFrameCapInset(frameA).equals(Rect(1, 2, 3, 4)));
    EXPECT_TRUE(t->getSpriteFrameCapInset(frameB).equals(Rect(5, 5, 5, 5)));
    // Adding insets for a frame that already has some replaces them.
    t->addSpriteFrameCapInset(frameA, Rect(9, 9, 9, 9));
    EXPECT_TRUE(t->getSpriteFrameCapInset(frameA).equals(Rect(9, 9, 9, 9)));
}

} // namespace
