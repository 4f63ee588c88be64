/*
 * Makes textures from images, raw pixels or rendered text and registers their pixels with the
 * DXRenderer. initWithImage and initWithString first bring their pixels to a format the renderer
 * takes, converting through convertDataToFormat where needed; like initWithData they end in
 * initWithMipmaps, which checks the arguments before registerLevels fills the fields and obtains
 * the name. Premultiplied alpha and the text's content size are set after that step, because
 * registerLevels overwrites them. The pixel format table supplies the bit counts behind
 * conversions and length checks. Converted buffers are freed by the init method that asked for
 * them, once registration is over.
 */
#include "engine/image/Texture2D.h"

#include "engine/image/Image.h"
#include "engine/image/ImageHooks.h"
#include "engine/renderer/Configuration.h"
#include "engine/renderer/DXRenderer.h"
#include "engine/renderer/GLStateCache.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace engine2d {

using PF = Texture2D::PixelFormat;

namespace {

// With AUTO an image keeps its own format where the renderer can register it. The value is read
// when a texture is initialised, so a change affects later textures only.
PF g_defaultAlphaPixelFormat = PF::AUTO;

// The maximum texture size of the renderer's fixed configuration.
constexpr int kFallbackMaxTextureSize = 16384;

int maxTextureSize()
{
    const int configured = Configuration::getInstance()->getMaxTextureSize();
    return configured > 0 ? configured : kFallbackMaxTextureSize;
}

// Whole bytes only: a 4-bit format such as S3TC_DXT1 gives 0, and so does a format absent from the
// table. Callers that divide by the result or size a buffer with it must rule out 0 first.
size_t bytesPerPixel(PF format) { return Texture2D::getBitsPerPixelForFormat(format) / 8; }

// --- pixel converters: each takes a pixel count and writes the target layout.

inline uint8_t luminance(unsigned r, unsigned g, unsigned b)
{
    // The weights add up to 1000 and the 500 rounds to nearest. White gives 255500 / 1000 = 255,
    // so the result cannot exceed a byte; pure red gives 76745 / 1000 = 76.
    return static_cast<uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
}

// Expects v to fit 16 bits; higher bits of a larger value would be cut off. 0xF80F is stored as
// the bytes 0F F8.
inline void put16(unsigned char* out, unsigned v)
{
    // 16-bit words are stored little-endian, the machine's order.
    out[0] = static_cast<unsigned char>(v & 0xFF);
    out[1] = static_cast<unsigned char>(v >> 8);
}

// Drops the low bits of each channel without rounding: (255, 128, 0) becomes 31, 32, 0 and packs
// to 0xFC00.
inline unsigned rgb565(unsigned r, unsigned g, unsigned b) { return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3); }
inline unsigned rgba4444(unsigned r, unsigned g, unsigned b, unsigned a)
{
    // Four bits per channel with red on top: (255, 128, 0, 255) packs to 0xF80F.
    return ((r >> 4) << 12) | ((g >> 4) << 8) | ((b >> 4) << 4) | (a >> 4);
}
inline unsigned rgb5a1(unsigned r, unsigned g, unsigned b, unsigned a)
{
    // Alpha shrinks to its top bit, so 127 becomes 0 and 128 becomes 1.
    return ((r >> 3) << 11) | ((g >> 3) << 6) | ((b >> 3) << 1) | (a >> 7);
}

// Reads one source pixel as (r, g, b, a) whatever the source layout.
struct Rgba {
    unsigned r, g, b, a;
};
inline Rgba readPixel(const unsigned char* p, PF source)
{
    // Sources without alpha read as opaque. The default case treats any other format as two bytes
    // per pixel, so callers must let in only the four source layouts handled here, as
    // convertDataToFormat does.
    switch (source) {
    case PF::RGBA8888:
        return {p[0], p[1], p[2], p[3]};
    case PF::RGB888:
        return {p[0], p[1], p[2], 255};
    case PF::I8:
        return {p[0], p[0], p[0], 255};
    default: // AI88
        return {p[0], p[0], p[0], p[1]};
    }
}

