/*
 * Feeds images built in memory to engine2d::Image and checks what comes out: the detected format,
 * the decoded pixels, the mipmap levels, or a refusal. Most tests walk a table of named cases,
 * where a fixture function builds the file, ImageRef loads and later releases it, and SCOPED_TRACE
 * puts the case name into a failure message. PNG premultiplication is a static setting shared by
 * all images, so a test that depends on it holds a PngPremultiply while it loads. The last test
 * goes one step further and hands loaded images to Texture2D.
 */
#include "engine/image/Image.h"

#include "ImageFixtures.h"
#include "ImageTestSupport.h"
#include "engine/image/Texture2D.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using engine2d::Image;
using engine2d::Texture2D;
using PF = Texture2D::PixelFormat;
using Format = Image::Format;
using namespace imagefixtures;

// An Image released at scope end.
struct ImageRef {
    // Made before any load and released by the destructor even when load fails. Keep an ImageRef
    // as a local and do not copy it: each destructor releases the pointer it holds.
    Image* image = new Image;
    ~ImageRef() { image->release(); }
    Image* operator->() const { return image; }
    bool load(const Bytes& b) { return image->initWithData(b.data(), static_cast<ssize_t>(b.size())); }
};

// PNG images keep straight alpha unless a test turns premultiplication on.
struct PngPremultiply {
    explicit PngPremultiply(bool on) { Image::setPngPremultipliedAlphaEnabled(on); }
    // Sets false rather than the value found at construction, so a scope nested inside one that
    // turned the switch on would end the outer one's effect too.
    ~PngPremultiply() { Image::setPngPremultipliedAlphaEnabled(false); }
};

// Copies text up to its first zero byte and fills with zeros to padTo, so bytes("PVR\x03", 52) is
// four bytes and 48 zeros. A text longer than padTo is kept whole.
Bytes bytes(const char* text, size_t padTo)
{
    Bytes b(text, text + std::strlen(text));
    b.resize(std::max(padTo, b.size()), 0);
    return b;
}

TEST(ImageDetection, SignaturesInOrder)
{
    // A version 2 header has its magic near the end, at offset 44 of 52, not at the start.
    Bytes pvr2(52, 0);
    std::memcpy(pvr2.data() + 44, "PVR!", 4);
    Bytes pkmNoWidth = Pkm(0, 0, {});
    Bytes pkmBadEncoded = Pkm(8, 8, {});
    // Byte 9 is the low byte of the big-endian encoded width, which for a width of 8 should also
    // be 8.
    pkmBadEncoded[9] = 13; // encoded width 13 for width 8
    Bytes ktx(8, 0);
    // Byte 0 stays zero, though a real KTX identifier starts with 0xAB, so this case shows that
    // detection goes by the letters at offset 1.
    std::memcpy(ktx.data() + 1, "KTX", 3);
    struct Case {
        const char* what;
        Bytes data;
        Format format;
    };
    // Some cases sit on either side of a length limit: the eight PNG signature bytes are not
    // enough but nine are, and a version 3 PVR needs its full 52 header bytes, so 51 give UNKNOWN.
    const Case kCases[] = {
        {"png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0}, Format::PNG},
        {"png signature alone", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, Format::UNKNOWN},
        {"jpeg", {0xFF, 0xD8, 0xFF, 0xE0, 0}, Format::JPG},
        {"tiff little", bytes("II\x2A", 5), Format::TIFF},
        {"tiff big", {'M', 'M', 0, 0x2A, 0}, Format::TIFF},
        {"webp", bytes("RIFF\1\1\1\1WEBPx", 13), Format::WEBP},
        {"pvr 2", pvr2, Format::PVR},
        {"pvr 3", bytes("PVR\x03", 52), Format::PVR},
        {"pvr 3 short", bytes("PVR\x03", 51), Format::UNKNOWN},
        {"pkm", Pkm(6, 6, {}), Format::ETC},
        {"pkm zero size still detected", pkmNoWidth, Format::ETC},
        {"pkm encoded size off by 5", pkmBadEncoded, Format::UNKNOWN},
        {"dds", bytes("DDS", 3), Format::S3TC},
        {"ktx", ktx, Format::ATITC},
        {"text", bytes("hello world", 11), Format::UNKNOWN},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Image::detectFormat(c.data.data(), static_cast<ssize_t>(c.data.size())), c.format);
    }
}

