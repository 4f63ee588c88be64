#pragma once
// The engine's picture on the GPU. It owns no graphics-API texture: its pixels
// are registered once with the DXRenderer, whose 1-based texture index is the
// texture's name everywhere else, and can later be replaced in place through
// updateWithData (the game view does so every frame). Main thread only.
#include "engine/base/Color.h"
#include "engine/base/Rect.h"
#include "engine/base/Ref.h"
#include "engine/base/Size.h"
#include "engine/renderer/DeviceTexture.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <unordered_map>

namespace engine2d {

class Image;
class SpriteFrame;

struct FontShadow {
    bool shadowEnabled = false;
    Size shadowOffset;
    float shadowBlur = 0.0f;
    float shadowOpacity = 0.0f;
};

struct FontStroke {
    bool strokeEnabled = false;
    Color3B strokeColor{0, 0, 0};
    uint8_t strokeAlpha = 255;
    float strokeSize = 0.0f;
};

// The text style handed to initWithString and the device text rasteriser.
struct FontDefinition {
    std::string fontName;
    int fontSize = 0;
    int alignment = 1;     // horizontal: 0 left, 1 centre, 2 right
    int vertAlignment = 0; // 0 top, 1 centre, 2 bottom
    Size dimensions;       // zero: no fixed box
    Color3B fontFillColor{255, 255, 255};
    uint8_t fontAlpha = 255;
    FontShadow shadow;
    FontStroke stroke;
    bool enableWrap = true;
    int overflow = 0;
};

class Texture2D : public DeviceTexture {
public:
    // The numbers are shared with Image and the renderer's pixel types.
    enum class PixelFormat : int32_t {
        NONE = -1,
        AUTO = 0,
        BGRA8888 = 1,
        RGBA8888 = 2,
        RGB888 = 3,
        RGB565 = 4,
        A8 = 5,
        I8 = 6,
        AI88 = 7,
        RGBA4444 = 8,
        RGB5A1 = 9,
        PVRTC4 = 10,
        PVRTC4A = 11,
        PVRTC2 = 12,
        PVRTC2A = 13,
        ETC = 14,
        S3TC_DXT1 = 15,
        S3TC_DXT3 = 16,
        S3TC_DXT5 = 17,
        ATC_RGB = 18,
        ATC_EXPLICIT_ALPHA = 19,
        ATC_INTERPOLATED_ALPHA = 20,
        DEFAULT = AUTO,
    };

    struct PixelFormatInfo {
        int32_t internalFormat;
        int32_t format; // -1: none
        int32_t type;   // -1: none
        int bpp;
        bool compressed;
        bool alpha;
    };
    using PixelFormatInfoMap = std::map<PixelFormat, PixelFormatInfo>;

    // One mipmap level: its bytes and their count.
    struct MipmapInfo {
        unsigned char* address = nullptr;
        int len = 0;
    };

    // Cap insets for nine-slice drawing: a default and one per sprite frame.
    struct NinePatchInfo {
        Rect capInsetSize;
        std::unordered_map<const SpriteFrame*, Rect> capInsetMap;
    };

    // The caller owns the first reference.
    Texture2D();
    ~Texture2D() override;

    virtual std::string getDescription() const;

    // Creation; each returns false when nothing usable was made.
    bool initWithImage(Image* image);
    bool initWithImage(Image* image, PixelFormat format);
    // dataLen must cover pixelsWide x pixelsHigh pixels of the format; the
    // content size argument is not used (the pixel size is the content size).
    bool initWithData(const void* data, ssize_t dataLen, PixelFormat pixelFormat, int pixelsWide, int pixelsHigh,
                      const Size& contentSize, uint8_t planarFlag = 0);
    bool initWithMipmaps(MipmapInfo* mipmaps, int mipmapsNum, PixelFormat pixelFormat, int pixelsWide,
                         int pixelsHigh, uint8_t planarFlag = 0);
    bool initWithString(const char* text, const FontDefinition& definition);