// Whether source -> target has a converter.
bool hasConverter(PF source, PF target)
{
    // A target equal to the source answers false for the formats listed with sources, because such
    // pixels pass through uncopied. The three 16-bit targets do not look at the source at all;
    // convertDataToFormat has tested it by then. A new target needs a case here, one in
    // convertPixels and a bit count in the table.
    switch (target) {
    case PF::RGBA8888:
        return source == PF::RGB888 || source == PF::I8 || source == PF::AI88;
    case PF::RGB888:
        return source == PF::RGBA8888 || source == PF::I8 || source == PF::AI88;
    case PF::RGB565:
    case PF::RGBA4444:
    case PF::RGB5A1:
        return true;
    case PF::A8:
        return source == PF::RGBA8888 || source == PF::RGB888 || source == PF::AI88;
    case PF::I8:
        return source == PF::RGBA8888 || source == PF::RGB888 || source == PF::AI88;
    case PF::AI88:
        return source == PF::RGBA8888 || source == PF::RGB888 || source == PF::I8;
    default:
        return false;
    }
}

// Writes count pixels of the target layout one after another, without row padding. The caller must
// provide count x bytesPerPixel(target) bytes at out, since nothing is checked here. Each case
// moves out by its own pixel size, which has to agree with the table's bit count.
void convertPixels(const unsigned char* in, size_t count, PF source, PF target, unsigned char* out)
{
    const size_t inStep = bytesPerPixel(source);
    for (size_t i = 0; i < count; ++i, in += inStep) {
        const Rgba c = readPixel(in, source);
        // Grey sources carry their intensity as is; colour sources give luminance.
        const bool grey = source == PF::I8 || source == PF::AI88;
        // For grey sources the red, green and blue values are equal, so red alone is the
        // intensity.
        const uint8_t l = grey ? static_cast<uint8_t>(c.r) : luminance(c.r, c.g, c.b);
        switch (target) {
        case PF::RGBA8888:
            out[0] = static_cast<unsigned char>(c.r);
            out[1] = static_cast<unsigned char>(c.g);
            out[2] = static_cast<unsigned char>(c.b);
            out[3] = static_cast<unsigned char>(c.a);
            out += 4;
            break;
        case PF::RGB888:
            out[0] = static_cast<unsigned char>(c.r);
            out[1] = static_cast<unsigned char>(c.g);
            out[2] = static_cast<unsigned char>(c.b);
            out += 3;
            break;
        case PF::RGB565:
            put16(out, rgb565(c.r, c.g, c.b));
            out += 2;
            break;
        case PF::RGBA4444:
            put16(out, rgba4444(c.r, c.g, c.b, c.a));
            out += 2;
            break;
        case PF::RGB5A1:
            put16(out, rgb5a1(c.r, c.g, c.b, c.a));
            out += 2;
            break;
        case PF::A8:
            // From RGB888 there is no alpha: both one-byte targets take luminance.
            *out++ = source == PF::RGB888 ? l : static_cast<unsigned char>(c.a);
            break;
        case PF::I8:
            *out++ = l;
            break;
        case PF::AI88:
            out[0] = l;
            out[1] = static_cast<unsigned char>(c.a);
            out += 2;
            break;
        default:
            break;
        }
    }
}

// Compressed levels cannot be measured in whole pixels: only uncompressed
// formats get a length check before registration.
bool levelCoversPixels(const Texture2D::MipmapInfo& level, PF format, int wide, int high)
{
    const Texture2D::PixelFormatInfoMap& table = Texture2D::getPixelFormatInfoMap();
    auto it = table.find(format);
    if (it == table.end() || it->second.compressed)
        return true;
    // Worked out in 64 bits so that large dimensions cannot wrap: 32768 x 32768 x 4 is already
    // 2^32. Uncompressed table entries have whole bytes per pixel, so the division by 8 is exact.
    const uint64_t need = static_cast<uint64_t>(wide) * static_cast<uint64_t>(high) * (it->second.bpp / 8);
    // The sign is tested before the cast, which would turn a negative length into a huge one that
    // passes.
    return level.len >= 0 && static_cast<uint64_t>(level.len) >= need;
}

} // namespace