TEST(ImageLoad, RefusesWhatItCannotDecode)
{
    const Bytes cczThatFails = bytes("CCZ!\0\0\0\0\0\0\0\0\0\0\0\0", 16);
    struct Case {
        const char* what;
        Bytes data;
    };
    // TIFF and WebP are recognised by detectFormat but have no decoder behind them here, so
    // loading must still return false. The gzip case has a complete ten-byte header, and its three
    // data bytes open a stored block that ends inside its length fields.
    const Case kCases[] = {
        {"empty", {}},
        {"tiff", bytes("II\x2A\0rest", 9)},
        {"webp", bytes("RIFF\1\1\1\1WEBPx", 13)},
        {"unknown", bytes("not an image", 12)},
        {"CCZ that fails to inflate", cczThatFails},
        {"gzip that fails to inflate", {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3, 1, 2, 3}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ImageRef image;
        EXPECT_FALSE(image.load(c.data));
    }
    ImageRef image;
    // A null pointer must be refused even when the length claims there are bytes.
    EXPECT_FALSE(image->initWithData(nullptr, 10));
}

// --- PNG

TEST(PngLoad, EveryColourTypeBecomesAnUncompressedFormat)
{
    // firstPixels may be shorter than the image: the 2 x 2 grey case compares two of its four
    // pixels.
    struct Case {
        const char* what;
        PngSpec spec;
        PF format;
        Bytes firstPixels;
    };
    PngSpec grey{2, 2, 0, 8, false, {10, 20, 30, 40}, {}, {}};
    // One bit per pixel, highest bit first: 0x80 is a set pixel followed by seven clear ones. A
    // set bit must widen to 255, not stay 1.
    PngSpec grey1{8, 1, 0, 1, false, {0x80}, {}, {}};
    PngSpec greyAlpha{1, 1, 4, 8, false, {10, 99}, {}, {}};
    PngSpec rgb{1, 1, 2, 8, false, {1, 2, 3}, {}, {}};
    PngSpec rgba{1, 1, 6, 8, false, {200, 100, 50, 128}, {}, {}};
    // The samples are palette indices 1 then 0, so the second triple, 6 5 4, comes out first.
    PngSpec palette{2, 1, 3, 8, false, {1, 0}, {9, 8, 7, 6, 5, 4}, {}};
    // Alphas are listed by palette entry, not by pixel: the first pixel uses entry 1 and gets 17.
    // Having them at all turns the result from RGB888 into RGBA8888.
    PngSpec paletteAlpha{2, 1, 3, 8, false, {1, 0}, {9, 8, 7, 6, 5, 4}, {255, 17}};
    PngSpec rgb16{1, 1, 2, 16, false, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, {}, {}};
    const Case kCases[] = {
        {"grey", grey, PF::I8, {10, 20}},
        {"grey 1 bit", grey1, PF::I8, {255, 0}},
        {"grey alpha", greyAlpha, PF::AI88, {10, 99}},
        {"rgb", rgb, PF::RGB888, {1, 2, 3}},
        {"rgba", rgba, PF::RGBA8888, {200, 100, 50, 128}},
        {"palette", palette, PF::RGB888, {6, 5, 4, 9, 8, 7}},
        {"palette with transparency", paletteAlpha, PF::RGBA8888, {6, 5, 4, 17, 9, 8, 7, 255}},
        {"16-bit keeps the high bytes", rgb16, PF::RGB888, {0x12, 0x56, 0x9A}},
    };
    // Without this the rgba case could come out scaled by its alpha, and the hasPremultipliedAlpha
    // check below would not hold for it.
    PngPremultiply off(false);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ImageRef image;
        ASSERT_TRUE(image.load(EncodePng(c.spec)));
        EXPECT_EQ(image->getFileType(), Format::PNG);
        EXPECT_EQ(image->getRenderFormat(), c.format);
        EXPECT_EQ(image->getWidth(), c.spec.width);
        EXPECT_EQ(image->getHeight(), c.spec.height);
        EXPECT_FALSE(image->hasPremultipliedAlpha());
        // Must stop the test on failure, since the next line reads that many bytes from the
        // image's buffer.
        ASSERT_GE(static_cast<size_t>(image->getDataLen()), c.firstPixels.size());
        EXPECT_EQ(Bytes(image->getData(), image->getData() + c.firstPixels.size()), c.firstPixels);
    }
}