    // Replaces rows offsetY .. offsetY + height - 1 in the texture's own
    // format. data is an image whose rows line up with the texture's (row r
    // starts at r x stride; stride 0 means width x bytes per pixel) and holds
    // dataLen bytes. False when the texture has no name, the rectangle leaves
    // the texture or the source is short.
    bool updateWithData(const void* data, int offsetX, int offsetY, int width, int height, size_t dataLen,
                        size_t stride = 0);

    uint32_t getName() const override { return _name; }
    int getPixelsWide() const { return _pixelsWide; }
    int getPixelsHigh() const { return _pixelsHigh; }
    PixelFormat getPixelFormat() const { return _pixelFormat; }
    bool hasPremultipliedAlpha() const { return _hasPremultipliedAlpha; }
    bool hasMipmaps() const { return _hasMipmaps; }
    bool isAntialiased() const { return _antialiasEnabled; }
    float getMaxS() const { return _maxS; }
    float getMaxT() const { return _maxT; }
    uint8_t getPlanarFlag() const { return _planarFlag; }
    const Size& getContentSizeInPixels() const { return _contentSize; }
    // The content size divided by the Director's content scale factor.
    Size getContentSize() const;
    const std::string& getPath() const { return _filePath; }
    void setPath(const std::string& path) { _filePath = path; }

    // Ignores null; otherwise keeps (retains) it and marks alpha premultiplied.
    void setAlphaTexture(Texture2D* alphaTexture);
    Texture2D* getAlphaTexture() const { return _alphaTexture; }
    uint32_t getAlphaTextureName() const override;

    void setAliasTexParameters();
    void setAntiAliasTexParameters();

    unsigned int getBitsPerPixelForFormat() const;
    // 0 for NONE and AUTO; otherwise the table's bits per pixel (0 when absent).
    static unsigned int getBitsPerPixelForFormat(PixelFormat format);
    static const PixelFormatInfoMap& getPixelFormatInfoMap();
    static void setDefaultAlphaPixelFormat(PixelFormat format);
    static PixelFormat getDefaultAlphaPixelFormat();

    // Nine-slice cap insets; a null sprite frame means the default inset.
    void addSpriteFrameCapInset(const SpriteFrame* spriteFrame, const Rect& capInsets);
    bool isContain9PatchInfo() const { return _ninePatchInfo != nullptr; }
    const Rect& getSpriteFrameCapInset(const SpriteFrame* spriteFrame) const;

    // Converts length bytes of pixels between the uncompressed formats and
    // returns the format produced. Pairs without a converter (and a target of
    // AUTO or the source's own format) pass through: *outData = data, no copy.
    // Otherwise *outData is a malloc'ed block the caller frees. NONE with a
    // null *outData when that block cannot be allocated.
    static PixelFormat convertDataToFormat(const unsigned char* data, ssize_t dataLen, PixelFormat originFormat,
                                           PixelFormat format, unsigned char** outData, ssize_t* outDataLen);

    // The pixel formats the renderer can register a texture of.
    static bool isRegistrableFormat(PixelFormat format);

private:
    // Registers the first level with the renderer and fills the fields.
    void registerLevels(MipmapInfo* mipmaps, int mipmapsNum, PixelFormat pixelFormat, int pixelsWide,
                        int pixelsHigh, uint8_t planarFlag);

    PixelFormat _pixelFormat = PixelFormat::AUTO;
    int _pixelsWide = 0;
    int _pixelsHigh = 0;
    uint32_t _name = 0;
    float _maxS = 0.0f;
    float _maxT = 0.0f;
    Size _contentSize;
    bool _hasPremultipliedAlpha = false;
    bool _hasMipmaps = false;
    bool _antialiasEnabled = true;
    std::unique_ptr<NinePatchInfo> _ninePatchInfo;
    std::string _filePath;
    Texture2D* _alphaTexture = nullptr;
    uint8_t _planarFlag = 0;
};

} // namespace engine2d