const Texture2D::PixelFormatInfoMap& Texture2D::getPixelFormatInfoMap()
{
    // Each row gives internal format, format, type, bits per pixel, the compressed flag and the
    // alpha flag. The bit counts size conversion buffers, the length check before registration and
    // the row size in updateWithData, so a wrong one leads to reads or writes of the wrong length.
    // Enum values without a row, such as ETC, count as 0 bits.
    static const PixelFormatInfoMap table = {
        {PF::BGRA8888, {0x1908, 0x80E1, 0x1401, 32, false, true}},
        {PF::RGBA8888, {0x1908, 0x1908, 0x1401, 32, false, true}},
        {PF::RGBA4444, {0x1908, 0x1908, 0x8033, 16, false, true}},
        {PF::RGB5A1, {0x1908, 0x1908, 0x8034, 16, false, true}},
        {PF::RGB565, {0x1907, 0x1907, 0x8363, 16, false, false}},
        {PF::RGB888, {0x1907, 0x1907, 0x1401, 24, false, false}},
        {PF::A8, {0x1906, 0x1906, 0x1401, 8, false, false}},
        {PF::I8, {0x1909, 0x1909, 0x1401, 8, false, false}},
        {PF::AI88, {0x190A, 0x190A, 0x1401, 16, false, true}},
        {PF::S3TC_DXT1, {0x83F1, -1, -1, 4, true, false}},
        {PF::S3TC_DXT3, {0x83F2, -1, -1, 8, true, false}},
        {PF::S3TC_DXT5, {0x83F3, -1, -1, 8, true, false}},
    };
    return table;
}

void Texture2D::setDefaultAlphaPixelFormat(PixelFormat format) { g_defaultAlphaPixelFormat = format; }
Texture2D::PixelFormat Texture2D::getDefaultAlphaPixelFormat() { return g_defaultAlphaPixelFormat; }

unsigned int Texture2D::getBitsPerPixelForFormat(PixelFormat format)
{
    if (format == PF::NONE || format == PF::AUTO)
        return 0;
    const PixelFormatInfoMap& table = getPixelFormatInfoMap();
    auto it = table.find(format);
    return it == table.end() ? 0u : static_cast<unsigned int>(it->second.bpp);
}

unsigned int Texture2D::getBitsPerPixelForFormat() const { return getBitsPerPixelForFormat(_pixelFormat); }

bool Texture2D::isRegistrableFormat(PixelFormat format)
{
    // RGB888 is not among them, which is why an RGB image is expanded to RGBA8888 in
    // initWithImage. initWithMipmaps does not consult this list itself.
    return format == PF::RGBA8888 || format == PF::A8 || format == PF::I8 || format == PF::AI88;
}

Texture2D::Texture2D() = default;

Texture2D::~Texture2D()
{
    // Gives back the reference taken in setAlphaTexture.
    if (_alphaTexture)
        _alphaTexture->release();
    if (_name != 0)
        GLStateCache::deleteTexture(static_cast<int>(_name));
}

std::string Texture2D::getDescription() const
{
    char text[160];
    std::snprintf(text, sizeof text, "<Texture2D | Name = %u | Dimensions = %ld x %ld | Coordinates = (%.2f, %.2f)>",
                  _name, static_cast<long>(_pixelsWide), static_cast<long>(_pixelsHigh), static_cast<double>(_maxS),
                  static_cast<double>(_maxT));
    return text;
}

Size Texture2D::getContentSize() const
{
    // 200 pixels at a scale factor of 2 are 100 points. The factor is read on each call, so the
    // result follows a later change of it.
    const float scale = ImageHooks::contentScaleFactor();
    return Size(_contentSize.width / scale, _contentSize.height / scale);
}