TEST(PngLoad, InterlacedGivesTheSamePixels)
{
    // Interlacing works on 8 x 8 cells. A 9 x 7 image runs one pixel past a cell across and one
    // short of it down, so the passes have uneven sizes.
    PngSpec plain{9, 7, 6, 8, false, Gradient(9, 7, 4), {}, {}};
    PngSpec interlaced = plain;
    interlaced.interlaced = true;
    PngPremultiply off(false);
    ImageRef a, b;
    ASSERT_TRUE(a.load(EncodePng(plain)));
    ASSERT_TRUE(b.load(EncodePng(interlaced)));
    ASSERT_EQ(a->getDataLen(), 9 * 7 * 4);
    // Both images are compared with the source samples, not with each other, so an error common to
    // the two paths would show.
    EXPECT_EQ(Bytes(a->getData(), a->getData() + a->getDataLen()), plain.samples);
    EXPECT_EQ(Bytes(b->getData(), b->getData() + b->getDataLen()), plain.samples);
}

TEST(PngLoad, PremultiplicationSwitch)
{
    const PngSpec rgba{1, 1, 6, 8, false, {200, 100, 50, 128}, {}, {}};
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        PngPremultiply scope(on);
        ImageRef image;
        ASSERT_TRUE(image.load(EncodePng(rgba)));
        EXPECT_EQ(image->hasPremultipliedAlpha(), on);
        // Colour is scaled by alpha / 255 and the fraction dropped: 200 * 128 / 255 is about 100.4
        // and gives 100. Alpha itself stays 128.
        const Bytes expected = on ? Bytes{100, 50, 25, 128} : Bytes{200, 100, 50, 128};
        EXPECT_EQ(Bytes(image->getData(), image->getData() + 4), expected);
    }
}

// A PNG made of the signature and an IHDR for this size, with a valid CRC.
Bytes pngHeaderOnly(uint32_t w, uint32_t h)
{
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
    // The length, 13, goes into b and not into chunk, because a PNG chunk's CRC covers its type
    // and data but not its length.
    Bytes chunk = {'I', 'H', 'D', 'R'};
    for (uint32_t v : {w, h})
        for (int i = 3; i >= 0; --i)
            chunk.push_back(static_cast<uint8_t>(v >> (8 * i)));
    // Bit depth 8 and colour type 6 (RGBA), then zero for compression, filter and interlace.
    chunk.insert(chunk.end(), {8, 6, 0, 0, 0});
    const uLong crc = crc32(0, chunk.data(), static_cast<uInt>(chunk.size()));
    b.insert(b.end(), chunk.begin(), chunk.end());
    for (int i = 3; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    return b;
}

TEST(PngLoad, HostileFilesFailCleanly)
{
    const Bytes good = EncodePng(PngSpec{16, 16, 6, 8, false, Gradient(16, 16, 4), {}, {}});
    Bytes badCrc = good;
    // The signature takes 8 bytes, the length 4, the type 4 and the IHDR data 13, so the CRC
    // starts at byte 29.
    badCrc[29] ^= 0xFF; // inside IHDR's CRC
    struct Case {
        const char* what;
        Bytes data;
    };
    // The pngHeaderOnly cases carry a correct CRC, so it is not the checksum that gets them
    // refused. The 4 x 4 one has an acceptable size and fails because no pixel data follows.
    const Case kCases[] = {
        {"wider than any texture", pngHeaderOnly(20000, 1)},
        {"past the pixel cap", pngHeaderOnly(16384, 16384)},
        {"zero width", pngHeaderOnly(0, 4)},
        {"truncated", Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(good.size() / 2))},
        {"header only", pngHeaderOnly(4, 4)},
        {"bad header CRC", badCrc},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ImageRef image;
        EXPECT_FALSE(image.load(c.data));
    }
}

