#pragma once
// Turns the bytes of an image file into pixels a Texture2D can be made from:
// PNG and JPEG through libpng and libjpeg, the PVR (2 and 3), PKM, DDS and KTX
// containers with their compressed blocks decoded in software (the renderer
// takes no compressed formats), optionally wrapped in CCZ or gzip.
//
// Image files are outside input: every size is checked against the bytes held
// and against the caps below before anything is allocated, and a bad file
// fails the load. initWithFileThreadSafe and initWithData may run on the
// texture cache's loader thread; everything else is main thread only.
#include "engine/base/Ref.h"
#include "engine/image/Texture2D.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace engine2d {

class Image : public Ref {
public:
    enum class Format : int32_t {
        JPG = 0,
        PNG = 1,
        TIFF = 2,
        WEBP = 3,
        PVR = 4,
        ETC = 5,
        S3TC = 6,
        ATITC = 7,
        UNKNOWN = 10,
    };

    static constexpr int kMaxLevels = 16;
    // The largest side the renderer takes, and a pixel cap that keeps one
    // decoded level within 256 MiB of RGBA.
    static constexpr int kMaxSide = 16384;
    static constexpr uint64_t kMaxPixels = uint64_t{1} << 26;

    Image();
    ~Image() override;

    bool initWithFile(const std::string& path);
    // The path is used unchanged; safe on the texture cache's loader thread.
    bool initWithFileThreadSafe(const std::string& fullPath);
    bool initWithData(const unsigned char* data, ssize_t dataLen);
    // Copies width x height RGBA8888 pixels; false when dataLen holds fewer.
    bool initWithRgbaPixels(const unsigned char* data, ssize_t dataLen, int width, int height,
                            int bitsPerComponent = 8, bool preMulti = false);
    void releaseData();

    unsigned char* getData() const { return _data; }
    ssize_t getDataLen() const { return _dataLen; }
    int getWidth() const { return _width; }
    int getHeight() const { return _height; }
    Format getFileType() const { return _fileType; }
    Texture2D::PixelFormat getRenderFormat() const { return _renderFormat; }
    Texture2D::MipmapInfo* getMipmaps() { return _mipmaps; }
    int getNumberOfMipmaps() const { return _numberOfMipmaps; }
    bool hasPremultipliedAlpha() const { return _hasPremultipliedAlpha; }
    bool isCompressed() const;
    std::string getFilePath() const { return _filePath; }

    // Process-wide switches read by the loaders (also on the loader thread;
    // set them during start-up only).
    static void setPngPremultipliedAlphaEnabled(bool enabled);
    static void setPvrImagesHavePremultipliedAlpha(bool haveAlphaPremultiplied);

    static Format detectFormat(const unsigned char* data, ssize_t dataLen);

private:
    bool decode(const unsigned char* data, size_t dataLen);
    bool initWithJpgData(const unsigned char* data, size_t dataLen);
    bool initWithPngData(const unsigned char* data, size_t dataLen);
    bool initWithPvrData(const unsigned char* data, size_t dataLen);
    bool initWithPvrv2Data(const unsigned char* data, size_t dataLen);
    bool initWithPvrv3Data(const unsigned char* data, size_t dataLen);
    bool initWithEtcData(const unsigned char* data, size_t dataLen);
    bool initWithS3tcData(const unsigned char* data, size_t dataLen);
    bool initWithAtitcData(const unsigned char* data, size_t dataLen);
    bool decodeBlockLevels(const unsigned char* payload, size_t payloadLen, int width, int height, int levelCount,
                           int blockBytes, bool s3tc, uint32_t kind, bool ktxSizes);
    bool decodePvrLevels(const unsigned char* payload, size_t payloadLen, int width, int height, int levelCount,
                         int pvrBitsPerPixel, int blockWidth, Texture2D::PixelFormat sourceFormat, bool etc);
    void premultiplyAlpha();

    unsigned char* _data = nullptr;
    ssize_t _dataLen = 0;
    int _width = 0;
    int _height = 0;
    bool _unpack = false;
    Format _fileType = Format::UNKNOWN;
    Texture2D::PixelFormat _renderFormat = Texture2D::PixelFormat::NONE;
    Texture2D::MipmapInfo _mipmaps[kMaxLevels];
    int _numberOfMipmaps = 0;
    bool _hasPremultipliedAlpha = false;
    std::string _filePath;
};

} // namespace engine2d