void Texture2D::registerLevels(MipmapInfo* mipmaps, int mipmapsNum, PixelFormat pixelFormat, int pixelsWide,
                               int pixelsHigh, uint8_t planarFlag)
{
    // The fields are filled before registration because the renderer receives pointers to
    // _pixelsWide and _pixelsHigh and can change them. The content size comes from the arguments
    // and is not touched by that.
    _contentSize = Size(static_cast<float>(pixelsWide), static_cast<float>(pixelsHigh));
    _maxS = _maxT = 1.0f;
    _pixelFormat = pixelFormat;
    _pixelsWide = pixelsWide;
    _pixelsHigh = pixelsHigh;
    // Cleared for every registration; a caller that knows better sets it after this method
    // returns.
    _hasPremultipliedAlpha = false;
    _hasMipmaps = mipmapsNum > 1;
    _planarFlag = planarFlag;
    // A texture initialised again lets its old renderer entry go.
    if (_name != 0)
        GLStateCache::deleteTexture(static_cast<int>(_name));
    // Only the first level's address is taken; it stays null for a blank texture.
    const uint8_t* first = mipmapsNum > 0 && mipmaps ? mipmaps[0].address : nullptr;
    _name = static_cast<uint32_t>(DXRenderer::getInstance()->registerTexture(
        &first, mipmapsNum, static_cast<int>(pixelFormat), &_pixelsWide, &_pixelsHigh, planarFlag != 0));
}

bool Texture2D::initWithMipmaps(MipmapInfo* mipmaps, int mipmapsNum, PixelFormat pixelFormat, int pixelsWide,
                                int pixelsHigh, uint8_t planarFlag)
{
    // Every refusal comes before registerLevels, so a texture that is already registered keeps its
    // name and fields when the new arguments are turned down.
    if (mipmapsNum <= 0 || !mipmaps || pixelsWide <= 0 || pixelsHigh <= 0)
        return false;
    // The renderer copies a whole first level: a shorter one would be read
    // past its end. A blank (planar) texture copies nothing, nor does a null
    // level, which the renderer zero-fills.
    if (planarFlag == 0 && mipmaps[0].address && !levelCoversPixels(mipmaps[0], pixelFormat, pixelsWide, pixelsHigh))
        return false;
    registerLevels(mipmaps, mipmapsNum, pixelFormat, pixelsWide, pixelsHigh, planarFlag);
    return true;
}

bool Texture2D::initWithData(const void* data, ssize_t dataLen, PixelFormat pixelFormat, int pixelsWide,
                             int pixelsHigh, const Size& /*contentSize*/, uint8_t planarFlag)
{
    // MipmapInfo holds the length as an int, so a longer block cannot be described.
    if (dataLen < 0 || dataLen > INT32_MAX)
        return false;
    MipmapInfo level;
    // The cast only fits the pointer into MipmapInfo; the pixels are not written through it here.
    // A null pointer is passed on as a null level.
    level.address = static_cast<unsigned char*>(const_cast<void*>(data));
    level.len = static_cast<int>(dataLen);
    return initWithMipmaps(&level, 1, pixelFormat, pixelsWide, pixelsHigh, planarFlag);
}

bool Texture2D::initWithImage(Image* image) { return initWithImage(image, g_defaultAlphaPixelFormat); }

