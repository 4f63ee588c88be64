#pragma once
// Format record of a picture (or of a byte stream that will become one).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "media/buffers/CDataBufferInfo.h"

// Pixel format codes, used for both pixelFormat and dataFormat.
enum : int32_t {
    CG_FORMAT_BGRX = 1,     // 4 bytes: blue, green, red, unused
    CG_FORMAT_BGR = 2,      // 3 bytes: blue, green, red
    CG_FORMAT_STREAM = 3,   // not a picture: an opaque byte stream
    CG_FORMAT_RGB565 = 4,   // 16-bit 5-6-5, red in the top bits
    CG_FORMAT_RGB555 = 5,   // 16-bit 5-5-5, top bit ignored
    CG_FORMAT_JSXRGB = 6,   // 4 bytes: red, green, blue, alpha; what the display takes
};

class CVideoBufferInfo : public CDataBufferInfo {
public:
    CVideoBufferInfo() = default;

    int GetType() const override { return CG_BUFFER_VIDEO; }
    // Bytes per pixel of what the buffer holds now.
    int GetElementSize() const override { return GetBytesPerPixel(dataFormat); }
    std::unique_ptr<CDataBufferInfo> Clone() const override;
    std::string ToString() const override;
    // Parses "w,h,pf", "w,h,pf,df" or "w,h,pf,df,rx,ry,rw,rh". On false the
    // fields may hold what was read so far.
    bool FromString(std::string_view text);

    static int GetBytesPerPixel(int32_t format);

    int32_t width = 0;
    int32_t height = 0;
    int32_t regionX = 0;
    int32_t regionY = 0;
    int32_t regionWidth = 0;
    int32_t regionHeight = 0;
    int32_t pixelFormat = 0;
    int32_t dataFormat = 0;
    uint8_t solidColour = 0;
    int32_t frameNumber = 0;
};