TEST(PngLoad, GzipWrappedFilesAreUnwrapped)
{
    const PngSpec rgb{2, 1, 2, 8, false, {1, 2, 3, 4, 5, 6}, {}, {}};
    const Bytes png = EncodePng(rgb);
    z_stream z{};
    // Window bits of 31 are 15 plus 16, which makes zlib write a gzip header and trailer instead
    // of its own.
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // A PNG is already compressed and may grow a little, so 64 spare bytes let a single deflate
    // call finish with Z_STREAM_END.
    Bytes gz(png.size() + 64);
    z.next_in = const_cast<Bytef*>(png.data());
    z.avail_in = static_cast<uInt>(png.size());
    z.next_out = gz.data();
    z.avail_out = static_cast<uInt>(gz.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // Drops the unused tail, so that the image is given the gzip stream and nothing after it.
    gz.resize(z.total_out);
    deflateEnd(&z);
    ImageRef image;
    ASSERT_TRUE(image.load(gz));
    EXPECT_EQ(image->getRenderFormat(), PF::RGB888);
    EXPECT_EQ(Bytes(image->getData(), image->getData() + 6), rgb.samples);
}

// --- JPEG

TEST(JpegLoad, GreyAndColour)
{
    // Flat colours lose very little in JPEG's frequency step, which is what lets the check below
    // use a tolerance as small as 3.
    const Bytes grey(16 * 8, 100);
    Bytes colour;
    for (int i = 0; i < 16 * 8; ++i)
        colour.insert(colour.end(), {200, 40, 90});
    struct Case {
        const char* what;
        int components;
        Bytes samples;
        PF format;
        Bytes firstPixel;
    };
    const Case kCases[] = {
        {"grey", 1, grey, PF::I8, {100}},
        {"colour", 3, colour, PF::RGB888, {200, 40, 90}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ImageRef image;
        ASSERT_TRUE(image.load(EncodeJpeg(16, 8, c.components, c.samples)));
        EXPECT_EQ(image->getFileType(), Format::JPG);
        EXPECT_EQ(image->getRenderFormat(), c.format);
        EXPECT_EQ(image->getWidth(), 16);
        EXPECT_EQ(image->getHeight(), 8);
        // Rows are packed with no padding: the colour case gives 16 * 8 * 3 = 384 bytes.
        EXPECT_EQ(image->getDataLen(), 16 * 8 * c.components);
        for (size_t i = 0; i < c.firstPixel.size(); ++i)
            EXPECT_NEAR(image->getData()[i], c.firstPixel[i], 3) << "channel " << i;
    }
}

TEST(JpegLoad, HostileFilesFailCleanly)
{
    // A well-formed file, refused for its four components and not for any damage.
    const Bytes cmyk = EncodeJpeg(8, 8, 4, Bytes(8 * 8 * 4, 50));
    Bytes badMarker = EncodeJpeg(8, 8, 1, Bytes(64, 9));
    // Keeps the first 20 bytes of a real file, then adds 40 bytes of 0xFF. JPEG lets 0xFF repeat
    // before a marker code, so a reader looking for the next marker runs to the end without
    // finding one.
    badMarker.resize(20);
    badMarker.insert(badMarker.end(), 40, 0xFF);
    // A start marker followed at once by the end marker, with no frame between them.
    const Bytes soiOnly = {0xFF, 0xD8, 0xFF, 0xD9, 0};
    for (const Bytes* b : std::initializer_list<const Bytes*>{&cmyk, &badMarker, &soiOnly}) {
        ImageRef image;
        EXPECT_FALSE(image.load(*b));
    }
}

// --- PVR

const uint8_t kBits8888[4] = {8, 8, 8, 8};
// At 16 bits a pixel, a 2 x 2 image takes 8 bytes. This format loads, but the texture test at the
// end expects it to be refused there.
const uint8_t kBits4444[4] = {4, 4, 4, 4};

// PVRTC words of one opaque colour (A = B) for a level of this many words.
Bytes pvrtcSolid(size_t words)
{
    Bytes b;
    for (size_t i = 0; i < words; ++i) {
        // The modulation bits come before the colours. With A equal to B, blending between them or
        // between neighbouring words still gives white, so the result does not depend on these
        // bits.
        Put32(b, 0);
        Put32(b, 0xFFFFFFFE); // white A and white B, mode 0
    }
    return b;
}

TEST(PvrLoad, VersionTwo)
{
    struct Case {
        const char* what;
        Bytes file;
        bool ok;
        PF format;
        int levels;
    };
    // The PVRTC refusals differ in cause. At 4 bits a pixel 12 x 8 needs 48 bytes and gets 512, so
    // only its width is wrong, while 16 x 16 needs 128 bytes and gets 24. A declared length past
    // the file is accepted, as the pixels themselves are all there.
    const Case kCases[] = {
        {"rgba8888", Pvr2(2, 2, 0x12, 32, Gradient(2, 2, 4), 16), true, PF::RGBA8888, 1},
        {"declared length past the file", Pvr2(2, 2, 0x12, 32, Gradient(2, 2, 4), 1u << 30), true, PF::RGBA8888, 1},
        {"a8 levels stop at sixteen", Pvr2(1, 1, 0x1B, 8, Bytes(400, 1), 400), true, PF::A8, 16},
        {"pvrtc 4 bpp decoded", Pvr2(8, 8, 0x19, 4, pvrtcSolid(4), 32), true, PF::RGBA8888, 1},
        {"pvrtc 2 bpp decoded", Pvr2(16, 8, 0x18, 2, pvrtcSolid(4), 32), true, PF::RGBA8888, 1},
        {"pvrtc not a power of two", Pvr2(12, 8, 0x19, 4, pvrtcSolid(64), 512), false, PF::NONE, 0},
        {"pvrtc level short", Pvr2(16, 16, 0x19, 4, pvrtcSolid(3), 24), false, PF::NONE, 0},
        {"bgra needs hardware", Pvr2(2, 2, 0x1A, 32, Gradient(2, 2, 4), 16), false, PF::NONE, 0},
        {"unknown type", Pvr2(2, 2, 0x05, 32, Gradient(2, 2, 4), 16), false, PF::NONE, 0},
        {"no payload", Pvr2(2, 2, 0x12, 32, {}, 16), false, PF::NONE, 0},
        {"oversize", Pvr2(20000, 2, 0x12, 32, Bytes(64, 0), 64), false, PF::NONE, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ImageRef image;
        ASSERT_EQ(image.load(c.file), c.ok);
        // For a refused file, the format and level count in the table are fillers and are not
        // compared.
        if (!c.ok)
            continue;
        EXPECT_EQ(image->getRenderFormat(), c.format);
        EXPECT_EQ(image->getNumberOfMipmaps(), c.levels);
        EXPECT_EQ(image->getFileType(), Format::PVR);
    }
}

TEST(PvrLoad, PvrtcPixelsAreDecoded)
{
    ImageRef image;
    ASSERT_TRUE(image.load(Pvr2(8, 8, 0x19, 4, pvrtcSolid(4), 32)));
    ASSERT_EQ(image->getDataLen(), 8 * 8 * 4);
    // Eight bytes are the first two pixels, opaque white in RGBA.
    EXPECT_EQ(Bytes(image->getData(), image->getData() + 8), Bytes(8, 255));
}

TEST(PvrLoad, VersionThree)
{
    // Each block is white: the base colours are at full strength, and the small positive step that
    // index 0 adds is clamped at 255. Four blocks cover 8 x 8.
    Bytes etcBlocks;
    for (int i = 0; i < 4; ++i)
        etcBlocks.insert(etcBlocks.end(), {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0});
    struct Case {
        const char* what;
        Bytes file;
        bool ok;
        PF format;
        int levels;
        bool premultiplied;
    };
    // A small number as the format names a compressed one, as 6 does ETC1, while Pvr3Channels
    // spells out uncompressed layouts. With seven metadata bytes the pixels start at offset 59, so
    // they need not be aligned. The short ETC1 file has 4 of the 16 blocks that 16 x 16 needs.
    const Case kCases[] = {
        {"rgba8888", Pvr3(Pvr3Channels("rgba", kBits8888), 2, 2, 1, Gradient(2, 2, 4)), true, PF::RGBA8888, 1, false},
        {"premultiplied flag", Pvr3(Pvr3Channels("rgba", kBits8888), 2, 2, 1, Gradient(2, 2, 4), 2), true, PF::RGBA8888,
         1, true},
        {"rgba4444 loads as itself", Pvr3(Pvr3Channels("rgba", kBits4444), 2, 2, 1, Bytes(8, 0)), true, PF::RGBA4444,
         1, false},
        {"etc1 decoded to rgb888", Pvr3(6, 8, 8, 1, etcBlocks), true, PF::RGB888, 1, false},
        {"seventeen levels kept to sixteen", Pvr3(Pvr3Channels("rgba", kBits8888), 1, 1, 17, Bytes(17 * 16, 0)), true,
         PF::RGBA8888, 16, false},
        {"metadata", Pvr3(Pvr3Channels("rgba", kBits8888), 2, 2, 1, Gradient(2, 2, 4), 0, Bytes(7, 1)), true,
         PF::RGBA8888, 1, false},
        {"bgra needs hardware", Pvr3(Pvr3Channels("bgra", kBits8888), 2, 2, 1, Gradient(2, 2, 4)), false, PF::NONE, 0,
         false},
        {"dxt needs hardware", Pvr3(7, 4, 4, 1, Bytes(8, 0)), false, PF::NONE, 0, false},
        {"pvrtc not a power of two", Pvr3(3, 12, 8, 1, pvrtcSolid(64)), false, PF::NONE, 0, false},
        {"etc1 short", Pvr3(6, 16, 16, 1, etcBlocks), false, PF::NONE, 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ImageRef image;
        ASSERT_EQ(image.load(c.file), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(image->getRenderFormat(), c.format);
        EXPECT_EQ(image->getNumberOfMipmaps(), c.levels);
        EXPECT_EQ(image->hasPremultipliedAlpha(), c.premultiplied);
    }

    Bytes metadataPastEnd = Pvr3(Pvr3Channels("rgba", kBits8888), 2, 2, 1, Gradient(2, 2, 4));
    // Byte 48 is the low byte of the little-endian metadata size, which now claims 255 bytes where
    // 16 follow the header.
    metadataPastEnd[48] = 0xFF;
    ImageRef image;
    EXPECT_FALSE(image.load(metadataPastEnd));
}

// --- PKM, DDS, KTX

TEST(PkmLoad, DecodesToRgb888)
{
    // A 6 x 6 image is stored as 8 x 8, hence four blocks. The decoder must drop the two extra
    // columns and rows, leaving 6 * 6 * 3 = 108 bytes.
    Bytes blocks;
    for (int i = 0; i < 4; ++i)
        blocks.insert(blocks.end(), {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0});
    ImageRef image;
    ASSERT_TRUE(image.load(Pkm(6, 6, blocks)));
    EXPECT_EQ(image->getRenderFormat(), PF::RGB888);
    EXPECT_EQ(image->getDataLen(), 6 * 6 * 3);
    EXPECT_EQ(Bytes(image->getData(), image->getData() + image->getDataLen()), Bytes(108, 255));

    ImageRef shortBlocks, zero;
    // 31 of the 32 block bytes. The zero width below is a file that detectFormat still calls ETC,
    // so the refusal has to come from the load.
    EXPECT_FALSE(shortBlocks.load(Pkm(6, 6, Bytes(blocks.begin(), blocks.end() - 1))));
    EXPECT_FALSE(zero.load(Pkm(0, 4, blocks)));
}

// Both endpoints are the same and each index is 0, so a block decodes to colour throughout. Equal
// endpoints select DXT1's three-colour mode, where index 3 would be transparent black.
Bytes dxt1Solid(int blocks, uint16_t colour)
{
    Bytes b;
    for (int i = 0; i < blocks; ++i) {
        Put16(b, colour);
        Put16(b, colour);
        Put32(b, 0);
    }
    return b;
}

TEST(DdsLoad, LevelsAreDecodedIntoOneBuffer)
{
    // 8 x 8, 4 x 4, 2 x 2, 1 x 1 DXT1: 4 + 1 + 1 + 1 blocks.
    ImageRef image;
    ASSERT_TRUE(image.load(Dds("DXT1", 8, 8, 4, dxt1Solid(7, 0xF800))));
    EXPECT_EQ(image->getRenderFormat(), PF::RGBA8888);
    ASSERT_EQ(image->getNumberOfMipmaps(), 4);
    // Lengths are of decoded RGBA, not of the blocks: 8 * 8 * 4 = 256, then a quarter of that for
    // each level.
    const int lengths[4] = {256, 64, 16, 4};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(image->getMipmaps()[i].len, lengths[i]);
    // Level 1 starts where level 0 ends, in the same buffer.
    EXPECT_EQ(image->getMipmaps()[1].address, image->getData() + 256);
    // 0xF800 has all five red bits set. 31 shifted left by three is 248; the low bits are not
    // filled in to reach 255.
    EXPECT_EQ(Bytes(image->getData(), image->getData() + 4), (Bytes{248, 0, 0, 255}));
    EXPECT_EQ(Bytes(image->getMipmaps()[2].address, image->getMipmaps()[2].address + 16), Bytes(16, 0))
        << "a 2 x 2 level holds no whole block: transparent black";
}

TEST(DdsLoad, HeadersThatPromiseMoreThanTheFileHolds)
{
    struct Case {
        const char* what;
        Bytes file;
        bool ok;
        int levels;
    };
    // A level count of 0 is taken as one level. A count of 17 ends after 1 x 1, the fourth level,
    // so seven blocks are enough; with six, the last level is missing and the whole file is
    // refused.
    const Case kCases[] = {
        {"2 x 2 one level", Dds("DXT1", 2, 2, 0, dxt1Solid(1, 0xFFFF)), true, 1},
        {"seventeen levels end with the sizes", Dds("DXT1", 8, 8, 17, dxt1Solid(7, 0)), true, 4},
        {"dxt5", Dds("DXT5", 4, 4, 1, Bytes(16, 0)), true, 1},
        {"truncated first level", Dds("DXT1", 8, 8, 1, dxt1Solid(3, 0)), false, 0},
        {"truncated later level", Dds("DXT1", 8, 8, 4, dxt1Solid(6, 0)), false, 0},
        {"unknown block code", Dds("ATI2", 4, 4, 1, Bytes(16, 0)), false, 0},
        {"oversize", Dds("DXT1", 1u << 20, 4, 1, Bytes(64, 0)), false, 0},
        {"header cut", Bytes(100, 'D'), false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Bytes file = c.file;
        // Gives the cut file a valid magic, so it is detected as DDS and must be refused for
        // having 100 bytes where magic and header take 128.
        if (std::string(c.what) == "header cut")
            std::memcpy(file.data(), "DDS ", 4);
        ImageRef image;
        ASSERT_EQ(image.load(file), c.ok);
        if (c.ok) {
            EXPECT_EQ(image->getNumberOfMipmaps(), c.levels);
        }
    }
}

// Builds ATC colour blocks that show c0 alone; the second colour is zero and no index refers to
// it.
Bytes atcSolid(int blocks, uint16_t c0)
{
    Bytes b;
    for (int i = 0; i < blocks; ++i) {
        Put16(b, c0);
        Put16(b, 0);
        Put32(b, 0); // index 0 everywhere: colour c0
    }
    return b;
}

TEST(KtxLoad, LevelsAreSizedFromTheHeaderAndSkipTheSizeWords)
{
    // Three levels, each a different colour in its low field.
    const std::vector<Bytes> levels = {atcSolid(4, 0x0001), atcSolid(1, 0x0002), atcSolid(1, 0x0003)};
    ImageRef image;
    // The eight key-value bytes push the levels back, so the loader has to skip them as well as
    // the size word before each level.
    ASSERT_TRUE(image.load(Ktx(0x8C92, 8, 8, levels, Bytes(8, 0))));
    ASSERT_EQ(image->getNumberOfMipmaps(), 3);
    // The low field is widened by three bits: 1 becomes 8 and, in the next level, 2 becomes 16.
    // Reading a size word as block data would give other values.
    EXPECT_EQ(image->getMipmaps()[0].address[0], 8);
    EXPECT_EQ(image->getMipmaps()[1].address[0], 16);
    EXPECT_EQ(image->getMipmaps()[2].address[0], 0) << "2 x 2: no whole block";

    struct Case {
        const char* what;
        Bytes file;
    };
    Bytes hugeKeyValues = Ktx(0x8C92, 4, 4, {atcSolid(1, 1)});
    // Bytes 60 to 63 hold the little-endian key-value size, which becomes 0x7F0000FF: still
    // positive as a signed 32-bit number, but far past the end of the file.
    hugeKeyValues[60] = 0xFF;
    hugeKeyValues[63] = 0x7F;
    // 8 x 8 needs four blocks and gets three. The explicit alpha format takes 16 bytes a block, so
    // 15 are one too few.
    const Case kRefused[] = {
        {"truncated level", Ktx(0x8C92, 8, 8, {atcSolid(3, 1)})},
        {"unknown internal format", Ktx(0x1908, 4, 4, {Bytes(64, 0)})},
        {"key-value data past the file", hugeKeyValues},
        {"explicit alpha short", Ktx(0x8C93, 4, 4, {Bytes(15, 0)})},
    };
    for (const Case& c : kRefused) {
        SCOPED_TRACE(c.what);
        ImageRef refused;
        EXPECT_FALSE(refused.load(c.file));
    }
}

// --- raw pixels and the way to a texture

TEST(ImageRgbaPixels, LengthMustCoverThePixels)
{
    const Bytes px = Gradient(3, 2, 4);
    struct Case {
        const char* what;
        ssize_t length;
        int w, h;
        bool ok;
    };
    // 3 x 2 pixels need exactly 24 bytes. The same 24 are more than 3 x 1 needs, which is allowed.
    const Case kCases[] = {
        {"exact", 24, 3, 2, true},  {"longer", 24, 3, 1, true},  {"one short", 23, 3, 2, false},
        {"zero width", 24, 0, 2, false}, {"negative length", -1, 1, 1, false}, {"oversize", 24, 20000, 1, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ImageRef image;
        EXPECT_EQ(image->initWithRgbaPixels(px.data(), c.length, c.w, c.h, 8, false), c.ok);
        if (c.ok) {
            EXPECT_EQ(image->getRenderFormat(), PF::RGBA8888);
            // The length kept is that of the pixels, not the one passed in: 12 for the 3 x 1 case.
            EXPECT_EQ(image->getDataLen(), c.w * c.h * 4);
        }
    }
}

using ImageToTexture = RecordedDeviceTest;

TEST_F(ImageToTexture, DecodedFormatsTheRendererLacksAreConvertedOrRefused)
{
    PngPremultiply off(false);
    struct Case {
        const char* what;
        Bytes file;
        bool ok;
        PF registered;
    };
    // ok tells whether the texture can be made; each file here must load as an image first. RGB888
    // is widened to RGBA8888, while I8 and AI88 are registered as they are.
    const Case kCases[] = {
        {"rgb png", EncodePng(PngSpec{3, 5, 2, 8, false, Gradient(3, 5, 3), {}, {}}), true, PF::RGBA8888},
        {"grey png", EncodePng(PngSpec{4, 4, 0, 8, false, Gradient(4, 4, 1), {}, {}}), true, PF::I8},
        {"grey-alpha png", EncodePng(PngSpec{4, 4, 4, 8, false, Gradient(4, 4, 2), {}, {}}), true, PF::AI88},
        {"colour jpeg", EncodeJpeg(8, 8, 3, Gradient(8, 8, 3)), true, PF::RGBA8888},
        {"etc1 levels", Pvr3(6, 8, 8, 2, Bytes(48, 0x11)), true, PF::RGBA8888},
        {"16-bit pvr has no converter", Pvr3(Pvr3Channels("rgba", kBits4444), 2, 2, 1, Bytes(8, 0)), false, PF::NONE},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ImageRef image;
        ASSERT_TRUE(image.load(c.file));
        auto* texture = new Texture2D;
        // Taken for each case just before the upload, so that a refused image can be shown to
        // leave no texture registered.
        const int before = engine2d::DXRenderer::getInstance()->textureCount();
        ASSERT_EQ(texture->initWithImage(image.image, PF::AUTO), c.ok);
        if (c.ok) {
            EXPECT_EQ(texture->getPixelFormat(), c.registered);
            EXPECT_NE(deviceTexture(texture->getName()), nullptr) << "a texture reported made has pixels";
        } else {
            EXPECT_EQ(engine2d::DXRenderer::getInstance()->textureCount(), before);
        }
        // Runs for refused textures too, since the object exists whether or not initWithImage
        // succeeded.
        texture->release();
    }
}

} // namespace