bool Texture2D::initWithImage(Image* image, PixelFormat format)
{
    if (!image)
        return false;
    // Stored before the checks, so the path is set even when the image is then refused.
    _filePath = image->getFilePath();
    const int width = image->getWidth();
    const int height = image->getHeight();
    if (width > maxTextureSize() || height > maxTextureSize())
        return false;
    if (width <= 0 || height <= 0 || !image->getData())
        return false;

    const PF source = image->getRenderFormat();
    PF target = (format == PF::NONE || format == PF::AUTO) ? source : format;
    // The renderer registers only four formats; anything else would give an
    // empty texture reported as made. Those go to RGBA8888 when a converter
    // exists, else the image cannot be a texture (compressed blocks, kept
    // only when hardware support is reported, among them).
    if (!isRegistrableFormat(target))
        target = PF::RGBA8888;
    // A source the renderer can register is let through even without a converter. An A8 image with
    // target RGBA8888, for example, passes through convertDataToFormat unchanged and is registered
    // as A8.
    if (!isRegistrableFormat(source) && !hasConverter(source, target))
        return false;

    const int levels = image->getNumberOfMipmaps();
    bool made = false;
    if (levels > 1) {
        MipmapInfo* src = image->getMipmaps();
        // With several levels the requested format is not used: the levels stay in the source
        // format or are converted to RGBA8888.
        if (isRegistrableFormat(source)) {
            made = initWithMipmaps(src, levels, source, width, height, 0);
        } else {
            // Converted copies of every level, owned here until registered.
            MipmapInfo converted[Image::kMaxLevels];
            const int count = levels < Image::kMaxLevels ? levels : Image::kMaxLevels;
            // The loop ends at the first level that fails. Entries not reached keep their null
            // address, which the clean-up below can hand to free without effect.
            bool ok = true;
            for (int i = 0; i < count && ok; ++i) {
                unsigned char* out = nullptr;
                ssize_t outLen = 0;
                ok = convertDataToFormat(src[i].address, src[i].len, source, PF::RGBA8888, &out, &outLen) ==
                         PF::RGBA8888 &&
                     outLen <= INT32_MAX;
                // Stored even when the conversion failed, so that the clean-up sees whatever was
                // allocated.
                converted[i].address = out;
                converted[i].len = static_cast<int>(outLen);
            }
            if (ok)
                made = initWithMipmaps(converted, count, PF::RGBA8888, width, height, 0);
            // Runs whether or not registration succeeded, and only after it, since the renderer
            // reads the converted pixels. A level that passed through still points at the image's
            // memory and must not be freed.
            for (int i = 0; i < count; ++i)
                if (converted[i].address != src[i].address)
                    std::free(converted[i].address);
        }
    } else {
        unsigned char* out = nullptr;
        ssize_t outLen = 0;
        // The format produced can differ from the target, so it is the one to check and register.
        // When nothing had to be converted, out is the image's own data, hence the pointer
        // comparisons before free.
        const PF produced = convertDataToFormat(image->getData(), image->getDataLen(), source, target, &out, &outLen);
        if (produced == PF::NONE || !isRegistrableFormat(produced)) {
            if (out && out != image->getData())
                std::free(out);
            return false;
        }
        made = initWithData(out, outLen, produced, width, height,
                            Size(static_cast<float>(width), static_cast<float>(height)), 0);
        if (out != image->getData())
            std::free(out);
    }
    if (!made)
        return false;
    // Has to follow registration, which sets the flag to false.
    _hasPremultipliedAlpha = image->hasPremultipliedAlpha();
    return true;
}

