/*
 * Converts a picture's format record to and from comma-separated text and gives the bytes per
 * pixel of a format. ToString picks the shortest of three forms: three fields for a whole picture
 * with equal formats, four when the data format differs, eight when the region is not the whole
 * picture. FromString accepts just those counts and then checks the ranges.
 */
#include "media/buffers/CVideoBufferInfo.h"

#include <cstdio>

#include "media/buffers/FormatText.h"

namespace {

bool InRange(int32_t v, int32_t lo, int32_t hi)
{
    return v >= lo && v <= hi;
}

// Largest picture edge a record may declare.
constexpr int32_t kMaxEdge = 4096;

}  // namespace

int CVideoBufferInfo::GetBytesPerPixel(int32_t format)
{
    switch (format) {
    case CG_FORMAT_BGRX:
    case CG_FORMAT_JSXRGB:
        return 4;
    case CG_FORMAT_BGR:
        return 3;
    case CG_FORMAT_RGB565:
    case CG_FORMAT_RGB555:
        return 2;
    // Also reached for CG_FORMAT_STREAM, whose bytes are not pixels yet; callers must test for 0
    // before dividing by the result.
    default:
        return 0;
    }
}

std::unique_ptr<CDataBufferInfo> CVideoBufferInfo::Clone() const
{
    return std::make_unique<CVideoBufferInfo>(*this);
}

std::string CVideoBufferInfo::ToString() const
{
    char text[256];
    if (width == regionWidth && height == regionHeight && regionX == 0 && regionY == 0) {
        if (dataFormat == pixelFormat)
            std::snprintf(text, sizeof(text), "%d,%d,%d", width, height, pixelFormat);
        else
            std::snprintf(text, sizeof(text), "%d,%d,%d,%d", width, height, pixelFormat, dataFormat);
    } else {
        // Both formats are written even when equal, since the field count tells FromString which
        // form it has.
        std::snprintf(text, sizeof(text), "%d,%d,%d,%d,%d,%d,%d,%d", width, height, pixelFormat, dataFormat,
                      regionX, regionY, regionWidth, regionHeight);
    }
    return text;
}

bool CVideoBufferInfo::FromString(std::string_view text)
{
    int64_t f[8] = {};
    const int count = SplitFormatFields(text, f, 8);
    if (count == 0 || count > 8)
        return false;
    switch (count) {
    // For example, 640,480,1 sets both formats to 1 and the region to 640 x 480 at 0,0.
    case 3:
    case 4:
        width = static_cast<int32_t>(f[0]);
        height = static_cast<int32_t>(f[1]);
        pixelFormat = static_cast<int32_t>(f[2]);
        dataFormat = count == 4 ? static_cast<int32_t>(f[3]) : pixelFormat;
        regionX = 0;
        regionY = 0;
        regionWidth = width;
        regionHeight = height;
        break;
    case 8:
        width = static_cast<int32_t>(f[0]);
        height = static_cast<int32_t>(f[1]);
        pixelFormat = static_cast<int32_t>(f[2]);
        dataFormat = static_cast<int32_t>(f[3]);
        regionX = static_cast<int32_t>(f[4]);
        regionY = static_cast<int32_t>(f[5]);
        regionWidth = static_cast<int32_t>(f[6]);
        regionHeight = static_cast<int32_t>(f[7]);
        break;
    default:
        return false;
    }
    // A region may start at a negative position and is not compared with width and height. The
    // members are already assigned here, also when the result is false.
    return InRange(pixelFormat, 1, 6) && InRange(dataFormat, 1, 6) && InRange(width, 1, kMaxEdge) &&
           InRange(height, 1, kMaxEdge) && InRange(regionWidth, 1, kMaxEdge) && InRange(regionHeight, 1, kMaxEdge) &&
           InRange(regionX, -kMaxEdge, kMaxEdge) && InRange(regionY, -kMaxEdge, kMaxEdge);
}
