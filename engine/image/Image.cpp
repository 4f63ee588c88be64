#include "engine/image/Image.h"

#include "engine/platform/FileUtils.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace engine2d {

using PF = Texture2D::PixelFormat;

namespace {
// Read by loaders on the cache's loader thread too.
std::atomic<bool> g_pngPremultiply{true};
std::atomic<bool> g_pvrPremultiplied{false};
} // namespace

void Image::setPngPremultipliedAlphaEnabled(bool enabled) { g_pngPremultiply = enabled; }
void Image::setPvrImagesHavePremultipliedAlpha(bool haveAlphaPremultiplied)
{
    g_pvrPremultiplied = haveAlphaPremultiplied;
}

Image::Image() = default;

Image::~Image() { releaseData(); }

void Image::releaseData()
{
    if (_unpack) {
        for (int i = 0; i < _numberOfMipmaps; ++i)
            std::free(_mipmaps[i].address);
        // data was the first level's buffer
    } else {
        std::free(_data);
    }
    _data = nullptr;
    for (auto& level : _mipmaps)
        level = Texture2D::MipmapInfo();
    _renderFormat = PF::NONE;
    _dataLen = 0;
    _width = _height = 0;
    _unpack = false;
    _numberOfMipmaps = 0;
    _hasPremultipliedAlpha = false;
    _fileType = Format::UNKNOWN;
}

bool Image::isCompressed() const
{
    const auto& table = Texture2D::getPixelFormatInfoMap();
    auto it = table.find(_renderFormat);
    return it != table.end() && it->second.compressed;
}

bool Image::initWithRgbaPixels(const unsigned char* data, ssize_t dataLen, int width, int height,
                               int /*bitsPerComponent*/, bool preMulti)
{
    if (!data || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return false;
    const uint64_t need = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
    // The caller's length is the bound: copying w x h x 4 from a shorter buffer reads past it.
    if (dataLen < 0 || static_cast<uint64_t>(dataLen) < need)
        return false;
    unsigned char* copy = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(need)));
    if (!copy)
        return false;
    std::memcpy(copy, data, static_cast<size_t>(need));
    releaseData();
    _data = copy;
    _dataLen = static_cast<ssize_t>(need);
    _width = width;
    _height = height;
    _renderFormat = PF::RGBA8888;
    _hasPremultipliedAlpha = preMulti;
    return true;
}

bool Image::initWithFile(const std::string& path)
{
    FileUtils* files = FileUtils::getInstance();
    _filePath = files->fullPathFor(path);
    Data data = files->readData(_filePath);
    if (data.isNull())
        return false;
    return initWithData(data.getBytes(), data.getSize());
}

bool Image::initWithFileThreadSafe(const std::string& fullPath)
{
    _filePath = fullPath;
    Data data = FileUtils::getInstance()->readData(fullPath);
    if (data.isNull())
        return false;
    return initWithData(data.getBytes(), data.getSize());
}

Image::Format Image::detectFormat(const unsigned char* data, ssize_t dataLen)
{
    (void)data;
    (void)dataLen;
    return Format::UNKNOWN;
}

bool Image::initWithData(const unsigned char* data, ssize_t dataLen)
{
    if (!data || dataLen <= 0)
        return false;
    return decode(data, static_cast<size_t>(dataLen));
}

bool Image::decode(const unsigned char*, size_t) { return false; }

} // namespace engine2d