bool Texture2D::initWithString(const char* text, const FontDefinition& definition)
{
    if (!text || !*text)
        return false;
    int vertical = 0;
    switch (definition.vertAlignment) {
    case 0:
        vertical = 0x10;
        break;
    case 1:
        vertical = 0x30;
        break;
    case 2:
        vertical = 0x20;
        break;
    default:
        return false;
    }
    // The vertical choice sits in the high four bits and the horizontal one in the low four:
    // centre with centre gives 0x33, top with left 0x11. An unknown vertical value is refused
    // above, while an unknown horizontal one counts as right.
    const int horizontal = definition.alignment == 0 ? 0x1 : definition.alignment == 1 ? 0x3 : 0x2;
    const int alignment = vertical | horizontal;

    const float scale = ImageHooks::contentScaleFactor();
    // The style is scaled from points to pixels on a copy, leaving the caller's definition alone.
    // The font size is cut to a whole number: 15 at a scale of 1.5 becomes 22.
    FontDefinition scaled = definition;
    scaled.fontSize = static_cast<int>(static_cast<float>(definition.fontSize) * scale);
    scaled.dimensions.width = definition.dimensions.width * scale;
    scaled.dimensions.height = definition.dimensions.height * scale;
    scaled.stroke.strokeSize = definition.stroke.strokeSize * scale;
    // The rasteriser is always told to draw without a shadow, whatever the definition asks for.
    scaled.shadow.shadowEnabled = false;

    const ImageHooks::TextRasteriser& rasterise = ImageHooks::textRasteriser();
    if (!rasterise)
        return false;
    int width = 0, height = 0;
    bool premultiplied = false;
    Data pixels = rasterise(text, scaled, alignment, width, height, premultiplied);
    if (pixels.isNull() || width <= 0 || height <= 0)
        return false;
    // The rasteriser's block must hold width x height RGBA8888 pixels. A longer block is accepted,
    // but only this many bytes are converted and uploaded.
    const uint64_t need = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
    if (static_cast<uint64_t>(pixels.getSize()) < need)
        return false;

    unsigned char* out = nullptr;
    ssize_t outLen = 0;
    PF produced = convertDataToFormat(pixels.getBytes(), static_cast<ssize_t>(need), PF::RGBA8888,
                                      g_defaultAlphaPixelFormat, &out, &outLen);
    // This happens only when the conversion buffer could not be allocated; a default format
    // without a converter hands back the RGBA8888 pixels.
    if (produced == PF::NONE)
        return false;
    if (!isRegistrableFormat(produced)) {
        // A default format the renderer cannot register: keep RGBA8888.
        if (out != pixels.getBytes())
            std::free(out);
        out = pixels.getBytes();
        outLen = static_cast<ssize_t>(need);
        produced = PF::RGBA8888;
    }
    // Text comes out at any size; the renderer takes even sizes only and
    // pads an odd one itself, with a warning for every label. Padded here
    // (transparent, as the renderer would), the text keeps its own size as
    // the content size.
    const int evenWidth = (width + 1) & ~1, evenHeight = (height + 1) & ~1;
    // Declared outside the branch because upload may point into it until initWithData returns.
    std::vector<unsigned char> padded;
    const void* upload = out;
    ssize_t uploadLen = outLen;
    // Adding 1 and clearing the lowest bit rounds up to even: 33 becomes 34 and 34 stays. For 33 x
    // 20 RGBA8888 text a source row has 132 bytes and a padded one 136, the last 4 of them zero.
    if (evenWidth != width || evenHeight != height) {
        const size_t bpp = bytesPerPixel(produced);
        const size_t srcRow = static_cast<size_t>(width) * bpp, dstRow = static_cast<size_t>(evenWidth) * bpp;
        padded.assign(dstRow * static_cast<size_t>(evenHeight), 0);
        // Copied row by row because the two row lengths can differ; an added bottom row stays
        // zero.
        for (int y = 0; y < height; ++y)
            std::memcpy(padded.data() + static_cast<size_t>(y) * dstRow, out + static_cast<size_t>(y) * srcRow, srcRow);
        upload = padded.data();
        uploadLen = static_cast<ssize_t>(padded.size());
    }
    const bool made = initWithData(upload, uploadLen, produced, evenWidth, evenHeight,
                                   Size(static_cast<float>(width), static_cast<float>(height)), 0);
    // registerLevels has just stored the padded size, and initWithData does not use its Size
    // argument. Text of 33 x 20 in a 34 x 20 texture gets its 33 x 20 back here.
    if (made)
        _contentSize = Size(static_cast<float>(width), static_cast<float>(height));
    if (out != pixels.getBytes())
        std::free(out);
    _hasPremultipliedAlpha = premultiplied;
    return made;
}

bool Texture2D::updateWithData(const void* data, int offsetX, int offsetY, int width, int height, size_t dataLen,
                               size_t stride)
{
    if (_name == 0 || !data)
        return false;
    // Comparing with a difference avoids the overflow that offsetX + width could cause. In a
    // texture 100 pixels wide, an update 40 wide may start at column 60 at most.
    if (offsetX < 0 || offsetY < 0 || width <= 0 || height <= 0 || offsetX > _pixelsWide - width ||
        offsetY > _pixelsHigh - height)
        return false;
    const size_t bpp = bytesPerPixel(_pixelFormat);
    if (bpp == 0)
        return false;
    const size_t rowBytes = static_cast<size_t>(width) * bpp;
    const size_t step = stride ? stride : rowBytes;
    // A stride shorter than the row would make rows overlap.
    if (step < rowBytes)
        return false;
    // Rows line up with the texture's, so the last row read is offsetY + height - 1.
    const size_t need = static_cast<size_t>(offsetY + height - 1) * step + rowBytes;
    // With 4-byte pixels, stride 400, offsetY 10, height 5 and width 20, need is 14 x 400 + 80 =
    // 5680 bytes. A block holding just the five changed rows is therefore refused. The last row
    // counts only its used bytes, not a full stride.
    if (dataLen < need)
        return false;
    // Passes step, not stride, so the renderer gets the real row distance when the caller gave 0.
    return DXRenderer::getInstance()->updateTexture(static_cast<int>(_name), static_cast<const uint8_t*>(data),
                                                    offsetX, offsetY, width, height, _planarFlag != 0, step);
}

void Texture2D::setAlphaTexture(Texture2D* alphaTexture)
{
    if (!alphaTexture)
        return;
    // Retained before the old one is released: if both are the same object, the other order could
    // destroy it in between.
    alphaTexture->retain();
    if (_alphaTexture)
        _alphaTexture->release();
    _alphaTexture = alphaTexture;
    _hasPremultipliedAlpha = true;
}

uint32_t Texture2D::getAlphaTextureName() const { return _alphaTexture ? _alphaTexture->getName() : 0; }

// The filter calls of the old OpenGL path reach no device: binding the
// texture in the state cache is all that remains, and the flag is what
// other code reads.
void Texture2D::setAliasTexParameters()
{
    // Nothing is bound again when the flag already has the wanted value.
    if (!_antialiasEnabled)
        return;
    _antialiasEnabled = false;
    if (_name != 0)
        GLStateCache::bindTexture2D(static_cast<int>(_name));
}

void Texture2D::setAntiAliasTexParameters()
{
    if (_antialiasEnabled)
        return;
    _antialiasEnabled = true;
    if (_name != 0)
        GLStateCache::bindTexture2D(static_cast<int>(_name));
}

void Texture2D::addSpriteFrameCapInset(const SpriteFrame* spriteFrame, const Rect& capInsets)
{
    // Created on first use, which is also what makes isContain9PatchInfo true. Storing an inset
    // for the same frame again replaces the earlier one.
    if (!_ninePatchInfo)
        _ninePatchInfo = std::make_unique<NinePatchInfo>();
    if (!spriteFrame)
        _ninePatchInfo->capInsetSize = capInsets;
    else
        _ninePatchInfo->capInsetMap[spriteFrame] = capInsets;
}

const Rect& Texture2D::getSpriteFrameCapInset(const SpriteFrame* spriteFrame) const
{
    // Static, so that the returned reference stays valid after the call.
    static const Rect kNone;
    if (!_ninePatchInfo)
        return kNone;
    if (spriteFrame) {
        auto it = _ninePatchInfo->capInsetMap.find(spriteFrame);
        if (it != _ninePatchInfo->capInsetMap.end())
            return it->second;
    }
    // Reached for a null frame and also for a frame without an entry of its own, which thus shares
    // the default inset.
    return _ninePatchInfo->capInsetSize;
}

Texture2D::PixelFormat Texture2D::convertDataToFormat(const unsigned char* data, ssize_t dataLen,
                                                      PixelFormat originFormat, PixelFormat format,
                                                      unsigned char** outData, ssize_t* outDataLen)
{
    // These are the layouts readPixel understands; data in any other format is handed back as it
    // came.
    const bool convertibleSource = originFormat == PF::RGBA8888 || originFormat == PF::RGB888 ||
                                   originFormat == PF::I8 || originFormat == PF::AI88;
    if (format == PF::AUTO || format == originFormat || !convertibleSource || !hasConverter(originFormat, format) ||
        dataLen < 0) {
        *outData = const_cast<unsigned char*>(data);
        *outDataLen = dataLen;
        return originFormat;
    }
    // An incomplete pixel at the end is dropped: 10 bytes of RGB888 are 3 pixels and give 12 bytes
    // of RGBA8888. The divisor is at least 1, since only the four convertible sources get here.
    const size_t count = static_cast<size_t>(dataLen) / bytesPerPixel(originFormat);
    const size_t outLen = count * bytesPerPixel(format);
    // malloc may return null for a size of 0, which would look like a failed allocation, so at
    // least one byte is requested.
    unsigned char* out = static_cast<unsigned char*>(std::malloc(outLen ? outLen : 1));
    if (!out) {
        *outData = nullptr;
        *outDataLen = 0;
        return PF::NONE;
    }
    convertPixels(data, count, originFormat, format, out);
    *outData = out;
    *outDataLen = static_cast<ssize_t>(outLen);
    return format;
}

} // namespace engine2d
